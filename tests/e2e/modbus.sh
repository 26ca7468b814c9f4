#!/usr/bin/env bash
# tempbus serve with its Modbus-TCP server and metrics endpoint between
# tempbus-sim on a pseudo-terminal and the clients users have, in three parts
# that run side by side, each with its own simulator and gateway:
#   serve:   mbpoll reads channel 1's X as the simulator sent it; without
#            --modbus-write a write is exception 1; with it a write of W = 5000
#            is exception 3 and sends nothing, and W = 350 reaches the simulator
#            and the result register says verified; a client with half a frame
#            stalls nobody; promtool passes /metrics; /healthz is 503 with the
#            simulator gone and 200 when it is back.
#   config:  a configuration file with only [modbus] and [metrics] starts both;
#            SIGHUP names their change as one for the next start and leaves
#            them as they run. A reload that sets publish = false for channel 2
#            and then write = false has the running server refuse them at once;
#            the float block carries the scaled values; beside 32 idle sockets
#            mbpoll is answered within a second.
#   clients: 200 clients that come and go write a few lines; a listener with no
#            descriptor left does not spin.
# parts: serve config clients
# seconds: serve=15 config=12 clients=15
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/ports.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: modbus.sh BUILD_DIR PART}"
part=${2:?usage: modbus.sh BUILD_DIR PART}
for tool in mbpoll promtool curl; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool installed"; exit 0; }
done
on_fail() {
  for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done
  echo "--- simulator log (tail)"; tail -n 10 "$work/sim.log"
}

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
# The HTTP status of PATH on the metrics endpoint; the body in $work/health.txt.
status() { curl -s -o "$work/health.txt" -w '%{http_code}' "http://127.0.0.1:$http_port$1"; }
# The Modbus clients the server holds, as /metrics counts them.
clients_now() { curl -s "http://127.0.0.1:$http_port/metrics" | sed -n 's/^tempbus_modbus_clients{bus="bus"} //p'; }

# The simulator's frames as sent, <XX> escapes undone.
decode() { python3 -c 'import re, sys; print(re.sub(r"<([0-9A-F]{2})>", lambda m: chr(int(m.group(1), 16)), sys.stdin.read()), end="")'; }
# X of channel 1 in a process-value frame: the first twelve-bit pair of the body.
frames_x() { python3 -c '
import sys
for f in sys.stdin.read().splitlines():
    print((ord(f[8]) & 63) * 64 + (ord(f[9]) & 63))'; }
# W of a parameter frame: the last twelve-bit pair, characters 63 and 64.
frame_w() { python3 -c 'import sys; f = sys.stdin.read(); print((ord(f[62]) & 63) * 64 + (ord(f[63]) & 63))'; }

case "$part" in
serve)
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
  logged "modbus: write accepted: channel 1 W = 350 (raw) from 127.0.0.1:" || fail "the write was not logged"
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
  ;;

