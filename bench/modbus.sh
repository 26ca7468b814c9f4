#!/usr/bin/env bash
# The gateway's network faces under load, in real time: tempbus serve on
# tempbus-sim (a pseudo-terminal, 32 channels) with --modbus and --metrics;
# first the bus alone, then 8 Modbus clients each reading all 32 channels'
# registers (the raw blocks and the scaled floats) 10 times a second and a
# Prometheus scrape every second. Prints the
# request time (p50, p99, max; target p99 <= 2 ms), the spacing of the poll
# ticks as the simulator sees the requests arrive (as bench/poll.sh measures
# it; target a median of 0.55 s +- 5 ms, unchanged by the load), the scrape
# time and the gateway's CPU.
#   bench/modbus.sh BUILD_DIR [SECONDS] [CLIENTS]
set -euo pipefail
build=$(cd "${1:?usage: modbus.sh BUILD_DIR [SECONDS] [CLIENTS]}" && pwd)
cmake --build "$build" --target bench_modbus_clients >&2  # not in the default build
seconds=${2:-60}
clients=${3:-8}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mb=$(free_port)
http=$(free_port)

"$build/tempbus-sim" --channels 32 --link "$work/bus" --log "$work/sim.log" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -L "$work/bus" ]] && break; sleep 0.1; done
"$build/tempbus" serve --com1 "$work/bus" --channels 32 --modbus "$mb" --metrics "$http" 2>"$work/serve.err" &
serve_pid=$!
pids+=($serve_pid)
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$http/healthz" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 3  # the start-up reads

busy() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# Tick spacing and the gateway's CPU over a stretch of WINDOW seconds while
# COMMAND runs (in the background, ended after the window).
measure() {  # NAME WINDOW COMMAND...
  local name=$1 window=$2
  shift 2
  local from t0 b0 t1 b1
  from=$(wc -l <"$work/sim.log")
  t0=$(date +%s.%N); b0=$(busy "$serve_pid")
  "$@" &
  local load=$!
  sleep "$window"
  t1=$(date +%s.%N); b1=$(busy "$serve_pid")
  wait "$load" || true
  tail -n +"$((from + 1))" "$work/sim.log" | awk '$2 == "rx" {print $1}' >"$work/times"
  awk 'NR > 1 { printf "%.4f\n", $1 - prev } { prev = $1 }' "$work/times" | sort -n >"$work/spacing"
  awk -v name="$name" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v b="$((b1 - b0))" '
    { d[++n] = $1 }
    END {
      median = n % 2 ? d[(n + 1) / 2] : (d[n / 2] + d[n / 2 + 1]) / 2
      worst = d[n]; if (0.55 - d[1] > d[n] - 0.55) worst = d[1]
      printf "%-8s ticks %4d  spacing median %.4f s  worst %.4f s  CPU tempbus serve %.2f %%\n",
             name, n + 1, median, worst, 100 * b / hz / (t1 - t0)
    }' "$work/spacing"
}

scrapes() {  # SECONDS: one scrape a second, its time in ms on a line each
  local end=$((SECONDS + $1))
  while ((SECONDS < end)); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$http/metrics" >>"$work/scrapes"
    sleep 1
  done
}
load() {
  scrapes "$seconds" &
  "$build/bench_modbus_clients" "$mb" "$clients" 10 "$seconds" >"$work/clients.out"
  wait
}

measure idle "$seconds" sleep "$seconds"
measure loaded "$seconds" load
cat "$work/clients.out"
sort -n "$work/scrapes" | awk '{ d[++n] = $1 * 1000 } END { printf "metrics: %d scrapes, median %.2f ms, max %.2f ms\n", n, d[int((n + 1) / 2)], d[n] }'
grep -c "dropped" "$work/serve.err" | xargs printf 'modbus clients dropped: %s\n'
