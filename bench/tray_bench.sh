#!/usr/bin/env bash
# Start-up of the status item as a panel sees it: from exec to the item
# registered with the watcher (bench/tray_host stands in for the panel) and
# to its menu holding entries, for the companion and, in turns with it in
# the same run, a bare GTK + AppIndicator process with the same menu
# (bench/minimal_indicator, where the library is installed). Each on one
# private display and session bus with the development hub; wall time and
# the process's CPU at that moment, median of the rounds. With
# TRAY_BENCH_BASELINE=OTHER-BUILD-DIR the companion of that build runs in
# the same turns (how a change compares with what came before).
#   bench/tray_bench.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-7}

if [ -z "${TRAY_BENCH_INNER:-}" ]; then
  export TRAY_BENCH_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$rounds"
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
host_log=$work/host.log
"$bin/tray_host" >"$host_log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^READY' "$host_log" && break; sleep 0.1; done
grep -q '^READY' "$host_log" || { echo "the panel stand-in did not start" >&2; exit 1; }
# The accessibility bus and the X server's first GTK client before any
# measured launch: neither process may pay for them.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
  >/dev/null 2>&1 || true
"$bin/mirravel-desktop" --background 2>/dev/null &
warm=$!
for _ in $(seq 100); do grep -q "^MENU [0-9]* $warm " "$host_log" && break; sleep 0.05; done
kill "$warm"; wait "$warm" 2>/dev/null || true
icons=$XDG_RUNTIME_DIR/mirravel-desktop
hz=$(getconf CLK_TCK)

kinds=(companion)
[ -x "$bin/minimal_indicator" ] && kinds+=(minimal)
baseline=${TRAY_BENCH_BASELINE:+$(realpath "$TRAY_BENCH_BASELINE")/bin}
[ -n "$baseline" ] && kinds+=(baseline)
# "wall_ms cpu_ms" of the host's WHAT line for pid, or nothing within a minute.
seen() {  # what pid t0
  local l
  for _ in $(seq 1200); do
    l=$(awk -v w="$1" -v p="$2" '$1 == w && $3 == p { print; exit }' "$host_log")
    if [ -n "$l" ]; then
      awk -v t0="$3" -v hz="$hz" '{ printf "%.1f %.0f\n", ($2 - t0) / 1e6, 1000 * $4 / hz }' <<<"$l"
      return 0
    fi
    sleep 0.02
  done
  return 1
}
declare -A reg menu cpu
for round in $(seq "$rounds"); do
  order=("${kinds[@]}")
  [ $((round % 2)) = 0 ] && mapfile -t order < <(printf '%s\n' "${kinds[@]}" | tac)
  for kind in "${order[@]}"; do
    t0=$(date +%s%N)
    if [ "$kind" = companion ]; then
      "$bin/mirravel-desktop" --background 2>/dev/null &
    elif [ "$kind" = baseline ]; then
      "$baseline/mirravel-desktop" --background 2>/dev/null &
    else
      "$bin/minimal_indicator" "$icons" 2>/dev/null &
    fi
    p=$!
    read -r r _ <<<"$(seen REG "$p" "$t0")" || true
    read -r m c <<<"$(seen MENU "$p" "$t0")" || true
    [ -n "${m:-}" ] || { echo "$kind: no menu within a minute" >&2; exit 1; }
    reg[$kind]+="$r "; menu[$kind]+="$m "; cpu[$kind]+="$c "
    kill "$p"; wait "$p" 2>/dev/null || true
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "exec to the item, median of $rounds     registered ms   with its menu ms   CPU ms"
for kind in "${kinds[@]}"; do
  r=$(median <<<"${reg[$kind]}"); m=$(median <<<"${menu[$kind]}"); c=$(median <<<"${cpu[$kind]}")
  case $kind in
    companion) label=companion ;;
    baseline) label="companion of $TRAY_BENCH_BASELINE" ;;
    *) label="GTK + AppIndicator alone" ;;
  esac
  printf "%-36s %13s %18s %8s\n" "$label" "$r" "$m" "$c"
  echo "RESULT tray_${kind}_registered_ms=$r"
  echo "RESULT tray_${kind}_menu_ms=$m"
  echo "RESULT tray_${kind}_cpu_ms=$c"
  eval "menu_$kind=$m"
done
if [ -n "${menu_minimal:-}" ]; then
  awk -v c="$menu_companion" -v m="$menu_minimal" 'BEGIN { printf "ratio companion / alone, with its menu: %.2f\nRESULT tray_menu_ratio=%.3f\n", c / m, c / m }'
fi
