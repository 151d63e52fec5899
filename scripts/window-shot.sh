#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Takes the picture of the Windows window after a Download for the README
# (docs/window-windows.png): Wine's X11 driver on a virtual X display, the
# window inside a Wine desktop (which draws its title bar), an image loaded
# from C:\velm. Needs scripts/windows.sh to have run once.
# Usage: scripts/window-shot.sh [--dpi N] [--image FILE [--model MODEL]] [OUT.png [EDITOR.png]]
#   --dpi N        the screen's DPI (96 by default; 192 shows the window at 200 %)
#   --image FILE   the image to download (default examples/blinky-velma100.hex),
#   --model MODEL  into a virtual chip of this model (default VelmA100)
#   OUT.png        default docs/window-windows.png
#   EDITOR.png     also the option-byte editor, opened after the Download
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dpi=96
image=examples/blinky-velma100.hex
model=VelmA100
while [ $# -gt 0 ]; do
  case $1 in
  --dpi) dpi=$2; shift 2 ;;
  --image) image=$2; shift 2 ;;
  --model) model=$2; shift 2 ;;
  -*) echo "window-shot.sh: unknown option $1" >&2; exit 64 ;;
  *) break ;;
  esac
done
case $dpi in
'' | *[!0-9]*) echo "window-shot.sh: --dpi takes a number" >&2; exit 64 ;;
esac
[ -f "$image" ] || {
  echo "window-shot.sh: no image $image" >&2
  exit 64
}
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
# The desktop grows with the DPI, so that a window at 200 % fits whole.
desktop_w=$((640 * dpi / 96)) desktop_h=$((560 * dpi / 96))
display() { xvfb-run -a -s "-screen 0 $((desktop_w + 64))x$((desktop_h + 64))x24" "$@"; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  display "$wine" wineboot --init >/dev/null 2>&1 || true
fi
# The screen's DPI, as the Display settings set it; the prefix's server is
# restarted, so that the new value is read.
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w 2>/dev/null || true
# Wine draws the title bar's buttons with its Marlett font, which a fresh
# prefix does not find on its own here (they would show as digits).
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
mkdir -p "$WINEPREFIX/drive_c/velm"
image_name=$(basename "$image")
cp "$image" "$WINEPREFIX/drive_c/velm/"
rm -f "$WINEPREFIX/drive_c/velm/shot.bmp" "$WINEPREFIX/drive_c/velm/editor.bmp"
VELM_SHOT_MODEL=$model display timeout 120 "$wine" explorer "/desktop=shot,${desktop_w}x${desktop_h}" \
  "$build/tests/win32/velm_win32_shot.exe" "C:\\velm\\$image_name" 'C:\velm\shot.bmp' \
  ${editor_png:+'C:\velm\editor.bmp'} >/dev/null 2>&1 || true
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
