#!/usr/bin/env bash
# End-to-end: the built tempbus in an 80x25 tmux pane with a pseudo-terminal
# as COM1. Walks the start-up (title, language, port dialogue, channel count)
# to the SELECT JOB menu, checks the screen texts and colours, the notice of a
# too small window and Esc+digit as F-keys, shows that a second instance finds
# the port in use, stops with F10 and checks that the terminal is back as it
# was.
#
# Usage: foundation.sh BUILD_DIR   (the directory holding the tempbus binary)
set -euo pipefail

build_dir=$(cd "${1:?usage: foundation.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
binary="$build_dir/tempbus"
[ -x "$binary" ] || { echo "no tempbus in $build_dir" >&2; exit 1; }

work=$(mktemp -d)
socket="tempbus-e2e-$$-$RANDOM"
holder_pid=""
tmx() { LC_ALL=C.UTF-8 TERM=xterm-256color tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmx kill-server >/dev/null 2>&1 || true
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- screen of ${target:-?} ----" >&2
  tmx capture-pane -p -t "${target:-e2e:0}" >&2 || true
  exit 1
}

# The stand-in serial line.
python3 "$here/pty_holder.py" "$work/com1" "$work/com1.log" &
holder_pid=$!
for _ in $(seq 50); do [ -e "$work/com1" ] && break; sleep 0.1; done
[ -e "$work/com1" ] || fail "the pseudo-terminal did not appear"

# One pane runs tempbus between two snapshots of the terminal settings.
run_in_pane() {  # NAME ARGS...
  local name=$1
  shift
  printf '%s\n' "stty -g > $work/$name.stty-before" \
    "$binary $* ; echo \"EXIT=\$?\"" \
    "stty -g > $work/$name.stty-after" \
    "sleep 600" >"$work/$name.sh"
}
run_in_pane first --com1 "$work/com1"
tmx new-session -d -s e2e -x 80 -y 25 "bash $work/first.sh"
target=e2e:0

row() { tmx capture-pane -p -t "$target" | sed -n "${1}p" | sed 's/ *$//'; }

wait_row() {  # ROW TEXT [SECONDS]
  local want got deadline
  want=$(printf '%s' "$2" | sed 's/ *$//')
  deadline=$(($(date +%s) + ${3:-10}))
  while :; do
    got=$(row "$1")
    [ "$got" = "$want" ] && return 0
    [ "$(date +%s)" -ge "$deadline" ] && fail "row $1: expected '$want', got '$got'"
    sleep 0.1
  done
}

wait_screen() {  # TEXT [SECONDS]
  local deadline=$(($(date +%s) + ${2:-10}))
  until tmx capture-pane -p -t "$target" | grep -qF -- "$1"; do
    [ "$(date +%s)" -ge "$deadline" ] && fail "'$1' did not appear"
    sleep 0.1
  done
}

expect_row() {  # ROW TEXT
  local got
  got=$(row "$1")
  [ "$got" = "$(printf '%s' "$2" | sed 's/ *$//')" ] || fail "row $1: expected '$2', got '$got'"
}

# The colours of each cell of a row, as letters: `classes` maps SGR colour
# pairs to letters ("37/44=N,30/47=K"); an unlisted pair shows as "?" and a
# blank cell as ".".
colours() {  # ROW CLASSES
  tmx capture-pane -p -e -N -t "$target" | python3 -c '
import re, sys
row, classes = int(sys.argv[1]), dict(kv.split("=") for kv in sys.argv[2].split(","))
fg, bg, out = "39", "49", []
lines = sys.stdin.read().split("\n")
# Colours carry over from line to line: follow them from the top.
for esc, ch in re.findall(r"\x1b\[([0-9;]*)m|(.)", "\n".join(lines[:row]), re.S):
    if ch == "\n":
        out = []
        continue
    if ch:
        out.append("." if ch == " " and (fg + "/" + bg) not in classes else classes.get(fg + "/" + bg, "?"))
        continue
    codes = [int(c) if c else 0 for c in esc.split(";")]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0: fg, bg = "39", "49"
        elif 30 <= c <= 37 or 90 <= c <= 97 or c == 39: fg = str(c)
        elif 40 <= c <= 47 or 100 <= c <= 107 or c == 49: bg = str(c)
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            n = codes[i + 2]
            name = str((30 if n < 8 else 82) + n) if n < 16 else "x" + str(n)
            if c == 38: fg = name
            else: bg = str(int(name) + 10) if name.isdigit() else name
            i += 2
        i += 1
print("".join(out))
' "$1" "$2"
}

# --- title ------------------------------------------------------------------
wait_row 19 "                          H a l v o r i n e   G m b H " 10
expect_row 22 "        DEMO - Programm  vx2600     V  1.2"
expect_row 23 "        T 2600 Schnittstelle zu PC        "
expect_row 24 "                                                      Best. Nr.:  KPL6139"
# The emblem in red on blue and the firm in white on blue: the PC's colour
# numbers reach the terminal as the right colours.
emblem=$(colours 2 "31/44=R")
[[ "$emblem" =~ ^[R.]*R[R.]*$ ]] || fail "emblem row 2 not red on blue: $emblem"
firm=$(colours 19 "97/44=W")
[[ "$firm" == *WWWW* && "$firm" != *"?"* ]] || fail "row 19 not white on blue: $firm"

# --- language ---------------------------------------------------------------
wait_row 17 "                         input :" 10
[[ "$(row 9)" == *"OR"* ]] || fail "no DEUTSCH OR ENGLISH on row 9"
tmx send-keys -t "$target" x  # not offered: ignored
tmx send-keys -t "$target" e

# --- port and channel count -------------------------------------------------
wait_row 12 "      serial port :  com1   type \`1\`" 10
expect_row 13 "                     com2   type \`2\`"
wait_row 15 "           input  :"
tmx send-keys -t "$target" 3  # refused: its echo is blanked again
sleep 0.3
wait_row 15 "           input  :" 2
tmx send-keys -t "$target" 1
wait_row 18 "     last used channel (32 max)" 5
wait_row 19 "      type number :" 5
tmx send-keys -t "$target" 8 Enter

# --- menu -------------------------------------------------------------------
wait_row 9 "                        S E L E C T  J O B ! ! !" 10
wait_row 25 "1 line  2array  3param  4bargr  5       6rd fil 7wr fil 8config 9       10stop" 5
# Key numbers in the normal colours (light grey on blue), labels black on
# light grey; the empty labels of F5 and F9 in the normal colours.
want="NKKKKKKN"; want+="NKKKKKKN"; want+="NKKKKKKN"; want+="NKKKKKKN"; want+="NNNNNNNN"
want+="NKKKKKKN"; want+="NKKKKKKN"; want+="NKKKKKKN"; want+="NNNNNNNN"; want+="NNKKKKKN"
got=$(colours 25 "37/44=N,30/47=K")
[ "$got" = "$want" ] || fail "soft-key colours: expected $want, got $got"

# --- a window smaller than 80x25 shows a notice until it is enlarged ---------
tmx resize-window -t "$target" -x 60 -y 20
wait_screen "needs a terminal of 80 x 25 characters" 5
tmx resize-window -t "$target" -x 80 -y 25
wait_row 9 "                        S E L E C T  J O B ! ! !" 5
wait_row 25 "1 line  2array  3param  4bargr  5       6rd fil 7wr fil 8config 9       10stop" 5

# --- Esc and a digit stand for F1..F10 --------------------------------------
tmx send-keys -t "$target" Escape 1  # F1: the line view
wait_screen "6chan + 7chan -" 5
tmx send-keys -t "$target" Escape 9  # F9: back to the menu
wait_row 9 "                        S E L E C T  J O B ! ! !" 5
wait_row 25 "1 line  2array  3param  4bargr  5       6rd fil 7wr fil 8config 9       10stop" 5

# --- a second instance finds COM1 in use ------------------------------------
run_in_pane second --com1 "$work/com1"
tmx new-window -d -t e2e:1 "bash $work/second.sh"
target=e2e:1
wait_row 17 "                         input :" 10
tmx send-keys -t "$target" e
wait_row 15 "           input  :" 10
tmx send-keys -t "$target" 1
wait_row 19 "      type number :" 5
tmx send-keys -t "$target" 4 Enter
deadline=$(($(date +%s) + 10))
until tmx capture-pane -p -t "$target" | grep -q "EXIT="; do
  [ "$(date +%s)" -ge "$deadline" ] && fail "the second instance did not end"
  sleep 0.1
done
screen=$(tmx capture-pane -p -t "$target")
[[ "$screen" == "tempbus: "*"$work/com1: port in use"* ]] || fail "no 'port in use' message"
[[ "$screen" == *"EXIT=1"* ]] || fail "the second instance did not end with exit code 1"

# --- stop -------------------------------------------------------------------
target=e2e:0
tmx send-keys -t "$target" F10
wait_row 9 "              *****************  STOP  ***************** " 5
deadline=$(($(date +%s) + 10))
until [ -e "$work/first.stty-after" ]; do
  [ "$(date +%s)" -ge "$deadline" ] && fail "tempbus did not end after F10"
  sleep 0.1
done
[[ "$(tmx capture-pane -p -t "$target")" == *"EXIT=0"* ]] || fail "F10 did not end with exit code 0"

# --- the terminal is restored -----------------------------------------------
cmp -s "$work/first.stty-before" "$work/first.stty-after" || fail "terminal settings not restored"
[ "$(tmx display -p -t "$target" '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"
[ "$(tmx display -p -t "$target" '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
[[ "$(tmx capture-pane -p -t "$target")" != *"STOP"* ]] || fail "the program's screen is still shown"

echo "foundation e2e: ok"
