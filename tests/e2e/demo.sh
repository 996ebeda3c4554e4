#!/usr/bin/env bash
# The demo inside the test session (see session.sh): waits for the
# companion, offers the session's screen to a VNC viewer on the loopback
# address only, keeps a picture of the screen up to date and prints what to
# try, until interrupted. The VNC server asks for a password made for this
# run, so that other users of this machine, who can reach its loopback
# address too, cannot take over the session; from another machine, reach it
# through an SSH tunnel.
set -euo pipefail
shots=$MV_E2E_ARTIFACTS
ctl="$MV_E2E_BIN/mirravel-devhub ctl --state $HOME/.mirravel"
wayland=""
[ "${MV_E2E_DESKTOP:-x11}" = wayland ] && wayland=1
for _ in $(seq 120); do
  [ -n "$(pgrep -u "$(id -u)" -f '^([^ ]*/)?mirravel-desktop( |$)')" ] && break
  sleep 0.5
done

# The first free VNC port.
port=""
for candidate in $(seq 5900 5999); do
  if ! ss -Hltn "sport = :$candidate" | grep -q .; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "demo: no free port for the VNC server" >&2; exit 1; }
password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 8)
vnc_log=$MV_E2E_LOGS/vnc.log
if [ -n "$wayland" ]; then
  # wayvnc asks for a password only over TLS (VeNCrypt): a certificate of
  # its own for this run.
  # The key and the password are made private, not narrowed afterwards.
  vnc=$HOME/.config/wayvnc
  (umask 077 && mkdir -p "$vnc")
  (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -keyout "$vnc/key.pem" -out "$vnc/cert.pem" >/dev/null 2>&1)
  (umask 077 && cat >"$vnc/config") <<CONFIG
address=127.0.0.1
port=$port
enable_auth=true
username=mirravel
password=$password
private_key_file=$vnc/key.pem
certificate_file=$vnc/cert.pem
CONFIG
  wayvnc --config="$vnc/config" --render-cursor 127.0.0.1 "$port" >"$vnc_log" 2>&1 &
  login_hint="user mirravel, password $password; the viewer must speak VeNCrypt (TigerVNC, Remmina) and accept this run's own certificate"
else
  # The password never goes on a command line (anyone may read those in
  # /proc): a private file, which x11vnc removes once it has read it.
  (umask 077 && printf '%s\n' "$password" >"$HOME/.vncpasswd")
  x11vnc -display "$DISPLAY" -localhost -rfbport "$port" -passwdfile "rm:$HOME/.vncpasswd" -forever -shared \
    -noxdamage >"$vnc_log" 2>&1 &
  login_hint="password $password"
fi
vnc_pid=$!
trap 'kill "$vnc_pid" 2>/dev/null' EXIT
for _ in $(seq 50); do ss -Hltn "sport = :$port" | grep -q . && break; sleep 0.2; done
ss -Hltn "sport = :$port" | grep -q . || { cat "$vnc_log" >&2; echo "demo: the VNC server did not start" >&2; exit 1; }

if [ -n "$wayland" ]; then
  kind="a Wayland session (sway with waybar) on $WAYLAND_DISPLAY"
  open_menu="the status item is at the right end of the bar at the top: right-click it for its menu"
  hold="wtype -M ctrl -P space -s 2000 -p space -m ctrl   # sway's own binding runs mirravel-desktop --voice down/up"
  env_hint="XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
else
  kind="an X11 session (Xfce's panel) on display $DISPLAY"
  open_menu="the status item is at the right end of the panel at the top: click it for its menu"
  hold="xdotool keydown ctrl+space sleep 2 keyup ctrl+space"
  env_hint="DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY"
fi
cat <<TEXT

The companion runs in $kind
(user $(id -un), home $HOME).
See it and click it with a VNC viewer: 127.0.0.1:$port ($login_hint).
The server listens on this machine's loopback address only. From another
machine, tunnel it through SSH first:
  ssh -L $port:127.0.0.1:$port YOU@$(hostname)
then point the viewer at 127.0.0.1:$port there. In the viewer,
$open_menu.
A picture of the screen is also kept up to date in
  $shots/screen.png
Try, from another terminal (as root):
  $ctl browser-add r1 "Firefox on Linux" 4821 fp1     # a question in a dialog
  $ctl connector-add '{"askId":"k1","client":"Claude","tool":"run_command","summary":"ls ~"}'
  $ctl disconnect        # then: connect "Ann", unlink, link
  $ctl status            # what the hub received
Hold-to-talk into the session's virtual microphone (as the user $(id -un), with $env_hint):
  $ctl voice '{"code":"Space","ctrl":true}'
  PULSE_SERVER=$PULSE_SERVER paplay --latency-msec=10 -d micfeed $MV_E2E_SPEECH &
  $hold
  tail -n 1 $HOME/.mirravel/page.jsonl     # the recording the page reported
Press Ctrl+C here to end the session.
TEXT
while :; do
  if [ -n "$wayland" ]; then
    grim "$shots/screen.tmp.png" && mv "$shots/screen.tmp.png" "$shots/screen.png"
  else
    "$MV_E2E_BIN/mv-screenshot" "$shots/screen.tmp.png" && mv "$shots/screen.tmp.png" "$shots/screen.png"
  fi
  sleep 3
done
