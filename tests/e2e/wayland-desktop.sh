#!/usr/bin/env bash
# The test user's Wayland desktop session, started inside that user's
# systemd user manager and session bus (see session.sh): a headless sway
# with waybar, whose tray hosts StatusNotifier items and owns the watcher, a
# notification server, the desktop portal's own frontend with a test
# GlobalShortcuts backend (see wayland-portal.sh), the sound server and the
# development hub as in desktop.sh, and a login that runs the companion's
# autostart entry. Then COMMAND runs in the session; the session ends with it.
#   wayland-desktop.sh ARTIFACTS BIN_DIR COMMAND [ARGS...]
set -euo pipefail
artifacts=$1 bin=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
export MV_E2E_ARTIFACTS=$artifacts MV_E2E_BIN=$bin MV_E2E_LOGS=$artifacts/logs MV_E2E_DESKTOP=wayland
mkdir -p "$MV_E2E_LOGS"
fail() { echo "wayland-desktop: $*" >&2; exit 1; }
[ -x "$bin/mv-wl-pointer" ] || fail "build mv-wl-pointer first"
[ -x "$bin/mv-test-shortcuts" ] || fail "build mv-test-shortcuts first"

pids=()
cleanup() {
  set +e
  [ -n "${WAYLAND_DISPLAY:-}" ] && grim "$artifacts/last-screen.png" 2>/dev/null
  cp "${XDG_STATE_HOME:-$HOME/.local/state}/mirravel/menubar.log" "$MV_E2E_LOGS/" 2>/dev/null
  cp "$HOME/.mirravel/journal.jsonl" "$HOME/.mirravel/page.jsonl" "$MV_E2E_LOGS/" 2>/dev/null
  dunstctl history >"$MV_E2E_LOGS/notifications.json" 2>/dev/null
  pkill -TERM -u "$(id -u)" -f '^([^ ]*/)?mirravel-desktop( |$)'
  systemctl --user stop com.mirravel.hub.service 2>/dev/null
  "$here/wayland-portal.sh" stop
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  # The document portal, which the frontend starts, mounts its files here;
  # the runtime folder cannot be removed while the mount stays.
  pkill -TERM -u "$(id -u)" -f '^/usr/libexec/xdg-document-portal( |$)'
  fusermount3 -u -z "$XDG_RUNTIME_DIR/doc" 2>/dev/null
}
trap cleanup EXIT

# sway, on a virtual output drawn in memory, with no input devices of its
# own; it says where its display and its control socket are once it runs.
config=$HOME/.config/sway/config
mkdir -p "$(dirname "$config")" "$HOME/.config/waybar" "$HOME/bin"
# sway runs the bar command without arguments of ours: a wrapper keeps its log.
cat >"$HOME/bin/mv-waybar" <<BAR
#!/bin/sh
exec waybar "\$@" >>"$MV_E2E_LOGS/waybar.log" 2>&1
BAR
chmod +x "$HOME/bin/mv-waybar"
cat >"$config" <<SWAY
xwayland disable
output HEADLESS-1 resolution 1280x800 position 0 0 background #3b4252 solid_color
focus_follows_mouse no
bar {
  swaybar_command $HOME/bin/mv-waybar
}
# Hold-to-talk through the compositor's own bindings (see README).
bindsym --no-repeat Ctrl+space exec mirravel-desktop --voice down
bindsym --release Ctrl+space exec mirravel-desktop --voice up
exec printf '%s\n%s\n' "\$WAYLAND_DISPLAY" "\$SWAYSOCK" >"$HOME/.wayland-session"
SWAY
# One bar along the top, on a plain dark ground as sway's own, the tray at
# its right end.
cat >"$HOME/.config/waybar/config" <<'BAR'
{
  "layer": "top",
  "position": "top",
  "height": 32,
  "modules-left": [],
  "modules-center": [],
  "modules-right": ["tray"],
  "tray": { "icon-size": 24, "spacing": 4 }
}
BAR
cat >"$HOME/.config/waybar/style.css" <<'CSS'
* { border: none; border-radius: 0; min-height: 0; margin: 0; padding: 0; }
window#waybar { background: #202020; }
#tray { padding: 0 4px; }
CSS

export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway XDG_SESSION_DESKTOP=sway
# The desktop portal's frontend first: the bar's toolkit asks it for
# settings at once, and the bus would otherwise start one of its own with
# every backend installed here.
dbus-update-activation-environment --systemd XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP
"$here/wayland-portal.sh" with-backend || fail "the desktop portal did not start"

rm -f "$HOME/.wayland-session"
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
  sway -c "$config" >"$MV_E2E_LOGS/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do [ -s "$HOME/.wayland-session" ] && break; sleep 0.2; done
[ -s "$HOME/.wayland-session" ] || fail "sway did not start (see $MV_E2E_LOGS/sway.log)"
{ read -r WAYLAND_DISPLAY; read -r SWAYSOCK; } <"$HOME/.wayland-session"
export WAYLAND_DISPLAY SWAYSOCK
# Programs the bus or the user manager start see the same session.
dbus-update-activation-environment --systemd WAYLAND_DISPLAY SWAYSOCK
# The session's one pointer, kept for the whole session (see tools/e2e/wlpointer.cc).
export MV_WL_POINTER_SOCKET=$XDG_RUNTIME_DIR/mv-wl-pointer.sock
"$bin/mv-wl-pointer" --serve "$MV_WL_POINTER_SOCKET" >"$MV_E2E_LOGS/pointer.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$MV_WL_POINTER_SOCKET" ] && break; sleep 0.1; done
[ -S "$MV_WL_POINTER_SOCKET" ] || fail "the session's pointer did not start"

# Notifications at the bottom, away from the tray's menu at the top right.
mkdir -p "$HOME/.config/dunst"
printf '[global]\norigin = bottom-left\n' >"$HOME/.config/dunst/dunstrc"
dunst >"$MV_E2E_LOGS/dunst.log" 2>&1 &
pids+=($!)
. "$here/session-parts.sh"
await_bus_names org.kde.StatusNotifierWatcher org.freedesktop.Notifications
start_sound_server
start_hub_unit "$bin"
# The test backend's repeats are busctl calls, which a loaded machine can
# hold back for longer than a desktop's repeat delay: with the longest delay
# the companion takes, only the release ends a hold here.
gsettings set org.gnome.desktop.peripherals.keyboard delay 10000

"$here/login.sh"
"$@"
