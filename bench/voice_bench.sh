#!/usr/bin/env bash
# Hold-to-talk with the console window hidden, from a key typed on the X
# server to what the console page hears, against a sound server with a
# virtual microphone fed speech (paplay --latency-msec=10):
#   - key down (xdotool) to the page's key('down') call: median, beside the
#     path's parts measured in the same run (xdotool's own run, and the
#     companion's local socket to the page and back). The clock starts
#     before xdotool starts, so its own start-up is inside the figure;
#   - key down to the first audio frame with speech level the page sees,
#     getUserMedia start included: median and worst of HOLDS holds (goal
#     150 ms), beside the microphone's start alone;
#   - PSS of the companion's process tree while it records, beside the same
#     tree idle.
#   bench/voice_bench.sh [build-dir] [holds]
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

build=$(realpath "${1:-build}")
HOLDS=${2:-20}
bin=$build/bin

if [ -z "${VOICE_BENCH_INNER:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target mirravel-desktop mirravel-devhub mirravel-native >/dev/null
  fi
  export VOICE_BENCH_INNER=1
  exec_in_session "$script" "$build" "$HOLDS"
fi

for tool in pulseaudio pactl paplay espeak-ng sox xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: bash scripts/install-deps.sh" >&2; exit 1; }
done

make_work mvvoicebench
pids=()
cleanup() {
  set +e
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    for c in $(tree "$p" | tac); do kill -TERM "$c" 2>/dev/null; done
  done
  "$bin/mirravel-devhub" ctl --state "$state" stop >/dev/null 2>&1
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The sound server and its virtual microphone.
# shellcheck source=tests/e2e/session-parts.sh
source tests/e2e/session-parts.sh
vmic_config "$work/pulse.sock" >"$work/vmic.pa"
pulseaudio -n -F "$work/vmic.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
  --high-priority=no --log-level=error >"$work/pulse.out" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$work/pulse.sock
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { cat "$work/pulse.out" >&2; echo "the sound server did not start" >&2; exit 1; }
espeak-ng -v en-us -w "$work/speech1.wav" \
  "Hello there. This is the virtual microphone, speaking for the voice bench. One, two, three, four, five."
# Its pauses taken out: a hold that began in one would measure the speaker.
# Repeated for as long as the holds can take (a hold takes about as long as
# one sentence, 5 s; twice that allowed): a hold after its end would hear
# silence.
sox "$work/speech1.wav" "$work/speech.wav" silence 1 0.02 1% -1 0.02 1% repeat $((HOLDS * 2 + 2))

# Playing from before the companion starts, so that its first hold meets
# speech already under way, as every later hold does.
paplay --latency-msec=10 -d micfeed "$work/speech.wav" &
pids+=($!)

# The development hub and the companion, the voice key set.
"$bin/mirravel-devhub" serve --state "$state" >"$work/devhub.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "devhub ready" "$work/devhub.out" && break; sleep 0.1; done
origin=$(cat "$state/devhub.url")
"$bin/mirravel-devhub" ctl --state "$state" voice '{"code":"Space","ctrl":true}' >/dev/null
sock=$(companion_sock "$HOME" "${XDG_RUNTIME_DIR:-}")
MIRRAVEL_DESKTOP_TEST=1 MIRRAVEL_STATE=$state MIRRAVEL_APP=$origin MIRRAVEL_DEVHUB=$bin/mirravel-devhub \
  PATH=$PWD/tools/devbin:$bin:$PATH setsid "$bin/mirravel-desktop" --background >"$work/companion.out" 2>&1 &
companion=$!
pids+=("$companion")
for _ in $(seq 200); do [ "$(ask ping)" = unknown ] && break; sleep 0.1; done
ask show >/dev/null
# The page has the voice settings once the key is watched.
for _ in $(seq 300); do
  grep -q '"Space"' "$state/page.jsonl" 2>/dev/null && break
  sleep 0.1
done
grep -q '"Space"' "$state/page.jsonl" 2>/dev/null || { echo "the page never got the voice settings" >&2; exit 1; }
ask hide >/dev/null
sleep 1
[ "$(ask visible)" = false ] || { echo "the window did not hide" >&2; exit 1; }

python3 - "$state/page.jsonl" "$HOLDS" "$sock" "$companion" <<'PY'
import json, os, socket, statistics, subprocess, sys, time

page, holds, sock, companion = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

def recordings():
    last = []
    with open(page) as f:
        for line in f:
            try:
                seen = json.loads(line).get("seen") or {}
            except ValueError:
                continue
            if isinstance(seen.get("recordings"), list):
                last = seen["recordings"]
    return last

def ask(line):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(10)
    s.connect(sock)
    s.sendall(line.encode() + b"\n")
    return s.makefile().readline().strip()

def tree(pid):
    out = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for c in f.read().split():
                    out += tree(c)
        except OSError:
            pass
    return out

def pss_mib():
    total = 0
    for p in tree(companion):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024

def xdotool(*args):
    t = time.time()
    subprocess.run(["xdotool", *args], check=True)
    return (time.time() - t) * 1000

to_call, to_speech, mic_start, tool_ms, missed = [], [], [], [], []
busy_pss = []
for i in range(holds):
    before = len(recordings())
    t0 = time.time()
    tool_ms.append(xdotool("keydown", "ctrl+space"))
    time.sleep(0.8)
    if i % 4 == 0:
        busy_pss.append(pss_mib())
    xdotool("keyup", "ctrl+space")
    deadline = time.time() + 10
    while len(recordings()) <= before and time.time() < deadline:
        time.sleep(0.05)
    recs = recordings()
    if len(recs) <= before:
        missed.append(f"{i + 1}: no recording")
        continue
    r = recs[-1]
    call = r["downAt"] - t0 * 1000
    to_call.append(call)
    if r.get("startMs") is not None:
        mic_start.append(r["startMs"])
    if r.get("firstSpeechMs") is None:
        missed.append(f"{i + 1}: {json.dumps(r)}")
    else:
        to_speech.append(call + r["firstSpeechMs"])
    # Past the hidden view's grace after a recording: each hold pays the
    # parking, as a hold after a pause does.
    time.sleep(2.6)

# The same tree idle, once the last recording has ended and settled.
time.sleep(3)
idle = []
for _ in range(5):
    idle.append(pss_mib())
    time.sleep(0.3)
idle_pss = statistics.median(idle)

# The local socket to the page and back: the companion's own part of the path.
socket_ms = []
for _ in range(20):
    t = time.time()
    ask("eval return 1")
    socket_ms.append((time.time() - t) * 1000)

med = statistics.median
print(f"holds: {holds}, window hidden: {ask('visible') == 'false'}, recordings without speech or missing: {len(missed)}")
for line in missed:
    print(f"  hold {line}")
print(f"{'':58} {'median ms':>10} {'worst ms':>10}")
def row(label, values):
    if values:
        print(f"{label:58} {med(values):10.1f} {max(values):10.1f}")
    else:
        print(f"{label:58} {'-':>10} {'-':>10}")
row("key down (xdotool) to the page's key('down') call", to_call)
row("  part: xdotool keydown's own run (start to exit)", tool_ms)
row("  part: local socket eval, to the page and back", socket_ms)
row("key down to the first speech frame seen by the page", to_speech)
row("  part: getUserMedia start (key call to stream)", mic_start)
print("goal: key down to the first speech frame, median <= 150 ms")
# Each hold's figure, in order, for finding which of them were slow.
print("key down to the first speech frame, each hold, ms:", " ".join(f"{v:.0f}" for v in to_speech))
print(f"PSS of the companion's process tree, MiB: idle {idle_pss:.1f}, recording {med(busy_pss) if busy_pss else float('nan'):.1f}")
results = {"holds": holds, "misses": len(missed), "idle_pss_mib": idle_pss}
for name, values in (("key_to_call_ms", to_call), ("xdotool_ms", tool_ms), ("socket_eval_ms", socket_ms),
                     ("key_to_speech_ms", to_speech), ("mic_start_ms", mic_start), ("recording_pss_mib", busy_pss)):
    if values:
        results[name] = med(values)
if to_speech:
    results["key_to_speech_worst_ms"] = max(to_speech)
for name, value in results.items():
    print(f"RESULT {name}={value:.1f}" if isinstance(value, float) else f"RESULT {name}={value}")
PY
