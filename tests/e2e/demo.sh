#!/usr/bin/env bash
# The demo inside the test session (see session.sh): waits for the
# companion, then keeps a picture of the screen up to date and prints what
# to try, until interrupted.
set -euo pipefail
shots=$MV_E2E_ARTIFACTS
ctl="$MV_E2E_BIN/mirravel-devhub ctl --state $HOME/.mirravel"
for _ in $(seq 120); do
  [ -n "$(pgrep -u "$(id -u)" -f '^([^ ]*/)?mirravel-desktop( |$)')" ] && break
  sleep 0.5
done
cat <<TEXT

The companion runs in a desktop session of its own on display $DISPLAY
(user $(id -un), home $HOME). A picture of the screen is kept up to date in
  $shots/screen.png
Try, from another terminal (as root):
  $ctl browser-add r1 "Firefox on Linux" 4821 fp1     # a question in a dialog
  $ctl connector-add '{"askId":"k1","client":"Claude","tool":"run_command","summary":"ls ~"}'
  $ctl disconnect        # then: connect "Ann", unlink, link
  $ctl status            # what the hub received
  DISPLAY=$DISPLAY xdotool mousemove $(($(xdotool getdisplaygeometry | cut -d' ' -f1) - 16)) 16 click 1   # open the menu
  DISPLAY=$DISPLAY xdotool key Down Return      # ... and choose "Open Mirravel"
Hold-to-talk with the console hidden, into the session's virtual microphone:
  $ctl voice '{"code":"Space","ctrl":true}'
  PULSE_SERVER=$PULSE_SERVER paplay --latency-msec=10 -d micfeed $MV_E2E_SPEECH &
  DISPLAY=$DISPLAY xdotool keydown ctrl+space sleep 2 keyup ctrl+space
  tail -n 1 $HOME/.mirravel/page.jsonl     # the recording the page reported
Press Ctrl+C here to end the session.
TEXT
while :; do
  "$MV_E2E_BIN/mv-screenshot" "$shots/screen.tmp.png" && mv "$shots/screen.tmp.png" "$shots/screen.png"
  sleep 3
done
