#!/usr/bin/env bash
# The console window's recoveries, each beside its own yardstick in one run:
#   - memory: PSS summed over the companion's process tree right after the
#     first load, and again after the page's content process was killed 20
#     times and the window reloaded each time (goal: growth <= 5 MiB);
#   - CPU: the companion's CPU time over an idle minute, and over the minute
#     after a (simulated) wake while the console's server is down, when the
#     window probes it every 10 s (the probing must not busy-wait).
#   bench/recovery_bench.sh [build-dir]
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

CRASHES=${CRASHES:-20}
WAKE_AT=${WAKE_AT:-130}  # seconds from the window's making to the simulated wake
MINUTE=${MINUTE:-60}

build=$(realpath "${1:-build}")
bin=$build/bin
if [ -z "${RECOVERY_BENCH_INNER:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target mirravel-desktop mirravel-devhub mirravel-native mirravel-pageguard >/dev/null
  fi
  export RECOVERY_BENCH_INNER=1
  exec_in_session "$script" "$build"
fi

make_work mvrecoverybench
started=()

stop_tree() {
  local pids
  pids=$(tree "$1")
  # shellcheck disable=SC2086 # one id a word
  kill -TERM $pids 2>/dev/null || true
  sleep 1
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local p
  for p in "${started[@]}" ${console:+"$console"}; do stop_tree "$p"; done
  "$bin/mirravel-devhub" ctl --state "$state" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

pss_mib() {
  local total=0 p v
  for p in $(tree "$1"); do
    v=$(awk '/^Pss:/ { print $2 }' /proc/"$p"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  awk -v t="$total" 'BEGIN { printf "%.1f", t / 1024 }'
}
cpu_ticks() {  # user + system time of the listed processes, in clock ticks
  local total=0 p s
  for p in "$@"; do
    s=$(cat /proc/"$p"/stat 2>/dev/null) || continue
    s=${s##*) }
    # shellcheck disable=SC2086
    set -- $s
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}
wait_ready() {  # a devhub's output file
  for _ in $(seq 100); do grep -q "devhub ready" "$1" && return 0; sleep 0.1; done
  cat "$1" >&2
  return 1
}
log_count() { grep -c "$1" "$log" 2>/dev/null || true; }
wait_log() {  # pattern, count to exceed, seconds
  for _ in $(seq $(($3 * 10))); do [ "$(log_count "$1")" -gt "$2" ] && return 0; sleep 0.1; done
  echo "no \"$1\" in the log within $3 s" >&2
  tail -n 5 "$log" >&2
  return 1
}

# The hub on a fixed console port, so that its console can go and come back
# (the companion takes the console's address from the hub).
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
serve_console() {
  "$bin/mirravel-devhub" serve --state "$state" --http-port "$port" >"$work/console.out" 2>&1 &
  console=$!
  wait_ready "$work/console.out"
}
serve_console
origin=http://127.0.0.1:$port

sock=$(companion_sock "$HOME" "${XDG_RUNTIME_DIR:-}")
log=$(companion_log "$HOME")

MIRRAVEL_STATE=$state MIRRAVEL_APP=$origin MIRRAVEL_DEVHUB=$bin/mirravel-devhub MV_TEST_WAKE_AT=$WAKE_AT \
  PATH=$PWD/tools/devbin:$bin:$PATH setsid "$bin/mirravel-desktop" --background >"$work/companion.out" 2>&1 &
companion=$!
started+=("$companion")
for _ in $(seq 200); do [ "$(ask ping)" = "unknown" ] && break; sleep 0.1; done
made=$(date +%s)
ask show >/dev/null
wait_log '] window: loaded ' 0 30
sleep 3
first_pss=$(pss_mib "$companion")

# Crash reloads: the page's content process killed, the window reloads.
for i in $(seq "$CRASHES"); do
  loaded=$(log_count '] window: loaded ')
  for p in $(tree "$companion"); do
    grep -q '^WebKitWebProces' /proc/"$p"/comm 2>/dev/null && kill -KILL "$p"
  done
  wait_log '] window: loaded ' "$loaded" 30
done
sleep 3
crashes=$(log_count '] window: crashed ')
after_pss=$(pss_mib "$companion")

# Idle minute: the page loaded and nothing happening.
idle_start=$(cpu_ticks "$companion")
idle_tree_start=$(cpu_ticks $(tree "$companion"))
sleep "$MINUTE"
idle=$(( $(cpu_ticks "$companion") - idle_start ))
idle_tree=$(( $(cpu_ticks $(tree "$companion")) - idle_tree_start ))

# The console's server goes down; the simulated wake comes at WAKE_AT.
stop_tree "$console"
now=$(date +%s)
[ $((made + WAKE_AT)) -gt "$now" ] || { echo "the idle minute ran past the wake; raise WAKE_AT" >&2; exit 1; }
sleep $((made + WAKE_AT - now))
wait_log '] window: wake ' 0 10
wake_start=$(cpu_ticks "$companion")
wake_tree_start=$(cpu_ticks $(tree "$companion"))
sleep "$MINUTE"
wake=$(( $(cpu_ticks "$companion") - wake_start ))
wake_tree=$(( $(cpu_ticks $(tree "$companion")) - wake_tree_start ))
waits=$(log_count '] window: wake-wait ')
reloads=$(log_count '] window: wake-reload ')
# The companion's watchdog may have started a hub meanwhile (without the
# console port); the console comes back here.
"$bin/mirravel-devhub" ctl --state "$state" stop >/dev/null 2>&1 || true
serve_console || true
wait_log '] window: wake-reload ' "$reloads" 20 || true


hz=$(getconf CLK_TCK)
echo "console $origin; the companion made its window at show and loaded the page"
printf '%-52s %10s\n' "PSS of the companion's tree, MiB, after the first load" "$first_pss"
printf '%-52s %10s\n' "PSS of the same tree after $crashes crash reloads" "$after_pss"
awk -v a="$after_pss" -v f="$first_pss" 'BEGIN { printf "%-52s %10.1f (goal <= 5)\n", "growth, MiB", a - f }'
awk -v t="$idle" -v tt="$idle_tree" -v hz="$hz" -v m="$MINUTE" 'BEGIN {
  printf "%-52s %10.2f s (whole tree %.2f s)\n", "CPU of the companion over an idle minute", t / hz, tt / hz }'
awk -v t="$wake" -v tt="$wake_tree" -v hz="$hz" -v w="$waits" 'BEGIN {
  printf "%-52s %10.2f s (whole tree %.2f s; %d probes waited)\n", "CPU over the minute after a wake, server down", t / hz, tt / hz, w }'

# For bench/report.sh.
awk -v a="$after_pss" -v f="$first_pss" -v c="$crashes" -v m="$MINUTE" -v hz="$hz" -v i="$idle" -v it="$idle_tree" \
  -v w="$wake" -v wt="$wake_tree" -v p="$waits" 'BEGIN {
  printf "RESULT crash_reloads=%d\nRESULT first_pss_mib=%.1f\nRESULT after_pss_mib=%.1f\nRESULT pss_growth_mib=%.1f\n",
    c, f, a, a - f
  printf "RESULT minute_s=%d\nRESULT idle_cpu_s=%.2f\nRESULT idle_tree_cpu_s=%.2f\n", m, i / hz, it / hz
  printf "RESULT wake_cpu_s=%.2f\nRESULT wake_tree_cpu_s=%.2f\nRESULT wake_probes=%d\n", w / hz, wt / hz, p }'
