#!/usr/bin/env bash
# "Logs in" to the test session: starts what the companion's autostart entry
# says, as a desktop session does at login (the user's own copy in
# ~/.config/autostart wins over the system's; Hidden=true and a missing
# TryExec program skip it). Output goes to $MV_E2E_LOGS/login.log, with the
# started process id.
set -euo pipefail
name=com.mirravel.Desktop.desktop
entry=/etc/xdg/autostart/$name
[ -f "${XDG_CONFIG_HOME:-$HOME/.config}/autostart/$name" ] && entry=${XDG_CONFIG_HOME:-$HOME/.config}/autostart/$name
[ -f "$entry" ] || { echo "login: no autostart entry $name" >&2; exit 1; }

value() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
[ "$(value Hidden)" = true ] && exit 0
try=$(value TryExec)
if [ -n "$try" ] && ! command -v "$try" >/dev/null; then exit 0; fi

# Field codes (%u, %f, ...) stand for nothing at login.
read -r -a command <<<"$(value Exec | sed 's/ %[fFuUik]//g')"
log=${MV_E2E_LOGS:?}/login.log
echo "login: ${command[*]}" >>"$log"
# setsid execs the command here (a background job leads no process group),
# so $! is the companion's own process id, which a test may wait for.
setsid "${command[@]}" >>"$log" 2>&1 </dev/null &
echo "login: pid $!" >>"$log"