config)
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

  # --- a reload reaches the running server: publish = false and write = false -------------
  printf '[modbus]\nfloat_order = "1234"\n' >"$work/bad.toml"
  if "$binary" config check "$work/bad.toml" >/dev/null 2>"$work/bad.err"; then fail "float_order = \"1234\" passed the check"; fi
  grep -qF 'bad.toml:2:15: modbus.float_order: must be "abcd", "cdab", "badc" or "dcba", not "1234"' "$work/bad.err" ||
    fail "float_order = \"1234\": $(cat "$work/bad.err")"
  reload_config() {  # PUBLISH_2 WRITE [FLOAT_ORDER]
    cat >"$work/reload.toml" <<END
[line]
device = "$work/bus"

[bus]
channels = 8

[modbus]
listen = "127.0.0.1:$mb_port"
write = $2
float_order = "${3:-abcd}"

[metrics]
listen = $http_port

[[channel]]
number = 1
scale = 0.1

[[channel]]
number = 2
publish = $1
END
  }
  reload() {  # the nth reload of reload.toml is logged
    local before
    before=$(grep -c "config: reloaded $work/reload.toml" "$work/reload.err" || true)
    kill -HUP "$serve_pid"
    wait_for 10 bash -c "(( \$(grep -c 'config: reloaded $work/reload.toml' '$work/reload.err') > $before ))" ||
      fail "SIGHUP did not reload reload.toml"
  }
  reload_config true true
  spawn "$binary" serve --config "$work/reload.toml" 2>"$work/reload.err"
  serve_pid=$spawned_pid
  serve_name=reload
  wait_for 10 logged "modbus: listening on 127.0.0.1:$mb_port (unit 1, writes on, floats abcd)" ||
    fail "reload.toml: the Modbus server does not listen with writes on"
  wait_for 20 bash -c "mbpoll -m tcp -p $mb_port -a 1 -t 4 -0 -r 16 -c 1 -1 127.0.0.1 2>/dev/null | grep -q '^\[16\]: *.[1-9]'" ||
    fail "channel 2's W never arrived"

  # The float block: W of channel 1 scaled by 0.1, big-endian words, as mbpoll -B reads it.
  w1=$(mb_read 4 0 1)
  f1=$(mbpoll -m tcp -p "$mb_port" -a 1 -t 3:float -B -0 -r 2002 -1 127.0.0.1 2>&1 | sed -n 's/^\[2002\]: *\t*//p')
  python3 -c "import sys; sys.exit(abs($f1 - $w1 * 0.1) > 1e-3)" || fail "the float W of channel 1 is $f1; W raw is $w1, scale 0.1"
  [[ "$(mb_read 3 $((2000 + 16 * 8)) 2 | tr '\n' ' ')" == "32704 0 " ]] || fail "the float X of channel 9 (never read) is no NaN"

  wait_for 10 bash -c "mbpoll -m tcp -p $mb_port -a 1 -t 3 -0 -r 19 -c 1 -1 127.0.0.1 2>/dev/null | grep -q '^\[19\]: *.0\$'" ||
    fail "channel 2's quality is $(mb_read 3 19 1) before the reload"
  mb_write 16 300 || fail "W = 300 of channel 2 before the reload: $(cat "$work/write.out")"

  reload_config false true
  reload
  if mb_write 16 310; then fail "a write to channel 2 was taken after publish = false"; fi
  grep -q "Illegal data address" "$work/write.out" || fail "a write to channel 2 with publish = false: $(cat "$work/write.out")"
  logged "channel 2 is not published (publish = false)" || fail "the refused write to channel 2 was not logged"
  [[ "$(mb_read 3 16 6 | tr '\n' ' ')" == "0 0 0 5 65535 0 " ]] || fail "channel 2 with publish = false reads $(mb_read 3 16 6 | tr '\n' ' ')"
  [[ "$(mbpoll -m tcp -p "$mb_port" -a 1 -t 1 -0 -r 19 -1 127.0.0.1 2>&1 | sed -n 's/^\[19\]: *\t*//p')" == 0 ]] ||
    fail "channel 2 with publish = false is available"
  [[ "$(mb_read 3 3 1)" == 0 ]] || fail "channel 1 is no longer good beside channel 2"

  reload_config false false
  reload
  if mb_write 0 320; then fail "a write was taken after write = false"; fi
  grep -q "Illegal function" "$work/write.out" || fail "a write with write = false: $(cat "$work/write.out")"
  logged "modbus: writes are off now" || fail "writes turned off were not logged"
  logged "writes are off ([modbus] write = false)" || fail "the refusal does not name the switch"
  if logged "the Modbus server changed"; then fail "the switches of [modbus] were put off to the next start"; fi

  # The float order "cdab" is mbpoll's own default (no -B).
  reload_config false false cdab
  reload
  f1=$(mbpoll -m tcp -p "$mb_port" -a 1 -t 3:float -0 -r 2002 -1 127.0.0.1 2>&1 | sed -n 's/^\[2002\]: *\t*//p')
  python3 -c "import sys; sys.exit(abs($f1 - $w1 * 0.1) > 1e-3)" || fail "in order cdab the float W of channel 1 is $f1; W raw is $w1"

  # --- 32 idle sockets: a SCADA read is answered within a second throughout -------------
  # The holder keeps 32 sockets open and opens again, twice a second, each one
  # the server closed.
  cat >"$work/holder.py" <<'PY'
import socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
def connect():
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    return s
held = [connect() for _ in range(32)]
end = time.time() + seconds
while time.time() < end:
    time.sleep(0.5)
    for i, s in enumerate(held):
        try:
            if s.recv(16) == b"":
                s.close()
                held[i] = connect()
        except BlockingIOError:
            pass
