#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Output that cannot be written: stdout full, closed, or a pipe whose reader
# has left, and a watch's record file on a full disk. velm never dies of it
# (SIGPIPE, SIGXFSZ), says so in one line on stderr and ends with 74; a watch
# records every board it finished.
set -u
source "$(dirname "$0")/job_lib.sh"
hex=$examples/blinky-velma100.hex

# broken NAME WANT-STATUS HOW COMMAND...: runs COMMAND with stdout full
# (/dev/full), closed, or gone (a pipe whose reader has already left).
broken() {
  name=$1; local want=$2 how=$3 pipe; shift 3
  case $how in
    full) (cd "$work" && env -u VELM_SIMULATE "$@" >/dev/full 2>"$work/stderr"); status=$? ;;
    closed) (cd "$work" && env -u VELM_SIMULATE "$@" >&- 2>"$work/stderr"); status=$? ;;
    gone)
      exec {pipe}> >(exec true)
      wait $!
      (cd "$work" && env -u VELM_SIMULATE "$@" >&$pipe 2>"$work/stderr"); status=$?
      exec {pipe}>&- ;;
  esac
  out="" err=$(cat "$work/stderr")
  if [ "$status" != "$want" ]; then bad "status $status, want $want"; return 1; fi
  echo "ok   $name"
}

# Every command: one line naming the cause, status 74.
full="No space left on device" closed="Bad file descriptor" gone="Broken pipe"
while IFS='|' read -r case how who options; do
  read -r -a args <<<"${options//HEX/$hex}"
  broken "stdout_$case" 74 "$how" "$velm" "${args[@]}" &&
    { [ "$err" == "$who: cannot write to stdout: ${!how}" ] || bad "want the one line '$who: cannot write to stdout: ${!how}'"; }
done <<EOF_CASES
list|full|velm list|--simulate VelmA100 list
list_json|gone|velm list|--simulate VelmA100 list --json
option_bytes|full|velm option-bytes|option-bytes
convert|closed|velm convert|convert HEX out.bin
download|gone|velm download|--simulate VelmA100 download HEX
download_json|full|velm download|--simulate VelmA100 download HEX --json
download_all|gone|velm download|--simulate VelmA100,VelmB200 download HEX --all --json
upload|closed|velm upload|--simulate VelmA100 upload -o up.bin
run|full|velm run|--simulate VelmA100 run
watch|gone|velm watch|--simulate VelmA100 watch HEX --count 1
version|full|velm|--version
help|gone|velm|--help
command_help|closed|velm download|download --help
EOF_CASES

# A reader that leaves after the first board (`watch … | head -1`): the boards
# in hand are finished and every one of them is recorded.
broken watch_record 74 gone "$velm" --simulate VelmA100,VelmB200,VelmA100 watch "$hex" --count 3 --record r.csv && {
  [ "$(grep -c ',0,PASS,' "$work/r.csv")" == 3 ] || bad "want 3 boards recorded: $(cat "$work/r.csv")"
  [ "$err" == "velm watch: cannot write to stdout: $gone" ] || bad "want one line"
}
# A closed stdout lends its number to no file: the record holds records only.
broken watch_record_closed 74 closed "$velm" --simulate VelmA100,VelmB200 watch "$hex" --json --count 2 --record r.jsonl && {
  [ "$(grep -c '^{"time":' "$work/r.jsonl")" == 2 ] && [ "$(wc -l <"$work/r.jsonl")" == 2 ] ||
    bad "want 2 record lines only: $(cat "$work/r.jsonl")"
}

