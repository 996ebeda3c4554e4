#!/usr/bin/env bash
# The console window side by side with two yardsticks, one after the other in
# one run, all showing the development hub's console page:
#   - a bare GTK window with one web view (bench/minimal_webview), with
#     WebKit's compositing on (its default) and off;
#   - Chromium in app mode;
#   - the companion's console window, from the "show" command on.
# Time to "loaded", and memory as PSS summed over each process tree (web,
# network and GPU helpers included), median of a few samples once the page
# has loaded and settled.
#   bench/window_bench.sh [--install-chromium] [build-dir]
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

# The companion logs one line per window event; this one says the page loaded.
LOADED_PATTERN='] window: loaded '
SHOW_LIMIT=30    # seconds the companion gets from "show" to that line
SETTLE=3         # seconds between "loaded" and the first memory sample
SAMPLES=5        # memory samples, one second apart; the median is reported

install_chromium=0
if [ "${1:-}" = "--install-chromium" ]; then install_chromium=1; shift; fi
build=$(realpath "${1:-build}")
bin=$build/bin

if [ -z "${WINDOW_BENCH_INNER:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target minimal_webview mirravel-desktop mirravel-devhub mirravel-native >/dev/null
  fi
  if ! command -v chromium >/dev/null && [ "$install_chromium" = 1 ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends chromium >/dev/null ||
      { $sudo apt-get update >/dev/null && $sudo apt-get install -y --no-install-recommends chromium >/dev/null; }
  fi
  export WINDOW_BENCH_INNER=1
  exec_in_session "$script" "$build"
fi

for b in minimal_webview mirravel-devhub; do
  [ -x "$bin/$b" ] || { echo "$bin/$b is missing: cmake --build $build --target $b" >&2; exit 1; }
done

make_work mvwindowbench
started=()   # every process this script started, for the clean-up

alive() {  # running, not a zombie
  local stat
  stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
stop_tree() {  # TERM, then KILL what is left after 5 s
  local pids p left _ kept=()
  pids=$(tree "$1")
  # shellcheck disable=SC2086 # one id a word
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 50); do
    left=0
    for p in $pids; do alive "$p" && left=1; done
    [ "$left" = 1 ] || break
    sleep 0.1
  done
  for p in $pids; do alive "$p" && kill -KILL "$p" 2>/dev/null; done
  wait "$1" 2>/dev/null || true
  # Forgotten once stopped, so the clean-up never signals a reused id.
  for p in "${started[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  started=("${kept[@]}")
}
cleanup() {
  local p
  for p in "${started[@]}"; do stop_tree "$p"; done
  # A hub the companion restarted through the systemctl stand-in runs detached.
  "$bin/mirravel-devhub" ctl --state "$state" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

pss_kib() {  # PSS of the process tree, in KiB
  local total=0 p v
  for p in $(tree "$1"); do
    v=$(awk '/^Pss:/ { print $2 }' /proc/"$p"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
median_pss_mib() {  # after the settle, SAMPLES samples a second apart
  local i samples=()
  sleep "$SETTLE"
  for i in $(seq "$SAMPLES"); do
    samples+=("$(pss_kib "$1")")
    [ "$i" = "$SAMPLES" ] || sleep 1
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1024 }'
}
count_tree() { tree "$1" | wc -l; }
by_process() {  # PSS MiB by process: the UI process, the web, network and other processes
  local p k v
  declare -A sum=([ui]=0 [web]=0 [network]=0 [other]=0)
  for p in $(tree "$1"); do
    case "$(cat /proc/"$p"/comm 2>/dev/null)" in
      WebKitWebProces*) k=web ;;
      WebKitNetworkPr*) k=network ;;
      "$(cat /proc/"$1"/comm)") k=ui ;;
      *) k=other ;;
    esac
    v=$(awk '/^Pss:/ { print $2 }' /proc/"$p"/smaps_rollup 2>/dev/null || true)
    sum[$k]=$((sum[$k] + ${v:-0}))
  done
  awk -v u="${sum[ui]}" -v w="${sum[web]}" -v n="${sum[network]}" -v o="${sum[other]}" \
    'BEGIN { printf "UI %.1f, web %.1f, network %.1f, other %.1f", u / 1024, w / 1024, n / 1024, o / 1024 }'
}
breakdown=()  # "label: by_process", for the trees measured

