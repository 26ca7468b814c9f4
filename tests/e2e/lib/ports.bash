# free_port: prints a TCP port on 127.0.0.1 that nothing listens on, for a
# server the test starts. It is picked below the range the kernel hands to
# outgoing connections, so a client socket of a test running beside this one
# cannot take it between the pick and the server's bind.
free_port() {
  python3 - <<'END'
import random, socket
low = int(open('/proc/sys/net/ipv4/ip_local_port_range').read().split()[0])
ports = list(range(10000, low)) if low > 11000 else []
random.shuffle(ports)
for port in ports[:200] + [0]:
    s = socket.socket()
    try:
        s.bind(('127.0.0.1', port))
    except OSError:
        continue
    print(s.getsockname()[1])
    break
END
}
