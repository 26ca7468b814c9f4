#!/usr/bin/env bash
# The built tempbus with its simulated bus (--demo) in tmux, working in a
# temporary directory: F7 scans the bus and writes a parameter file of 32
# lines of 217 characters + CR LF; F6 loads it back with transmission; the
# SELECT JOB screen follows each. The load reads the file F7 writes for the
# simulated bus (tests/golden/sim_bus.par, which busjobs.sh checks F7 against).
# parts: save load
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
e2e_begin "${1:?usage: files.sh BUILD_DIR PART}"
part=${2:?usage: files.sh BUILD_DIR PART}
require_demo
on_fail() { echo "--- directory"; ls -la "$work"; }

run_tempbus main --demo
start_to_menu 8

case "$part" in
save)
  # --- save -----------------------------------------------------------------
  keys F7
  wait_for 5 shows 'into  file.par                         (y/n) :' || fail "no save confirmation"
  keys y Enter
  wait_for 5 shows 'read parameters of all controllers on interface' || fail "no bus scan display"
  wait_for 5 shows 'channel No :' || fail "no bus scan channel line"
  wait_for 70 shows 'type path/filename             (without .par) :' || fail "no file name prompt after the bus scan"
  keys plant Enter
  wait_for 30 test -f "$work/plant.par" || fail "no plant.par written"
  wait_for 10 shows 'S E L E C T  J O B' || fail "no menu after the save"
  shows 'file not saved' && fail "a failure notice after the save"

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
