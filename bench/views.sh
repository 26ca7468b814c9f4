#!/usr/bin/env bash
# Monitoring views under --demo in a real terminal (tmux, 80x25): CPU use and
# bytes sent to the terminal while the line view and the bar graph run for
# 20 s each, and the key-to-screen latency of F6 in the line view. A key
# pressed while an exchange holds RTS (0.1 s for a request, 0.32 s for a
# write) is handled when RTS falls, so presses that land in a hold wait for it.
#
#   bench/views.sh BUILD_DIR [SECONDS]
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
e2e_begin "${1:?usage: views.sh BUILD_DIR [SECONDS]}"
span=${2:-20}

run_tempbus main --demo
wait_for 3 shows "Best. Nr." || fail "no title screen"
start_to_menu 8
pid=$(tempbus_pid)
tick=$(getconf CLK_TCK)

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
sleeps() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$pid/status"; }

# Runs the view on key $1 for $span seconds; prints CPU %, bytes/s, sleeps/s.
measure() {
  local key=$1 name=$2 out="$work/$2.out"
  keys "$key"
  sleep 3  # entry, first drawing, the table filling
  : > "$out"
  tmx pipe-pane -t "$target" -o "cat >> '$out'"
  local t0 c0 s0 t1 c1 s1
  t0=$(date +%s.%N); c0=$(cpu_ticks); s0=$(sleeps)
  sleep "$span"
  t1=$(date +%s.%N); c1=$(cpu_ticks); s1=$(sleeps)
  tmx pipe-pane -t "$target"
  local bytes
  bytes=$(stat -c %s "$out")
  awk -v name="$name" -v c="$((c1 - c0))" -v hz="$tick" -v t0="$t0" -v t1="$t1" \
      -v b="$bytes" -v s="$((s1 - s0))" 'BEGIN {
    dt = t1 - t0; passes = s / dt
    printf "%-10s CPU %5.2f %% of one core   terminal %8.0f bytes/s   ", name, 100 * c / hz / dt, b / dt
    printf "sleeps %4.0f/s   full repaint per pass: %7.0f cells/s (%.0fx)\n", passes, 2000 * passes,
           (b > 0 ? 2000 * passes * dt / b : 0)
  }'
  keys F9
  wait_for 3 shows "S E L E C T" || fail "F9: no menu"
}

echo "tempbus --demo, 8 channels, ${span} s per view"
measure F1 "line view"
measure F4 "bar graph"

# Key-to-screen latency of F6 in the line view: from send-keys until row 3
# of the terminal shows the new window (each probe is one tmux round trip).
keys F1
wait_for 3 shows "process variable" || fail "F1: no line view"
sleep 1
python3 - "$socket" "$target" <<'PY'
import random, statistics, subprocess, sys, time
sock, target = sys.argv[1], sys.argv[2]
def tmux(*args):
    return subprocess.run(["tmux", "-u", "-L", sock, "-f", "/dev/null", *args], capture_output=True, text=True).stdout
def row3():
    return tmux("capture-pane", "-t", target, "-p", "-S", "2", "-E", "2")
probe = []
for _ in range(20):
    t = time.perf_counter(); row3(); probe.append(time.perf_counter() - t)
lat = []
for _ in range(20):
    before = row3()
    t = time.perf_counter()
    tmux("send-keys", "-t", target, "F6")
    while row3() == before:
        if time.perf_counter() - t > 2:
            sys.exit("F6 did not change the screen within 2 s")
    lat.append(time.perf_counter() - t)
    time.sleep(random.uniform(0.1, 0.6))  # presses at any phase of the 0.55 s poll tick
ms = lambda v: 1000 * v
print(f"F6 latency  median {ms(statistics.median(lat)):5.1f} ms   worst {ms(max(lat)):5.1f} ms   "
      f"above 20 ms: {sum(v > 0.020 for v in lat)} of 20   "
      f"(one tmux round trip, {ms(statistics.median(probe)):.1f} ms, is included)")
PY
