#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Takes the picture of the Windows window after a Download for the README
# (docs/window-windows.png): Wine's X11 driver on a virtual X display, the
# window inside a Wine desktop (which draws its title bar), a VelmA100 image
# loaded from C:\velm. Needs scripts/windows.sh to have run once.
# Usage: scripts/window-shot.sh [OUT.png [EDITOR.png]]   (default docs/window-windows.png;
# EDITOR.png: also the option-byte editor, opened after the Download)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out_png=$(realpath -m "${1:-docs/window-windows.png}")
editor_png=${2:+$(realpath -m "$2")}
build=$root/build-win/velm
[ -f "$build/CMakeCache.txt" ] || {
  echo "window-shot.sh: run scripts/windows.sh first" >&2
  exit 1
}
scripts/deps.sh windows
cmake --build "$build" -j "${VELM_JOBS:-2}" --target velm_win32_shot

# A prefix of its own: the test prefix uses the null driver, which shows nothing.
export WINEPREFIX=$root/build-win/wine-x11 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
wine=/usr/lib/wine/wine64
display() { xvfb-run -a -s "-screen 0 1024x768x24" "$@"; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  display "$wine" wineboot --init >/dev/null 2>&1 || true
fi
# Wine draws the title bar's buttons with its Marlett font, which a fresh
# prefix does not find on its own here (they would show as digits).
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
mkdir -p "$WINEPREFIX/drive_c/velm"
cp examples/blinky-velma100.hex "$WINEPREFIX/drive_c/velm/"
rm -f "$WINEPREFIX/drive_c/velm/shot.bmp" "$WINEPREFIX/drive_c/velm/editor.bmp"
display timeout 120 "$wine" explorer /desktop=shot,640x560 "$build/tests/win32/velm_win32_shot.exe" \
  'C:\velm\blinky-velma100.hex' 'C:\velm\shot.bmp' ${editor_png:+'C:\velm\editor.bmp'} >/dev/null 2>&1 || true
[ -s "$WINEPREFIX/drive_c/velm/shot.bmp" ] || {
  echo "window-shot.sh: no picture was taken" >&2
  exit 1
}
/usr/bin/convert "$WINEPREFIX/drive_c/velm/shot.bmp" "$out_png"
echo "window-shot.sh: $out_png"
if [ -n "$editor_png" ]; then
  [ -s "$WINEPREFIX/drive_c/velm/editor.bmp" ] || {
    echo "window-shot.sh: no picture of the editor was taken" >&2
    exit 1
  }
  /usr/bin/convert "$WINEPREFIX/drive_c/velm/editor.bmp" "$editor_png"
  echo "window-shot.sh: $editor_png"
fi
