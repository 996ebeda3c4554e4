#!/usr/bin/env bash
# A desktop session in Debian 13: the root that DESKTOP/root.sh names (kept
# in the machine's cache), booted with systemd-nspawn on a throwaway overlay;
# before the boot, the companion's package and a test user set up inside
# (DESKTOP/setup.sh, which installs the package with apt-get); then that
# user's session (DESKTOP/session.sh), and COMMAND run in it as that user.
# Pictures and logs in ARTIFACTS. Needs root. Everything it makes (the
# container, its overlay and mounts, its cgroup) goes on every exit, and
# with the next run after a run that was killed; the cached root is never
# written to, and the user exists only inside the container.
#   tests/e2e/debian13/stage.sh DESKTOP BUILD_DIR ARTIFACTS TOOLS COMMAND [ARGS...]
# DESKTOP is a folder of tests/e2e; TOOLS, separated by commas, are the
# build's programs the session uses, run inside from /opt/mv-e2e/bin, where
# COMMAND usually is (the repository is at its own path inside too).
# MV_DEBIAN13_ROOT names a root already made.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
desktop=${1:-debian13}
fail() { echo "$desktop: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root"
[ $# -ge 5 ] || fail "usage: $0 DESKTOP BUILD_DIR ARTIFACTS TOOLS COMMAND [ARGS...]"
if [ -z "${MV_DEBIAN13_NS:-}" ]; then
  exec env MV_DEBIAN13_NS=1 unshare -m --propagation private "$0" "$@"
fi
unset MV_DEBIAN13_NS
build=$(realpath "$2")
artifacts=$(realpath -m "$3")
IFS=, read -r -a tools <<<"$4"
shift 4
desktop_dir=$here/../$desktop
[ -x "$desktop_dir/session.sh" ] || fail "no session of that name in tests/e2e"
for tool in "${tools[@]}"; do
  [ -x "$build/bin/$tool" ] || fail "build ${tools[*]} first"
done
user=mv$desktop
machine=mv-$desktop

. "$repo/tests/support/stage.sh"
stage_begin "$desktop" || fail "cannot make the stage's cgroup"
work=$stage_work
nspawn_pid=""
leader=""
run_dir_made=""
cleanup() {
  set +e
  trap '' TERM INT HUP  # an undo half done is worse than a slow one
  if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
    nsenter -t "$leader" -a systemctl poweroff >/dev/null 2>&1
    for _ in $(seq 150); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
  fi
  [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null && stage_say "the container did not power off; ending it"
  # The mounts live in this shell's private namespace and go with it; the
  # overlay is let go first so that removing the work folder cannot reach
  # through it.
  umount -l "$work/merged" 2>/dev/null
  umount /run/systemd 2>/dev/null
  [ -n "$run_dir_made" ] && rmdir /run/systemd 2>/dev/null
  # What the container's user wrote is the machine's root's again.
  [ -d "$artifacts" ] && chown -R 0:0 "$artifacts"
  stage_end
}
trap cleanup EXIT

start=$SECONDS
root=${MV_DEBIAN13_ROOT:-}
if [ -z "$root" ]; then
  root=$("$desktop_dir/root.sh") || fail "the root could not be made"
fi
[ -f "$root/.mv-root-complete" ] || fail "$root is not a complete root"
echo "$desktop: root $root ready after $((SECONDS - start)) s"

rm -rf "$artifacts"
mkdir -p "$artifacts/logs"
chmod -R 0777 "$artifacts"

# The cached root stays as made: the container writes to an overlay.
mkdir -p "$work/upper" "$work/work" "$work/merged"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/work" "$work/merged" ||
  fail "cannot mount an overlay over $root"
# nspawn keeps its propagation folders under /run/systemd/nspawn and
# refuses to clean them where /run is no tmpfs: a tmpfs of this stage's.
[ -d /run/systemd ] || { mkdir -p /run/systemd && run_dir_made=1; }
mount -t tmpfs -o mode=0755 tmpfs /run/systemd
rootfs=$work/merged

echo "$desktop: building the package"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
mkdir -p "$rootfs/opt/mv-e2e"
cp "$work"/out/mirravel-desktop_*.deb "$rootfs/opt/mv-e2e/"

# The tests and the development hub are built here, for Debian 12: the
# libraries Debian 13 names otherwise (cpp-httplib, RE2) come along from
# this machine, for them alone; the companion runs on its package's own.
mkdir -p "$rootfs/opt/mv-e2e/bin" "$rootfs/opt/mv-e2e/lib"
for tool in "${tools[@]}"; do
  ldd "$build/bin/$tool" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | while read -r lib; do
    [ -e "$rootfs$lib" ] || cp -L "$lib" "$rootfs/opt/mv-e2e/lib/"
  done
  printf '#!/bin/sh\nLD_LIBRARY_PATH=/opt/mv-e2e/lib exec %s "$@"\n' "$build/bin/$tool" >"$rootfs/opt/mv-e2e/bin/$tool"
  chmod 0755 "$rootfs/opt/mv-e2e/bin/$tool"
done
echo "$desktop: carried for the tools: $(ls "$rootfs/opt/mv-e2e/lib" | tr '\n' ' ')"

# Before the boot: the package, the user, the desktop's settings.
echo "$desktop: installing the package"
# With no systemd to make it a scope, nspawn keeps to the cgroup it starts
# in, and splits it: one of its own for each container.
mkdir "$stage_cgroup/setup"
(
  echo "$BASHPID" >"$stage_cgroup/setup/cgroup.procs"
  exec env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -q --register=no --keep-unit --private-network \
    -D "$rootfs" --setenv=DEBIAN_FRONTEND=noninteractive --bind-ro="$desktop_dir:/opt/mv-e2e/$desktop" \
    "/opt/mv-e2e/$desktop/setup.sh" "$user"
) >"$artifacts/logs/setup.log" 2>&1 || { cat "$artifacts/logs/setup.log"; fail "setting up the container failed"; }
stage_kill_tree "$stage_cgroup/setup"
grep -E '^(Setting up|Unpacking) mirravel-desktop' "$artifacts/logs/setup.log" || true
uid=$(awk -F: -v u="$user" '$1 == u { print $3 }' "$rootfs/etc/passwd")

echo "$desktop: booting"
mkdir "$stage_cgroup/container"
(
  echo "$BASHPID" >"$stage_cgroup/container/cgroup.procs"
  exec env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn --register=no --keep-unit --boot --console=pipe \
    --private-network -M "$machine" -D "$rootfs" \
    --bind-ro="$repo" --bind-ro="$build/bin" --bind="$artifacts"
) >"$artifacts/logs/boot.log" 2>&1 </dev/null &
nspawn_pid=$!

# The container's init: pid 1 in its own namespace, in the container's cgroup.
for _ in $(seq 150); do
  for p in $(find "$stage_cgroup/container" -name cgroup.procs -exec cat {} + 2>/dev/null); do
    if [ "$(sed -n 's/^NSpid:.*[[:space:]]//p' "/proc/$p/status" 2>/dev/null)" = 1 ]; then leader=$p; break 2; fi
  done
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$leader" ] || { cat "$artifacts/logs/boot.log"; fail "the container did not boot"; }
inside() { nsenter -t "$leader" -a "$@"; }
state=""
for _ in $(seq 90); do
  state=$(inside timeout 90 systemctl is-system-running --wait 2>/dev/null) && break
  [ -z "$state" ] || break
  sleep 1
done
echo "$desktop: booted ($state) after $((SECONDS - start)) s"
[ "$state" = running ] || inside systemctl --failed --no-legend >&2 || true
for _ in $(seq 150); do inside test -S "/run/user/$uid/bus" && break; sleep 0.2; done
inside test -S "/run/user/$uid/bus" || fail "the user manager of $user did not start"

status=0
inside runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
  PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR="/run/user/$uid" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" LANG=C.UTF-8 \
  "$desktop_dir/session.sh" "$artifacts" /opt/mv-e2e/bin "$@" || status=$?
echo "$desktop: the session ran for $((SECONDS - start)) s in all"
exit "$status"
