#!/usr/bin/env bash
# The test user's Plasma 6 session inside the KDE container (see stage.sh),
# started in that user's systemd user manager: KWin nested in an Xvfb screen
# (the screen is what the pictures are taken of; a machine without a GPU
# gives KWin's own screenshots nothing), keys and clicks through KWin's fake
# input, kglobalaccel inside KWin (as Plasma 6 has it); kded6 (the
# StatusNotifierWatcher) and plasmashell (the system tray, the
# notifications) from Plasma's own units, bound to graphical-session.target;
# the portal with KDE's backend, started by the bus; PipeWire with a virtual
# microphone that states its rate; the development hub as the user's hub
# unit; a login that runs the companion's autostart entry. Then COMMAND runs
# in the session; the session ends with it.
#   session.sh ARTIFACTS BIN_DIR COMMAND [ARGS...]
set -euo pipefail
artifacts=$1 bin=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
e2e=$(cd "$here/.." && pwd)
export MV_E2E_ARTIFACTS=$artifacts MV_E2E_BIN=$bin MV_E2E_LOGS=$artifacts/logs MV_E2E_DESKTOP=kde
fail() { echo "kde-session: $*" >&2; exit 1; }
cd "$HOME"
# The screen KWin draws into; only KWin and the picture taker use it.
export MV_KDE_SCREEN=:5

cleanup() {
  set +e
  DISPLAY=$MV_KDE_SCREEN "$bin/mv-screenshot" "$artifacts/last-screen.png" >/dev/null 2>&1
  cp "${XDG_STATE_HOME:-$HOME/.local/state}/mirravel/menubar.log" "$MV_E2E_LOGS/" 2>/dev/null
  cp "$HOME/.mirravel/journal.jsonl" "$HOME/.mirravel/page.jsonl" "$MV_E2E_LOGS/" 2>/dev/null
  cp "$HOME/.config/kglobalshortcutsrc" "$MV_E2E_LOGS/" 2>/dev/null
  pkill -TERM -u "$(id -u)" -f '^([^ ]*/)?mirravel-desktop( |$)'
  systemctl --user stop com.mirravel.hub.service mv-input.service 2>/dev/null
  journalctl --user --no-pager -o short-monotonic >"$MV_E2E_LOGS/user-journal.log" 2>/dev/null
  systemctl --user stop mv-session.target mv-kwin.service mv-xvfb.service 2>/dev/null
}
trap cleanup EXIT

# graphical-session.target refuses a manual start: a target of ours binds it.
mkdir -p "$HOME/.config/systemd/user"
cat >"$HOME/.config/systemd/user/mv-session.target" <<UNIT
[Unit]
Description=The test's Plasma session
BindsTo=graphical-session.target
Before=graphical-session.target
UNIT
systemctl --user daemon-reload

# The session's environment, for everything the bus or the user manager
# starts too (the portal and its KDE backend choose by it).
# XDG_MENU_PREFIX as startplasma sets it: without Plasma's menu file KDE's
# service cache holds no applications, and no link finds its handler.
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE KDE_FULL_SESSION=true \
  KDE_SESSION_VERSION=6 XDG_MENU_PREFIX=plasma- WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=wayland \
  QT_QUICK_BACKEND=software QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-update-activation-environment --systemd XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP \
  KDE_FULL_SESSION KDE_SESSION_VERSION XDG_MENU_PREFIX WAYLAND_DISPLAY QT_QPA_PLATFORM QT_QUICK_BACKEND \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON

systemd-run --user --quiet --unit=mv-xvfb -p StandardOutput=file:"$MV_E2E_LOGS/xvfb.log" -p StandardError=inherit \
  Xvfb "$MV_KDE_SCREEN" -screen 0 1280x800x24 -nolisten tcp
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X${MV_KDE_SCREEN#:}" ] && break; sleep 0.1; done
[ -S "/tmp/.X11-unix/X${MV_KDE_SCREEN#:}" ] || fail "Xvfb did not start (see $MV_E2E_LOGS/xvfb.log)"
# KWin nested in that screen: its X11 backend, told by the display it is
# given and by no Wayland display in its environment; its scripts' print()
# lands in its log, where the tests read their answers.
systemd-run --user --quiet --unit=mv-kwin -p StandardOutput=file:"$MV_E2E_LOGS/kwin.log" -p StandardError=inherit \
  -E KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 -E KWIN_COMPOSE=Q -E XDG_CURRENT_DESKTOP=KDE \
  -E QT_LOGGING_RULES=kwin_scripting=true \
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM kwin_wayland --x11-display "$MV_KDE_SCREEN" --no-lockscreen \
  --width 1280 --height 800 --socket wayland-0
for _ in $(seq 150); do [ -S "$XDG_RUNTIME_DIR/wayland-0" ] && busctl --user status org.kde.KWin >/dev/null 2>&1 && break; sleep 0.2; done
[ -S "$XDG_RUNTIME_DIR/wayland-0" ] || fail "KWin did not start (see $MV_E2E_LOGS/kwin.log)"

systemctl --user start mv-session.target
systemctl --user start plasma-kded6.service
systemctl --user start --no-block plasma-plasmashell.service

. "$e2e/session-parts.sh"
await_bus_names org.kde.kglobalaccel org.kde.StatusNotifierWatcher org.kde.plasmashell org.freedesktop.Notifications
start_pipewire_microphone

# The session's keyboard and pointer: one fake input device for the whole
# run (see tools/e2e/kwininput.cc).
export MV_KWIN_INPUT_SOCKET=$XDG_RUNTIME_DIR/mv-input.sock
systemd-run --user --quiet --unit=mv-input -p StandardOutput=file:"$MV_E2E_LOGS/input.log" -p StandardError=inherit \
  "$bin/mv-kwin-input" --serve "$MV_KWIN_INPUT_SOCKET"
for _ in $(seq 100); do [ -S "$MV_KWIN_INPUT_SOCKET" ] && break; sleep 0.1; done
[ -S "$MV_KWIN_INPUT_SOCKET" ] || fail "the session's input did not start (see $MV_E2E_LOGS/input.log)"

start_hub_unit "$bin"
"$e2e/login.sh"
"$@"
