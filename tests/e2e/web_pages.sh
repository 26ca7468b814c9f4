#!/usr/bin/env bash
# The web pages in headless Chromium (tests/e2e/web/pages_test.py, one browser
# session) against tempbus serve --web on tempbus-sim: live values, a
# signed-in W edit reaching the simulator as a write frame and shown verified,
# the same edit signed out sending nothing, a channel's trend and parameter
# set, the journal with an alarm acknowledged, axe-core on every page, and
# each page's screenshot at 1280 and 390 px, kept in BUILD_DIR/web-pages/.
# seconds: 20
# cpus: 1
set -euo pipefail
source "$(dirname "$0")/lib/tmux.bash"
source "$(dirname "$0")/lib/ports.bash"
source "$(dirname "$0")/lib/serve.bash"
e2e_begin "${1:?usage: web_pages.sh BUILD_DIR}"
web_tests=$(cd "$(dirname "$0")/web" && pwd)
for tool in chromium chromedriver; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool installed (scripts/install-deps installs it)"; exit 77; }
done
# Debian's selenium, whatever python3 comes first on the path.
python=/usr/bin/python3
"$python" -c 'import selenium' 2>/dev/null || fail "python3-selenium is missing (scripts/install-deps installs it)"
axe="$web_tests/node_modules/axe-core/axe.min.js"
[[ -f "$axe" ]] || fail "axe-core is missing: scripts/install-deps installs it into $web_tests/node_modules"
on_fail() {
  echo "--- serve"; cat "$work/serve.err" 2>/dev/null || true
  echo "--- simulator log (tail)"; tail -n 5 "$work/sim.log" 2>/dev/null || true
}

port=$(free_port)
shots="$build_dir/web-pages"
rm -rf "$shots"
mkdir -p "$shots"

# Channel 5's sensor has failed; channel 7 never answers. The line's name
# is the bus's.
start_sim "$work/hall1" --channels 8 --fault 5:sensor --fault 7:absent --log "$work/sim.log"
printf 'secret-of-anna\n' | "$binary" web passwd "$work/users" anna --write >/dev/null
cat >"$work/hall1.toml" <<END
[line]
device = "$work/hall1"

[bus]
channels = 8

[poll]
pace = "line"
gap_ms = 30

[web]
listen = $port
users = "$work/users"
read = "open"
write = true

[[channel]]
number = 2
name = "<i>x</i>"
END
spawn "$binary" serve --config "$work/hall1.toml" --history "$work/hall1.db" --lang en 2>"$work/serve.err"
serve_pid=$spawned_pid
serve_name=serve
wait_for 10 curl -sf "http://127.0.0.1:$port/api/v1/info" -o /dev/null || fail "the web face does not answer"
# Every channel's parameter set read, so that the pages have all to show.
wait_for 30 bash -c "curl -sf http://127.0.0.1:$port/api/v1/channels/8/params | grep -q '\"groups\":\[{'" ||
  fail "no parameter set of channel 8 after 30 s"

timeout 120 "$python" "$web_tests/pages_test.py" "http://127.0.0.1:$port" "$work/sim.log" "$shots" "$axe" \
  anna secret-of-anna "$sim_pid" || fail "the pages failed in the browser (screenshots in $shots)"
stop_serve
echo "web e2e: ok (screenshots in $shots)"
