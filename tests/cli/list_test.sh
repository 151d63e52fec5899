#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velm list: one aligned row per board (position, model, chip ID, port, state,
# the window's entry) in model order; --json the same as an array.
set -u
velm=$1
fail=0
err=/tmp/velm_list_err.$$
check() { # name expected-status expected-stdout command...
  local name=$1 want_status=$2 want_out=$3; shift 3
  local out status
  out=$("$@" 2>"$err"); status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $name: status $status (want $want_status)"; echo "--- got"; echo "$out"; echo "--- want"; echo "$want_out"
    cat "$err"; fail=1
  else
    echo "ok   $name"
  fi
}
check_err() { # name expected-stderr: what the last check left on stderr
  local got
  got=$(cat "$err")
  if [ "$got" != "$2" ]; then
    echo "FAIL $1: stderr"; echo "--- got"; echo "$got"; echo "--- want"; echo "$2"; fail=1
  else
    echo "ok   $1"
  fi
}

header='#  Model     Chip ID  Port  State  Window entry'
three="$header
0  VelmA100  0x448    1-1   ready  VelmA100 - ARM Device in DFU Mode(USB0)
1  VelmA100  0x448    1-2   ready  VelmA100 - ARM Device in DFU Mode(USB1)
2  VelmB200  0x413    1-3   ready  VelmB200 - ARM Device in DFU Mode(USB0)"
check option 0 "$three" env -u VELM_SIMULATE "$velm" --simulate VelmA100,VelmA100,VelmB200 list
check_err option_quiet ""
# Positions follow the model order; each board keeps the port of its place on the bus.
check model_order 0 "$header
0  VelmA100  0x448    1-2   ready  VelmA100 - ARM Device in DFU Mode(USB0)
1  VelmA100  0x448    1-3   ready  VelmA100 - ARM Device in DFU Mode(USB1)
2  VelmB200  0x413    1-1   ready  VelmB200 - ARM Device in DFU Mode(USB0)" \
  env -u VELM_SIMULATE "$velm" --simulate VelmB200,VelmA100,VelmA100 list
check environment 0 "$header
0  VelmA100  0x448    1-1   ready  VelmA100 - ARM Device in DFU Mode(USB0)
1  VelmA100  0x448    1-3   ready  VelmA100 - ARM Device in DFU Mode(USB1)
2  VelmB200  0x413    1-2   ready  VelmB200 - ARM Device in DFU Mode(USB0)" \
  env VELM_SIMULATE=VelmA100,VelmB200,VelmA100 "$velm" list
check option_wins 0 "$header
0  VelmB200  0x413    1-1   ready  VelmB200 - ARM Device in DFU Mode(USB0)" \
  env VELM_SIMULATE=VelmA100 "$velm" --simulate VelmB200 list
check json 0 '[
  {
    "position": 0,
    "model": "VelmB200",
    "chipId": "0x413",
    "index": 0,
    "port": "1-1",
    "state": "ready",
    "fix": null,
    "entry": "VelmB200 - ARM Device in DFU Mode(USB0)"
  }
]' env -u VELM_SIMULATE "$velm" --simulate VelmB200 list --json
check bad_model 64 "" env -u VELM_SIMULATE "$velm" --simulate VelmA100,VelmC300 list
# Nothing attached: an answer, not a failure; the note goes to stderr.
check no_devices 0 "" env -u VELM_SIMULATE "$velm" list
check_err no_devices_note "No boot-ROM devices found."
check no_devices_json 0 "[]" env -u VELM_SIMULATE "$velm" list --json
check_err no_devices_json_note "No boot-ROM devices found."
check no_command 64 "" "$velm"
check unknown_option 64 "" "$velm" list --frobnicate
rm -f "$err"
exit $fail
