#!/usr/bin/env bash
# Memory of the companion's whole process tree (PSS summed over the
# companion, its web, network and GPU helpers) right after the console page
# first loaded, and again after 20 popups were opened and closed by the
# page, side by side. Goal: growth at most 5 MiB.
#   bench/popup_memory_bench.sh [build-dir]
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath "${1:-build}")
bin=$build/bin
POPUPS=${POPUPS:-20}
SETTLE=${SETTLE:-15}   # seconds before each sample: the page's collector settles
SAMPLES=5   # one second apart; the median is reported

if [ -z "${POPUP_BENCH_INNER:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target mirravel-desktop mirravel-devhub mirravel-native >/dev/null
  fi
  export POPUP_BENCH_INNER=1
  exec_in_session "$script" "$build"
fi

make_work mvpopupbench
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do
    # shellcheck disable=SC2046 # one id a word
    kill -TERM $(tree "$p") 2>/dev/null || true
  done
  "$bin/mirravel-devhub" ctl --state "$state" stop >/dev/null 2>&1 || true
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT

# PSS shares a page among every process that maps it, so web engines
# running elsewhere on the machine move it; the private pages (USS) of the
# tree do not, and are shown beside it.
kib_of() {  # the tree's sum of one smaps_rollup field: Pss, or Private for both private fields
  local total=0 p v
  for p in $(tree "$1"); do
    v=$(awk -v f="$2" '$1 == f ":" || (f == "Private" && $1 ~ /^Private_/) { s += $2 } END { print s + 0 }' \
      /proc/"$p"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
median_kib() {  # "PSS USS" medians, in KiB
  local i pss=() uss=()
  sleep "$SETTLE"
  for i in $(seq "$SAMPLES"); do
    pss+=("$(kib_of "$1" Pss)")
    uss+=("$(kib_of "$1" Private)")
    [ "$i" = "$SAMPLES" ] || sleep 1
  done
  med() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "$(med "${pss[@]}") $(med "${uss[@]}")"
}

sock="$HOME/Library/Application Support/Mirravel/menubar.sock"
ASK_TIMEOUT=40  # a popup round trip waits for the page

"$bin/mirravel-devhub" serve --state "$state" >"$work/devhub.out" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do grep -q "devhub ready" "$work/devhub.out" && break; sleep 0.1; done
origin=$(cat "$state/devhub.url")

MIRRAVEL_DESKTOP_TEST=1 MIRRAVEL_STATE=$state MIRRAVEL_APP=$origin MIRRAVEL_DEVHUB=$bin/mirravel-devhub \
  PATH=$PWD/tools/devbin:$bin:$PATH setsid "$bin/mirravel-desktop" --background >"$work/companion.out" 2>&1 &
companion=$!
pids+=("$companion")
for _ in $(seq 200); do [ "$(ask ping)" = "unknown" ] && break; sleep 0.1; done
ask show >/dev/null
loaded=""
for _ in $(seq 300); do
  loaded=$(ask "eval return document.readyState === 'complete' && !!document.getElementById('navigation')")
  [ "$loaded" = "[true]" ] && break
  sleep 0.1
done
[ "$loaded" = "[true]" ] || { echo "the console page did not load" >&2; exit 1; }

read -r first first_uss < <(median_kib "$companion")
first_procs=$(tree "$companion" | wc -l)
one_popup() {  # the page opens a popup, waits for its page, and closes it again
  local answer
  answer=$(ask "eval const w = window.open('/popup'); await new Promise(r => setTimeout(r, 1500)); w.close(); await new Promise(r => setTimeout(r, 300)); return w.closed")
  [ "$answer" = "[true]" ] || { echo "popup: $answer" >&2; exit 1; }
}
# The first popup pays once for what every later one reuses; shown apart.
one_popup
read -r once once_uss < <(median_kib "$companion")
for _ in $(seq 2 "$POPUPS"); do one_popup; done
read -r after after_uss < <(median_kib "$companion")
after_procs=$(tree "$companion" | wc -l)

others=$(pgrep -c -f 'webkit2gtk-4.1/WebKit' || true)
echo "The companion's process tree, median of $SAMPLES samples ${SETTLE} s after each step"
echo "(WebKit processes on this machine at the end, this tree's included: $others)"
awk -v a="$first" -v b="$after" -v ua="$first_uss" -v ub="$after_uss" -v pa="$first_procs" -v pb="$after_procs" \
  -v o="$once" -v uo="$once_uss" \
  -v n="$POPUPS" 'BEGIN {
  printf "%-40s %12s %12s %10s\n", "", "PSS MiB", "USS MiB", "processes"
  printf "%-40s %12.1f %12.1f %10d\n", "after the first load", a / 1024, ua / 1024, pa
  printf "%-40s %12.1f %12.1f\n", "after 1 popup opened and closed", o / 1024, uo / 1024
  printf "%-40s %12.1f %12.1f %10d\n", "after " n " popups opened and closed", b / 1024, ub / 1024, pb
  printf "%-40s %12.1f %12.1f   (goal: PSS growth <= 5)\n", "growth from the first load", (b - a) / 1024, (ub - ua) / 1024
  printf "%-40s %12.1f %12.1f\n", "growth from popup 1 to popup " n, (b - o) / 1024, (ub - uo) / 1024
  # For bench/report.sh.
  printf "RESULT popups=%d\nRESULT first_pss_mib=%.1f\nRESULT after_pss_mib=%.1f\nRESULT pss_growth_mib=%.1f\n",
    n, a / 1024, b / 1024, (b - a) / 1024
  printf "RESULT uss_growth_mib=%.1f\n", (ub - ua) / 1024 }'
