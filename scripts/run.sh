#!/usr/bin/env bash
# Builds and runs the companion. When no hub is installed for this user, it
# runs against the development hub, with its state in .dev/state.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build >/dev/null

bin=$PWD/build/bin

# Without a display, the demo runs in the end-to-end tests' desktop session
# under a virtual display: the package installed (and removed at the end),
# a panel, a notification server, the development hub as the user's unit,
# offered to a VNC viewer on 127.0.0.1. MV_DEMO_SESSION=wayland makes it a
# Wayland session (sway) instead of X11.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  kind=()
  case "${MV_DEMO_SESSION:-x11}" in
    x11) ;;
    wayland) kind=(--wayland) ;;
    *) echo "run: MV_DEMO_SESSION is x11 or wayland" >&2; exit 2 ;;
  esac
  echo "No display here: the companion runs in a desktop session of its own under a virtual display."
  exec $sudo bash tests/e2e/demo-session.sh "$PWD/build" "${kind[@]}"
fi
# The companion's logs, where the development hub writes its own too
# (XDG_STATE_HOME counts only when absolute).
state_home=${XDG_STATE_HOME:-}
[[ "$state_home" == /* ]] || state_home=$HOME/.local/state
logdir=$state_home/mirravel
log=$logdir/menubar.log
mkdir -p -m 0700 "$logdir"
unit="${HOME}/.config/systemd/user/com.mirravel.hub.service"

if [ -z "${MIRRAVEL_STATE:-}" ] && [ -f "$unit" ]; then
  echo "Running against the installed hub. Log: $log"
  exec "$bin/mirravel-desktop" "$@"
fi

# The development hub stands in for the hub, with its state in .dev/state.
export MIRRAVEL_STATE=${MIRRAVEL_STATE:-$PWD/.dev/state}
# For this user alone: the hub's journal there holds every call, the
# sign-in codes among them. A folder an earlier run left open is narrowed.
mkdir -p -m 0700 "$MIRRAVEL_STATE"
chmod go-rwx "$MIRRAVEL_STATE"
if [ -n "${XDG_RUNTIME_DIR:-}" ] && systemctl --user show --property=Version >/dev/null 2>&1; then
  # A user service manager runs here: the development hub becomes a runtime
  # unit of it (gone at log out), which the companion reaches over D-Bus.
  runtime_unit="$XDG_RUNTIME_DIR/systemd/user/com.mirravel.hub.service"
  mkdir -p "$(dirname "$runtime_unit")"
  printf '[Service]\nExecStart="%s" serve --state "%s" %s\nStandardOutput=append:%s\nStandardError=inherit\n' \
    "$bin/mirravel-devhub" "$MIRRAVEL_STATE" "${MIRRAVEL_DEVHUB_ARGS:-}" "$logdir/hub.log" >"$runtime_unit"
  systemctl --user daemon-reload
  systemctl --user restart com.mirravel.hub.service
else
  # No user service manager (containers, CI): a small stand-in for
  # "systemctl --user" starts and restarts it.
  export MIRRAVEL_DEVHUB=$bin/mirravel-devhub
  export MIRRAVEL_DEVHUB_LOG=$logdir/hub.log
  export PATH=$PWD/tools/devbin:$PATH
  systemctl --user start com.mirravel.hub.service
fi
for _ in $(seq 50); do [ -S "$MIRRAVEL_STATE/control.sock" ] && break; sleep 0.1; done
export PATH=$bin:$PATH
echo "Development hub: state in $MIRRAVEL_STATE, console at $(cat "$MIRRAVEL_STATE/devhub.url" 2>/dev/null)"
echo "Scenarios: $bin/mirravel-devhub ctl --state $MIRRAVEL_STATE <command>   (e.g. unlink, connect NAME)"
echo "Companion log: $log; the development hub's: $logdir/hub.log"
exec "$bin/mirravel-desktop" "$@"
