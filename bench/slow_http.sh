#!/usr/bin/env bash
# The metrics endpoint under clients that trickle their requests, in real
# time: tempbus serve on tempbus-sim with --metrics; CLIENTS clients each send
# one byte of a request a second (a client that is cut connects again at
# once) while a health check asks /healthz every INTERVAL seconds. Prints how
# many health checks were answered 200, their latency (max, median), and how
# often the slow clients were cut.
#   bench/slow_http.sh BUILD_DIR [SECONDS] [CLIENTS] [INTERVAL]
set -euo pipefail
build=$(cd "${1:?usage: slow_http.sh BUILD_DIR [SECONDS] [CLIENTS] [INTERVAL]}" && pwd)
seconds=${2:-40}
clients=${3:-16}
interval=${4:-5}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
http=$(free_port)

"$build/tempbus-sim" --channels 8 --link "$work/bus" --log "$work/sim.log" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -L "$work/bus" ]] && break; sleep 0.1; done
"$build/tempbus" serve --com1 "$work/bus" --channels 8 --metrics "$http" 2>"$work/serve.err" &
pids+=($!)
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$http/healthz" >/dev/null 2>&1 && break; sleep 0.2; done

python3 - "$http" "$seconds" "$clients" "$interval" <<'END'
import socket, statistics, sys, threading, time
port, seconds, clients, interval = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
end = time.monotonic() + seconds
cuts = [0]
lock = threading.Lock()

def trickler():
    request = b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + b"X-Slow: " + b"a" * 100000
    while time.monotonic() < end:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            time.sleep(0.1)
            continue
        try:
            for b in request:
                if time.monotonic() >= end:
                    break
                s.send(bytes([b]))
                time.sleep(1)
        except OSError:
            with lock:
                cuts[0] += 1
        finally:
            s.close()

threads = [threading.Thread(target=trickler, daemon=True) for _ in range(clients)]
for t in threads:
    t.start()
time.sleep(2)  # every trickler connected
answered, latencies, checks = 0, [], 0
while time.monotonic() < end:
    started = time.monotonic()
    checks += 1
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.settimeout(10)
        s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        got = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
        s.close()
        if got.startswith(b"HTTP/1.1 200"):
            answered += 1
            latencies.append(time.monotonic() - started)
    except OSError:
        pass
    time.sleep(max(0.0, interval - (time.monotonic() - started)))
print(f"{clients} trickling clients for {seconds:.0f} s, a health check every {interval:g} s")
print(f"health checks answered 200: {answered} of {checks}")
if latencies:
    print(f"latency: max {max(latencies) * 1000:.1f} ms, median {statistics.median(latencies) * 1000:.1f} ms")
print(f"slow clients cut: {cuts[0]}")
END
