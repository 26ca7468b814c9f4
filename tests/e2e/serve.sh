#!/usr/bin/env bash
# tempbus serve between tempbus-sim on a pseudo-terminal and a real Mosquitto
# broker on 127.0.0.1 (a free port, a password file, an ACL that keeps the
# gateway to its own topics): the retained state carries the simulator's
# values; a set of W reaches the simulator as a write frame and is reported
# verified; refused sets send no frame; wrong credentials are reported while
# the bus is still polled; the broker killed and started again gets the
# retained topics back; SIGTERM leaves "offline" and exit status 0. The same
# bridge beside the console takes a set the way of an operator's edit. With
# Home Assistant's discovery from a configuration file: every channel is
# announced, a silent one too; Home Assistant's birth message has every config
# published again; SIGHUP with a channel's publish turned off leaves no
# retained topic of it on the broker.
# parts: gateway writer console hass
# seconds: gateway=12 writer=9 console=9 hass=8
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: serve.sh BUILD_DIR PART}"
part=${2:?usage: serve.sh BUILD_DIR PART}
[[ -x /usr/sbin/mosquitto ]] || { echo "skipped: no mosquitto broker installed"; exit 0; }
on_fail() {
  for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done
  echo "--- messages (tail)"; tail -n 20 "$work/sub.log"
  [[ ! -e "$work/ha.log" ]] || { echo "--- discovery (tail)"; tail -n 5 "$work/ha.log"; }
  echo "--- simulator log (tail)"; tail -n 10 "$work/sim.log"
}

# --- the broker -----------------------------------------------------------------
source "$(dirname "$0")/lib/broker.bash"
broker_setup
broker_user hall1
start_broker
port=$broker_port

pub() { mosquitto_pub -q 1 -t "tempbus/hall1/$1" -m "$2"; }
# The retained payload of TOPIC as a new subscriber gets it; empty if none.
# The bus's retained status is asked for after TOPIC: the broker hands a new
# subscriber the retained messages in the order of its filters, so the status
# coming first says at once that TOPIC holds none (with no status retained
# either, the look ends after 3 s).
retained() {
  local t="tempbus/hall1/$1" line
  line=$(mosquitto_sub --retained-only -v -C 1 -W 3 -t "$t" -t tempbus/hall1/status 2>/dev/null || true)
  [[ "$line" == "$t "* ]] && printf '%s\n' "${line#"$t "}"
  return 0
}
retained_is() { [[ "$(retained "$1")" == "$2" ]]; }
retained_has() { retained "$1" | grep -qF -- "$2"; }
spawn stdbuf -oL mosquitto_sub -t 'tempbus/hall1/#' -v >"$work/sub.log"
# Messages since the mark, one per line: "TOPIC PAYLOAD".
mark=0
set_mark() { mark=$(wc -l <"$work/sub.log"); }
since_mark() { tail -n +$((mark + 1)) "$work/sub.log"; }
arrived() { since_mark | grep -qF -- "$1"; }

# --- the bus and the gateway -------------------------------------------------------
# Channel 7 never answers: it never gets a parameter set.
start_sim "$work/bus" --channels 8 --fault 7:absent --fault 5:sensor --log "$work/sim.log"
printf 'hall1:not-the-password\n' >"$work/wrong.auth"
chmod 600 "$work/wrong.auth"

start_serve() {  # NAME OPTIONS...
  local name=$1
  shift
  spawn "$binary" serve --com1 "$work/bus" --channels 8 --mqtt "mqtt://127.0.0.1:$port" --mqtt-id hall1 "$@" \
    2>"$work/$name.err"
  serve_pid=$spawned_pid
  serve_name=$name
}

# The simulator's frames as sent, <XX> escapes undone.
decode() { python3 -c 'import re, sys; print(re.sub(r"<([0-9A-F]{2})>", lambda m: chr(int(m.group(1), 16)), sys.stdin.read()), end="")'; }
# W of a parameter frame: the last twelve-bit pair, characters 63 and 64.
frame_w() { python3 -c 'import sys; f = sys.stdin.read(); print((ord(f[62]) & 63) * 64 + (ord(f[63]) & 63))'; }

