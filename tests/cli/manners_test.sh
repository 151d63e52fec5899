#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velm's small manners: usage errors, help layout, the last progress event,
# Ctrl-C while waiting, and a --set that one of several models lacks.
set -u
source "$(dirname "$0")/job_lib.sh"
hex=$examples/blinky-velma100.hex

# Mistakes on the command line: 64 and one stderr line, echoing what was typed.
while IFS='|' read -r case line args; do
  eval "set -- $args"
  run "usage_$case" 64 "$velm" --simulate VelmA100 "$@" && usage_error "$line"
done <<EOF_CASES
empty_port|velm download: --port needs a USB port path such as 1-4.2, not ''|download --port '' $hex
watch_no_boards|velm watch: --count needs a whole number from 1, not '0'|watch --count 0 $hex
extras_in_order|velm download: unknown option or extra argument: b c --d; see velm download --help|download $hex b c --d
EOF_CASES

# Help: no blank line doubled, exactly one before the example.
for command in list info option-bytes convert download watch; do
  run "help_$command" 0 "$velm" "$command" --help &&
    if grep -Pzq '\n\n\n' <<<"$out"; then bad "doubled blank line"
    elif ! grep -Pzq '[^\n]\n\nExamples?:\n  velm ' <<<"$out"; then bad "no single blank line before the example"; fi
done

# The last progress event of a job that passed shows the full bar and PASS.
run json_progress_ends_full 0 "$velm" --simulate VelmA100 download "$hex" --json && {
  last=$(grep '"event":"progress"' <<<"$out" | tail -n 1)
  [[ "$last" =~ \"position\":([0-9]+),\"range\":([0-9]+),\"caption\":\"PASS\" ]] &&
    [ "${BASH_REMATCH[1]}" == "${BASH_REMATCH[2]}" ] && [ "${BASH_REMATCH[2]}" != 0 ] ||
    bad "last progress event: $last"
}

# A --set field that one model lacks refuses every board before any job, naming
# the field and that model; with --json each board's result carries 64.
refusal='velm download: the VelmB200 has no field "BOR_LEV"; its fields: RDP, IWDG_SW, nRST_STOP, nRST_STDBY, WRP[0] to WRP[11]'
for form in text json; do
  flag=(); [ $form == json ] && flag=(--json)
  run "mixed_models_$form" 64 "$velm" --simulate VelmA100,VelmB200 download "$hex" --all "${flag[@]}" \
    --option-bytes --set BOR_LEV=2 && {
    [ "$err" == "$refusal" ] || bad "stderr is not the one refusal line"
    grep -q 'Start TargetDownload' <<<"$out" && bad "a job ran"
    if [ $form == json ]; then
      [ "$(grep -c '"event":"result","code":64,' <<<"$out")" == 2 ] || bad "want two results with code 64"
      grep '"event":"result"' <<<"$out" | grep -qv '"code":64,' && bad "a result with another code"
    fi
  }
done

# Ctrl-C while --wait waits: said as a stopped job says it, 130, and with
# --json a result event.
name=wait_stopped
(cd "$work" && exec env -u VELM_SIMULATE "$velm" --simulate VelmA100 download "$hex" --port 9-9 --wait --json \
  >"$work/wait.out" 2>"$work/wait.err") &
pid=$!
sleep 2 # until it waits; a Ctrl-C before that would end it the same way, but unannounced
kill -INT $pid
wait $pid; status=$?
out=$(cat "$work/wait.out") err=$(cat "$work/wait.err")
if [ $status != 130 ]; then bad "status $status, want 130"
elif [ "$err" != "Stopped by the user." ]; then bad "stderr"
elif ! [[ "$out" =~ ^\{\"event\":\"result\",\"code\":130,\"message\":\"Stopped\ by\ the\ user.\" ]]; then bad "no result event"
else echo "ok   $name"; fi
# A failure is told once on a terminal that shows stdout and stderr alike;
# with the two apart, the log keeps its line and stderr its own. On a
# terminal watch says what it waits for and how to end, on stderr.
name=once_on_a_terminal
missing="Open nothere.hex fail."
if ! script -qec true /dev/null >/dev/null 2>&1; then
  echo "skip $name: no pseudo-terminal here"
else
  while IFS='|' read -r case want args; do
    script -qec "cd '$work' && env -u VELM_SIMULATE '$velm' $args" /dev/null | tr -d '\r' >"$work/pty"
    eval "want=\"$want\""
    n=$(grep -c -x -F -- "$want" "$work/pty")
    if [ "$n" != 1 ]; then name=${name}_$case; bad "'$want' $n times on the terminal: $(cat "$work/pty")"
    else echo "ok   ${name}_$case"; fi
  done <<'EOF_CASES'
download|$missing|download nothere.hex
watch_image|$missing|--simulate VelmA100 watch nothere.hex --count 1
watch_status|velm watch: waiting for 1 board to program with $hex; Ctrl-C ends the watch after the boards in hand|--simulate VelmA100 watch $hex --count 1
watch_summary|1 board: 1 passed, 0 failed, yield 100.0%|--simulate VelmA100 watch $hex --count 1
EOF_CASES
fi
run apart 1 "$velm" download nothere.hex &&
  { [ "$(grep -c -x -F -- "$missing" <<<"$out")" == 1 ] && [ "$(grep -c -x -F -- "$missing" <<<"$err")" == 1 ] ||
      bad "want it on each stream"; }
exit $fail
