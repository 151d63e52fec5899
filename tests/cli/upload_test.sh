#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velm upload: a fresh virtual chip reads all 0xFF; the file is exactly FILE,
# raw, Intel HEX or S-records by its extension; failures and usage errors.
set -u
source "$(dirname "$0")/job_lib.sh"

# Whole flash by default, as the dialog's proposal; or the range asked for.
while read -r model file address size bytes; do
  args=(); [ "$address" != - ] && args+=(--address "$address"); [ "$size" != - ] && args+=(--size "$size")
  run "upload_${model}_$file" 0 "$velm" --simulate "$model" upload -o "$file" "${args[@]}" &&
    { grep -q "^Start TargetReadData at " <<<"$out" || bad "no start line"; } &&
    in_order "Read Done." "PASS" && {
      [ "$(ls "$work" | grep -v -e '^stderr$' -e '^want$')" == "$file" ] || bad "files: $(ls "$work")"
      ff_file "$work/want.bin" "$bytes"
      if [[ $file == *.hex ]]; then
        head -n 1 "$work/$file" | grep -qx $':020000040800F2\r' || bad "first HEX line"
        tail -n 1 "$work/$file" | grep -qx $':00000001FF\r' || bad "last HEX line"
        (cd "$work" && "$velm" convert "$file" back.bin >/dev/null) || bad "HEX does not load"
        cmp -s "$work/back.bin" "$work/want.bin" || bad "HEX bytes are not $bytes x 0xFF"
      elif [[ $file == *.s19 ]]; then
        head -n 1 "$work/$file" | grep -q '^S32508000000FF' || bad "first S-record line"
        tail -n 1 "$work/$file" | grep -qx $'S70500000000FA\r' || bad "last S-record line"
        (cd "$work" && "$velm" convert "$file" back.bin >/dev/null) || bad "S-records do not load"
        cmp -s "$work/back.bin" "$work/want.bin" || bad "S-record bytes are not $bytes x 0xFF"
      else
        cmp -s "$work/$file" "$work/want.bin" || bad "BIN is not $bytes x 0xFF"
      fi
    }
  rm -f "$work"/*.bin "$work"/*.hex "$work"/*.s19
done <<'EOF_CASES'
VelmA100 whole.bin  -          -       131072
VelmA100 range.s19  0x08000000 0x2000  8192
VelmB200 whole.bin  -          -       393216
VelmA100 range.bin  0x08001000 0x80    128
VelmA100 range.hex  0x08000000 0x2000  8192
VelmB200 whole.hex  -          -       393216
EOF_CASES

# A range larger than the read buffer is refused before any read.
run too_large 31 "$velm" --simulate VelmA100 upload -o big.bin --size 0x60001 &&
  in_order "Error: TargetReadData failed." \
    "FAIL: In application programming aborted due to an out of bounds address. (Read range of 0x60001 bytes at 08000000H is larger than the 0x60000-byte read buffer; nothing was read.)" &&
  absent "Read Done." &&
  { [ ! -e "$work/big.bin" ] || bad "file written"; }

# A file that cannot be written is refused before the chip is read, naming
# the path and the cause (output_files_test.sh has every kind).
run unwritable 1 "$velm" --simulate VelmA100 upload -o "$work/no/such/dir/x.bin" --size 0x100 &&
  last_line "Cannot create $work/no/such/dir/x.bin: No such file or directory." &&
  absent "Read Done." "FAIL: An error has occurred"

# A range that leaves the chip's memory is refused before the first read,
# with the status of an image that does not fit, never as read protection.
while IFS=';' read -r case model address size line; do
  run "range_$case" 31 "$velm" --simulate "$model" upload -o x.bin --address "$address" --size "$size" &&
    in_order "Getting UID successfully!" "$line" "In application programming aborted due to an out of bounds address." &&
    last_line "FAIL: In application programming aborted due to an out of bounds address. ($line)" &&
    absent "Read Failed at: 08020000H." "Read Done." && { [ ! -e "$work/x.bin" ] || bad "file written"; }
done <<'EOF_CASES'
past_flash;VelmA100;0x08000000;0x30000;Read range 08000000H-0802FFFFH leaves the flash 08000000H-0801FFFFH; nothing was read.
past_sram;VelmB200;0x20007000;0x2000;Read range 20007000H-20008FFFH leaves the SRAM 20000000H-20007FFFH; nothing was read.
no_memory;VelmA100;0x30000000;0x100;Read range 30000000H-300000FFH starts where this chip has no memory; nothing was read.
EOF_CASES
# The last bytes of flash, and SRAM, are read as ever.
for range in "0x0801FF00 0x100" "0x20000000 0x100"; do
  read -r address size <<<"$range"
  run "range_in_$address" 0 "$velm" --simulate VelmA100 upload -o in.bin --address "$address" --size "$size" &&
    last_line "PASS" && { [ "$(stat -c %s "$work/in.bin")" == $((size)) ] || bad "file size"; }
  rm -f "$work/in.bin"
done

# No device at the position.
run no_device 40 "$velm" --simulate VelmA100 upload -o x.bin --device 1 &&
  [ "$err" == "velm upload: no board at position 1 (1 attached)" ] && { [ ! -e "$work/x.bin" ] || bad "file written"; }

# Names the save rule would change, and other mistakes: 64, no file.
while read -r case prefix; read -r -a args; do
  run "usage_$case" 64 "$velm" --simulate VelmA100 upload "${args[@]}" && usage_error "$prefix" &&
    { [ -z "$(ls "$work" | grep -v -e '^stderr$' -e '^want')" ] || bad "file written"; }
done <<'EOF_CASES'
upper_case velm upload: FILE's name must be lower case
-o Dump.bin
upper_extension velm upload: FILE's name must be lower case
-o dump.BIN
other_extension velm upload: FILE must end in .bin or .hex
-o dump.txt
bare_extension velm upload: FILE must end in .bin or .hex
-o .bin
double_extension velm upload: FILE's name must carry a single .bin or .hex
-o dump.hex.bin
double_srec velm upload: FILE's name must carry a single .bin or .hex or S-record extension
-o dump.hex.s19
bare_srec velm upload: FILE must end in .bin or .hex, or in .srec
-o .mot
bad_address velm upload: --address
-o dump.bin --address 0x
no_output velm upload: --output is required; see velm upload --help
--size 0x100
EOF_CASES
exit $fail
