#!/usr/bin/env bash
# tempbus serve with its Modbus-TCP server and metrics endpoint between
# tempbus-sim on a pseudo-terminal and the clients users have: mbpoll reads
# channel 1's X as the simulator sent it; without --modbus-write a write is
# exception 1; with it a write of W = 5000 is exception 3 and sends nothing,
# and W = 350 reaches the simulator and the result register says verified; a
# client with half a frame stalls nobody; promtool passes /metrics; /healthz
# is 503 with the simulator gone and 200 when it is back. A configuration file
# with only [modbus] and [metrics] starts both; SIGHUP names their change as one
# for the next start and leaves them as they run.
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: modbus.sh BUILD_DIR}"
for tool in mbpoll promtool curl; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool installed"; exit 0; }
done
on_fail() {
  for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done
  echo "--- simulator log (tail)"; tail -n 10 "$work/sim.log"
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mb_port=$(free_port)
http_port=$(free_port)

start_sim "$work/bus" --channels 8 --log "$work/sim.log"

start_serve() {  # NAME OPTIONS...
  local name=$1
  shift
  spawn "$binary" serve --com1 "$work/bus" --channels 8 --modbus "$mb_port" --metrics "$http_port" "$@" \
    2>"$work/$name.err"
  serve_pid=$spawned_pid
  serve_name=$name
  wait_for 10 logged "modbus: listening on 127.0.0.1:$mb_port" || fail "$name: the Modbus server does not listen"
}

# mbpoll, once, 0-based references: TABLE (3 input, 4 holding) REF [COUNT | VALUE...].
mb_read() {  # TABLE REF COUNT: the values, one per line
  mbpoll -m tcp -p "$mb_port" -a 1 -t "$1" -0 -r "$2" -c "$3" -1 127.0.0.1 2>&1 | sed -n 's/^\[[0-9]*\]: *\t*\([0-9-]*\).*/\1/p'
}
mb_write() {  # REF VALUE: mbpoll's output; its status
  mbpoll -m tcp -p "$mb_port" -a 1 -t 4 -0 -r "$1" -1 127.0.0.1 "$2" >"$work/write.out" 2>&1
}
input() { mb_read 3 "$1" 1; }

# The simulator's frames as sent, <XX> escapes undone.
decode() { python3 -c 'import re, sys; print(re.sub(r"<([0-9A-F]{2})>", lambda m: chr(int(m.group(1), 16)), sys.stdin.read()), end="")'; }
# X of channel 1 in a process-value frame: the first twelve-bit pair of the body.
frames_x() { python3 -c '
import sys
for f in sys.stdin.read().splitlines():
    print((ord(f[8]) & 63) * 64 + (ord(f[9]) & 63))'; }
# W of a parameter frame: the last twelve-bit pair, characters 63 and 64.
frame_w() { python3 -c 'import sys; f = sys.stdin.read(); print((ord(f[62]) & 63) * 64 + (ord(f[63]) & 63))'; }

# --- reads, and writes refused without --modbus-write ---------------------------------
start_serve reader
wait_for 20 bash -c "[[ \$(mbpoll -m tcp -p $mb_port -a 1 -t 3 -0 -r 3 -c 1 -1 127.0.0.1 2>/dev/null | grep -c '^\[3\]: *.0\$') == 1 ]]" ||
  fail "channel 1 never became good"
x=$(input 0)
recent=$(grep ' tx S 01  S ' "$work/sim.log" | tail -n 4 | sed 's/^.* tx //' | decode | frames_x)
grep -qx -- "$x" <<<"$recent" || fail "X of channel 1 read as $x; the simulator sent $(tr '\n' ' ' <<<"$recent")"
[[ "$(input 4)" -lt 10 ]] || fail "the age of channel 1's values is $(input 4) s"
[[ "$(mb_read 3 1000 4 | tr '\n' ' ')" == "0 1 0 0 " ]] || fail "gateway registers: $(mb_read 3 1000 4 | tr '\n' ' ')"

if mb_write 0 350; then fail "a write without --modbus-write was taken"; fi
grep -q "Illegal function" "$work/write.out" || fail "a write without --modbus-write: $(cat "$work/write.out")"

# A client that sends half a frame stalls nobody.
exec 3<>"/dev/tcp/127.0.0.1/$mb_port"
printf '\x00\x01\x00\x00\x00\x06\x01' >&3
start=$(date +%s%N)
[[ -n "$(input 0)" ]] || fail "no read beside a half frame"
(( ($(date +%s%N) - start) / 1000000 < 500 )) || fail "a read beside a half frame took $(( ($(date +%s%N) - start) / 1000000 )) ms"
wait_for 5 logged "dropped: a frame begun 2 s ago never ended" || fail "the half frame's client was not dropped"
exec 3>&-

# --- the metrics and the health ----------------------------------------------------------
curl -sf "http://127.0.0.1:$http_port/metrics" >"$work/metrics.txt" || fail "no /metrics"
promtool check metrics <"$work/metrics.txt" >"$work/promtool.out" 2>&1 || fail "promtool: $(cat "$work/promtool.out")"
grep -q '^tempbus_process_value{bus="bus",channel="1"} ' "$work/metrics.txt" ||
  fail "no process value of channel 1 in /metrics"
grep -q '^tempbus_channel_info{bus="bus",channel="1",name="[^"]*",unit="°C"} 1$' "$work/metrics.txt" ||
  fail "no name and unit of channel 1 in /metrics"
grep -q '^tempbus_channel_frames_total{bus="bus",channel="1",verdict="accepted"} [1-9]' "$work/metrics.txt" ||
  fail "no frames of channel 1 in /metrics"
grep -q '^tempbus_line_state{bus="bus",state="up"} 1$' "$work/metrics.txt" || fail "the line is not up in /metrics"
grep -q '^tempbus_writes_total{bus="bus",origin="modbus",outcome="refused"} 1$' "$work/metrics.txt" ||
  fail "the refused Modbus write is not counted"
for figure in process_cpu_seconds_total process_resident_memory_bytes process_virtual_memory_bytes \
    process_start_time_seconds process_open_fds process_max_fds; do
  grep -q "^$figure [0-9]" "$work/metrics.txt" || fail "no $figure in /metrics"
done
grep -q '^tempbus_modbus_clients{bus="bus"} ' "$work/metrics.txt" || fail "no Modbus clients in /metrics"
status() { curl -s -o "$work/health.txt" -w '%{http_code}' "http://127.0.0.1:$http_port$1"; }
[[ "$(status /healthz)" == 200 ]] || fail "/healthz is not 200 with the line up"
[[ "$(status /other)" == 404 ]] || fail "an unknown path is not 404"
stop_serve
(( $(frames 'S 01') == 0 )) || fail "a refused write reached the bus"

# --- with --modbus-write: refused writes send nothing, W = 350 is verified --------------
start_serve writer --modbus-write
wait_for 20 bash -c "mbpoll -m tcp -p $mb_port -a 1 -t 4 -0 -r 0 -c 1 -1 127.0.0.1 2>/dev/null | grep -q '^\[0\]: *.[1-9]'" ||
  fail "channel 1's W never arrived"
if mb_write 0 5000; then fail "W = 5000 was taken"; fi
grep -q "Illegal data value" "$work/write.out" || fail "W = 5000: $(cat "$work/write.out")"
if mb_write 3 1; then fail "a write of a register that is not W, L- or L+ was taken"; fi
grep -q "Illegal data address" "$work/write.out" || fail "register 3: $(cat "$work/write.out")"
[[ "$(input 5)" == 4 ]] || fail "the result register does not say refused: $(input 5)"
sleep 1
(( $(frames 'S 01') == 0 )) || fail "a refused write sent a frame"
mb_write 0 350 || fail "W = 350: $(cat "$work/write.out")"
wait_for 30 bash -c "[[ \$(mbpoll -m tcp -p $mb_port -a 1 -t 3 -0 -r 5 -c 1 -1 127.0.0.1 2>/dev/null | sed -n 's/^\[5\]: *\t*//p') == 2 ]]" ||
  fail "the result register never said verified: $(input 5)"
written=$(grep ' rx S 01  Q ' "$work/sim.log" | tail -n 1 | sed 's/^.* rx //; s/ : .*$//' | decode)
[[ -n "$written" ]] || fail "no write frame reached the simulator"
[[ "$(frame_w <<<"$written")" == 350 ]] || fail "the write frame carries W = $(frame_w <<<"$written")"
[[ "$(mb_read 4 0 1)" == 350 ]] || fail "W reads back as $(mb_read 4 0 1)"
logged "modbus: set accepted: channel 1 W = 350" || fail "the write was not logged"
curl -sf "http://127.0.0.1:$http_port/metrics" >"$work/metrics.txt" || fail "no /metrics after the write"
promtool check metrics <"$work/metrics.txt" >"$work/promtool.out" 2>&1 || fail "promtool: $(cat "$work/promtool.out")"
grep -q '^tempbus_writes_total{bus="bus",origin="modbus",outcome="verified"} 1$' "$work/metrics.txt" ||
  fail "the verified write is not counted"
grep -q '^tempbus_writes_total{bus="bus",origin="modbus",outcome="refused"} 2$' "$work/metrics.txt" ||
  fail "the two refused writes are not counted"

# --- the bus away and back: /healthz 503 with the reason, then 200 ----------------------
kill -TERM "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
wait_for 15 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:$http_port/healthz) == 503 ]]" ||
  fail "/healthz did not turn 503 with the simulator gone"
