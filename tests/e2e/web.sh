#!/usr/bin/env bash
# The web face with curl. api: tempbus serve (tempbus-sim on a
# pseudo-terminal) with [web]; each refusal of a set is tried (no session 401,
# no CSRF token 403, a read-only user 403, outside the limits 422 with the
# reason, a channel kept off the network 403, outside the bus 404, a body too
# large 413) and none reaches the simulator as a write frame; a signed-in W
# set is answered 202, reaches the simulator and is verified; reading needs a
# sign-in; failed sign-ins are slowed. tls: `tempbus serve --demo --web PORT`
# answers over HTTP, then over HTTPS with a self-signed certificate made by
# openssl here (the cookie Secure), and a missing or wrong certificate ends
# serve with status 2 before it starts.
# parts: api tls
# seconds: api=10 tls=3
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/ports.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: web.sh BUILD_DIR PART}"
part=${2:?usage: web.sh BUILD_DIR PART}
command -v curl >/dev/null || { echo "skipped: no curl installed"; exit 0; }
on_fail() {
  echo "--- serve"; cat "$work/$serve_name.err" 2>/dev/null || true
  echo "--- last answer"; cat "$work/answer" 2>/dev/null || true
}
port=$(free_port)
jar="$work/cookies"

# curl's status code, the body in $work/answer.
call() {  # METHOD PATH [BODY] [CURL ARGS...]
  local method=$1 path=$2 body=${3:-}
  shift 3 || shift $#
  curl -s -o "$work/answer" -w '%{http_code}' -X "$method" ${body:+--data-binary "$body"} "$@" "$base$path"
}
expect() {  # STATUS WHAT METHOD PATH [BODY] [CURL ARGS...]
  local want=$1 what=$2 got
  shift 2
  got=$(call "$@") || true
  [[ "$got" == "$want" ]] || fail "$what: status $got, expected $want: $(cat "$work/answer")"
}
field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/answer" "$1"; }

if [[ "$part" == api ]]; then
  start_sim "$work/bus" --channels 8 --log "$work/sim.log"
  printf 'anna-pass\n' | "$binary" web passwd "$work/users" anna --write >/dev/null
  printf 'bob-pass\n' | "$binary" web passwd "$work/users" bob >/dev/null
  [[ "$(stat -c %a "$work/users")" == 600 ]] || fail "web passwd did not make the users file mode 600"
  cat >"$work/hall1.toml" <<END
[line]
device = "$work/bus"

[bus]
channels = 8

[web]
listen = $port
users = "$work/users"
write = true

[poll]
pace = "line"
gap_ms = 30

[[channel]]
number = 4
publish = false
END
  spawn "$binary" serve --config "$work/hall1.toml" 2>"$work/serve.err"
  serve_pid=$spawned_pid
  serve_name=serve
  wait_for 10 logged "web: serving the bus's pages and /api/v1 over HTTP on 127.0.0.1:$port" || fail "the web face does not listen"
  base="http://127.0.0.1:$port"
  channel_read() { call GET /api/v1/channels/2 "" -b "$jar" >/dev/null && grep -q '"w":[0-9]' "$work/answer"; }

  expect 200 "the page" GET /
  expect 404 "a path outside the built-in files" GET /../../etc/passwd --path-as-is
  expect 200 "info" GET /api/v1/info
  expect 401 "reading without a session" GET /api/v1/channels
  expect 401 "a wrong password" POST /api/v1/login '{"user":"anna","password":"nope"}'
  expect 200 "anna's sign-in" POST /api/v1/login '{"user":"anna","password":"anna-pass"}' -c "$jar"
  csrf=$(field csrf)
  grep -q 'HttpOnly' "$jar" || fail "the session cookie is not HttpOnly"
  expect 200 "bob's sign-in" POST /api/v1/login '{"user":"bob","password":"bob-pass"}' -c "$work/bob"
  bob_csrf=$(field csrf)
  wait_for 20 channel_read || fail "channel 2 was never read"
  writes_before=$(frames 'S')
  set_w() { echo "{\"code\":\"W\",\"value\":$1}"; }
  # The refusals, each with curl.
  expect 401 "a set without a session" POST /api/v1/channels/2/set "$(set_w 35)" -H "X-CSRF-Token: $csrf"
  expect 403 "a set without its CSRF token" POST /api/v1/channels/2/set "$(set_w 35)" -b "$jar"
  expect 403 "a set with another session's CSRF token" POST /api/v1/channels/2/set "$(set_w 35)" -b "$jar" -H "X-CSRF-Token: $bob_csrf"
  expect 403 "a set of a read-only user" POST /api/v1/channels/2/set "$(set_w 35)" -b "$work/bob" -H "X-CSRF-Token: $bob_csrf"
  expect 422 "a set outside the limits" POST /api/v1/channels/2/set "$(set_w 5000)" -b "$jar" -H "X-CSRF-Token: $csrf"
  [[ "$(field reason)" == "W must lie within 0 and 4095" ]] || fail "the limits are not the reason: $(cat "$work/answer")"
  expect 422 "a set that is no number" POST /api/v1/channels/2/set '{"code":"W","value":"x"}' -b "$jar" -H "X-CSRF-Token: $csrf"
  expect 403 "a set of a channel kept off the network" POST /api/v1/channels/4/set "$(set_w 35)" -b "$jar" -H "X-CSRF-Token: $csrf"
  expect 404 "a set of a channel outside the bus" POST /api/v1/channels/9/set "$(set_w 35)" -b "$jar" -H "X-CSRF-Token: $csrf"
  expect 413 "a body too large" POST /api/v1/channels/2/set "$(head -c 5000 /dev/zero | tr '\0' ' ')$(set_w 35)" -b "$jar" -H "X-CSRF-Token: $csrf"
  sleep 2
  (( $(frames 'S') == writes_before )) || fail "a refused set reached the bus"

  # The signed-in set: 202, the write frame on the line, verified.
  expect 202 "anna's set" POST /api/v1/channels/2/set "$(set_w 35)" -b "$jar" -H "X-CSRF-Token: $csrf"
  ticket=$(field ticket)
  verified() { call GET "/api/v1/sets/$ticket" "" -b "$jar" >/dev/null && [[ "$(field outcome)" == verified ]]; }
  wait_for 20 verified || fail "the set was not verified: $(cat "$work/answer")"
  (( $(frames 'S') > writes_before )) || fail "the set sent no write frame"
  expect 200 "channel 2" GET /api/v1/channels/2 "" -b "$jar"
  grep -q '"w":35' "$work/answer" || fail "channel 2 does not hold W 35: $(cat "$work/answer")"

  # The stream: every channel at once, with a session.
  timeout 2 curl -s -N -b "$jar" "$base/api/v1/stream" >"$work/stream" || true
  (( $(grep -c '^event: channel' "$work/stream") >= 7 )) || fail "the stream did not begin with every channel"
  expect 204 "signing out" POST /api/v1/logout "" -b "$jar" -c "$jar"
  expect 401 "reading after signing out" GET /api/v1/channels "" -b "$jar"

  # Failed sign-ins are slowed: the fourth in a row waits.
  for _ in 1 2 3; do expect 401 "a wrong password" POST /api/v1/login '{"user":"bob","password":"x"}'; done
  expect 429 "the fourth wrong password at once" POST /api/v1/login '{"user":"bob","password":"x"}'
  [[ "$(field retry_after)" == 1 ]] || fail "retry_after is not 1 s: $(cat "$work/answer")"
  for word in anna-pass bob-pass '$y$'; do
    if grep -qF -- "$word" "$work/serve.err"; then fail "the log holds $word"; fi
  done
  stop_serve
