#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What a start of velm costs: `velm --version` timed as a whole process, run
# after run, with the shared libraries the dynamic loader maps for it.
# Usage: bench/start_cost.sh [PATH-TO-VELM] [RUNS]   (defaults: build/src/velm, 300)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
velm="$(realpath "${1:-$root/build/src/velm}")"
runs="${2:-300}"

"$velm" --version > /dev/null
echo "shared libraries mapped at start: $(ldd "$velm" | grep -c '=>')"
now() { date +%s%N; }
declare -a samples
for ((i = 0; i < runs; i++)); do
  t0=$(now); "$velm" --version > /dev/null; t1=$(now)
  samples+=($((t1 - t0)))
done
printf '%s\n' "${samples[@]}" | sort -n | awk -v runs="$runs" '{ a[NR] = $1; s += $1 } END {
  m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2;
  printf "velm --version: %d runs, mean %.3f ms, median %.3f ms\n", runs, s / NR / 1e6, m / 1e6 }'
