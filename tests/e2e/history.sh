#!/usr/bin/env bash
# tempbus serve --history FILE between tempbus-sim and the clients users have.
#   faces: after a short run `history` gives each channel's X as the gateway
#          read it from the simulator (its Modbus registers say the same); a
#          Modbus write of W is in `journal` with origin modbus and outcome
#          verified, a refused one with its reason; a sensor error raised by
#          the simulator and gone after its restart is two alarm rows, the
#          line lost and back two more; both jobs read while serve writes.
#   crash1 .. crash5: 50 kill -9 of serve while it writes, 10 in each of the
#          five parts, which run side by side on stores of their own; each kill
#          is followed by PRAGMA integrity_check and a restart; after each kill
#          the store holds the rows up to a second (and a batch's write) before it.
#   console: the console with --history keeps its readings too, and ends
#          with the store intact.
#   disk:  a store on a small full tmpfs and a store that is not a database
#          are named once in the log, and the bus is polled and served on.
# parts: faces crash1 crash2 crash3 crash4 crash5 disk console
# seconds: faces=12 crash1=19 crash2=19 crash3=19 crash4=19 crash5=19 disk=12 console=20
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: history.sh BUILD_DIR PART}"
part=${2:-faces}
for tool in mbpoll sqlite3 curl; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool installed"; exit 0; }
done
on_fail() {
  for f in "$work"/*.err; do echo "--- $f"; tail -n 20 "$f"; done
  [[ -f "$work/bus.db" ]] && { echo "--- journal"; "$binary" journal "$work/bus.db" | tail -n 20; }
}

# A process ended and waited for leaves the list that the cleanup ends, so
# that its number, free again, is never signalled (the crash part ends 50).
forget_pid() {  # PID
  local kept=() p
  for p in "${child_pids[@]}"; do [[ $p == "$1" ]] || kept+=("$p"); done
  child_pids=("${kept[@]}")
}
forget_serve() {  # the serve just stopped or killed
  forget_pid "$serve_pid"
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mb_port=$(free_port)
http_port=$(free_port)
db="$work/bus.db"

mb_read() {  # TABLE REF COUNT: the values, one per line
  mbpoll -m tcp -p "$mb_port" -a 1 -t "$1" -0 -r "$2" -c "$3" -1 127.0.0.1 2>&1 | sed -n 's/^\[[0-9]*\]: *\t*\([0-9-]*\).*/\1/p'
}
mb_write() {  # REF VALUE
  mbpoll -m tcp -p "$mb_port" -a 1 -t 4 -0 -r "$1" -1 127.0.0.1 "$2" >"$work/write.out" 2>&1
}
start_serve() {  # NAME HISTORY OPTIONS...
  local name=$1 history=$2
  shift 2
  spawn "$binary" serve --com1 "$work/bus" --channels "$channels" --pace line --modbus "$mb_port" \
    --metrics "$http_port" --history "$history" "$@" 2>"$work/$name.err"
  serve_pid=$spawned_pid
  serve_name=$name
  wait_for 10 logged "modbus: listening on 127.0.0.1:$mb_port" || fail "$name: the Modbus server does not listen"
}
# The journal's entries as "channel kind alarm|origin state|outcome [code value reason]", one a line.
journal_lines() {
  "$binary" journal "$db" "$@" | python3 -c '
import json, sys
for line in sys.stdin:
    e = json.loads(line)
    if e["kind"] == "alarm":
        print(e["channel"], "alarm", e["alarm"], e["state"])
    else:
        print(e["channel"], "write", e["origin"], e["outcome"], e["code"], e["value"], e.get("reason", ""))'
}
w_arrived() {  # CHANNEL: its W register is not 0
  [[ "$(mb_read 4 $(( ($1 - 1) * 16 )) 1)" =~ ^[1-9] ]]
}
result_is() {  # CHANNEL CODE
  [[ "$(mb_read 3 $(( ($1 - 1) * 16 + 5 )) 1)" == "$2" ]]
}

