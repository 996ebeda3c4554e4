#!/usr/bin/env bash
# The idle companion on a Wayland session beside the same on an X11 session,
# both running at once against one development hub installed as the user
# unit com.mirravel.hub.service of a real systemd user manager (started for
# a test user by tests/usermanager/with-user-manager.sh; needs root), so the
# status line asks the manager over D-Bus as it does on a desktop. Each
# shows its console window, lets the page load, hides it again (the page
# then waits out of sight: an off-screen popup on X11, a layer surface on
# Wayland) and is measured over the same span: CPU as a share of one core,
# wake-ups, memory as RSS and PSS summed over its process tree. Wayland is
# a headless sway of the bench's own. Beside them, in the same span, the
# yardsticks: on each display a bare GTK window with one web view
# (bench/minimal_webview) showing the same page, hidden with
# gtk_widget_hide once loaded; and on X11 a companion that never made its
# window, with its watchers' sleeps paced (as shipped) and unpaced.
# Wake-ups are counted from perf's record of each tree's threads switching
# out, two ways: every switch, and the moments it was woken (switches less
# than 10 ms apart counted once), which is what the pacing cuts.
# With BENCH_PROFILE=DIR it then leaves, in DIR, a perf record of each tree
# over the same length of time (taken after the measured span, so the
# sampling costs none of the figures) and its report by process and symbol.
#   bench/wayland_idle_bench.sh [build-dir] [seconds]
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath "${1:-build}")
seconds=${2:-120}
bin=$build/bin

