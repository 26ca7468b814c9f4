#!/usr/bin/env bash
# tempbus's faces beside minimal programs doing the same job, in one run, so
# that each figure is a ratio to a peer measured on the same machine at the
# same time. One simulated bus (tempbus-sim, 32 channels, 2400 baud, 20-ms
# turnaround), one `tempbus serve --pace line` on it with MQTT (a local
# Mosquitto broker and a subscriber of every topic), Modbus-TCP and metrics,
# as deployed; then, each phase bounded in time:
#   1. first values: from the line's opening (the simulator's first request)
#      until the subscriber holds every channel's X and W, against the line's
#      own limit: the 40 exchanges of a full start (32 parameter sets, 8
#      process-value requests) x the exchange time measured in phase 2;
#   2. SECONDS of line pace with nothing else: serve's CPU against the
#      broker's, and serve's wake-ups (voluntary context switches of all its
#      threads) per frame the simulator received, against 2 (the end of the
#      frame, the reply);
#   3. Modbus: bench_modbus_clients (8 clients x 10 requests/s) for SECONDS
#      against serve and at the same time against bench_modbus_peer
#      (libmodbus's own loop over a map of the same size): request p50 / p99
#      and each server's CPU;
#   4. scrapes: serve's /metrics, fetched once, served by bench_http_peer
#      (libmicrohttpd); sequential requests on one keep-alive connection
#      to each, in alternating blocks: p50 and the server's CPU per scrape;
#   5. the console: `tempbus --demo` (32 channels) in tmux, VmRSS at the menu
#      and in each view F1..F4 (the largest), against htop in tmux;
#   6. start-up: RUNS x `tempbus --version` and `htop --version`, the user and
#      system CPU of each run (wait4).
# CPU is the run time of all the process's threads (/proc/PID/task/*/schedstat)
# over the window. Prints one
# table: figure, tempbus, peer, ratio, target.
#
#   bench/peers.sh BUILD_DIR [SECONDS]     (default 20; needs mosquitto, htop, python3)
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
e2e_begin "${1:?usage: peers.sh BUILD_DIR [SECONDS]}"
cmake --build "$build_dir" --target bench_modbus_peer bench_http_peer bench_modbus_clients >&2  # not in the default build
seconds=${2:-20}
turnaround_ms=20
scrapes=3000
runs=200
source "$(dirname "$0")/../tests/e2e/lib/broker.bash"
command -v htop >/dev/null || fail "no htop (scripts/install-deps installs it)"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# CPU time of all a process's threads in nanoseconds (scheduler statistics,
# finer than the clock ticks of /proc/PID/stat: the broker uses a few ms in a window).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ n += $1 } END { printf "%.0f", n }'; }
wakes() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }
requests() { grep -c ' rx ' "$work/sim.log" || true; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
results=()  # "figure|tempbus|peer|ratio|target", filled by the phases
add_row() { results+=("$1|$2|$3|$4|$5"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# --- the gateway as deployed --------------------------------------------------
broker_setup
broker_user line
start_broker
spawn stdbuf -oL mosquitto_sub -t 'tempbus/#' -F '%U %t' >"$work/sub.log"
modbus_port=$(free_port)
metrics_port=$(free_port)
start_sim "$work/bus" --channels 32 --baud 2400 --turnaround "$turnaround_ms" --log "$work/sim.log"
spawn "$binary" serve --com1 "$work/bus" --channels 32 --pace line \
  --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-id line --mqtt-auth "$work/line.auth" \
  --modbus "$modbus_port" --metrics "$metrics_port" 2>"$work/serve.err"
serve=$spawned_pid

# --- 1. first values ---------------------------------------------------------------
every_channel() {  # x|w
  [[ $(awk -v v="$1" '$2 ~ "^tempbus/line/channel/[0-9]+/" v "$" { split($2, t, "/"); seen[t[4]] = 1 }
    END { print length(seen) }' "$work/sub.log") == 32 ]]
}
wait_for 120 every_channel x || fail "not every channel had X within 120 s"
wait_for 30 every_channel w || fail "not every channel had W within 30 s"
first_values=$(python3 - "$work" <<'END'
import re, sys
work = sys.argv[1]
epoch = opened = None
for line in open(f"{work}/sim.log"):
    parts = line.split(" ", 2)
    if len(parts) == 3 and parts[1] == "start":
        epoch = float(parts[2])
    elif len(parts) == 3 and parts[1] == "rx":
        # The request's first character: its end less its characters at 2400 baud.
        frame = re.sub(r"<[0-9A-F]{2}>", "x", parts[2].rsplit(" : ", 1)[0])
        opened = epoch + float(parts[0]) - (len(frame) + 1) * 10 / 2400
        break
first = {}
for line in open(f"{work}/sub.log"):
    m = re.match(r"(\d+\.\d+) tempbus/line/channel/(\d+)/(x|w)$", line.strip())
    if m:
        first.setdefault((m.group(2), m.group(3)), float(m.group(1)))
print(f"{max(first.values()) - opened:.2f}")
END
)

# --- 2. line pace alone ------------------------------------------------------------
sleep 2
r0=$(requests); w0=$(wakes "$serve"); s0=$(cpu_ns "$serve"); b0=$(cpu_ns "$broker_pid"); t0=$EPOCHREALTIME
sleep "$seconds"
r1=$(requests); w1=$(wakes "$serve"); s1=$(cpu_ns "$serve"); b1=$(cpu_ns "$broker_pid"); t1=$EPOCHREALTIME
frames=$((r1 - r0))
((frames > 0)) || fail "the simulator received no frame in $seconds s"
exchange_ms=$(awk -v a="$t0" -v b="$t1" -v n="$frames" 'BEGIN { printf "%.1f", 1000 * (b - a) / n }')
limit=$(awk -v e="$exchange_ms" 'BEGIN { printf "%.2f", 40 * e / 1000 }')
serve_idle=$(awk -v t="$((s1 - s0))" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", 100 * t / 1e9 / (b - a) }')
broker_idle=$(awk -v t="$((b1 - b0))" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", 100 * t / 1e9 / (b - a) }')
per_frame=$(awk -v w="$((w1 - w0))" -v n="$frames" 'BEGIN { printf "%.2f", w / n }')
add_row "every channel's X and W, line pace, from start" "${first_values} s" "40 x ${exchange_ms} ms = ${limit} s" \
  "$(ratio "$first_values" "$limit")" "-"
add_row "line-pace gateway CPU, MQTT on (peer: broker)" "${serve_idle} %" "${broker_idle} %" \
  "$(ratio "$serve_idle" "$broker_idle")" "<= 0.25 %"
add_row "wake-ups per exchange, line pace" "$per_frame" "2" "$(ratio "$per_frame" 2)" "<= 1"

# --- 3. Modbus under load --------------------------------------------------------
modbus_peer_port=$(free_port)
spawn "$build_dir/bench_modbus_peer" "$modbus_peer_port"
modbus_peer=$spawned_pid
wait_for 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$modbus_peer_port" 2>/dev/null || fail "the Modbus peer does not listen"
# Both loads at once, so that both servers share whatever else the machine
# does (other builds, other benchmarks) in the same window.
c0=$(cpu_ns "$serve"); p0=$(cpu_ns "$modbus_peer"); t0=$EPOCHREALTIME
timeout $((seconds + 30)) "$build_dir/bench_modbus_clients" "$modbus_port" 8 10 "$seconds" >"$work/modbus_serve.out" 2>&1 &
serve_load=$!
timeout $((seconds + 30)) "$build_dir/bench_modbus_clients" "$modbus_peer_port" 8 10 "$seconds" >"$work/modbus_peer.out" 2>&1 &
peer_load=$!
wait "$serve_load" || fail "the Modbus clients of serve failed: $(cat "$work/modbus_serve.out")"
wait "$peer_load" || fail "the Modbus clients of the peer failed: $(cat "$work/modbus_peer.out")"
c1=$(cpu_ns "$serve"); p1=$(cpu_ns "$modbus_peer"); t1=$EPOCHREALTIME
percent() { awk -v t="$1" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", 100 * t / 1e9 / (b - a) }'; }
mb_cpu=$(percent $((c1 - c0)))
pe_cpu=$(percent $((p1 - p0)))
times_of() { sed -nE 's/.*p50 ([0-9.]+) ms, p99 ([0-9.]+) ms.*/\1 \2/p' "$1"; }
read -r mb_p50 mb_p99 < <(times_of "$work/modbus_serve.out")
read -r pe_p50 pe_p99 < <(times_of "$work/modbus_peer.out")
add_row "Modbus request p50, 8 clients x 10/s, MQTT on" "$mb_p50 ms" "$pe_p50 ms" "$(ratio "$mb_p50" "$pe_p50")" "<= 1.5"
add_row "Modbus request p99" "$mb_p99 ms" "$pe_p99 ms" "$(ratio "$mb_p99" "$pe_p99")" "<= 1.5"
add_row "Modbus server CPU under that load" "$mb_cpu %" "$pe_cpu %" "$(ratio "$mb_cpu" "$pe_cpu")" "<= 1.5"

# --- 4. scrapes ------------------------------------------------------------------
http_peer_port=$(free_port)
curl -sf -o "$work/metrics.txt" "http://127.0.0.1:$metrics_port/metrics" || fail "no /metrics from serve"
spawn "$build_dir/bench_http_peer" "$http_peer_port" "$work/metrics.txt"
http_peer=$spawned_pid
wait_for 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$http_peer_port" 2>/dev/null || fail "the HTTP peer does not listen"
# Blocks of 100 sequential requests on one keep-alive connection to each
# server in turn, so that both see the same background; each block's requests
# timed one by one, each server's CPU summed over its own blocks.
read -r sc_p50 sc_cpu hp_p50 hp_cpu sc_size < <(timeout $((seconds + 30)) python3 - "$scrapes" "$seconds" \
  "$serve" "$metrics_port" "$http_peer" "$http_peer_port" <<'END' || true
import glob, http.client, statistics, sys, time
count, limit = int(sys.argv[1]), float(sys.argv[2])
servers = [(sys.argv[3], int(sys.argv[4])), (sys.argv[5], int(sys.argv[6]))]
def cpu_ns(pid):
    return sum(int(open(f).read().split()[0]) for f in glob.glob(f"/proc/{pid}/task/*/schedstat"))
def get(c):
    c.request("GET", "/metrics")
    r = c.getresponse()
    body = r.read()
    if r.status != 200:
        sys.exit(f"status {r.status}")
    return len(body)
connections = [http.client.HTTPConnection("127.0.0.1", port) for _, port in servers]
size = [get(c) for c in connections][0]  # each connection opened
times = [[], []]
cpu = [0, 0]
end = time.monotonic() + limit
while len(times[1]) < count and time.monotonic() < end:
    for k, (pid, _) in enumerate(servers):
        c0 = cpu_ns(pid)
        for _ in range(100):
            a = time.perf_counter()
            get(connections[k])
            times[k].append(time.perf_counter() - a)
        cpu[k] += cpu_ns(pid) - c0
out = []
for k in range(2):
    out += [f"{statistics.median(times[k]) * 1e6:.0f}", f"{cpu[k] / 1e3 / len(times[k]):.0f}"]
print(*out, size)
END
)
[[ -n "${sc_size:-}" ]] || fail "the scrapes failed"
kb=$(awk -v n="$sc_size" 'BEGIN { printf "%.0f", n / 1024 }')
add_row "/metrics scrape p50 (${kb} KB, keep-alive)" "$sc_p50 us" "$hp_p50 us" "$(ratio "$sc_p50" "$hp_p50")" "<= 1.5"
add_row "/metrics CPU per scrape" "$sc_cpu us" "$hp_cpu us" "$(ratio "$sc_cpu" "$hp_cpu")" "<= 2"

# --- 5. the console's memory -----------------------------------------------------
run_tempbus console --demo
start_to_menu 32
console=$(tempbus_pid)
sleep 3
rss=$(rss_kb "$console")
for view in "F1:process variable" "F2:change parameter" "F3:controller modul" "F4:xw"; do
  keys "${view%%:*}"
  wait_for 5 shows "${view#*:}" || fail "${view%%:*}: no view"
  sleep 3
  now=$(rss_kb "$console")
  ((now > rss)) && rss=$now
  keys F9
  wait_for 3 shows "S E L E C T" || fail "F9: no menu"
done
tmx new-window -d -t "$session:" -n htop "exec htop"
htop_pid=$(tmx list-panes -t "$session:htop" -F '#{pane_pid}')
htop_rss=0
for _ in 1 2 3 4; do
  sleep 1.5
  now=$(rss_kb "$htop_pid")
  ((now > htop_rss)) && htop_rss=$now
done
mb() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
add_row "console RSS, menu and views (largest)" "$(mb "$rss") MB" "htop $(mb "$htop_rss") MB" "$(ratio "$rss" "$htop_rss")" "<= 1"

# --- 6. start-up ---------------------------------------------------------------------
per_start() {  # PROGRAM: CPU ms per `PROGRAM --version`, the mean of $runs
  timeout 60 python3 - "$1" "$runs" <<'END'
import os, subprocess, sys
program, runs = sys.argv[1], int(sys.argv[2])
total = 0.0
for _ in range(runs):
    p = subprocess.Popen([program, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, use = os.wait4(p.pid, 0)
    p.returncode = 0  # reaped here
    total += use.ru_utime + use.ru_stime
print(f"{total / runs * 1000:.2f}")
END
}
v_tempbus=$(per_start "$binary")
v_htop=$(per_start "$(command -v htop)")
add_row "--version, CPU per start (mean of $runs)" "$v_tempbus ms" "htop $v_htop ms" "$(ratio "$v_tempbus" "$v_htop")" "<= 2"

# --- the table -------------------------------------------------------------------------
echo "tempbus beside its peers: 32 channels at 2400 baud, ${turnaround_ms}-ms turnaround, ${seconds}-s windows"
printf '%s\n' "${results[@]}" | awk -F'|' '
  { for (i = 1; i <= 5; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END {
    split("figure|tempbus|peer|ratio|target", head, "|")
    for (i = 1; i <= 5; i++) if (length(head[i]) > w[i]) w[i] = length(head[i])
    line = ""; rule = ""
    for (i = 1; i <= 5; i++) { line = line sprintf("%-*s  ", w[i], head[i]); rule = rule sprintf("%-*s  ", w[i], "") }
    print line; gsub(/ /, "-", rule); print rule
    for (r = 1; r <= NR; r++) {
      line = ""
      for (i = 1; i <= 5; i++) line = line sprintf("%-*s  ", w[i], cell[r, i])
      print line
    }
  }'
