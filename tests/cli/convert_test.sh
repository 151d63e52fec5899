#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velm convert: what it writes converts back to the same file, and a file it
# refuses is named with its cause on stdout and on stderr.
set -u
source "$(dirname "$0")/job_lib.sh"
hex=$examples/blinky-velma100.hex

# hexline ADDRESS BYTES...: one data record with its checksum, CR LF.
hexline() {
  local address=$1; shift
  local sum=$(( $# + (address >> 8) + (address & 0xFF) )) line byte
  line=$(printf ':%02X%04X00' $# "$address")
  for byte in "$@"; do line+=$(printf '%02X' "$byte"); sum=$((sum + byte)); done
  printf '%s%02X\r\n' "$line" $(( (256 - sum % 256) % 256 ))
}

# Data at 0x08001000 with a gap, under the extended address 0x0800.
{ printf ':020000040800F2\r\n'; hexline 0x1000 1 2 3 4; hexline 0x1800 5 6; printf ':00000001FF\r\n'; } \
  >"$work/gapped.hex"

# A convert output, converted to the other format and back, comes out the same:
# BIN -> HEX -> BIN and HEX -> BIN -> HEX.
while read -r case model input address; do
  run "fixed_point_$case" 0 "$velm" convert --model "$model" "$input" "$work/$case.bin" &&
    run "fixed_point_${case}_hex" 0 "$velm" convert --model "$model" --address "$address" "$work/$case.bin" \
      "$work/$case.hex" &&
    run "fixed_point_${case}_bin" 0 "$velm" convert --model "$model" "$work/$case.hex" "$work/$case.2.bin" &&
    run "fixed_point_${case}_hex2" 0 "$velm" convert --model "$model" --address "$address" "$work/$case.2.bin" \
      "$work/$case.2.hex" && {
      cmp -s "$work/$case.bin" "$work/$case.2.bin" || bad "BIN -> HEX -> BIN changed the file"
      cmp -s "$work/$case.hex" "$work/$case.2.hex" || bad "HEX -> BIN -> HEX changed the file"
    }
done <<EOF_CASES
blinky_a100 VelmA100 $hex 0x08000000
blinky_b200 VelmB200 $hex 0x08000000
gapped_a100 VelmA100 $work/gapped.hex 0x08001000
gapped_b200 VelmB200 $work/gapped.hex 0x08001000
EOF_CASES

# HEX -> S-records -> HEX gives the HEX file again; the S-records are S3 with an S7 end.
run srec_out 0 "$velm" convert --model VelmB200 "$work/gapped.hex" "$work/gapped.s37" &&
  run srec_back 0 "$velm" convert --model VelmB200 "$work/gapped.s37" "$work/gapped.2.hex" &&
  run srec_hex 0 "$velm" convert --model VelmB200 "$work/gapped.hex" "$work/gapped.1.hex" && {
    cmp -s "$work/gapped.1.hex" "$work/gapped.2.hex" || bad "HEX -> S-records -> HEX changed the file"
    grep -v -q -e '^S3' -e '^S7' "$work/gapped.s37" && bad "records other than S3 and S7"
    tail -n 1 "$work/gapped.s37" | grep -qx $'S70500000000FA\r' || bad "no S7 end"
  }

# The gap comes out as 0xFF, up to the end of the sector the data ends in.
run gapped_bytes 0 "$velm" convert --model VelmB200 "$work/gapped.hex" "$work/gapped.bin" && {
  { printf '\001\002\003\004'; head -c $((0x7FC)) /dev/zero | tr '\0' '\377'; printf '\005\006';
    head -c $((0x7FE)) /dev/zero | tr '\0' '\377'; } >"$work/gapped.want"
  cmp -s "$work/gapped.bin" "$work/gapped.want" || bad "gapped.bin is not the data padded with 0xFF"
}

# Refusals: "Open ... fail." and the cause, on stdout and again on stderr; nothing written.
: >"$work/empty.hex"
printf ':020000040800F2\r\n:0400000001020304F3\r\n' >"$work/badsum.hex"
{ printf ':020000040800F2\r\n'; head -c 600 /dev/zero | tr '\0' 'F'; printf '\r\n'; } >"$work/long.hex"
printf 'These are release notes.\n' >"$work/notes.hex"
mkfifo "$work/pipe.hex"
# What an interrupted copy leaves: cut at a line boundary, cut inside a line,
# and every line but the end-of-file record.
head -n 500 "$hex" >"$work/cut-line.hex"
head -c $(( $(head -n 500 "$hex" | wc -c) + 20 )) "$hex" >"$work/cut-mid.hex"
grep -v '^:00000001FF' "$hex" >"$work/no-eof.hex"
cut_short='the file ends without an end-of-file record; it may have been cut short.'
printf 'S3090800000001020304E4\r\n' >"$work/cut.srec"
cp "$work/badsum.hex" "$work/named.s19"
while IFS='|' read -r case input options cause; do
  read -r -a args <<<"$options"
  run "refused_$case" 1 "$velm" convert "${args[@]}" "$input" "$work/out.bin" && {
    want=$(printf 'Open %s fail.\n%s' "$input" "$cause")
    [ "$out" == "$want" ] || bad "stdout is not the refusal"
    [ "$err" == "$want" ] || bad "stderr is not the refusal"
    [ ! -e "$work/out.bin" ] || bad "file written"
  }
done <<EOF_CASES
missing|$work/missing.hex||No such file or directory
fifo|$work/pipe.hex||Not a regular file (a FIFO).
device|/dev/zero||Not a regular file (a character device).
empty|$work/empty.hex||$work/empty.hex holds no data.
not_hex|$work/notes.hex||$work/notes.hex holds no data.
bad_sum|$work/badsum.hex||line 2: bad checksum 0xF3, expected 0xF2.
long_line|$work/long.hex||line 2: longer than 521 characters.
cut_srec|$work/cut.srec||line 1: the file ends without a termination record (S7, S8 or S9) or a record count (S5 or S6); it may have been cut short.
misnamed|$work/named.s19||The file is an Intel HEX file, not an S-record file; Intel HEX files are read under the name .hex.
unaligned|$examples/blinky-velma100.bin|--address 0x08000080|Address 0x08000080 is not on a 256-byte page boundary.
cut_at_line|$work/cut-line.hex||line 500: $cut_short
cut_mid_line|$work/cut-mid.hex||line 501: $cut_short
no_eof_record|$work/no-eof.hex||line 1040: $cut_short
EOF_CASES

# A job command stops at the refusal and says why on both streams; no job
# starts.
run download_cut_short 1 "$velm" --simulate VelmA100 download "$work/cut-mid.hex" && {
  [ "$out" == "$(printf 'Open %s fail.\nline 501: %s' "$work/cut-mid.hex" "$cut_short")" ] ||
    bad "stdout is not the refusal"
  [ "$err" == "$out" ] || bad "stderr is not the refusal"
}
run download_refused 1 "$velm" --simulate VelmA100 download "$work/badsum.hex" && {
  in_order "Open $work/badsum.hex fail." "line 2: bad checksum 0xF3, expected 0xF2."
  [ "$err" == "$(printf 'Open %s fail.\nline 2: bad checksum 0xF3, expected 0xF2.' "$work/badsum.hex")" ] ||
    bad "stderr is not the refusal"
}
exit $fail
