#!/usr/bin/env python3
"""Inside the GNOME session of tests/e2e/gnome (run by bench/gnome_bench.sh
through the stage's MV_GNOME_COMMAND): hold-to-talk through GNOME's own
portal with Ctrl+Space pressed through mutter's remote desktop, and the idle
companion with its console hidden.

  session_bench.py HOLDS ROUNDS IDLE_SECONDS

Writes its figures to $MV_E2E_ARTIFACTS/bench/gnome.txt and the idle span's
start and end to idle-start and idle-end there (the host measures an X11
companion over the same span).
"""
import json, os, re, socket, statistics, subprocess, sys, threading, time

holds, rounds, idle_seconds = (int(a) for a in sys.argv[1:4])
home = os.environ["HOME"]
state = os.path.join(home, ".mirravel")
bin_dir = os.environ["MV_E2E_BIN"]
out_dir = os.path.join(os.environ["MV_E2E_ARTIFACTS"], "bench")
os.makedirs(out_dir, exist_ok=True)
logs = os.environ["MV_E2E_LOGS"]
runtime = os.environ.get("XDG_RUNTIME_DIR", "")
sock = (os.path.join(runtime, "mirravel/menubar.sock") if runtime.startswith("/")
        else os.path.join(home, ".local/share/mirravel/menubar.sock"))
page = os.path.join(state, "page.jsonl")
repo = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))


def hubctl(*args):
    return subprocess.run([bin_dir + "/mirravel-devhub", "ctl", "--state", state, *args], capture_output=True,
                          text=True, timeout=20)


def reports():
    out = []
    try:
        with open(page) as f:
            for line in f:
                try:
                    seen = json.loads(line).get("seen")
                except ValueError:
                    continue
                if isinstance(seen, dict):
                    out.append(seen)
    except OSError:
        pass
    return out


def recordings():
    r = reports()
    return r[-1].get("recordings") or [] if r else []


def wait(cond, limit, what):
    deadline = time.time() + limit
    while not cond():
        if time.time() > deadline:
            raise SystemExit("gnome bench: " + what)
        time.sleep(0.1)


def ask(line):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(10)
    s.connect(sock)
    s.sendall(line.encode() + b"\n")
    return s.makefile().readline().strip()


def keys(steps):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(30)
    s.connect(os.environ["MV_MUTTER_INPUT_SOCKET"])
    s.sendall((" ".join(steps) + "\n").encode())
    answer = s.makefile().readline().strip()
    if answer != "ok":
        raise SystemExit("gnome bench: keys: " + answer)


# Activated as a bare subscriber on the session bus sees it, wall clock.
activated = []
monitor = subprocess.Popen(["dbus-monitor", "--session", "--profile",
                            "type='signal',interface='org.freedesktop.portal.GlobalShortcuts',member='Activated'"],
                           stdout=subprocess.PIPE, text=True)


def read_monitor():
    for line in monitor.stdout:
        parts = line.split("\t")
        if len(parts) > 7 and parts[0] == "sig" and parts[7].strip() == "Activated":
            activated.append(float(parts[1]) * 1000)


threading.Thread(target=read_monitor, daemon=True).start()

speech = os.environ["MV_E2E_SPEECH"]
player = subprocess.Popen(["sh", "-c", f'while :; do paplay --latency-msec=10 -d micfeed "{speech}"; done'])


def companion_pid():
    pids = re.findall(r"login: pid (\d+)", open(os.path.join(logs, "login.log")).read())
    return int(pids[-1])


def tree(pid):
    out = [pid]
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for c in f.read().split():
                    out += tree(int(c))
    except OSError:
        pass
    return out


def ticks(pid):
    total = 0
    for p in tree(pid):
        try:
            fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
            total += sum(int(v) for v in fields[11:15])
        except (OSError, IndexError):
            pass
    return total


def ready(reports_before):
    """The companion's page (a new one past reports_before) has the key."""
    wait(lambda: len(reports()) > reports_before and "Space" in json.dumps(reports()[-1].get("config")), 60,
         "the page never got the voice settings")
    wait(lambda: (hubctl("status").stdout and json.loads(hubctl("status").stdout)["voice"]["lastReport"] or {})
         .get("state") == "ok", 60, "the key was not bound")


