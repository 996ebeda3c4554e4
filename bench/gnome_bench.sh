#!/usr/bin/env bash
# Hold-to-talk and the idle companion on GNOME 48, in the GNOME session of
# tests/e2e/gnome (the installed package, GNOME's own portal, PipeWire with a
# virtual microphone fed speech without pauses, Ctrl+Space pressed through
# mutter's remote desktop); see bench/gnome/session_bench.py for the figures:
#   - key down to the first speech frame with the console hidden (and the
#     first hold of a companion never shown), median and worst;
#   - the portal's Activated, as a bare subscriber on the session bus sees
#     it, to the page's key('down'), beside the desktop's own part (key down
#     to Activated);
#   - the idle companion with its console hidden, beside an X11 companion
#     on Xvfb on this machine with its console hidden, over the same span.
# Needs root (the stage boots a container).
#   bench/gnome_bench.sh [build-dir] [holds] [never-shown rounds] [idle seconds]
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath "${1:-build}")
holds=${2:-16}
rounds=${3:-5}
seconds=${4:-60}
bin=$build/bin
[ "$(id -u)" = 0 ] || { echo "gnome bench: needs root (the GNOME stage boots a container)" >&2; exit 1; }

if [ -z "${GNOME_BENCH_INNER:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target mirravel-desktop mirravel-devhub mirravel-native mirravel-pageguard \
      gnome_e2e_tests >/dev/null
  fi
  export GNOME_BENCH_INNER=1
  exec_in_session "$script" "$build" "$holds" "$rounds" "$seconds"
fi

make_work mvgnomebench
artifacts=$PWD/build/artifacts/bench/gnome
started=()
cleanup() {
  set +e
  local p
  for p in "${started[@]}"; do
    for c in $(tree "$p" | tac); do kill -TERM "$c" 2>/dev/null; done
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The X11 companion: shown once, its page loaded, hidden.
"$bin/mirravel-devhub" serve --state "$state" >"$work/devhub.out" 2>&1 &
started+=($!)
for _ in $(seq 100); do grep -q "devhub ready" "$work/devhub.out" && break; sleep 0.1; done
origin=$(cat "$state/devhub.url")
"$bin/mirravel-devhub" ctl --state "$state" voice '{"code":"Space","ctrl":true}' >/dev/null
env -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11 MIRRAVEL_STATE="$state" MIRRAVEL_APP="$origin" \
  MIRRAVEL_DEVHUB="$bin/mirravel-devhub" PATH="$PWD/tools/devbin:$bin:$PATH" \
  setsid "$bin/mirravel-desktop" --background >"$work/x11.out" 2>&1 &
x11=$!
started+=("$x11")
sock=$(companion_sock "$HOME" "${XDG_RUNTIME_DIR:-}")
for _ in $(seq 200); do [ "$(ask ping)" = unknown ] && break; sleep 0.1; done
ask show >/dev/null
log=$(companion_log "$HOME")
for _ in $(seq 300); do grep -q '] window: loaded ' "$log" 2>/dev/null && break; sleep 0.1; done
grep -q '] window: loaded ' "$log" || { echo "x11: the console page did not load" >&2; exit 1; }
sleep 2
ask hide >/dev/null

ticks() {  # utime + stime + reaped children's, in clock ticks, over the tree
  local total=0 p v
  for p in $(tree "$1"); do
    v=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' /proc/"$p"/stat 2>/dev/null || echo 0)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# The GNOME session, its bench in place of the scenarios. A last run's
# marks would start the span at once.
rm -rf "$artifacts/bench"
MV_GNOME_COMMAND=bench/gnome/session_bench.py MV_GNOME_ROOT=${MV_GNOME_ROOT:-} \
  tests/e2e/gnome/stage.sh "$build" "$artifacts" "$holds" "$rounds" "$seconds" >"$work/stage.log" 2>&1 &
stage=$!

# The X11 companion over the GNOME companion's idle span.
until [ -e "$artifacts/bench/idle-start" ] || ! kill -0 "$stage" 2>/dev/null; do sleep 0.1; done
x0=$(ticks "$x11") t0=$(date +%s.%N)
until [ -e "$artifacts/bench/idle-end" ] || ! kill -0 "$stage" 2>/dev/null; do sleep 0.1; done
x1=$(ticks "$x11") t1=$(date +%s.%N)
status=0
wait "$stage" || status=$?
[ -f "$artifacts/bench/gnome.txt" ] || { cat "$work/stage.log" >&2; echo "gnome bench: the session gave no figures" >&2; exit 1; }
cp "$work/stage.log" "$artifacts/stage.log"
grep -v '^RESULT' "$artifacts/bench/gnome.txt"
awk -v x="$((x1 - x0))" -v hz="$(getconf CLK_TCK)" -v t0="$t0" -v t1="$t1" -v visible="$(ask visible)" 'BEGIN {
  c = 100 * x / hz / (t1 - t0)
  printf "%-62s %7.3f %% over %.1f s\n", "beside it, same span: idle companion on X11 (Xvfb), console hidden (" visible " visible)", c, t1 - t0
  printf "RESULT x11_idle_cpu_pct=%.3f\n", c
}'
grep '^RESULT' "$artifacts/bench/gnome.txt"
exit "$status"
