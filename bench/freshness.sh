#!/usr/bin/env bash
# How fresh the values of a bus are, the fixed 0.55-s tick (--pace tick) and
# line pace (--pace line) side by side in one run: two simulated buses of 32
# channels at 2400 baud on pseudo-terminals (tempbus-sim, 20-ms turnaround),
# one `tempbus serve` on each, one Mosquitto broker on 127.0.0.1 and one
# subscriber of every channel's X. Once both gateways publish every channel,
# for SECONDS it measures, per pace:
#   - line ratio: the wall time from the first to the last request of the
#     stretch over the line's own time for the same exchanges (the
#     characters of each request and its reply x 10 / 2400, plus the
#     simulator's turnaround), from the simulator's log;
#   - refresh: the period between two process-value replies of a module
#     (mean and longest over the 8 modules; at the fixed tick a module is
#     asked twice in a row, 0.55 s apart, then not for 12.65 s), and the
#     longest period between two parameter sets of a channel;
#   - age of X at the subscriber, sampled every 50 ms per channel: the time
#     since the newest reply of the simulator whose X is the value the
#     subscriber holds (median and 99th percentile);
#   - age of the state at the subscriber, sampled the same way: the time since
#     the `time` of the newest channel/N/state it holds (when the reading
#     arrived at the gateway), median and 99th percentile; and whether `time`
#     and `params_time` ever went back between two states of a channel;
#   - wake-ups of serve: its voluntary context switches per second;
#   - first values: from the line's opening (the first request the simulator
#     received) until the subscriber holds every channel's X, and until it
#     holds every channel's W (published once the parameter set was read).
#
# Run:  bench/freshness.sh BUILD_DIR [SECONDS]      (default 60; needs mosquitto, python3)
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib/tmux.bash"
e2e_begin "${1:?usage: freshness.sh BUILD_DIR [SECONDS]}"
seconds=${2:-60}
turnaround_ms=20
source "$(dirname "$0")/../tests/e2e/lib/broker.bash"

paces=(tick line)
broker_setup
for pace in "${paces[@]}"; do broker_user "$pace"; done
start_broker
spawn stdbuf -oL mosquitto_sub -t 'tempbus/+/channel/+/x' -t 'tempbus/+/channel/+/w' -F '%U %t %p' >"$work/x.log"
spawn stdbuf -oL mosquitto_sub -t 'tempbus/+/channel/+/state' -F '%U %t %p' >"$work/state.log"

declare -A gateway
for pace in "${paces[@]}"; do
  start_sim "$work/$pace" --channels 32 --baud 2400 --turnaround "$turnaround_ms" --log "$work/$pace.sim"
  spawn "$binary" serve --com1 "$work/$pace" --channels 32 --pace "$pace" \
    --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-id "$pace" --mqtt-auth "$work/$pace.auth" 2>"$work/$pace.err"
  gateway[$pace]=$spawned_pid
done

# Every channel's parameter set is read before its X is published: about 65 s
# at the fixed tick, 15 s in line pace.
every_channel_published() {
  local pace
  for pace in "${paces[@]}"; do
    [[ $(awk -v p="$pace" '$2 ~ "^tempbus/" p "/channel/[0-9]+/x$" { split($2, t, "/"); seen[t[4]] = 1 } END { print length(seen) }' \
      "$work/x.log") == 32 ]] || return 1
  done
}
wait_for 120 every_channel_published || fail "not every channel was published within 120 s"

wakes() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }
declare -A w0 w1
for pace in "${paces[@]}"; do w0[$pace]=$(wakes "${gateway[$pace]}"); done
t0=$EPOCHREALTIME
sleep "$seconds"
t1=$EPOCHREALTIME
for pace in "${paces[@]}"; do w1[$pace]=$(wakes "${gateway[$pace]}"); done
for pace in "${paces[@]}"; do
  kill -TERM "${gateway[$pace]}"
  rc=0
  wait "${gateway[$pace]}" || rc=$?
  [[ $rc == 0 ]] || fail "the $pace gateway ended with status $rc"
done

args=()
for pace in "${paces[@]}"; do args+=("$pace" $((w1[$pace] - w0[$pace]))); done
python3 - "$work" "$t0" "$t1" "$turnaround_ms" "${args[@]}" <<'END'
import bisect, datetime, json, re, sys
work, t0, t1, turnaround = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]) / 1000
rest = sys.argv[5:]
char = 10 / 2400

def unescape(s):
    return re.sub(r"<([0-9A-F]{2})>", lambda m: chr(int(m.group(1), 16)), s)

received = {}  # (pace, channel) -> [(time, x)]
first_w = {}    # (pace, channel) -> time of the first W
for line in open(f"{work}/x.log"):
    m = re.match(r"(\d+\.\d+) tempbus/(\w+)/channel/(\d+)/x (-?\d+)$", line.strip())
    if m:
        received.setdefault((m.group(2), int(m.group(3))), []).append((float(m.group(1)), int(m.group(4))))
    m = re.match(r"(\d+\.\d+) tempbus/(\w+)/channel/(\d+)/w \S+$", line.strip())
    if m:
        first_w.setdefault((m.group(2), int(m.group(3))), float(m.group(1)))

