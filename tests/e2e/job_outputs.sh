#!/usr/bin/env bash
# Where the jobs write: standard output that cannot take the data ends a job
# with status 2 and the reason; scan refuses a link another user planted in a
# shared directory before it touches the bus; log starts a new line after a
# row an earlier run left torn, and writes to standard output with -o -.
# seconds: 15
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
e2e_begin "${1:?usage: job_outputs.sh BUILD_DIR}"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

status=0
"$binary" show "$source_dir/tests/golden/scan.par" >/dev/full 2>"$work/full.err" || status=$?
[[ $status == 2 ]] || fail "show into /dev/full: status $status"
grep -qx "tempbus: standard output: no space left on device" "$work/full.err" || fail "show: $(cat "$work/full.err")"

# A link in a sticky directory that every user may write to.
shared="$work/shared"
mkdir "$shared"
chmod 1777 "$shared"
echo "keep" >"$work/precious.par"
ln -s "$work/precious.par" "$shared/plant.par"
if [[ $(id -u) == 0 ]]; then
  chown -h 12345:12345 "$shared/plant.par"
  status=0
  timeout 20 "$binary" --demo --channels 4 scan -o "$shared/plant.par" >"$work/scan.out" 2>"$work/scan.err" || status=$?
  [[ $status == 2 ]] || fail "scan into a planted link: status $status: $(cat "$work/scan.err")"
  grep -q "plant.par: not followed: .* is a link of another user in a shared directory" "$work/scan.err" ||
    fail "scan: $(cat "$work/scan.err")"
  [[ $(cat "$work/precious.par") == keep ]] || fail "the link's file was replaced"
  grep -q "pass 1/3" "$work/scan.err" && fail "scan touched the bus first"
fi

# A row torn by a full disk in an earlier run.
printf 'time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark\n2026-12-2' >"$work/values.csv"
timeout 60 "$binary" --demo --channels 4 log -o "$work/values.csv" --count 1 --interval 1 2>"$work/log.err" ||
  fail "log: $(cat "$work/log.err")"
[[ $(sed -n 2p "$work/values.csv") == 2026-12-2 ]] || fail "the torn row: $(sed -n 2p "$work/values.csv")"
[[ $(sed -n 3p "$work/values.csv") =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T.*,1, ]] ||
  fail "no new line for the first row: $(cat "$work/values.csv")"
[[ $(grep -c '^time,' "$work/values.csv") == 1 ]] || fail "the header written again"

# "-o -" is standard output, not a file named "-".
(cd "$work" && timeout 60 "$binary" --demo --channels 4 log -o - --count 1 --interval 1 >"$work/dash.csv" 2>"$work/dash.err") ||
  fail "log -o -: $(cat "$work/dash.err")"
[[ ! -e "$work/-" ]] || fail "log -o - made a file named -"
[[ $(head -n 1 "$work/dash.csv") == time,channel,* && $(wc -l <"$work/dash.csv") -gt 1 ]] ||
  fail "log -o - wrote no rows to standard output: $(cat "$work/dash.csv")"
echo "job_outputs: ok"
