#!/usr/bin/env bash
# Idle cost of tempbus on the SELECT JOB menu: CPU use over a stretch of idle
# time (target below 1 % of one core) and peak resident memory (target below
# 10 MB), once with COM1 on a pseudo-terminal where no controller answers and
# once with --demo (the simulated bus in the process, polled all the time),
# and once with a line lost for good (the simulator gone, its path with it):
# the line is then opened again every 2 s; and on a simulated bus on a
# pseudo-terminal, once at the fixed tick and once in line pace.
#
# Run:  bash bench/idle.sh build [SECONDS]     (default 10 s; needs tmux, python3)
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
e2e_begin "${1:?usage: idle.sh BUILD_DIR [SECONDS]}"
seconds=${2:-10}

start_pty_holder "$work/com1"

# CPU time of a process in nanoseconds (scheduler statistics, finer than ticks).
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
# Sleeps it woke from: voluntary context switches of all its threads.
wakes() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }

measure() {  # NAME ARGS...
  local name=$1
  run_tempbus "$@"
  start_to_menu 32
  eval "${after_start_up:-true}"
  sleep 1  # let the start-up settle
  local pid t0 t1 c0 c1 w0 w1
  pid=$(tempbus_pid)
  t0=$(date +%s%N)
  c0=$(cpu_ns "$pid")
  w0=$(wakes "$pid")
  sleep "$seconds"
  c1=$(cpu_ns "$pid")
  w1=$(wakes "$pid")
  t1=$(date +%s%N)
  local hwm
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) -v w=$((w1 - w0)) -v hwm="$hwm" -v name="$name" 'BEGIN {
    printf "%-12s CPU %6.3f %% of one core over %.1f s   wake-ups %4.1f/s   peak RSS %5.2f MB\n",
           name, 100 * c / t, t / 1e9, w / (t / 1e9), hwm / 1024 }'
  keys F10
}

echo "tempbus idle on the menu, 32 channels, ${seconds} s:"
measure "silent-line" --com1 "$work/com1"
measure "demo" --demo
# A simulated bus of 32 channels at 2400 baud on a pseudo-terminal, polled at
# the fixed tick and in line pace.
start_sim "$work/bus" --channels 32
measure "bus-tick" --com1 "$work/bus" --pace tick
measure "bus-line" --com1 "$work/bus" --pace line
start_sim "$work/gone" --channels 4
after_start_up='kill -TERM $sim_pid' measure "lost-line" --com1 "$work/gone"
