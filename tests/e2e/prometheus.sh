#!/usr/bin/env bash
# A real Prometheus scrapes tempbus serve --config (tempbus-sim on a
# pseudo-terminal) every second: `tempbus_process_value - tempbus_setpoint`
# gives one series per channel, and the join on tempbus_channel_info names
# them; after channel 1 is renamed in the file and SIGHUP reloads it, the
# difference is still one series per channel, the value metrics of the last
# minute still count one series per channel, and the join gives the new name.
# seconds: 10
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/ports.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: prometheus.sh BUILD_DIR}"
for tool in prometheus curl; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool installed"; exit 0; }
done
on_fail() {
  echo "--- serve"; cat "$work/serve.err" 2>/dev/null || true
  echo "--- prometheus (tail)"; tail -n 20 "$work/prometheus.err" 2>/dev/null || true
  echo "--- last answer"; cat "$work/answer.json" 2>/dev/null || true
}

http_port=$(free_port)

start_sim "$work/bus" --channels 8 --log "$work/sim.log"

write_config() {  # NAME_OF_CHANNEL_1
  cat >"$work/hall1.toml" <<END
[line]
device = "$work/bus"

[bus]
channels = 8

[metrics]
listen = $http_port

[poll]
pace = "line"
gap_ms = 30

[[channel]]
number = 1
name = "$1"
END
}
write_config "oven 1"
spawn "$binary" serve --config "$work/hall1.toml" 2>"$work/serve.err"
serve_pid=$spawned_pid
serve_name=serve
wait_for 10 logged "metrics: serving /metrics and /healthz on 127.0.0.1:$http_port" || fail "the metrics endpoint does not listen"

cat >"$work/prometheus.yml" <<END
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: tempbus
    static_configs:
      - targets: ["127.0.0.1:$http_port"]
END
# Prometheus ready on a port of its own. A port picked free may be taken by
# a server of a test beside this one before Prometheus binds it; Prometheus
# then ends at once, and is started again on another port.
prometheus_ready() { curl -sf -m 2 "http://127.0.0.1:$prom_port/-/ready" -o /dev/null; }
ready_or_ended() { e2e_ended "$prom_pid" || prometheus_ready; }
for attempt in 1 2 3; do
  prom_port=$(free_port)
  spawn prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
    --web.listen-address="127.0.0.1:$prom_port" 2>"$work/prometheus.err"
  prom_pid=$spawned_pid
  wait_for 20 ready_or_ended || fail "Prometheus is not ready after 20 s"
  e2e_ended "$prom_pid" || break
  grep -q 'address already in use' "$work/prometheus.err" || fail "Prometheus ended: $(tail -n 5 "$work/prometheus.err")"
  (( attempt < 3 )) || fail "Prometheus found its port taken three times"
done

# The answer of an instant query, in $work/answer.json.
query() { curl -sf --get --data-urlencode "query=$1" "http://127.0.0.1:$prom_port/api/v1/query" >"$work/answer.json"; }
# The query gives one series per channel 1..8, each with its own channel
# label (and, with NAME, channel 1 named NAME).
per_channel() {  # QUERY [NAME]
  query "$1" || return 1
  python3 - "$work/answer.json" "${2:-}" <<'END'
import json, sys
answer = json.load(open(sys.argv[1]))
series = answer["data"]["result"]
channels = sorted(int(s["metric"]["channel"]) for s in series)
assert channels == list(range(1, 9)), channels
if sys.argv[2]:
    one = [s["metric"] for s in series if s["metric"]["channel"] == "1"][0]
    assert one.get("name") == sys.argv[2], one
END
}
# A scalar query's value.
value_of() { query "$1" && python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["data"]["result"][0]["value"][1])' "$work/answer.json"; }

difference='tempbus_process_value - tempbus_setpoint'
named='(tempbus_process_value - tempbus_setpoint) * on(bus,channel) group_left(name) tempbus_channel_info'
wait_for 40 per_channel "$difference" 2>/dev/null || fail "'$difference' is not one series per channel"
per_channel "$named" "oven 1" || fail "the join on tempbus_channel_info does not name channel 1 oven 1"

# --- the rename: SIGHUP reloads the file between two scrapes ----------------------------
write_config "kiln 1"
kill -HUP "$serve_pid"
wait_for 10 logged "config: reloaded $work/hall1.toml" || fail "SIGHUP did not reload the file"
wait_for 10 bash -c "curl -sf --get --data-urlencode 'query=tempbus_channel_info{channel=\"1\",name=\"kiln 1\"}' \
  http://127.0.0.1:$prom_port/api/v1/query | grep -q '\"kiln 1\"'" || fail "Prometheus never scraped the new name"
sleep 2  # scrapes of the new name beside the old ones in the last minute
per_channel "$difference" || fail "after the rename '$difference' is not one series per channel"
per_channel "$named" "kiln 1" || fail "after the rename the join does not name channel 1 kiln 1"
[[ "$(value_of 'count(last_over_time(tempbus_process_value[1m]))')" == 8 ]] ||
  fail "the rename split a series: $(cat "$work/answer.json")"
[[ "$(value_of 'count(last_over_time(tempbus_channel_info{channel="1"}[1m]))')" == 2 ]] ||
  fail "the info metric does not hold both names of the last minute: $(cat "$work/answer.json")"
stop_serve
