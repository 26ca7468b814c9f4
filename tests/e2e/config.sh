#!/usr/bin/env bash
# tempbus serve --config between tempbus-sim on a pseudo-terminal and a real
# Mosquitto broker: the configured names and a scaled value are published;
# SIGHUP after a change of a name republishes it while the line is polled on
# without a gap and the broker stays connected; a change that needs a restart
# (the broker, the pace) is named and ignored while bridge/info keeps saying
# the pace that runs, and a new gap of line pace is applied at once; a broken file on SIGHUP keeps the running settings;
# `config check` names the mistake with its line and column; a file of keys
# nested thousands deep and a file of 100 MB are refused by check and on
# SIGHUP, while serve polls on; serve waits for
# a device that appears late; the console with the start-up answered reaches
# SELECT JOB with no key pressed and shows the configured name (part late;
# the rest is part reload).
# parts: reload late
# seconds: reload=15 late=6
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
e2e_begin "${1:?usage: config.sh BUILD_DIR PART}"
part=${2:?usage: config.sh BUILD_DIR PART}
[[ -x /usr/sbin/mosquitto ]] || { echo "skipped: no mosquitto broker installed"; exit 0; }
on_fail() {
  echo "--- serve"; cat "$work/serve.err" 2>/dev/null || true
  echo "--- simulator log (tail)"; tail -n 10 "$work/sim.log"
}

source "$(dirname "$0")/lib/broker.bash"
broker_setup
broker_user hall1
start_broker

retained() { mosquitto_sub --retained-only -C 1 -W 3 -t "tempbus/hall1/$1" 2>/dev/null || true; }
retained_has() { retained "$1" | grep -qF -- "$2"; }
logged() { grep -qF -- "$1" "$work/serve.err"; }

write_config() {  # NAME_OF_CHANNEL_2 [EXTRA LINES OF [mqtt]] [PACE] [GAP_MS]
  cat >"$work/hall1.toml" <<END
[line]
device = "$work/bus"

[bus]
channels = 8

[mqtt]
url = "mqtt://127.0.0.1:$broker_port"
auth = "$work/hall1.auth"
id = "hall1"
${2:-}

[poll]
pace = "${3:-line}"
gap_ms = ${4:-30}

[[channel]]
number = 1
name = "oven 1"
scale = 0.1

[[channel]]
number = 2
name = "$1"
END
}
case "$part" in
reload)
start_sim "$work/bus" --channels 8 --log "$work/sim.log"
write_config "dryer"
"$binary" config check "$work/hall1.toml" || fail "config check refuses a good file"

spawn "$binary" serve --config "$work/hall1.toml" 2>"$work/serve.err"
serve_pid=$spawned_pid

# --- the configured names, and W of channel 1 scaled by 0.1 -------------------------
wait_for 20 retained_has channel/1/state '"mark":"D"' || fail "no retained state of channel 1 after its read"
retained_has channel/1/state '"name":"oven 1"' || fail "channel 1 is not published as oven 1: $(retained channel/1/state)"
wait_for 20 retained_has channel/2/state '"name":"dryer"' || fail "channel 2 is not published as dryer"
retained_has bridge/info '"pace":"line"' || fail "bridge/info does not say the file's line pace: $(retained bridge/info)"
decode() { python3 -c 'import re, sys; print(re.sub(r"<([0-9A-F]{2})>", lambda m: chr(int(m.group(1), 16)), sys.stdin.read()), end="")'; }
frame_w() { python3 -c 'import sys; f = sys.stdin.read(); print((ord(f[62]) & 63) * 64 + (ord(f[63]) & 63))'; }
sim_w=$(grep ' tx S 01  Q ' "$work/sim.log" | tail -n 1 | sed 's/^.* tx //' | decode | frame_w)
python3 - "$(retained channel/1/w)" "$(retained channel/1/state)" "$sim_w" <<'END' ||
import json, sys
w, state, raw = float(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3])
assert w == round(raw * 0.1, 1) and state["w"] == w, (w, state, raw)
END
  fail "W of channel 1 is not the simulator's $sim_w scaled by 0.1: $(retained channel/1/w)"

