#!/usr/bin/env bash
# The bus jobs against tempbus-sim, on a pseudo-terminal and on TCP: scan
# writes what the console's F7 writes for the same bus, a silent channel is
# named with status 1; load without --transmit plans and sends no write,
# with --transmit verifies every channel and names a controller that never
# acknowledges; log --count 2 writes a header and two rounds, and SIGTERM
# leaves its file whole; --trace of the console and of a job writes every
# frame and the counts.
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
e2e_begin "${1:?usage: busjobs.sh BUILD_DIR}"
on_fail() { echo "--- work"; ls -la "$work"; for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done; }

# job NAME ARGS...: runs tempbus ARGS in $work, stdout in NAME.out, stderr in
# NAME.err; the status is left in $status.
job() {
  local name=$1
  shift
  status=0
  (cd "$work" && timeout 120 "$binary" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null) || status=$?
}
expect_status() {  # NAME STATUS
  [[ "$status" == "$2" ]] || fail "$1: status $status, expected $2: $(cat "$work/$1.err")"
}

# --- scan against the console's F7 ------------------------------------------
start_sim "$work/bus" --channels 8 --log "$work/sim.log"
run_tempbus main --com1 "$work/bus" --trace console.trace
start_to_menu 8
keys F7
wait_for 5 shows 'into  file.par                         (y/n) :' || fail "no save confirmation"
keys y Enter
wait_for 70 shows 'type path/filename             (without .par) :' || fail "no file name prompt after the bus scan"
keys console Enter
wait_for 30 test -f "$work/console.par" || fail "the console wrote no console.par"
wait_for 10 shows 'S E L E C T  J O B' || fail "no menu after the save"
stop_tempbus
# The console's trace: the poll cycle's frames, F7's scan, the counts at the end.
grep -q ' tx mod 1 "R01 NF?\\r"$' "$work/console.trace" || fail "no process-value request in the console's trace"
grep -q ' rx ch 32 no reply$' "$work/console.trace" || fail "F7's scan of channel 32 is not in the console's trace"
grep -q '^channel 1: requests ' "$work/console.trace" || fail "no summary in the console's trace"

job scan scan --com1 "$work/bus" --channels 8 -o pty --trace pty.trace
expect_status scan 0
cmp "$work/console.par" "$work/pty.par" || fail "scan on the pseudo-terminal differs from F7's file"
[[ $(grep -c '^pass [123]/3: ' "$work/scan.err") == 3 ]] || fail "not one progress line per pass"
grep -q '^channel 8: requests ' "$work/pty.trace" || fail "no trace summary"
grep -q ' rx ch 1 "S 01  Q .*" accepted: parameter set$' "$work/pty.trace" || fail "no accepted reply in the trace"

# A port the system has just handed out, not one guessed that another test may hold.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
spawn "$sim_binary" --channels 8 --tcp "$port" >"$work/tcp-sim.out" 2>&1
wait_for 5 grep -q 'bus on' "$work/tcp-sim.out" || fail "the TCP simulator did not start"
job tcp scan --com1 "tcp:127.0.0.1:$port" --channels 8 -o tcp.par
expect_status tcp 0
cmp "$work/console.par" "$work/tcp.par" || fail "scan over TCP differs from F7's file"

# A line that cannot be reached: status 3, no file.
job refused scan --com1 "tcp:127.0.0.1:1" -o refused
expect_status refused 3
grep -q '^tempbus: tcp:127.0.0.1:1: ' "$work/refused.err" || fail "the line is not named: $(cat "$work/refused.err")"
[[ -e "$work/refused.par" ]] && fail "a file written without a line"

# --- a silent channel ---------------------------------------------------------
start_sim "$work/bus6" --channels 8 --fault 6:silent
job silent scan --com1 "$work/bus6" --channels 8 -o silent
expect_status silent 1
grep -qx 'tempbus: no answer from channel 6' "$work/silent.err" || fail "the silent channel is not named"
[[ -f "$work/silent.par" ]] || fail "no file written with a silent channel"

