#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velm info, velm option-bytes with a board, and virtual chips kept in a file.
set -u
source "$(dirname "$0")/job_lib.sh"
T=$'\t'

# ---- What each model says about itself.
while IFS='|' read -r model id flash sram bytes; do
  run "info $model" 0 "$velm" --simulate "${model,,}" info || continue
  in_order "Port: 1-1" "Model: $model" "Chip ID: $id" "Boot ROM version: 1.0" \
    "Boot ROM commands: 00 Get, 02 Get ID, 11 Read Memory, 21 Go, 31 Write Memory, 44 Extended Erase, 92 Readout Unprotect" \
    "Read protection: 0xAA: level 0, read protection inactive" "Flash size: $flash KB" "SRAM size: $sram KB" \
    "Option byte for Flash User option${T}RDP${T}0xAA: level 0, read protection inactive" "Bytes: $bytes"
  [ -z "$err" ] || bad "stderr not empty"
  # The chip's own option bytes in the calculator's format: a fresh chip holds the defaults.
  offline=$("$velm" option-bytes --model "$model")
  run "option-bytes --device 0 $model" 0 "$velm" --simulate "$model" option-bytes --device 0 &&
    { [ "$out" = "$offline" ] || bad "differs from option-bytes --model $model"; }
done <<'CASES'
VelmA100|0x448|128|16|AA D8 55 27 FF FF FF FF 1F 00 E0 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 FF FF FF FF 
VelmB200|0x413|384|32|AA 70 55 8F FF FF FF FF FF FF FF FF FF 0F 00 F0 
CASES

# ---- Every board, as JSON Lines: one info event each.
run "info --all --json" 0 "$velm" --simulate VelmA100,VelmB200 info --all --json &&
  { [ "$(wc -l <<<"$out")" = 2 ] || bad "not one line per board"; } &&
  while IFS='|' read -r port model id flash; do
    grep -q "^{\"event\":\"info\",\"port\":\"$port\",\"model\":\"$model\",\"chipId\":\"$id\",\"bootRomVersion\":\"1.0\",.*\"readProtected\":false,.*\"flashKiB\":$flash,.*\"code\":0,\"message\":\"PASS\",\"cause\":null}$" <<<"$out" ||
      bad "no info event for $model"
  done <<'CASES'
1-1|VelmA100|0x448|128
1-2|VelmB200|0x413|384
CASES
run "info --device past the list" 40 "$velm" --simulate VelmA100 info --device 3 && usage_error "velm info: no board at position 3"
run "option-bytes --model with a board" 64 "$velm" --simulate VelmA100 option-bytes --device 0 --model VelmA100 &&
  usage_error "velm option-bytes: --model is for a model's defaults"

# ---- A chip kept in a file, across three processes: download, upload, info.
chip=$work/a.chip
"$velm" convert "$examples/blinky-velma100.hex" "$work/blinky.bin" >/dev/null || bad "convert"
size=$(stat -c %s "$work/blinky.bin")
run "kept chip: download" 0 "$velm" --simulate "VelmA100@$chip" download "$examples/blinky-velma100.hex" && last_line PASS
uid=$(grep -A1 -x "Getting UID successfully!" <<<"$out" | tail -n 1 | tr -d ' ')
run "kept chip: upload" 0 env VELM_SIMULATE="VelmA100@$chip" "$velm" upload --size "$size" -o "$work/back.bin" &&
  { cmp -s "$work/blinky.bin" "$work/back.bin" || bad "the upload differs from the image downloaded before"; }
run "kept chip: info" 0 "$velm" --simulate "VelmA100@$chip" info && in_order "Flash size: 128 KB" "UID: $uid"
[ -n "$uid" ] || bad "no UID in the download's log"

# ---- A read-protected chip: reported as such and kept so, unless --yes.
printf '\x55' | dd of="$chip" bs=1 seek=32 conv=notrunc status=none  # option byte 0: RDP level 1
cp "$chip" "$work/protected.chip"
run "protected: info" 0 "$velm" --simulate "VelmA100@$chip" info </dev/null &&
  in_order "Model: VelmA100" "Chip ID: 0x448" "Read protection: on: the chip refuses reads (--yes removes it, which erases the flash)" &&
  absent "Flash size: 128 KB" && { cmp -s "$chip" "$work/protected.chip" || bad "the chip changed"; }
run "protected: option-bytes" 37 "$velm" --simulate "VelmA100@$chip" option-bytes --device 0 </dev/null &&
  usage_error "velm option-bytes: the VelmA100 at port 1-1 is read-protected" &&
  { cmp -s "$chip" "$work/protected.chip" || bad "the chip changed"; }
run "protected: info --yes" 0 "$velm" --simulate "VelmA100@$chip" info --yes &&
  in_order "Read protection: removed now; 0xAA: level 0, read protection inactive" "Flash size: 128 KB"
run "unprotected: upload erased" 0 "$velm" --simulate "VelmA100@$chip" upload --size 16 -o "$work/erased.bin" &&
  { [ "$(od -An -tx1 "$work/erased.bin" | tr -d ' \n')" = "ffffffffffffffffffffffffffffffff" ] || bad "flash not erased"; }
cp "$work/protected.chip" "$chip"
run "protected: option-bytes --yes" 0 "$velm" --simulate "VelmA100@$chip" option-bytes --device 0 --yes &&
  in_order "Option byte for Flash User option${T}RDP${T}0xAA: level 0, read protection inactive"

# ---- A file that is not such a chip is refused in one line, and left alone.
while IFS='#' read -r what make cause; do
  eval "$make" >"$work/bad.chip"
  cp "$work/bad.chip" "$work/bad.before"
  run "bad chip file: $what" 64 env VELM_SIMULATE="VelmA100@$work/bad.chip" "$velm" info &&
    usage_error "velm: virtual chip file $work/bad.chip $cause" &&
    { cmp -s "$work/bad.chip" "$work/bad.before" || bad "the file changed"; }
done <<'CASES'
no mark#printf 'hello'#is not a virtual chip file (it does not begin with VELMCHIP)
other model#{ head -c 10 "$work/protected.chip"; printf '\x13\x04'; tail -c +13 "$work/protected.chip"; }#holds a VelmB200, not a VelmA100
truncated#head -c 1000 "$work/protected.chip"#is cut short: 1000 bytes where a VelmA100 file has 131136
CASES
exit $fail
