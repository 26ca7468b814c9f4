#!/usr/bin/env bash
# tempbus serve --history FILE between tempbus-sim and the clients users have.
#   faces: after a short run `history` gives each channel's X as the gateway
#          read it from the simulator (its Modbus registers say the same); a
#          Modbus write of W is in `journal` with origin modbus and outcome
#          verified, a refused one with its reason; a sensor error raised by
#          the simulator and gone after its restart is two alarm rows, the
#          line lost and back two more; both jobs read while serve writes.
#   crash1 .. crash10: 50 kill -9 of serve while it writes, 5 in each of the
#          ten parts, which run side by side on stores of their own; each kill
#          is followed by PRAGMA integrity_check and a restart; after each kill
#          the store holds the rows up to a second (and a batch's write) before it.
#   console: the console with --history keeps its readings too, and ends
#          with the store intact.
#   disk:  a store on a small full tmpfs and a store that is not a database
#          are named once in the log, and the bus is polled and served on.
#   journal: the console against tempbus-sim with the store, a broker and the
#          Modbus and metrics faces: a console edit, an MQTT 5 set and a Modbus
#          write are each in `journal` with origin, who and outcome; bridge/info,
#          /healthz and the metrics (promtool) say the history is kept.
#   alarms: the same console and faces: the simulator's alarm bit (X above an
#          L+ written low) raised and cleared is two journal rows and two
#          `events` messages, the same objects; an acknowledgement on
#          alarm/ack adds a row with who; the metrics count the entries.
#   abandoned: a Modbus write answered OK to a controller that ignores writes
#          and a kill -9 before its end: at the next start the journal says
#          abandoned, the result register reads 5, and it is not written again.
# parts: faces crash1 crash2 crash3 crash4 crash5 crash6 crash7 crash8 crash9 crash10 disk console journal alarms abandoned
# seconds: faces=12 crash1=16 crash2=16 crash3=16 crash4=16 crash5=16 crash6=16 crash7=16 crash8=16 crash9=16 crash10=16 disk=12 console=18 journal=18 alarms=14 abandoned=6
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/ports.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: history.sh BUILD_DIR PART}"
part=${2:-faces}
tools="mbpoll sqlite3 curl"
[[ $part == journal ]] && tools+=" mosquitto mosquitto_pub mosquitto_sub promtool"
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool installed"; exit 0; }
done
on_fail() {
  for f in "$work"/*.err; do echo "--- $f"; tail -n 20 "$f"; done
  [[ -f "$work/bus.db" ]] && { echo "--- journal"; "$binary" journal "$work/bus.db" | tail -n 20; }
}

# A process ended and waited for leaves the list that the cleanup ends, so
# that its number, free again, is never signalled (a crash part ends one serve
# per kill).
forget_pid() {  # PID
  local kept=() p
  for p in "${child_pids[@]}"; do [[ $p == "$1" ]] || kept+=("$p"); done
  child_pids=("${kept[@]}")
}
forget_serve() {  # the serve just stopped or killed
  forget_pid "$serve_pid"
}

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
  # Ports of its own each time: those of a serve before it are free from its
  # end on, and a test beside this one may have taken them since.
  { read -r mb_port; read -r http_port; } < <(free_port 2)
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

# The console against tempbus-sim with the store, a broker (user hall1) and
# the Modbus and metrics faces, at its menu, the bridge online.
journal_console() {
  channels=8
  source "$(dirname "$0")/lib/broker.bash"
  broker_setup
  broker_user hall1
  start_broker
  start_sim "$work/bus" --channels 8 --log "$work/sim.log"
  run_tempbus main --com1 "$work/bus" --history "$db" --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-id hall1 \
    --mqtt-auth "$work/hall1.auth" --mqtt-write --modbus "$mb_port" --modbus-write --metrics "$http_port"
  start_to_menu 8
  retained() { mosquitto_sub --retained-only -C 1 -W 3 -t "tempbus/hall1/$1" 2>/dev/null || true; }
  wait_for 15 bash -c "[[ \"\$(mosquitto_sub --retained-only -C 1 -W 3 -t tempbus/hall1/status 2>/dev/null)\" == online ]]" ||
    fail "the console's bridge did not come online"
  retained bridge/info | python3 -c 'import json, sys; h = json.load(sys.stdin)["history"]; assert h["state"] == "kept" and h["file"].endswith("bus.db"), h' ||
    fail "bridge/info does not say the history is kept: $(retained bridge/info)"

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

crash[1-9] | crash10)
  channels=4
  kills=5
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
  curl -s "http://127.0.0.1:$http_port/healthz" | grep -qxF "history: failed: $work/small/bus.db: the disk is full; the gateway goes on without history" ||
    fail "/healthz does not name the full disk: $(curl -s "http://127.0.0.1:$http_port/healthz")"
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
journal)
  journal_console
  # Each write moves W by 5, well within the simulator's limits (W +- 30),
  # so that no alarm but the one below is raised.
  # The view draws the marks as they are when it opens, and again only when a
  # parameter set of its module arrives: it opens once all four are read.
  for c in 1 2 3 4; do wait_for 30 w_arrived "$c" || fail "channel $c's W never arrived"; done
  w1=$(( $(mb_read 4 0 1) + 5 ))
  w2=$(( $(mb_read 4 16 1) - 5 ))
  w3=$(( $(mb_read 4 32 1) + 5 ))
  # The console's edit: the parameter view, module 1 (the poll cycle reads
  # its parameter sets first), W of channel 2.
  cols() { local r; r=$(row "$1"); printf '%s' "${r:$(($2 - 1)):$(($3 - $2 + 1))}"; }
  field_is() { [ "$(cols "$1" "$2" "$3")" = "$4" ]; }
  keys F3
  wait_for 5 row_has 2 "controller modul #  1" || fail "parameter view"
  all_read() { [ "$(cols 22 37 76)" = "        68        68        68        68" ]; }
  wait_for 40 all_read || fail "channels 1..4 read"
  keys Right
  sleep 0.5
  keys -l "$w2"
  sleep 0.5
  wait_for 3 field_is 6 49 56 "$(printf '%8d' "$w2")" || fail "the entry is not shown"
  keys Enter
  sleep 0.6
  # An MQTT 5 set that names its user and client, and a Modbus write.
  mosquitto_pub -V 5 -q 1 -t tempbus/hall1/channel/1/set/W -m "{\"value\": $w1, \"id\": \"e2e-1\"}" \
    -D publish user-property user anna -D publish user-property client_id scada-1
  mb_write 32 "$w3" || fail "W = $w3: $(cat "$work/write.out")"
  writes_ended() { (( $(journal_lines --kind write | grep -c ' verified ') == 3 )); }
  wait_for 40 writes_ended || fail "the three writes did not end verified: $(journal_lines --kind write)"
  "$binary" journal "$db" --kind write | python3 -c '
import json, sys
w2, w1, w3 = map(int, sys.argv[1:])
seen = {}
for line in sys.stdin:
    e = json.loads(line)
    seen[e["origin"]] = (e["channel"], e["code"], e["value"], e["outcome"], e["who"])
assert seen["console"] == (2, "W", w2, "verified", ""), seen
assert seen["mqtt"] == (1, "W", w1, "verified", "anna@scada-1"), seen
assert seen["modbus"][:4] == (3, "W", w3, "verified") and seen["modbus"][4].startswith("127.0.0.1:"), seen
' "$w2" "$w1" "$w3" || fail "the writes: $("$binary" journal "$db" --kind write)"
  keys F9
  wait_for 5 row_has 9 "S E L E C T  J O B" || fail "no menu after F9"

  curl -sf "http://127.0.0.1:$http_port/healthz" >"$work/health.txt" || fail "/healthz"
  grep -qx "history: kept in $db" "$work/health.txt" || fail "/healthz: $(cat "$work/health.txt")"
  curl -sf "http://127.0.0.1:$http_port/metrics" >"$work/metrics.txt" || fail "/metrics"
  promtool check metrics <"$work/metrics.txt" >"$work/promtool.out" 2>&1 || fail "promtool: $(cat "$work/promtool.out")"
  grep -qx 'tempbus_journal_entries_total{bus="hall1",kind="write"} 3' "$work/metrics.txt" ||
    fail "the write entries are not counted: $(grep journal "$work/metrics.txt")"
  stop_tempbus
  [[ "$(sqlite3 "$db" 'PRAGMA integrity_check')" == ok ]] || fail "the store is damaged"
  echo "history e2e journal: ok (console, MQTT and Modbus writes with who)"
  ;;
alarms)
  journal_console
  wait_for 30 w_arrived 1 || fail "channel 1's W never arrived"
  # X above L+: the simulator's high alarm bit. Its L+ written low and back
  # (two writes, each stored and ended), the alarm raised, acknowledged and
  # cleared: seven messages on events.
  l_plus=$(mb_read 4 2 1)
  mosquitto_sub -V 5 -q 1 -t tempbus/hall1/events -C 7 -W 90 >"$work/events.txt" 2>"$work/events.err" &
  sub_pid=$!
  child_pids+=("$sub_pid")
  sleep 1  # subscribed before the first write
  mb_write 2 0 || fail "L+ = 0: $(cat "$work/write.out")"
  raised() { journal_lines --channel 1 --kind alarm | grep -qx '1 alarm high raised'; }
  wait_for 30 raised || fail "the high alarm of channel 1 was not raised: $(journal_lines --kind alarm)"
  id=$("$binary" journal "$db" --channel 1 --kind alarm | python3 -c 'import json, sys; print([json.loads(l) for l in sys.stdin][-1]["id"])')
  mosquitto_pub -V 5 -q 1 -t tempbus/hall1/alarm/ack -m "$id" -D publish user-property user bert
  acked() { "$binary" journal "$db" --channel 1 --kind alarm | grep -q '"state":"acknowledged"'; }
  wait_for 10 acked || fail "the acknowledgement is not in the journal"
  mb_write 2 "$l_plus" || fail "L+ = $l_plus: $(cat "$work/write.out")"
  cleared() { journal_lines --channel 1 --kind alarm | grep -qx '1 alarm high cleared'; }
  wait_for 30 cleared || fail "the high alarm of channel 1 was not cleared: $(journal_lines --kind alarm)"
  wait "$sub_pid" || fail "events: fewer than 7 messages in 90 s: $(cat "$work/events.txt" "$work/events.err")"
  forget_pid "$sub_pid"
  # The alarm's raise and clear: two journal rows, two events messages, the
  # same objects; the acknowledgement one more with who.
  "$binary" journal "$db" --channel 1 --kind alarm >"$work/alarms.txt"
  python3 - "$work/alarms.txt" "$work/events.txt" "$id" <<'END' || fail "alarms and events: $(cat "$work/alarms.txt" "$work/events.txt")"
import json, sys
journal = [json.loads(l) for l in open(sys.argv[1])]
events = [json.loads(l) for l in open(sys.argv[2])]
alarm_id = int(sys.argv[3])
high = [e for e in journal if e["alarm"] == "high"]
assert [e["state"] for e in high] == ["raised", "acknowledged", "cleared"], high
assert all(e["id"] == alarm_id for e in high), high
assert high[1]["who"] == "bert" and high[1]["origin"] == "mqtt", high[1]
told = [e for e in events if e["kind"] == "alarm"]
assert told == high, (told, high)
assert [e["state"] for e in told if e["state"] != "acknowledged"] == ["raised", "cleared"], told
writes = [e for e in events if e["kind"] == "write"]
assert [(e["code"], e["outcome"]) for e in writes] == [("L+", "pending"), ("L+", "verified")] * 2, writes
END
  [[ $(journal_lines --channel 1 --kind alarm | grep -c '^1 alarm high ') == 3 ]] || fail "channel 1: $(journal_lines --channel 1)"

  curl -sf "http://127.0.0.1:$http_port/healthz" >"$work/health.txt" || fail "/healthz"
  grep -qx "history: kept in $db" "$work/health.txt" || fail "/healthz: $(cat "$work/health.txt")"
  curl -sf "http://127.0.0.1:$http_port/metrics" >"$work/metrics.txt" || fail "/metrics"
  promtool check metrics <"$work/metrics.txt" >"$work/promtool.out" 2>&1 || fail "promtool: $(cat "$work/promtool.out")"
  grep -qx 'tempbus_journal_entries_total{bus="hall1",kind="alarm"} 3' "$work/metrics.txt" ||
    fail "the alarm entries are not counted: $(grep journal "$work/metrics.txt")"
  grep -qx 'tempbus_journal_entries_total{bus="hall1",kind="write"} 2' "$work/metrics.txt" ||
    fail "the write entries are not counted: $(grep journal "$work/metrics.txt")"
  stop_tempbus
  [[ "$(sqlite3 "$db" 'PRAGMA integrity_check')" == ok ]] || fail "the store is damaged"
  echo "history e2e alarms: ok (alarm $id raised, acknowledged and cleared on events as in the journal)"
  ;;
abandoned)
  channels=8
  start_sim "$work/bus" --channels 8 --fault 2:deaf --log "$work/sim.log"
  start_serve first "$db" --modbus-write
  wait_for 30 w_arrived 2 || fail "channel 2's W never arrived"
  mb_write 16 300 || fail "W = 300: $(cat "$work/write.out")"
  pending() { journal_lines --kind write | grep -q '^2 write modbus pending W 300 '; }
  wait_for 5 pending || fail "the write is not in the journal: $(journal_lines --kind write)"
  kill -KILL "$serve_pid"
  wait "$serve_pid" 2>/dev/null || true
  forget_serve
  journal_lines --kind write | grep -q '^2 write modbus pending W 300 ' ||
    fail "the write ended before the kill: $(journal_lines --kind write)"
  writes_before=$(frames "S 02 ")
  (( writes_before > 0 )) || fail "no write of channel 2 reached the simulator"
  start_serve second "$db"
  wait_for 10 result_is 2 5 || fail "the result register does not read abandoned: $(mb_read 3 21 1)"
  [[ "$(journal_lines --kind write)" == "2 write modbus abandoned W 300 " ]] ||
    fail "the journal: $(journal_lines --kind write)"
  sleep 3
  [[ $(frames "S 02 ") == "$writes_before" ]] || fail "the abandoned write was sent again"
  stop_serve
  forget_serve
  echo "history e2e abandoned: ok (the write killed before its end is abandoned, result 5, not written again)"
  ;;
*) fail "no part $part" ;;
esac