if [[ "$part" == gateway ]]; then
# --- what cannot start ends at once, with the status the manual names --------------
printf 'hall1:x\n' >"$work/open.auth"
chmod 644 "$work/open.auth"
while IFS='|' read -r expected words; do
  rc=0
  # shellcheck disable=SC2086
  "$binary" serve --mqtt "mqtt://127.0.0.1:$port" $words >"$work/refused.out" 2>&1 || rc=$?
  [[ $rc == "$expected" ]] || fail "serve $words: status $rc, expected $expected: $(cat "$work/refused.out")"
done <<END
2|--com1 $work/bus --mqtt-auth $work/open.auth
3|--com1 $work/no-such-device
END
(( $(frames 'R') == 0 )) || fail "a gateway that could not start asked the bus"

# --- wrong credentials: a clear error, and the bus is still polled ----------------
start_serve wrong --mqtt-auth "$work/wrong.auth"
wait_for 10 logged "refused the connection" || fail "wrong credentials were not reported"
logged "check the user and password in $work/wrong.auth" || fail "the error does not name the credentials file"
if grep -q 'not-the-password' "$work/wrong.err"; then fail "the password was logged"; fi
before=$(frames 'R0')
polled() { (( $(frames 'R0') >= before + 3 )); }
wait_for 2 polled || fail "the bus is not polled while the broker refuses"
kill -0 "$serve_pid" || fail "the gateway ended on wrong credentials"
stop_serve

# --- without --mqtt-write: the state arrives, sets are refused ---------------------
set_mark
start_serve reader --mqtt-auth "$work/hall1.auth" --trace "$work/reader.trace"
wait_for 10 arrived "tempbus/hall1/status online" || fail "no status online"
wait_for 20 arrived '"channel":1,' || fail "no state of channel 1"
wait_for 20 retained_has channel/1/state '"quality":"good"' || fail "no retained state of channel 1 after its read"
state=$(retained channel/1/state)
sim_w=$(grep ' tx S 01  Q ' "$work/sim.log" | tail -n 1 | sed 's/^.* tx //' | decode | frame_w)
python3 - "$state" "$sim_w" <<'END' || fail "retained state of channel 1: $state (simulator W $sim_w)"
import json, sys
s = json.loads(sys.argv[1])
assert s["channel"] == 1 and s["w"] == int(sys.argv[2]), s
assert isinstance(s["x"], int) and isinstance(s["y"], int) and s["time"], s
END
[[ "$(retained channel/1/w)" == "$sim_w" ]] || fail "retained w of channel 1 is not the simulator's $sim_w"
# Nothing before it was read: the first x is the first measured one, never 0;
# the failed sensor of channel 5 gives x null and its quality.
python3 - "$work/sub.log" <<'END' || fail "a value was published before it was read"
import json, sys
first_x = first_state_x = None
for line in open(sys.argv[1], encoding="utf-8"):
    topic, _, payload = line.rstrip("\n").partition(" ")
    if topic == "tempbus/hall1/channel/1/x" and first_x is None:
        first_x = payload
    if topic == "tempbus/hall1/channel/1/state" and first_state_x is None:
        s = json.loads(payload)
        assert s["x"] != 0, s
        if s["x"] is not None:
            first_state_x = s["x"]
assert first_x not in (None, "0") and int(first_x) == first_state_x, (first_x, first_state_x)
END
wait_for 10 retained_has channel/5/state '"quality":"sensor_error"' || fail "no sensor_error state of channel 5"
retained_has channel/5/state '"x":null' || fail "the failed sensor of channel 5 published an x: $(retained channel/5/state)"
[[ -z "$(retained channel/5/x)" ]] || fail "the failed sensor of channel 5 left a retained x"
[[ "$(retained link)" == ok ]] || fail "link is not ok"
pub channel/1/set/W 350
wait_for 5 arrived 'tempbus/hall1/channel/1/result {"code":"W","reason":"writes are off' || fail "a set without --mqtt-write was not refused"
stop_serve
[[ "$(retained status)" == offline ]] || fail "SIGTERM left no offline status"
(( $(frames 'S 01') == 0 )) || fail "a refused set reached the bus"
grep -q 'R01 NT?' "$work/reader.trace" || fail "serve --trace wrote no frames"
fi

if [[ "$part" == writer ]]; then
# --- with --mqtt-write: refused sets send nothing, W = 350 is written and verified ----
# A retained set left on the broker before the run.
mosquitto_pub -q 1 -r -t tempbus/hall1/channel/1/set/W -m 333
set_mark
start_serve writer --mqtt-auth "$work/hall1.auth" --mqtt-write
wait_for 10 logged "connected to mqtt://127.0.0.1:$port" || fail "the gateway did not connect"
wait_for 5 arrived 'tempbus/hall1/channel/1/result {"code":"W","reason":"a retained set is not taken' ||
  fail "a retained set before the run was not refused"