if [ -z "${WAYLAND_IDLE_INNER:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target mirravel-desktop mirravel-devhub mirravel-native mirravel-pageguard \
      minimal_webview >/dev/null
  fi
  # The counting and profiling run here, as root, on the processes the
  # inner part (the test user) starts: it names them in $spy/measure and
  # waits for $spy/measured; then, with a profile asked for, in
  # $spy/profile and waits for $spy/profiled.
  command -v perf >/dev/null || { echo "wayland_idle_bench: perf is missing (linux-perf)" >&2; exit 1; }
  spy=$(mktemp -d /tmp/mvbench-spy-XXXXXX)
  chmod 0777 "$spy"
  profile=${BENCH_PROFILE:-}
  [ -z "$profile" ] || mkdir -p "$profile"
  (
    set +e
    # name: waits for $spy/name; false when it never came.
    named() {
      for _ in $(seq 3600); do [ -e "$spy/$1" ] && return 0; sleep 0.2; done
      return 1
    }
    named measure || exit 0
    # The moments a tree was woken: its threads' switches out, those less
    # than 10 ms after the one before counted as the same wake-up (one
    # poll's sleep, request and answer, or watchers that woke together).
    # One record per process, so one that ends in the span loses only its
    # own; and the tree's CPU time as perf counts it, finer than the ticks.
    while read -r name pids; do
      for p in ${pids//,/ }; do
        perf record -q -e sched:sched_switch -o "$spy/$name.$p.switches" -p "$p" -- sleep "$seconds" 2>/dev/null &
      done
      perf stat -x, -e task-clock -p "$pids" -- sleep "$seconds" 2>"$spy/$name.clock" &
    done <"$spy/measure"
    wait
    while read -r name pids; do
      for p in ${pids//,/ }; do perf script -i "$spy/$name.$p.switches" -F time 2>/dev/null; done | tr -d ':' | sort -n |
        awk 'NR == 1 || $1 - last > 0.010 { n++ } { last = $1 } END { printf "%d %d ", n, NR }' >"$spy/wakes-$name"
      awk -F, '$3 ~ /^task-clock/ { print ($1 ~ /not counted/ ? 0 : $1); f = 1 } END { if (!f) print 0 }' \
        "$spy/$name.clock" >>"$spy/wakes-$name"
    done <"$spy/measure"
    chmod 0644 "$spy"/wakes-*
    touch "$spy/measured"
    [ -n "$profile" ] || exit 0
    named profile || exit 0
    while read -r name pids; do
      perf record -q -e cpu-clock -g -o "$profile/$name.data" -p "$pids" -- sleep "$seconds" 2>/dev/null &
    done <"$spy/profile"
    wait
    while read -r name _; do
      perf report -i "$profile/$name.data" --stdio --no-children -g none --sort comm,dso \
        >"$profile/$name-by-process.txt" 2>/dev/null
      perf report -i "$profile/$name.data" --stdio --no-children -g none --sort comm,dso,sym \
        >"$profile/$name-by-symbol.txt" 2>/dev/null
      perf report -i "$profile/$name.data" --stdio --no-children -G --percent-limit 2 \
        >"$profile/$name-callers.txt" 2>/dev/null
    done <"$spy/profile"
    touch "$spy/profiled"
  ) &
  spying=$!
  rc=0
  # A test user of its own: a test beside it with the usual one ends
  # whatever an earlier run of that user left.
  MV_TEST_USER=${MV_TEST_USER:-mvidlebench} tests/usermanager/with-user-manager.sh \
    env WAYLAND_IDLE_INNER=1 WAYLAND_IDLE_SPY="$spy" WAYLAND_IDLE_PROFILE="${profile:+1}" \
    bash "$script" "$build" "$seconds" || rc=$?
  # What the inner part has not named by its end it never will.
  if [ ! -e "$spy/measure" ] || { [ -n "$profile" ] && [ ! -e "$spy/profile" ]; }; then
    kill "$spying" 2>/dev/null || true
  fi
  wait
  rm -rf "$spy"
  exit "$rc"
fi
if [ -z "${WAYLAND_IDLE_DISPLAY:-}" ]; then
  export WAYLAND_IDLE_DISPLAY=1
  exec_in_session "$script" "$build" "$seconds"
fi
spy=$WAYLAND_IDLE_SPY
user_home=$HOME  # the test user's, where its manager looks for units
make_work mvwaylandidle
unit=com.mirravel.hub.service
started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  systemctl --user stop "$unit" 2>/dev/null || true
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT

# The Wayland session.
wlrun=$work/wl
mkdir -m 0700 "$wlrun"
printf 'xwayland disable\noutput HEADLESS-1 resolution 1280x800\n' >"$work/sway.conf"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$wlrun" XDG_RUNTIME_DIR="$wlrun" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 sway -c "$work/sway.conf" 2>"$work/sway.log" &
started+=($!)
for _ in $(seq 100); do
  ls "$wlrun"/sway-ipc.*.sock >/dev/null 2>&1 && [ -S "$wlrun/wayland-1" ] && break
  sleep 0.1
done
[ -S "$wlrun/wayland-1" ] || { echo "sway showed no display: $(tail -n 3 "$work/sway.log")" >&2; exit 1; }
swaysock=$(ls "$wlrun"/sway-ipc.*.sock)

# The hub as the user's service, as the package installs it.
mkdir -p "$user_home/.config/systemd/user"
printf '[Service]\nExecStart=%s serve --state %s\n' "$bin/mirravel-devhub" "$state" \
  >"$user_home/.config/systemd/user/$unit"
systemctl --user daemon-reload
systemctl --user start "$unit"
for _ in $(seq 100); do [ -s "$state/devhub.url" ] && break; sleep 0.1; done
[ -s "$state/devhub.url" ] || { echo "the hub unit did not start: $(systemctl --user status "$unit" | tail -n 3)" >&2; exit 1; }
origin=$(cat "$state/devhub.url")

# name, environment changes...: starts a companion with a home of its own.
# Nothing of the development stand-ins is on its PATH: the service check
# goes to the user manager.
declare -A pid_of home_of run_of
# Each companion gets a runtime folder of its own, where its lock is, unless
# the arguments name one.
start_companion() {
  local name=$1 home=$work/$1
  shift
  mkdir -p "$home" && mkdir -m 0700 -p "$home/run"
  run_of[$name]=$home/run
  local arg
  for arg in "$@"; do [[ "$arg" == XDG_RUNTIME_DIR=* ]] && run_of[$name]=${arg#XDG_RUNTIME_DIR=}; done
  env XDG_RUNTIME_DIR="$home/run" "$@" HOME="$home" MIRRAVEL_STATE="$state" MIRRAVEL_APP="$origin" \
    PATH="$bin:$PATH" setsid "$bin/mirravel-desktop" --background >"$work/$name.out" 2>&1 &
  pid_of[$name]=$!
  home_of[$name]=$home
  started+=($!)
}
start_companion x11 -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11
start_companion wayland -u DISPLAY WAYLAND_DISPLAY=wayland-1 XDG_RUNTIME_DIR="$wlrun" XDG_SESSION_TYPE=wayland
start_companion windowless -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11
# The same with the watchers' sleeps as they were before they kept to a
# common grid: the before and after of that, in one span.
start_companion unpaced -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11 MV_BENCH_UNPACED=1

# Shows the console, waits for its page, hides it again.
show_then_hide() {
  local name=$1 answer=""
  sock=$(companion_sock "${home_of[$name]}" "${run_of[$name]}")
  local log
  log=$(companion_log "${home_of[$name]}")
  for _ in $(seq 200); do
    answer=$(ask ping)
    [ "$answer" = unknown ] && break
    sleep 0.1
  done
  [ "$answer" = unknown ] || { echo "$name: its local socket did not answer" >&2; exit 1; }
  ask show >/dev/null
  # Two minutes: in the sandbox the page process asks the portal for the
  # power profile before it loads, and a frontend started for the bench
  # may first wait out a backend that cannot start here.
  for _ in $(seq 1200); do grep -q '] window: loaded ' "$log" 2>/dev/null && break; sleep 0.1; done
  grep -q '] window: loaded ' "$log" ||
    { echo "$name: the console page did not load; its log ends:" >&2; tail -n 15 "$log" >&2; exit 1; }
  sleep 2
  if [ "$name" = wayland ]; then
    SWAYSOCK=$swaysock swaymsg -r -t get_tree | grep -q '"app_id": "com.mirravel.Desktop"' ||
      { echo "wayland: no window of ours in sway's tree" >&2; exit 1; }
  fi
  ask hide >/dev/null
}
show_then_hide x11
show_then_hide wayland
for name in windowless unpaced; do
  sock=$(companion_sock "${home_of[$name]}" "${run_of[$name]}")
  for _ in $(seq 200); do [ "$(ask ping)" = unknown ] && break; sleep 0.1; done
  [ "$(ask ping)" = unknown ] || { echo "$name: its local socket did not answer" >&2; exit 1; }
done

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

names=(x11 wayland windowless unpaced bare_x11 bare_wayland)
hz=$(getconf CLK_TCK)
declare -A t_0 t_1
for name in "${names[@]}"; do
  t_0[$name]=$(ticks "${pid_of[$name]}")
  by_process "${pid_of[$name]}" >"$work/$name.before"
done
for name in "${names[@]}"; do echo "$name $(tree "${pid_of[$name]}" | paste -sd,)"; done >"$spy/measure.tmp"
mv "$spy/measure.tmp" "$spy/measure"
t0=$(date +%s.%N)
sleep "$seconds"
t1=$(date +%s.%N)
for name in "${names[@]}"; do
  t_1[$name]=$(ticks "${pid_of[$name]}")
  by_process "${pid_of[$name]}" >"$work/$name.after"
done

# Where the ticks went, by process name (for reading; processes that
# started or ended during the span count from zero).
for name in "${names[@]}"; do
  printf '%s by process (ticks over the span):' "$name"
  awk 'NR == FNR { before[$1] += $2; next } { after[$1] += $2 }
       END { for (n in after) printf " %s %d", n, after[n] - before[n] }' "$work/$name.before" "$work/$name.after"
  echo
done

for _ in $(seq 300); do [ -e "$spy/measured" ] && break; sleep 0.2; done
[ -e "$spy/measured" ] || { echo "the wake-up counts did not come" >&2; exit 1; }
figures=()
for name in "${names[@]}"; do
  read -r wakes switched clock <"$spy/wakes-$name"
  figures+=(-v "${name}_t=$((t_1[$name] - t_0[$name]))" -v "${name}_s=$switched" -v "${name}_k=$wakes"
    -v "${name}_c=$clock")
done
x=${pid_of[x11]} w=${pid_of[wayland]}
awk "${figures[@]}" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
  -v xr="$(tree_kib Rss "$x")" -v wr="$(tree_kib Rss "$w")" -v xp="$(tree_kib Pss "$x")" -v wp="$(tree_kib Pss "$w")" 'BEGIN {
  wall = t1 - t0
  cpu["x11"] = x11_t; cpu["wayland"] = wayland_t; cpu["windowless"] = windowless_t; cpu["unpaced"] = unpaced_t
  cpu["bare_x11"] = bare_x11_t; cpu["bare_wayland"] = bare_wayland_t
  sw["x11"] = x11_s; sw["wayland"] = wayland_s; sw["windowless"] = windowless_s; sw["unpaced"] = unpaced_s
  sw["bare_x11"] = bare_x11_s; sw["bare_wayland"] = bare_wayland_s
  wk["x11"] = x11_k; wk["wayland"] = wayland_k; wk["windowless"] = windowless_k; wk["unpaced"] = unpaced_k
  wk["bare_x11"] = bare_x11_k; wk["bare_wayland"] = bare_wayland_k
  ck["x11"] = x11_c; ck["wayland"] = wayland_c; ck["windowless"] = windowless_c; ck["unpaced"] = unpaced_c
  ck["bare_x11"] = bare_x11_c; ck["bare_wayland"] = bare_wayland_c
  for (n in cpu) {
    pct[n] = 100 * cpu[n] / hz / wall; wps[n] = sw[n] / wall; kps[n] = wk[n] / wall; cms[n] = ck[n] / wall / 10
  }
  xc = pct["x11"]; wc = pct["wayland"]
  printf "over %.1f s, whole trees                CPU %% of one core (perf)   wakes/s   switches/s   RSS MiB   PSS MiB\n", wall
  printf "X11 (Xvfb), console loaded and hidden   %8.3f (%.4f)         %7.2f     %7.2f   %7.1f   %7.1f\n", xc, cms["x11"], kps["x11"], wps["x11"], xr / 1024, xp / 1024
  printf "Wayland (headless sway), the same       %8.3f (%.4f)         %7.2f     %7.2f   %7.1f   %7.1f\n", wc, cms["wayland"], kps["wayland"], wps["wayland"], wr / 1024, wp / 1024
  printf "Wayland / X11                           %8s                                      %7.2f   %7.2f\n", (xc > 0 ? sprintf("%.2f", wc / xc) : "n/a"), wr / xr, wp / xp
  printf "bare web view hidden, X11               %8.3f (%.4f)         %7.2f     %7.2f\n", pct["bare_x11"], cms["bare_x11"], kps["bare_x11"], wps["bare_x11"]
  printf "bare web view hidden, Wayland           %8.3f (%.4f)         %7.2f     %7.2f\n", pct["bare_wayland"], cms["bare_wayland"], kps["bare_wayland"], wps["bare_wayland"]
  printf "companion without a window, X11         %8.3f (%.4f)         %7.2f     %7.2f\n", pct["windowless"], cms["windowless"], kps["windowless"], wps["windowless"]
  printf "the same, sleeps unpaced                %8.3f (%.4f)         %7.2f     %7.2f\n", pct["unpaced"], cms["unpaced"], kps["unpaced"], wps["unpaced"]
  printf "(CPU: clock ticks of the tree and its reaped children; in brackets the task-clock perf counts of its processes;\n"
  printf " wakes: moments a tree was woken, switches out less than 10 ms apart counted once;\n"
  printf " switches: every switch out of its threads)\n"
  printf "goals: Wayland and X11 no more than 10 %% apart; each companion at most 0.2 %% of a core\n"
  # For bench/report.sh.
  printf "RESULT seconds=%.1f\nRESULT x11_cpu_pct=%.3f\nRESULT wayland_cpu_pct=%.3f\n", wall, xc, wc
  printf "RESULT bare_x11_cpu_pct=%.3f\nRESULT bare_wayland_cpu_pct=%.3f\n", pct["bare_x11"], pct["bare_wayland"]
  printf "RESULT windowless_cpu_pct=%.3f\nRESULT unpaced_cpu_pct=%.3f\n", pct["windowless"], pct["unpaced"]
  for (n in wps) {
    printf "RESULT %s_switches_per_s=%.2f\nRESULT %s_wakes_per_s=%.2f\n", n, wps[n], n, kps[n]
    printf "RESULT %s_task_clock_pct=%.4f\n", n, cms[n]
  }
  printf "RESULT x11_rss_mib=%.1f\nRESULT wayland_rss_mib=%.1f\n", xr / 1024, wr / 1024
  printf "RESULT x11_pss_mib=%.1f\nRESULT wayland_pss_mib=%.1f\n", xp / 1024, wp / 1024
}'

# The profile, over as long again, after the figures.
if [ "${WAYLAND_IDLE_PROFILE:-}" = 1 ]; then
  for name in "${names[@]}"; do echo "$name $(tree "${pid_of[$name]}" | paste -sd,)"; done >"$spy/profile.tmp"
  mv "$spy/profile.tmp" "$spy/profile"
  for _ in $(seq $(((seconds + 120) * 5))); do [ -e "$spy/profiled" ] && break; sleep 0.2; done
  [ -e "$spy/profiled" ] || { echo "the profile did not come" >&2; exit 1; }
fi
