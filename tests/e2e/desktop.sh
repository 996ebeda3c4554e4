#!/usr/bin/env bash
# The test user's desktop session, started inside that user's systemd user
# manager and session bus (see session.sh): an X server, a window manager,
# a panel whose notification area hosts StatusNotifier items, a notification
# server, the development hub installed as the user's hub unit, and a login
# that runs the companion's autostart entry. Then COMMAND runs in the
# session; the session ends with it.
#   desktop.sh ARTIFACTS BIN_DIR COMMAND [ARGS...]
set -euo pipefail
artifacts=$1 bin=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/../../tools/e2e" && pwd)
export MV_E2E_ARTIFACTS=$artifacts MV_E2E_BIN=$bin MV_E2E_LOGS=$artifacts/logs
mkdir -p "$MV_E2E_LOGS"
fail() { echo "desktop: $*" >&2; exit 1; }

pids=()
cleanup() {
  set +e
  "$bin/mv-screenshot" "$artifacts/last-screen.png" 2>/dev/null
  cp "${XDG_STATE_HOME:-$HOME/.local/state}/mirravel/menubar.log" "$MV_E2E_LOGS/" 2>/dev/null
  cp "$HOME/.mirravel/journal.jsonl" "$HOME/.mirravel/page.jsonl" "$MV_E2E_LOGS/" 2>/dev/null
  dunstctl history >"$MV_E2E_LOGS/notifications.json" 2>/dev/null
  pkill -TERM -u "$(id -u)" -f '^([^ ]*/)?mirravel-desktop( |$)'
  systemctl --user stop com.mirravel.hub.service 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

# Only clients that hold the session's cookie may open the display: the
# server also listens on an abstract socket, which no file rights guard.
# The display's number is known only once the server runs, so the entry is
# a wildcard one with no number (MIT-MAGIC-COOKIE-1, in hex), good for any.
export XAUTHORITY=$XDG_RUNTIME_DIR/Xauthority
rm -f "$XAUTHORITY"
(umask 077 && : >"$XAUTHORITY" &&
  echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" |
  xauth -q -f "$XAUTHORITY" nmerge -) || fail "cannot make the display's cookie"
# The X server picks a free display and tells which.
Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1280x800x24 -nolisten tcp 3>"$HOME/.display" \
  >"$MV_E2E_LOGS/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$HOME/.display" ] && break; sleep 0.1; done
[ -s "$HOME/.display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$HOME/.display")
export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=XFCE XDG_SESSION_DESKTOP=xfce
# Programs the bus or the user manager start see the same session.
dbus-update-activation-environment --systemd DISPLAY XAUTHORITY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP

mkdir -p "$HOME/.config/xfce4/xfconf/xfce-perchannel-xml"
cp "$tools/xfce4-panel.xml" "$HOME/.config/xfce4/xfconf/xfce-perchannel-xml/"
openbox >"$MV_E2E_LOGS/openbox.log" 2>&1 &
pids+=($!)
xfce4-panel >"$MV_E2E_LOGS/panel.log" 2>&1 &
pids+=($!)
dunst >"$MV_E2E_LOGS/dunst.log" 2>&1 &
pids+=($!)
. "$here/session-parts.sh"
await_bus_names org.kde.StatusNotifierWatcher org.freedesktop.Notifications
start_sound_server
start_hub_unit "$bin"

"$here/login.sh"
"$@"
