#!/usr/bin/env bash
# Idle cost of tempbus on the SELECT JOB menu: CPU use over a stretch of idle
# time (target below 1 % of one core) and peak resident memory (target below
# 10 MB), once with COM1 on a pseudo-terminal where no controller answers and
# once with --demo (the simulated bus in the process, polled all the time).
#
# Run:  bash bench/idle.sh build [SECONDS]     (default 10 s; needs tmux, python3)
set -euo pipefail

build_dir=$(cd "${1:?usage: idle.sh BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
binary="$build_dir/tempbus"
[ -x "$binary" ] || { echo "no tempbus in $build_dir" >&2; exit 1; }

work=$(mktemp -d)
socket="tempbus-bench-$$-$RANDOM"
holder_pid=""
tmx() { LC_ALL=C.UTF-8 TERM=xterm-256color tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmx kill-server >/dev/null 2>&1 || true
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/tests/e2e/pty_holder.py" "$work/com1" &
holder_pid=$!
for _ in $(seq 50); do [ -e "$work/com1" ] && break; sleep 0.1; done

wait_for() {  # WINDOW TEXT SECONDS
  local deadline=$(($(date +%s) + $3))
  until tmx capture-pane -p -t "$1" | grep -qF -- "$2"; do
    [ "$(date +%s)" -ge "$deadline" ] && { echo "timed out waiting for '$2'" >&2; exit 1; }
    sleep 0.1
  done
}

# CPU time of a process in nanoseconds (scheduler statistics, finer than ticks).
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }

measure() {  # NAME ARGS...
  local name=$1
  shift
  tmx new-window -d -t bench: -n "$name" \
    "sh -c 'echo \$\$ > $work/$name.pid; exec $binary $*'; sleep 600"
  local w="bench:$name"
  wait_for "$w" " input :" 15
  tmx send-keys -t "$w" e
  wait_for "$w" "type \`1\`" 10
  tmx send-keys -t "$w" 1
  wait_for "$w" "type number :" 5
  tmx send-keys -t "$w" 3 2 Enter
  wait_for "$w" "S E L E C T  J O B" 10
  sleep 1  # let the start-up settle
  local pid t0 t1 c0 c1
  pid=$(cat "$work/$name.pid")
  t0=$(date +%s%N)
  c0=$(cpu_ns "$pid")
  sleep "$seconds"
  c1=$(cpu_ns "$pid")
  t1=$(date +%s%N)
  local hwm
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) -v hwm="$hwm" -v name="$name" 'BEGIN {
    printf "%-34s CPU %6.3f %% of one core over %.1f s   peak RSS %5.2f MB\n",
           name, 100 * c / t, t / 1e9, hwm / 1024 }'
  tmx send-keys -t "$w" F10
}

tmx new-session -d -s bench -x 80 -y 25 "sleep 600"
echo "tempbus idle on the menu, 32 channels, ${seconds} s:"
measure "silent-line" --com1 "$work/com1"
measure "demo" --demo
