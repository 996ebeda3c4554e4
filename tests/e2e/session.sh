#!/usr/bin/env bash
# A desktop session for a test user, with the installed companion, made of
# the real parts a user has: runs COMMAND as that user inside it (see
# desktop.sh). Needs root and the companion's package installed. The
# product's command-line tool is a stand-in, mounted at its fixed path for
# this session only. Everything goes with the session on every exit (see
# tests/support/stage.sh). The desktop is X11 (desktop.sh), or Wayland
# (wayland-desktop.sh) with MV_E2E_DESKTOP=wayland.
#   [MV_E2E_DESKTOP=x11|wayland] tests/e2e/session.sh NAME ARTIFACTS BIN_DIR COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fail() { echo "session: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root"
[ $# -ge 4 ] || fail "usage: $0 NAME ARTIFACTS BIN_DIR COMMAND [ARGS...]"
command -v mirravel-desktop >/dev/null || fail "the companion's package is not installed"

if [ -z "${MV_E2E_NS:-}" ]; then
  exec env MV_E2E_NS=1 unshare -m --propagation private "$0" "$@"
fi
unset MV_E2E_NS
name=$1 artifacts=$(realpath -m "$2") bin=$(realpath "$3")
shift 3
case "${MV_E2E_DESKTOP:-x11}" in
  x11) desktop=$here/desktop.sh ;;
  wayland) desktop=$here/wayland-desktop.sh ;;
  *) fail "MV_E2E_DESKTOP is x11 or wayland, not $MV_E2E_DESKTOP" ;;
esac

. "$root/tests/support/stage.sh"
stage_begin "session-$name" || fail "cannot make the session's cgroup"
cli_dir=/usr/local/mirravel/bin
made=""
mounted=""
cleanup() {
  set +e
  trap '' TERM INT HUP  # an undo half done is worse than a slow one
  stage_end
  [ -n "$mounted" ] && umount /usr/local/mirravel
  # Another session may still have its own mount there.
  [ -n "$made" ] && rmdir /usr/local/mirravel 2>/dev/null
}
trap cleanup EXIT
# Inside another stage (e2e.sh, the demo), that stage owns the folder.
if [ "$stage_depth" = 0 ]; then
  stage_own_dir /usr/local/mirravel && made=1
else
  [ -d /usr/local/mirravel ] || { mkdir -p /usr/local/mirravel && made=1; }
fi
mount -t tmpfs -o mode=0755 tmpfs /usr/local/mirravel
mounted=1
mkdir -p "$cli_dir"
install -m 0755 "$root/tools/e2e/mirravel-cli" "$cli_dir/mirravel"

# Pictures of the session are for the one who runs it (through sudo too)
# and the test user, through its group: no one else.
mkdir -p "$artifacts"
chown "${SUDO_UID:-0}:0" "$artifacts"
chmod 0770 "$artifacts"
MV_TEST_USER=mv-$name MV_TEST_USER_GROUP_DIR=$artifacts "$root/tests/usermanager/with-user-manager.sh" \
  "$desktop" "$artifacts" "$bin" "$@"
