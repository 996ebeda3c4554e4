# What a test stage makes on the machine, held so that it is undone on every
# exit (a failure, SIGTERM, SIGINT) and, after a run that was killed outright,
# by the next run of the same stage. Sourced by the stage scripts (root):
#
#   . tests/support/stage.sh
#   stage_begin NAME       # ends what a killed run of NAME left, then holds
#   trap 'stage_end' EXIT  # (or a cleanup function that calls stage_end last)
#
# Every process of the stage lives in a cgroup of its own, nested in the
# caller's, so that ending it ends them all, sessions and user managers
# included. Its work folder is /tmp/mv-NAME, made afresh. The functions
# hold under "set -e": a step that finds nothing to undo is no failure.

stage_say() { echo "$stage_name: $*" >&2; }

# The cgroup v2 hierarchy (alone, or beside v1 as "unified").
stage_hierarchy() {
  if [ -f /sys/fs/cgroup/unified/cgroup.procs ]; then
    echo /sys/fs/cgroup/unified
  elif [ -f /sys/fs/cgroup/cgroup.procs ]; then
    echo /sys/fs/cgroup
  else
    return 1
  fi
}

stage_empty() { grep -q '^populated 0' "$1/cgroup.events" 2>/dev/null; }

# Ends every process in the cgroup tree at $1 and removes its folders. With
# a grace in seconds as $2, they get SIGTERM first, so that nested stages
# undo what they made (users, mounts) before the rest is killed.
stage_kill_tree() {
  local tree=$1 grace=${2:-0} p _
  [ -d "$tree" ] || return 0
  if [ "$grace" -gt 0 ]; then
    for p in $(find "$tree" -name cgroup.procs -exec cat {} + 2>/dev/null); do kill -TERM "$p" 2>/dev/null || true; done
    for _ in $(seq $((grace * 10))); do stage_empty "$tree" && break; sleep 0.1; done
  fi
  if [ -f "$tree/cgroup.kill" ]; then
    echo 1 >"$tree/cgroup.kill" 2>/dev/null || true
  else
    for p in $(find "$tree" -name cgroup.procs -exec cat {} + 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
  fi
  for _ in $(seq 100); do stage_empty "$tree" && break; sleep 0.1; done
  find "$tree" -depth -type d -exec rmdir {} + 2>/dev/null || true
  [ ! -d "$tree" ] || stage_say "could not remove $tree"
}

stage_begin() {
  stage_name=$1
  # How deep this stage sits in others: an outer stage gives the inner ones
  # time to undo their own work before it kills what is left.
  stage_depth=${MV_STAGE_DEPTH:-0}
  export MV_STAGE_DEPTH=$((stage_depth + 1))
  local hierarchy mine
  hierarchy=$(stage_hierarchy) || { stage_say "no cgroup v2 hierarchy under /sys/fs/cgroup"; return 1; }
  mine=$(sed -n 's/^0:://p' /proc/self/cgroup)
  stage_parent=$hierarchy${mine%/}
  stage_cgroup=$stage_parent/mv-$stage_name
  if [ -d "$stage_cgroup" ]; then
    stage_say "ending the processes of an earlier run that was killed ($stage_cgroup)"
    stage_kill_tree "$stage_cgroup"
  fi
  mkdir "$stage_cgroup" || return 1
  echo $$ >"$stage_cgroup/cgroup.procs" || return 1
  stage_work=/tmp/mv-$stage_name
  if [ -e "$stage_work" ]; then
    stage_say "removing $stage_work, left by an earlier run"
    rm -rf "$stage_work"
  fi
  mkdir -m 0755 "$stage_work"
}

# Ends every process of the stage but this shell, then removes the cgroup
# and the work folder.
stage_end() {
  [ -n "${stage_cgroup:-}" ] || return 0
  echo $$ >"$stage_parent/cgroup.procs" 2>/dev/null
  local grace=$((40 - 15 * stage_depth))
  stage_kill_tree "$stage_cgroup" $((grace < 5 ? 5 : grace))
  wait 2>/dev/null
  stage_remove_v1_mirror
  rm -rf "$stage_work"
  stage_cgroup=""
}

# Where the machine also mounts systemd's own v1 hierarchy, systemd-nspawn
# makes the stage's folders there too, at the same path: once empty, they go.
stage_remove_v1_mirror() {
  local v1=/sys/fs/cgroup/systemd hierarchy
  [ -f "$v1/cgroup.procs" ] || return 0
  hierarchy=$(stage_hierarchy) || return 0
  [ "$hierarchy" != "$v1" ] && [ -d "$v1${stage_cgroup#"$hierarchy"}" ] || return 0
  find "$v1${stage_cgroup#"$hierarchy"}" -depth -type d -exec rmdir {} + 2>/dev/null || true
}

# Makes the folder $1 when it is missing and returns 0 when this run owns it
# (removes it at the end): made here, or an empty folder that no package
# owns, which a killed run left.
stage_own_dir() {
  local dir=$1
  if [ ! -e "$dir" ]; then
    mkdir -p "$dir"
    return 0
  fi
  if [ -d "$dir" ] && [ -z "$(ls -A "$dir")" ] && ! dpkg -S "$dir" >/dev/null 2>&1; then
    stage_say "taking over the empty $dir, left by an earlier run"
    return 0
  fi
  return 1
}

# The companion's package, when any trace of it is installed (an earlier run
# that was killed may have left it, even half installed): purged, saying so.
stage_purge_package() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' mirravel-desktop 2>/dev/null) || return 0
  case "$status" in un* | pn* | "") return 0 ;; esac
  stage_say "purging mirravel-desktop ${status#* } (${status%% *}), left installed by an earlier run"
  stage_apt_purge || { dpkg --configure -a >/dev/null 2>&1; stage_apt_purge; } ||
    { stage_say "could not purge mirravel-desktop"; return 1; }
}

stage_apt_purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=600 mirravel-desktop >/dev/null 2>&1
}

# A test user, with whatever still runs as it: gone.
stage_remove_user() {
  local user=$1 uid
  uid=$(id -u "$user" 2>/dev/null) || return 0
  pkill -KILL -U "$uid" 2>/dev/null || true
  local _
  for _ in $(seq 50); do pgrep -U "$uid" >/dev/null || break; sleep 0.1; done
  userdel "$user" >/dev/null 2>&1 || stage_say "could not remove the user $user"
  if getent group "$user" >/dev/null; then groupdel "$user" >/dev/null 2>&1 || true; fi
}