states = {}  # (pace, channel) -> [(arrival at the subscriber, time, params_time)]
for line in open(f"{work}/state.log"):
    m = re.match(r"(\d+\.\d+) tempbus/(\w+)/channel/(\d+)/state (.*)$", line.strip())
    if not m:
        continue
    doc = json.loads(m.group(4))
    def epoch(t):
        return datetime.datetime.fromisoformat(t).timestamp() if t else None
    states.setdefault((m.group(2), int(m.group(3))), []).append(
        (float(m.group(1)), epoch(doc.get("time")), epoch(doc.get("params_time"))))

def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]

print(f"freshness of 32 channels at 2400 baud, turnaround {turnaround * 1000:.0f} ms, {t1 - t0:.0f} s:")
print(f"{'pace':6} {'line ratio':>10} {'refresh mean':>13} {'refresh max':>12} {'params max':>10} "
      f"{'age p50':>8} {'age p99':>8} {'state p50':>9} {'state p99':>9} {'back':>5} {'wake-ups/s':>11} {'every X':>8} {'every W':>8}")
for pace, woken in zip(rest[0::2], rest[1::2]):
    epoch = None
    requests = []  # (time of the request's last character, characters with its CR)
    replies = []   # (time of the reply's last character, characters, frame)
    for line in open(f"{work}/{pace}.sim"):
        parts = line.rstrip("\n").split(" ", 2)
        if len(parts) < 3:
            continue
        t = float(parts[0])
        if parts[1] == "start":
            epoch = float(parts[2])
        elif parts[1] == "rx":
            frame = unescape(parts[2].rsplit(" : ", 1)[0])
            requests.append((epoch + t, len(frame) + 1))
        elif parts[1] == "tx":
            frame = unescape(parts[2])
            replies.append((epoch + t + len(frame) * char, len(frame), frame))
    # The line opens with the first request; every channel's first X and W
    # at the subscriber, counted from then.
    opened = requests[0][0] - requests[0][1] * char
    def every(firsts):
        if len(firsts) < 32:
            return f"{'-':>8}"
        return f"{max(firsts) - opened:7.1f}s"
    every_x = every([received[(pace, ch)][0][0] for ch in range(1, 33) if (pace, ch) in received])
    every_w = every([first_w[(pace, ch)] for ch in range(1, 33) if (pace, ch) in first_w])
    # The line's own time of the exchanges from the first request in the
    # stretch to the last: each reply and turnaround, each later request.
    inside = [r for r in requests if t0 <= r[0] <= t1]
    first, last = inside[0][0], inside[-1][0]
    own = sum(n for t, n in inside[1:]) * char
    for end, n, _ in replies:
        if first < end - n * char <= last:
            own += n * char + turnaround
    ratio = (last - first) / own

    values = {}  # channel -> [(end time, x)]
    periods = []
    last_of_module = {}
    param_periods = []
    last_of_channel = {}
    for end, n, frame in replies:
        m = re.match(r"S (\d\d)  Q ", frame)
        if m:
            ch = int(m.group(1))
            if t0 <= end <= t1 and ch in last_of_channel:
                param_periods.append(end - last_of_channel[ch])
            last_of_channel[ch] = end
        m = re.match(r"S (\d\d)  S ", frame)
        if not m:
            continue
        module = int(m.group(1))
        if t0 <= end <= t1 and module in last_of_module:
            periods.append(end - last_of_module[module])
        last_of_module[module] = end
        for k in range(4):
            at = 8 + 14 * k
            values.setdefault(module + k, []).append((end, (ord(frame[at]) & 63) * 64 + (ord(frame[at + 1]) & 63)))
    ages = []
    for ch in range(1, 33):
        got = received.get((pace, ch), [])
        sent = values.get(ch, [])
        got_times = [t for t, _ in got]
        s = t0
        while s <= t1:
            i = bisect.bisect_right(got_times, s) - 1
            if i >= 0:
                x = got[i][1]
                newest = [end for end, v in sent if v == x and end <= s]
                if newest:
                    ages.append(s - max(newest))
            s += 0.05
    state_ages = []
    back = 0  # steps of time or params_time backwards between two states of a channel
    for ch in range(1, 33):
        got = states.get((pace, ch), [])
        for a, b in zip(got, got[1:]):
            back += (a[1] is not None and b[1] is not None and b[1] < a[1]) + \
                    (a[2] is not None and b[2] is not None and b[2] < a[2])
        got_times = [t for t, _, _ in got]
        s = t0
        while s <= t1:
            i = bisect.bisect_right(got_times, s) - 1
            if i >= 0 and got[i][1] is not None:
                state_ages.append(s - got[i][1])
            s += 0.05
    params_max = f"{max(param_periods):9.1f}s" if param_periods else f"{'-':>10}"
    print(f"{pace:6} {ratio:10.3f} {sum(periods) / len(periods):12.2f}s {max(periods):11.2f}s {params_max} "
          f"{percentile(ages, 50):7.2f}s {percentile(ages, 99):7.2f}s "
          f"{percentile(state_ages, 50):8.2f}s {percentile(state_ages, 99):8.2f}s {back:5d} {int(woken) / (t1 - t0):11.1f} {every_x} {every_w}")
END
