#!/usr/bin/env bash
# End-to-end: tempbus --demo in an 80x25 tmux pane. Opens the parameter view,
# moves the cursor to the setpoint W of channel 6, types a value and sees the
# simulated controller confirm it (mark "A" or "?", then "D" with the value);
# then names a channel in the module configuration and finds the name in the
# bar graph once the poll cycle has read the channel again.
#
# Usage: paramview.sh BUILD_DIR   (the directory holding the tempbus binary)
set -euo pipefail
export LC_ALL=C.UTF-8  # columns count characters, not bytes

build_dir=$(cd "${1:?usage: paramview.sh BUILD_DIR}" && pwd)
binary="$build_dir/tempbus"
[ -x "$binary" ] || { echo "no tempbus in $build_dir" >&2; exit 1; }
if ! "$binary" --help 2>&1 | grep -q -- '--demo'; then
  echo "skipped: $binary has no --demo"
  exit 0
fi

socket="tempbus-paramview-$$-$RANDOM"
tmx() { LC_ALL=C.UTF-8 TERM=xterm-256color tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() { tmx kill-server >/dev/null 2>&1 || true; }
trap cleanup EXIT
target=pv:0

fail() {
  echo "FAIL: $*" >&2
  echo "---- screen ----" >&2
  tmx capture-pane -p -t "$target" >&2 || true
  exit 1
}

row() { tmx capture-pane -p -t "$target" | sed -n "${1}p"; }
# Columns FROM..TO of a row.
cols() {
  local r
  r=$(row "$1")
  printf '%s' "${r:$(($2 - 1)):$(($3 - $2 + 1))}"
}

wait_for() {  # SECONDS WHAT COMMAND...
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || fail "$what (after ${limit} s)"
    sleep 0.1
  done
}
row_has() { [[ "$(row "$1")" == *"$2"* ]]; }
field_is() { [ "$(cols "$1" "$2" "$3")" = "$4" ]; }

tmx new-session -d -s pv -x 80 -y 25 "$binary --demo; sleep 600"

# --- start-up: title, English, COM1, 8 channels --------------------------------
wait_for 10 "title screen" row_has 19 "H a l v o r i n e"
wait_for 10 "language prompt" row_has 17 "input :"
tmx send-keys -t "$target" e
wait_for 10 "port prompt" row_has 15 "input  :"
tmx send-keys -t "$target" 1
wait_for 5 "channel prompt" row_has 19 "type number :"
tmx send-keys -t "$target" 8 Enter
wait_for 10 "menu" row_has 9 "S E L E C T  J O B"

# --- parameter view, module 2 ---------------------------------------------------
tmx send-keys -t "$target" F3
wait_for 5 "parameter view" row_has 2 "controller modul #  1"
tmx send-keys -t "$target" F6
wait_for 5 "module 2" row_has 2 "controller modul #  2"
# Every channel of the module read ("D" = 68 in row 22) before the entry.
all_read() { [ "$(cols 22 37 76)" = "        68        68        68        68" ]; }
wait_for 40 "channels 5..8 read" all_read

# --- W of channel 6: 321, Enter ------------------------------------------------
tmx send-keys -t "$target" Right
sleep 0.5
tmx send-keys -t "$target" -l 321
sleep 0.5
wait_for 3 "the entry shown in the cursor field" field_is 6 49 56 "     321"
tmx send-keys -t "$target" Enter
# Function keys overtake keys still waiting in the keyboard queue, and a full
# drawing drops a pending entry: let the view take the Enter first (at most
# one exchange of 0.32 s plus the store's 0.1 s).
sleep 0.6
# Paging there and back draws the page at once: the channel is marked for
# writing ("A" = 65) or written and waiting for its read-back ("?" = 63); the
# read-back takes two more poll ticks of 0.55 s.
tmx send-keys -t "$target" F7 F6
pending() { field_is 22 47 56 "        65" || field_is 22 47 56 "        63"; }
wait_for 3 "channel 6 marked for writing" pending
# The simulated controller takes the write, the poll cycle reads channel 6
# back ("D") and the next full drawing shows the controller's value.
confirmed() { field_is 22 47 56 "        68" && field_is 6 47 56 "       321"; }
wait_for 15 "channel 6 confirmed by the controller" confirmed

tmx send-keys -t "$target" F9
wait_for 5 "menu after F9" row_has 9 "S E L E C T  J O B"

# --- name channel 2 -----------------------------------------------------------
tmx send-keys -t "$target" F8
wait_for 5 "module configuration" row_has 1 "controller modul : 1"
tmx send-keys -t "$target" Down
sleep 0.3
tmx send-keys -t "$target" -l "Öfen"
wait_for 5 "the name typed" field_is 3 45 52 "    Öfen"
tmx send-keys -t "$target" Enter
sleep 0.5
tmx send-keys -t "$target" F9
wait_for 5 "menu after the configuration" row_has 9 "S E L E C T  J O B"

# --- the bar graph shows the name once channel 2 is read again ---------------------
tmx send-keys -t "$target" F4
wait_for 5 "bar graph" row_has 3 "nr    5"
tmx send-keys -t "$target" F6  # channels 1..8
wait_for 30 "the name in the bar graph" row_has 2 "Öfen"

tmx send-keys -t "$target" F9
wait_for 5 "menu after the bar graph" row_has 9 "S E L E C T  J O B"
tmx send-keys -t "$target" F10
wait_for 5 "stop banner" row_has 9 "STOP"
echo "paramview e2e: ok"
