#!/usr/bin/env bash
# Renders the user-interface parts to PNG files for review, at normal and at double pixel density.
#   tools/render_ui.sh [build folder] [output folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-test}"
out="${2:-$root/out/ui-render}"
cmake --build "$build" --target ka_render_ui
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
QT_SCALE_FACTOR=1 "$build/tests/ui/ka_render_ui" "$out/1x"
QT_SCALE_FACTOR=2 "$build/tests/ui/ka_render_ui" "$out/2x"
