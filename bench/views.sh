#!/usr/bin/env bash
# The console at rest and under keys, in a real terminal (tmux, 80x25):
#  1. with --demo, the menu and each of the four views for SECONDS each (default
#     20): CPU use, wake-ups per second (voluntary context switches of all the
#     process's threads; targets at most 10 per second and 0.15 % of a core)
#     and bytes sent to the terminal;
#  2. against tempbus-sim on a pseudo-terminal, the key-to-screen latency of F6
#     (p50, p99, worst; targets p99 <= 10 ms, worst <= 20 ms, one tmux round
#     trip subtracted): PRESSES presses (default 100) in the line view at
#     random phases of the 0.55-s tick, and 50 in the array view, each sent
#     while a parameter write holds RTS (the simulator logs the write frame;
#     the hold lasts 0.32 s after it).
#
#   bench/views.sh BUILD_DIR [SECONDS] [PRESSES]
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
e2e_begin "${1:?usage: views.sh BUILD_DIR [SECONDS] [PRESSES]}"
span=${2:-20}
presses=${3:-100}

run_tempbus main --demo
# The start-up's pauses are cut to nothing here (tmux.bash): no title to wait for.
start_to_menu 8
pid=$(tempbus_pid)

# CPU time of every thread in nanoseconds (scheduler statistics, finer than ticks).
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ n += $1 } END { printf "%.0f", n }'; }
# Voluntary context switches of every thread: each is one sleep the process
# woke from.
wakes() { cat /proc/"$pid"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }

# Measures the screen on for $span seconds; prints CPU %, wake-ups/s, bytes/s.
measure() {  # NAME
  local name=$1 out="$work/$1.out"
  sleep 3  # entry, first drawing, the table filling
  : > "$out"
  tmx pipe-pane -t "$target" -o "cat >> '$out'"
  local t0 c0 s0 t1 c1 s1
  t0=$(date +%s.%N); c0=$(cpu_ns); s0=$(wakes)
  sleep "$span"
  t1=$(date +%s.%N); c1=$(cpu_ns); s1=$(wakes)
  tmx pipe-pane -t "$target"
  local bytes
  bytes=$(stat -c %s "$out")
  awk -v name="$name" -v c="$((c1 - c0))" -v t0="$t0" -v t1="$t1" \
      -v b="$bytes" -v s="$((s1 - s0))" 'BEGIN {
    dt = t1 - t0
    printf "%-15s CPU %6.3f %% of one core   wake-ups %5.1f/s   terminal %7.0f bytes/s\n",
           name, 100 * c / 1e9 / dt, s / dt, b / dt
  }'
}

view() {  # KEY NAME TEXT
  keys "$1"
  wait_for 5 shows "$3" || fail "$1: no $2"
  measure "$2"
  keys F9
  wait_for 3 shows "S E L E C T" || fail "F9: no menu"
}

echo "tempbus --demo, 8 channels, ${span} s per screen"
measure "menu"
view F1 "line view" "process variable"
view F2 "array view" "change parameter"
view F3 "parameter view" "controller modul"
view F4 "bar graph" "xw"
keys F10
sleep 1

# --- latency against tempbus-sim ---------------------------------------------
start_sim "$work/bus" --channels 8 --log "$work/sim.log"
run_tempbus lat --com1 "$work/bus"
start_to_menu 8
keys F1
wait_for 5 shows "process variable" || fail "F1: no line view"
sleep 2
python3 - "$socket" "$target" "$work/sim.log" "$presses" <<'PY'
import os, random, statistics, subprocess, sys, time
sock, target, log, presses = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def tmux(*args):
    return subprocess.run(["tmux", "-u", "-L", sock, "-f", "/dev/null", *args], capture_output=True, text=True).stdout
def rows(first, last):
    return tmux("capture-pane", "-t", target, "-p", "-S", str(first - 1), "-E", str(last - 1))
probe = []
for _ in range(30):
    t = time.perf_counter(); rows(3, 3); probe.append(time.perf_counter() - t)
trip = statistics.median(probe)

def press(first, last):
    before = rows(first, last)
    t = time.perf_counter()
    tmux("send-keys", "-t", target, "F6")
    while rows(first, last) == before:
        if time.perf_counter() - t > 2:
            sys.exit("F6 did not change the screen within 2 s")
    return max(0.0, time.perf_counter() - t - trip)

def report(name, lat):
    lat = sorted(lat)
    p99 = lat[max(0, int(round(0.99 * len(lat))) - 1)]
    ms = lambda v: 1000 * v
    print(f"{name:28s} n {len(lat):3d}   p50 {ms(statistics.median(lat)):5.1f} ms   p99 {ms(p99):5.1f} ms   "
          f"worst {ms(lat[-1]):5.1f} ms   above 10 ms: {sum(v > 0.010 for v in lat)}")

line = []
for _ in range(presses):
    line.append(press(3, 3))
    time.sleep(random.uniform(0.05, 0.6))  # any phase of the 0.55-s tick

# The array view: every press follows an edit of channel 1's setpoint, sent the
# moment the simulator has the write frame, inside the 0.32-s hold.
tmux("send-keys", "-t", target, "F9"); time.sleep(0.5)
tmux("send-keys", "-t", target, "F2"); time.sleep(1.5)
def log_size():
    return os.path.getsize(log)
held = []
for i in range(50):
    for k in ["1", "Enter", "W", "Space", "Enter"] + list(str(200 + i)) + ["Enter"]:
        tmux("send-keys", "-t", target, k)
        time.sleep(0.02)
    start = log_size()
    t = time.perf_counter()
    while True:
        with open(log) as f:
            f.seek(start)
            if any(" rx S " in l for l in f.read().splitlines()):
                break
        if time.perf_counter() - t > 5:
            sys.exit("no write frame within 5 s")
        time.sleep(0.002)
    held.append(press(2, 5))
    time.sleep(0.6)

print(f"one tmux round trip (capture-pane), subtracted: {1000 * trip:.1f} ms")
report("F6, line view, any phase", line)
report("F6, array view, write hold", held)
PY
keys F9
sleep 0.3
keys F10
