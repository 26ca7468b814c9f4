# free_port [N]: prints a TCP port on 127.0.0.1 that nothing listens on, for a
# server the test starts (N of them, one a line, all different). It is picked
# below the range the kernel hands to outgoing connections, so a client
# socket of a test running beside this one cannot take it between the pick
# and the server's bind.
free_port() {
  python3 - "${1:-1}" <<'END'
import random, socket, sys
wanted = int(sys.argv[1])
low = int(open('/proc/sys/net/ipv4/ip_local_port_range').read().split()[0])
ports = list(range(10000, low)) if low > 11000 else []
random.shuffle(ports)
# Each held until all are picked, so that they differ, and all closed before
# any is printed: the caller may start its server while this process ends.
held = []
for port in ports[:200 + wanted] + [0] * wanted:
    s = socket.socket()
    try:
        s.bind(('127.0.0.1', port))
    except OSError:
        s.close()
        continue
    held.append(s)
    if len(held) == wanted:
        break
picked = [s.getsockname()[1] for s in held]
for s in held:
    s.close()
print('\n'.join(map(str, picked)), flush=True)
END
}
