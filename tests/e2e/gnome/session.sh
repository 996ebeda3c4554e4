#!/usr/bin/env bash
# The test user's GNOME 48 session inside the GNOME container (see
# stage.sh), started in that user's systemd user manager: gnome-shell,
# headless on a virtual monitor, as a unit bound to graphical-session.target
# (without that target the GNOME portal backend does not start); PipeWire
# with a virtual microphone that states its rate; the development hub as the
# user's hub unit; a login that runs the companion's autostart entry. Then
# COMMAND runs in the session; the session ends with it.
#   session.sh ARTIFACTS BIN_DIR COMMAND [ARGS...]
set -euo pipefail
artifacts=$1 bin=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
e2e=$(cd "$here/.." && pwd)
export MV_E2E_ARTIFACTS=$artifacts MV_E2E_BIN=$bin MV_E2E_LOGS=$artifacts/logs MV_E2E_DESKTOP=gnome
fail() { echo "gnome-session: $*" >&2; exit 1; }
cd "$HOME"

cleanup() {
  set +e
  gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell/Screenshot -m org.gnome.Shell.Screenshot.Screenshot \
    false false "$artifacts/last-screen.png" >/dev/null 2>&1
  cp "${XDG_STATE_HOME:-$HOME/.local/state}/mirravel/menubar.log" "$MV_E2E_LOGS/" 2>/dev/null
  cp "$HOME/.mirravel/journal.jsonl" "$HOME/.mirravel/page.jsonl" "$MV_E2E_LOGS/" 2>/dev/null
  pkill -TERM -u "$(id -u)" -f '^([^ ]*/)?mirravel-desktop( |$)'
  systemctl --user stop com.mirravel.hub.service mv-input.service 2>/dev/null
  journalctl --user --no-pager -o short-monotonic >"$MV_E2E_LOGS/user-journal.log" 2>/dev/null
  systemctl --user stop mv-session.target 2>/dev/null
}
trap cleanup EXIT

export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome WAYLAND_DISPLAY=wayland-0
dbus-update-activation-environment --systemd XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP WAYLAND_DISPLAY

# graphical-session.target refuses a manual start: a target of ours binds it.
mkdir -p "$HOME/.config/systemd/user"
cat >"$HOME/.config/systemd/user/mv-session.target" <<UNIT
[Unit]
Description=The test's GNOME session
BindsTo=graphical-session.target
Before=graphical-session.target
UNIT
systemctl --user daemon-reload
systemctl --user start mv-session.target
systemd-run --user --quiet --unit=mv-shell -p BindsTo=mv-session.target -p After=mv-session.target \
  -p StandardOutput=file:"$MV_E2E_LOGS/gnome-shell.log" -p StandardError=inherit \
  gnome-shell --headless --wayland --virtual-monitor 1280x800
# Ready once it answers Eval (its test extension opened it).
eval_ready() {
  gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval 'Main.layoutManager._startingUp' \
    2>/dev/null | grep -q "^(true, 'false')"
}
for _ in $(seq 300); do eval_ready && break; sleep 0.2; done
eval_ready || fail "gnome-shell did not start, or its test extension is off (see $MV_E2E_LOGS/gnome-shell.log)"
XAUTHORITY=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1)
export DISPLAY=:0 XAUTHORITY
dbus-update-activation-environment --systemd DISPLAY XAUTHORITY

. "$e2e/session-parts.sh"
await_bus_names org.kde.StatusNotifierWatcher org.freedesktop.Notifications
# Before the input: its screen cast needs PipeWire.
start_pipewire_microphone

# The session's keyboard and pointer: mutter's remote desktop, one session
# kept for the whole run (see tools/e2e/mutter-input.py).
export MV_MUTTER_INPUT_SOCKET=$XDG_RUNTIME_DIR/mv-input.sock
systemd-run --user --quiet --unit=mv-input -p StandardOutput=file:"$MV_E2E_LOGS/input.log" -p StandardError=inherit \
  python3 "$e2e/../../tools/e2e/mutter-input.py" --serve "$MV_MUTTER_INPUT_SOCKET"
for _ in $(seq 100); do [ -S "$MV_MUTTER_INPUT_SOCKET" ] && break; sleep 0.1; done
[ -S "$MV_MUTTER_INPUT_SOCKET" ] || fail "the session's input did not start (see $MV_E2E_LOGS/input.log)"

start_hub_unit "$bin"

# The person's answer to GNOME's "Add Keyboard Shortcuts" question, given
# beforehand, as the desktop keeps it: Ctrl+Space for the companion's hold.
app=com.mirravel.Desktop
shortcuts=/org/gnome/settings-daemon/global-shortcuts
dconf write "$shortcuts/applications" "['$app']"
dconf write "$shortcuts/$app/shortcuts" \
  "[('hold-to-talk', {'shortcuts': <['<Control>space']>, 'description': <'Hold to talk to Mirravel'>})]"

"$e2e/login.sh"
"$@"
