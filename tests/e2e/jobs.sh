#!/usr/bin/env bash
# End-to-end: the built tempbus as scripts call it, without a terminal.
# Command-line mistakes end at once with status 2 and a message (before the
# console would start), the help lists every job, `show --json` of the golden
# file is JSON with 32 channels, and `diff` of the file and an edited copy
# names exactly the edited code.
#
# Usage: jobs.sh BUILD_DIR
# seconds: 2
set -euo pipefail
build=$(cd "${1:?usage: jobs.sh BUILD_DIR}" && pwd)
tempbus=$build/tempbus
golden=$(cd "$(dirname "$0")/.." && pwd)/golden/plant.par
# plant.par holds values the wire cannot carry (show says so with status 1);
# scan.par only what controllers sent.
scanned=$(cd "$(dirname "$0")/.." && pwd)/golden/scan.par
work=$(mktemp -d /tmp/tempbus-jobs-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect STATUS STDERR-TEXT ARGS...: the status and a line of stderr.
expect() {
  local status=$1 text=$2
  shift 2
  local got=0
  # No terminal on stdin: a console that got past the command line would
  # fail with another status.
  timeout 5 "$tempbus" "$@" </dev/null >"$work/out" 2>"$work/err" || got=$?
  [ "$got" -eq "$status" ] || fail "tempbus $*: status $got, expected $status ($(cat "$work/err"))"
  grep -qF -- "$text" "$work/err" || fail "tempbus $*: stderr lacks '$text': $(cat "$work/err")"
}

expect 2 "tempbus: --com1 tcp:plant-gw: no port; the form is tcp:HOST:PORT" --com1 tcp:plant-gw
expect 2 "Try 'tempbus --help'." --com1 tcp:plant-gw
expect 2 "cannot be given with --com1 or --com2" --demo --com2 /dev/ttyUSB1
expect 2 "unknown job 'backup'" backup
expect 2 "unknown option '--colour'" --colour
expect 2 "--channels must be 1..32, not 0" scan --channels 0
expect 2 "--channels must be 1..32, not 40" --channels 40
expect 2 "--interval must be more than 0 seconds, not 0" log --interval 0
expect 2 "Try 'tempbus help log'." log --interval 0
expect 2 "does not exist" scan --demo -o "$work/gone/nightly.par"
expect 2 "does not exist" log --demo -o "$work/gone/values.csv"
[ "$(ls -A "$work")" = "err
out" ] || fail "a refused job left files behind: $(ls -A "$work")"

# Help: the overview lists every job; a job's help lists its own options.
for args in "--help" "-h" "help"; do
  # shellcheck disable=SC2086
  "$tempbus" $args >"$work/help" || fail "tempbus $args failed"
  for job in scan load log show diff serve help; do
    grep -q "^  $job" "$work/help" || fail "tempbus $args does not list $job"
  done
done
"$tempbus" help load | grep -q -- "--transmit" || fail "help load lacks --transmit"
"$tempbus" log --help | grep -q -- "--interval S" || fail "log --help lacks --interval"

# show --json: JSON with 32 channels, names in UTF-8.
"$tempbus" show --json "$golden" >"$work/plant.json" 2>/dev/null || [ $? -eq 1 ] || fail "show --json failed"
python3 - "$work/plant.json" <<'EOF' || fail "show --json is not the expected JSON"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert len(doc["channels"]) == 32, len(doc["channels"])
assert doc["channels"][1]["name"] == "Kühlung", doc["channels"][1]["name"]
assert set(doc["channels"][0]["codes"]) >= {"K0", "H9", "G8", "L-", "L+", "W"}
EOF
[ "$("$tempbus" show "$golden" 2>/dev/null | wc -l)" -eq 33 ] || fail "show does not print a header and 32 rows"

# diff: the golden file against itself, then against a copy whose L+ of
# channel 9 was edited (record columns 33 at line positions 205..210).
"$tempbus" diff "$scanned" "$scanned" >"$work/same" || fail "diff of a file with itself did not exit 0"
[ ! -s "$work/same" ] || fail "diff of a file with itself printed: $(cat "$work/same")"
python3 - "$scanned" "$work/edited.par" <<'EOF'
import sys
lines = open(sys.argv[1], "rb").read().split(b"\r\n")
lines[8] = lines[8][:204] + b"  1234" + lines[8][210:]
open(sys.argv[2], "wb").write(b"\r\n".join(lines))
EOF
status=0
"$tempbus" diff "$scanned" "$work/edited.par" >"$work/diff" || status=$?
[ "$status" -eq 1 ] || fail "diff of differing files: status $status"
[ "$(wc -l <"$work/diff")" -eq 1 ] || fail "diff names more than the edit: $(cat "$work/diff")"
grep -Eq "^channel 9 L\+: -?[0-9]+ -> 1234$" "$work/diff" || fail "diff line: $(cat "$work/diff")"

# A bad file: the line and the reason, status 2, nothing on stdout.
head -n 4 "$golden" >"$work/cut.par"
expect 2 "cut.par: line 5: the file ends before this line" show "$work/cut.par"
head -c 1000 "$golden" >"$work/cut.par"  # four lines and a half
expect 2 "cut.par: line 5: not 217 characters long" show "$work/cut.par"
[ ! -s "$work/out" ] || fail "show of a bad file printed: $(cat "$work/out")"
echo "PASS: jobs"
