#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times the same Download through the Windows window and through velm.exe, both
# under Wine in one session, alternating run by run: a 384 KiB image into a
# virtual VelmB200. The window is started as a user dropping the file on it
# would (`VelmVovOvav.exe big.hex`): it loads, downloads and closes on PASS.
# Wine's start-up is in both; `velm.exe --version` runs alongside so that it can
# be taken out of the ratio as well, and both also download the 2 KiB sample,
# which splits each program's time into a fixed part (start, window, close)
# and the part that grows with the image.
# Usage: bench/window_vs_velm_wine.sh [BUILD-WIN-DIR] [RUNS]   (defaults: build-win/velm, 10)
# Needs scripts/windows.sh to have run (programs and a Wine prefix with the null display driver).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build-win/velm}")"
runs="${2:-10}"
window="$build/src/win32/VelmVovOvav.exe"
velm="$build/src/velm.exe"
linux_velm="${VELM_LINUX:-$root/build/src/velm}"
[ -x "$linux_velm" ] || linux_velm="$root/build-run/src/velm"
for program in "$window" "$velm" "$linux_velm"; do
  [ -f "$program" ] || { echo "window_vs_velm_wine.sh: no $program (run scripts/windows.sh first)" >&2; exit 1; }
done
export WINEPREFIX="${WINEPREFIX:-$root/build-win/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((0x60000)) /dev/urandom > big.bin
"$linux_velm" convert big.bin big.hex --address 0x08000000 --model VelmB200 > /dev/null

now() { date +%s%N; }
cp "$root/examples/blinky-velma100.hex" small.hex
run_window() { VELM_SIMULATE=${2:-VelmB200} timeout 120 "$wine" "$window" "${1:-big.hex}" > /dev/null 2>&1; }
run_velm() { "$wine" "$velm" --simulate "${2:-VelmB200}" download "${1:-big.hex}" > velm.log 2>&1; }
# Both must pass before their times mean anything.
run_window || { echo "window_vs_velm_wine.sh: the window's Download did not pass" >&2; exit 1; }
run_velm || { tr -d '\r' < velm.log | tail -n 5 >&2; echo "window_vs_velm_wine.sh: velm.exe's Download did not pass" >&2; exit 1; }
echo "image: big.hex, $(stat -c %s big.hex) bytes ($(stat -c %s big.bin) bytes of flash); $runs runs each"

declare -a tw tv tb sw sv
for ((i = 0; i < runs; i++)); do
  t0=$(now); run_window; t1=$(now); run_velm; t2=$(now)
  "$wine" "$velm" --version > /dev/null 2>&1; t3=$(now)
  run_window small.hex VelmA100; t4=$(now); run_velm small.hex VelmA100; t5=$(now)
  tw+=($((t1 - t0))); tv+=($((t2 - t1))); tb+=($((t3 - t2))); sw+=($((t4 - t3))); sv+=($((t5 - t4)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END {
  printf "%.1f", ((NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) / 1e6 }'; }
mw=$(median "${tw[@]}"); mv=$(median "${tv[@]}"); mb=$(median "${tb[@]}")
msw=$(median "${sw[@]}"); msv=$(median "${sv[@]}")
printf '%-52s median %9.1f ms\n' "VelmVovOvav.exe big.hex (window, until it closes)" "$mw"
printf '%-52s median %9.1f ms\n' "velm.exe --simulate VelmB200 download big.hex" "$mv"
printf '%-52s median %9.1f ms\n' "velm.exe --version (Wine's start-up)" "$mb"
printf '%-52s median %9.1f ms\n' "VelmVovOvav.exe small.hex (2 KiB, VelmA100)" "$msw"
printf '%-52s median %9.1f ms\n' "velm.exe download small.hex" "$msv"
awk -v w="$mw" -v v="$mv" -v b="$mb" -v sw="$msw" -v sv="$msv" 'BEGIN {
  printf "ratio window/velm.exe (medians): %.2f\n", w / v
  if (v > b) printf "ratio without Wine'"'"'s start-up: %.2f\n", (w - b) / (v - b)
  printf "fixed part (the small image): window %.1f ms, velm.exe %.1f ms\n", sw, sv
  if (v > sv) printf "ratio of the part that grows with the image (big - small): %.2f\n", (w - sw) / (v - sv) }'
printf 'VelmVovOvav.exe: %s bytes\n' "$(stat -c %s "$window")"