# --- SIGHUP: a new name at once, the line polled on, the broker kept -----------------
# The pace needs a restart; line pace's gap is taken at once.
write_config "kiln 2" "qos = 1" tick 400
hup_at=$(awk 'END { print $1 }' "$work/sim.log")
kill -HUP "$serve_pid"
wait_for 10 logged "config: reloaded $work/hall1.toml" || fail "SIGHUP did not reload the file"
wait_for 10 retained_has channel/2/state '"name":"kiln 2"' || fail "the new name of channel 2 was not republished"
logged "config: the broker changed in $work/hall1.toml; it takes effect at the next start" ||
  fail "a change of the broker's settings was not named"
logged "config: the pace of the poll cycle changed in $work/hall1.toml; it takes effect at the next start" ||
  fail "a change of the pace was not named"
retained_has bridge/info '"pace":"line"' || fail "bridge/info no longer says the pace that runs: $(retained bridge/info)"
sleep 2
kill -0 "$serve_pid" || fail "serve ended on SIGHUP"
# Every request the simulator heard from 2 s before the signal to 2 s after
# the reload: no pause longer than the poll cycle's.
awk -v from="$hup_at" '$2 == "rx" && $1 >= from - 2 { if (last != "" && $1 - last > gap) gap = $1 - last; last = $1 }
  END { printf "%.3f\n", gap }' "$work/sim.log" >"$work/gap"
echo "longest pause in the poll cycle around SIGHUP: $(cat "$work/gap") s"
awk '{ exit !($1 < 1.2) }' "$work/gap" || fail "the poll cycle paused $(cat "$work/gap") s around SIGHUP"
# Requests follow each other in some 0.4 s with a gap of 30 ms, in no less
# than 0.4 s plus the exchange once the gap is 400 ms (from the second
# exchange after the signal on: the one under way may have its gap set).
requests_after() { awk -v from="$1" -v n="$2" '$2 == "rx" && $1 >= from { ++k } END { exit !(k >= n) }' "$work/sim.log"; }
wait_for 10 requests_after "$(awk -v t="$hup_at" 'BEGIN { print t + 1 }')" 3 || fail "the poll cycle stopped after SIGHUP"
awk -v from="$hup_at" '$2 == "rx" { if (last != "" && (min == "" || $1 - last < min)) min = $1 - last; last = $1 }
  $1 >= from + 1 && !after { after = 1; last = ""; before = min; min = "" }
  END { printf "%.3f %.3f\n", before, min }' "$work/sim.log" >"$work/periods"
echo "shortest request period before and after the new gap: $(cat "$work/periods") s"
awk '{ exit !($1 < 0.4 && $2 >= 0.4) }' "$work/periods" || fail "the gap of the reloaded file was not applied at once"
(( $(grep -c "mqtt: connected" "$work/serve.err") == 1 )) || fail "the broker was connected again on SIGHUP"
if logged "link: lost"; then fail "the line was lost on SIGHUP"; fi

# --- a file that no longer checks: named, and the running settings stay ---------------
write_config "broken" "qos = 7"
kill -HUP "$serve_pid"
wait_for 10 logged "has mistakes; the running settings stay" || fail "a broken file on SIGHUP was not reported"
logged "hall1.toml:11:7: mqtt.qos must be 0..2, not 7" || fail "the mistake was not named with its line and column"
sleep 1
retained_has channel/2/state '"name":"kiln 2"' || fail "a broken file changed the running name: $(retained channel/2/state)"
rc=0
"$binary" config check "$work/hall1.toml" 2>"$work/check.err" || rc=$?
[[ $rc == 2 ]] || fail "config check of a broken file: status $rc"
grep -qF "hall1.toml:11:7: mqtt.qos must be 0..2, not 7" "$work/check.err" || fail "config check: $(cat "$work/check.err")"