# The development hub, linked and connected; it serves the console page.
"$bin/mirravel-devhub" serve --state "$state" >"$work/devhub.out" 2>&1 &
started+=("$!")
for _ in $(seq 100); do grep -q "devhub ready" "$work/devhub.out" && break; sleep 0.1; done
grep -q "devhub ready" "$work/devhub.out" || { cat "$work/devhub.out" >&2; echo "the devhub did not start" >&2; exit 1; }
origin=$(cat "$state/devhub.url")
url=$origin/

results=()   # "label|loaded seconds or -|PSS MiB|processes"
# PSS splits a shared page among all its users, so a web engine running
# elsewhere on this machine makes the figures below look smaller.
others=$(pgrep -c -f 'webkit2gtk-4.1/WebKit|/usr/lib/chromium/chromium' || true)

# The minimal window: exec to "loaded", then memory.
measure_minimal() {
  local label=$1 out=$work/minimal.out err=$work/minimal.err pid loaded
  : >"$out"
  setsid "$bin/minimal_webview" "$url" >"$out" 2>"$err" &
  pid=$!
  started+=("$pid")
  for _ in $(seq 600); do grep -q '^loaded ' "$out" && break; sleep 0.1; done
  if grep -q 'load failed' "$err"; then cat "$err" >&2; exit 1; fi
  loaded=$(awk '/^loaded / { print $2; exit }' "$out")
  if [ -z "$loaded" ]; then
    cat "$err" >&2
    echo "the minimal window did not load $url within 60 s" >&2
    exit 1
  fi
  [ -z "$label" ] || results+=("$label|$loaded s after exec|$(median_pss_mib "$pid")|$(count_tree "$pid")")
  [ -z "$label" ] || breakdown+=("$label: $(by_process "$pid")")
  [ "$label" != "minimal web view" ] || minimal_loaded=$loaded
  stop_tree "$pid"
}

# A first start pays for cold caches and, on a fresh display, the GL probe
# whose result later processes reuse; it is not reported.
measure_minimal ""
measure_minimal "minimal web view"
WEBKIT_DISABLE_COMPOSITING_MODE=1 measure_minimal "minimal web view, compositing off"
minimal_pss=$(echo "${results[0]}" | cut -d'|' -f3)
minimal_flat_pss=$(echo "${results[1]}" | cut -d'|' -f3)

# Chromium in app mode: the remote debugging port tells when the page is in.
chromium_pss=""
if ! command -v chromium >/dev/null; then
  results+=("chromium: not installed (run with --install-chromium)")
else
  profile=$work/chromium-profile
  # shellcheck disable=SC2054 # the comma belongs to the window size
  flags=(--app="$url" --user-data-dir="$profile" --no-first-run --no-default-browser-check
         --password-store=basic --window-size=1200,840 --remote-debugging-port=0)
  [ "$(id -u)" != 0 ] || flags+=(--no-sandbox)  # its sandbox refuses to run as root
  setsid chromium "${flags[@]}" >"$work/chromium.out" 2>&1 &
  pid=$!
  started+=("$pid")
  title_seen=0
  for _ in $(seq 300); do
    if [ -f "$profile/DevToolsActivePort" ]; then
      port=$(head -n 1 "$profile/DevToolsActivePort")
      if curl -s "http://127.0.0.1:$port/json/list" | grep -q '"title": "Mirravel console'; then
        title_seen=1
        break
      fi
    fi
    sleep 0.1
  done
  if [ "$title_seen" = 1 ]; then
    chromium_pss=$(median_pss_mib "$pid")
    results+=("chromium --app|-|$chromium_pss|$(count_tree "$pid")")
  else
    results+=("chromium: not measured (the page did not show within 30 s; see its output below)")
    tail -n 5 "$work/chromium.out" >&2
  fi
  stop_tree "$pid"
fi

