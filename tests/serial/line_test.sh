#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Per-board values from a shared pool, against one engine: "sqlite" (a file)
# or "postgresql" (a throwaway PostgreSQL 15 server started here, on a Unix
# socket only, and stopped at the end). Both engines run the same cases.
# Usage: line_test.sh ENGINE VELM. Exit 77 (skipped) only when the server's
# binaries are missing.
set -u
engine=$1
shift
source "$(dirname "$0")/../cli/job_lib.sh"
chmod 755 "$work"
pg_bin=/usr/lib/postgresql/15/bin

# The server refuses to run as root: as root it runs as nobody.
as_server() {
  if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}
if [ "$engine" = postgresql ]; then
  if [ ! -x "$pg_bin/initdb" ] || [ ! -x "$pg_bin/pg_ctl" ]; then
    echo "SKIP: no PostgreSQL 15 server binaries in $pg_bin"
    exit 77
  fi
  mkdir "$work/pg" "$work/sock"
  [ "$(id -u)" = 0 ] && chown nobody "$work/pg" "$work/sock"
  as_server "$pg_bin/initdb" -D "$work/pg" -A trust -U velm >"$work/initdb.log" 2>&1 ||
    { cat "$work/initdb.log"; echo "FAIL: initdb"; exit 1; }
  port=$((20000 + RANDOM % 20000))
  server_start() {
    as_server "$pg_bin/pg_ctl" -D "$work/pg" -l "$work/sock/server.log" -w -s \
      -o "-k $work/sock -c listen_addresses='' -p $port -c max_connections=60" start
  }
  server_start || { cat "$work/sock/server.log"; echo "FAIL: the server did not start"; exit 1; }
  trap 'as_server "$pg_bin/pg_ctl" -D "$work/pg" -m immediate -s stop >/dev/null 2>&1; rm -rf "$work"' EXIT
  db="postgresql:///postgres?host=$work/sock&port=$port&user=velm"
  unreachable="postgresql:///postgres?host=$work/nowhere&port=$port&user=velm"
  unreachable_line="velm download: cannot reach the database $unreachable: connection to server on socket \"$work/nowhere/.s.PGSQL.$port\" failed: No such file or directory"
else
  db=$work/line.sqlite
  unreachable=$work/no/such/folder/line.sqlite
  unreachable_line="velm download: there is no line database $unreachable (velm serial pool add makes one)"
fi
export VELM_DB=$db
export XDG_DATA_HOME=$work/data # the journal's folder
echo "engine $engine"

hex=$examples/blinky-velma100.hex
head -c 4096 /dev/urandom >"$work/app.bin"

# The database's own identity, which names its journal.
identity() {
  if [ "$engine" = postgresql ]; then psql -X -A -t -c 'SELECT id FROM line_identity' "$db"
  else sqlite3 "$db" 'SELECT id FROM line_identity'; fi
}

# The values a pool handed out, "value status uid" a line, in value order.
values() { "$velm" serial export "$@" --csv | tail -n +2 | cut -d, -f2,4,5 | tr , ' '; }

run pool_conc 0 "$velm" serial pool add conc --address 0x0800F000 --length 4 --encoding le --start 1000 &&
  [ "$out" == "Pool conc: 4 bytes of le at 0800F000H, values 1000 to 4294967295 step 1 (4294966296 values)" ] ||
  bad "pool line"
run pool_taken 1 env -u VELM_DB "$velm" serial pool add conc --address 0x0800F000 --length 4 --encoding le --db "$db" &&
  usage_error "velm serial pool add: pool conc exists already"

# Concurrency: 8 stations at once, each with 20 boards of its own, take 160
# values: distinct, contiguous, each bound to one chip, each board verified.
# The records' patched SHA-256 is the image with the board's own value at the
# block, computed here: with "Verify OK." it says the flash holds that value.
pids=()
for p in $(seq 0 7); do
  list=$(for i in $(seq 1 20); do printf 'VelmA100#%d,' $((p * 20 + i)); done)
  (cd "$work" && env -u VELM_SIMULATE "$velm" --simulate "${list%,}" download app.bin --address 0x08000000 \
    --all --json --serial conc --station "station-$p" >"$work/conc-$p.out" 2>"$work/conc-$p.err"
   echo $? >"$work/conc-$p.status") &
  pids+=($!)
done
wait "${pids[@]}"
name=concurrency
for p in $(seq 0 7); do
  [ "$(cat "$work/conc-$p.status")" = 0 ] || { out=$(cat "$work/conc-$p.out"); err=$(cat "$work/conc-$p.err"); bad "station $p failed"; }
done
out=$(values conc)
[ "$(wc -l <<<"$out")" = 160 ] || bad "want 160 values"
[ "$(cut -d' ' -f1 <<<"$out" | tr '\n' ' ')" == "$(seq -s ' ' 1000 1159) " ] || bad "values not 1000..1159"
[ "$(cut -d' ' -f2 <<<"$out" | sort -u)" == verified ] || bad "not all verified"
[ "$(cut -d' ' -f3 <<<"$out" | sort -u | wc -l)" = 160 ] || bad "a chip holds two values"
[ "$(cat "$work"/conc-*.out | grep -c '"event":"result","code":0,"message":"PASS".*"serial":"1[01][0-9][0-9]"}$')" = 160 ] ||
  bad "want 160 PASS results that name their value"