# ... and one published while it runs.
mosquitto_pub -q 1 -r -t tempbus/hall1/channel/3/set/W -m 334
wait_for 5 arrived 'tempbus/hall1/channel/3/result {"code":"W","reason":"a retained set is not taken' ||
  fail "a retained set during the run was not refused"
sleep 0.5
for t in channel/1/set/W channel/3/set/W; do
  [[ -z "$(retained "$t")" ]] || fail "the retained set on $t is still on the broker"
done
# A refused set through the running gateway to the line: the result names the
# reason, the log says so, and no frame reaches the bus. The other refusals
# (beyond the limits, an unknown channel or code, a channel without its
# parameter set) are the bridge's own decision, on the virtual clock against
# a real broker in BridgeTest.SetsAreCheckedBeforeTheyReachTheTable.
refusals=(
  "channel/1/set/W|abc|not a number"
)
refused() { since_mark | grep -F "$1 " | grep -F '"result":"refused"' | grep -qF -- "$2"; }
for r in "${refusals[@]}"; do
  IFS='|' read -r topic payload reason <<<"$r"
  result_topic="tempbus/hall1/${topic%/set/*}/result"
  pub "$topic" "$payload"
  wait_for 5 refused "$result_topic" "$reason" ||
    fail "$topic $payload: no refusal naming '$reason'"
  logged "set refused" || fail "$topic $payload: the refusal was not logged"
done
sleep 1
(( $(frames 'S 0') == 0 )) || fail "a refused set sent a frame"

# A set is taken once the channel's parameter set has been read in this run.
params_read() { since_mark | grep '^tempbus/hall1/channel/1/state ' | grep -qF '"params_time":"'; }
wait_for 20 params_read || fail "no parameter set of channel 1 in the writer's run"
pub channel/1/set/W 350
wait_for 30 arrived 'tempbus/hall1/channel/1/result {"code":"W","reason":"","result":"verified","value":350}' ||
  fail "the set of W = 350 was not verified"
written=$(grep ' rx S 01  Q ' "$work/sim.log" | tail -n 1 | sed 's/^.* rx //; s/ : .*$//' | decode)
[[ -n "$written" ]] || fail "no write frame reached the simulator"
[[ "$(frame_w <<<"$written")" == 350 ]] || fail "the write frame carries W = $(frame_w <<<"$written")"
wait_for 5 retained_is channel/1/w 350 ||
  fail "retained w is not 350 after the write"

# --- the broker killed and started again: reconnect, retained topics again -----------
kill -KILL "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
wait_for 10 logged "lost" || fail "the lost connection was not logged"
start_broker
reconnected() { (( $(grep -c "connected to mqtt://127.0.0.1:$port" "$work/writer.err") >= 2 )); }
wait_for 15 reconnected ||
  fail "the gateway did not reconnect"
wait_for 5 retained_is status online ||
  fail "no retained online after the broker came back"
[[ "$(retained channel/1/w)" == 350 ]] || fail "no retained w of channel 1 after the broker came back"
retained_has channel/1/state '"channel":1,' || fail "no retained state after the broker came back"

# --- the bus away and back: link lost, then ok ----------------------------------------
kill -TERM "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
wait_for 15 retained_is link lost || fail "link did not become lost with the simulator gone"
logged "link: lost" || fail "the lost line was not logged"
start_sim "$work/bus" --channels 8 --fault 7:absent --fault 5:sensor --log "$work/sim.log"
wait_for 20 retained_is link ok || fail "link did not come back with the simulator"

