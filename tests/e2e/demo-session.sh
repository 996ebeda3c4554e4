#!/usr/bin/env bash
# The demo for a machine without a display: the test desktop session (see
# session.sh) with tests/e2e/demo.sh in it. Installs the companion's package
# built in BUILD_DIR, the build it shows (an installed package is purged
# first), and removes it, the session and its user at the end, however the
# demo ends (see tests/support/stage.sh). The session is X11, or Wayland
# (sway) with --wayland; either is offered to a VNC viewer on 127.0.0.1.
#   tests/e2e/demo-session.sh BUILD_DIR [--wayland]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: $0 BUILD_DIR [--wayland]}")
desktop=x11
[ "${2:-}" = --wayland ] && desktop=wayland
[ "$(id -u)" = 0 ] || { echo "demo-session: needs root" >&2; exit 1; }
# Ctrl+C must end the demo even when its starter ignores SIGINT (as a
# non-interactive shell starts a command with "&"), and a shell cannot trap
# a signal that was ignored when it started.
if [ -z "${MV_DEMO_SIGNALS:-}" ]; then
  exec env --default-signal=INT,TERM,HUP MV_DEMO_SIGNALS=1 bash "$0" "$@"
fi
unset MV_DEMO_SIGNALS
. "$here/../support/stage.sh"
stage_begin demo || exit 1
cli_made=""
cleanup() {
  set +e
  trap '' TERM INT HUP  # an undo half done is worse than a slow one
  stage_end
  stage_remove_user mv-demo
  [ -n "$cli_made" ] && rmdir /usr/local/mirravel
  stage_apt_purge
}
trap cleanup EXIT
# Ctrl+C reaches this shell alone, under sudo too (it passes a signal to its
# child only), and the session below runs in a session of its own, so that
# the X server does not die of it before the rest. Exiting runs the cleanup,
# which ends the session's processes and has them undo their work.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
if id -u mv-demo >/dev/null 2>&1; then
  stage_say "removing the user mv-demo, left by an earlier run"
  stage_remove_user mv-demo
fi
stage_purge_package || exit 1
stage_own_dir /usr/local/mirravel && cli_made=1
echo "Installing the companion's package built in $build (removed again at the end)..."
"$here/install-package.sh" "$build" "$stage_work"
# In the background and waited for, so that a signal's trap runs at once.
MV_E2E_DESKTOP=$desktop setsid "$here/session.sh" demo "$build/artifacts/demo" "$build/bin" "$here/demo.sh" </dev/null &
status=0
wait "$!" || status=$?
exit "$status"
