#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velm option-bytes: decoded fields and the bytes a Download writes, exit statuses.
set -u
velm=$1
fail=0
err=/tmp/velm_option_bytes_err.$$
check() { # name expected-status expected-stdout expected-stderr command...
  local name=$1 want_status=$2 want_out=$3 want_err=$4; shift 4
  local out status
  out=$("$@" 2>"$err"); status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ] || [ "$(cat "$err")" != "$want_err" ]; then
    echo "FAIL $name: status $status (want $want_status)"; echo "--- got"; echo "$out"; cat "$err"
    echo "--- want"; echo "$want_out"; echo "$want_err"; fail=1
  else
    echo "ok   $name"
  fi
}
# Only the lines a case is about: the fields named, then the Bytes line.
pick() { # pattern command...
  local pattern=$1; shift
  "$@" | grep -E "$pattern"; return "${PIPESTATUS[0]}"
}

T=$'\t'
user="Option byte for Flash User option"
sdk="Option byte for Flash SDK area address"
wrp="Option byte for Flash WRP address"

check a100_defaults 0 "$user${T}RDP${T}0xAA: level 0, read protection inactive
$sdk${T}BOR_LEV${T}000: rise threshold is 1.8V, descent threshold is 1.7V
$sdk${T}SDK_STRT${T}0x0001F000
$wrp${T}WRP[15]${T}1: No Write Protection
Bytes: AA D8 55 27 FF FF FF FF 1F 00 E0 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 FF FF FF FF " "" \
  pick $'\tRDP\t|\tBOR_LEV\t|\tSDK_STRT\t|\tWRP\\[15\\]\t|^Bytes' "$velm" option-bytes

check a100_line_count 0 "27" "" bash -c '"$1" option-bytes | wc -l | tr -d " "' _ "$velm"
check b200_line_count 0 "17" "" bash -c '"$1" option-bytes --model VelmB200 | wc -l | tr -d " "' _ "$velm"

check a100_sets_in_order 0 "$user${T}IWDG_SW${T}0: hardware watchdog
$sdk${T}BOR_EN${T}1: BOR Enable
$sdk${T}BOR_LEV${T}101 : rise threshold is 2.8V, descent threshold is 2.7V
$sdk${T}SDK_STRT${T}0x00002000
$sdk${T}SDK_END${T}0x00007FFF
Bytes: AA D0 55 2F FF FF FF FF 22 A7 DD 58 FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 FF FF FF FF " "" \
  pick $'\tIWDG_SW\t|\tBOR_|\tSDK_|^Bytes' "$velm" option-bytes --set 'IWDG_SW=0: hardware watchdog' \
  --set BOR_EN=1 --set BOR_LEV=2 --set BOR_LEV=5 --set SDK_STRT=0x2000 --set SDK_END=0x00007FFF

check b200_sets 0 "$user${T}RDP${T}0x55: level 1, read protection active
$wrp${T}WRP[11]${T}0: Write Protection
Bytes: 55 70 AA 8F FF FF FF FF FF FF FF FF FF 07 00 F8 " "" \
  pick $'\tRDP\t|\tWRP\\[11\\]\t|^Bytes' "$velm" option-bytes --model VelmB200 --set RDP=0x55 --set 'WRP[11]=0'

check unknown_field 64 "" 'velm option-bytes: the VelmB200 has no field "BOR_LEV"; its fields: RDP, IWDG_SW, nRST_STOP, nRST_STDBY, WRP[0] to WRP[11]' \
  "$velm" option-bytes --model VelmB200 --set BOR_LEV=1
check unknown_text 64 "" 'velm option-bytes: SDK_STRT: "0x2001" is not accepted; use 0x00000000, 0x00001000, ..., 0x0001F000' \
  "$velm" option-bytes --set SDK_STRT=0x2000 --set SDK_STRT=0x2001
check typed_wrp_text 64 "" 'velm option-bytes: WRP[0]: "1: no write protection" is not accepted; use 0, 1, "0: Write Protection" or "1: No Write Protection"' \
  "$velm" option-bytes --set 'WRP[0]=1: no write protection'
check no_equals 64 "" "velm option-bytes: --set needs FIELD=TEXT: RDP" "$velm" option-bytes --set RDP
check bad_model 64 "" "velm option-bytes: --model: VelmC300 not in {VelmA100,VelmB200}; see velm option-bytes --help" "$velm" option-bytes --model VelmC300
check no_device_needed 0 "Bytes: AA 70 55 8F FF FF FF FF FF FF FF FF FF 0F 00 F0 " "" \
  pick '^Bytes' env VELM_SIMULATE=VelmC300 "$velm" option-bytes --model VelmB200
rm -f "$err"
exit $fail
