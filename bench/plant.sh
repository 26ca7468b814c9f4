#!/usr/bin/env bash
# A plant on this machine: BUSES simulated buses of 32 channels (tempbus-sim on
# pseudo-terminals), one `tempbus serve` per bus, one Mosquitto broker, for
# SECONDS after every gateway is connected. Prints the CPU of the broker and
# of the gateways, and checks that no state was lost: for every channel, the
# X values a subscriber received are the X values of the replies the
# simulator sent, in order and without a gap (the replies before the
# channel's parameter set was read are not taken, and the last one or two
# are still on their way when the gateways stop).
#
# Run:  bench/plant.sh BUILD_DIR [BUSES] [SECONDS]        (defaults 32 and 60)
#       bench/plant.sh build 1                           # one gateway's own CPU
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
e2e_begin "${1:?usage: plant.sh BUILD_DIR [BUSES] [SECONDS]}"
buses=${2:-32}
seconds=${3:-60}
source "$(dirname "$0")/../tests/e2e/lib/broker.bash"
on_fail() { for f in "$work"/bus*.err; do echo "--- $f"; tail -n 5 "$f"; done; }

broker_setup
ids=()
for i in $(seq -w 1 "$buses"); do
  ids+=("bus$i")
  broker_user "bus$i"
done
start_broker
spawn stdbuf -oL mosquitto_sub -t 'tempbus/+/channel/+/x' -v >"$work/x.log"

gateways=()
for id in "${ids[@]}"; do
  start_sim "$work/$id" --channels 32 --seed "${id#bus}" --log "$work/$id.sim"
  spawn "$binary" serve --com1 "$work/$id" --channels 32 --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-id "$id" \
    --mqtt-auth "$work/$id.auth" 2>"$work/$id.err"
  gateways+=("$spawned_pid")
done
all_connected() {
  local id
  for id in "${ids[@]}"; do grep -q 'connected to' "$work/$id.err" || return 1; done
}
wait_for 30 all_connected || fail "not every gateway connected"

cpu_of_all() { local t=0 p; for p in "$@"; do t=$(awk -v a="$t" -v b="$(cpu_seconds "$p")" 'BEGIN { print a + b }'); done; echo "$t"; }
b0=$(cpu_seconds "$broker_pid")
g0=$(cpu_of_all "${gateways[@]}")
t0=$EPOCHREALTIME
sleep "$seconds"
b1=$(cpu_seconds "$broker_pid")
g1=$(cpu_of_all "${gateways[@]}")
t1=$EPOCHREALTIME
max_gateway=0
for p in "${gateways[@]}"; do
  c=$(cpu_seconds "$p")
  max_gateway=$(awk -v a="$max_gateway" -v b="$c" 'BEGIN { print (b > a) ? b : a }')
done

for p in "${gateways[@]}"; do
  kill -TERM "$p"
  rc=0
  wait "$p" || rc=$?
  [[ $rc == 0 ]] || fail "a gateway ended with status $rc"
done
sleep 0.5

awk -v b0="$b0" -v b1="$b1" -v g0="$g0" -v g1="$g1" -v t0="$t0" -v t1="$t1" -v n="$buses" -v gmax="$max_gateway" 'BEGIN {
  wall = t1 - t0
  printf "plant of %d buses x 32 channels, %.0f s: broker %.2f %% of a core; gateways %.3f %% of a core each on average (%.2f %% together)\n",
         n, wall, 100 * (b1 - b0) / wall, 100 * (g1 - g0) / wall / n, 100 * (g1 - g0) / wall
}'

python3 - "$work" "${ids[@]}" <<'END'
import re, sys
work, ids = sys.argv[1], sys.argv[2:]
def unescape(s):
    return re.sub(r"<([0-9A-F]{2})>", lambda m: chr(int(m.group(1), 16)), s)
def dedup(seq):
    out = []
    for v in seq:
        if not out or out[-1] != v:
            out.append(v)
    return out
published = {}
for line in open(f"{work}/x.log"):
    m = re.match(r"tempbus/(\S+)/channel/(\d+)/x (-?\d+)$", line.strip())
    if m:
        published.setdefault((m.group(1), int(m.group(2))), []).append(int(m.group(3)))
lost = checked = values = 0
for bus in ids:
    sent = {}
    for line in open(f"{work}/{bus}.sim"):
        m = re.match(r"\S+ tx (S (\d\d)  S .*)$", line.rstrip("\n"))
        if not m:
            continue
        frame = unescape(m.group(1))
        first = int(m.group(2))
        for k in range(4):
            at = 8 + 14 * k
            sent.setdefault(first + k, []).append((ord(frame[at]) & 63) * 64 + (ord(frame[at + 1]) & 63))
    for ch in range(1, 33):
        pub = published.get((bus, ch), [])
        sim = dedup(sent.get(ch, []))
        # X is 0 until the first process values after the parameter set.
        if pub and pub[0] == 0 and 0 not in sim:
            pub = pub[1:]
        if not pub:
            continue
        checked += 1
        values += len(pub)
        starts = [i for i in range(len(sim)) if sim[i:i + len(pub)] == pub]
        if not starts or len(sim) - (starts[-1] + len(pub)) > 2:
            lost += 1
            print(f"{bus} channel {ch}: published {pub[-8:]} ... of {len(pub)}, sent {sim[-8:]} ... of {len(sim)}")
print(f"state: {checked} channels with values, {values} values of X received, {lost} channels lost values")
sys.exit(1 if lost else 0)
END