case "$part" in
faces)
  channels=8
  start_sim "$work/bus" --channels 8 --fault 3:sensor --log "$work/sim.log"
  start_serve faces "$db" --modbus-write
  wait_for 30 w_arrived 8 || fail "channel 8's W never arrived"
  curl -sf "http://127.0.0.1:$http_port/metrics" | grep -q '^tempbus_history_up{bus="[^"]*"} 1$' ||
    fail "the metrics do not say the history is kept"

  mb_write 0 350 || fail "W = 350: $(cat "$work/write.out")"
  if mb_write 16 5000; then fail "W = 5000 was taken"; fi
  wait_for 30 result_is 1 2 || fail "the write of W = 350 was never verified"
  # Each channel's X as the gateway holds it is among its last rows (each
  # change is a row without a deadband); the store is at most a second behind.
  for c in 1 2 4 5 6 7 8; do
    x=$(mb_read 3 $(( (c - 1) * 16 )) 1)
    found=no
    for try in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
      if "$binary" history "$db" --channel "$c" | tail -n 3 | cut -d, -f4 | grep -qx -- "$x"; then found=yes; break; fi
      sleep 0.2
    done
    [[ $found == yes ]] || fail "channel $c: X = $x is not among its last rows: $("$binary" history "$db" --channel "$c" | tail -n 3)"
  done
  "$binary" history "$db" --channel 3 | tail -n 1 | grep -q ',1,D,sensor_error,' ||
    fail "channel 3's sensor error is not in its rows: $("$binary" history "$db" --channel 3 | tail -n 1)"
  header=$("$binary" history "$db" | head -n 1)
  [[ "$header" == "time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark,quality,age_s" ]] ||
    fail "history's header: $header"
  "$binary" history "$db" --json --channel 2 | tail -n 1 | python3 -c 'import json, sys; r = json.load(sys.stdin); assert r["channel"] == 2 and r["quality"] == "good", r' ||
    fail "history --json"

  wait_for 5 bash -c "'$binary' journal '$db' --kind write | grep -q verified" || fail "no verified write in the journal"
  journal_lines --kind write >"$work/writes.txt"
  grep -qx '1 write modbus verified W 350 ' "$work/writes.txt" || fail "the Modbus write: $(cat "$work/writes.txt")"
  grep -q '^2 write modbus refused ' "$work/writes.txt" || fail "the refused Modbus write: $(cat "$work/writes.txt")"

  # The simulator's sensor error is gone after its restart without it.
  kill -TERM "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  forget_pid "$sim_pid"
  wait_for 20 bash -c "'$binary' journal '$db' --kind alarm | grep -q '\"alarm\":\"line\"'" || fail "the line's loss is not in the journal"
  start_sim "$work/bus" --channels 8 --log "$work/sim.log"
  wait_for 30 bash -c "'$binary' journal '$db' --channel 3 | grep -q 'cleared'" || fail "the sensor error was never cleared"
  wait_for 10 bash -c "'$binary' journal '$db' --kind alarm | grep '\"line\"' | grep -q cleared" || fail "the line never came back in the journal"
  journal_lines --channel 3 --kind alarm >"$work/alarms3.txt"
  grep -qx '3 alarm sensor_error raised' "$work/alarms3.txt" || fail "channel 3: $(cat "$work/alarms3.txt")"
  grep -qx '3 alarm sensor_error cleared' "$work/alarms3.txt" || fail "channel 3: $(cat "$work/alarms3.txt")"
  [[ $(grep -c '^3 alarm sensor_error' "$work/alarms3.txt") == 2 ]] || fail "channel 3: $(cat "$work/alarms3.txt")"
  journal_lines --kind alarm | grep '^0 alarm line' >"$work/line.txt" || true
  [[ "$(tr '\n' ';' <"$work/line.txt")" == "0 alarm line raised;0 alarm line cleared;" ]] || fail "the line: $(cat "$work/line.txt")"
  # --since leaves the earlier entries out.
  [[ -z "$("$binary" journal "$db" --since 2999-01-01)" ]] || fail "--since in the future gave entries"
  stop_serve
  forget_serve
  [[ "$(sqlite3 "$db" 'PRAGMA integrity_check')" == ok ]] || fail "the store is damaged after a clean stop"
  echo "history e2e faces: ok ($("$binary" history "$db" | wc -l) rows, $("$binary" journal "$db" | wc -l) journal entries)"
  ;;

crash[1-5])
  channels=4
  kills=10
  # A fast line, so that each start is polling within a fraction of a second.
  start_sim "$work/bus" --channels 4 --baud 38400 --turnaround 5
  newest() { sqlite3 "$db" 'SELECT coalesce(max(time), 0) FROM reading' 2>/dev/null || echo 0; }
  rows() { sqlite3 "$db" 'SELECT count(*) FROM reading' 2>/dev/null || echo 0; }
  worst=0
  before=0
  for round in $(seq 1 "$kills"); do
    start_serve "crash$round" "$db" --gap 5
    start_rows=$(rows)
    wait_for 10 bash -c "(( \$(sqlite3 '$db' 'SELECT count(*) FROM reading' 2>/dev/null || echo 0) > $start_rows ))" ||
      fail "round $round: no rows written"
    sleep "0.$(( 3 + RANDOM % 7 ))"
    kill_ms=$(( ${EPOCHREALTIME/./} / 1000 ))
    kill -KILL "$serve_pid"
    wait "$serve_pid" 2>/dev/null || true
    forget_serve
    check=$(sqlite3 "$db" 'PRAGMA integrity_check')
    [[ "$check" == ok ]] || fail "round $round: integrity_check says $check"
    behind=$(( kill_ms - $(newest) ))
    (( behind > worst )) && worst=$behind
    # A batch waits a second at most, and is a few milliseconds on the disk.
    (( behind <= 1500 )) || fail "round $round: the newest row is $behind ms older than the kill"
    now_rows=$(rows)
    (( now_rows >= before )) || fail "round $round: rows went from $before to $now_rows"
    before=$now_rows
  done
  echo "history e2e $part: ok ($kills kills, integrity_check ok each time, the newest row at most $worst ms before a kill, $before rows)"
  ;;

