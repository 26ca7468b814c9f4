#!/usr/bin/env bash
# The Debian package: cpack builds it from the install rules, every relative
# link of the installed documents leads to an installed file, lintian finds no
# error and no warning in it, dpkg installs it (the user tempbus in the group
# dialout is created), the manual pages show with `man tempbus` and `man
# tempbus-sim`, both programs run from /usr/bin and the faces' modules load
# from /usr/lib/tempbus, the service's unit verifies
# and is rated by `systemd-analyze security` at 3.0 or less, the figure its
# comment states, and dpkg removes it again. Needs root (dpkg); skipped otherwise,
# and skipped when a tempbus package is installed already, which the test
# must not replace or remove.
#
# Usage: deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: deb.sh BUILD_DIR}" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/../e2e/lib/ports.bash"

[ "$(id -u)" -eq 0 ] || skip "needs root to install the package"
for tool in cpack dpkg dpkg-shlibdeps man lintian systemd-analyze; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps installs it)"
done

# One package test at a time on this machine, whichever build runs it.
exec 9>/tmp/tempbus-package-test.lock
flock 9
if grep -q "ok installed" <<<"$(dpkg-query -W -f='${Status}' tempbus 2>/dev/null)"; then
  skip "a tempbus package is installed already"
fi

work=$(mktemp -d /tmp/tempbus-deb-XXXXXX)
installed=0
# The user the package creates is removed again unless it was there before.
user_before=0
getent passwd tempbus >/dev/null && user_before=1
cleanup() {
  if [ "$installed" -eq 1 ]; then dpkg -P tempbus >/dev/null || echo "could not remove the package" >&2; fi
  if [ "$user_before" -eq 0 ] && getent passwd tempbus >/dev/null; then userdel tempbus || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg refuses while another dpkg or apt holds its lock: wait for it a while.
dpkg_retry() {
  for _ in $(seq 1 30); do
    if "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q "lock" "$work/dpkg.log" || { cat "$work/dpkg.log" >&2; return 1; }
    sleep 2
  done
  cat "$work/dpkg.log" >&2
  return 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/tempbus_*.deb)
echo "built $(basename "$deb")"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/tempbus ./usr/bin/tempbus-sim ./usr/share/man/man1/tempbus.1.gz \
    ./usr/share/man/man1/tempbus-sim.1.gz \
    ./lib/systemd/system/tempbus@.service ./usr/lib/tempbus/serve-instance ./etc/tempbus/example.toml \
    ./usr/share/doc/tempbus/README.md ./usr/share/doc/tempbus/plant.md ./usr/share/doc/tempbus/modbus.md \
    ./usr/share/doc/tempbus/connecting.md ./usr/share/doc/tempbus/copyright \
    ./usr/share/doc/tempbus/changelog.gz ./usr/lib/tempbus/tempbus-face-mqtt.so \
    ./usr/lib/tempbus/tempbus-face-modbus.so ./usr/lib/tempbus/tempbus-face-metrics.so \
    ./usr/lib/tempbus/tempbus-face-history.so ./usr/lib/tempbus/tempbus-face-web.so; do
  grep -q " $path\$" <<<"$contents" || fail "$path is not in the package"
done
# Every relative link of an installed document leads to a file of the package.
dpkg-deb -x "$deb" "$work/root"
python3 - "$work/root" <<'END' || fail "installed documents link files that are not installed"
import pathlib, re, sys
root = pathlib.Path(sys.argv[1])
broken = []
for doc in sorted(root.rglob("*.md")):
    for target in re.findall(r"\]\(([^)\s]+)\)", doc.read_text()):
        if re.match(r"[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
            continue  # a URL, or a place in the same document
        path = (doc.parent / target.split("#")[0]).resolve()
        if not path.is_file() or root.resolve() not in path.parents:
            broken.append(f"{doc.relative_to(root)}: {target}")
print("\n".join(broken), file=sys.stderr)
sys.exit(1 if broken else 0)
END
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libncursesw6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done

dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/tempbus/example.toml "$work/control/conffiles" || fail "example.toml is not a conffile"
# grep -q reads what it needs from a string, not a pipe: with pipefail, a
# writer cut off by grep's early exit (SIGPIPE) would fail the check.
grep -q "gateway" <<<"$(dpkg-deb -f "$deb" Description)" || fail "the description does not name the gateway"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/tempbus/example.toml >"$work/example.toml"
"$build/tempbus" config check "$work/example.toml" || fail "the example configuration does not check"

lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
errors=$(grep -c '^E: ' "$work/lintian.log" || true)
warnings=$(grep -c '^W: ' "$work/lintian.log" || true)
echo "lintian: $errors errors, $warnings warnings"
grep -E '^[EW]: ' "$work/lintian.log" || true
[ "$errors" -eq 0 ] || fail "lintian reports errors"
[ "$warnings" -eq 0 ] || fail "lintian reports warnings"

dpkg_retry dpkg -i "$deb" || fail "dpkg -i failed"
installed=1
[ "$(id -gn tempbus)" = dialout ] || fail "the user tempbus is not in the group dialout: $(id tempbus)"

# The unit of one instance, as systemd reads it.
mkdir "$work/units"
cp /lib/systemd/system/tempbus@.service "$work/units/tempbus@hall1.service"
systemd-analyze verify "$work/units/tempbus@hall1.service" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log" >&2; fail "systemd-analyze verify refuses the unit"; }
systemd-analyze security --offline=yes "$work/units/tempbus@hall1.service" >"$work/security.log" 2>&1 || true
exposure=$(sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\).*$/\1/p' "$work/security.log")
echo "systemd-analyze security: exposure $exposure"
[ -n "$exposure" ] || { cat "$work/security.log" >&2; fail "systemd-analyze security gave no exposure"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }' || fail "the unit's exposure $exposure is above 3.0"
stated=$(sed -n 's/^# .*`systemd-analyze security tempbus@hall1` rates this unit \([0-9][0-9.]*[0-9]\).*$/\1/p' "$work/units/tempbus@hall1.service")
[ "$stated" = "$exposure" ] || fail "the unit's comment states an exposure of '$stated', systemd-analyze gives $exposure"
for line in RestartPreventExitStatus=2 "ExecReload=/bin/kill -HUP \$MAINPID" User=tempbus; do
  grep -qxF "$line" "$work/units/tempbus@hall1.service" || fail "the unit lacks $line"
done
# The service's start with no configuration: refused with status 2, which
# the unit does not restart.
rc=0
/usr/lib/tempbus/serve-instance no-such-bus ttyS0 2>"$work/instance.err" || rc=$?
[ "$rc" -eq 2 ] || fail "serve-instance without a configuration: status $rc: $(cat "$work/instance.err")"
grep -q "/etc/tempbus/no-such-bus.toml: cannot be read" "$work/instance.err" || fail "serve-instance: $(cat "$work/instance.err")"

[ "$(/usr/bin/tempbus --version)" = "tempbus $(dpkg-deb -f "$deb" Version)" ] ||
  fail "/usr/bin/tempbus --version says '$(/usr/bin/tempbus --version)'"
grep -q "^usage: tempbus-sim" <<<"$(/usr/bin/tempbus-sim --help)" || fail "tempbus-sim does not run from /usr/bin"
# The installed program loads a face's module from /usr/lib/tempbus: the
# metrics endpoint of the simulated bus answers.
port=$(free_port)
/usr/bin/tempbus serve --demo --channels 2 --metrics "$port" 2>"$work/serve.err" &
serve=$!
for _ in $(seq 1 50); do grep -q "serving /metrics" "$work/serve.err" && break; sleep 0.1; done
healthz=$(python3 -c "import urllib.request; print(urllib.request.urlopen('http://127.0.0.1:$port/healthz').status)" 2>&1) || true
kill -TERM "$serve"; wait "$serve" || true
[ "$healthz" = 200 ] || fail "the installed serve --metrics did not answer /healthz: $healthz: $(cat "$work/serve.err")"
page=$(MANWIDTH=80 man -P cat tempbus 2>&1) || fail "man tempbus: $page"
# Justified text: compare with the blanks squeezed.
grep -q "^ tempbus - operator console" <<<"$(tr -s ' ' <<<"$page")" || fail "man tempbus shows no NAME line"
grep -q "EXIT STATUS" <<<"$page" || fail "man tempbus shows no EXIT STATUS"
page=$(MANWIDTH=80 man -P cat tempbus-sim 2>&1) || fail "man tempbus-sim: $page"
grep -q "^ tempbus-sim - a simulated bus" <<<"$(tr -s ' ' <<<"$page")" || fail "man tempbus-sim shows no NAME line"

# Purged, so that the conffile goes too and the machine is left as found.
dpkg_retry dpkg -P tempbus || fail "dpkg -P failed"
installed=0
[ ! -e /usr/bin/tempbus ] || fail "/usr/bin/tempbus is still there after dpkg -P"
[ ! -e /etc/tempbus/example.toml ] || fail "/etc/tempbus/example.toml is still there after dpkg -P"
echo "PASS: package built, installed, run and removed"
