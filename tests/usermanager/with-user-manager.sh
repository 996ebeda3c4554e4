#!/usr/bin/env bash
# Runs a command as a test user beside a real systemd user manager, on
# machines where systemd is not PID 1 (containers, CI). Needs root.
#
#   tests/usermanager/with-user-manager.sh COMMAND [ARGS...]
#
# The command runs as the user "mvtest" (or $MV_TEST_USER) with HOME,
# XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS of that user's session;
# `systemctl --user` works for it. Everything is undone on every exit, the
# user removed too; a run that was killed is undone by the next run for the
# same user (see tests/support/stage.sh). A manager that cannot be started
# is a failure, never a skip. MV_TEST_USER_GROUP_DIR names a folder the
# user may write through its group while it runs (pictures, logs); at the
# end its contents go back to the folder's owner.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "with-user-manager: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || fail "needs root, to make the mount namespace and the cgroup"
  exec sudo -n -- "$0" "$@"
fi
[ $# -gt 0 ] || fail "usage: $0 COMMAND [ARGS...]"

# A private mount namespace: the manager looks for /run/systemd/system,
# which must not show on the machine itself.
if [ -z "${MV_USER_MANAGER_NS:-}" ]; then
  exec env MV_USER_MANAGER_NS=1 unshare -m --propagation private "$0" "$@"
fi
unset MV_USER_MANAGER_NS

user=${MV_TEST_USER:-mvtest}
. "$here/../support/stage.sh"
# Nested in the caller's stage, if any: a killed session goes with it.
stage_begin "user-$user" || fail "cannot make the stage's cgroup"
manager_pid=""
mounted=""
shared=""
as_user=()
cleanup() {
  set +e
  trap '' TERM INT HUP  # an undo half done is worse than a slow one
  if [ -n "$manager_pid" ]; then
    "${as_user[@]}" systemctl --user exit >/dev/null 2>&1
    for _ in $(seq 100); do kill -0 "$manager_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  # A FUSE file system of the session (the document portal's) keeps the
  # runtime folder from being removed: let go of it first.
  if [ -n "${runtime:-}" ]; then
    findmnt -rn -o TARGET | grep "^$runtime/" | while read -r mount; do umount -l "$mount"; done
  fi
  # The manager's cgroup, the bus and whatever the command left go with the stage.
  stage_end
  # Files of a removed user would pass to whoever gets its ids next.
  [ -n "$shared" ] && chown -R "$(stat -c %u "$shared"):0" "$shared"
  stage_remove_user "$user"
  [ -n "$mounted" ] && umount /run/systemd
}
trap cleanup EXIT

if id -u "$user" >/dev/null 2>&1; then
  echo "with-user-manager: removing the user $user, left by an earlier run" >&2
  stage_remove_user "$user"
fi
useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /bin/bash "$user" ||
  fail "cannot create the user $user"
uid=$(id -u "$user")
gid=$(id -g "$user")

work=$stage_work
home=$work/home
runtime=$work/run
mkdir -p "$home" "$runtime"
chown "$uid:$gid" "$home" "$runtime"
chmod 700 "$home" "$runtime"
if [ -n "${MV_TEST_USER_GROUP_DIR:-}" ]; then
  shared=$MV_TEST_USER_GROUP_DIR
  # What an earlier run left there went back to the owner: the user's again.
  chgrp "$gid" "$shared" && chmod 0770 "$shared" && find "$shared" -mindepth 1 -exec chown "$uid:$gid" {} + ||
    fail "cannot share $shared with $user"
fi

mount -t tmpfs tmpfs /run/systemd
mounted=1
mkdir -p /run/systemd/system

# The manager needs a cgroup of its own that it may write to.
cgroup=$stage_cgroup/manager
mkdir "$cgroup"
chown -R "$uid:$gid" "$cgroup"

# The user's session: setpriv and env exec the command, so $! of a
# background start is the command's own pid.
as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups
  env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin
  XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")

"${as_user[@]}" dbus-daemon --session --nofork --address="unix:path=$runtime/bus" 2>"$work/bus.log" &
for _ in $(seq 50); do [ -S "$runtime/bus" ] && break; sleep 0.1; done
[ -S "$runtime/bus" ] || fail "the user's session bus did not start"

(
  echo "$BASHPID" >"$cgroup/cgroup.procs"
  exec "${as_user[@]}" /lib/systemd/systemd --user
) >"$work/manager.log" 2>&1 &
manager_pid=$!

state=""
for _ in $(seq 100); do
  state=$("${as_user[@]}" systemctl --user is-system-running 2>/dev/null || true)
  case "$state" in running | degraded) break ;; esac
  kill -0 "$manager_pid" 2>/dev/null || break
  sleep 0.1
done
case "$state" in
  running | degraded) ;;
  *)
    cat "$work/manager.log" >&2
    fail "the systemd user manager did not start here (state: ${state:-none}); these tests need it"
    ;;
esac

status=0
"${as_user[@]}" "$@" || status=$?
exit "$status"
