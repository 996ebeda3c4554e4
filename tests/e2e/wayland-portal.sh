#!/usr/bin/env bash
# The desktop portal's frontend (/usr/libexec/xdg-desktop-portal) for the
# Wayland test session, run as the session's user. The frontend finds its
# backends through the .portal files in XDG_DESKTOP_PORTAL_DIR; with
# "with-backend" that folder names the tests' own GlobalShortcuts backend
# (mv-test-shortcuts, started once and kept), with "without-backend" it is
# empty, as on a desktop that offers no global shortcuts. Each start
# replaces the running frontend; "stop" ends both.
#   wayland-portal.sh with-backend | without-backend | stop
set -euo pipefail
mode=${1:?usage: $0 with-backend | without-backend | stop}
state=$XDG_RUNTIME_DIR/mv-portal
logs=${MV_E2E_LOGS:?}
uid=$(id -u)
mkdir -p "$state"
backend=org.freedesktop.impl.portal.desktop.mvtest
frontend_pattern='^/usr/libexec/xdg-desktop-portal( |$)'

owner() { busctl --user status "$1" 2>/dev/null | sed -n 's/^PID=//p'; }
ended() {
  local pid
  for pid in "$@"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
}
stop_frontend() {
  local running
  running=$(pgrep -u "$uid" -f "$frontend_pattern" || true)
  [ -n "$running" ] || return 0
  # shellcheck disable=SC2086 # one id a word
  kill $running 2>/dev/null || true
  # shellcheck disable=SC2086
  ended $running
}

case "$mode" in
  stop)
    stop_frontend
    if [ -f "$state/backend.pid" ]; then
      kill "$(cat "$state/backend.pid")" 2>/dev/null || true
      ended "$(cat "$state/backend.pid")"
      rm -f "$state/backend.pid"
    fi
    exit 0
    ;;
  with-backend | without-backend) ;;
  *) echo "wayland-portal: unknown mode $mode" >&2; exit 2 ;;
esac

if [ -z "$(owner "$backend")" ]; then
  setsid "${MV_E2E_BIN:?}/mv-test-shortcuts" >>"$logs/test-shortcuts.log" 2>&1 </dev/null &
  echo $! >"$state/backend.pid"
  for _ in $(seq 100); do [ -n "$(owner "$backend")" ] && break; sleep 0.1; done
  [ -n "$(owner "$backend")" ] || { echo "wayland-portal: the test backend did not start" >&2; exit 1; }
fi

dir=$state/$mode
mkdir -p "$dir"
rm -f "$dir"/*.portal
if [ "$mode" = with-backend ]; then
  cat >"$dir/mvtest.portal" <<PORTAL
[portal]
DBusName=$backend
Interfaces=org.freedesktop.impl.portal.GlobalShortcuts
UseIn=sway
PORTAL
fi
# A frontend the bus starts on its own, between two of ours, sees the same.
dbus-update-activation-environment XDG_DESKTOP_PORTAL_DIR="$dir"
stop_frontend
echo "wayland-portal: $mode" >>"$logs/portal.log"
XDG_DESKTOP_PORTAL_DIR=$dir setsid /usr/libexec/xdg-desktop-portal --replace >>"$logs/portal.log" 2>&1 </dev/null &
pid=$!
for _ in $(seq 100); do [ "$(owner org.freedesktop.portal.Desktop)" = "$pid" ] && break; sleep 0.1; done
[ "$(owner org.freedesktop.portal.Desktop)" = "$pid" ] ||
  { echo "wayland-portal: the frontend did not take its name" >&2; exit 1; }
