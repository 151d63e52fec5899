#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times `velm convert big.hex big.bin` against `objcopy -I ihex -O binary big.hex big.bin`
# as whole processes, alternating run by run in the same session, on a 384 KiB image.
# Usage: bench/convert_vs_objcopy.sh [PATH-TO-VELM] [RUNS]   (defaults: build/src/velm, 200)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
velm="$(realpath "${1:-$root/build/src/velm}")"
runs="${2:-200}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((0x60000)) /dev/urandom > src.bin
objcopy -I binary -O ihex --change-addresses 0x08000000 src.bin big.hex

# Both must produce the same bytes before their times mean anything.
"$velm" convert big.hex velm.bin > /dev/null
objcopy -I ihex -O binary big.hex objcopy.bin
cmp velm.bin objcopy.bin
cmp velm.bin src.bin
echo "input: big.hex, $(stat -c %s big.hex) bytes; output: $(stat -c %s velm.bin) bytes; $runs runs each"

now() { date +%s%N; }
declare -a tv to
for ((i = 0; i < runs; i++)); do
  t0=$(now); "$velm" convert big.hex big.bin > /dev/null; t1=$(now)
  objcopy -I ihex -O binary big.hex big.bin; t2=$(now)
  tv+=($((t1 - t0))); to+=($((t2 - t1)))
done

stats() { # mean and median of nanosecond samples, printed in ms
  printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1; s += $1 } END {
    m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2;
    printf "%.3f %.3f", s / NR / 1e6, m / 1e6 }'
}
read -r vmean vmed <<< "$(stats "${tv[@]}")"
read -r omean omed <<< "$(stats "${to[@]}")"
printf '%-38s mean %8.3f ms  median %8.3f ms\n' "velm convert big.hex big.bin" "$vmean" "$vmed"
printf '%-38s mean %8.3f ms  median %8.3f ms\n' "objcopy -I ihex -O binary big.hex big.bin" "$omean" "$omed"
awk -v v="$vmed" -v o="$omed" 'BEGIN { printf "ratio objcopy/velm (medians): %.2f\n", o / v }'
