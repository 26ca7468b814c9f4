#!/usr/bin/env bash
# End-to-end: tempbus --demo in an 80x25 tmux pane. Opens the parameter view,
# moves the cursor to the setpoint W of channel 2, types a value and sees the
# simulated controller confirm it (mark "A" or "?", then "D" with the value);
# then names a channel in the module configuration and finds the name in the
# bar graph once the poll cycle has read the channel again.
#
# Usage: paramview.sh BUILD_DIR PART   (the directory holding the tempbus binary)
# parts: write name
# seconds: write=19 name=8
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
e2e_begin "${1:?usage: paramview.sh BUILD_DIR PART}"
part=${2:?usage: paramview.sh BUILD_DIR PART}
require_demo

# Columns FROM..TO of a row.
cols() {
  local r
  r=$(row "$1")
  printf '%s' "${r:$(($2 - 1)):$(($3 - $2 + 1))}"
}
field_is() { [ "$(cols "$1" "$2" "$3")" = "$4" ]; }

run_tempbus main --demo

# --- start-up: English, COM1, 8 channels ----------------------------------------
start_to_menu 8

case "$part" in
write)
  # --- parameter view, module 1 ---------------------------------------------------
  keys F3
  wait_for 5 row_has 2 "controller modul #  1" || fail "parameter view (after 5 s)"
  # Every channel of the module read ("D" = 68 in row 22) before the entry: a
  # parameter set that arrives redraws the page and drops an entry. The poll
  # cycle reads the parameter sets channel by channel from channel 1 on, so
  # module 1 is whole first. The page shows the marks as they were at its
  # last full drawing; paging there and back draws it anew.
  all_read() { [ "$(cols 22 37 76)" = "        68        68        68        68" ]; }
  drawn_all_read() {
    all_read && return 0
    keys F6 F7
    sleep 0.5
    all_read
  }
  wait_for 40 drawn_all_read || fail "channels 1..4 read (after 40 s)"

  # --- W of channel 2: 321, Enter ------------------------------------------------
  keys Right
  sleep 0.5
  keys -l 321
  sleep 0.5
  wait_for 3 field_is 6 49 56 "     321" || fail "the entry shown in the cursor field (after 3 s)"
  keys Enter
  # Function keys overtake keys still waiting in the keyboard queue, and a full
  # drawing drops a pending entry: let the view take the Enter first (at most
  # one exchange of 0.32 s plus the store's 0.1 s).
  sleep 0.6
  # Paging to module 2 and back draws the page at once: the channel is marked
  # for writing ("A" = 65) or written and waiting for its read-back ("?" = 63);
  # the read-back takes two more poll ticks of 0.55 s.
  keys F6
  wait_for 5 row_has 2 "controller modul #  2" || fail "module 2 (after 5 s)"
  keys F7
  wait_for 5 row_has 2 "controller modul #  1" || fail "back on module 1 (after 5 s)"
  pending() { field_is 22 47 56 "        65" || field_is 22 47 56 "        63"; }
  wait_for 3 pending || fail "channel 2 marked for writing (after 3 s)"
  # The simulated controller takes the write, the poll cycle reads channel 2
  # back ("D") and the next full drawing shows the controller's value.
  confirmed() { field_is 22 47 56 "        68" && field_is 6 47 56 "       321"; }
  wait_for 15 confirmed || fail "channel 2 confirmed by the controller (after 15 s)"

  keys F9
  wait_for 5 row_has 9 "S E L E C T  J O B" || fail "menu after F9 (after 5 s)"
  ;;

name)
  # --- name channel 2 -----------------------------------------------------------
  keys F8
  wait_for 5 row_has 1 "controller modul : 1" || fail "module configuration (after 5 s)"
  keys Down
  sleep 0.3
  keys -l "Öfen"
  wait_for 5 field_is 3 45 52 "    Öfen" || fail "the name typed (after 5 s)"
  keys Enter
  sleep 0.5
  keys F9
  wait_for 5 row_has 9 "S E L E C T  J O B" || fail "menu after the configuration (after 5 s)"

  # --- the bar graph shows the name once channel 2 is read again ---------------------
  keys F4
  wait_for 5 row_has 3 "nr    5" || fail "bar graph (after 5 s)"
  # the bar graph opens on channels 1..8
  wait_for 30 row_has 2 "Öfen" || fail "the name in the bar graph (after 30 s)"

  keys F9
  wait_for 5 row_has 9 "S E L E C T  J O B" || fail "menu after the bar graph (after 5 s)"
  ;;

*) fail "no part $part" ;;
esac

keys F10
wait_for 5 row_has 9 "STOP" || fail "stop banner (after 5 s)"
wait_for 5 tempbus_ended || fail "F10 did not end the program"
[[ "$(tempbus_exit_code)" == 0 ]] || fail "exit code $(tempbus_exit_code)"
echo "paramview e2e: ok"
