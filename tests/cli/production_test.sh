#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velm for scripts and production lines: board selection, --all, --json,
# watch, and the command line's manners.
set -u
source "$(dirname "$0")/job_lib.sh"
hex=$examples/blinky-velma100.hex
sum=$(sha256sum "$hex" | cut -d' ' -f1)

run version 0 "$velm" --version && [ "$out" == "velm 1.1.1" ] || bad "version is '$out'"

# Plain words for the parser's mistakes: one line, 64.
while IFS='|' read -r case line options; do
  read -r -a args <<<"$options"
  run "usage_$case" 64 "$velm" "${args[@]}" && usage_error "$line"
done <<EOF_CASES
device_text|velm download: --device needs a whole number from 0, not 'abc'|download --device abc x.hex
unknown_command|velm: unknown command 'bogus' (commands: list, download, upload, run, info, option-bytes, convert, watch, serial); see velm --help|bogus
no_command|velm: a command is needed (commands: list, download, upload, run, info, option-bytes, convert, watch, serial); see velm --help|
two_selections|velm download: choose the board with one of --device, --port, --uid and --all|download --port 1-1 --all x.hex
bad_uid|velm download: --uid needs hex digits, not 'xyz'|download --uid xyz x.hex
bad_wait|velm run: --wait needs a number of seconds, not '-3'|run --wait=-3
bad_count|velm watch: --count needs a whole number from 0, not '2x'|watch x.hex --count 2x
bad_record|velm watch: --record needs a file ending in .csv, .jsonl or .json: r.txt|watch x.hex --record r.txt
upload_all|velm upload: unknown option or extra argument: --all|upload -o x.bin --all
EOF_CASES

# Every command's help ends with an example of its use.
for command in list info download upload run option-bytes convert watch serial; do
  run "help_$command" 0 "$velm" "$command" --help &&
    { grep -A1 -xE 'Examples?:' <<<"$out" | grep -q "^  velm $command" || bad "no example"; }
done

# --port and --uid pick a board; one that matches nothing is 40 and one line.
run port 0 "$velm" --simulate VelmA100,VelmB200 download "$hex" --port 1-2 &&
  in_order "Flash size 384KB, Sram size 32KB." "PASS"
run port_none 40 "$velm" --simulate VelmA100 download "$hex" --port 3-1 &&
  { [ -z "$out" ] && [ "$err" == "velm download: no board at port 3-1" ] || bad "want one line"; }
uid=$("$velm" --simulate VelmA100,VelmB200 download "$hex" --port 1-2 --json | tail -n 1 |
      sed -E 's/.*"uid":"([0-9A-F]+)".*/\1/')
run uid 0 "$velm" --simulate VelmA100,VelmB200 download "$hex" --uid "${uid,,}" &&
  in_order "Flash size 384KB, Sram size 32KB." "PASS"
run uid_none 40 "$velm" --simulate VelmA100 run --uid 0011 &&
  { [ "$err" == "velm run: no board with UID 0011" ] || bad "want one line"; }
run wait_timeout 40 "$velm" --simulate VelmA100 run --port 2-2 --wait 0.1 &&
  { [ "$err" == "velm run: no board at port 2-2 within the --wait of 0.1 s" ] || bad "want one line"; }

# --all: every line carries its port, a table ends it, and the first failure
# in list order is the exit status: 160 KiB fit the VelmB200 only.
run all 0 "$velm" --simulate VelmA100,VelmB200,VelmA100 download "$hex" --all && {
  grep -v -E '^\[1-[123]\] |^$|^PORT ' <<<"$out" | grep -v -E '^1-[123] ' && bad "line without a port"
  for p in 1 2 3; do in_order "[1-$p] EraseSector Done." "[1-$p] Verify OK."; done
  [ "$(grep -c -E '^1-[123] +Velm[AB][12]00 +[0-9A-F]{24} +PASS +[0-9.]+$' <<<"$out")" == 3 ] || bad "summary rows"
}
head -c $((160 * 1024)) /dev/urandom >"$work/big.bin"
run all_fail 31 "$velm" --simulate VelmB200,VelmA100 download "$work/big.bin" --address 0x08000000 --all && {
  grep -q -E '^1-1 +VelmB200 +[0-9A-F]{24} +PASS ' <<<"$out" || bad "no PASS row for 1-1"
  grep -q -E '^1-2 +VelmA100 +(-|[0-9A-F]{24}) +[^P]' <<<"$out" || bad "no failure row for 1-2"
}

