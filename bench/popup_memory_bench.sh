#!/usr/bin/env bash
# Memory of the companion's whole process tree (the companion, its web and
# network processes and the sandbox's helpers) while the console page opens
# and closes popups: right after the first load, and after 20, 50 and 100
# popups opened and closed. The same sequence runs in the minimal WebKitGTK
# window (bench/minimal_webview) in the same run, as the yardstick. Each run
# is repeated, so the spread between runs (the noise) is shown beside each
# figure. Goals: PSS growth at most 5 MiB after 20 popups, and no growth from
# 50 to 100 beyond the noise.
#   bench/popup_memory_bench.sh [build-dir]
# Environment: RUNS (3), CHECKPOINTS ("20 50 100"), WINDOWS ("companion minimal"),
# RUN_FIRST (1, the first run's number), SAMPLES_OUT (a file for the samples).
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath -m -- "${1:-build}")
bin=$build/bin
RUNS=${RUNS:-3}
CHECKPOINTS=${CHECKPOINTS:-20 50 100}
WINDOWS=${WINDOWS:-companion minimal}
# A sample is taken every SAMPLE_GAP s from SETTLE_MIN s after a step; the
# tree has settled once the last SETTLED samples of its PSS lie within
# SETTLE_SPREAD KiB of each other (the collectors and caches have done their
# work), and the median of those is the figure. After SETTLE_MAX s the last
# samples count anyway, and the step is marked "unsettled".
SAMPLE_GAP=2
SETTLE_MIN=4
SETTLED=3
SETTLE_SPREAD=512
SETTLE_MAX=60