[ "$(cat "$work"/conc-*.out | grep -c 'Verify OK.')" = 160 ] || bad "want 160 Verify OK."
records=$("$velm" serial export conc --csv --records | tail -n +2)
[ "$(wc -l <<<"$records")" = 160 ] || bad "want 160 records"
wrong=0
while IFS=, read -r _ _ _ _ uid _ patched _ value _ code result _; do
  le=$(printf '%08x' "$value" | sed -E 's/(..)(..)(..)(..)/\\x\4\\x\3\\x\2\\x\1/')
  want=$({ cat "$work/app.bin"; printf "$le"; } | sha256sum | cut -d' ' -f1)
  [ "$patched" == "$want" ] && [ "$code" = 0 ] && [ "$result" = PASS ] || wrong=$((wrong + 1))
done <<<"$records"
[ "$wrong" = 0 ] || bad "$wrong records without their own value in the patched image"
echo "ok   concurrency (8 stations x 20 boards)"

# Re-running a chip gives its value back and takes no new one.
run rerun 0 "$velm" --simulate "VelmA100#1" download app.bin --address 0x08000000 --json --serial conc && {
  grep -q '"text":"Serial number 1[01][0-9][0-9] from pool conc at 0800F000H, this chip.s own"' <<<"$out" ||
    bad "no line naming the chip's own value"
  again=$(tail -n 1 <<<"$out" | sed -E 's/.*"uid":"([0-9A-F]+)".*"serial":"([0-9]+)".*/\2 verified \1/')
  grep -qx "$again" <<<"$(values conc)" || bad "'$again' is not the chip's value"
  [ "$(values conc | wc -l)" = 160 ] || bad "the re-run took a new value"
}

# A station killed between reserve and verify: its chip keeps its value
# (reserved), the next board gets the next one, and the chip gets its own
# back when it is run again.
run pool_kill 0 "$velm" serial pool add kill --address 0x0800F000 --length 8 --encoding dec --start 1
head -c 49152 /dev/urandom >"$work/slow.bin"
(cd "$work" && exec env -u VELM_SIMULATE VELM_SIMULATE_TIMING=real "$velm" --simulate "VelmA100#900" download \
  slow.bin --address 0x08000000 --json --serial kill >"$work/kill.out" 2>&1) &
victim=$!
for _ in $(seq 1 500); do grep -q 'Serial number 00000001' "$work/kill.out" && break; sleep 0.01; done
kill -KILL "$victim"
wait "$victim" 2>/dev/null
name=sigkill
out=$(cat "$work/kill.out")
grep -q 'Serial number 00000001' <<<"$out" || bad "no reservation before the kill"
grep -q 'Verify OK.' <<<"$out" && bad "the station verified before the kill: no kill between reserve and verify"
killed=$(values kill)
[[ "$killed" =~ ^1\ reserved\ [0-9A-F]{24}$ ]] || bad "want value 1 reserved for the killed chip, have '$killed'"
echo "ok   sigkill"
run after_kill 0 "$velm" --simulate "VelmA100#901" download app.bin --address 0x08000000 --serial kill &&
  in_order "Serial number 00000002 from pool kill at 0800F000H" "PASS"
run killed_again 0 "$velm" --simulate "VelmA100#900" download app.bin --address 0x08000000 --serial kill &&
  in_order "Serial number 00000001 from pool kill at 0800F000H, this chip's own" "PASS"
[ "$(values kill | cut -d' ' -f1,2 | tr '\n' ' ')" == "1 verified 2 verified " ] || bad "kill pool: $(values kill)"

# A journal replayed late: a board journalled as failed before its chip was
# run again and verified keeps the later mark; the row joins the records.
journal=$work/data/velm/journal-$(identity).jsonl
mkdir -p "$work/data/velm"
printf '{"time":"2000-01-01T00:00:00Z","station":"s","port":"p","model":"VelmA100","uid":"u","sha256":"","patched_sha256":"","pool":"kill","value":1,"code":1,"result":"FAIL","seconds":1.0,"verified":false,"job_id":"late-1"}\n' >"$journal"
run late_replay 0 "$velm" --simulate "VelmA100#902" download app.bin --address 0x08000000 --serial kill &&
  [ "$err" == "velm download: wrote 1 board from the journal $journal to the database" ] || bad "replay line"
[ "$(values kill | cut -d' ' -f1,2 | tr '\n' ' ')" == "1 verified 2 verified 3 verified " ] || bad "kill pool: $(values kill)"
[ "$("$velm" serial export kill --csv --records | grep -c ',FAIL,')" = 1 ] || bad "the late row is not in the records"

# Refusals: one line naming the cause, before any board is touched (no job
# starts, no value is taken).
run pool_tiny 0 "$velm" serial pool add tiny --address 0x0800F000 --length 2 --encoding be --start 1 --end 2
run pool_over 0 "$velm" serial pool add over --address 0x08000100 --length 4 --encoding le
run pool_out 0 "$velm" serial pool add out --address 0x0801FFFE --length 2 --encoding hex --crc32
one_line() { # LINE: stderr is this one line, and no job started
  [ "$err" == "$1" ] || { bad "want the one line '$1' on stderr"; return 1; }
  ! grep -q '^Start \|"event":"start"' <<<"$out" || bad "a job started"
}
while IFS='|' read -r case want line options; do
  read -r -a args <<<"$options"
  run "refuse_$case" "$want" "$velm" "${args[@]}" && one_line "$line"
