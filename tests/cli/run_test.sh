#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velm run: Run to App, with or without an image; failures and usage errors.
set -u
source "$(dirname "$0")/job_lib.sh"
hex=$examples/blinky-velma100.hex
bin=$examples/blinky-velma100.bin

while IFS=';' read -r case options first; do
  read -r -a args <<<"$options"
  run "run_$case" 0 "$velm" --simulate VelmA100,VelmB200 run "${args[@]}" &&
    in_order "$first" "Application running ..." "PASS" && absent "Programming Done." "Verify OK."
done <<EOF_CASES
no_image;;Getting UID successfully!
hex;$hex;Application addresss 0x08000000, checksum 0x002313BF.
bin_placed;$bin --address 0x08002000;Application addresss 0x08002000, checksum 0x002313BF.
b200;--device 1 $hex;Application addresss 0x08000000, checksum 0x000B2BBF.
EOF_CASES

run no_device 40 "$velm" --simulate VelmA100 run --device 2 &&
  { [ "$err" == "velm run: no board at position 2 (1 attached)" ] || bad "want one line"; }
run missing_image 1 "$velm" --simulate VelmA100 run "$work/none.hex" &&
  in_order "Open $work/none.hex fail." && absent "Application running ..."

while IFS=';' read -r case prefix options; do
  read -r -a args <<<"$options"
  run "usage_$case" 64 "$velm" --simulate VelmA100 run "${args[@]}" && usage_error "$prefix"
done <<EOF_CASES
address_without_image;velm run: --address and --size place IMAGE;--address 0x08002000
size_without_image;velm run: --address and --size place IMAGE;--size 0x100
bad_size;velm run: --size;$hex --size ten
two_images;velm run: unknown option or extra argument: ;$hex $hex
EOF_CASES
exit $fail
