#!/usr/bin/env bash
# Renders the user-interface parts, the main window's pages and the setup wizard's panels to PNG
# files for review, at normal and at double pixel density.
#   tools/render_ui.sh [build folder] [output folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-test}"
out="${2:-$root/out/ui-render}"
cmake --build "$build" --target ka_render_ui
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
QT_SCALE_FACTOR=1 "$build/tests/ui/ka_render_ui" "$out/1x"
QT_SCALE_FACTOR=2 "$build/tests/ui/ka_render_ui" "$out/2x"

# The setup wizard's panels (expert mode, up to the network panel).
cmake --build "$build" --target ka_render_wizard
for scale in 1 2; do
  ASAN_OPTIONS=detect_leaks=0 QT_SCALE_FACTOR=$scale "$build/tests/ui/ka_render_wizard" "$out/${scale}x"
done

# The main window with each of its pages, from the real program on a fresh installed storage.
cmake --build "$build" --target ferlane
run="$(mktemp -d)"
chmod 700 "$run"
mkdir -p "$run/storage"
printf '[MAIN]\r\ns_INSTALLDATE=2024-01-01, 10:00:00\r\ns_LANGUAGE=%s\r\n' "${KA_LANGUAGE:-GB}" > "$run/storage/ferlane.dat"
for scale in 1 2; do
  TMPDIR="$run" XDG_RUNTIME_DIR="$run" HOME="$run" XDG_CONFIG_HOME="$run/config" \
    KA_REGISTRY_USER_ROOT="$run/registry" KA_REGISTRY_MACHINE_ROOT="$run/machine" \
    ASAN_OPTIONS=detect_leaks=0 QT_SCALE_FACTOR=$scale KA_RENDER_DIR="$out/${scale}x" \
    timeout 120 "$build/app/ferlane" --storage="$run/storage" --noupdate --autostart
done
rm -rf "$run"
echo "pictures in $out"