fi

if [[ "$part" == tls ]]; then
  spawn "$binary" serve --demo --web "$port" 2>"$work/plain.err"
  serve_pid=$spawned_pid
  serve_name=plain
  wait_for 10 logged "over HTTP on 127.0.0.1:$port" || fail "serve --demo --web does not listen"
  base="http://127.0.0.1:$port"
  expect 200 "info over HTTP" GET /api/v1/info
  stop_serve

  command -v openssl >/dev/null || { echo "skipped: no openssl installed"; exit 0; }
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other -keyout "$work/other.pem" -out /dev/null 2>/dev/null
  printf 'anna-pass\n' | "$binary" web passwd "$work/users" anna --write >/dev/null
  config() {  # CERT KEY
    printf '[web]\nlisten = %s\ncert = "%s"\nkey = "%s"\nusers = "%s"\n' "$port" "$1" "$2" "$work/users" >"$work/web.toml"
  }
  # What cannot start ends with status 2 and says why.
  while IFS='|' read -r cert key words; do
    config "$cert" "$key"
    rc=0
    "$binary" serve --demo --config "$work/web.toml" >"$work/refused.out" 2>&1 || rc=$?
    [[ $rc == 2 ]] || fail "serve with $cert and $key: status $rc, expected 2"
    grep -qF -- "$words" "$work/refused.out" || fail "serve with $cert and $key: $(cat "$work/refused.out")"
  done <<END
$work/none.pem|$work/key.pem|the certificate file $work/none.pem cannot be read
$work/cert.pem|$work/users|the key file $work/users is not PEM text
$work/cert.pem|$work/other.pem|the HTTPS server could not start
END
  config "$work/cert.pem" "$work/key.pem"
  spawn "$binary" serve --demo --config "$work/web.toml" 2>"$work/tls.err"
  serve_pid=$spawned_pid
  serve_name=tls
  wait_for 10 logged "over HTTPS on 127.0.0.1:$port" || fail "serve does not listen over HTTPS"
  base="https://127.0.0.1:$port"
  expect 200 "info over HTTPS" GET /api/v1/info "" --cacert "$work/cert.pem"
  expect 200 "a sign-in over HTTPS" POST /api/v1/login '{"user":"anna","password":"anna-pass"}' --cacert "$work/cert.pem" -c "$jar"
  # The cookie jar's fourth column says Secure.
  awk '$6 == "tempbus_session" && $4 == "TRUE" { found = 1 } END { exit !found }' FS='\t' "$jar" ||
    fail "the session cookie is not Secure under TLS: $(cat "$jar")"
  rc=0
  curl -s -o /dev/null "http://127.0.0.1:$port/api/v1/info" || rc=$?
  [[ $rc != 0 ]] || fail "plain HTTP was answered on the HTTPS port"
  stop_serve
fi
echo "PASS web $part"
