#!/usr/bin/env bash
# Where serve's CPU goes, by function: the gateway as bench/peers.sh deploys
# it (tempbus-sim, 32 channels at 2400 baud, 20-ms turnaround; `serve --pace
# line` with MQTT to a local broker, Modbus-TCP and metrics), sampled with
# `perf record` over two windows:
#   1. line pace alone, SECONDS of it: the cost of the loop's wake-ups;
#   2. scrapes: sequential GET /metrics on one keep-alive connection for
#      5 s (the load the scrape figures of peers.sh measure).
# Prints each window's top functions (self time, all threads of serve) and
# the wake-ups and scrapes counted meanwhile, so that a change can be judged
# by the share each part takes.
#
#   bench/profile.sh BUILD_DIR [SECONDS] [TOP]   (default 20 and 25; needs perf, mosquitto, python3)
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
e2e_begin "${1:?usage: profile.sh BUILD_DIR [SECONDS] [TOP]}"
seconds=${2:-20}
top=${3:-25}
source "$(dirname "$0")/../tests/e2e/lib/broker.bash"
command -v perf >/dev/null || fail "no perf (scripts/install-deps installs linux-perf)"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wakes() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }

broker_setup
broker_user line
start_broker
spawn stdbuf -oL mosquitto_sub -t 'tempbus/#' -F '%U %t' >"$work/sub.log"
modbus_port=$(free_port)
metrics_port=$(free_port)
start_sim "$work/bus" --channels 32 --baud 2400 --turnaround 20 --log "$work/sim.log"
spawn "$binary" serve --com1 "$work/bus" --channels 32 --pace line \
  --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-id line --mqtt-auth "$work/line.auth" \
  --modbus "$modbus_port" --metrics "$metrics_port" 2>"$work/serve.err"
serve=$spawned_pid
every_channel_w() {
  [[ $(awk '$2 ~ "^tempbus/line/channel/[0-9]+/w$" { split($2, t, "/"); seen[t[4]] = 1 } END { print length(seen) }' \
    "$work/sub.log") == 32 ]]
}
wait_for 120 every_channel_w || fail "not every channel had W within 120 s"
sleep 2

report() {  # TITLE DATA
  echo "== $1"
  echo "   with callees  self  function"
  perf report -i "$2" --children --sort symbol -g none --percent-limit 0.5 --stdio 2>/dev/null |
    grep -E '^ +[0-9]' | cut -c1-150 | head -n "$top" || true
  echo
}

w0=$(wakes "$serve")
perf record -q -e cpu-clock -c 10000 --call-graph dwarf,8192 -p "$serve" -o "$work/line.data" -- sleep "$seconds" >/dev/null 2>&1
w1=$(wakes "$serve")
report "line pace alone, ${seconds} s, $((w1 - w0)) wake-ups" "$work/line.data"

perf record -q -e cpu-clock -c 100000 --call-graph dwarf,8192 -p "$serve" -o "$work/scrape.data" -- sleep 5 >/dev/null 2>&1 &
recorder=$!
count=$(python3 - "$metrics_port" 5 <<'END'
import http.client, sys, time
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
end, n = time.monotonic() + float(sys.argv[2]) - 0.5, 0
while time.monotonic() < end:
    c.request("GET", "/metrics")
    c.getresponse().read()
    n += 1
print(n)
END
)
wait "$recorder" || true
report "scrapes, 5 s, $count scrapes (with line pace beneath)" "$work/scrape.data"
