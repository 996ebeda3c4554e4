#!/usr/bin/env bash
# The end-to-end scenarios: builds the companion's Debian package, installs
# it as a user would, and runs the scenarios in two desktop sessions side by
# side: the watchdog's, which waits about 24 minutes for the hub to be given
# up, and one for all the others. Pictures and each session's logs are kept
# in BUILD_DIR/artifacts/e2e/{main,watchdog}. Needs root.
#   tests/e2e/e2e.sh BUILD_DIR [--main-done FILE]
# With --main-done, FILE appears once the main session has ended, so that a
# caller can run other work while the watchdog's session waits.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: $0 BUILD_DIR [--main-done FILE]}")
main_done=""
[ "${2:-}" = --main-done ] && main_done=${3:?}
fail() { echo "e2e: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || fail "needs root, to install the package and make the sessions"
  exec sudo -n -- "$0" "$@"
fi
if dpkg-query -W -f='${Status}' mirravel-desktop 2>/dev/null | grep -q "install ok installed"; then
  fail "mirravel-desktop is installed on this machine already; these tests would replace it"
fi
[ -x "$build/bin/e2e_tests" ] && [ -x "$build/bin/mv-screenshot" ] || fail "build e2e_tests and mv-screenshot first"

work=$(mktemp -d /tmp/mve2e-XXXXXX)
watch_pid=""
# The sessions mount the command-line tool's stand-in here; made once, before
# both start, so that neither removes it under the other.
cli_made=""
[ -d /usr/local/mirravel ] || { mkdir -p /usr/local/mirravel && cli_made=1; }
cleanup() {
  set +e
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid"
  [ -n "$cli_made" ] && rmdir /usr/local/mirravel
  apt-get purge -y -q -o DPkg::Lock::Timeout=600 mirravel-desktop >/dev/null 2>&1
  rm -rf "$work"
  [ -n "$main_done" ] && touch "$main_done"
}
trap cleanup EXIT

"$here/install-package.sh" "$build" "$work"

artifacts=$build/artifacts/e2e
rm -rf "$artifacts"
mkdir -p "$artifacts"
tests=$build/bin/e2e_tests

# MV_E2E_FILTER narrows the main session to some scenarios (a gtest filter).
# MV_E2E_SKIP_WATCHDOG=1 leaves the long watchdog session out (for a quick
# look at the others; CI runs both).
if [ -z "${MV_E2E_SKIP_WATCHDOG:-}" ]; then
  timeout 32m "$here/session.sh" watchdog "$artifacts/watchdog" "$build/bin" \
    "$tests" --gtest_filter='Watchdog.*' >"$artifacts/watchdog.out" 2>&1 &
  watch_pid=$!
fi

main_status=0
timeout 20m "$here/session.sh" main "$artifacts/main" "$build/bin" \
  "$tests" --gtest_filter="${MV_E2E_FILTER:--Watchdog.*}" 2>&1 | tee "$artifacts/main.out" || main_status=$?
[ -n "$main_done" ] && touch "$main_done"

watch_status=0
if [ -n "$watch_pid" ]; then
  echo "e2e: the main session has ended; waiting for the watchdog's (about 24 minutes after it began)"
  wait "$watch_pid" || watch_status=$?
  watch_pid=""
  cat "$artifacts/watchdog.out"
fi
echo "e2e: pictures and logs in $artifacts"
[ "$main_status" = 0 ] && [ "$watch_status" = 0 ] || fail "scenarios failed (main: $main_status, watchdog: $watch_status)"
echo "e2e: ok"
