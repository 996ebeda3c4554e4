#!/usr/bin/env bash
# The companion against a real systemd user manager (started for a test user
# by tests/usermanager/with-user-manager.sh; needs root), with the
# development hub installed as the user unit com.mirravel.hub.service:
#  1. start-up: from exec to the first status line in the menu (the
#     indicator's title with a status after "Mirravel — "), wall and CPU,
#     beside a bare GTK + AppIndicator process from exec to its menu, as a
#     stand-in panel (bench/tray_host) sees them; median of 3 launches each;
#  2. idle in the steady state: the running companion (menu built, no
#     window, its status line asking the manager over D-Bus every 2 s)
#     beside the bare process, both over the same span: CPU as a share of
#     one core, context switches (wake-ups), threads and processes created
#     and system calls, counted by perf stat from outside (as root);
#  3. `mirravel-desktop --status` beside `systemctl --user is-active
#     com.mirravel.hub.service`, whole processes, run in turns.
# With BENCH_PROFILE=DIR it also leaves a perf record of the idle companion
# and strace counts of both processes in DIR.
#   bench/usermanager_bench.sh [build-dir] [seconds] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-120}
runs=${3:-200}

if [ "${USER_MANAGER_BENCH_INNER:-}" != 1 ]; then
  # The counting runs here, as root, on the processes the inner part (the
  # test user) starts: it names them in $spy/measure and waits for
  # $spy/measured.
  command -v perf >/dev/null || { echo "usermanager_bench: perf is missing (linux-perf)" >&2; exit 1; }
  spy=$(mktemp -d /tmp/mvbench-spy-XXXXXX)
  chmod 0777 "$spy"
  profile=${BENCH_PROFILE:-}
  (
    # Whatever fails here, the inner part is told the counting ended.
    set +e
    trap 'touch "$spy/measured"' EXIT
    for _ in $(seq 1800); do [ -e "$spy/measure" ] && break; sleep 0.2; done
    [ -e "$spy/measure" ] || exit 0
    read -r span companion minimal <"$spy/measure"
    events=task-clock,context-switches,sched:sched_process_fork,raw_syscalls:sys_enter
    perf stat -x, -e "$events" -p "$companion" -- sleep "$span" 2>"$spy/perf-companion" &
    perf stat -x, -e "$events" -p "$minimal" -- sleep "$span" 2>"$spy/perf-minimal" &
    wait
    if [ -n "$profile" ]; then
      # The test user's processes cannot be traced with ptrace here; perf
      # trace counts their system calls per thread instead.
      mkdir -p "$profile"
      perf stat --per-thread -e task-clock,context-switches -p "$companion" -- sleep 60 2>"$profile/per-thread.txt"
      perf record -q -g -o "$profile/perf.data" -p "$companion" -- sleep "$span" 2>/dev/null
      perf report -i "$profile/perf.data" --stdio --no-children -g none --sort dso,sym 2>/dev/null \
        >"$profile/perf-report.txt"
      perf trace -s -p "$companion" -o "$profile/syscalls-companion.txt" -- sleep 60 2>/dev/null
      perf trace -s -p "$minimal" -o "$profile/syscalls-minimal.txt" -- sleep 60 2>/dev/null
    fi
  ) &
  counter=$!
  rc=0
  # A test user of its own: a test beside it with the usual one ends
  # whatever an earlier run of that user left.
  MV_TEST_USER=${MV_TEST_USER:-mvumbench} tests/usermanager/with-user-manager.sh \
    env USER_MANAGER_BENCH_INNER=1 USER_MANAGER_BENCH_SPY="$spy" USER_MANAGER_BENCH_PROFILE="${profile:+1}" \
    BENCH_STATUS_ALSO="${BENCH_STATUS_ALSO:-}" \
    bash "$PWD/bench/usermanager_bench.sh" "$build" "$seconds" "$runs" || rc=$?
  kill "$counter" 2>/dev/null || true
  rm -rf "$spy"
  exit "$rc"
