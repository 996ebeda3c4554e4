#!/usr/bin/env bash
# The demo as its person and as another user of the machine meet it: started
# as from a terminal (under a pseudo-terminal, in a process group of its
# own), it must keep out a second, unprivileged user (no display, no secret,
# no picture, no password on a command line) while its own clients work,
# and Ctrl+C (SIGINT to its process group, as a terminal sends it) must end
# it within 10 s with everything undone. Needs root and the package's
# targets built in BUILD_DIR.
#   tests/e2e/demo_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
fail() { echo "demo_test: FAILED: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root"

work=$(mktemp -d /tmp/demo-test.XXXXXX)
out=$work/demo.out
script_pid=""
group=""
finish() {
  set +e
  # A failed check leaves the demo running: end it as its person would,
  # then with SIGTERM, which every part of it undoes its work on.
  if [ -n "$script_pid" ] && kill -0 "$script_pid" 2>/dev/null; then
    local sig
    for sig in INT TERM; do
      [ -n "$group" ] && kill "-$sig" -- "-$group" 2>/dev/null
      for _ in $(seq 600); do kill -0 "$script_pid" 2>/dev/null || break; sleep 0.1; done
    done
    kill -KILL "$script_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT

cli_was_there=""
[ -e /usr/local/mirravel ] && cli_was_there=1

# Started as a non-interactive shell starts a command with "&": SIGINT
# ignored, which every child inherits (a terminal's ^C still reaches the
# group). Through sudo where there is one, as scripts/run.sh starts it for a
# person: sudo may give the command a terminal of its own and pass a signal
# on to its child alone.
sudo=""
command -v sudo >/dev/null && sudo="sudo -n"
(
  trap '' INT
  exec script -qfec "exec $sudo bash '$here/demo-session.sh' '$build'" "$out" </dev/null >/dev/null 2>&1
) &
script_pid=$!
for _ in $(seq 50); do
  group=$(pgrep -P "$script_pid" | head -n 1) && [ -n "$group" ] && break
  sleep 0.1
done
[ -n "$group" ] || fail "the demo did not start"

ready=""
for _ in $(seq 3000); do  # package, user and session: 5 minutes at most
  grep -q 'Press Ctrl+C here' "$out" && { ready=1; break; }
  kill -0 "$script_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || { cat "$out" >&2; fail "the demo did not come up"; }

display=$(sed -n 's/.* on display \(:[0-9][0-9]*\).*/\1/p' "$out" | head -n 1)
password=$(sed -n 's/.*(password \([A-Za-z0-9]*\)).*/\1/p' "$out" | head -n 1)
port=$(sed -n 's/.*VNC viewer: 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$out" | head -n 1)
[ -n "$display" ] && [ -n "$password" ] && [ -n "$port" ] || { cat "$out" >&2; fail "the demo did not say its display, port and password"; }
printf '%s\n' "$password" >"$work/password"
user_home=/tmp/mv-user-mv-demo/home
runtime=/tmp/mv-user-mv-demo/run
artifacts=$build/artifacts/demo
uid=$(id -u mv-demo)
cookie=$runtime/Xauthority
for _ in $(seq 100); do [ -s "$artifacts/screen.png" ] && break; sleep 0.1; done
[ -s "$artifacts/screen.png" ] || fail "no picture of the screen in $artifacts"

stranger=(setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin HOME=/nonexistent)
as_demo=(setpriv --reuid=mv-demo --regid=mv-demo --init-groups env -i PATH=/usr/bin:/bin HOME="$user_home")

# The display: neither without the cookie nor through the cookie's path.
"${stranger[@]}" xdpyinfo -display "$display" >/dev/null 2>&1 && fail "nobody opened the display $display"
"${stranger[@]}" XAUTHORITY="$cookie" xdpyinfo -display "$display" >/dev/null 2>&1 &&
  fail "nobody opened the display $display with the cookie's path"
"${stranger[@]}" xdotool getmouselocation -display "$display" >/dev/null 2>&1 && fail "nobody drove the display"
[ -s "$cookie" ] || fail "no cookie for the display at $cookie"

# Every file of the session and every picture: unreadable to a stranger.
mapfile -t files < <(find "$user_home" "$runtime" "$artifacts" -type f 2>/dev/null)
[ "${#files[@]}" -gt 2 ] || fail "found too few of the session's files to check (${#files[@]})"
readable=$("${stranger[@]}" bash -c 'for f; do head -c 1 -- "$f" >/dev/null 2>&1 && echo "$f"; done; true' _ "${files[@]}")
[ -z "$readable" ] || fail "nobody can read: $readable"
listed=$("${stranger[@]}" bash -c 'ls -A "$@" 2>/dev/null; true' _ "$user_home" "$runtime" "$artifacts")
[ -z "$listed" ] || fail "nobody can list the session's folders: $listed"

# The VNC password: on no command line.
leaks=$(grep -a -l -F -f "$work/password" /proc/[0-9]*/cmdline 2>/dev/null || true)
[ -z "$leaks" ] || fail "the VNC password is on a command line: $leaks"

# The session's own clients still reach the display, and the VNC server
# (which opens the display before it listens) answers.
"${as_demo[@]}" DISPLAY="$display" XAUTHORITY="$cookie" xdpyinfo >/dev/null 2>&1 ||
  fail "the session's user cannot open its own display"
banner=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && head -c 12 <&3" || true)
case "$banner" in RFB\ 003.*) ;; *) fail "the VNC server on port $port did not answer (got '$banner')" ;; esac
echo "demo_test: a stranger is kept out of display $display and ${#files[@]} files; the session's clients work"

# Ctrl+C, as a terminal sends it: to the foreground process group.
start=$(date +%s%N)
kill -INT -- "-$group"
ended=""
for _ in $(seq 600); do
  kill -0 "$script_pid" 2>/dev/null || { ended=1; break; }
  sleep 0.05
done
took_ms=$((($(date +%s%N) - start) / 1000000))
[ -n "$ended" ] || fail "the demo still runs 30 s after Ctrl+C"
script_pid=""
echo "demo_test: the demo ended ${took_ms} ms after Ctrl+C (allowed: 10000 ms)"
[ "$took_ms" -le 10000 ] || fail "the demo took ${took_ms} ms to end after Ctrl+C"

status=$(dpkg-query -W -f='${db:Status-Abbrev}' mirravel-desktop 2>/dev/null || true)
case "$status" in "" | un* | pn*) ;; *) fail "the package is still installed ($status)" ;; esac
id -u mv-demo >/dev/null 2>&1 && fail "the user mv-demo is still there"
left=$(pgrep -U "$uid" || true)
[ -z "$left" ] || fail "processes of mv-demo are left: $left"
pgrep -f -- "-auth $cookie" >/dev/null && fail "the X server is left"
for dir in /tmp/mv-demo /tmp/mv-session-demo /tmp/mv-user-mv-demo; do
  [ ! -e "$dir" ] || fail "$dir is left"
done
[ -n "$cli_was_there" ] || [ ! -e /usr/local/mirravel ] || fail "/usr/local/mirravel is left"
echo "demo_test: ok"
