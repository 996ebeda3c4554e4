#!/usr/bin/env bash
# Makes (or finds) a Debian 13 root with the given packages, kept in the
# machine's cache folder and keyed by its package list and this script, so
# that a changed list makes a new root and an unchanged one is reused.
# Prints the root's path. Needs root and, to make one, the Debian mirror.
#   tests/e2e/debian13/make-root.sh NAME PACKAGE...
# A root is made in a folder of its own and renamed into place only once
# complete, so a run that was killed never leaves one that looks done; a
# base system that debootstrap finished is kept there for the next try, so
# a failed package step does not download it again. Roots of the same NAME
# with another key are removed once the new one is in.
# MV_ROOT_CACHE moves the cache, MV_DEBIAN_MIRROR names another mirror.
set -euo pipefail
name=${1:?usage: $0 NAME PACKAGE...}
shift
[ $# -gt 0 ] || { echo "make-root: no packages named" >&2; exit 2; }
cache=${MV_ROOT_CACHE:-/var/cache/mirravel-e2e}
mirror=${MV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=trixie
fail() { echo "make-root: $name: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root"
for tool in debootstrap systemd-nspawn flock sha256sum unshare; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
# nspawn keeps its propagation folders under /run/systemd/nspawn and
# refuses to clean them where /run is no tmpfs: a tmpfs of its own there,
# in a mount namespace of this run's.
if [ -z "${MV_MAKE_ROOT_NS:-}" ]; then
  exec env MV_MAKE_ROOT_NS=1 unshare -m --propagation private "$0" "$name" "$@"
fi
unset MV_MAKE_ROOT_NS
mkdir -p /run/systemd
mount -t tmpfs -o mode=0755 tmpfs /run/systemd || fail "cannot mount a tmpfs on /run/systemd"
# With no systemd to make it a scope, nspawn keeps to the cgroup it starts
# in: one of this run's (see tests/support/stage.sh), whose end ends it.
. "$(dirname "$0")/../../support/stage.sh"
stage_begin "root-$name" || fail "cannot make the run's cgroup"
trap stage_end EXIT

# Raise the recipe's number when the steps below change what a root holds.
recipe=1
key=$( { printf '%s\n' "$suite" "recipe $recipe"; printf '%s\n' "$@" | sort -u; } | sha256sum | cut -c1-16)
root=$cache/$name-$key
mkdir -p "$cache"
# One maker per name at a time; a second waits for the first and finds its root.
exec 9>"$cache/$name.lock"
flock 9
if [ -d "$root" ] && [ -f "$root/.mv-root-complete" ]; then
  echo "$root"
  exit 0
fi

# Whatever an earlier run of this name left half made, but this key's base.
part=$root.part
for old in "$cache/$name-"*.part; do
  [ "$old" = "$part" ] || rm -rf "$old"
done
log=$cache/$name.log
: >"$log"
echo "make-root: $name: making a Debian 13 root with $# packages in $root (log: $log)" >&2
start=$SECONDS
if [ ! -f "$part/.mv-base-complete" ]; then
  rm -rf "$part"
  debootstrap --variant=minbase \
    --include=systemd,systemd-sysv,dbus,dbus-user-session,libpam-systemd,ca-certificates,procps \
    "$suite" "$part" "$mirror" >>"$log" 2>&1 ||
    fail "debootstrap failed (is $mirror reachable?): $(grep -E 'E:|W:' "$log" | tail -n 3 | tr '\n' ' ')"
  touch "$part/.mv-base-complete"
fi
echo "deb $mirror $suite main" >"$part/etc/apt/sources.list"
# The container boots without a network of its own and with no tty.
in_root() {
  mkdir "$stage_cgroup/nspawn"
  local status=0
  (
    echo "$BASHPID" >"$stage_cgroup/nspawn/cgroup.procs"
    exec env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -q --register=no --keep-unit -D "$part" \
      --setenv=DEBIAN_FRONTEND=noninteractive "$@"
  ) || status=$?
  stage_kill_tree "$stage_cgroup/nspawn"
  return "$status"
}
# A package step an earlier try left half done is finished first.
in_root dpkg --configure -a >>"$log" 2>&1 || true
in_root apt-get update -q >>"$log" 2>&1 || fail "apt-get update failed: $(tail -n 3 "$log" | tr '\n' ' ')"
in_root apt-get install -y -q -o Dpkg::Use-Pty=0 "$@" >>"$log" 2>&1 ||
  fail "apt-get install failed: $(grep -E '^E:' "$log" | tail -n 3 | tr '\n' ' ')"
in_root apt-get clean >>"$log" 2>&1
# Units that wait for hardware or a network this container has none of.
in_root systemctl mask systemd-networkd-wait-online.service NetworkManager-wait-online.service \
  systemd-timesyncd.service apt-daily.timer apt-daily-upgrade.timer >>"$log" 2>&1 || true
printf '%s\n' "$@" >"$part/.mv-root-packages"
touch "$part/.mv-root-complete"
rm -f "$part/.mv-base-complete"
mv -T "$part" "$root"
for old in "$cache/$name-"*; do
  [ "$old" = "$root" ] || [ ! -d "$old" ] || rm -rf "$old"
done
echo "make-root: $name: made in $((SECONDS - start)) s, $(du -sh "$root" | cut -f1)" >&2
echo "$root"