# --- SIGTERM: offline, exit status 0 ---------------------------------------------------
stop_serve
[[ "$(retained status)" == offline ]] || fail "SIGTERM left no offline status"
logged "stopping on SIGTERM" || fail "the stop was not logged"
if grep -qF "$(cut -d: -f2 "$work/hall1.auth")" "$work"/*.err; then fail "a password reached the log"; fi

fi

if [[ "$part" == console ]]; then
# --- beside the console: the same bridge; a set goes the way of an operator's edit ----
set_mark
run_tempbus console --com1 "$work/bus" --mqtt "mqtt://127.0.0.1:$port" --mqtt-id hall1 \
  --mqtt-auth "$work/hall1.auth" --mqtt-write
start_to_menu 8
wait_for 10 retained_is status online || fail "the console's bridge did not come online"
read_by_console() { since_mark | grep -F 'tempbus/hall1/channel/2/state ' | grep -qF '"mark":"D"'; }
wait_for 20 read_by_console || fail "the console's bridge published no state of channel 2"
keys F1
wait_for 5 shows "process variable" || fail "no line view beside the bridge"
pub channel/2/set/W 345
wait_for 30 arrived 'tempbus/hall1/channel/2/result {"code":"W","reason":"","result":"verified","value":345}' ||
  fail "a set beside the console was not verified"
[[ "$(grep ' rx S 02  Q ' "$work/sim.log" | tail -n 1 | sed 's/^.* rx //; s/ : .*$//' | decode | frame_w)" == 345 ]] ||
  fail "the console did not write W = 345"
keys F9
wait_for 5 row_has 9 "S E L E C T  J O B" || fail "no menu after F9"
stop_tempbus
[[ "$(retained status)" == offline ]] || fail "the console's end left no offline status"
# Its lines wait for the terminal to be the shell's again.
wait_for 5 shows "mqtt: connected to mqtt://127.0.0.1:$port as tempbus/hall1" || fail "the bridge's lines were not shown after the console"

fi

if [[ "$part" == hass ]]; then
# --- discovery from a configuration file; the birth message; publish off at SIGHUP ----
write_config() {  # PUBLISH_CHANNEL_2
  cat >"$work/hall1.toml" <<END
[line]
device = "$work/bus"

[bus]
channels = 8

[mqtt]
url = "mqtt://127.0.0.1:$port"
auth = "$work/hall1.auth"
id = "hall1"
discovery = true
write = true

[[channel]]
number = 2
name = "dryer"
publish = $1
END
}
write_config true
spawn stdbuf -oL mosquitto_sub -t 'homeassistant/#' -v >"$work/ha.log"
configs_of() { grep -c "^homeassistant/[a-z_]*/tempbus_hall1/$1 " "$work/ha.log" || true; }
spawn "$binary" serve --config "$work/hall1.toml" 2>"$work/hass.err"
serve_pid=$spawned_pid
serve_name=hass
# Every channel, the silent channel 7 too, 8 entities each, and the gateway's line.
configs_from() {  # LINE: the configs of the bus published from that line of the log on
  tail -n +"$1" "$work/ha.log" | awk '$1 ~ /^homeassistant\/[a-z_]+\/tempbus_hall1\// { print $1 }' | sort -u | wc -l
}
all_announced() { (( $(configs_from 1) == 1 + 8 * 8 )); }
wait_for 20 all_announced || fail "not every channel was announced: $(configs_from 1) configs"
wait_for 10 retained_is channel/7/availability offline || fail "the silent channel 7 is not shown unavailable"
grep -q '^homeassistant/sensor/tempbus_hall1/7_x/config .*"name":"hall1 channel 7"' "$work/ha.log" ||
  fail "channel 7 is not named by its number on the bus"
wait_for 20 retained_has channel/2/state '"name":"dryer"' || fail "no state of channel 2"

# Home Assistant starts: its birth message, and every config comes again.
before=$(wc -l <"$work/ha.log")
mosquitto_pub -q 1 -t homeassistant/status -m online
announced_again() { (( $(configs_from $((before + 1))) == 1 + 8 * 8 )); }
wait_for 10 announced_again || fail "the birth message brought $(configs_from $((before + 1))) configs again, not all"

# SIGHUP with channel 2 taken off the network: nothing of it stays retained.
write_config false
kill -HUP "$serve_pid"
wait_for 10 logged "config: reloaded $work/hall1.toml" || fail "SIGHUP did not reload the file"
sleep 1
left=$(mosquitto_sub --retained-only -W 3 -t 'tempbus/hall1/channel/2/#' -t 'homeassistant/+/tempbus_hall1/+/config' -v \
  2>/dev/null | grep -E '^(tempbus/hall1/channel/2/|homeassistant/[a-z_]+/tempbus_hall1/2_)' || true)
[[ -z "$left" ]] || fail "retained topics of channel 2 after publish = false: $left"
retained_has channel/1/state '"channel":1,' || fail "channel 1 lost its state at the reload"
stop_serve
fi

echo "serve e2e $part: ok ($(grep -c ' rx ' "$work/sim.log") frames on the bus, $(wc -l <"$work/sub.log") messages)"
