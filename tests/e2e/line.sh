#!/usr/bin/env bash
# The built tempbus keeps its line, in tmux: the simulator on a
# pseudo-terminal is ended and started again on the same path, and a TCP
# simulator is restarted on its port. Each time SELECT JOB names the lost
# line, and without a key pressed the program polls again within 3 s of the
# line's return and the notice goes (parts pty, tcp). A second tempbus on a
# device server that serves another client is told so once nothing has
# answered for 10 s (part busy).
# parts: pty tcp busy
# seconds: pty=10 tcp=9 busy=14
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
e2e_begin "${1:?usage: line.sh BUILD_DIR PART}"
part=${2:?usage: line.sh BUILD_DIR PART}
on_fail() { for f in "$work"/*.log; do echo "--- $f (tail)"; tail -n 5 "$f"; done; }

# Whether the simulator's log LOG shows an answered request.
answering() { grep -q ': answered' "$1" 2>/dev/null; }
notice_gone() { row_is 14 ""; }
elapsed_ms() { echo $(( (${EPOCHREALTIME/./} - ${1/./}) / 1000 )); }

# Ends the simulator SIM_PID and waits until it is gone.
end_sim() {
  kill -TERM "$1"
  wait_for 5 bash -c '! kill -0 "$0" 2>/dev/null' "$1" || fail "the simulator did not end"
}

case "$part" in
pty)
  # --- a pseudo-terminal that goes away and comes back on the same path -------
  start_sim "$work/bus" --channels 8 --log "$work/pty1.log"
  run_tempbus main --com1 "$work/bus"
  start_to_menu 8
  wait_for 10 answering "$work/pty1.log" || fail "no polling on the pseudo-terminal"
  notice_gone || fail "a notice before anything was lost"

  end_sim "$sim_pid"
  wait_for 5 row_has 14 "COM1: $work/bus lost: " || fail "no notice of the lost line"
  wait_for 5 row_has 14 "lost: no such file or directory" || fail "the notice does not say the path is gone"
  # The program stays on SELECT JOB, and the views still open.
  keys F1
  wait_for 3 row_has 6 "process variable" || fail "the line view does not open while the line is lost"
  wait_for 3 row_has 1 "data transmission incomplete or incorrect" || fail "no banner while the line is lost"
  keys F9
  wait_for 3 row_has 14 "lost: no such file or directory" || fail "the notice is not back on SELECT JOB"

  start_sim "$work/bus" --channels 8 --log "$work/pty2.log"
  back_from=$EPOCHREALTIME
  wait_for 3 answering "$work/pty2.log" || fail "not polling within 3 s of the pseudo-terminal's return"
  echo "pseudo-terminal: polling again after $(elapsed_ms "$back_from") ms"
  wait_for 2 notice_gone || fail "the notice stayed after the line came back"
  stop_tempbus
  ;;

tcp | busy)
  # --- a TCP device server ------------------------------------------------------
  spawn "$sim_binary" --channels 8 --tcp 0 --log "$work/tcp1.log" >"$work/tcp.out" 2>&1
  tcp_pid=$spawned_pid
  wait_for 5 grep -q 'bus on tcp:' "$work/tcp.out" || fail "the TCP simulator did not start"
  address=$(sed -n 's/^tempbus-sim: bus on //p' "$work/tcp.out")
  port=${address##*:}

  run_tempbus tcp --com1 "$address"
  start_to_menu 8
  wait_for 10 answering "$work/tcp1.log" || fail "no polling over TCP"

  if [[ $part == busy ]]; then
    # A second tempbus on the same server is queued but never served.
    run_tempbus second --com1 "$address"
    start_to_menu 8
    wait_for 15 row_has 14 "COM1: no controller has answered for 10 s; $address may" ||
      fail "the second client was not told that nothing answers"
    stop_tempbus
    target="$session:tcp"
    stop_tempbus
  else
    # Restarted on its port.
    end_sim "$tcp_pid"
    wait_for 5 row_has 14 "COM1: $address lost: " || fail "no notice of the lost connection"
    wait_for 5 row_has 14 "connection refused ─ trying again" || fail "the notice does not say the server refuses"

    spawn "$sim_binary" --channels 8 --tcp "$port" --log "$work/tcp2.log" >"$work/tcp2.out" 2>&1
    back_from=$EPOCHREALTIME
    wait_for 3 answering "$work/tcp2.log" || fail "not polling within 3 s of the server's return"
    echo "TCP: polling again after $(elapsed_ms "$back_from") ms"
    wait_for 2 notice_gone || fail "the notice stayed after the server came back"
    stop_tempbus
  fi
  ;;

*) fail "no part $part" ;;
esac

echo "line e2e $part: ok"