PY
  spawn python3 "$work/holder.py" "$mb_port" 60
  holder_pid=$spawned_pid
  wait_for 10 bash -c "[[ \$(curl -s http://127.0.0.1:$http_port/metrics | sed -n 's/^tempbus_modbus_clients{bus=\"bus\"} //p') == 32 ]]" ||
    fail "the holder's 32 sockets are not connected: $(clients_now)"
  slowest=0
  for i in $(seq 20); do
    start=$(date +%s%N)
    [[ -n "$(input 0)" ]] || fail "read $i beside 32 idle sockets was not answered"
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    (( took > slowest )) && slowest=$took
    (( took < 1000 )) || fail "read $i beside 32 idle sockets took $took ms"
    sleep 0.3
  done
  # The holder opens again within half a second a socket that gave way to a read.
  wait_for 3 bash -c "[[ \$(curl -s http://127.0.0.1:$http_port/metrics | sed -n 's/^tempbus_modbus_clients{bus=\"bus\"} //p') == 32 ]]" ||
    fail "the server holds $(clients_now) clients, not 32"
  logged " gave way to 127.0.0.1:" || fail "no idle client gave way"
  kill "$holder_pid"
  echo "32 idle sockets: 20 reads, the slowest $slowest ms"

  stop_serve
  ;;

clients)
  start_serve clients
  # --- clients that come and go at every poll fill no journal ------------------------------
  from=$(wc -l <"$work/$serve_name.err")
  python3 - "$mb_port" <<'PY'
import socket, sys
for i in range(200):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.sendall(bytes([0, i % 256, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1]))
    s.recv(16)
    s.close()
PY
  lines=$(tail -n +"$((from + 1))" "$work/$serve_name.err" | grep -c "modbus: client" || true)
  (( lines <= 4 )) || fail "200 clients that came and went wrote $lines lines"
  wait_for 12 bash -c "tail -n +$((from + 1)) '$work/$serve_name.err' | grep -q 'more clients connected in the last 10 s'" ||
    fail "no summary of the clients that came and went"

  # --- a listener with no descriptor left does not spin ------------------------------------
  wait_for 10 bash -c "[[ \$(curl -s http://127.0.0.1:$http_port/metrics | sed -n 's/^tempbus_modbus_clients{bus=\"bus\"} //p') == 0 ]]" ||
    fail "the clients that came and went are still connected: $(clients_now)"
  limit=$(prlimit --pid "$serve_pid" --nofile --noheadings --output SOFT)
  # The lowest limit that leaves two descriptors free: the third client waits.
  low=$(ls "/proc/$serve_pid/fd" | python3 -c '
import sys
used, free, n = {int(f) for f in sys.stdin.read().split()}, 0, 0
while free < 2:
    free += n not in used
    n += 1
print(n)')
  prlimit --pid "$serve_pid" --nofile="$low:"
  busy() { awk '{print $14 + $15}' "/proc/$serve_pid/stat"; }
  cat >"$work/queue.py" <<'PY'
import socket, sys, time
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(8)]
time.sleep(30)
PY
  spawn python3 "$work/queue.py" "$mb_port"
  fd_holder=$spawned_pid
  wait_for 5 logged "modbus: cannot accept a client: too many open files; trying again in 1 s" ||
    fail "the failed accept was not logged"
  b0=$(busy); t0=$(date +%s%N)
  sleep 3
  b1=$(busy); t1=$(date +%s%N)
  cpu=$(python3 -c "print(round(100 * ($b1 - $b0) / $(getconf CLK_TCK) / (($t1 - $t0) / 1e9), 1))")
  echo "no descriptor left: serve used $cpu % CPU over 3 s"
  python3 -c "import sys; sys.exit($cpu > 10)" || fail "with no descriptor left serve used $cpu % CPU"
  kill "$fd_holder"
  prlimit --pid "$serve_pid" --nofile="$limit:"
  wait_for 5 bash -c "[[ -n \$(mbpoll -m tcp -p $mb_port -a 1 -t 3 -0 -r 0 -c 1 -1 127.0.0.1 2>/dev/null | sed -n 's/^\[0\]: *//p') ]]" ||
    fail "no read once descriptors were free again"
  stop_serve
  ;;

*) fail "no part $part" ;;
esac

echo "modbus e2e $part: ok ($(grep -c ' rx ' "$work/sim.log") frames on the bus)"
