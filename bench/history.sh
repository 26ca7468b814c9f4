#!/usr/bin/env bash
# The poll tick of serve against tempbus-sim (32 channels, tick pace) with and
# without the history store: the spacing of the requests as the simulator
# sees them arrive (median and worst; the tick is 0.55 s) and serve's CPU use,
# then the query of one day of one channel from a year's store
# (bench_history_query, a row a minute and a row every 10 s).
#   bench/history.sh BUILD_DIR [SECONDS]
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
source "$(dirname "$0")/../tests/e2e/lib/serve.bash"
e2e_begin "${1:?usage: history.sh BUILD_DIR [SECONDS]}"
cmake --build "$build_dir" --target bench_history_query >&2  # not in the default build
window=${2:-60}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
busy() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

start_sim "$work/bus" --channels 32 --log "$work/sim.log"

measure() {  # NAME SERVE_OPTIONS...
  local name=$1
  shift
  spawn "$binary" serve --com1 "$work/bus" --metrics "$(free_port)" "$@" 2>"$work/$name.err"
  serve_pid=$spawned_pid
  serve_name=$name
  sleep 20  # the first sweep of the parameter sets
  local from t0 t1 b0 b1
  from=$(wc -l <"$work/sim.log")
  t0=$(date +%s.%N); b0=$(busy "$serve_pid")
  sleep "$window"
  t1=$(date +%s.%N); b1=$(busy "$serve_pid")
  tail -n +"$((from + 1))" "$work/sim.log" | awk '$2 == "rx" {print $1}' >"$work/times"
  awk 'NR > 1 { printf "%.4f\n", $1 - prev } { prev = $1 }' "$work/times" | sort -n >"$work/spacing"
  awk -v name="$name" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v b="$((b1 - b0))" '
    { d[++n] = $1 }
    END {
      median = n % 2 ? d[(n + 1) / 2] : (d[n / 2] + d[n / 2 + 1]) / 2
      worst = d[n]; if (0.55 - d[1] > d[n] - 0.55) worst = d[1]
      printf "%-16s ticks %4d  spacing median %.4f s  worst %.4f s  CPU serve %.2f %%\n",
             name, n + 1, median, worst, 100 * b / hz / (t1 - t0)
    }' "$work/spacing"
  stop_serve
}

measure "without history"
measure "with history" --history "$work/bus.db"
echo "store after the run: $(sqlite3 "$work/bus.db" 'SELECT count(*) FROM reading') readings, $(stat -c %s "$work/bus.db") bytes"
"$build_dir/bench_history_query" "$work" 60
"$build_dir/bench_history_query" "$work" 10
