#!/usr/bin/env bash
# serve started without a configuration file, as the unit starts it from an
# environment file of an earlier release (`systemctl reload` sends SIGHUP):
# SIGHUP is logged once for each signal and ends nothing; the bus is polled
# on, and SIGTERM ends it with status 0.
# seconds: 2
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/ports.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: serve_hangup.sh BUILD_DIR}"
on_fail() { echo "--- serve.err"; cat "$work/serve.err"; }

port=$(free_port)
spawn "$binary" serve --demo --channels 4 --metrics "127.0.0.1:$port" 2>"$work/serve.err"
serve_pid=$spawned_pid
serve_name=serve
wait_for 10 logged "metrics: serving" || fail "serve did not start"
polled() { python3 - "$port" <<'END'
import sys, urllib.request
text = urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/metrics", timeout=3).read().decode()
print(sum(int(float(l.split()[-1])) for l in text.splitlines() if l.startswith("tempbus_frames_total")))
END
}

hangups() { grep -cxF "serve: SIGHUP: no configuration file to read again" "$work/serve.err" || true; }
# Counted anew on every look: a count taken once when the wait starts would
# miss the line that comes a moment after the signal.
logged_hangups() { (( $(hangups) >= $1 )); }
for n in 1 2; do
  kill -HUP "$serve_pid"
  wait_for 5 logged_hangups "$n" || fail "SIGHUP $n was not logged"
done
before=$(polled)
sleep 1.5
kill -0 "$serve_pid" || fail "serve ended on SIGHUP"
after=$(polled)
(( after > before )) || fail "the bus was not polled after SIGHUP ($before, then $after replies)"
[[ $(hangups) == 2 ]] || fail "two SIGHUPs logged $(hangups) times"
grep -q "stopping" "$work/serve.err" && fail "serve said it stops on SIGHUP"
stop_serve
logged "serve: stopping on SIGTERM" || fail "no stop on SIGTERM"
echo "serve_hangup: ok"