disk)
  channels=8
  [[ $(id -u) == 0 ]] || { echo "skipped: not root (a tmpfs is mounted)"; exit 77; }
  mkdir "$work/small"
  mount -t tmpfs -o size=512k tmpfs "$work/small" || { echo "skipped: no tmpfs can be mounted"; exit 77; }
  trap 'umount "$work/small" 2>/dev/null || true; e2e_cleanup' EXIT
  start_sim "$work/bus" --channels 8
  start_serve full "$work/small/bus.db"
  wait_for 30 w_arrived 8 || fail "channel 8's W never arrived"
  # The disk fills up while the store writes.
  dd if=/dev/zero of="$work/small/filler" bs=4k 2>/dev/null || true
  wait_for 20 logged "history: $work/small/bus.db: the disk is full; the gateway goes on without history" ||
    fail "the full disk was not named"
  x1=$(mb_read 3 0 1)
  wait_for 20 bash -c "[[ \$(mbpoll -m tcp -p $mb_port -a 1 -t 3 -0 -r 4 -c 1 -1 127.0.0.1 2>/dev/null | sed -n 's/^\[4\]: *\t*//p') -lt 3 ]]" ||
    fail "channel 1's values are not fresh with the disk full"
  [[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http_port/healthz")" == 200 ]] || fail "/healthz with the disk full"
  curl -sf "http://127.0.0.1:$http_port/metrics" | grep -q '^tempbus_history_up{bus="[^"]*"} 0$' ||
    fail "the metrics do not say the history is down with the disk full"
  sleep 3
  [[ $(grep -c "history:" "$work/full.err") == 1 ]] || fail "the history was named more than once: $(grep history: "$work/full.err")"
  stop_serve
  forget_serve
  [[ "$(sqlite3 "$work/small/bus.db" 'PRAGMA integrity_check')" == ok ]] || fail "the store on the full disk is damaged"
  [[ -n "$x1" ]] || fail "no X with the disk full"

  printf 'this is a list of readings, not a database\n%.0s' $(seq 1 200) >"$work/text.db"
  start_serve text "$work/text.db"
  wait_for 10 logged "history: $work/text.db: the file is not a history store (not an SQLite database); the gateway goes on without history" ||
    fail "a file that is not a database was not named"
  wait_for 30 w_arrived 8 || fail "with a broken store channel 8's W never arrived"
  [[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http_port/healthz")" == 200 ]] || fail "/healthz with a broken store"
  curl -sf "http://127.0.0.1:$http_port/metrics" | grep -q '^tempbus_history_up{bus="[^"]*"} 0$' ||
    fail "the metrics do not say the history is down with a broken store"
  stop_serve
  forget_serve
  [[ "$(head -c 20 "$work/text.db")" == "this is a list of re" ]] || fail "the broken store was overwritten"
  rc=0
  "$binary" journal "$work/text.db" 2>"$work/job.err" || rc=$?
  [[ $rc == 2 ]] || fail "journal of a file that is not a database: status $rc"
  grep -q "not a history store" "$work/job.err" || fail "journal: $(cat "$work/job.err")"
  umount "$work/small"
  echo "history e2e disk: ok (a full disk and a file that is not a database named once, the faces served on)"
  ;;
console)
  run_tempbus main --demo --history "$db"
  start_to_menu 8
  wait_for 40 bash -c "(( \$('$binary' history '$db' 2>/dev/null | cut -d, -f2 | sort -u | grep -c '^[1-8]\$') == 8 ))" ||
    fail "the console kept no readings of channels 1..8: $("$binary" history "$db" | tail -n 3)"
  stop_tempbus
  [[ "$(sqlite3 "$db" 'PRAGMA integrity_check')" == ok ]] || fail "the console's store is damaged"
  echo "history e2e console: ok ($("$binary" history "$db" | wc -l) rows)"
  ;;
*) fail "no part $part" ;;
esac
