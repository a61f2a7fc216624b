#!/usr/bin/env bash
# Builds the fuzz targets of the transport's parsers with clang and libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer). Not part of the normal build.
#
#   fuzz/build.sh [out-dir]            builds every target into out-dir (default build-fuzz)
#   build-fuzz/fuzz_framing -max_total_time=180 fuzz/corpus/framing
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
out="${1:-$root/build-fuzz}"
mkdir -p "$out"
CXX="${CXX:-clang++}"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
common=("$root/net/KaHTTPTools.cpp" "$root/net/KaDateTime.cpp" "$root/net/KaStream.cpp")
build() {
  local name="$1"; shift
  echo "building $name"
  "$CXX" "${flags[@]}" "$here/$name.cpp" "${common[@]}" "$@" -o "$out/$name"
}
build fuzz_framing "$root/net/KaSocketFraming.cpp"
build fuzz_url "$root/net/KaHTTPUrl.cpp"
build fuzz_formdecode
build fuzz_hextoint
build fuzz_httpdate
for t in framing url formdecode hextoint httpdate; do mkdir -p "$out/corpus/$t"; done
# Seeds for the framing target: a response sequence in readable records.
printf '\x40\x01\x30HTTP/1.1 200 OK\r\n!D5\r\n\r\nhello!C\r\n4\r\nWiki\r\n0\r\n\r\n' > "$out/corpus/framing/seed1"
printf 'http://user:pw@host:81/a/b/doc.cfm?q=1#f' > "$out/corpus/url/seed1"
printf 'Sun, 06 Nov 1994 08:49:37 GMT' > "$out/corpus/httpdate/seed1"
printf 'a%%26b+c%%zz' > "$out/corpus/formdecode/seed1"
printf ' 1a3 ' > "$out/corpus/hextoint/seed1"
echo "done: $out"