# The figures from one or more files of samples (runs numbered apart).
summarise() {
  echo "Whole process trees, KiB figures shown in MiB; each step sampled every ${SAMPLE_GAP} s from ${SETTLE_MIN} s"
  echo "after it until ${SETTLED} samples of PSS lay within ${SETTLE_SPREAD} KiB (at most ${SETTLE_MAX} s); the median of those."
  cat "$@" >"${TMPDIR:-/tmp}/popup-samples.$$"
  python3 - "${TMPDIR:-/tmp}/popup-samples.$$" "$CHECKPOINTS" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
checkpoints = [0] + [int(c) for c in sys.argv[2].split()]
FIELDS = ["pss", "uss", "ui_pss", "ui_uss", "web_pss", "web_uss", "net_pss", "net_uss", "other_pss", "other_uss"]
data = {}  # (window, run, popups) -> dict
for r in rows:
    d = dict(zip(FIELDS, (int(v) / 1024 for v in r[3:13])))
    d.update(seconds=int(r[13]), verdict=r[14], procs=int(r[15]))
    data[(r[0], int(r[1]), int(r[2]))] = d
runs = sorted({k[1] for k in data})
mib = lambda v: f"{v:7.1f}"

print("\nPer run (PSS / USS MiB; by process: UI, web, network, other PSS; settle time):")
for w in ("companion", "minimal"):
    for run in runs:
        for n in checkpoints:
            d = data.get((w, run, n))
            if not d:
                continue
            print(f"  {w:9} run {run} after {n:3} popups: {mib(d['pss'])} / {mib(d['uss'])}   "
                  f"ui {d['ui_pss']:.1f} web {d['web_pss']:.1f} net {d['net_pss']:.1f} other {d['other_pss']:.1f}"
                  f"   {d['procs']} procs, {d['seconds']} s {d['verdict']}")


def growth(w, a, b, field):
    return [data[(w, run, b)][field] - data[(w, run, a)][field] for run in runs
            if (w, run, a) in data and (w, run, b) in data]


def show(values):
    if not values:
        return "n/a"
    return f"{statistics.median(values):+6.1f} (runs {', '.join(f'{v:+.1f}' for v in values)}; spread {max(values) - min(values):.1f})"


print("\nGrowth, median of the runs (each run's figure and the spread between runs, which is the noise):")
steps = [(0, n) for n in checkpoints[1:]] + [(checkpoints[-2], checkpoints[-1])] if len(checkpoints) > 2 else []
for a, b in steps:
    for field, name in (("pss", "PSS"), ("uss", "USS")):
        print(f"  {name} from {a:3} to {b:3} popups   companion {show(growth('companion', a, b, field))}")
        print(f"  {'':26} minimal   {show(growth('minimal', a, b, field))}")
print("\nWhich process grows, 0 to the last checkpoint:")
last = checkpoints[-1]
for kind, name in (("ui", "UI process"), ("web", "web processes"), ("net", "network process"),
                   ("other", "others (sandbox helpers)")):
    for w in ("companion", "minimal"):
        print(f"  {name if w == 'companion' else '':26} {w:9} PSS {show(growth(w, 0, last, kind + '_pss'))}")
        print(f"  {'':26} {'':9} USS {show(growth(w, 0, last, kind + '_uss'))}")
print("\nRight after the first load, median of the runs (MiB):")
for field, name in (("pss", "PSS"), ("uss", "USS")):
    c = [data[("companion", run, 0)][field] for run in runs if ("companion", run, 0) in data]
    m = [data[("minimal", run, 0)][field] for run in runs if ("minimal", run, 0) in data]
    if c and m:
        print(f"  {name}: companion {statistics.median(c):.1f}, minimal {statistics.median(m):.1f}, "
              f"ratio {statistics.median(c) / statistics.median(m):.2f}")

# For bench/report.sh: medians over the runs.
def med(w, a, b, field):
    v = growth(w, a, b, field)
    return statistics.median(v) if v else float("nan")
def spread(w, a, b, field):
    v = growth(w, a, b, field)
    return max(v) - min(v) if v else float("nan")
first = statistics.median(data[("companion", run, 0)]["pss"] for run in runs if ("companion", run, 0) in data)
c20 = checkpoints[1]
print(f"RESULT popups={c20}")
print(f"RESULT runs={len(runs)}")
print(f"RESULT first_pss_mib={first:.1f}")
print(f"RESULT after_pss_mib={first + med('companion', 0, c20, 'pss'):.1f}")
print(f"RESULT pss_growth_mib={med('companion', 0, c20, 'pss'):.1f}")
print(f"RESULT uss_growth_mib={med('companion', 0, c20, 'uss'):.1f}")
print(f"RESULT pss_growth_noise_mib={spread('companion', 0, c20, 'pss'):.1f}")
print(f"RESULT minimal_pss_growth_mib={med('minimal', 0, c20, 'pss'):.1f}")
if len(checkpoints) > 2:
    a, b = checkpoints[-2], checkpoints[-1]
    print(f"RESULT late_from={a}")
    print(f"RESULT late_to={b}")
    print(f"RESULT late_pss_growth_mib={med('companion', a, b, 'pss'):.1f}")
    print(f"RESULT late_uss_growth_mib={med('companion', a, b, 'uss'):.1f}")
    print(f"RESULT late_pss_noise_mib={spread('companion', a, b, 'pss'):.1f}")
    print(f"RESULT late_minimal_pss_growth_mib={med('minimal', a, b, 'pss'):.1f}")
PY
  rm -f "${TMPDIR:-/tmp}/popup-samples.$$"
}
# Runs side by side (each with RUN_FIRST and SAMPLES_OUT set) are put
# together with: bench/popup_memory_bench.sh --summary FILE...
if [ "${1:-}" = "--summary" ]; then
  shift
  summarise "$@"
  exit
fi

