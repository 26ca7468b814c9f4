#!/usr/bin/env bash
# End-to-end: the built tempbus in an 80x25 tmux pane with a pseudo-terminal
# as COM1. Walks the start-up (title, language, port dialogue, channel count)
# to the SELECT JOB menu, checks the screen texts and colours, the notice of a
# too small window and Esc+digit as F-keys, shows that a second instance finds
# the port in use, stops with F10 and checks that the terminal is back as it
# was, also after SIGQUIT.
#
# Usage: foundation.sh BUILD_DIR   (the directory holding the tempbus binary)
# seconds: 14
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
e2e_begin "${1:?usage: foundation.sh BUILD_DIR}"

# The start-up as a user sees it, with its pauses.
unset TEMPBUS_TEXT_PAUSE

# The stand-in serial line.
start_pty_holder "$work/com1" "$work/com1.log"

run_tempbus first --com1 "$work/com1"

wait_row() {  # ROW TEXT [SECONDS]
  wait_for "${3:-10}" row_is "$1" "$2" || fail "row $1: expected '$2', got '$(row "$1")'"
}

expect_row() {  # ROW TEXT
  row_is "$1" "$2" || fail "row $1: expected '$2', got '$(row "$1")'"
}

wait_screen() {  # TEXT [SECONDS]
  wait_for "${2:-10}" shows "$1" || fail "'$1' did not appear"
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
keys x  # not offered: ignored
keys e

# --- port and channel count -------------------------------------------------
wait_row 12 "      serial port :  com1   type \`1\`" 10
expect_row 13 "                     com2   type \`2\`"
wait_row 15 "           input  :"
keys 3  # refused: its echo is blanked again
sleep 0.3
wait_row 15 "           input  :" 2
keys 1
wait_row 18 "     last used channel (32 max)" 5
wait_row 19 "      type number :" 5
keys 8 Enter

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
# Keys typed under the notice are dropped: F1 (Esc 1) opens no view.
tmx resize-window -t "$target" -x 60 -y 20
wait_screen "needs a terminal of 80 x 25 characters" 5
keys Escape 1
sleep 0.5
tmx resize-window -t "$target" -x 80 -y 25
wait_row 9 "                        S E L E C T  J O B ! ! !" 5
wait_row 25 "1 line  2array  3param  4bargr  5       6rd fil 7wr fil 8config 9       10stop" 5
sleep 0.5
[[ "$(screen)" != *"6chan + 7chan -"* ]] || fail "a key typed under the too-small notice opened the line view"

# --- Esc and a digit stand for F1..F10 --------------------------------------
keys Escape 1  # F1: the line view
wait_screen "6chan + 7chan -" 5
keys Escape 9  # F9: back to the menu
wait_row 9 "                        S E L E C T  J O B ! ! !" 5
wait_row 25 "1 line  2array  3param  4bargr  5       6rd fil 7wr fil 8config 9       10stop" 5

# --- a second instance finds COM1 in use ------------------------------------
export TEMPBUS_TEXT_PAUSE=0  # the title was seen above
run_tempbus second --com1 "$work/com1"
answer_startup 4
wait_for 10 tempbus_ended || fail "the second instance did not end"
[[ "$(screen)" == "tempbus: "*"$work/com1: port in use"* ]] || fail "no 'port in use' message"
[[ "$(tempbus_exit_code)" == 1 ]] || fail "the second instance did not end with exit code 1"

# --- stop -------------------------------------------------------------------
target=$session:first
keys F10
wait_row 9 "              *****************  STOP  ***************** " 5
wait_for 10 tempbus_ended || fail "tempbus did not end after F10"
[[ "$(tempbus_exit_code)" == 0 ]] || fail "F10 did not end with exit code 0"

# --- the terminal is restored -----------------------------------------------
cmp -s "$(tempbus_file stty-before)" "$(tempbus_file stty-after)" || fail "terminal settings not restored"
[ "$(tmx display -p -t "$target" '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"
[ "$(tmx display -p -t "$target" '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
[[ "$(screen)" != *"STOP"* ]] || fail "the program's screen is still shown"

# --- SIGQUIT ends the program and restores the terminal as well --------------
run_tempbus quit --com1 "$work/com1"
start_to_menu 8
kill -QUIT "$(tempbus_pid)"
wait_for 10 tempbus_ended || fail "tempbus did not end on SIGQUIT"
[[ "$(tempbus_exit_code)" == 131 ]] || fail "SIGQUIT: exit code $(tempbus_exit_code), expected 131"
cmp -s "$(tempbus_file stty-before)" "$(tempbus_file stty-after)" || fail "SIGQUIT: terminal settings not restored"
[ "$(tmx display -p -t "$target" '#{alternate_on}')" = 0 ] || fail "SIGQUIT: still on the alternate screen"
[[ "$(screen)" != *"S E L E C T"* ]] || fail "SIGQUIT: the program's screen is still shown"

echo "foundation e2e: ok"
