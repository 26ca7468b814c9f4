#!/usr/bin/env bash
# The faces' libraries are loaded only for the faces asked for: the console
# with no face maps no face module and none of the faces' libraries (MQTT,
# Modbus, HTTP, SQLite, TLS) nor a shared C++ library; `serve --demo --modbus` loads tempbus-face-modbus.so
# from beside the binary and mbpoll is answered, while the other faces'
# modules and libraries stay unloaded, and an error thrown in the program
# through the module's frames is caught and named; with every face asked for, all four
# modules load into the program and it serves; a copy of the program without its
# modules refuses --modbus with status 2, naming the face and the file, and
# so does one beside a module of another version.
# seconds: 6
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/ports.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: modules.sh BUILD_DIR}"
for tool in mbpoll curl; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool installed"; exit 0; }
done
on_fail() {
  for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done
  [[ -n "${maps:-}" ]] && { echo "--- maps"; echo "$maps"; }
}

# The files a process maps, one a line.
mapped() { awk '$6 ~ /^\// { print $6 }' "/proc/$1/maps" | sort -u; }
face_libraries='tempbus-face-|libmosquitto|libmodbus|libmicrohttpd|libsqlite3|libcrypt\.|libssl|libcrypto|libgnutls'

# --- the console alone ---------------------------------------------------------
run_tempbus console --demo
start_to_menu 8
maps=$(mapped "$(tempbus_pid)")
if grep -E "$face_libraries" <<<"$maps"; then fail "the console with no face maps a face's module or library"; fi
grep -q libncursesw <<<"$maps" || fail "the maps were not read (no libncursesw in them)"
# The program carries its C++ runtime and toml++ linked in: their shared
# libraries, large tables the loader would read, are not mapped either.
if grep -E 'libstdc\+\+|libgcc_s|libtomlplusplus' <<<"$maps"; then fail "the console maps a shared C++ library"; fi
stop_tempbus

# --- serve with the Modbus face ------------------------------------------------
port=$(free_port)
spawn "$binary" serve --demo --channels 8 --modbus "$port" 2>"$work/serve.err"
serve_pid=$spawned_pid
serve_name=serve
wait_for 10 logged "modbus: listening on 127.0.0.1:$port" || fail "the Modbus server does not listen"
answer=$(mbpoll -m tcp -p "$port" -a 1 -t 3 -0 -r 0 -c 1 -1 127.0.0.1 2>&1) || fail "mbpoll: $answer"
grep -q '^\[0\]:' <<<"$answer" || fail "mbpoll got no register: $answer"
maps=$(mapped "$serve_pid")
grep -qx "$build_dir/tempbus-face-modbus.so" <<<"$maps" || fail "serve did not load the module beside the binary"
grep -q libmodbus <<<"$maps" || fail "serve with --modbus maps no libmodbus"
if grep -E 'tempbus-face-(mqtt|metrics|history|web)|libmosquitto|libmicrohttpd|libsqlite3|libcrypt\.|libssl|libcrypto|libgnutls' <<<"$maps"; then
  fail "serve with --modbus alone maps another face's module or library"
fi
# A second serve on the same port: the program's listen_tcp throws, the
# module's server catches, frees its map and throws on through its own
# frames, and the program catches and names it (one C++ runtime in the
# process, two unwinders of one interface).
rc=0
timeout 10 "$binary" serve --demo --channels 8 --modbus "$port" 2>"$work/taken.err" || rc=$?
[[ $rc == 2 ]] || fail "serve on a Modbus port in use ended with status $rc"
grep -q "^tempbus: modbus on 127.0.0.1:$port: address already in use" "$work/taken.err" ||
  fail "the port in use is not named: $(cat "$work/taken.err")"
stop_serve

# --- every face at once: each module resolves in the program ------------------
# (The broker's port is closed: the bridge keeps trying, its module loaded.)
port=$(free_port)
metrics=$(free_port)
spawn "$binary" serve --demo --channels 8 --modbus "$port" --metrics "$metrics" --history "$work/bus.db" \
  --web "$(free_port)" --mqtt "mqtt://127.0.0.1:$(free_port)" 2>"$work/all.err"
serve_pid=$spawned_pid
serve_name=all
wait_for 10 logged "metrics: serving /metrics" || fail "serve with every face did not start"
health=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$metrics/healthz") || true
[[ $health == 200 ]] || fail "/healthz with every face: $health"
maps=$(mapped "$serve_pid")
for face in mqtt modbus metrics history web; do
  grep -qx "$build_dir/tempbus-face-$face.so" <<<"$maps" || fail "serve with every face did not load the $face module"
done
stop_serve

# --- a program without its modules ---------------------------------------------
mkdir "$work/alone"
cp "$binary" "$work/alone/tempbus"
rc=0
timeout 10 "$work/alone/tempbus" serve --demo --modbus "$(free_port)" 2>"$work/alone.err" || rc=$?
if grep -q "modbus: listening" "$work/alone.err"; then
  echo "skipped the missing module: one is installed where the program looks last ($(cat "$work/alone.err" | head -1))"
else
  [[ $rc == 2 ]] || fail "without its module serve --modbus ended with status $rc"
  grep -q "^tempbus: the modbus face needs its module tempbus-face-modbus.so, which is in none of $work/alone" \
    "$work/alone.err" || fail "the missing module is not named: $(cat "$work/alone.err")"
fi

# A module of another version beside the program is refused, not run.
mkdir "$work/other"
cp "$binary" "$work/other/tempbus"
version=$("$binary" --version | sed -n 's/^tempbus //p')
python3 - "$build_dir/tempbus-face-modbus.so" "$work/other/tempbus-face-modbus.so" "$version" <<'END'
import sys
data = open(sys.argv[1], "rb").read()
ours = sys.argv[3].encode() + b"\0"
assert ours in data, "the module does not hold its version"
open(sys.argv[2], "wb").write(data.replace(ours, b"9" * (len(ours) - 1) + b"\0"))
END
rc=0
timeout 10 "$work/other/tempbus" serve --demo --modbus "$(free_port)" 2>"$work/other.err" || rc=$?
[[ $rc == 2 ]] || fail "a module of another version: status $rc"
grep -q "^tempbus: the modbus face: $work/other/tempbus-face-modbus.so belongs to tempbus 9" "$work/other.err" ||
  fail "a module of another version is not named: $(cat "$work/other.err")"
echo "PASS: modules"
