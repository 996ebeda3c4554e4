#!/usr/bin/env bash
# The end-to-end scenarios: builds the companion's Debian package, installs
# it as a user would, and runs the scenarios in desktop sessions: the
# watchdog's, which waits about 24 minutes for the hub to be given up, beside
# one X11 session for all the others, then a Wayland session for the
# Wayland.* scenarios, then a GNOME 48 session and a KDE Plasma 6 session,
# side by side, each in a Debian 13 container of its own (gnome/stage.sh,
# kde/stage.sh), whose roots are made meanwhile or found in the machine's
# cache. Pictures and each session's logs are kept in
# BUILD_DIR/artifacts/e2e/{main,wayland,gnome,kde,watchdog}. Needs root.
#   tests/e2e/e2e.sh BUILD_DIR [--main-done FILE]
# With --main-done, FILE appears once the main, Wayland, GNOME and KDE
# sessions have ended, so that a caller can run other work while the
# watchdog's session waits. Everything
# it makes (the package, the sessions, their users, mounts and processes)
# is undone on every exit, and by the next run after a run that was killed.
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
for tool in e2e_tests gnome_e2e_tests kde_e2e_tests mv-screenshot mv-wl-pointer mv-kwin-input mv-test-shortcuts; do
  [ -x "$build/bin/$tool" ] ||
    fail "build e2e_tests, gnome_e2e_tests, kde_e2e_tests, mv-screenshot, mv-wl-pointer, mv-kwin-input and mv-test-shortcuts first"
done

. "$here/../support/stage.sh"
stage_begin e2e || fail "cannot make the stage's cgroup"
users=(mv-main mv-wayland mv-watchdog)
watch_pid=""
cli_made=""
cleanup() {
  set +e
  trap '' TERM INT HUP  # an undo half done is worse than a slow one
  stage_end
  for user in "${users[@]}"; do stage_remove_user "$user"; done
  [ -n "$cli_made" ] && rmdir /usr/local/mirravel
  stage_apt_purge
  [ -n "$main_done" ] && touch "$main_done"
}
trap cleanup EXIT
for user in "${users[@]}"; do
  if id -u "$user" >/dev/null 2>&1; then
    stage_say "removing the user $user, left by an earlier run"
    stage_remove_user "$user"
  fi
done
stage_purge_package || fail "cannot remove the package an earlier run left"
work=$stage_work
# The sessions mount the command-line tool's stand-in here; made once, before
# both start, so that neither removes it under the other.
stage_own_dir /usr/local/mirravel && cli_made=1

"$here/install-package.sh" "$build" "$work"

artifacts=$build/artifacts/e2e
rm -rf "$artifacts"
mkdir -p "$artifacts"
tests=$build/bin/e2e_tests

# MV_E2E_FILTER narrows the main session to some scenarios (a gtest filter),
# MV_E2E_WAYLAND_FILTER the Wayland session. MV_E2E_SKIP_WATCHDOG=1 leaves
# the long watchdog session out, MV_E2E_SKIP_MAIN=1 the main session, and
# MV_E2E_SKIP_WAYLAND=1 the Wayland session, MV_E2E_SKIP_GNOME=1 the
# GNOME session, MV_E2E_SKIP_KDE=1 the KDE session (for a quick look at the
# others; CI runs all five).
# MV_E2E_GNOME_FILTER picks the GNOME session's scenarios and
# MV_E2E_KDE_FILTER the KDE session's: all of them by default.
# A desktop's container session: its root made at once, beside the other
# sessions and the other root (network and disk, mostly: about 20 minutes
# when the cache has no root of that package list); its scenarios once the
# main and Wayland sessions have ended. The GNOME and KDE ones run side by
# side, each in its own container and cgroup; their holds are timed, so the
# caller's heavy work waits for them. Output in NAME.out.
#   desktop_session NAME ROOT_VARIABLE GTEST_FILTER &
desktop_session() {
  local name=$1 variable=$2 filter=$3 status=0
  {
    timeout 45m "$here/$name/root.sh" >"$work/$name-root" 2>"$artifacts/$name-root.log" || status=$?
    while [ ! -e "$work/sessions-done" ]; do sleep 2; done
    cat "$artifacts/$name-root.log"
    if [ "$status" = 0 ]; then
      env "$variable=$(cat "$work/$name-root")" timeout 15m "$here/$name/stage.sh" "$build" "$artifacts/$name" \
        --gtest_filter="$filter" || status=$?
    else
      echo "e2e: the $name session's Debian 13 root could not be made (above)"
    fi
  } >"$artifacts/$name.out" 2>&1
  return "$status"
}
gnome_pid="" kde_pid=""
if [ -z "${MV_E2E_SKIP_GNOME:-}" ]; then
  desktop_session gnome MV_GNOME_ROOT "${MV_E2E_GNOME_FILTER:-Gnome.*:GnomeVoice.*:GnomeHost.*}" &
  gnome_pid=$!
fi
if [ -z "${MV_E2E_SKIP_KDE:-}" ]; then
  desktop_session kde MV_KDE_ROOT "${MV_E2E_KDE_FILTER:-*}" &
  kde_pid=$!
fi
if [ -z "${MV_E2E_SKIP_WATCHDOG:-}" ]; then
  timeout 32m "$here/session.sh" watchdog "$artifacts/watchdog" "$build/bin" \
    "$tests" --gtest_filter='Watchdog.*' >"$artifacts/watchdog.out" 2>&1 &
  watch_pid=$!
fi

main_status=0
if [ -z "${MV_E2E_SKIP_MAIN:-}" ]; then
  timeout 20m "$here/session.sh" main "$artifacts/main" "$build/bin" \
    "$tests" --gtest_filter="${MV_E2E_FILTER:--Watchdog.*:Wayland.*}" 2>&1 | tee "$artifacts/main.out" || main_status=$?
fi
wayland_status=0
if [ -z "${MV_E2E_SKIP_WAYLAND:-}" ]; then
  MV_E2E_DESKTOP=wayland timeout 10m "$here/session.sh" wayland "$artifacts/wayland" "$build/bin" \
    "$tests" --gtest_filter="${MV_E2E_WAYLAND_FILTER:-Wayland.*}" 2>&1 | tee "$artifacts/wayland.out" ||
    wayland_status=$?
fi
touch "$work/sessions-done"
gnome_status=0 kde_status=0
if [ -n "$gnome_pid" ]; then
  wait "$gnome_pid" || gnome_status=$?
  cat "$artifacts/gnome.out"
fi
if [ -n "$kde_pid" ]; then
  wait "$kde_pid" || kde_status=$?
  cat "$artifacts/kde.out"
fi
[ -n "$main_done" ] && touch "$main_done"

watch_status=0
if [ -n "$watch_pid" ]; then
  echo "e2e: the main session has ended; waiting for the watchdog's (about 24 minutes after it began)"
  wait "$watch_pid" || watch_status=$?
  watch_pid=""
  cat "$artifacts/watchdog.out"
fi
echo "e2e: pictures and logs in $artifacts"
[ "$main_status" = 0 ] && [ "$wayland_status" = 0 ] && [ "$gnome_status" = 0 ] && [ "$kde_status" = 0 ] &&
  [ "$watch_status" = 0 ] ||
  fail "scenarios failed (main: $main_status, wayland: $wayland_status, gnome: $gnome_status, kde: $kde_status, watchdog: $watch_status)"
echo "e2e: ok"
