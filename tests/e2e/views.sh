#!/usr/bin/env bash
# The monitoring views of the built tempbus on its simulated bus (--demo), in
# tmux: the line, array and bar-graph views show moving values, F6/F7 page,
# and F9 returns to the SELECT JOB screen exactly once.
set -euo pipefail
build=${1:?usage: views.sh BUILD_DIR}
build=$(cd "$build" && pwd)
bin="$build/tempbus"
[[ -x "$bin" ]] || { echo "FAIL: $bin not built"; exit 1; }
if ! "$bin" --help 2>&1 | grep -q -- '--demo'; then
  echo "skipped: $bin has no --demo"
  exit 0
fi

work=$(mktemp -d)
sock="tempbus-views-$$"
session=views
tm() { LC_ALL=C.UTF-8 TERM=xterm-256color tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

screen() { tm capture-pane -t "$session" -p; }
row() { screen | sed -n "${1}p"; }
fail() {
  echo "FAIL: $*"
  echo "--- screen"; screen 2>/dev/null || true
  exit 1
}
# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    (( SECONDS < end )) || return 1
    sleep 0.1
  done
}
shows() { screen | grep -qF -- "$1"; }
row_has() { row "$1" | grep -qF -- "$2"; }
# Waits up to $2 seconds for row $1 to differ from what it shows now.
row_moves() {
  local r=$1 limit=$2 first
  first=$(row "$r")
  wait_for "$limit" eval '[[ "$(row '"$r"')" != "$first" ]]'
}

tm new-session -d -s "$session" -x 80 -y 25 "'$bin' --demo; echo \$? > '$work/rc'; sleep 30"
wait_for 3 shows "Best. Nr." || fail "no title screen"
sleep 5.3
tm send-keys -t "$session" e
wait_for 5 shows "input" || fail "no port dialogue"
sleep 2.3
tm send-keys -t "$session" 1
sleep 0.3
tm send-keys -t "$session" 8 Enter
wait_for 6 shows "S E L E C T" || fail "no menu"

# Line view: channel numbers 1..6, process values that move.
tm send-keys -t "$session" F1
wait_for 3 row_has 6 "process variable" || fail "F1: no line view"
[[ "$(row 3)" == *"1      2      3      4      5      6"* ]] || fail "line view: channels 1..6 in row 3"
wait_for 20 eval '! row_has 6 "      0      0      0      0      0      0"' || fail "line view: no process values"
row_moves 6 20 || fail "line view: process values do not move"

# F6 pages by two, F7 back.
tm send-keys -t "$session" F6
wait_for 3 eval '[[ "$(row 3)" == *"3      4      5      6      7      8" ]]' || fail "F6: window not at 3"
tm send-keys -t "$session" F7
wait_for 3 eval '[[ "$(row 3)" == *"1      2      3      4      5      6" ]]' || fail "F7: window not back at 1"

# F9: the menu, once, on a cleared screen.
tm send-keys -t "$session" F9
wait_for 3 shows "S E L E C T" || fail "F9: no menu"
sleep 0.5
[[ "$(screen | grep -c 'S E L E C T')" == 1 ]] || fail "F9: menu shown more than once"
shows "process variable" && fail "F9: the line view was not cleared"

# Array view: the blocks and value rows that move.
tm send-keys -t "$session" F2
wait_for 3 row_has 1 "No    *   K0" || fail "F2: no array view"
row_has 19 "change parameter:" || fail "array view: no change box"
row_moves 20 20 || fail "array view: value rows do not move"
tm send-keys -t "$session" F6
wait_for 3 eval '[[ "$(row 2)" == "    5 ║"* ]]' || fail "array view F6: module 5 not shown"
tm send-keys -t "$session" F7
wait_for 3 eval '[[ "$(row 2)" == "    1 ║"* ]]' || fail "array view F7: module 1 not shown"
tm send-keys -t "$session" F9
wait_for 3 shows "S E L E C T" || fail "F9 from the array view: no menu"

# Bar graph: frame, X values that move, paging.
tm send-keys -t "$session" F4
wait_for 3 row_has 3 " nr    1" || fail "F4: no bar graph"
row_has 4 "┌───────┐" || fail "bar graph: no frame"
wait_for 10 row_has 20 "X " || fail "bar graph: no X line"
row_moves 20 20 || fail "bar graph: X values do not move"
tm send-keys -t "$session" F6
wait_for 3 row_has 3 " nr    5" || fail "bar graph F6: channels from 5 not shown"
tm send-keys -t "$session" F9
wait_for 3 shows "S E L E C T" || fail "F9 from the bar graph: no menu"
sleep 0.5
[[ "$(screen | grep -c 'S E L E C T')" == 1 ]] || fail "F9 from the bar graph: menu shown more than once"

tm send-keys -t "$session" F10
wait_for 5 test -s "$work/rc" || fail "F10 did not end the program"
[[ "$(cat "$work/rc")" == 0 ]] || fail "exit code $(cat "$work/rc")"
echo "views e2e: ok"
