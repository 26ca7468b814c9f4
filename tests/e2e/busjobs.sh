#!/usr/bin/env bash
# The bus jobs against tempbus-sim, where only real processes show it: scan
# writes byte for byte what the console's F7 writes for the same bus, on a
# pseudo-terminal and on TCP; the console's --trace writes every frame and the
# counts; load --transmit verifies every channel on a real line; log ends on
# SIGTERM with its file whole, appended to. The variants (a silent channel, a plan without
# --transmit, a deaf controller, log --count) run on the virtual clock in
# tests/bus_jobs_test.cpp and tests/bus_jobs_log_test.cpp.
# parts: f7 pty tcp transmit log
# seconds: f7=19 pty=17 tcp=17 transmit=18 log=16
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/ports.bash"
e2e_begin "${1:?usage: busjobs.sh BUILD_DIR PART}"
part=${2:?usage: busjobs.sh BUILD_DIR PART}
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
# A simulator of CHANNELS (8) channels on TCP; its address in $address.
start_tcp_sim() {  # [CHANNELS]
  # A port the system has just handed out, not one guessed that another test may hold.
  local port
  port=$(free_port)
  spawn "$sim_binary" --channels "${1:-8}" --tcp "$port" >"$work/tcp-sim.out" 2>&1
  wait_for 5 grep -q 'bus on' "$work/tcp-sim.out" || fail "the TCP simulator did not start"
  address="tcp:127.0.0.1:$port"
}

# What F7 and scan write for tempbus-sim's bus of 32 channels; each part below
# compares its file with it, so F7, scan on a pseudo-terminal and scan over
# TCP write the same bytes. It is what `tempbus scan --channels 32` writes for
# `tempbus-sim --channels 32`; write it anew that way when the simulator changes.
expected="$(cd "$(dirname "$0")/.." && pwd)/golden/sim_bus.par"

case "$part" in
f7)  # --- the console's F7, with the console's trace ------------------------------
  start_sim "$work/bus" --channels 32 --log "$work/sim.log"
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
  cmp "$work/console.par" "$expected" || fail "F7's file differs from the bus's file"
  # The console's trace: the poll cycle's frames, F7's scan beyond the polled
  # channels 1..8, the counts at the end.
  grep -q ' tx mod 1 "R01 NF?\\r"$' "$work/console.trace" || fail "no process-value request in the console's trace"
  grep -q ' rx ch 32 "S 32 .*" accepted: parameter set$' "$work/console.trace" ||
    fail "F7's scan of channel 32 is not in the console's trace"
  grep -q '^channel 1: requests ' "$work/console.trace" || fail "no summary in the console's trace"
  ;;

pty)  # --- scan on a pseudo-terminal, with its trace ------------------------------
  start_sim "$work/bus" --channels 32
  job scan scan --com1 "$work/bus" --channels 32 -o pty --trace pty.trace
  expect_status scan 0
  cmp "$work/pty.par" "$expected" || fail "scan on the pseudo-terminal differs from F7's file"
  [[ $(grep -c '^pass [123]/3: ' "$work/scan.err") == 3 ]] || fail "not one progress line per pass"
  grep -q '^channel 8: requests ' "$work/pty.trace" || fail "no trace summary"
  grep -q ' rx ch 1 "S 01  Q .*" accepted: parameter set$' "$work/pty.trace" || fail "no accepted reply in the trace"
  ;;

tcp)  # --- scan over TCP; a line refused ------------------------------------------
  start_tcp_sim 32
  job tcp scan --com1 "$address" --channels 32 -o tcp.par
  expect_status tcp 0
  cmp "$work/tcp.par" "$expected" || fail "scan over TCP differs from F7's file"

  # A line that cannot be reached: status 3, no file.
  job refused scan --com1 "tcp:127.0.0.1:1" -o refused
  expect_status refused 3
  grep -q '^tempbus: tcp:127.0.0.1:1: ' "$work/refused.err" || fail "the line is not named: $(cat "$work/refused.err")"
  [[ -e "$work/refused.par" ]] && fail "a file written without a line"
  ;;

transmit)  # --- load --transmit on a real line, read back by a scan --------------
  # The bus's file: channels 1..8 of the simulator are the first 8 records of
  # the file of its 32 channels (the parts above show scan writes that file).
  start_tcp_sim
  # Channel 3's W (line positions 211..216) one degree higher.
  LC_ALL=C awk 'NR == 3 { w = substr($0, 211, 6) + 1; $0 = substr($0, 1, 210) sprintf("%6d", w) substr($0, 217) } { print }' \
    "$expected" >"$work/edited.par"
  cmp -s "$expected" "$work/edited.par" && fail "the edit changed nothing"
  job transmit load edited.par --transmit --com1 "$address" --channels 8
  expect_status transmit 0
  [[ $(grep -c ': verified$' "$work/transmit.out") == 8 ]] || fail "not every channel verified: $(cat "$work/transmit.out")"
  job back scan --com1 "$address" --channels 8 -o back
  expect_status back 0
  cmp <(head -n 8 "$work/edited.par") <(head -n 8 "$work/back.par") || fail "the bus does not hold the transmitted file"
  ;;

log)  # --- log until SIGTERM: whole rows, one header ------------------------------
  start_sim "$work/bus" --channels 4
  # A file that exists is appended to, its header kept once.
  job first log --com1 "$work/bus" --channels 4 --interval 1 --count 1 -o values.csv
  expect_status first 0
  (cd "$work" && exec "$binary" log --com1 "$work/bus" --channels 4 --interval 1 -o values.csv 2>"$work/term.err") &
  log_pid=$!
  child_pids+=("$log_pid")
  rows_at_least() { [[ -f "$work/values.csv" ]] && (( $(wc -l <"$work/values.csv") >= $1 )); }
  wait_for 30 rows_at_least 13 || fail "log wrote no more rows"
  kill -TERM "$log_pid"
  status=0
  wait "$log_pid" || status=$?
  expect_status term 0
  [[ "$(head -1 "$work/values.csv")" == "time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark,quality,age_s" ]] || fail "no header"
  [[ $(grep -c '^time,' "$work/values.csv") == 1 ]] || fail "a second header"
  [[ $(tail -c 1 "$work/values.csv" | od -An -c | tr -d ' ') == '\n' ]] || fail "the last row is cut"
  LC_ALL=C awk -F, 'NF != 12 { bad = 1 } END { exit bad }' "$work/values.csv" || fail "a row is not whole"
  ;;

*) fail "no part $part" ;;
esac

echo "busjobs e2e $part: ok"