# --- files beyond the limits: refused with their place, the gateway polls on ----------
# A key of 40,000 dotted parts (80 KB) once overflowed the TOML library's stack:
# config check died with status 139 and SIGHUP killed serve.
deep_file() { echo "[line]"; python3 -c "print('a' + '.a' * 39999 + ' = 1')"; }
deep_file >"$work/deep.toml"
rc=0
"$binary" config check "$work/deep.toml" 2>"$work/deep.err" || rc=$?
[[ $rc == 2 ]] || fail "config check of a file of deep dotted keys: status $rc"
grep -qF "deep.toml:2:63: nested more than 32 levels deep" "$work/deep.err" || fail "config check: $(cat "$work/deep.err")"
# The longest pause between two requests the simulator heard since FROM - 2 s.
longest_pause() {
  awk -v from="$1" '$2 == "rx" && $1 >= from - 2 { if (last != "" && $1 - last > gap) gap = $1 - last; last = $1 }
    END { printf "%.3f\n", gap }' "$work/sim.log"
}
refused_on_hup() {  # WHAT LOG_LINE
  local at reloads
  at=$(awk 'END { print $1 }' "$work/sim.log")
  reloads=$(grep -c "the running settings stay" "$work/serve.err")
  kill -HUP "$serve_pid"
  wait_for 10 eval '(( $(grep -c "the running settings stay" "$work/serve.err") > reloads ))' ||
    fail "SIGHUP with $1 was not reported"
  logged "$2" || fail "SIGHUP with $1: the refusal does not say: $2"
  wait_for 10 requests_after "$(awk -v t="$at" 'BEGIN { print t + 1.5 }')" 2 || fail "the poll cycle stopped after SIGHUP with $1"
  kill -0 "$serve_pid" || fail "serve ended on SIGHUP with $1"
  local pause
  pause=$(longest_pause "$at")
  echo "longest pause in the poll cycle around SIGHUP with $1: $pause s"
  awk -v p="$pause" 'BEGIN { exit !(p < 1.2) }' || fail "the poll cycle paused $pause s around SIGHUP with $1"
}
deep_file >"$work/hall1.toml"
refused_on_hup "deep dotted keys" "config: $work/hall1.toml:2:63: nested more than 32 levels deep"
# A valid file of 100 MB (comments after the settings) is refused by its size, unread.
write_config "kiln 2" "qos = 1" tick 400
python3 -c "import sys; sys.stdout.write(('#' + 'x' * 98 + '\n') * (1 << 20))" >>"$work/hall1.toml"
refused_on_hup "a file of 100 MB" "config: $work/hall1.toml: is $(stat -c %s "$work/hall1.toml") bytes; a configuration file may be at most 1048576 bytes (1 MiB)"
retained_has status online || fail "the gateway is not online after the refused files: $(retained status)"
retained_has channel/2/state '"name":"kiln 2"' || fail "a refused file changed the running name: $(retained channel/2/state)"

kill -TERM "$serve_pid"
rc=0
wait "$serve_pid" || rc=$?
[[ $rc == 0 ]] || fail "serve: exit status $rc after SIGTERM"
;;

late)
# --- --wait-device: a line whose device appears late is waited for --------------------
spawn "$binary" serve --com1 "$work/late" --channels 4 --mqtt "mqtt://127.0.0.1:$broker_port" \
  --mqtt-auth "$work/hall1.auth" --mqtt-id hall1 --wait-device 20 2>"$work/late.err"
late_pid=$spawned_pid
wait_for 5 grep -qF "serve: waiting up to 20 s for $work/late" "$work/late.err" || fail "serve did not wait: $(cat "$work/late.err")"
sleep 1
kill -0 "$late_pid" || fail "serve ended while waiting for its device: $(cat "$work/late.err")"
spawn "$sim_binary" --channels 4 --link "$work/late"
wait_for 10 grep -qF "serve: polling channels 1..4 on $work/late" "$work/late.err" || fail "serve did not open the late device"
kill -TERM "$late_pid"
rc=0
wait "$late_pid" || rc=$?
[[ $rc == 0 ]] || fail "serve: exit status $rc after SIGTERM"
# --- the console with its start-up answered: no key until SELECT JOB ------------------
# On the simulator started above at $work/late.
cat >"$work/console.toml" <<END
[line]
device = "$work/late"

[console]
language = "en"
port = 1
last_channel = 4

[[channel]]
number = 2
name = "oven 2"
END
run_tempbus console --config "$work/console.toml"
wait_for 15 row_has 9 "S E L E C T  J O B" || fail "the console did not reach SELECT JOB by itself"
keys F4
wait_for 5 row_has 2 "oven 2" || fail "the bar graph does not name channel 2 oven 2"
keys F9
wait_for 5 row_has 9 "S E L E C T  J O B" || fail "F9 did not lead back to the menu"
stop_tempbus
;;

*) fail "no part $part" ;;
esac
echo "PASS"