done <<EOF_CASES
exhausted|1|velm download: pool tiny has 2 values left, fewer than the 3 boards in hand|--simulate VelmA100#1,VelmA100#2,VelmA100#3 download app.bin --address 0x08000000 --all --serial tiny
over_image|1|velm download: pool over: the image holds bytes that are not erased (0xFF) at 08000100H, inside its block 08000100H to 08000103H|--simulate VelmA100 download app.bin --address 0x08000000 --serial over
outside_flash|1|velm download: pool out: its block 0801FFFEH to 08020003H lies outside the flash (08000000H to 0801FFFFH)|--simulate VelmA100,VelmA100 download app.bin --address 0x08000000 --all --serial out
no_pool|1|velm download: there is no pool nothing (see velm serial pool list)|--simulate VelmA100 download app.bin --address 0x08000000 --serial nothing
unreachable|74|$unreachable_line|--simulate VelmA100 download app.bin --address 0x08000000 --serial conc --db $unreachable
EOF_CASES
[ -z "$(values tiny)$(values over)$(values out)" ] || bad "a refusal took a value"

# A bytes pool (keys, MACs): the values file's lines go to the boards, but
# logs, events, records and the database name only the line number.
printf '%s\n' 5A17C0DE0001 5A17C0DE0002 5A17C0DE0003 >"$work/macs.txt"
run pool_macs 0 "$velm" serial pool add macs --address 0x0800F000 --length 6 --encoding bytes --values "$work/macs.txt"
run macs_all 0 "$velm" --simulate "VelmA100#71,VelmA100#72" download app.bin --address 0x08000000 --all --json \
  --serial macs && {
  [ "$(grep -c '"serial":"line [12]"}$' <<<"$out")" = 2 ] || bad "want results naming lines 1 and 2"
}
logs=$out
run macs_watch 0 "$velm" --simulate "VelmA100#73" watch app.bin --address 0x08000000 --count 1 --serial macs \
  --record "$work/macs.csv"
name=macs_secret
[ "$(tail -n 1 "$work/macs.csv" | rev | cut -d, -f2 | rev)" == "line 3" ] || bad "record has no 'line 3' column"
head -n 1 "$work/macs.csv" | grep -q ',serial,cause$' || bad "record header has no serial column"
everything=$logs$out$err$(cat "$work/macs.csv")$("$velm" serial export macs --json)$("$velm" serial export macs --json --records)
grep -qi '5A17C0DE' <<<"$everything" && bad "a value of the bytes pool was written out"
# The patched image of each board holds its own line.
while IFS=, read -r _ _ _ _ _ _ patched _ value _; do
  want=$({ cat "$work/app.bin"; printf "\x5a\x17\xc0\xde\x00\x0$value"; } | sha256sum | cut -d' ' -f1)
  [ "$patched" == "$want" ] || bad "board with line $value: patched image without its value"
done < <("$velm" serial export macs --csv --records | tail -n +2)
echo "ok   macs_secret"

# A scrapped board's value is voided: its row stays, its chip is free.
run void 0 "$velm" serial void kill 00000002 --reason "cracked board" &&
  [ "$out" == "Voided 00000002 of pool kill: cracked board" ] || bad "void line"
[ "$(values kill | cut -d' ' -f1,2 | tr '\n' ' ')" == "1 verified 2 void 3 verified " ] || bad "kill pool after void: $(values kill)"
run void_again 1 "$velm" serial void kill 2 --reason twice &&
  usage_error "velm serial void: 00000002 of pool kill is void already, voided by $(id -un) at "

