#!/usr/bin/env bash
# The running companion (menu built, no window, polling the development hub)
# side by side with a bare GTK + AppIndicator process showing the same menu,
# both on one private display and session bus, measured over the same 60 s:
# CPU as a share of one core (the process and the children it reaped) and
# steady memory as PSS summed over each process tree.
# With MENU_BENCH_BASELINE=OTHER-BUILD-DIR the companion of that build runs
# beside them, in a home of its own on the same hub (how a change compares
# with what came before).
#   bench/menu_bench.sh [build-dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath "${1:-build}")
seconds=${2:-60}

if [ -z "${MENU_BENCH_INNER:-}" ]; then
  export MENU_BENCH_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$seconds"
fi

bin=$build/bin
work=$(mktemp -d /tmp/mvbench-XXXXXX)
export HOME=$work/home MIRRAVEL_STATE=$work/state MIRRAVEL_DEVHUB=$bin/mirravel-devhub
export PATH=$PWD/tools/devbin:$bin:$PATH
export XDG_RUNTIME_DIR=$work/run
# The companion's files follow the bench's HOME, not the user's own folders.
unset XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME
mkdir -p "$HOME" "$MIRRAVEL_STATE" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  mirravel-devhub ctl --state "$MIRRAVEL_STATE" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

systemctl --user start com.mirravel.hub.service
# Both start together on the fresh display: the first GTK processes on an X
# server probe GL (and cache the visuals on the root window for later ones),
# so neither may ride on the other's probe.
"$bin/mirravel-desktop" --background 2>/dev/null &
companion=$!
pids+=("$companion")
# The yardstick shows the icon file the companion writes.
"$bin/minimal_indicator" "$XDG_RUNTIME_DIR/mirravel-desktop" 2>/dev/null &
minimal=$!
pids+=("$minimal")
baseline=""
if [ -n "${MENU_BENCH_BASELINE:-}" ]; then
  mkdir -p "$work/home2" && mkdir -m 0700 "$work/run2"
  HOME=$work/home2 XDG_RUNTIME_DIR=$work/run2 "$(realpath "$MENU_BENCH_BASELINE")/bin/mirravel-desktop" --background \
    2>/dev/null &
  baseline=$!
  pids+=("$baseline")
fi
sleep 5  # all past start-up

ticks() {  # utime + stime + reaped children's, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' /proc/"$1"/stat
}
hz=$(getconf CLK_TCK)
b0=0 b1=0 bpss=0
c0=$(ticks "$companion"); m0=$(ticks "$minimal"); [ -n "$baseline" ] && b0=$(ticks "$baseline"); t0=$(date +%s.%N)
sleep "$seconds"
c1=$(ticks "$companion"); m1=$(ticks "$minimal"); [ -n "$baseline" ] && b1=$(ticks "$baseline"); t1=$(date +%s.%N)
cpss=$(tree_kib Pss "$companion"); mpss=$(tree_kib Pss "$minimal")
[ -n "$baseline" ] && bpss=$(tree_kib Pss "$baseline")

awk -v c="$((c1 - c0))" -v m="$((m1 - m0))" -v b="$((b1 - b0))" -v bp="$bpss" -v bl="${MENU_BENCH_BASELINE:-}" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v cp="$cpss" -v mp="$mpss" 'BEGIN {
  wall = t1 - t0
  cc = 100 * c / hz / wall; mc = 100 * m / hz / wall
  printf "over %.1f s                   CPU %% of one core   PSS MiB\n", wall
  printf "companion (menu, hub polling)  %8.3f            %7.1f\n", cc, cp / 1024
  printf "GTK + AppIndicator alone       %8.3f            %7.1f\n", mc, mp / 1024
  printf "ratio companion / alone        %8s            %7.2f\n", (mc > 0 ? sprintf("%.1f", cc / mc) : "n/a"), cp / mp
  if (bl != "") {
    bc = 100 * b / hz / wall
    printf "companion of %s  %8.3f            %7.1f\n", bl, bc, bp / 1024
    printf "RESULT baseline_cpu_pct=%.3f\nRESULT baseline_pss_mib=%.1f\n", bc, bp / 1024
  }
  # For bench/report.sh.
  printf "RESULT seconds=%.1f\nRESULT companion_cpu_pct=%.3f\nRESULT minimal_cpu_pct=%.3f\n", wall, cc, mc
  printf "RESULT companion_pss_mib=%.1f\nRESULT minimal_pss_mib=%.1f\nRESULT pss_ratio=%.3f\n", cp / 1024, mp / 1024, cp / mp
}'