if [ -z "${POPUP_BENCH_INNER:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target mirravel-desktop mirravel-devhub mirravel-native mirravel-pageguard \
      minimal_webview >/dev/null
  fi
  export POPUP_BENCH_INNER=1
  exec_in_session "$script" "$build"
fi

make_work mvpopupbench
pids=()
cleanup() {
  local p
  exec 3>&- 2>/dev/null || true
  for p in "${pids[@]}"; do
    # shellcheck disable=SC2046 # one id a word
    kill -TERM $(tree "$p") 2>/dev/null || true
  done
  "$bin/mirravel-devhub" ctl --state "$state" stop >/dev/null 2>&1 || true
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT

# What each process of the tree is, by its command name.
kind_of() {
  case "$(cat /proc/"$1"/comm 2>/dev/null)" in
    WebKitWebProces*) echo web ;;
    WebKitNetworkPr*) echo network ;;
    mirravel-deskto* | minimal_webvie*) echo ui ;;
    *) echo other ;;
  esac
}
# One sample of the tree: "pss uss ui_pss ui_uss web_pss web_uss net_pss net_uss other_pss other_uss", KiB.
# USS is the tree's private pages; PSS adds a share of every page it shares,
# so web engines running elsewhere on the machine move it and USS not.
sample_tree() {
  local p k v
  declare -A pss=([ui]=0 [web]=0 [network]=0 [other]=0) uss=([ui]=0 [web]=0 [network]=0 [other]=0)
  for p in $(tree "$1"); do
    k=$(kind_of "$p")
    v=$(awk '$1 == "Pss:" { p = $2 } $1 ~ /^Private_/ { u += $2 } END { print p + 0, u + 0 }' \
      /proc/"$p"/smaps_rollup 2>/dev/null || echo "0 0")
    pss[$k]=$((pss[$k] + ${v% *}))
    uss[$k]=$((uss[$k] + ${v#* }))
  done
  echo "$((pss[ui] + pss[web] + pss[network] + pss[other])) $((uss[ui] + uss[web] + uss[network] + uss[other]))" \
    "${pss[ui]} ${uss[ui]} ${pss[web]} ${uss[web]} ${pss[network]} ${uss[network]} ${pss[other]} ${uss[other]}"
}
# Samples until the tree settles; prints the median sample (by PSS), the
# seconds it took, and "settled" or "unsettled".
settled_sample() {
  local waited=$SETTLE_MIN samples=() last spread
  sleep "$SETTLE_MIN"
  while :; do
    samples+=("$(sample_tree "$1")")
    if [ "${#samples[@]}" -ge "$SETTLED" ]; then
      last=$(printf '%s\n' "${samples[@]: -$SETTLED}")
      spread=$(awk 'NR == 1 { lo = hi = $1 } { if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 } END { print hi - lo }' <<<"$last")
      if [ "$spread" -le "$SETTLE_SPREAD" ] || [ "$waited" -ge "$SETTLE_MAX" ]; then
        local verdict=settled
        [ "$spread" -le "$SETTLE_SPREAD" ] || verdict=unsettled
        echo "$(sort -n <<<"$last" | sed -n "$(((SETTLED + 1) / 2))p") $waited $verdict"
        return
      fi
    fi
    sleep "$SAMPLE_GAP"
    waited=$((waited + SAMPLE_GAP))
  done
}

# The page opens a popup, waits until its page is in, closes it and waits
# until it is gone; n times. The same script runs in both windows.
popups_script() {
  echo "const wait = (ms) => new Promise(r => setTimeout(r, ms));
    const until = async (test) => { for (let t = 0; !test(); t += 50) { if (t > 15000) throw new Error('popup timed out'); await wait(50); } };
    for (let i = 0; i < $1; i++) {
      const w = window.open('/popup');
      if (!w) return 'blocked';
      await until(() => { try { return w.location.pathname === '/popup' && w.document.readyState === 'complete'; } catch (e) { return false; } });
      await wait(200);
      w.close();
      await until(() => w.closed);
      await wait(100);
    }
    return $1;" | tr -s ' \n' ' '
  echo
}

"$bin/mirravel-devhub" serve --state "$state" >"$work/devhub.out" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do grep -q "devhub ready" "$work/devhub.out" && break; sleep 0.1; done
origin=$(cat "$state/devhub.url")
sock=$(companion_sock "$HOME" "${XDG_RUNTIME_DIR:-}")

# Each window's driver: start (prints the root pid), run_popups N, stop.
companion_start() {
  MIRRAVEL_DESKTOP_TEST=1 MIRRAVEL_STATE=$state MIRRAVEL_APP=$origin MIRRAVEL_DEVHUB=$bin/mirravel-devhub \
    PATH=$PWD/tools/devbin:$bin:$PATH setsid "$bin/mirravel-desktop" --background >"$work/companion.out" 2>&1 &
  root=$!
  pids+=("$root")
  for _ in $(seq 200); do [ "$(ask ping)" = "unknown" ] && break; sleep 0.1; done
  ask show >/dev/null
  local loaded=""
  for _ in $(seq 300); do
    loaded=$(ask "eval return document.readyState === 'complete' && !!document.getElementById('navigation')")
    [ "$loaded" = "[true]" ] && return
    sleep 0.1
  done
  echo "the console page did not load in the companion" >&2
  exit 1
}
# The companion waits 30 s at most for a script's answer: a few popups a call.
CHUNK=5
companion_popups() {
  local answer left=$1 n
  while [ "$left" -gt 0 ]; do
    n=$((left < CHUNK ? left : CHUNK))
    answer=$(ASK_TIMEOUT=40 ask "eval $(popups_script "$n")")
    [ "$answer" = "[$n]" ] || { echo "companion popups: $answer" >&2; exit 1; }
    left=$((left - n))
  done
}
minimal_start() {
  rm -f "$work/minimal.in"
  mkfifo "$work/minimal.in"
  : >"$work/minimal.out"
  # With the console's settings: without a GPU it composites on the CPU
  # through software GL, which costs about a third more memory.
  local flat=()
  [ -n "$(ls /dev/dri/renderD* 2>/dev/null)" ] || flat=(env WEBKIT_DISABLE_COMPOSITING_MODE=1)
  setsid "${flat[@]}" "$bin/minimal_webview" "$origin/" <"$work/minimal.in" >"$work/minimal.out" 2>"$work/minimal.err" &
  root=$!
  pids+=("$root")
  exec 3>"$work/minimal.in"
  for _ in $(seq 600); do grep -q '^loaded ' "$work/minimal.out" && return; sleep 0.1; done
  cat "$work/minimal.err" >&2
  echo "the minimal window did not load $origin/" >&2
  exit 1
}
minimal_popups() {
  local before answer left=$1 n
  while [ "$left" -gt 0 ]; do
    n=$((left < CHUNK ? left : CHUNK))
    before=$(grep -c '^result ' "$work/minimal.out" || true)
    popups_script "$n" >&3
    for _ in $(seq 400); do
      [ "$(grep -c '^result ' "$work/minimal.out" || true)" -gt "$before" ] && break
      sleep 0.1
    done
    answer=$(grep '^result ' "$work/minimal.out" | tail -n 1)
    [ "$answer" = "result $n" ] || { echo "minimal popups: $answer" >&2; exit 1; }
    left=$((left - n))
  done
}
stop_root() {
  # shellcheck disable=SC2046 # one id a word
  kill -TERM $(tree "$root") 2>/dev/null || true
  wait "$root" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  sleep 1
}

# One window's run: a line per step, "window run popups sample... seconds verdict".
measure() {  # window (companion or minimal), run
  local done_=0 n
  "$1_start"
  echo "$1 $2 0 $(settled_sample "$root") $(tree "$root" | wc -l)" >>"$work/samples"
  for n in $CHECKPOINTS; do
    "$1_popups" $((n - done_))
    done_=$n
    echo "$1 $2 $n $(settled_sample "$root") $(tree "$root" | wc -l)" >>"$work/samples"
  done
  stop_root
}

: >"$work/samples"
order=$WINDOWS
for r in $(seq "${RUN_FIRST:-1}" $((${RUN_FIRST:-1} + RUNS - 1))); do
  for w in $order; do measure "$w" "$r"; done
  # Alternating, so a change in the machine's load touches both alike.
  order=$(tr ' ' '\n' <<<"$order" | tac | tr '\n' ' ')
done

others=$(pgrep -c -f 'webkit2gtk-4.1/WebKit' || true)
[ -z "${SAMPLES_OUT:-}" ] || cp "$work/samples" "$SAMPLES_OUT"
echo "(WebKit processes on this machine at the end, these trees' included: $others)"
summarise "$work/samples"