def hold():
    """One hold of Ctrl+Space: (key down to first speech, Activated to key call, key down to Activated)."""
    before = len(recordings())
    keys(["down", "ctrl", "sleep", "50"])
    t0 = time.time() * 1000
    seen = len(activated)
    keys(["down", "space"])
    keys(["sleep", "800", "up", "space", "sleep", "50", "up", "ctrl"])
    deadline = time.time() + 10
    while len(recordings()) <= before and time.time() < deadline:
        time.sleep(0.05)
    recs = recordings()
    if len(recs) <= before:
        return None
    r = recs[-1]
    first = activated[seen] if len(activated) > seen else None
    speech_ms = r["downAt"] - t0 + r["firstSpeechMs"] if r.get("firstSpeechMs") is not None else None
    return (speech_ms, r["downAt"] - first if first else None, first - t0 if first else None)


hubctl("voice", json.dumps({"code": "Space", "ctrl": True}))
ready(0)
time.sleep(2)

never, hidden, to_key, to_activated, misses = [], [], [], [], 0

# The first hold of a companion whose console was never shown: each round a
# new one, started as at login.
for r in range(rounds):
    if r > 0:
        pid = companion_pid()
        os.kill(pid, 15)
        wait(lambda: not os.path.exists(f"/proc/{pid}"), 15, "the companion did not end")
        count = len(reports())
        subprocess.run([os.path.join(repo, "tests/e2e/login.sh")], check=True)
        ready(count)
        time.sleep(2)
    got = hold()
    if not got or got[0] is None:
        misses += 1
        continue
    never.append(got[0])
    time.sleep(2.6)

# The console shown once and hidden, then holds past the parking's grace.
ask("show")
time.sleep(3)
ask("hide")
time.sleep(2)
for _ in range(holds):
    got = hold()
    time.sleep(2.6)
    if not got or got[0] is None:
        misses += 1
        continue
    hidden.append(got[0])
    if got[1] is not None:
        to_key.append(got[1])
        to_activated.append(got[2])
player.terminate()

# Idle, console hidden, past the last grace.
time.sleep(5)
pid = companion_pid()
hz = os.sysconf("SC_CLK_TCK")
open(os.path.join(out_dir, "idle-start"), "w").write(str(time.time()))
t0, k0 = time.time(), ticks(pid)
time.sleep(idle_seconds)
t1, k1 = time.time(), ticks(pid)
open(os.path.join(out_dir, "idle-end"), "w").write(str(time.time()))
idle_cpu = 100 * (k1 - k0) / hz / (t1 - t0)
visible = ask("visible")
monitor.terminate()

med = statistics.median
lines = [f"GNOME 48 (headless, XWayland console), holds: {holds}, never-shown rounds: {rounds}, misses: {misses}"]


def row(label, values, goal):
    if values:
        lines.append(f"{label:62} median {med(values):7.1f} ms   worst {max(values):7.1f} ms   goal {goal}")
    else:
        lines.append(f"{label:62} -")


row("key down to the first speech frame, console hidden", hidden, "median <= 150 ms")
row("key down to the first speech frame, never shown (first hold)", never, "median <= 150 ms")
row("portal Activated (bus) to the page's key('down')", to_key, "median <= 10 ms")
row("  beside it: key down (mutter) to Activated on the bus", to_activated, "the desktop's own part")
lines.append(f"{'idle companion, console hidden (' + visible + ' visible), CPU % of a core':62} {idle_cpu:7.3f} % over {t1 - t0:.1f} s")
for name, values in (("gnome_hidden_speech_ms", hidden), ("gnome_never_shown_speech_ms", never),
                     ("gnome_activated_to_key_ms", to_key), ("gnome_key_to_activated_ms", to_activated)):
    if values:
        lines.append(f"RESULT {name}={med(values):.1f}")
        lines.append(f"RESULT {name.replace('_ms', '_worst_ms')}={max(values):.1f}")
lines.append(f"RESULT gnome_idle_cpu_pct={idle_cpu:.3f}")
open(os.path.join(out_dir, "gnome.txt"), "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
