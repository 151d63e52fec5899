#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the HEX, ELF and S-record reader fuzzers and the range-planning fuzzer with clang (ASan + UBSan) and runs them.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60)
# VELM_FUZZ_BUILD chooses the build directory (default build-fuzz).
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELM_FUZZ_BUILD:-$root/build-fuzz}"

"$root/scripts/deps.sh" test
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVELM_FUZZ=ON -DVELM_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target velm_hex_fuzzer velm_elf_fuzzer velm_srec_fuzzer velm_plan_fuzzer

# New inputs go to a scratch corpus; the seeds in the tree stay as they are.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tests/fuzz/velm_hex_fuzzer" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict="$root/tests/fuzz/hex.dict" -artifact_prefix="$build/" \
  "$work" "$root/tests/fuzz/corpus"

# The ELF and S-record readers, each for half the HEX reader's time.
for format in elf srec; do
  mkdir -p "$work/$format"
  "$build/tests/fuzz/velm_${format}_fuzzer" \
    -max_total_time="$(( (seconds + 1) / 2 ))" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$format-" "$work/$format" "$root/tests/fuzz/corpus-$format"
done

# The range planning needs no corpus: its input is a handful of numbers.
"$build/tests/fuzz/velm_plan_fuzzer" -max_total_time="$(( (seconds + 3) / 4 ))" -max_len=64 -print_final_stats=1 \
  -artifact_prefix="$build/plan-"