fi
if [ "${USER_MANAGER_BENCH_DISPLAY:-}" != 1 ]; then
  export USER_MANAGER_BENCH_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$build" "$seconds" "$runs"
fi

bin=$build/bin
spy=$USER_MANAGER_BENCH_SPY
unit=com.mirravel.hub.service
mkdir -p "$HOME/.config/systemd/user"
printf '[Service]\nExecStart=%s serve --state %%h/.mirravel\n' "$bin/mirravel-devhub" \
  >"$HOME/.config/systemd/user/$unit"
systemctl --user daemon-reload
systemctl --user start "$unit"
for _ in $(seq 100); do [ -S "$HOME/.mirravel/control.sock" ] && break; sleep 0.1; done

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  systemctl --user stop "$unit" || true
}
trap cleanup EXIT

echo "--status: $("$bin/mirravel-desktop" --status)"
"$bin/service_bench" --benchmark_min_time=2

# The panel stand-in, and the accessibility bus started before any
# measured launch (the first GTK process would otherwise pay for it).
host_log=$(mktemp)
"$bin/tray_host" >"$host_log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^READY' "$host_log" && break; sleep 0.1; done
grep -q '^READY' "$host_log" || { echo "the panel stand-in did not start" >&2; exit 1; }
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
  >/dev/null 2>&1 || true
mkdir -p "$XDG_RUNTIME_DIR/mirravel-desktop"
icons=$XDG_RUNTIME_DIR/mirravel-desktop
hz=$(getconf CLK_TCK)

# The tray's line for a process once it shows what it is waited for:
# the bare process's registration (its menu and title are set before it
# runs its loop), the companion's first title with a status.
shown() {  # pid, companion|minimal, t0 ns: prints "wall_ms cpu_ms" or fails
  local pid=$1 kind=$2 t0=$3 l
  for _ in $(seq 1200); do  # a minute at most
    if [ "$kind" = minimal ]; then
      l=$(awk -v p="$pid" '$1 == "REG" && $3 == p { print; exit }' "$host_log")
    else
      l=$(awk -v p="$pid" '$1 == "TITLE" && $3 == p && index($0, "Mirravel — ") { print; exit }' "$host_log")
    fi
    if [ -n "$l" ]; then
      awk -v t0="$t0" -v hz="$hz" '{ printf "%.1f %.0f\n", ($2 - t0) / 1e6, 1000 * $4 / hz }' <<<"$l"
      return 0
    fi
    sleep 0.05
  done
  return 1
}
launch() {  # companion|minimal: starts it, sets $launched
  if [ "$1" = companion ]; then
    "$bin/mirravel-desktop" --background 2>/dev/null &
  else
    "$bin/minimal_indicator" "$icons" 2>/dev/null &
  fi
  launched=$!
  pids+=("$launched")
}

# 1. Start-up, three launches of each in turns.
declare -A wall cpu
for round in 1 2 3; do
  order=(companion minimal)
  [ $((round % 2)) = 0 ] && order=(minimal companion)
  for kind in "${order[@]}"; do
    t0=$(date +%s%N)
    launch "$kind"
    read -r w c <<<"$(shown "$launched" "$kind" "$t0")"
    [ -n "$w" ] || { echo "$kind: never showed its menu" >&2; exit 1; }
    wall[$kind]+="$w "
    cpu[$kind]+="$c "
    kill "$launched"
    wait "$launched" 2>/dev/null || true
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
cw=$(median <<<"${wall[companion]}") cc=$(median <<<"${cpu[companion]}")
mw=$(median <<<"${wall[minimal]}") mc=$(median <<<"${cpu[minimal]}")
echo "start-up, exec to the first status line and menu (median of 3)   wall ms   CPU ms"
printf "companion                                                    %8s %8s   (%s/ %s)\n" "$cw" "$cc" \
  "${wall[companion]}" "${cpu[companion]}"