# A record that cannot take a line (here the file-size limit 0): each board
# it could not take is named with the cause, and fails on stdout (its line, or
# its result event) with that cause; the boards in hand are finished, and the
# status is 74.
# velm's stderr goes through a pipe, which the limit does not reach.
big="File too large"
no_room='{ ( ulimit -f 0 && exec "$@" ) 2>&1 1>&3 | cat >&2; exit "${PIPESTATUS[0]}"; } 3>&1'
lost="Programmed, but its record could not be written to full.jsonl: $big"
run record_full 74 bash -c "$no_room" - "$velm" --simulate VelmA100,VelmB200 watch "$hex" --count 2 \
  --record full.jsonl && {
  [ "$(grep -c -E "^FAIL 1-[12] Velm[AB][12]00 UID [0-9A-F]+ [0-9.]+ s: $lost\$" <<<"$out")" == 2 ] &&
    [ "$(grep -c -E '^(PASS|FAIL) ' <<<"$out")" == 2 ] || bad "want both boards failed on stdout: $out"
  [ "$(sort <<<"$err")" == "velm watch: could not record the board at 1-1 in full.jsonl: $big
velm watch: could not record the board at 1-2 in full.jsonl: $big" ] || bad "want a line per board"
}
run record_full_json 74 bash -c "$no_room" - "$velm" --simulate VelmA100,VelmB200 watch "$hex" --count 2 --json \
  --record full.jsonl && {
  [ "$(grep -c -E "^\{\"event\":\"result\",\"code\":1,\"message\":\"$lost\",\"port\":\"1-[12]\"," <<<"$out")" == 2 ] &&
    [ "$(grep -c '"event":"result"' <<<"$out")" == 2 ] || bad "want both boards' result events failed: $out"
  [ "$(wc -l <<<"$err")" == 2 ] || bad "want a line per board"
}
run record_full_header 1 bash -c "$no_room" - "$velm" --simulate VelmA100 watch "$hex" --count 1 \
  --record full.csv &&
  { [ "$err" == "velm watch: cannot write the record file full.csv: $big" ] && [ -z "$out" ] || bad "want one line"; } &&
  { [ ! -e "$work/full.csv" ] || bad "a record without its header was left behind"; }

# Only a regular file (or a link to one) keeps the record: anything else is
# refused before a board is served, and no open blocks (a FIFO has no reader).
mkfifo "$work/pipe.csv"
ln -s pipe.csv "$work/pipe-link.jsonl"
ln -s /dev/null "$work/null.jsonl"
ln -s /dev/full "$work/full-link.csv"
for row in "pipe.csv|it is a FIFO" "pipe-link.jsonl|it leads to pipe.csv, a FIFO" \
           "null.jsonl|it leads to /dev/null, a character device" \
           "full-link.csv|it leads to /dev/full, a character device"; do
  file=${row%%|*}
  run "record_node_$file" 1 timeout 20 "$velm" --simulate VelmA100 watch "$hex" --count 1 --record "$file" &&
    { [ "$err" == "velm watch: Cannot write $file: ${row#*|}, not a regular file." ] && [ -z "$out" ] ||
        bad "want one line"; }
done

# A line cut short by the file-size limit (1 KiB) is taken back whole: the
# record holds whole lines only, and every board is either in it or named.
{ echo "time,port,model,uid,sha256,code,result,seconds,cause"
  for i in 1 2 3 4 5; do echo "2026-01-01T00:00:00Z,1-9,VelmA100,0011223344556677,$(printf '%064d' 0),0,PASS,0.10$i,"; done
} >"$work/limit.csv"
before=$(wc -l <"$work/limit.csv")
run record_limit 74 bash -c 'ulimit -f 1 && exec "$@"' - "$velm" --simulate VelmA100,VelmB200,VelmA100 watch "$hex" \
  --count 3 --record limit.csv && {
  recorded=$(( $(wc -l <"$work/limit.csv") - before ))
  named=$(grep -c -E '^velm watch: could not record the board at 1-[123] in limit.csv: File too large$' <<<"$err")
  [ $((recorded + named)) == 3 ] && [ "$named" -ge 1 ] || bad "$recorded recorded and $named named, want 3 boards"
  # A board shown as passed is in the record; one named is shown as failed.
  [ "$(grep -c '^PASS ' <<<"$out")" == "$recorded" ] &&
    [ "$(grep -c ': Programmed, but its record could not be written to limit.csv: File too large$' <<<"$out")" == "$named" ] ||
    bad "want $recorded boards passed and $named failed: $out"
  while read -r _ port _ _ uid _; do
    grep -q "^[^,]*,$port,[^,]*,$uid,.*,0,PASS," "$work/limit.csv" || bad "$port shown as passed, not recorded"
  done < <(grep '^PASS ' <<<"$out")
  awk -F, 'NF != 9 { exit 1 }' "$work/limit.csv" && [ -z "$(tail -c 1 "$work/limit.csv")" ] || bad "a line cut short"
}
exit $fail
