#!/usr/bin/env bash
# Installs what is needed, builds ferlane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${KA_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKA_BUILD_TESTS=OFF
cmake --build "$BUILD" -j "$(nproc)" --target ferlane
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No desktop session found: running on the offscreen platform (the log is in ${TMPDIR:-/tmp}/ferlane.log)."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$BUILD/app/ferlane" "$@"
