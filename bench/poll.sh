#!/usr/bin/env bash
# Poll timing and CPU against tempbus-sim on a pseudo-terminal, in real time:
# the spacing of the poll ticks as the simulator sees the requests arrive
# (median and worst, target 0.55 s + at most 10 ms) and the CPU use of both
# processes while polling (target below 1 % of one core each), first on the
# menu, then in the line view.
#   bench/poll.sh BUILD_DIR [SECONDS_PER_SCREEN]
set -euo pipefail
build=$(cd "${1:?usage: poll.sh BUILD_DIR [SECONDS]}" && pwd)
window=${2:-30}
work=$(mktemp -d)
session="tempbus-bench-$$"
sim_pid=""
cleanup() {
  tmux kill-session -t "$session" 2>/dev/null || true
  if [[ -n "$sim_pid" ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tempbus-sim" --channels 32 --log "$work/sim.log" --link "$work/bus" >/dev/null &
sim_pid=$!
for _ in $(seq 50); do [[ -L "$work/bus" ]] && break; sleep 0.1; done

tmux new-session -d -s "$session" -x 80 -y 25 "exec '$build/tempbus' --com1 '$work/bus'"
tb_pid=$(tmux display-message -p -t "$session" '#{pane_pid}')
sleep 5.5; tmux send-keys -t "$session" e
sleep 2.5; tmux send-keys -t "$session" 1
sleep 0.3; tmux send-keys -t "$session" 32 Enter
sleep 4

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
tmux send-keys -t "$session" F1
sleep 1
measure "line view"
tmux send-keys -t "$session" F9
sleep 0.5
tmux send-keys -t "$session" F10
