#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velm download: the job's log on stdout, the outcome line, the exit status.
set -u
source "$(dirname "$0")/job_lib.sh"
hex=$examples/blinky-velma100.hex
bin=$examples/blinky-velma100.bin

# The demo, line for line (times masked); no progress bar when stderr is not a terminal.
run demo 0 "$velm" --simulate VelmA100 download "$hex" && {
  want='Application addresss 0x08000000, checksum 0x002313BF.
Start TargetDownload at T
Getting option bytes successfully!
AA D8 55 27 FF FF FF FF 1F 00 E0 FF FF FF FF FF 
FF FF FF FF FF FF FF FF FF FF 00 00 FF FF FF FF 
Getting flash and sram size successfully!
Flash size 128KB, Sram size 16KB.
Getting UID successfully!
85 72 86 83 79 0E B9 93 4C 6E E3 79 
EraseSector Done.
Programming Done.
Verify OK.
TargetDownload finished at T
PASS'
  got=$(sed -E 's/ at [0-9]{2}:[0-9]{2}:[0-9]{2}$/ at T/' <<<"$out")
  [ "$got" == "$want" ] || bad "log differs: $(diff <(echo "$want") <(echo "$got"))"
  [ -z "$err" ] || bad "stderr not empty"
}

# On a terminal the bar is drawn on stderr and steps aside for every log
# line: with the bar's drawings taken out, the terminal shows the plain log.
name=progress_bar
if ! script -qec true /dev/null >/dev/null 2>&1; then
  # A container without /dev/pts has no terminal to draw on; the bar is not drawn there either.
  echo "skip $name: no pseudo-terminal here"
