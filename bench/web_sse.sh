#!/usr/bin/env bash
# The web face's event stream under CLIENTS browsers, in real time: tempbus
# serve in line pace on tempbus-sim (32 channels) with --web and reading
# open; first SECONDS without a client, then SECONDS with CLIENTS curl
# clients on /api/v1/stream (127.0.0.1 only, each ended with the run). For
# each window it prints the requests the simulator received, their spacing
# (median, 99th percentile, worst), the CPU of tempbus and tempbus-sim, and
# with clients the channel events each received (fewest, most).
#   bench/web_sse.sh BUILD_DIR [SECONDS] [CLIENTS]
set -euo pipefail
build=$(cd "${1:?usage: web_sse.sh BUILD_DIR [SECONDS] [CLIENTS]}" && pwd)
seconds=${2:-60}
clients=${3:-50}
(( clients >= 1 && clients <= 200 )) || { echo "CLIENTS must be 1..200" >&2; exit 2; }
(( seconds >= 1 && seconds <= 600 )) || { echo "SECONDS must be 1..600" >&2; exit 2; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
printf '[web]\nlisten = %s\nread = "open"\n' "$port" >"$work/web.toml"

"$build/tempbus-sim" --channels 32 --link "$work/bus" --log "$work/sim.log" >"$work/sim.out" 2>&1 &
sim_pid=$!
pids+=("$sim_pid")
for _ in $(seq 50); do [[ -L "$work/bus" ]] && break; sleep 0.1; done
"$build/tempbus" serve --com1 "$work/bus" --channels 32 --pace line --config "$work/web.toml" 2>"$work/serve.err" &
tb_pid=$!
pids+=("$tb_pid")
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/api/v1/info" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 20  # the first sweep over, the rotation running

busy() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
measure() {  # NAME
  local t0 s0 b0 t1 s1 b1 from
  t0=$(date +%s.%N); s0=$(busy "$sim_pid"); b0=$(busy "$tb_pid")
  from=$(wc -l <"$work/sim.log")
  sleep "$seconds"
  t1=$(date +%s.%N); s1=$(busy "$sim_pid"); b1=$(busy "$tb_pid")
  tail -n +"$((from + 1))" "$work/sim.log" | awk '$2 == "rx" {print $1}' >"$work/times"
  awk 'NR > 1 { printf "%.4f\n", $1 - prev } { prev = $1 }' "$work/times" | sort -n >"$work/spacing"
  awk -v name="$1" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v tb="$((b1 - b0))" -v sim="$((s1 - s0))" '
    { d[++n] = $1 }
    END {
      median = n % 2 ? d[(n + 1) / 2] : (d[n / 2] + d[n / 2 + 1]) / 2
      p99 = d[int(n * 0.99) > 0 ? int(n * 0.99) : 1]
      secs = t1 - t0
      printf "%-12s requests %5d  spacing median %.3f s  p99 %.3f s  worst %.3f s  CPU tempbus %.2f %%  tempbus-sim %.2f %%\n",
             name, n + 1, median, p99, d[n], 100 * tb / hz / secs, 100 * sim / hz / secs
    }' "$work/spacing"
}

measure "no client"
for i in $(seq "$clients"); do
  curl -s -N --max-time $((seconds + 5)) "http://127.0.0.1:$port/api/v1/stream" >"$work/client$i" 2>/dev/null &
  pids+=($!)
done
sleep 1
measure "$clients clients"
events=$(for i in $(seq "$clients"); do grep -c '^event: channel' "$work/client$i" || true; done | sort -n)
echo "channel events per client: fewest $(head -1 <<<"$events"), most $(tail -1 <<<"$events")"
grep -q 'too many event streams' "$work"/client* && echo "some clients were refused: too many streams" || true
