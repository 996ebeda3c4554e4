#!/usr/bin/env bash
# The first hold of a companion just started, with its console hidden: key
# down to the first audio frame with speech level the page sees, on X11
# (Xvfb) and on Wayland (a headless sway of the bench's own), each round a
# fresh companion, in two cases:
#   - never shown: the console exists only because the voice key is set;
#   - hidden after showing: shown once, its page loaded, then hidden.
# Beside each, the same companion's second hold 2.6 s later (past the
# parking's grace, so it pays the parking again): the yardstick of a warm
# path in the same run. The key goes down and up through the companion's
# local socket ("voice down", as a compositor's binding sends it), so X11 and
# Wayland take the same way in. The first round of each display is a
# warm-up in a fresh home (the engine's first run there builds its caches)
# and is not counted: the rounds model later logins.
#   bench/first_hold_bench.sh [build-dir] [rounds]
# FIRST_HOLD_CASES="never shown" (or "hidden after showing") runs one case.
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh

build=$(realpath "${1:-build}")
ROUNDS=${2:-8}
bin=$build/bin

if [ -z "${FIRST_HOLD_INNER:-}" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target mirravel-desktop mirravel-devhub mirravel-native mirravel-pageguard >/dev/null
  fi
  export FIRST_HOLD_INNER=1
  exec_in_session "$script" "$build" "$ROUNDS"
fi

for tool in pulseaudio pactl paplay espeak-ng sox sway; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: bash scripts/install-deps.sh" >&2; exit 1; }
done

make_work mvfirsthold
pids=()
cleanup() {
  set +e
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    for c in $(tree "$p" | tac); do kill -TERM "$c" 2>/dev/null; done
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The sound server and its virtual microphone, fed speech without pauses.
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
  "Hello there. This is the virtual microphone, speaking for the first hold bench. One, two, three, four, five."
sox "$work/speech1.wav" "$work/speech.wav" silence 1 0.02 1% -1 0.02 1% repeat 20
( while :; do paplay --latency-msec=10 -d micfeed "$work/speech.wav"; done ) &
pids+=($!)

# The Wayland session (as nobody when run as root: sway refuses root).
wlrun=$work/wl
mkdir -m 0700 "$wlrun"
printf 'xwayland disable\noutput HEADLESS-1 resolution 1280x800\n' >"$work/sway.conf"
as_sway=()
if [ "$(id -u)" = 0 ]; then
  chmod 0711 "$work"
  chown 65534:65534 "$wlrun"
  as_sway=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$wlrun" XDG_RUNTIME_DIR="$wlrun" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 "${as_sway[@]}" sway -c "$work/sway.conf" 2>"$work/sway.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$wlrun/wayland-1" ] && break; sleep 0.1; done
[ -S "$wlrun/wayland-1" ] || { echo "sway showed no display: $(tail -n 3 "$work/sway.log")" >&2; exit 1; }

"$bin/mirravel-devhub" serve --state "$state" >"$work/devhub.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "devhub ready" "$work/devhub.out" && break; sleep 0.1; done
origin=$(cat "$state/devhub.url")
"$bin/mirravel-devhub" ctl --state "$state" voice '{"code":"Space","ctrl":true}' >/dev/null

export BENCH_BIN=$bin BENCH_ORIGIN=$origin BENCH_STATE=$state BENCH_WORK=$work BENCH_WLRUN=$wlrun
export BENCH_PATH=$PWD/tools/devbin:$bin:$PATH
python3 - "$ROUNDS" <<'PY'
import json, os, socket, statistics, subprocess, sys, time

rounds = int(sys.argv[1])
bin_, origin, state, work = (os.environ[k] for k in ("BENCH_BIN", "BENCH_ORIGIN", "BENCH_STATE", "BENCH_WORK"))
page = os.path.join(state, "page.jsonl")

def now_ms():
    return time.time() * 1000

def page_lines(offset):
    try:
        with open(page, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace").splitlines()
    except OSError:
        return []

def page_size():
    try:
        return os.path.getsize(page)
    except OSError:
        return 0

def recordings(offset):
    last = []
    for line in page_lines(offset):
        try:
            seen = json.loads(line).get("seen") or {}
        except ValueError:
            continue
        if isinstance(seen.get("recordings"), list):
            last = seen["recordings"]
    return last

def configured(offset):
    return any('"Space"' in line for line in page_lines(offset))

class Companion:
    def __init__(self, display, home):
        self.home = home
        env = dict(os.environ, HOME=home, MIRRAVEL_DESKTOP_TEST="1", MIRRAVEL_STATE=state, MIRRAVEL_APP=origin,
                   MIRRAVEL_DEVHUB=bin_ + "/mirravel-devhub", PATH=os.environ["BENCH_PATH"])
        if display == "wayland":
            env.pop("DISPLAY", None)
            env.update(WAYLAND_DISPLAY="wayland-1", XDG_RUNTIME_DIR=os.environ["BENCH_WLRUN"], XDG_SESSION_TYPE="wayland")
        else:
            env.pop("WAYLAND_DISPLAY", None)
            env["XDG_SESSION_TYPE"] = "x11"
        runtime = env.get("XDG_RUNTIME_DIR", "")
        self.sock = (os.path.join(runtime, "mirravel/menubar.sock") if runtime.startswith("/")
                     else os.path.join(home, ".local/share/mirravel/menubar.sock"))
        self.out = open(os.path.join(work, f"{display}.out"), "ab")
        self.proc = subprocess.Popen([bin_ + "/mirravel-desktop", "--background"], env=env, stdout=self.out,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.time() + 20
        while self.ask("ping") != "unknown":
            if time.time() > deadline:
                raise SystemExit(f"{display}: the companion's socket did not answer")
            time.sleep(0.1)

    def ask(self, line):
        try:
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(10)
            s.connect(self.sock)
            s.sendall(line.encode() + b"\n")
            return s.makefile().readline().strip()
        except OSError:
            return "no connection"

    def end(self):
        self.ask("terminate")
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        time.sleep(0.5)

def hold(companion, offset):
    before = len(recordings(offset))
    t0 = now_ms()
    companion.ask("voice down")
    time.sleep(0.8)
    companion.ask("voice up")
    deadline = time.time() + 10
    while len(recordings(offset)) <= before and time.time() < deadline:
        time.sleep(0.05)
    recs = recordings(offset)
    if len(recs) <= before:
        missed.append("no recording")
        return None, None
    r = recs[-1]
    if r.get("firstSpeechMs") is None:
        missed.append(r)
        return None, r.get("startMs")
    return r["downAt"] - t0 + r["firstSpeechMs"], r.get("startMs")

results = {}
missed = []
cases = os.environ.get("FIRST_HOLD_CASES", "never shown,hidden after showing").split(",")
for display in ("x11", "wayland"):
    home = os.path.join(work, display + "-home")
    os.makedirs(home, exist_ok=True)
    for case in cases:
        first, second, mic, misses = [], [], [], [0, 0]
        for r in range(rounds + 1):
            offset = page_size()
            c = Companion(display, home)
            try:
                if case == "hidden after showing":
                    c.ask("show")
                deadline = time.time() + 30
                while not configured(offset) and time.time() < deadline:
                    time.sleep(0.1)
                if not configured(offset):
                    raise SystemExit(f"{display}, {case}: the page never got the voice settings")
                if case == "hidden after showing":
                    c.ask("hide")
                time.sleep(1.5)
                a, start = hold(c, offset)
                time.sleep(2.6)
                b, _ = hold(c, offset)
            finally:
                c.end()
            if r == 0:
                continue  # the warm-up in a fresh home
            misses[0] += a is None
            misses[1] += b is None
            if a is not None:
                first.append(a)
            if b is not None:
                second.append(b)
            if start is not None:
                mic.append(start)
        results[(display, case)] = (first, second, mic, misses)

med = statistics.median
print(f"rounds per case: {rounds} (a fresh companion each, after one warm-up round)")
print(f"{'key down to the first speech frame, console hidden':52} {'median ms':>10} {'worst ms':>9}   second hold (yardstick): {'median':>7} {'worst':>7}   first hold's mic start   misses (first, second)")
for (display, case), (first, second, mic, misses) in results.items():
    label = f"{'X11 (Xvfb)' if display == 'x11' else 'Wayland (sway)'}, {case}"
    f = f"{med(first):10.1f} {max(first):9.1f}" if first else f"{'-':>10} {'-':>9}"
    s = f"{med(second):7.1f} {max(second):7.1f}" if second else f"{'-':>7} {'-':>7}"
    m = f"{med(mic):6.0f} ms" if mic else "     -"
    print(f"{label:52} {f}   {'':25}{s}   {m:>22}   {misses[0]}, {misses[1]}")
print("goal: first hold, median <= 150 ms in each case")
for m in missed:
    print("missed:", json.dumps(m))
for (display, case), (first, second, mic, misses) in results.items():
    key = f"{display}_{case.replace(' ', '_')}"
    if first:
        print(f"RESULT {key}_first_ms={med(first):.1f}")
        print(f"RESULT {key}_first_worst_ms={max(first):.1f}")
    if second:
        print(f"RESULT {key}_second_ms={med(second):.1f}")
    print(f"RESULT {key}_misses={misses[0] + misses[1]}")
PY