printf "GTK + AppIndicator alone                                     %8s %8s   (%s/ %s)\n" "$mw" "$mc" \
  "${wall[minimal]}" "${cpu[minimal]}"
echo "RESULT startup_companion_wall_ms=$cw"
echo "RESULT startup_companion_cpu_ms=$cc"
echo "RESULT startup_minimal_wall_ms=$mw"
echo "RESULT startup_minimal_cpu_ms=$mc"

# 2. Idle in the steady state.
t0=$(date +%s%N)
launch companion
companion=$launched
launch minimal
minimal=$launched
shown "$companion" companion "$t0" >/dev/null || { echo "the companion never showed its status" >&2; exit 1; }
shown "$minimal" minimal "$t0" >/dev/null || { echo "the bare process never showed its menu" >&2; exit 1; }
ticks() {  # utime + stime + reaped children's, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' /proc/"$1"/stat
}
# Start-up has ended once every poller has run since the first status line
# (the last to start is the pairing check, 4 s after the menu; the
# watchdog's minute is part of the steady state) and then a 12 s window
# (six status refreshes, four rounds of the 3 s watchers) cost the
# companion no more than 2 clock ticks.
sleep 6
settled=
for _ in $(seq 15); do
  a=$(ticks "$companion")
  sleep 12
  b=$(ticks "$companion")
  if [ $((b - a)) -le 2 ]; then settled=1; break; fi
done
waited=$((($(date +%s%N) - t0) / 1000000000))
[ -n "$settled" ] || echo "note: the companion never settled to 2 ticks per 12 s; measuring anyway"
echo "steady state from ${waited} s after launch"
echo "$seconds $companion $minimal" >"$spy/measure.tmp"
mv "$spy/measure.tmp" "$spy/measure"
wait_for=$((seconds + 60))
[ "${USER_MANAGER_BENCH_PROFILE:-}" = 1 ] && wait_for=$((wait_for + seconds + 300))
for _ in $(seq $((wait_for * 5))); do [ -e "$spy/measured" ] && break; sleep 0.2; done
[ -e "$spy/measured" ] || { echo "the counts did not come" >&2; exit 1; }
kill "$companion" "$minimal" 2>/dev/null || true

# perf stat -x, lines: value,unit,event,... A process that never ran in
# the span has its counters "<not counted>": zero.
count() {
  awk -F, -v e="$2" '$3 == e || $3 == e ":u" { print ($1 ~ /not counted/ ? 0 : $1); f = 1; exit }
    END { if (!f) exit 1 }' "$spy/perf-$1"
}
# The wake-ups the polls themselves need, per second: each sleep that ends
# and each answer waited for. Status line every 2 s (sleep, two calls to
# the manager); approvals, voice every 3 s (sleep, one request); connector,
# sign-in every 2 s (sleep, one request); pairing check every 10 s; the
# watchdog every 60 s (sleep, one request); the voice report every 60 s.
polls=$(awk 'BEGIN { printf "%.2f", 3/2 + 2/3 + 2/3 + 2/2 + 2/2 + 1/10 + 2/60 + 1/60 }')
awk -v s="$seconds" -v polls="$polls" -v waited="$waited" \
  -v ct="$(count companion task-clock)" -v mt="$(count minimal task-clock)" \
  -v cs="$(count companion context-switches)" -v ms="$(count minimal context-switches)" \
  -v cf="$(count companion sched:sched_process_fork)" -v mf="$(count minimal sched:sched_process_fork)" \
  -v cy="$(count companion raw_syscalls:sys_enter)" -v my="$(count minimal raw_syscalls:sys_enter)" 'BEGIN {
  printf "idle over %d s, steady state (from %d s after launch)   companion   GTK + AppIndicator alone\n", s, waited
  printf "CPU, %% of one core                                %10.4f %10.4f\n", ct / 10 / s, mt / 10 / s
  printf "context switches (wake-ups) per second            %10.2f %10.2f   (the polls need %.2f)\n",
    cs / s, ms / s, polls
  printf "threads and processes created per minute          %10.1f %10.1f\n", 60 * cf / s, 60 * mf / s
  printf "system calls per second                           %10.1f %10.1f\n", cy / s, my / s
  # For bench/report.sh.
  printf "RESULT idle_seconds=%d\nRESULT idle_settled_after_s=%d\n", s, waited
  printf "RESULT idle_companion_cpu_pct=%.4f\nRESULT idle_minimal_cpu_pct=%.4f\n", ct / 10 / s, mt / 10 / s
  printf "RESULT idle_companion_wakeups_per_s=%.2f\nRESULT idle_minimal_wakeups_per_s=%.2f\n", cs / s, ms / s
  printf "RESULT idle_poll_wakeups_per_s=%.2f\n", polls
  printf "RESULT idle_companion_forks_per_min=%.1f\nRESULT idle_minimal_forks_per_min=%.1f\n", 60 * cf / s, 60 * mf / s
  printf "RESULT idle_companion_syscalls_per_s=%.1f\nRESULT idle_minimal_syscalls_per_s=%.1f\n", cy / s, my / s
}'
# Whole processes, in alternating blocks so both see the same machine.
TIMEFORMAT='%R %U %S'
block=10
status_t=$(mktemp) active_t=$(mktemp)
for _ in $(seq $((runs / block))); do
  { time (for _ in $(seq $block); do "$bin/mirravel-desktop" --status >/dev/null; done); } 2>>"$status_t"
  { time (for _ in $(seq $block); do systemctl --user is-active "$unit" >/dev/null; done); } 2>>"$active_t"
