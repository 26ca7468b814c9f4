#!/usr/bin/env bash
# Poll timing and CPU against tempbus-sim on a pseudo-terminal, in real time:
# the spacing of the poll ticks as the simulator sees the requests arrive
# (median and worst, target a median of 0.55 s +- 5 ms) and the CPU use of both
# processes while polling (target below 1 % of one core each), first on the
# menu, then in the line view.
#   bench/poll.sh BUILD_DIR [SECONDS_PER_SCREEN]
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
e2e_begin "${1:?usage: poll.sh BUILD_DIR [SECONDS]}"
window=${2:-30}

start_sim "$work/bus" --channels 32 --log "$work/sim.log"

run_tempbus main --com1 "$work/bus"
start_to_menu 32
tb_pid=$(tempbus_pid)
sleep 2  # let the start-up settle

# Busy time of a process in clock ticks (user + system).
busy() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

measure() {  # name
  local t0 s0 b0 t1 s1 b1
  t0=$(date +%s.%N); s0=$(busy "$sim_pid"); b0=$(busy "$tb_pid")
  local from; from=$(wc -l <"$work/sim.log")
  sleep "$window"
  t1=$(date +%s.%N); s1=$(busy "$sim_pid"); b1=$(busy "$tb_pid")
  tail -n +"$((from + 1))" "$work/sim.log" | awk '$2 == "rx" {print $1}' >"$work/times"
  awk 'NR > 1 { printf "%.4f\n", $1 - prev } { prev = $1 }' "$work/times" | sort -n >"$work/spacing"
  awk -v name="$1" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v tb="$((b1 - b0))" -v sim="$((s1 - s0))" '
    { d[++n] = $1 }
    END {
      median = n % 2 ? d[(n + 1) / 2] : (d[n / 2] + d[n / 2 + 1]) / 2
      worst = d[n]; if (0.55 - d[1] > d[n] - 0.55) worst = d[1]
      secs = t1 - t0
      printf "%-10s ticks %4d  spacing median %.3f s  worst %.3f s  CPU tempbus %.2f %%  tempbus-sim %.2f %%\n",
             name, n + 1, median, worst, 100 * tb / hz / secs, 100 * sim / hz / secs
    }' "$work/spacing"
}

measure menu
keys F1
sleep 1
measure "line view"
keys F9
sleep 0.5
keys F10
