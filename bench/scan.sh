#!/usr/bin/env bash
# The bus scan of a 32-channel simulated bus (tempbus-sim on a pseudo-terminal),
# in real time: the console's F7 scan, from the confirming Enter to the file
# name prompt, against `tempbus scan` from start to exit (the file written
# too). Prints both times and their ratio; the job may take at most 1.05 times
# the console's scan. Also prints what the fixed waits of the scan add up to
# for the requests the job's trace counts: the first request's 0.1 s hold and
# 0.5 s wait, then 0.1 s hold and 0.4 s wait for each further one.
#   bench/scan.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
e2e_begin "${1:?usage: scan.sh BUILD_DIR}"

start_sim "$work/bus" --channels 32

run_tempbus main --com1 "$work/bus"
start_to_menu 32
keys F7
wait_for 5 shows 'into  file.par                         (y/n) :' || fail "no save confirmation"
keys y
t0=$EPOCHREALTIME
keys Enter
wait_for 120 shows 'type path/filename             (without .par) :' || fail "no file name prompt after the bus scan"
t1=$EPOCHREALTIME
keys console Enter
wait_for 10 shows 'S E L E C T  J O B' || fail "no menu after the save"
stop_tempbus

t2=$EPOCHREALTIME
(cd "$work" && "$binary" scan --com1 "$work/bus" -o job --trace job.trace 2>/dev/null)
t3=$EPOCHREALTIME
cmp -s "$work/console.par" "$work/job.par" || fail "the job's file differs from the console's"

requests=$(grep -c ' tx ' "$work/job.trace")
awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v n="$requests" 'BEGIN {
  c = t1 - t0; j = t3 - t2
  printf "console F7 scan %.2f s, tempbus scan %.2f s, ratio %.3f (at most 1.05)\n", c, j, j / c
  printf "fixed waits of %d requests: %.2f s\n", n, 0.6 + (n - 1) * 0.5
  exit !(j / c <= 1.05) }'
