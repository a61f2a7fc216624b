#!/usr/bin/env bash
# Runs KA Login's main job for real: installs what is needed, builds ferlane (Release), starts the
# reference service on a free loopback port, makes a fresh settings folder pointing at it and
# starts ferlane there. ferlane sits in the tray, logs in and opens the session page the service
# hands out in the browser. Without a desktop it runs under Xvfb (or, without Xvfb, on Qt's
# offscreen platform). The service is stopped when ferlane ends.
#
#   bash scripts/run.sh [ferlane switches...]
#
# KA_BUILD_DIR   build folder (default build-release)
# KA_LANGUAGE    language of the fresh settings (default GB)
# KA_BROWSER     browser command to use instead of the desktop's, e.g. "firefox %1"
# KA_FERLANE     a ferlane built already (skips installing and building)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${KA_FERLANE:-}" ]; then
  FERLANE=$(realpath "$KA_FERLANE")
else
  bash scripts/install-deps.sh
  BUILD=${KA_BUILD_DIR:-build-release}
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target ferlane
  FERLANE=$(pwd)/$BUILD/app/ferlane
fi

RUN=$(mktemp -d "${TMPDIR:-/tmp}/ka-login-run.XXXXXX")
mkdir -p "$RUN/storage" "$RUN/tmp" "$RUN/registry/user" "$RUN/registry/machine" "$RUN/registry/classes"

SERVICE=""
stop_all() {
  if [ -n "$SERVICE" ]; then
    kill "$SERVICE" 2>/dev/null || true
    wait "$SERVICE" 2>/dev/null || true
    echo "Reference service stopped."
  fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# ---- the reference service on 127.0.0.1, a free port
python3 tools/refservice/refservice.py --host 127.0.0.1 --port 0 >"$RUN/service.out" 2>"$RUN/service.log" &
SERVICE=$!
BASE=""
for _ in $(seq 150); do
  BASE=$(sed -n 's/^BASE //p' "$RUN/service.out")
  [ -n "$BASE" ] && break
  kill -0 "$SERVICE" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$BASE" ]; then
  echo "The reference service did not start; its messages are in $RUN/service.log" >&2
  exit 1
fi
echo "Reference service: $BASE"

# ---- fresh settings: installed, a language, the service as the login address
{
  printf '[MAIN]\r\n'
  printf 's_INSTALLDATE=%s\r\n' "$(date '+%Y-%m-%d, %H:%M:%S')"
  printf 's_LANGUAGE=%s\r\n' "${KA_LANGUAGE:-GB}"
  printf 's_URL=%s\r\n' "$BASE"
  printf 'b_PING=0\r\n'  # no route trace to the public host: the demo stays on this machine
  if [ -n "${KA_BROWSER:-}" ]; then
    printf 'b_SYSBROWSER=1\r\n'
    printf 's_CUSTOMBROWSER=%s\r\n' "$KA_BROWSER"
  fi
} >"$RUN/storage/ferlane.dat"

# The program's registry and temporary files stay in the run folder too.
export TMPDIR="$RUN/tmp"
export KA_REGISTRY_USER_ROOT="$RUN/registry/user"
export KA_REGISTRY_MACHINE_ROOT="$RUN/registry/machine"
export KA_REGISTRY_CLASSES_ROOT="$RUN/registry/classes"

echo "Settings:    $RUN/storage/ferlane.dat"
echo "Log:         $TMPDIR/ferlane.log (written while ferlane runs and at its end)"
echo "Service log: $RUN/service.log"

rc=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  echo "Starting ferlane on this desktop (quit it from its tray menu)."
  "$FERLANE" --storage="$RUN/storage" "$@" || rc=$?
elif command -v xvfb-run >/dev/null 2>&1; then
  echo "No desktop session: running ferlane under Xvfb (end it with Ctrl+C)."
  # A notification-area host, when one is installed, gives the program its tray.
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    if command -v stalonetray >/dev/null 2>&1; then stalonetray >/dev/null 2>&1 & sleep 1; fi
    exec "$@"' ferlane-under-xvfb "$FERLANE" --storage="$RUN/storage" "$@" || rc=$?
else
  echo "No desktop session and no Xvfb: running ferlane on the offscreen platform (end it with Ctrl+C)."
  QT_QPA_PLATFORM=offscreen "$FERLANE" --storage="$RUN/storage" "$@" || rc=$?
fi
echo "ferlane ended ($rc). Log: $TMPDIR/ferlane.log"
exit "$rc"
