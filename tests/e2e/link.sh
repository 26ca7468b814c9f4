#!/usr/bin/env bash
# The built tempbus against tempbus-sim on a pseudo-terminal, in tmux: the
# requests arrive on the simulator's side in the poll order and every channel's
# parameter set is asked for and answered within one rotation. The
# simulator's --link never replaces an existing file, and on exit removes only
# its own link.
# seconds: 18
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
e2e_begin "${1:?usage: link.sh BUILD_DIR}"
on_fail() { echo "--- simulator log (tail)"; tail -n 20 "$work/sim.log"; }

start_sim "$work/bus" --channels 8 --log "$work/sim.log"
grep -q '^tempbus-sim: bus on /dev/pts/' "$work/sim.out" || fail "no device path printed"

run_tempbus main --com1 "$work/bus"
start_to_menu 8

answered() {
  for ch in 01 02 03 04 05 06 07 08; do
    grep -q "rx R$ch NT? : answered" "$work/sim.log" || return 1
  done
}
wait_for 40 answered || fail "not every channel's parameters were asked for and answered"

# The poll order: module 1 twice, channel 1, module 5 twice, channel 2, ...
order=$(grep -m 9 -o 'rx R[0-9][0-9] N[TF]?' "$work/sim.log" | cut -c4- | tr '\n' ,)
expected="R01 NF?,R01 NF?,R01 NT?,R05 NF?,R05 NF?,R02 NT?,R01 NF?,R01 NF?,R03 NT?,"
[[ "$order" == "$expected" ]] || fail "request order '$order'"

# Process values keep flowing after the rotation.
before=$(grep -c 'NF? : answered' "$work/sim.log")
flowing() { (( $(grep -c 'NF? : answered' "$work/sim.log") >= before + 3 )); }
wait_for 3 flowing || fail "process-value requests stopped ($before -> $(grep -c 'NF? : answered' "$work/sim.log"))"

stop_tempbus

# --- the simulator's link never destroys a file ------------------------------
# An existing path is refused: a plain file stays, and so does the link of the
# simulator already running.
echo "keep me" >"$work/plain"
if "$sim_binary" --link "$work/plain" >"$work/refused.out" 2>&1; then fail "an existing file was taken as link"; fi
grep -q "already exists" "$work/refused.out" || fail "no clear message for an existing link path: $(cat "$work/refused.out")"
[[ "$(cat "$work/plain")" == "keep me" ]] || fail "the existing file was changed"
own=$(readlink "$work/bus")
if "$sim_binary" --link "$work/bus" >"$work/second.out" 2>&1; then fail "a second simulator took the link"; fi
[[ "$(readlink "$work/bus")" == "$own" ]] || fail "the running simulator's link was replaced"
# On exit the link goes only while it is still the simulator's own.
kill -TERM "$sim_pid"
wait_for 5 bash -c '! test -L "$0"' "$work/bus" || fail "the simulator's own link stayed after exit"
start_sim "$work/bus2"
ln -sfn /dev/null "$work/bus2"
kill -TERM "$sim_pid"
wait_for 5 bash -c '! kill -0 "$0" 2>/dev/null' "$sim_pid" || fail "the simulator did not end"
[[ "$(readlink "$work/bus2")" == /dev/null ]] || fail "a link that is no longer the simulator's was removed"

echo "link e2e: ok ($(grep -c ' rx ' "$work/sim.log") frames on the bus)"
