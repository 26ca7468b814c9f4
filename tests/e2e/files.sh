#!/usr/bin/env bash
# The built tempbus with its simulated bus (--demo) in tmux, working in a
# temporary directory: F7 scans the bus and writes a parameter file of 32
# lines of 217 characters + CR LF; F6 loads it back with transmission; the
# SELECT JOB screen follows each. The load reads the file F7 writes for the
# simulated bus (tests/golden/sim_bus.par, which busjobs.sh checks F7 against).
# The save runs with --modbus (and --mqtt when a Mosquitto broker is
# installed): a client reading every second through the bus scan, the file
# name entry and the writing gets every answer in time and is never dropped,
# and a get on the broker is answered during the scan and at the file name
# prompt (TEMPBUS_E2E_NAME_WAIT=S waits S seconds at the prompt before typing,
# for a longer dialogue).
# parts: save load
# seconds: save=20 load=6
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/ports.bash"
e2e_begin "${1:?usage: files.sh BUILD_DIR PART}"
part=${2:?usage: files.sh BUILD_DIR PART}
require_demo
on_fail() { echo "--- directory"; ls -la "$work"; }

case "$part" in
save)
  mb_port=$(free_port)
  mqtt=()
  if [[ -x /usr/sbin/mosquitto ]] && command -v mosquitto_sub >/dev/null; then
    source "$(dirname "$0")/lib/broker.bash"
    # The broker's files stay out of the directory the save writes into.
    work=$e2e_tmp broker_setup
    work=$e2e_tmp broker_user hall1
    start_broker
    mqtt=(--mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-auth "$e2e_tmp/hall1.auth" --mqtt-id hall1)
  fi
  # The refusal of a get for channel 9, off the bus, comes back within 2 s.
  get_answered() {  # WHEN
    [[ ${#mqtt[@]} -gt 0 ]] || return 0
    mosquitto_sub -C 1 -W 3 -t tempbus/hall1/channel/9/result >"$e2e_tmp/get.out" 2>/dev/null &
    local sub=$! start
    sleep 0.3
    start=$(date +%s%N)
    mosquitto_pub -t tempbus/hall1/channel/9/get -m now
    wait "$sub" || true
    grep -q '"refused"' "$e2e_tmp/get.out" || fail "no answer to a get $1"
    local ms=$(( ($(date +%s%N) - start) / 1000000 ))
    (( ms < 2000 )) || fail "a get $1 was answered after $ms ms"
    mqtt_figures+=" $1: ${ms} ms;"
  }
  mqtt_figures=""
  run_tempbus main --demo --modbus "$mb_port" "${mqtt[@]}"
  start_to_menu 8
  if [[ ${#mqtt[@]} -gt 0 ]]; then
    wait_for 10 bash -c '[[ $(mosquitto_sub --retained-only -C 1 -W 1 -t tempbus/hall1/status 2>/dev/null) == online ]]' ||
      fail "the bridge is not online"
  fi
  spawn python3 "$(dirname "$0")/modbus_poll.py" "$mb_port" "$e2e_tmp/poll.txt"
  poller_pid=$spawned_pid
  wait_for 10 test -e "$e2e_tmp/poll.txt.up" || fail "the Modbus client did not connect"
  # --- save -----------------------------------------------------------------
  dialogue_start=$(date +%s)
  keys F7
  wait_for 5 shows 'into  file.par                         (y/n) :' || fail "no save confirmation"
  keys y Enter
  wait_for 5 shows 'read parameters of all controllers on interface' || fail "no bus scan display"
  wait_for 5 shows 'channel No :' || fail "no bus scan channel line"
  get_answered "during the bus scan"
  wait_for 70 shows 'type path/filename             (without .par) :' || fail "no file name prompt after the bus scan"
  sleep "${TEMPBUS_E2E_NAME_WAIT:-0}"
  get_answered "at the file name prompt"
  keys plant Enter
  wait_for 30 test -f "$work/plant.par" || fail "no plant.par written"
  wait_for 10 shows 'S E L E C T  J O B' || fail "no menu after the save"
  shows 'file not saved' && fail "a failure notice after the save"
  dialogue_seconds=$(( $(date +%s) - dialogue_start ))
  kill -TERM "$poller_pid" 2>/dev/null || true  # gone already if it was dropped
  wait_for 5 test -s "$e2e_tmp/poll.txt" || fail "the Modbus client left no summary"
  poll=$(cat "$e2e_tmp/poll.txt")
  [[ "$poll" =~ requests=([0-9]+)\ answered=([0-9]+)\ late=0\ dropped=0 ]] || fail "the Modbus client: $poll"
  (( BASH_REMATCH[1] == BASH_REMATCH[2] && BASH_REMATCH[1] + 1 >= dialogue_seconds )) ||
    fail "the Modbus client through a ${dialogue_seconds}-s save: $poll"
  echo "a Modbus client through the ${dialogue_seconds}-s save: $poll"
  if [[ ${#mqtt[@]} -gt 0 ]]; then
    ! grep -q 'exceeded timeout' "$broker_dir/broker.log" || fail "the broker timed the bridge out"
    echo "MQTT gets answered:$mqtt_figures"
  fi

  [[ "$(ls -A "$work")" == "plant.par" ]] || fail "other files than plant.par: $(ls -A "$work")"
  size=$(stat -c %s "$work/plant.par")
  (( size == 32 * 219 )) || fail "plant.par has $size bytes"
  LC_ALL=C awk '
    { n++
      if (length($0) != 218 || substr($0, 218, 1) != "\r" || substr($0, 1, 1) != "\"" || substr($0, 217, 1) != "\"") bad = 1
      # G4 stands at line positions 169..174: the demo bus answered channels 1..8.
      if (n <= 8 && substr($0, 169, 6) + 0 <= 0) bad = 1
      # Beyond bus_last 8: address = channel number.
      if (n > 8 && substr($0, 13, 6) + 0 != n) bad = 1 }
    END { exit !(n == 32 && !bad) }' "$work/plant.par" || fail "plant.par is not 32 records of 217 characters + CR LF"
  ;;

load)
  # The load's progress lines stand as long as they do for a user, so the
  # script can see one; the start-up's pauses are cut to the same 0.3 s.
  TEMPBUS_TEXT_PAUSE=0.3
  run_tempbus main --demo
  start_to_menu 8
  cp "$(cd "$(dirname "$0")/.." && pwd)/golden/sim_bus.par" "$work/plant.par"
  # --- load with transmit ---------------------------------------------------
  keys F6
  wait_for 5 shows 'parameters until controller 8    will be destroyed' || fail "no load warning"
  wait_for 5 shows 'and loaded from   file.par .          (y/n) :' || fail "no load confirmation"
  keys y Enter
  wait_for 5 shows 'type path/filename              (without .par) :' || fail "no load file name prompt"
  keys plant Enter
  wait_for 5 shows 'transmit parameters to controller moduls (y/n) :' || fail "no transmit question"
  keys y Enter
  wait_for 5 shows 'reading channel' || fail "no load progress"
  wait_for 15 shows 'S E L E C T  J O B' || fail "no menu after the load"
  shows 'file not loaded' && fail "a failure notice after the load"
  ;;

*) fail "no part $part" ;;
esac

stop_tempbus
echo "files e2e $part: ok"