# --json: only JSON on stdout; the result carries the image's sha256sum.
run json 0 "$velm" --simulate VelmA100 download "$hex" --json && {
  grep -v -q '^{"event":"' <<<"$out" && bad "a line that is no event"
  head -n 1 <<<"$out" | grep -q "\"event\":\"start\".*\"sha256\":\"$sum\"" || bad "start event"
  tail -n 1 <<<"$out" | grep -q "\"event\":\"result\".*\"code\":0.*\"sha256\":\"$sum\"" || bad "result event"
}

# watch: one line per board, a record line per board, ends after --count.
# At its end it says what it did; a pipe gets no status line.
run watch 0 "$velm" --simulate VelmA100,VelmB200 watch "$hex" --count 2 --record "$work/line.csv" && {
  [ "$(grep -c -E '^PASS 1-[12] Velm[AB][12]00 UID [0-9A-F]{24} [0-9.]+ s$' <<<"$out")" == 2 ] || bad "board lines"
  [ "$(tail -n 2 <<<"$out")" == $'\n2 boards: 2 passed, 0 failed, yield 100.0%' ] || bad "summary"
  [ -z "$err" ] || bad "stderr not empty"
  [ "$(head -n 1 "$work/line.csv")" == "time,port,model,uid,sha256,code,result,seconds,cause" ] || bad "header"
  [ "$(grep -c ",$sum,0,PASS,[0-9.]*,$" "$work/line.csv")" == 2 ] || bad "record lines"
}

# Every line that shows a result names its cause: the final line, the --all
# table, the result event and the record, for an image that does not fit.
b200_hex=$examples/blinky-velmb200.hex
misfit="Image data 08020000H-08023FFFH does not fit the flash 08000000H-0801FFFFH: this chip has no memory at 08020000H."
oob="In application programming aborted due to an out of bounds address."
run cause_line 31 "$velm" --simulate VelmA100 download "$b200_hex" && last_line "FAIL: $oob ($misfit)"
run cause_table 31 "$velm" --simulate VelmA100,VelmB200 download "$b200_hex" --all && {
  grep -q -E "^PORT +MODEL +UID +RESULT +SECONDS +CAUSE$" <<<"$out" || bad "no CAUSE column"
  grep -q -E "^1-1 +VelmA100 +[0-9A-F]{24} +$oob +[0-9.]+ +$misfit$" <<<"$out" || bad "no cause in the row"
  grep -q -E "^1-2 +VelmB200 +[0-9A-F]{24} +PASS +[0-9.]+ +-$" <<<"$out" || bad "PASS row"
}
run cause_json 31 "$velm" --simulate VelmA100 download "$b200_hex" --json &&
  { tail -n 1 <<<"$out" | grep -q "^{\"event\":\"result\",\"code\":31,\"message\":\"$oob\",.*,\"cause\":\"$misfit\"}$" ||
    bad "result event"; }
run cause_record 31 "$velm" --simulate VelmA100 watch "$b200_hex" --count 1 --record "$work/misfit.jsonl" --json && {
  grep -q "^{\"time\":.*\"code\":31,\"result\":\"$oob\",\"seconds\":[0-9.e-]*,\"cause\":\"$misfit\"}$" \
    "$work/misfit.jsonl" || bad "record line"
  [ "$(tail -n 1 <<<"$out")" == \
    "{\"event\":\"summary\",\"boards\":1,\"passed\":0,\"failed\":1,\"yield\":0.0,\"causes\":[{\"message\":\"$oob\",\"cause\":\"$misfit\",\"count\":1}]}" ] ||
    bad "summary event"
}

# A pool that runs dry in the middle of a watch names that as the cause.
export VELM_DB=$work/line.sqlite XDG_DATA_HOME=$work/data
run pool_one 0 "$velm" serial pool add one --address 0x0800F000 --length 2 --encoding be --start 1 --end 1 &&
  run pool_dry 1 "$velm" --simulate 'VelmA100#1,VelmA100#2' watch "$hex" --count 2 --serial one \
    --record "$work/dry.csv" && {
    dry="Serial number: pool one is exhausted (its last value 1 is taken)"
    [ "$(grep -c -E '^FAIL 1-[12] VelmA100 UID [0-9A-F]{24} [0-9.]+ s: ' <<<"$out")" == 1 ] &&
      grep '^FAIL' <<<"$out" | grep -q -F "s: An error has occurred ($dry)" || bad "no cause in the watch line"
    [ "$(tail -n 2 <<<"$out")" == "2 boards: 1 passed, 1 failed, yield 50.0%"$'\n'"  1 x An error has occurred ($dry)" ] ||
      bad "summary"
    [ "$(head -n 1 "$work/dry.csv")" == "time,port,model,uid,sha256,code,result,seconds,serial,cause" ] || bad "header"
    grep -q ",1,An error has occurred,[0-9.]*,,$dry$" "$work/dry.csv" || bad "record line"
  }
unset VELM_DB XDG_DATA_HOME
exit $fail
