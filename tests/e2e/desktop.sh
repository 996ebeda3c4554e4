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
  cp "$HOME/Library/Logs/Mirravel/menubar.log" "$MV_E2E_LOGS/" 2>/dev/null
  cp "$HOME/.mirravel/journal.jsonl" "$HOME/.mirravel/page.jsonl" "$MV_E2E_LOGS/" 2>/dev/null
  dunstctl history >"$MV_E2E_LOGS/notifications.json" 2>/dev/null
  pkill -TERM -u "$(id -u)" -f '^([^ ]*/)?mirravel-desktop( |$)'
  systemctl --user stop com.mirravel.hub.service 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

# The X server picks a free display and tells which.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$HOME/.display" >"$MV_E2E_LOGS/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$HOME/.display" ] && break; sleep 0.1; done
[ -s "$HOME/.display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$HOME/.display")
export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=XFCE XDG_SESSION_DESKTOP=xfce
# Programs the bus or the user manager start see the same session.
dbus-update-activation-environment --systemd DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP

mkdir -p "$HOME/.config/xfce4/xfconf/xfce-perchannel-xml"
cp "$tools/xfce4-panel.xml" "$HOME/.config/xfce4/xfconf/xfce-perchannel-xml/"
openbox >"$MV_E2E_LOGS/openbox.log" 2>&1 &
pids+=($!)
xfce4-panel >"$MV_E2E_LOGS/panel.log" 2>&1 &
pids+=($!)
dunst >"$MV_E2E_LOGS/dunst.log" 2>&1 &
pids+=($!)
for name in org.kde.StatusNotifierWatcher org.freedesktop.Notifications; do
  for _ in $(seq 150); do busctl --user status "$name" >/dev/null 2>&1 && break; sleep 0.2; done
  busctl --user status "$name" >/dev/null 2>&1 || fail "nobody owns $name on the session bus"
done

# A sound server with a virtual microphone, as a sound card would give: a
# null sink that the scenarios feed speech into (MV_E2E_SPEECH, played with
# paplay --latency-msec=10 -d micfeed), and a remap source on its monitor as
# the default source (the web engine skips monitor sources).
# The distribution's socket-activated server would answer in its place,
# without the microphone: it is put away for the session, and ours has a
# socket of its own.
systemctl --user mask --now pulseaudio.socket pulseaudio.service >/dev/null 2>&1 || true
mkdir -p "$XDG_RUNTIME_DIR/mv-vmic"
cat >"$HOME/vmic.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/mv-vmic/native
load-module module-null-sink sink_name=speakers
load-module module-null-sink sink_name=micfeed rate=48000 channels=1
load-module module-remap-source master=micfeed.monitor source_name=vmic channels=1 source_properties=device.description=VirtualMic
set-default-sink speakers
set-default-source vmic
PA
pulseaudio -n -F "$HOME/vmic.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
  --high-priority=no >"$MV_E2E_LOGS/pulseaudio.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/mv-vmic/native
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || fail "the sound server did not start"
dbus-update-activation-environment --systemd PULSE_SERVER
export MV_E2E_SPEECH=$HOME/speech.wav
espeak-ng -v en-us -w "$HOME/speech1.wav" \
  "Hello there. This is the virtual microphone, speaking for the voice test. One, two, three, four, five."
sox "$HOME/speech1.wav" "$MV_E2E_SPEECH" repeat 5

# The hub, installed for this user and running, as after the hub's own set-up.
unit=$HOME/.config/systemd/user/com.mirravel.hub.service
mkdir -p "$(dirname "$unit")"
cat >"$unit" <<UNIT
[Unit]
Description=Mirravel hub (development hub)

[Service]
ExecStart=$bin/mirravel-devhub serve --state %h/.mirravel

[Install]
WantedBy=default.target
UNIT
systemctl --user daemon-reload
systemctl --user enable --now com.mirravel.hub.service 2>/dev/null
for _ in $(seq 100); do [ -S "$HOME/.mirravel/control.sock" ] && break; sleep 0.1; done
[ -S "$HOME/.mirravel/control.sock" ] || fail "the hub unit did not start"

"$here/login.sh"
"$@"
