# shellcheck shell=bash
# Parts every test desktop session has, whatever shows the screen: a sound
# server with a virtual microphone, and the development hub installed as the
# user's hub unit. Sourced by desktop.sh, wayland-desktop.sh and
# gnome/session.sh, which keep the started processes in "pids" and say what
# went wrong through "fail".
#   start_sound_server    # exports PULSE_SERVER and MV_E2E_SPEECH
#   start_pipewire_microphone  # the same on the session's own PipeWire
#   start_hub_unit BIN_DIR
#   await_bus_names NAME...
# vmic_config SOCKET alone is also used by the voice bench.

# A sound server with a virtual microphone, as a sound card would give: a
# null sink that the scenarios feed speech into (MV_E2E_SPEECH, played with
# paplay --latency-msec=10 -d micfeed), and a remap source on its monitor as
# the default source (the web engine skips monitor sources). An idle null
# sink renders in blocks of two seconds, and a recording that starts within
# one hears nothing until it ends; a low-latency loopback on its monitor
# keeps it in short blocks, as a sound card's source always is.
# The distribution's socket-activated server would answer in its place,
# without the microphone: it is put away for the session, and ours has a
# socket of its own.
vmic_config() {  # SOCKET: the sound server's configuration, on stdout
  cat <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$1
load-module module-null-sink sink_name=speakers
load-module module-null-sink sink_name=micfeed rate=48000 channels=1
load-module module-remap-source master=micfeed.monitor source_name=vmic channels=1 source_properties=device.description=VirtualMic
load-module module-loopback source=micfeed.monitor sink=speakers latency_msec=10 source_dont_move=true sink_dont_move=true
set-default-sink speakers
set-default-source vmic
PA
}

start_sound_server() {
  systemctl --user mask --now pulseaudio.socket pulseaudio.service >/dev/null 2>&1 || true
  mkdir -p "$XDG_RUNTIME_DIR/mv-vmic"
  vmic_config "$XDG_RUNTIME_DIR/mv-vmic/native" >"$HOME/vmic.pa"
  pulseaudio -n -F "$HOME/vmic.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
    --high-priority=no >"$MV_E2E_LOGS/pulseaudio.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/mv-vmic/native
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || fail "the sound server did not start"
  # The null sinks' first blocks began before the loopback asked for short
  # ones: a recording in them would hear nothing.
  sleep 2.1
  dbus-update-activation-environment --systemd PULSE_SERVER
  make_speech
}

# Where the desktop's sound server is PipeWire (Debian 13): its pulse
# server, with the same null sink fed speech and the same source on its
# monitor. The source states its rate and channels, as a sound card's do:
# capture from one that states none negotiates 1 Hz and hears nothing.
start_pipewire_microphone() {
  systemctl --user start pipewire.socket pipewire-pulse.socket wireplumber.service
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || fail "PipeWire's pulse server did not start"
  pactl load-module module-null-sink sink_name=micfeed rate=48000 channels=1 >/dev/null
  pactl load-module module-remap-source master=micfeed.monitor source_name=vmic rate=48000 channels=1 \
    source_properties=device.description=VirtualMic >/dev/null
  pactl set-default-source vmic
  make_speech
}

# The speech, five times over (spoken so where sox is missing).
make_speech() {
  local line="Hello there. This is the virtual microphone, speaking for the voice test. One, two, three, four, five."
  export MV_E2E_SPEECH=$HOME/speech.wav
  if command -v sox >/dev/null; then
    espeak-ng -v en-us -w "$HOME/speech1.wav" "$line"
    sox "$HOME/speech1.wav" "$MV_E2E_SPEECH" repeat 5
  else
    espeak-ng -v en-us -w "$MV_E2E_SPEECH" "$line $line $line $line $line"
  fi
}

# The hub, installed for this user and running, as after the hub's own set-up;
# its output goes to hub.log beside the companion's log.
start_hub_unit() {
  local bin=$1 unit=$HOME/.config/systemd/user/com.mirravel.hub.service
  mkdir -p "$(dirname "$unit")"
  mkdir -p -m 0700 "$HOME/.local/state/mirravel"
  cat >"$unit" <<UNIT
[Unit]
Description=Mirravel hub (development hub)

[Service]
ExecStart=$bin/mirravel-devhub serve --state %h/.mirravel
StandardOutput=append:%h/.local/state/mirravel/hub.log
StandardError=inherit

[Install]
WantedBy=default.target
UNIT
  systemctl --user daemon-reload
  systemctl --user enable --now com.mirravel.hub.service 2>/dev/null
  for _ in $(seq 100); do [ -S "$HOME/.mirravel/control.sock" ] && break; sleep 0.1; done
  [ -S "$HOME/.mirravel/control.sock" ] || fail "the hub unit did not start"
}

# Waits until each name has an owner on the session bus (the panel's
# watcher, the notification server), 30 s at most each.
await_bus_names() {
  local name
  for name in "$@"; do
    for _ in $(seq 150); do busctl --user status "$name" >/dev/null 2>&1 && break; sleep 0.2; done
    busctl --user status "$name" >/dev/null 2>&1 || fail "nobody owns $name on the session bus"
  done
}
