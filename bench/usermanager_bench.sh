#!/usr/bin/env bash
# The companion against a real systemd user manager (started for a test user
# by tests/usermanager/with-user-manager.sh; needs root), with the
# development hub installed as the user unit com.mirravel.hub.service:
#  1. idle: the running companion (menu built, no window, its status line
#     asking the manager over D-Bus every 2 s) beside a bare GTK +
#     AppIndicator process, CPU over the same span as a share of one core;
#  2. `mirravel-desktop --status` beside `systemctl --user is-active
#     com.mirravel.hub.service`, whole processes, run in turns.
#   bench/usermanager_bench.sh [build-dir] [seconds] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-60}
runs=${3:-200}

if [ "${USER_MANAGER_BENCH_INNER:-}" != 1 ]; then
  exec tests/usermanager/with-user-manager.sh \
    env USER_MANAGER_BENCH_INNER=1 bash "$PWD/bench/usermanager_bench.sh" "$build" "$seconds" "$runs"
fi
if [ "${USER_MANAGER_BENCH_DISPLAY:-}" != 1 ]; then
  export USER_MANAGER_BENCH_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$build" "$seconds" "$runs"
fi

bin=$build/bin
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

"$bin/mirravel-desktop" --background 2>/dev/null &
companion=$!
pids+=("$companion")
mkdir -p "$XDG_RUNTIME_DIR/mirravel-desktop"
"$bin/minimal_indicator" "$XDG_RUNTIME_DIR/mirravel-desktop" 2>/dev/null &
minimal=$!
pids+=("$minimal")
sleep 5  # both past start-up

ticks() {  # utime + stime + reaped children's, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' /proc/"$1"/stat
}
hz=$(getconf CLK_TCK)
c0=$(ticks "$companion"); m0=$(ticks "$minimal"); t0=$(date +%s.%N)
sleep "$seconds"
c1=$(ticks "$companion"); m1=$(ticks "$minimal"); t1=$(date +%s.%N)
awk -v c="$((c1 - c0))" -v m="$((m1 - m0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
  wall = t1 - t0
  printf "idle over %.1f s                    CPU %% of one core\n", wall
  printf "companion (menu, D-Bus status)      %8.3f\n", 100 * c / hz / wall
  printf "GTK + AppIndicator alone            %8.3f\n", 100 * m / hz / wall
  # For bench/report.sh.
  printf "RESULT idle_seconds=%.1f\nRESULT idle_companion_cpu_pct=%.3f\nRESULT idle_minimal_cpu_pct=%.3f\n", wall,
    100 * c / hz / wall, 100 * m / hz / wall
}'
kill "$companion" "$minimal" 2>/dev/null || true
pids=()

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

# The same pair as perf counts it, without the shell's loop around each run.
if command -v perf >/dev/null; then
  for cmd in "$bin/mirravel-desktop --status" "systemctl --user is-active $unit"; do
    echo "perf stat, $runs runs: $cmd"
    # shellcheck disable=SC2086 # the command's words
    perf stat -r "$runs" $cmd 2>&1 >/dev/null | grep -E "task-clock|elapsed"
  done
fi