# --- load without --transmit ---------------------------------------------------
job same load pty.par --com1 "$work/bus" --channels 8
expect_status same 0
grep -qx 'the bus matches the file' "$work/same.out" || fail "an unchanged file is not reported as matching"

# Channel 3's W (line positions 211..216) one degree higher.
LC_ALL=C awk 'NR == 3 { w = substr($0, 211, 6) + 1; $0 = substr($0, 1, 210) sprintf("%6d", w) substr($0, 217) } { print }' \
  "$work/pty.par" >"$work/edited.par"
w_bus=$(LC_ALL=C awk 'NR == 3 { print substr($0, 211, 6) + 0 }' "$work/pty.par")
before=$(grep -c ' rx ' "$work/sim.log")
job plan load edited.par --com1 "$work/bus" --channels 8 --trace plan.trace
expect_status plan 1
[[ "$(cat "$work/plan.out")" == "channel 3 W: $w_bus -> $((w_bus + 1))" ]] || fail "plan: $(cat "$work/plan.out")"
grep -q ' tx ch [0-9]* "S ' "$work/plan.trace" && fail "load without --transmit sent a write frame"
tail -n +"$((before + 1))" "$work/sim.log" | grep -q 'written' && fail "the simulator saw a write"

# --- load --transmit ------------------------------------------------------------
job transmit load edited.par --transmit --com1 "tcp:127.0.0.1:$port" --channels 8
expect_status transmit 0
[[ $(grep -c ': verified$' "$work/transmit.out") == 8 ]] || fail "not every channel verified: $(cat "$work/transmit.out")"
job back scan --com1 "tcp:127.0.0.1:$port" --channels 8 -o back
cmp "$work/edited.par" "$work/back.par" || fail "the bus does not hold the transmitted file"

start_sim "$work/deaf" --channels 8 --fault 3:deaf
job deaf load edited.par --transmit --wait 30 --com1 "$work/deaf" --channels 8
expect_status deaf 1
grep -q '^channel 3: not verified: .*never acknowledged' "$work/deaf.out" || fail "the deaf controller: $(cat "$work/deaf.out")"
[[ $(grep -c ': verified$' "$work/deaf.out") == 7 ]] || fail "the other channels: $(cat "$work/deaf.out")"

# --- log ------------------------------------------------------------------------
job log log --com1 "$work/bus" --channels 4 --interval 1 --count 2 -o values.csv
expect_status log 0
[[ $(wc -l <"$work/values.csv") == 9 ]] || fail "log: $(cat "$work/values.csv")"
[[ "$(head -1 "$work/values.csv")" == "time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark" ]] || fail "no header"
LC_ALL=C awk -F, 'NR > 1 && (NF != 10 || $1 !~ /^20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9][+-][0-9][0-9]:[0-9][0-9]$/ || $4 + 0 <= 0 || $2 != (NR - 2) % 4 + 1 || $10 != "D") { bad = 1 }
  END { exit bad }' "$work/values.csv" || fail "bad rows: $(cat "$work/values.csv")"

# Without --count it runs until SIGTERM, which leaves whole rows, appended.
(cd "$work" && exec "$binary" log --com1 "$work/bus" --channels 4 --interval 1 -o values.csv 2>"$work/term.err") &
log_pid=$!
rows_at_least() { (( $(wc -l <"$work/values.csv") >= $1 )); }
wait_for 30 rows_at_least 17 || fail "log wrote no more rows"
kill -TERM "$log_pid"
status=0
wait "$log_pid" || status=$?
expect_status term 0
[[ $(grep -c '^time,' "$work/values.csv") == 1 ]] || fail "a second header"
[[ $(tail -c 1 "$work/values.csv" | od -An -c | tr -d ' ') == '\n' ]] || fail "the last row is cut"
LC_ALL=C awk -F, 'NF != 10 { bad = 1 } END { exit bad }' "$work/values.csv" || fail "a row is not whole"

echo "busjobs e2e: ok"