done
sum() { awk '{ r += $1; c += $2 + $3 } END { printf "%.3f %.3f", r, c }' "$1"; }
read -r sr sc <<<"$(sum "$status_t")"
read -r ar ac <<<"$(sum "$active_t")"
rm -f "$status_t" "$active_t"
n=$(((runs / block) * block))
awk -v n="$n" -v sr="$sr" -v sc="$sc" -v ar="$ar" -v ac="$ac" 'BEGIN {
  printf "whole process, %d runs each           wall ms/run   CPU ms/run\n", n
  printf "mirravel-desktop --status            %8.2f     %8.2f\n", 1000 * sr / n, 1000 * sc / n
  printf "systemctl --user is-active           %8.2f     %8.2f\n", 1000 * ar / n, 1000 * ac / n
  printf "ratio --status / systemctl          %8.2f     %8.2f\n", sr / ar, sc / ac
  printf "RESULT runs=%d\nRESULT status_wall_ms=%.2f\nRESULT systemctl_wall_ms=%.2f\nRESULT status_wall_ratio=%.3f\n",
    n, 1000 * sr / n, 1000 * ar / n, sr / ar
  printf "RESULT status_cpu_ms=%.2f\nRESULT systemctl_cpu_ms=%.2f\nRESULT status_cpu_ratio=%.3f\n",
    1000 * sc / n, 1000 * ac / n, sc / ac
}'

# The same pair as perf counts it, without the shell's loop around each
# run; and the floor under --status: a process with the shared C++ runtime
# that does nothing, the same carrying its runtime as the launcher does,
# and the same loading libsystemd (which the status check no longer needs
# where the bus address is a plain path).
# BENCH_STATUS_ALSO names another build's launcher to count beside them.
for cmd in "$bin/mirravel-desktop --status" "systemctl --user is-active $unit" "$bin/load_probe" \
  "$bin/load_probe_static" "$bin/load_probe libsystemd.so.0" ${BENCH_STATUS_ALSO:+"$BENCH_STATUS_ALSO --status"}; do
  echo "perf stat, $runs runs: $cmd"
  # shellcheck disable=SC2086 # the command's words
  perf stat -r "$runs" $cmd 2>&1 >/dev/null | grep -E "task-clock|elapsed"
done
