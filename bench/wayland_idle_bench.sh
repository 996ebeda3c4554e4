#!/usr/bin/env bash
# The idle companion on a Wayland session beside the same on an X11 session,
# both running at once against one development hub: each shows its console
# window, lets the page load, hides it again (the page then waits out of
# sight: an off-screen popup on X11, a layer surface on Wayland) and is
# measured over the same span: CPU as a share of one core, memory as RSS
# and PSS summed over its process tree. Wayland is a headless sway of the
# bench's own (as nobody when run as root: sway refuses root). Beside them,
# in the same span, the yardstick on each: a bare GTK window with one web
# view (bench/minimal_webview) showing the same page, hidden with
# gtk_widget_hide once loaded.
#   bench/wayland_idle_bench.sh [build-dir] [seconds]
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath "${1:-build}")
seconds=${2:-60}
bin=$build/bin

if [ -z "${WAYLAND_IDLE_INNER:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target mirravel-desktop mirravel-devhub mirravel-native mirravel-pageguard \
      minimal_webview >/dev/null
  fi
  export WAYLAND_IDLE_INNER=1
  exec_in_session "$script" "$build" "$seconds"
fi

make_work mvwaylandidle
started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT

# The Wayland session.
wlrun=$work/wl
mkdir -m 0700 "$wlrun"
printf 'xwayland disable\noutput HEADLESS-1 resolution 1280x800\n' >"$work/sway.conf"
as_sway=()
if [ "$(id -u)" = 0 ]; then
  chmod 0711 "$work"
  chown 65534:65534 "$wlrun"
  as_sway=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$wlrun" XDG_RUNTIME_DIR="$wlrun" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 "${as_sway[@]}" sway -c "$work/sway.conf" 2>"$work/sway.log" &
started+=($!)
for _ in $(seq 100); do
  ls "$wlrun"/sway-ipc.*.sock >/dev/null 2>&1 && [ -S "$wlrun/wayland-1" ] && break
  sleep 0.1
done
[ -S "$wlrun/wayland-1" ] || { echo "sway showed no display: $(tail -n 3 "$work/sway.log")" >&2; exit 1; }
swaysock=$(ls "$wlrun"/sway-ipc.*.sock)

"$bin/mirravel-devhub" serve --state "$state" >"$work/devhub.out" 2>&1 &
started+=($!)
for _ in $(seq 100); do [ -s "$state/devhub.url" ] && break; sleep 0.1; done
origin=$(cat "$state/devhub.url")

# name, environment changes...: starts a companion with a home of its own.
declare -A pid_of home_of
start_companion() {
  local name=$1 home=$work/$1
  shift
  mkdir -p "$home"
  env "$@" HOME="$home" MIRRAVEL_STATE="$state" MIRRAVEL_APP="$origin" MIRRAVEL_DEVHUB="$bin/mirravel-devhub" \
    PATH="$PWD/tools/devbin:$bin:$PATH" setsid "$bin/mirravel-desktop" --background >"$work/$name.out" 2>&1 &
  pid_of[$name]=$!
  home_of[$name]=$home
  started+=($!)
}
start_companion x11 -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11
start_companion wayland -u DISPLAY WAYLAND_DISPLAY=wayland-1 XDG_RUNTIME_DIR="$wlrun" XDG_SESSION_TYPE=wayland

# Shows the console, waits for its page, hides it again.
show_then_hide() {
  local name=$1 answer=""
  sock="${home_of[$name]}/Library/Application Support/Mirravel/menubar.sock"
  local log="${home_of[$name]}/Library/Logs/Mirravel/menubar.log"
  for _ in $(seq 200); do
    answer=$(ask ping)
    [ "$answer" = unknown ] && break
    sleep 0.1
  done
  [ "$answer" = unknown ] || { echo "$name: its local socket did not answer" >&2; exit 1; }
  ask show >/dev/null
  for _ in $(seq 300); do grep -q '] window: loaded ' "$log" 2>/dev/null && break; sleep 0.1; done
  grep -q '] window: loaded ' "$log" || { echo "$name: the console page did not load" >&2; exit 1; }
  sleep 2
  if [ "$name" = wayland ]; then
    SWAYSOCK=$swaysock swaymsg -r -t get_tree | grep -q '"app_id": "com.mirravel.Desktop"' ||
      { echo "wayland: no window of ours in sway's tree" >&2; exit 1; }
  fi
  ask hide >/dev/null
}
show_then_hide x11
show_then_hide wayland

# The yardsticks: the same page in a bare web view, hidden once loaded.
start_bare() {
  local name=$1
  shift
  env "$@" setsid "$bin/minimal_webview" "$origin/" --hidden >"$work/$name.out" 2>&1 </dev/null &
  pid_of[$name]=$!
  started+=($!)
}
start_bare bare_x11 -u WAYLAND_DISPLAY GDK_BACKEND=x11
start_bare bare_wayland -u DISPLAY GDK_BACKEND=wayland WAYLAND_DISPLAY=wayland-1 XDG_RUNTIME_DIR="$wlrun"
for name in bare_x11 bare_wayland; do
  for _ in $(seq 300); do grep -q '^loaded ' "$work/$name.out" && break; sleep 0.1; done
  grep -q '^loaded ' "$work/$name.out" || { echo "$name: the page did not load: $(tail -n 2 "$work/$name.out")" >&2; exit 1; }
done
sleep 5  # past the page's settling

ticks() {  # utime + stime + reaped children's, in clock ticks, over the tree
  local total=0 p v
  for p in $(tree "$1"); do
    v=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' /proc/"$p"/stat 2>/dev/null || echo 0)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
by_process() {  # "name ticks" for each process of the tree, own ticks only
  local p
  for p in $(tree "$1"); do
    awk '{ n = $2; sub(/^.*\) /, ""); print n, $12 + $13 }' /proc/"$p"/stat 2>/dev/null || true
  done
}

x=${pid_of[x11]}
w=${pid_of[wayland]}
bx=${pid_of[bare_x11]}
bw=${pid_of[bare_wayland]}
hz=$(getconf CLK_TCK)
bx0=$(ticks "$bx"); bw0=$(ticks "$bw")
x0=$(ticks "$x"); w0=$(ticks "$w"); t0=$(date +%s.%N)
by_process "$x" >"$work/x11.before"; by_process "$w" >"$work/wayland.before"
sleep "$seconds"
x1=$(ticks "$x"); w1=$(ticks "$w"); t1=$(date +%s.%N)
bx1=$(ticks "$bx"); bw1=$(ticks "$bw")
by_process "$x" >"$work/x11.after"; by_process "$w" >"$work/wayland.after"

# Where the ticks went, by process name (for reading; processes that
# started or ended during the span count from zero).
for name in x11 wayland; do
  printf '%s by process (ticks over the span):' "$name"
  awk 'NR == FNR { before[$1] += $2; next } { after[$1] += $2 }
       END { for (n in after) printf " %s %d", n, after[n] - before[n] }' "$work/$name.before" "$work/$name.after"
  echo
done

awk -v x="$((x1 - x0))" -v w="$((w1 - w0))" -v bx="$((bx1 - bx0))" -v bw="$((bw1 - bw0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
  -v xr="$(tree_kib Rss "$x")" -v wr="$(tree_kib Rss "$w")" -v xp="$(tree_kib Pss "$x")" -v wp="$(tree_kib Pss "$w")" 'BEGIN {
  wall = t1 - t0
  xc = 100 * x / hz / wall; wc = 100 * w / hz / wall
  printf "over %.1f s, console page loaded and hidden   CPU %% of one core   RSS MiB   PSS MiB\n", wall
  printf "X11 (Xvfb)                                  %8.3f            %7.1f   %7.1f\n", xc, xr / 1024, xp / 1024
  printf "Wayland (headless sway)                     %8.3f            %7.1f   %7.1f\n", wc, wr / 1024, wp / 1024
  printf "Wayland / X11                               %8s            %7.2f   %7.2f\n", (xc > 0 ? sprintf("%.2f", wc / xc) : "n/a"), wr / xr, wp / xp
  bxc = 100 * bx / hz / wall; bwc = 100 * bw / hz / wall
  printf "bare web view hidden, X11                   %8.3f\n", bxc
  printf "bare web view hidden, Wayland               %8.3f\n", bwc
  printf "goals: Wayland and X11 no more than 10 %% apart; each companion at most 0.2 %% of a core\n"
  # For bench/report.sh.
  printf "RESULT seconds=%.1f\nRESULT x11_cpu_pct=%.3f\nRESULT wayland_cpu_pct=%.3f\n", wall, xc, wc
  printf "RESULT bare_x11_cpu_pct=%.3f\nRESULT bare_wayland_cpu_pct=%.3f\n", bxc, bwc
  printf "RESULT x11_rss_mib=%.1f\nRESULT wayland_rss_mib=%.1f\n", xr / 1024, wr / 1024
  printf "RESULT x11_pss_mib=%.1f\nRESULT wayland_pss_mib=%.1f\n", xp / 1024, wp / 1024
}'
