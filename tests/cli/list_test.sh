#!/usr/bin/env bash
# velm list: entries exactly as the window lists them, in model order.
set -u
velm=$1
fail=0
check() { # name expected-status expected-stdout command...
  local name=$1 want_status=$2 want_out=$3; shift 3
  local out status
  out=$("$@" 2>/tmp/velm_list_err.$$); status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $name: status $status (want $want_status)"; echo "--- got"; echo "$out"; echo "--- want"; echo "$want_out"
    cat /tmp/velm_list_err.$$; fail=1
  else
    echo "ok   $name"
  fi
}

three=$'VelmA100 - ARM Device in DFU Mode(USB0)\nVelmA100 - ARM Device in DFU Mode(USB1)\nVelmB200 - ARM Device in DFU Mode(USB0)'
check option 0 "$three" env -u VELM_SIMULATE "$velm" --simulate VelmA100,VelmA100,VelmB200 list
check model_order 0 "$three" env -u VELM_SIMULATE "$velm" --simulate VelmB200,VelmA100,VelmA100 list
check environment 0 "$three" env VELM_SIMULATE=VelmA100,VelmB200,VelmA100 "$velm" list
check option_wins 0 "VelmB200 - ARM Device in DFU Mode(USB0)" env VELM_SIMULATE=VelmA100 "$velm" --simulate VelmB200 list
check bad_model 64 "" env -u VELM_SIMULATE "$velm" --simulate VelmA100,VelmC300 list
check no_devices 0 "" env -u VELM_SIMULATE "$velm" list
check no_command 64 "" "$velm"
check unknown_option 64 "" "$velm" list --frobnicate
rm -f /tmp/velm_list_err.$$
exit $fail