status /healthz >/dev/null
grep -q '^line \(lost\|silent\)' "$work/health.txt" || fail "/healthz gives no reason: $(cat "$work/health.txt")"
[[ "$(input 1000)" != 0 ]] || fail "the gateway's line register says up with the simulator gone"
start_sim "$work/bus" --channels 8 --log "$work/sim.log"
wait_for 20 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:$http_port/healthz) == 200 ]]" ||
  fail "/healthz did not turn 200 with the simulator back"
stop_serve
logged "stopping on SIGTERM" || fail "the stop was not logged"

# --- a configuration file with only [modbus] and [metrics]; SIGHUP keeps them --------
faces_config() {  # UNIT METRICS_PORT
  cat >"$work/faces.toml" <<END
[line]
device = "$work/bus"

[bus]
channels = 8

[modbus]
listen = "127.0.0.1:$mb_port"
unit = $1

[metrics]
listen = $2
END
}
faces_config 7 "$http_port"
spawn "$binary" serve --config "$work/faces.toml" 2>"$work/faces.err"
serve_pid=$spawned_pid
serve_name=faces
wait_for 10 logged "modbus: listening on 127.0.0.1:$mb_port (unit 7" || fail "faces.toml: the Modbus server does not listen as unit 7"
unit_reads() { mbpoll -m tcp -p "$mb_port" -a "$1" -t 3 -0 -r 1000 -c 1 -1 127.0.0.1 >/dev/null 2>&1; }
wait_for 20 unit_reads 7 || fail "faces.toml: unit 7 does not answer"
wait_for 20 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:$http_port/healthz) == 200 ]]" ||
  fail "faces.toml: /healthz is not 200"
faces_config 9 "$(free_port)"
kill -HUP "$serve_pid"
wait_for 10 logged "config: reloaded $work/faces.toml" || fail "SIGHUP did not reload faces.toml"
logged "config: the Modbus server changed in $work/faces.toml; it takes effect at the next start" ||
  fail "a change of [modbus] was not named"
logged "config: the metrics endpoint changed in $work/faces.toml; it takes effect at the next start" ||
  fail "a change of [metrics] was not named"
unit_reads 7 || fail "after SIGHUP unit 7 no longer answers"
[[ "$(status /healthz)" == 200 ]] || fail "after SIGHUP the metrics endpoint moved"
stop_serve

echo "modbus e2e: ok ($(grep -c ' rx ' "$work/sim.log") frames on the bus)"
