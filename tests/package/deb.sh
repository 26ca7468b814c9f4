#!/usr/bin/env bash
# The Debian package: cpack builds it from the install rules, dpkg installs
# it, the manual page shows with `man tempbus`, both programs run from
# /usr/bin, and dpkg removes it again. Needs root (dpkg); skipped otherwise,
# and skipped when a tempbus package is installed already, which the test
# must not replace or remove.
#
# Usage: deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: deb.sh BUILD_DIR}" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root to install the package"
for tool in cpack dpkg dpkg-shlibdeps man; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps installs it)"
done

# One package test at a time on this machine, whichever build runs it.
exec 9>/tmp/tempbus-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' tempbus 2>/dev/null | grep -q "ok installed"; then
  skip "a tempbus package is installed already"
fi

work=$(mktemp -d /tmp/tempbus-deb-XXXXXX)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then dpkg -r tempbus >/dev/null || echo "could not remove the package" >&2; fi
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
for path in ./usr/bin/tempbus ./usr/bin/tempbus-sim ./usr/share/man/man1/tempbus.1.gz; do
  grep -q " $path\$" <<<"$contents" || fail "$path is not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libncursesw6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done

dpkg_retry dpkg -i "$deb" || fail "dpkg -i failed"
installed=1

[ "$(/usr/bin/tempbus --version)" = "tempbus $(dpkg-deb -f "$deb" Version)" ] ||
  fail "/usr/bin/tempbus --version says '$(/usr/bin/tempbus --version)'"
/usr/bin/tempbus-sim --help | grep -q "^usage: tempbus-sim" || fail "tempbus-sim does not run from /usr/bin"
page=$(MANWIDTH=80 man -P cat tempbus 2>&1) || fail "man tempbus: $page"
# Justified text: compare with the blanks squeezed.
grep -q "^ tempbus - operator console" <<<"$(tr -s ' ' <<<"$page")" || fail "man tempbus shows no NAME line"
grep -q "EXIT STATUS" <<<"$page" || fail "man tempbus shows no EXIT STATUS"

dpkg_retry dpkg -r tempbus || fail "dpkg -r failed"
installed=0
[ ! -e /usr/bin/tempbus ] || fail "/usr/bin/tempbus is still there after dpkg -r"
echo "PASS: package built, installed, run and removed"
