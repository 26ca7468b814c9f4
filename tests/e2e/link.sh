#!/usr/bin/env bash
# The built tempbus against tempbus-sim on a pseudo-terminal, in tmux: the
# requests arrive on the simulator's side in the poll order and every channel's
# parameter set is asked for and answered within one rotation.
set -euo pipefail
build=${1:?usage: link.sh BUILD_DIR}
build=$(cd "$build" && pwd)
work=$(mktemp -d)
session="tempbus-link-$$"
sim_pid=""

cleanup() {
  tmux kill-session -t "$session" 2>/dev/null || true
  if [[ -n "$sim_pid" ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- screen"; tmux capture-pane -t "$session" -p 2>/dev/null || true
  echo "--- simulator log (tail)"; tail -n 20 "$work/sim.log" 2>/dev/null || true
  exit 1
}

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    (( SECONDS < end )) || return 1
    sleep 0.2
  done
}

"$build/tempbus-sim" --channels 8 --log "$work/sim.log" --link "$work/bus" >"$work/sim.out" 2>&1 &
sim_pid=$!
wait_for 5 test -L "$work/bus" || fail "the simulator did not start"
grep -q '^tempbus-sim: bus on /dev/pts/' "$work/sim.out" || fail "no device path printed"

tmux new-session -d -s "$session" -x 80 -y 25 \
  "'$build/tempbus' --com1 '$work/bus'; echo \$? > '$work/rc'; sleep 30"
sleep 5.5                                # title screen
tmux send-keys -t "$session" e
sleep 2.5                                # language echo
tmux send-keys -t "$session" 1
sleep 0.3
tmux send-keys -t "$session" 8 Enter
menu_shown() { tmux capture-pane -t "$session" -p | grep -q 'S E L E C T'; }
wait_for 5 menu_shown || fail "no menu"

answered() {
  for ch in 01 02 03 04 05 06 07 08; do
    grep -q "rx R$ch NT? : answered" "$work/sim.log" || return 1
  done
}
wait_for 40 answered || fail "not every channel's parameters were asked for and answered"

# The poll order: module 1 twice, channel 1, module 5 twice, channel 2, ...
order=$(grep -o 'rx R[0-9][0-9] N[TF]?' "$work/sim.log" | head -n 9 | cut -c4- | tr '\n' ,)
expected="R01 NF?,R01 NF?,R01 NT?,R05 NF?,R05 NF?,R02 NT?,R01 NF?,R01 NF?,R03 NT?,"
[[ "$order" == "$expected" ]] || fail "request order '$order'"

# Process values keep flowing after the rotation.
before=$(grep -c 'NF? : answered' "$work/sim.log")
sleep 3
after=$(grep -c 'NF? : answered' "$work/sim.log")
(( after >= before + 3 )) || fail "process-value requests stopped ($before -> $after)"

tmux send-keys -t "$session" F10
wait_for 5 test -s "$work/rc" || fail "F10 did not end the program"
[[ "$(cat "$work/rc")" == 0 ]] || fail "exit code $(cat "$work/rc")"
echo "link e2e: ok ($(grep -c ' rx ' "$work/sim.log") frames on the bus)"
