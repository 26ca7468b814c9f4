#!/usr/bin/env bash
# The monitoring views of the built tempbus on its simulated bus (--demo), in
# tmux: the line, array and bar-graph views show moving values, F6/F7 page,
# and F9 returns to the SELECT JOB screen exactly once.
# seconds: 12
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
e2e_begin "${1:?usage: views.sh BUILD_DIR}"
require_demo

# Waits up to $2 seconds for row $1 to differ from what it shows now.
row_moves() {
  local r=$1 limit=$2 first
  first=$(row "$r")
  wait_for "$limit" eval '[[ "$(row '"$r"')" != "$first" ]]'
}

run_tempbus main --demo
start_to_menu 8

# Line view: channel numbers 1..6, process values that move.
keys F1
wait_for 3 row_has 6 "process variable" || fail "F1: no line view"
[[ "$(row 3)" == *"1      2      3      4      5      6"* ]] || fail "line view: channels 1..6 in row 3"
wait_for 20 eval '! row_has 6 "      0      0      0      0      0      0"' || fail "line view: no process values"
row_moves 6 20 || fail "line view: process values do not move"

# F6 pages by two, F7 back.
keys F6
wait_for 3 eval '[[ "$(row 3)" == *"3      4      5      6      7      8" ]]' || fail "F6: window not at 3"
keys F7
wait_for 3 eval '[[ "$(row 3)" == *"1      2      3      4      5      6" ]]' || fail "F7: window not back at 1"

# F9: the menu, once, on a cleared screen.
keys F9
wait_for 3 shows "S E L E C T" || fail "F9: no menu"
sleep 0.5
[[ "$(screen | grep -c 'S E L E C T')" == 1 ]] || fail "F9: menu shown more than once"
shows "process variable" && fail "F9: the line view was not cleared"

# Array view: the blocks and value rows that move.
keys F2
wait_for 3 row_has 1 "No    *   K0" || fail "F2: no array view"
row_has 19 "change parameter:" || fail "array view: no change box"
row_moves 20 20 || fail "array view: value rows do not move"
keys F6
wait_for 3 eval '[[ "$(row 2)" == "    5 ║"* ]]' || fail "array view F6: module 5 not shown"
keys F7
wait_for 3 eval '[[ "$(row 2)" == "    1 ║"* ]]' || fail "array view F7: module 1 not shown"
keys F9
wait_for 3 shows "S E L E C T" || fail "F9 from the array view: no menu"

# Bar graph: frame, X values that move, paging.
keys F4
wait_for 3 row_has 3 " nr    1" || fail "F4: no bar graph"
row_has 4 "┌───────┐" || fail "bar graph: no frame"
wait_for 10 row_has 20 "X " || fail "bar graph: no X line"
row_moves 20 20 || fail "bar graph: X values do not move"
keys F6
wait_for 3 row_has 3 " nr    5" || fail "bar graph F6: channels from 5 not shown"
keys F9
wait_for 3 shows "S E L E C T" || fail "F9 from the bar graph: no menu"
sleep 0.5
[[ "$(screen | grep -c 'S E L E C T')" == 1 ]] || fail "F9 from the bar graph: menu shown more than once"

stop_tempbus
echo "views e2e: ok"
