#!/usr/bin/env python3
"""A Modbus-TCP client that reads every second, for end-to-end tests.

Usage: modbus_poll.py PORT SUMMARY [PERIOD]
Connects to 127.0.0.1:PORT (retrying for 10 s), then every PERIOD seconds
(default 1) reads the six input registers of channel 1 from unit 1 on the one
connection, and waits up to 3 s for each answer. SUMMARY.up appears once it
is connected. On SIGTERM, or when the
server closes the connection, it writes one line to SUMMARY:
    requests=N answered=N late=N dropped=0|1 p50_ms=F p99_ms=F max_ms=F
late counts the requests not answered within 3 s; dropped says the server
closed the connection.
"""
import signal
import socket
import struct
import sys
import time

TIMEOUT = 3.0


def connect(port):
    end = time.monotonic() + 10
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.1)


def read_answer(sock, tid):
    """The answer to transaction tid, or None after the time-out; raises EOFError on a hang-up."""
    end = time.monotonic() + TIMEOUT
    data = b""
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            chunk = sock.recv(512)
        except socket.timeout:
            return None
        if not chunk:
            raise EOFError
        data += chunk
        while len(data) >= 6:
            length = struct.unpack(">H", data[4:6])[0]
            if len(data) < 6 + length:
                break
            frame, data = data[: 6 + length], data[6 + length :]
            if struct.unpack(">H", frame[0:2])[0] == tid:
                return frame


def main():
    port, summary = int(sys.argv[1]), sys.argv[2]
    period = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    sock = connect(port)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    open(summary + ".up", "w").close()
    times, late, dropped, tid = [], 0, 0, 0
    next_at = time.monotonic()
    while not stop:
        tid = (tid + 1) % 65536
        request = struct.pack(">HHHBBHH", tid, 0, 6, 1, 4, 0, 6)
        start = time.monotonic()
        try:
            sock.sendall(request)
            answer = read_answer(sock, tid)
        except (EOFError, OSError):
            dropped = 1
            break
        if answer is None:
            late += 1
        else:
            times.append((time.monotonic() - start) * 1000)
        next_at += period
        while not stop and time.monotonic() < next_at:
            time.sleep(min(0.05, max(0.0, next_at - time.monotonic())))
    times.sort()

    def q(p):
        return times[min(len(times) - 1, int(p * len(times)))] if times else 0.0

    requests = len(times) + late + dropped
    with open(summary, "w") as f:
        f.write(
            f"requests={requests} answered={len(times)} late={late} dropped={dropped} "
            f"p50_ms={q(0.5):.1f} p99_ms={q(0.99):.1f} max_ms={times[-1] if times else 0.0:.1f}\n"
        )


if __name__ == "__main__":
    main()