# The companion: "show" over its local socket, then the log's "loaded" line.
companion_pss=""
companion_loaded=""
sock=$(companion_sock "$HOME" "${XDG_RUNTIME_DIR:-}")
log=$(companion_log "$HOME")
# Prints the answer to "show" and the seconds until the pattern appeared in
# the log after it, or "none".
show_and_time() {
  python3 - "$sock" "$log" "$LOADED_PATTERN" "$SHOW_LIMIT" <<'PY'
import os, socket, sys, time
sock, log, pattern, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
offset = os.path.getsize(log) if os.path.exists(log) else 0
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
try:
    s.connect(sock)
    start = time.monotonic()
    s.sendall(b"show\n")
    answer = s.makefile().readline().strip()
except OSError:
    print("no-connection none")
    sys.exit(0)
while time.monotonic() - start < limit:
    with open(log, "rb") as f:
        f.seek(offset)
        if pattern in f.read().decode(errors="replace"):
            print(answer, "%.3f" % (time.monotonic() - start))
            sys.exit(0)
    time.sleep(0.01)
print(answer, "none")
PY
}
measure_companion() {
  if [ ! -x "$bin/mirravel-desktop" ]; then
    results+=("companion: not measured ($bin/mirravel-desktop is missing)")
    return
  fi
  MIRRAVEL_STATE=$state MIRRAVEL_APP=$origin MIRRAVEL_DEVHUB=$bin/mirravel-devhub \
    PATH=$PWD/tools/devbin:$bin:$PATH setsid "$bin/mirravel-desktop" --background >"$work/companion.out" 2>&1 &
  local pid=$! answer="" shown seconds
  started+=("$pid")
  for _ in $(seq 200); do
    answer=$(ask ping)
    [ "$answer" = "unknown" ] && break
    sleep 0.1
  done
  if [ "$answer" != "unknown" ]; then
    results+=("companion: not measured (its local socket did not answer within 20 s)")
    return
  fi
  sleep 3  # past start-up: the menu built, the hub read
  read -r shown seconds < <(show_and_time)
  if [[ ! "$seconds" =~ ^[0-9.]+$ ]]; then
    local last
    last=$(tail -n 1 "$log" 2>/dev/null | sed 's/^[^]]*\] //' || true)
    results+=("companion: not measured (no \"$LOADED_PATTERN\" in its log within ${SHOW_LIMIT} s of \"show\", which answered \"$shown\"; visible: $(ask visible); its last log line: ${last:-none})")
    return
  fi
  companion_loaded=$seconds
  companion_pss=$(median_pss_mib "$pid")
  results+=("companion console window|$seconds s after show|$companion_pss|$(count_tree "$pid")")
  breakdown+=("companion console window: $(by_process "$pid")")
}
measure_companion

echo "console page $url"
echo "PSS summed over each process tree, median of $SAMPLES samples from ${SETTLE} s after loaded"
[ "${others:-0}" = 0 ] ||
  echo "note: $others WebKit or Chromium processes of others ran alongside; they share pages, which lowers these PSS figures"
printf '%-36s %-20s %9s %10s\n' "" "loaded after" "PSS MiB" "processes"
for r in "${results[@]}"; do
  if [[ "$r" == *"|"* ]]; then
    IFS='|' read -r label loaded pss procs <<<"$r"
    printf '%-36s %-20s %9s %10s\n' "$label" "$loaded" "$pss" "$procs"
  else
    echo "$r"
  fi
done
echo "PSS MiB by process, right after the samples:"
for b in "${breakdown[@]}"; do echo "  $b"; done
ratio() {  # label, numerator, denominator, goal (or none)
  if [ -n "$2" ] && [ -n "$3" ]; then
    awk -v n="$2" -v d="$3" -v l="$1" -v g="$4" 'BEGIN {
      printf "%-36s %.2f%s\n", l, n / d, (g == "" ? "" : " (goal <= " g ")") }'
  else
    printf '%-36s n/a (%s)\n' "$1" "$([ -n "$2" ] && echo "no chromium figure" || echo "companion not measured")"
  fi
}
ratio "PSS companion / minimal web view" "$companion_pss" "$minimal_pss" ""
ratio "PSS companion / chromium --app" "$companion_pss" "$chromium_pss" 0.5
ratio "PSS companion / minimal, comp. off" "$companion_pss" "$minimal_flat_pss" 1.0

# For bench/report.sh; a figure not measured is left out.
for kv in "companion_pss_mib=$companion_pss" "minimal_pss_mib=$minimal_pss" \
  "minimal_flat_pss_mib=$minimal_flat_pss" "chromium_pss_mib=$chromium_pss" \
  "companion_show_to_loaded_s=$companion_loaded" "minimal_exec_to_loaded_s=$minimal_loaded" \
  "other_engine_processes=${others:-0}"; do
  [ -z "${kv#*=}" ] || echo "RESULT $kv"
done