# Values at both ends of the 64-bit range: every value the encoding allows
# that the database keeps, none twice, none past the end, on both engines.
while IFS='|' read -r case options want_line want_values; do
  read -r -a args <<<"$options"
  run "range_$case" 0 "$velm" serial pool add "$case" --address 0x0800F000 --length 8 --encoding le "${args[@]}" &&
    { [ "$out" == "$want_line" ] || bad "pool line"; }
  n=$(wc -w <<<"$want_values")
  chips=$(for i in $(seq 1 "$n"); do printf 'VelmA100#%d,' $((600 + i)); done)
  run "range_${case}_boards" 0 "$velm" --simulate "${chips%,}" download app.bin --address 0x08000000 --all \
    --serial "$case"
  [ "$(values "$case" | cut -d' ' -f1,2 | tr '\n' ' ')" == "$(printf '%s verified ' $want_values)" ] ||
    bad "values $(values "$case" | tr '\n' ' ')"
  last=${want_values##* }
  run "range_${case}_dry" 1 "$velm" --simulate VelmA100#650 download app.bin --address 0x08000000 --serial "$case" &&
    in_order "Serial number: pool $case is exhausted (its last value $last is taken)" &&
    ! grep -q 'Erase' <<<"$out" || bad "a board was erased without a value"
done <<EOF_RANGE
top|--start 9223372036854775803 --step 2|Pool top: 8 bytes of le at 0800F000H, values 9223372036854775803 to 9223372036854775807 step 2 (3 values)|9223372036854775803 9223372036854775805 9223372036854775807
halves|--step 4611686018427387904|Pool halves: 8 bytes of le at 0800F000H, values 0 to 9223372036854775807 step 4611686018427387904 (2 values)|0 4611686018427387904
EOF_RANGE
run range_whole 0 "$velm" serial pool add whole --address 0x0800F000 --length 8 --encoding be &&
  [ "$out" == "Pool whole: 8 bytes of be at 0800F000H, values 0 to 9223372036854775807 step 1 (9223372036854775808 values)" ] ||
  bad "pool line"
run range_whole_left 0 "$velm" serial pool list &&
  grep -Eq '^whole +be +0800F000H +8 +no +0 +9223372036854775808 any$' <<<"$out" || bad "no whole pool with 2^63 left"
run range_past 64 "$velm" serial pool add past --address 0x0800F000 --length 8 --encoding le \
  --end 18446744073709551615 &&
  usage_error "velm serial pool add: --end 18446744073709551615 is past 9223372036854775807, the largest value the line database keeps"

# A chip that holds a value of an exhausted pool gets it again; a chip
# without one is refused before anything is erased.
run pool_last 0 "$velm" serial pool add last --address 0x0800F000 --length 1 --encoding le --start 7 --end 7
run last_first 0 "$velm" --simulate VelmA100#610 download app.bin --address 0x08000000 --serial last
run last_again 0 "$velm" --simulate VelmA100#610 download app.bin --address 0x08000000 --serial last &&
  in_order "Serial number 7 from pool last at 0800F000H, this chip's own" "PASS"

# A values file that holds one value twice, in any case, is refused.
printf '%s\n' 5A17C0DE0001 5A17C0DE0002 5a17c0de0001 >"$work/twice.txt"
run bytes_twice 1 "$velm" serial pool add twice --address 0x0800F000 --length 6 --encoding bytes \
  --values "$work/twice.txt" &&
  usage_error "velm serial pool add: values file $work/twice.txt: line 3 holds the same value as line 1"

# Two boards that tell one UID at once: the second is refused, naming both
# ports; the chip's value is given once.
run pool_twin 0 "$velm" serial pool add twin --address 0x0800F000 --length 4 --encoding le --start 1
run twins 1 env VELM_SIMULATE_TIMING=real "$velm" --simulate "VelmA100#620,VelmA100#620" download slow.bin \
  --address 0x08000000 --all --json --serial twin &&
  { grep -Eq '"text":"Serial number: the chip UID [0-9A-F]{24} is at [^ ]+ and at [^ ]+ at once; no value is given to the board at [^ ]+"' <<<"$out" ||
    bad "no line naming both ports"; }
[ "$(values twin | cut -d' ' -f1,2)" == "1 verified" ] || bad "twin pool: $(values twin)"

# Several pools per board: a value of each, taken together or not at all.
run pool_sn 0 "$velm" serial pool add sn --address 0x0800F000 --length 4 --encoding dec --start 1
run pool_one 0 "$velm" serial pool add one --address 0x0800F010 --length 1 --encoding le --start 5 --end 5
while IFS='|' read -r case want chip line; do
  run "pools_$case" "$want" "$velm" --simulate "VelmA100#$chip" download app.bin --address 0x08000000 \
    --serial sn --serial one && in_order "$line"
done <<EOF_POOLS
first|0|670|Serial number 0001 from pool sn at 0800F000H
dry|1|671|Serial number: pool one is exhausted (its last value 5 is taken)
again|0|670|Serial number 5 from pool one at 0800F010H, this chip's own
EOF_POOLS
[ "$(values sn | cut -d' ' -f1,2 | tr '\n' ' ')$(values one | cut -d' ' -f1,2)" == "1 verified 5 verified" ] ||
  bad "pools: $(values sn) $(values one)"
run pools_overlap 1 "$velm" --simulate VelmA100 download app.bin --address 0x08000000 --serial sn --serial kill &&
  usage_error "velm download: the blocks of pools sn and kill overlap"

# A board that the image does not fit is refused before its erase, and
# before it takes a value.
{ head -c 4096 "$work/app.bin"; head -c $((0x20000 - 4096 - 100)) /dev/zero | tr '\0' '\377'
  head -c 300 /dev/urandom; } >"$work/big.bin"
run too_big 31 "$velm" --simulate VelmA100#660 download big.bin --address 0x08000000 --serial twin &&
  in_order "Image data 08000000H-080200C7H does not fit the flash 08000000H-0801FFFFH: it runs past the end of this chip's flash." &&
  ! grep -q '^Serial number' <<<"$out" || bad "the board took a value"
[ "$(values twin | wc -l)" = 1 ] || bad "twin pool: $(values twin)"

# serial void reads a value in the pool's own form only, and says who.
run pool_hx 0 "$velm" serial pool add hx --address 0x0800F000 --length 4 --encoding hex --start 10
run hx_board 0 "$velm" --simulate VelmA100#630 download app.bin --address 0x08000000 --serial hx
while IFS='|' read -r case want line value; do
  run "void_$case" "$want" "$velm" serial void hx "$value" --reason "scrapped" --by "Ann Lee" &&
    if [ "$want" = 0 ]; then [ "$out" == "$line" ] || bad "void line"; else usage_error "$line"; fi
done <<EOF_VOID
decimal_is_hex|1|velm serial void: pool hx has no value 0010 in use|10
not_hex|1|velm serial void: 'zz' is not a value of pool hx, which writes them as 000A|zz
lower_case|0|Voided 000A of pool hx: scrapped|0a
again|1|velm serial void: 000A of pool hx is void already, voided by Ann Lee at |000A
EOF_VOID
[ "$("$velm" serial export hx --csv | tail -n 1 | cut -d, -f4,11)" == "void,Ann Lee" ] || bad "no void by Ann Lee"
run void_control 64 "$velm" serial void hx 000A --reason $'two\nlines' &&
  usage_error "velm serial void: --reason and --by must not hold control characters"

# Refused before any board, with one line: a run that would mark a value
# verified without verifying it, a board of another model, a record file
# whose header lacks the value's column, a station name that breaks a line.
run pool_amodel 0 "$velm" serial pool add amodel --address 0x0800F000 --length 4 --encoding le --model VelmA100 &&
  [[ "$out" == *", for VelmA100" ]] || bad "pool line without its model"
printf 'time,port,model,uid,sha256,code,result,seconds\n' >"$work/old.csv"
while IFS='|' read -r case want line options; do
  read -r -a args <<<"$options"
  run "refuse_$case" "$want" "$velm" "${args[@]}" && one_line "$line"
done <<EOF_CASES
no_verify|64|velm download: --serial marks each board's value verified, so it cannot go with --no-verify|--simulate VelmA100 download app.bin --address 0x08000000 --serial amodel --no-verify
no_program|64|velm watch: --serial marks each board's value verified, so it cannot go with --no-program|--simulate VelmA100 watch app.bin --address 0x08000000 --serial amodel --no-program --no-verify --count 1
model|1|velm download: pool amodel is for VelmA100 boards, not the VelmB200 at 1-1|--simulate VelmB200 download app.bin --address 0x08000000 --serial amodel
record_header|1|velm watch: the record file $work/old.csv has no column 'serial' in its header; name a new file|--simulate VelmA100 watch app.bin --address 0x08000000 --serial amodel --count 1 --record $work/old.csv
station|64|velm download: --station needs a name without control characters|--simulate VelmA100 download app.bin --address 0x08000000 --serial amodel --station a$(printf '\001')b
EOF_CASES
[ -z "$(values amodel)" ] || bad "a refusal took a value"
while IFS='|' read -r case line options; do
  read -r -a args <<<"$options"
  run "pool_$case" 64 "$velm" serial pool add "$case" --length 4 --encoding le "${args[@]}" && usage_error "$line"
done <<EOF_POOLS
bmodel|velm serial pool add: its block 0801FFFEH to 08020001H lies outside the flash of VelmA100 (08000000H to 0801FFFFH)|--model VelmB200,VelmA100 --address 0x0801FFFE
cmodel|velm serial pool add: --model needs model names (VelmA100, VelmB200) separated by commas, not 'VelmC300'|--model VelmC300 --address 0x0800F000
EOF_POOLS

# A retired pool hands out no new value; a chip of it keeps its own.
run retire 0 "$velm" serial pool retire last &&
  [ "$out" == "Retired pool last: it hands out no new values; its values and records stay" ] || bad "retire line"
run retire_again 1 "$velm" serial pool retire last && usage_error "velm serial pool retire: pool last is retired already"
run retired_new 1 "$velm" --simulate VelmA100#640 download app.bin --address 0x08000000 --serial last &&
  in_order "Serial number: pool last is retired: it hands out no new values"
run retired_own 0 "$velm" --simulate VelmA100#610 download app.bin --address 0x08000000 --serial last &&
  in_order "Serial number 7 from pool last at 0800F000H, this chip's own" "PASS"
run retired_list 0 "$velm" serial pool list && grep -Eq '^last .* retired +0 any$' <<<"$out" || bad "not listed as retired"

# A chip run again is reserved again before its erase: killed after it, the
# chip's value is not left verified.
(cd "$work" && exec env -u VELM_SIMULATE VELM_SIMULATE_TIMING=real "$velm" --simulate "VelmA100#900" download \
  slow.bin --address 0x08000000 --json --serial kill >"$work/rekill.out" 2>&1) &
victim=$!
for _ in $(seq 1 500); do grep -q 'EraseSector Done' "$work/rekill.out" && break; sleep 0.01; done
kill -KILL "$victim"
wait "$victim" 2>/dev/null
name=rerun_killed
out=$(cat "$work/rekill.out")
grep -q "Serial number 00000001 from pool kill at 0800F000H, this chip's own" <<<"$out" || bad "no own value"
[ "$(values kill | grep '^1 ' | cut -d' ' -f2)" == reserved ] || bad "kill pool: $(values kill | tr '\n' ' ')"
echo "ok   rerun_killed"

# The server stopped (immediate mode) mid-watch: the boards in hand finish,
# their rows go to the record file and the journal, no new board is taken,
# velm ends with 74; the next run with the database replays the journal.
if [ "$engine" = postgresql ]; then
  run pool_jrnl 0 "$velm" serial pool add jrnl --address 0x0800F000 --length 4 --encoding be --start 1
  (cd "$work" && env -u VELM_SIMULATE VELM_SIMULATE_TIMING=real "$velm" --simulate "VelmA100#801,VelmA100#802" \
    watch slow.bin --address 0x08000000 --count 3 --json --serial jrnl --record jrnl.csv >"$work/w.out" 2>"$work/w.err"
   echo $? >"$work/w.status") &
  watcher=$!
  for _ in $(seq 1 500); do [ "$(grep -c 'Serial number' "$work/w.out")" = 2 ] && break; sleep 0.01; done
  as_server "$pg_bin/pg_ctl" -D "$work/pg" -m immediate -s stop
  wait "$watcher"
  name=server_lost
  out=$(cat "$work/w.out") err=$(cat "$work/w.err")
  [ "$(cat "$work/w.status")" = 74 ] || bad "status $(cat "$work/w.status"), want 74"
  [ "$(grep -c '"event":"result","code":0,"message":"PASS".*"serial":"[12]"}$' <<<"$out")" = 2 ] ||
    bad "want both boards in hand to pass"
  [ "$(grep -c '"event":"start"' <<<"$out")" = 2 ] || bad "a new board was taken"
  journal=$(ls "$work"/data/velm/journal-*.jsonl 2>/dev/null)
  [ "$(wc -l <"$journal" 2>/dev/null)" = 2 ] || bad "want 2 boards in the journal"
  [[ "$(tail -n 1 <<<"$err")" == "velm watch: "*"; no new board was taken, 2 boards kept in the journal $journal" ]] ||
    bad "want the cause and the journal as the last line"
  [ "$(tail -n +2 "$work/jrnl.csv" | cut -d, -f9 | sort | tr '\n' ' ')" == "1 2 " ] ||
    bad "record file without both boards' values"
  echo "ok   server_lost"
  server_start || { echo "FAIL: the server did not start again"; exit 1; }
  cp "$journal" "$work/journal.kept"
  run replay 0 "$velm" --simulate "VelmA100#803" download app.bin --address 0x08000000 --serial jrnl &&
    { [ "$err" == "velm download: wrote 2 boards from the journal $journal to the database" ] || bad "replay line"; } &&
    in_order "Serial number 3 from pool jrnl at 0800F000H" "PASS"
  [ ! -e "$journal" ] || bad "the journal is still there"
  [ "$(values jrnl | cut -d' ' -f1,2 | tr '\n' ' ')" == "1 verified 2 verified 3 verified " ] ||
    bad "jrnl pool: $(values jrnl)"
  [ "$("$velm" serial export jrnl --csv --records | tail -n +2 | wc -l)" = 3 ] || bad "want 3 records"
  # A replay cut short after its rows reached the database, before the
  # journal was emptied: replaying the same rows again adds none.
  cp "$work/journal.kept" "$journal"
  run replay_again 0 "$velm" --simulate "VelmA100#803" download app.bin --address 0x08000000 --serial jrnl &&
    in_order "Serial number 3 from pool jrnl at 0800F000H, this chip's own" "PASS"
  [ ! -e "$journal" ] || bad "the journal is still there"
  [ "$("$velm" serial export jrnl --csv --records | tail -n +2 | cut -d, -f9 | sort | tr '\n' ' ')" == "1 2 3 3 " ] ||
    bad "want one record for each journalled board and two for the board run twice"
fi

# Every command starts without the PostgreSQL client: it is opened when a
# server is first used (and the server cases here use it).
name=lean_start
! ldd "$velm" | grep -q 'libpq\.so' || bad "velm maps libpq at every start"

# --- A database that refuses, stops answering or is another one. -----------
# The helpers speak to each engine with its own client.
sql() { # QUERY [URL]: the answer, fields separated by |
  if [ "$engine" = postgresql ]; then psql -X -A -t -q -c "$1" "${2:-$db}"; else sqlite3 "${2:-$db}" "$1"; fi
}
newdb() { # NAME: a fresh, empty database's URL
  if [ "$engine" = postgresql ]; then
    sql "CREATE DATABASE $1" >/dev/null && echo "postgresql:///$1?host=$work/sock&port=$port&user=velm"
  else
    echo "$work/$1.sqlite"
  fi
}
dropdb() { # URL NAME
  if [ "$engine" = postgresql ]; then sql "DROP DATABASE $2" >/dev/null; else rm -f "$1" "$1"-wal "$1"-shm; fi
}
respell() { # URL: the same database written another way
  if [ "$engine" = postgresql ]; then
    sed -E 's#^postgresql:///([^?]*)\?host=([^&]*)&port=([0-9]*)&user=velm$#POSTGRESQL://velm@/\1?port=\3\&host=\2#' <<<"$1"
  else
    echo "${1%/*}/./${1##*/}"
  fi
}
journal_of() { echo "$work/data/velm/journal-$(sql 'SELECT id FROM line_identity' "${1:-$db}").jsonl"; }
# slow_board TAG POOL CHIP [VAR=VALUE...]: a board of a few seconds in the
# background, with a short deadline on the database; returns once it has its
# value. Its status, stdout and stderr land in $work/TAG.*.
head -c 61440 /dev/urandom >"$work/slower.bin"
slow_board() {
  local tag=$1 pool=$2 chip=$3
  shift 3
  (cd "$work" && env -u VELM_SIMULATE VELM_SIMULATE_TIMING=real VELM_DB_TIMEOUT=1.5 "$@" "$velm" \
    --simulate "VelmA100#$chip" download slower.bin --address 0x08000000 --serial "$pool" \
    >"$work/$tag.out" 2>"$work/$tag.err"; echo $? >"$work/$tag.status") &
  board=$!
  for _ in $(seq 1 1000); do grep -q '^Serial number' "$work/$tag.out" 2>/dev/null && return 0; sleep 0.01; done
  return 1
}
# hold_lock: another connection holds SQLite's write lock, or the server's
# row locks of pool held, until release.
hold_lock() {
  rm -f "$work/locked" "$work/release"
  local wait_release="while [ ! -e '$work/release' ]; do sleep 0.05; done"
  if [ "$engine" = postgresql ]; then
    { echo "BEGIN; SELECT value FROM serial_values WHERE pool = 'held' FOR UPDATE;"; echo "\\! touch '$work/locked'"
      bash -c "$wait_release"; echo "COMMIT;"; } | psql -X -q -A -t "$db" >/dev/null &
  else
    { echo "BEGIN IMMEDIATE;"; echo ".system touch '$work/locked'"; bash -c "$wait_release"; echo "COMMIT;"; } |
      sqlite3 "$db" &
  fi
  locker=$!
  for _ in $(seq 1 500); do [ -e "$work/locked" ] && return 0; sleep 0.01; done
  bad "the lock was not taken"
}
release() { touch "$work/release"; wait "$locker"; }
board_result() { # TAG: loads the slow board's outcome into $out, $err and $status
  wait "$board"
  out=$(cat "$work/$1.out") err=$(cat "$work/$1.err") status=$(cat "$work/$1.status")
}
pw=Pa55word
if [ "$engine" = postgresql ]; then
  secret_db="postgresql://velm:$pw@/postgres?host=$work/sock&port=$port"
else
  secret_db=$db
fi

# A final mark the database refuses (the write lock held past the wait):
# the board is kept in the journal, so it may pass; no new board, 74, one
# line. Another spelling of the URL replays it.
run pool_held 0 "$velm" serial pool add held --address 0x0801F000 --length 4 --encoding be --start 1
journal=$(journal_of)
slow_board held held 501 VELM_DB="$secret_db" || bad "the board took no value"
hold_lock
board_result held
name=refused_mark
[ "$status" = 74 ] || bad "status $status, want 74"
[ "$(tail -n 1 <<<"$out")" = PASS ] || bad "want PASS: the board's mark is in the journal"
[[ "$err" == "velm download: could not mark serial number 1 of the board at "*" (verified): "*"; kept in the journal $journal" ]] ||
  bad "want one line naming the cause and the journal"
[ "$(values held | cut -d' ' -f1,2)" = "1 reserved" ] || bad "held pool: $(values held)"
[ "$(wc -l <"$journal")" = 1 ] || bad "want 1 board in the journal"
[ "$(stat -c %a "$journal")" = 600 ] || bad "the journal is readable by others"
release
echo "ok   refused_mark"
run replay_respelled 0 "$velm" serial replay --db "$(respell "$db")" &&
  [ "$out" == "Wrote 1 board from the journal $journal to the database" ] || bad "replay line"
[ "$(values held | cut -d' ' -f1,2)" = "1 verified" ] || bad "held pool after the replay: $(values held)"
[ ! -e "$journal" ] || bad "the journal is still there"

# ... and when the journal cannot be written either, the board fails,
# naming both causes.
: >"$work/not-a-folder"
slow_board unkept held 502 XDG_DATA_HOME="$work/not-a-folder" || bad "the board took no value"
hold_lock
board_result unkept
name=unkept_mark
[ "$status" = 74 ] || bad "status $status, want 74"
[ "$(tail -n 1 <<<"$out")" != PASS ] || bad "a board without its mark passed"
[[ "$err" == "velm download: could not mark serial number 2 of the board at "*" (verified): "*"; cannot lock the journal $work/not-a-folder/velm/journal-"*": Not a directory" ]] ||
  bad "want one line naming both causes"
release
echo "ok   unkept_mark"

# Replay order comes from the value's version, never from a clock, and a
# mark changes only the chip that holds the value.
run held_again 0 "$velm" --simulate "VelmA100#501" download app.bin --address 0x08000000 --serial held
uid=$(sql "SELECT chip_uid FROM serial_values WHERE pool = 'held' AND value = 1")
version=$(sql "SELECT version FROM serial_values WHERE pool = 'held' AND value = 1")
[ "$version" = 2 ] || bad "want version 2 after the chip's second run, have '$version'"
line() { # JOB UID VERSION TIME VERIFIED
  printf '{"time":"%s","station":"s","port":"p","model":"VelmA100","uid":"%s","pool":"held","value":1,"version":%s,"code":0,"result":"PASS","seconds":1.0,"verified":%s,"job_id":"%s"}\n' \
    "$4" "$2" "$3" "$5" "$1"
}
mkdir -p "$work/data/velm"
while IFS='|' read -r case uid_ version_ time verified want; do
  line "$case" "${uid_:-$uid}" "$version_" "$time" "$verified" >"$journal"
  run "order_$case" 0 "$velm" serial replay &&
    [ "$(values held | head -n 1 | cut -d' ' -f2)" = "$want" ] || bad "want value 1 $want, have: $(values held | head -n 1)"
done <<EOF_ORDER
fast_clock||1|2099-01-01T00:00:00Z|false|verified
other_chip|000000000000000000000000|2|2099-01-01T00:00:00Z|false|verified
slow_clock||2|2000-01-01T00:00:00Z|false|failed
EOF_ORDER
[ "$("$velm" serial export held --csv --records | grep -c ',s,p,VelmA100,')" = 3 ] || bad "the replayed rows are not all in the records"

# Lines that cannot be read or that the database refuses go aside, named in
# one line; the rest replays, now and in every later run.
{
  printf '{"time":"2000-01-01T00:00:00Z","uid":"u","pool":"held","value":"7","verified":true,"job_id":"bad-type"}\n'
  printf '{"time":"2000-01-01T00:00:00Z","uid":"u","po\n'
  printf '{"time":"2000-01-01T00:00:00Z","uid":"u","pool":"held","value":18446744073709551615,"verified":true,"job_id":"huge"}\n'
  printf '{"time":"2000-01-01T00:00:00Z","uid":"u","pool":"held","value":7,"code":4000000000,"verified":true,"job_id":"big-code"}\n'
  printf '{"time":"2000-01-01T00:00:00Z","uid":"u","pool":"held","value":7,"verified":true,"job_id":"good"}\n'
} >"$journal"
# The server's integer column refuses the big code; SQLite takes it.
if [ "$engine" = postgresql ]; then want_written=1 want_aside=4; else want_written=2 want_aside=3; fi
aside=${journal%.jsonl}.aside.jsonl
run bad_lines 0 "$velm" serial replay && {
  [ "$out" == "Wrote $want_written board$([ "$want_written" = 1 ] || echo s) from the journal $journal to the database" ] ||
    bad "replay line"
  [ "$err" == "velm serial replay: moved $want_aside lines of the journal that the database cannot take to $aside" ] ||
    bad "want one line naming where the lines went"
  [ "$(wc -l <"$aside")" = "$want_aside" ] && [ ! -e "$journal" ] || bad "want $want_aside lines aside and no journal"
  [ "$(stat -c %a "$aside")" = 600 ] || bad "the lines set aside are readable by others"
}
run after_bad_lines 0 "$velm" --simulate "VelmA100#504" download app.bin --address 0x08000000 --serial held &&
  [ -z "$err" ] || bad "a later run still complains"

# Another database never takes this one's journal; one made again behind the
# same URL says so.
db2=$(newdb second)
run pool_second 0 "$velm" serial pool add held --address 0x0801F000 --length 4 --encoding be --start 1 --db "$db2"
line other "$uid" 1 2000-01-01T00:00:00Z false >"$journal"
run other_db 0 "$velm" serial replay --db "$db2" &&
  [ "$out" == "Wrote 0 boards from the journal $(journal_of "$db2") to the database" ] || bad "replay line"
[ "$(wc -l <"$journal")" = 1 ] || bad "the first database's journal was touched"
[ -z "$(values held --db "$db2")" ] || bad "the second database took a value"
journal2=$(journal_of "$db2")
printf '{"database":"%s","url":"%s","time":"2000-01-01T00:00:00Z","uid":"u","pool":"held","value":1,"verified":true,"job_id":"gone"}\n' \
  "$(sql 'SELECT id FROM line_identity' "$db2")" "$db2" >"$journal2"
dropdb "$db2" second
[ "$engine" = postgresql ] && newdb second >/dev/null
run pool_remade 0 "$velm" serial pool add held --address 0x0801F000 --length 4 --encoding be --db "$db2"
run remade_db 0 "$velm" serial replay --db "$db2" &&
  [ "$err" == "velm serial replay: the journal $journal2 was written for another database at this URL, and is not replayed into this one" ] ||
  bad "want one line naming the other database's journal"
[ "$(wc -l <"$journal2")" = 1 ] || bad "the other database's journal was touched"
rm -f "$journal" "$journal2"

# A password never shows, in any spelling of the URL: not in output, file
# names, files or records. A keyword string is refused, never a file name.
if [ "$engine" = postgresql ]; then
  q="host=$work/sock&port=$port"
  n=10 seen=""
  while IFS='|' read -r case want url; do
    n=$((n + 1))
    run "secret_$case" "$want" "$velm" --simulate "VelmA100#6$n" watch app.bin --address 0x08000000 --count 1 --json \
      --serial conc --record "$work/secret.csv" --db "$url"
    seen+=$out$err
  done <<EOF_SECRET
userinfo|0|postgresql://velm:$pw@/postgres?$q
upper_case|0|POSTGRESQL://velm:$pw@/postgres?$q
query|0|postgresql:///postgres?$q&user=velm&password=$pw
encoded|0|postgresql://velm:Pa55%77ord@/postgres?$q
bare_percent|74|postgresql://velm:Pa55%word@/postgres?$q
keywords|74|host=$work/sock port=$port user=velm password=$pw dbname=postgres
EOF_SECRET
  name=secrets
  [[ "$err" == "velm watch: --db takes a postgresql:// URL or the path of an SQLite file, not a list of keywords"* ]] ||
    bad "the keyword string is not refused in one line"
  everything=$seen$(cat "$work/secret.csv")$("$velm" serial export conc --json)$("$velm" serial export conc --json --records)$(cat "$work"/data/velm/* 2>/dev/null)$(find "$work")
  grep -q Pa55 <<<"$everything" && bad "the password was written out: $(grep -o '.\{40\}Pa55.\{20\}' <<<"$everything" | head -n 3)"
  echo "ok   secrets"
fi

# A server that stops answering (its processes stopped): on a live
# connection the board in hand is journalled, at connect the command ends;
# both within the deadline, with status 74 and one line.
if [ "$engine" = postgresql ]; then
  slow_board stopped held 505 || bad "the board took no value"
  # The server's processes, the board's own backend among them.
  main_pid=$(head -n 1 "$work/pg/postmaster.pid")
  server_pids="$main_pid $(pgrep -P "$main_pid" | tr '\n' ' ')"
  kill -STOP $server_pids
  board_result stopped
  kill -CONT $server_pids 2>/dev/null # a backend of a connection given up may be gone
  name=stopped_server
  [ "$status" = 74 ] || bad "status $status, want 74"
  [ "$(tail -n 1 <<<"$out")" = PASS ] || bad "want PASS: the board's mark is in the journal"
  [[ "$err" == "velm download: could not mark serial number "*" (verified): "*"no answer within 1.5 s; kept in the journal $journal" ]] ||
    bad "want one line naming the silent server and the journal"
  echo "ok   stopped_server"
  kill -STOP $server_pids
  run stopped_at_connect 74 timeout 60 env VELM_DB_TIMEOUT=1 "$velm" serial pool list
  kill -CONT $server_pids
  [ "$err" == "velm serial pool list: cannot reach the database $db: no answer within 1 s" ] || bad "want one line"
  run stopped_replay 0 "$velm" serial replay &&
    [ "$out" == "Wrote 1 board from the journal $journal to the database" ] || bad "replay line"
  [ "$(values held | sed -n 4p | cut -d' ' -f1,2)" = "4 verified" ] || bad "held pool: $(values held)"
fi

exit $fail