elif script -qec "env -u VELM_SIMULATE '$velm' --simulate VelmA100 download '$hex'" /dev/null >"$work/pty"; then
  bars=$(grep -c '\[##############################\] 100%  Verify: 08004000H' "$work/pty")
  # What each terminal line shows at the end: CR returns to column 0, ESC [ K clears to the line's end.
  perl -ne 'chomp; my ($shown, $col) = ("", 0);
    while (length) {
      if (s/^\r//) { $col = 0 }
      elsif (s/^\e\[K//) { substr($shown, $col) = "" if $col < length $shown }
      else { s/^(.)//s; if ($col < length $shown) { substr($shown, $col, 1) = $1 } else { $shown .= $1 } $col++ }
    }
    print "$shown\n"' "$work/pty" | sed -E 's/ at [0-9:]{8}$/ at T/' >"$work/pty.log"
  if [ "$bars" -lt 1 ]; then bad "no bar drawn"
  elif ! diff <(sed -E 's/ at [0-9:]{8}$/ at T/' <<<"$out") "$work/pty.log" >/dev/null; then bad "log garbled by the bar"
  else echo "ok   $name"; fi
else
  bad "velm failed on a terminal"
fi

# The sample's HEX and BIN hold the same bytes: what convert writes from the
# HEX starts with the BIN and is padded with 0xFF to whole 8 KiB sectors.
run sample_twins 0 "$velm" convert "$hex" "$work/sample.bin" && {
  size=$(stat -c %s "$bin")
  cmp -s -n "$size" "$work/sample.bin" "$bin" || bad "HEX and BIN differ"
  [ "$(stat -c %s "$work/sample.bin")" == $((0x6000)) ] || bad "not three sectors"
  ff_file "$work/ff" $((0x6000 - size))
  cmp -s -i "$size:0" "$work/sample.bin" "$work/ff" || bad "padding is not 0xFF"
  [ "$(head -n 1 "$hex")" == $':020000040800F2\r' ] && [ "$(tail -n 1 "$hex")" == $':00000001FF\r' ] ||
    bad "sample HEX framing"
}

# The VelmB200 sample covers page 0 and pages 64 to 71: a VelmB200 takes it
# whole; a VelmA100, whose flash ends at 128 KiB, refuses it before erasing.
b200_hex=$examples/blinky-velmb200.hex
while IFS=';' read -r model want_status lines never; do
  IFS='|' read -r -a want <<<"$lines"
  run "b200_sample_on_$model" "$want_status" "$velm" --simulate "$model" download "$b200_hex" &&
    in_order "Application addresss 0x08000000, checksum 0x02013400." "${want[@]}" &&
    { [ -z "$never" ] || absent "$never"; }
done <<'EOF_CASES'
VelmB200;0;Flash size 384KB, Sram size 32KB.|EraseSector Done.|Programming Done.|Verify OK.|PASS;
VelmA100;31;Image data 08020000H-08023FFFH does not fit the flash 08000000H-0801FFFFH: this chip has no memory at 08020000H.|FAIL: In application programming aborted due to an out of bounds address. (Image data 08020000H-08023FFFH does not fit the flash 08000000H-0801FFFFH: this chip has no memory at 08020000H.);EraseSector Done.
EOF_CASES
# Its HEX and BIN hold the same bytes, the gap included (0xFF in the BIN).
run b200_sample_twins 0 "$velm" convert "$b200_hex" "$work/b200.bin" --model VelmB200 &&
  { cmp -s "$work/b200.bin" "$examples/blinky-velmb200.bin" || bad "HEX and BIN differ"; }

# Erase modes and switches: which step lines appear, in order.
while IFS=';' read -r mode options lines; do
  IFS='|' read -r -a want <<<"$lines"
  read -r -a args <<<"$options"
  run "switches_$mode" 0 "$velm" --simulate VelmA100 download "$hex" "${args[@]}" && in_order "${want[@]}" "PASS"
done <<'EOF_CASES'
full;--erase=full;EraseChip Done.|Programming Done.|Verify OK.
sectors;--erase=sectors;EraseSector Done.|Programming Done.|Verify OK.
none;--erase=none;Programming Done.|Verify OK.
noverify;--no-verify;EraseSector Done.|Programming Done.
connect;--erase=none --no-program --no-verify;Getting UID successfully!
raw_bin;--address=0x08000000;Application addresss 0x08000000, checksum 0x002313BF.|Verify OK.
EOF_CASES
run switches_absent 0 "$velm" --simulate VelmA100 download "$hex" --erase none --no-program --no-verify &&
  absent "EraseSector Done." "EraseChip Done." "Programming Done." "Verify OK."

# A raw image with no --address is placed at the proposal, as OK would.
# An image the chip cannot take is refused after the connect, before any erase.
run outside_flash 31 "$velm" --simulate VelmA100 download "$bin" --address 0x20000000 && {
  last=$(printf '%08X' $(( 0x20000000 + $(stat -c %s "$bin") - 1 )))
  in_order "Getting UID successfully!" \
    "Image data 20000000H-${last}H does not fit the flash 08000000H-0801FFFFH: it reaches SRAM." \
    "In application programming aborted due to an out of bounds address." \
    "Error: TargetDownload failed." \
    "FAIL: In application programming aborted due to an out of bounds address. (Image data 20000000H-${last}H does not fit the flash 08000000H-0801FFFFH: it reaches SRAM.)" &&
    absent "EraseSector Done." "Programming Done."
}

run raw_bin_proposal 0 "$velm" --simulate VelmA100 download "$bin" && in_order "Verify OK." "PASS"

# Verify without program compares against the fresh chip and names the first byte.
run verify_only 2 "$velm" --simulate VelmA100 download "$hex" --erase none --no-program &&
  in_order "Contents mismatch at: 08000000H (Flash=FFH Requitred=00H) !" "Error: TargetDownload failed." \
    "FAIL: An internal error has occurred (Contents mismatch at: 08000000H (Flash=FFH Requitred=00H) !)"

# Option bytes edited by --set, written, read back; then the application runs.
run b200_option_bytes 0 "$velm" --simulate VelmB200 download "$hex" --option-bytes --run \
  --set "IWDG_SW=0: hardware watchdog" &&
  in_order "Flash size 384KB, Sram size 32KB." "Verify OK." "Getting option bytes successfully!" \
    "AA 60 55 9F FF FF FF FF FF FF FF FF FF 0F 00 F0 " "Verify option bytes successfully." \
    "Application running ..." "PASS"

# --device picks the list position: entry 1 of A100,B200 is the VelmB200.
run device_position 0 "$velm" --simulate VelmA100,VelmB200 download "$hex" --device 1 &&
  in_order "Flash size 384KB, Sram size 32KB." "PASS"

# No entry at a position named by --device: said as for a port with no board.
while IFS=';' read -r devices position attached; do
  run "no_device_${devices:-none}_$position" 40 "$velm" ${devices:+--simulate "$devices"} download "$hex" \
    --device "$position" &&
    { [ -z "$out" ] && [ "$err" == "velm download: no board at position $position ($attached attached)" ] ||
      bad "want one line"; }
done <<'EOF_CASES'
VelmA100;5;1
VelmA100,VelmB200;2;2
;0;0
EOF_CASES
run no_device_json 40 "$velm" --simulate VelmA100 download "$hex" --device 3 --json &&
  { grep -q '^{"event":"result","code":40,"message":"no board at position 3 (1 attached)",.*"cause":null}$' <<<"$out" ||
      bad "result event"; }
# With no --device and an empty list the job runs and its connect fails, as
# a window start with an empty list does.
run no_device_default 40 "$velm" download "$hex" &&
  { grep -q "^Start TargetDownload at " <<<"$out" || bad "no start line"; } && {
    tail -n 4 <<<"$out" | sed -E 's/ at [0-9:]+$//' >"$work/tail"
    printf '%s\n' "Get USB device list failed." "Error: TargetDownload failed." "TargetDownload finished" \
      "FAIL: Get USB device list failed." | cmp -s - "$work/tail" || bad "failure lines"
  }

# Unchanged sectors are left alone; the demo's image is on a fresh chip, so nothing is.
run skip_unchanged 0 "$velm" --simulate VelmA100 download "$hex" --skip-unchanged &&
  in_order "0 of 3 sectors already held the image." "EraseSector Done." "Programming Done." "Verify OK." "PASS"

# A file that does not load stops before the job.
run missing_image 1 "$velm" --simulate VelmA100 download "$work/missing.hex" &&
  in_order "Open $work/missing.hex fail." && absent "PASS" &&
  { ! grep -q "^Start TargetDownload" <<<"$out" || bad "job ran"; }

# Command-line mistakes: 64 with one line on stderr, nothing run.
while IFS=';' read -r case prefix options; do
  read -r -a args <<<"$options"
  run "usage_$case" 64 "$velm" --simulate VelmA100 download "${args[@]}" && usage_error "$prefix"
done <<EOF_CASES
no_image;velm download: IMAGE is required;--erase=full
bad_erase;velm download: --erase;$hex --erase=some
skip_with_full_erase;velm download: --skip-unchanged cannot be used with --erase full;$hex --skip-unchanged --erase=full
bad_set;velm download: --set;$hex --set=RDP
bad_field;velm download: the VelmA100 has no field "NOSUCH";$hex --option-bytes --set=NOSUCH=1
bad_address;velm download: --address;$hex --address=0x1G
bad_size;velm download: --size;$hex --size=-1
bad_device;velm download: --device needs a whole number from 0, not '-1';$hex --device=-1
EOF_CASES
exit $fail
