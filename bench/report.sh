#!/usr/bin/env bash
# Runs every benchmark once, one after another (each measures its own pair
# side by side), and writes docs/performance.md: each figure beside what it
# was measured against and its goal, and the machine it ran on. Each bench's
# full output is kept in BUILD_DIR/performance/. Run as root, as CI does: the
# user-manager bench starts a systemd user manager for a test user.
#   bench/report.sh [build-dir]
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
build=$(realpath "${1:-build}")
bin=$build/bin
logs=$build/performance
report=docs/performance.md

cmake --build "$build" --target hub_bench voicekey_bench navigation_bench service_bench portal_bench approve_server handover_flood_bench \
  minimal_indicator minimal_webview tray_host load_probe load_probe_static \
  mirravel-desktop mirravel-devhub mirravel-native mirravel-pageguard >/dev/null
rm -rf "$logs"
mkdir -p "$logs"

# Load before and after: the figures are only as quiet as the machine was.
cut -d' ' -f1-3 /proc/loadavg >"$logs/load-before"
start=$SECONDS

# command...: runs it holding the lock file MV_HOST_LOCK names, if any: for
# the benches that start a user manager for a test user or install a
# package, on a host shared with other runs that do the same.
host() {
  if [ -n "${MV_HOST_LOCK:-}" ]; then
    flock "$MV_HOST_LOCK" "$@"
  else
    "$@"
  fi
}

# name, command...: the output is shown and kept in $logs/name.log; a bench
# that fails is noted in the report, and the others still run.
run() {
  local name=$1 t0=$SECONDS rc=0
  shift
  echo "== $name: $*"
  "$@" 2>&1 | tee "$logs/$name.log" || rc=$?
  echo "$name $rc $((SECONDS - t0))" >>"$logs/runs"
}
gbench() {  # name, binary, flags...: Google Benchmark, with a JSON copy of its figures
  local name=$1 binary=$2
  shift 2
  run "$name" "$binary" --benchmark_out="$logs/$name.json" --benchmark_out_format=json "$@"
}

gbench hub "$bin/hub_bench"
gbench voicekey "$bin/voicekey_bench" --benchmark_repetitions=5
gbench navigation "$bin/navigation_bench"
run portal "$bin/portal_bench" 200
# The goals for idle CPU are defined over 60 s.
run menu bash bench/menu_bench.sh "$build" 60
# The steady state against the real user manager is measured over 120 s.
run usermanager host bash bench/usermanager_bench.sh "$build" 120 100
run prompts bash bench/prompts_bench.sh "$build"
run approve bash bench/approve_bench.sh "$build"
run handoverflood "$bin/handover_flood_bench"
run window host bash bench/window_bench.sh --install-chromium "$build"
run popup bash bench/popup_memory_bench.sh "$build"
run recovery bash bench/recovery_bench.sh "$build"
run voice bash bench/voice_bench.sh "$build" 20
# The hidden console's goal is defined over 120 s of steady state.
run waylandidle host bash bench/wayland_idle_bench.sh "$build" 120
# Fresh sessions, the desktop's services answering and never answering, in turn.
run startup bash bench/startup_bench.sh "$build" 5 all

cut -d' ' -f1-3 /proc/loadavg >"$logs/load-after"
echo "$((SECONDS - start))" >"$logs/seconds"
python3 - "$logs" "$report" "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)" <<'PY'
import datetime, glob, json, os, platform, re, statistics, subprocess, sys

logs, report, commit = sys.argv[1:4]

# RESULT name=value lines, per bench.
results, runs = {}, {}
for path in glob.glob(os.path.join(logs, "*.log")):
    name = os.path.basename(path)[:-4]
    with open(path, errors="replace") as f:
        results[name] = dict(m.groups() for m in re.finditer(r"^RESULT (\w+)=(\S+)$", f.read(), re.M))
for line in open(os.path.join(logs, "runs")):
    name, rc, seconds = line.split()
    runs[name] = (int(rc), int(seconds))


def gbench(name):
    """Per benchmark: the real times (ns) and counters of its iteration runs."""
    try:
        data = json.load(open(os.path.join(logs, name + ".json")))
    except (OSError, ValueError):
        return {}
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    found = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") != "iteration" or "error_occurred" in b and b["error_occurred"]:
            continue
        found.setdefault(b["run_name"], []).append(
            dict(b, real_ns=b["real_time"] * scale[b.get("time_unit", "ns")]))
    return found


class Missing(Exception):
    pass


def get(bench, key):
    try:
        return float(results[bench][key])
    except (KeyError, ValueError):
        raise Missing(bench)


rows = []


def row(what, measure, goal="—", check=None):
    """measure() gives (figure, against, value for check); a missing figure gives a row saying so."""
    try:
        figure, against, value = measure()
        met = "—" if check is None else ("met" if check(value) else "**not met**")
    except Missing as m:
        bench = str(m)
        rc = runs.get(bench, (None,))[0]
        why = "the bench did not run" if rc is None else f"the bench printed no figure (exit code {rc})"
        figure, against, met = f"not measured: {why}; see `build/performance/{bench}.log`", "—", "not measured"
    rows.append((what, figure, against, goal, met))


def pair_ratio(bench, prefix, unit, scale, fmt):
    a, b, r = get(bench, f"{prefix}_{unit}"), get(bench, f"{prefix}_against_{unit}"), get(bench, f"{prefix}_ratio")
    return fmt.format(a * scale), fmt.format(b * scale), r


def control():
    a, b, r = pair_ratio("hub", "control_request", "ns", 1e-3, "{:.1f} µs")
    return f"{a} (ratio {r:.2f})", f"bare connect, write, read-until-close on the same socket: {b}", r


def status_dev():
    a, b, r = pair_ratio("hub", "status_process", "ms", 1, "{:.2f} ms")
    return (f"{a} (ratio {r:.2f})",
            f"spawning the service check alone (`systemctl --user is-active`, the development stand-in): {b}", r)


row("Control request (`controlRequest` round trip, `app.info`) against the development hub, median of 3 rounds",
    control, "ratio ≤ 1.3", lambda r: r <= 1.3)
row("`mirravel-desktop --status`, whole process, development hub, median of 3 rounds",
    status_dev, "ratio ≤ 2", lambda r: r <= 2)


def perf_stat():
    """perf stat's means per command of the user-manager bench: {key: (elapsed ms, task-clock ms)}."""
    try:
        text = open(os.path.join(logs, "usermanager.log"), errors="replace").read()
    except OSError:
        return {}
    found = {}
    for block in re.split(r"^(?=perf stat, \d+ runs: )", text, flags=re.M)[1:]:
        cmd = block.splitlines()[0].split(": ", 1)[1]
        elapsed = re.search(r"([\d.]+) \+- [\d.]+ seconds time elapsed", block)
        clock = re.search(r"([\d.]+) msec task-clock", block)
        if not elapsed or not clock:
            continue
        key = ("status" if "mirravel-desktop" in cmd else "systemctl" if cmd.startswith("systemctl")
               else "libsystemd" if "libsystemd" in cmd else "floor_static" if "load_probe_static" in cmd
               else "floor")
        found.setdefault(key, (1000 * float(elapsed.group(1)), float(clock.group(1))))
    return found


def status_um():
    n = get("usermanager", "runs")
    perf = perf_stat()
    both = "status" in perf and "systemctl" in perf
    also = (f"; perf stat: {perf['status'][0]:.2f} ms wall, {perf['status'][1]:.2f} ms CPU, ratio "
            f"{perf['status'][0] / perf['systemctl'][0]:.2f} wall, {perf['status'][1] / perf['systemctl'][1]:.2f} CPU"
            if both else "")
    also_against = (f"; perf stat: {perf['systemctl'][0]:.2f} ms wall, {perf['systemctl'][1]:.2f} ms CPU"
                    if both else "")
    return (f"{get('usermanager', 'status_wall_ms'):.2f} ms wall, {get('usermanager', 'status_cpu_ms'):.2f} ms CPU "
            f"per run (ratio {get('usermanager', 'status_wall_ratio'):.2f} wall, "
            f"{get('usermanager', 'status_cpu_ratio'):.2f} CPU; {n:.0f} runs each{also})",
            f"`systemctl --user is-active com.mirravel.hub.service`, whole process: "
            f"{get('usermanager', 'systemctl_wall_ms'):.2f} ms wall, {get('usermanager', 'systemctl_cpu_ms'):.2f} ms CPU"
            f"{also_against}",
            get("usermanager", "status_wall_ratio"))


def service_check():
    try:
        text = open(os.path.join(logs, "usermanager.log"), errors="replace").read()
    except OSError:
        raise Missing("usermanager")
    times = {}
    for name in ("BM_LoadedOverDBus", "BM_LoadedBySystemctl"):
        m = re.search(rf"^{name}\s+([\d.]+) us .*cpu_us_per_check=([\d.]+)(k?)", text, re.M)
        if not m:
            raise Missing("usermanager")
        times[name] = (float(m.group(1)), float(m.group(2)) * (1000 if m.group(3) else 1))
    dbus, spawned = times["BM_LoadedOverDBus"], times["BM_LoadedBySystemctl"]
    return (f"{dbus[0]:.0f} µs wall, {dbus[1]:.0f} µs CPU",
            f"spawning `systemctl --user is-active`: {spawned[0]:.0f} µs wall, {spawned[1]:.0f} µs CPU", None)


def status_floor():
    perf = perf_stat()
    if not all(k in perf for k in ("status", "floor", "libsystemd")):
        raise Missing("usermanager")
    f, l, st = perf["floor"], perf["libsystemd"], perf["status"]
    fs = perf.get("floor_static")
    carried = (f"; the same carrying its C++ runtime, as the launcher does: {fs[0]:.2f} ms wall, "
               f"{fs[1]:.2f} ms CPU" if fs else "")
    return (f"a process with the shared C++ runtime doing nothing: {f[0]:.2f} ms wall, {f[1]:.2f} ms CPU"
            f"{carried}; the same loading libsystemd: {l[0]:.2f} ms wall, {l[1]:.2f} ms CPU",
            f"`--status`: {st[0]:.2f} ms wall, {st[1]:.2f} ms CPU (perf stat, same run)", None)


def idle_um():
    c = get("usermanager", "idle_companion_cpu_pct")
    return (f"{c:.4f} % of a core over {get('usermanager', 'idle_seconds'):.0f} s of steady state (from "
            f"{get('usermanager', 'idle_settled_after_s'):.0f} s after launch, when a 12 s span cost at most 2 "
            f"clock ticks)",
            f"minimal GTK + AppIndicator process with the same menu, same span: "
            f"{get('usermanager', 'idle_minimal_cpu_pct'):.4f} %", c)


def wakeups_um():
    c, m = get("usermanager", "idle_companion_wakeups_per_s"), get("usermanager", "idle_minimal_wakeups_per_s")
    p = get("usermanager", "idle_poll_wakeups_per_s")
    return (f"{c:.2f} context switches per second",
            f"the polls' own ({p:.2f}/s: each sleep that ends and each answer waited for) plus the minimal "
            f"process's {m:.2f}/s = {p + m:.2f}/s", c - (p + m))


def forks_um():
    return (f"{get('usermanager', 'idle_companion_forks_per_min'):.1f} per minute; system calls "
            f"{get('usermanager', 'idle_companion_syscalls_per_s'):.1f}/s",
            f"minimal process: {get('usermanager', 'idle_minimal_forks_per_min'):.1f} per minute; system calls "
            f"{get('usermanager', 'idle_minimal_syscalls_per_s'):.1f}/s", get('usermanager', 'idle_companion_forks_per_min'))


def startup_um():
    return (f"{get('usermanager', 'startup_companion_wall_ms'):.0f} ms wall, "
            f"{get('usermanager', 'startup_companion_cpu_ms'):.0f} ms CPU (median of 3)",
            f"minimal GTK + AppIndicator process, exec to its menu: "
            f"{get('usermanager', 'startup_minimal_wall_ms'):.0f} ms wall, "
            f"{get('usermanager', 'startup_minimal_cpu_ms'):.0f} ms CPU", None)


row("`mirravel-desktop --status`, whole process, against the real systemd user manager", status_um,
    "≤ 0.5× (wall time)", lambda r: r <= 0.5)
row("The hub's service check per call (`isLoaded`) over D-Bus, real user manager, wall time", service_check)
row("`--status`: where the time goes (whole processes, perf stat)", status_floor, "— (the floor, for reading)")
row("Start-up: exec to the first status line and menu, real user manager (as a stand-in panel sees it)",
    startup_um, "— (reported beside the minimal process)")


def startup_hanging():
    h, a = get('startup', 'startup_hanging_median_ms'), get('startup', 'startup_answering_median_ms')
    return (f"{h:.0f} ms median, worst {get('startup', 'startup_hanging_worst_ms'):.0f} ms, "
            f"{get('startup', 'startup_hanging_never'):.0f} of 5 never (5 fresh sessions)",
            f"the same sessions with the desktop's services answering: {a:.0f} ms median, "
            f"worst {get('startup', 'startup_answering_worst_ms'):.0f} ms", (h, a))


row("Start-up to the status line in the menu, hold-to-talk key set (console page made hidden at start), "
    "accessibility bus, portal, documents, notifications, tray host and dconf activatable but never answering",
    startup_hanging, "the same as with them answering, within the noise (≤ +1 s)", lambda v: v[0] <= v[1] + 1000)
row("Idle companion (menu built, no window, status over D-Bus), real user manager, steady state: CPU", idle_um,
    "≤ 0.02 % of a core", lambda c: c <= 0.02)
row("Idle companion, same span: wake-ups (context switches, all threads)", wakeups_um,
    "≤ the polls' own plus the minimal process's", lambda d: d <= 0)
row("Idle companion, same span: threads and processes created", forks_um, "0 per minute", lambda v: v == 0)


def idle_menu():
    c = get("menu", "companion_cpu_pct")
    return (f"{c:.3f} % of a core over {get('menu', 'seconds'):.0f} s",
            f"minimal GTK + AppIndicator process with the same menu: {get('menu', 'minimal_cpu_pct'):.3f} %", c)


def pss_menu():
    r = get("menu", "pss_ratio")
    return (f"{get('menu', 'companion_pss_mib'):.1f} MiB (ratio {r:.2f})",
            f"minimal GTK + AppIndicator process with the same menu: {get('menu', 'minimal_pss_mib'):.1f} MiB", r)


row("Idle companion (menu built, no window, polling the development hub; no user manager, so its service check "
    "spawns the development `systemctl` stand-in every 2 s): CPU", idle_menu,
    "≤ 0.5 % of a core", lambda c: c <= 0.5)
row("Idle companion, same run: memory (PSS, whole process tree)", pss_menu, "≤ 1.5×", lambda r: r <= 1.5)


def dialog(which):
    def measure():
        v = get("prompts", f"dialog_{which}_ms")
        return f"{v:.0f} ms", "the hub poll interval, 3,000 ms", v
    return measure


def clipboard():
    v = get("prompts", "clipboard_reads_idle_60s")
    return (f"{v:.0f} runs over 60 s",
            f"over 6 s while one sign-in client waits: {get('prompts', 'clipboard_reads_waiting_6s'):.0f} runs", v)


n = results.get("prompts", {}).get("requests", "20")
row(f"From the development hub queuing a browser request to the dialog process starting: median of {n}",
    dialog("median"), "≤ 3,100 ms (poll interval + 100 ms)", lambda v: v <= 3100)
row(f"The same: worst of {n}", dialog("worst"), "≤ 3,100 ms", lambda v: v <= 3100)
row("Clipboard reader runs while no sign-in client waits", clipboard, "0", lambda v: v == 0)


def approve_rps():
    return (f"{get('approve', 'requests_per_s'):.0f} requests/s (mean of 5 s runs)",
            "— (one request per connection; the listener closes after each)", None)


def approve_p99():
    return f"{get('approve', 'p99_worst_ms'):.2f} ms (worst of the 5 s runs)", "—", None


def approve_rss():
    g = get("approve", "rss_growth_kib")
    return (f"{g:.0f} KiB after {get('approve', 'requests'):.0f} requests",
            f"the listener's RSS after a warm-up: {get('approve', 'rss_before_kib'):.0f} KiB", g)


row('"/approve" hand-over listener under wrk, 50 connections: throughput', approve_rps)
row('"/approve" under wrk, 50 connections: p99 latency', approve_p99)
row('"/approve" listener: RSS growth', approve_rss, "≤ 1 MiB", lambda g: g <= 1024)


def flood_latency():
    w = get("handoverflood", "flood_worst_ms")
    return (f"{w:.2f} ms worst, {get('handoverflood', 'flood_median_ms'):.2f} ms median",
            f"the same listener idle: {get('handoverflood', 'idle_median_ms'):.2f} ms median", w)


def flood_descriptors():
    d = get("handoverflood", "flood_descriptors")
    return f"{d:.0f} of 1,024", "300 held and 100 passing by the rest of the process, 256 for the listener", d


row("A hand-over while another client holds 1,100 unfinished requests, the listener's process at 1,024 open files",
    flood_latency, "≤ 1,000 ms", lambda v: v <= 1000)
row("The same: descriptors the listener's process uses at most", flood_descriptors, "< 1,024", lambda d: d < 1024)


def window_pss(other, label, also=None):
    def measure():
        c, o = get("window", "companion_pss_mib"), get("window", other)
        against = f"{label}: {o:.1f} MiB"
        if also:  # a second yardstick, shown beside the one the goal is set against
            a = get("window", also[0])
            against += f" ({also[1]}: {a:.1f} MiB, ratio {c / a:.2f})"
        return f"{c:.1f} MiB (ratio {c / o:.2f})", against, c / o
    return measure


def window_time():
    return (f"{get('window', 'companion_show_to_loaded_s'):.2f} s from \"show\"",
            f"minimal WebKitGTK window, exec to load-finished: {get('window', 'minimal_exec_to_loaded_s'):.2f} s", None)


# Without a GPU the console window composites nothing, so the minimal window
# with compositing off is the one with the same settings.
row("Console window memory (PSS, whole process tree) showing the development console page",
    window_pss("minimal_flat_pss_mib", "minimal WebKitGTK window with the same settings (compositing off) "
               "showing the same page", ("minimal_pss_mib", "with WebKit's defaults")), "≤ 1.0×", lambda r: r <= 1.0)
row("Console window memory, same run",
    window_pss("chromium_pss_mib", "Chromium in app mode showing the same page"), "≤ 0.5×", lambda r: r <= 0.5)
row("Console window: page loaded", window_time, "— (no goal; both reported)")

voicekey = gbench("voicekey").get("BM_GoKeyTyping", [])


def key_ns():
    if not voicekey:
        raise Missing("voicekey")
    return (f"{statistics.median(r['real_ns'] for r in voicekey):.1f} ns (median of {len(voicekey)} repetitions)",
            "—", statistics.median(r["real_ns"] for r in voicekey))


def key_allocs():
    if not voicekey:
        raise Missing("voicekey")
    worst = max(r.get("allocs_per_event", 0) for r in voicekey)
    return f"{worst:g} (most of {len(voicekey)} repetitions)", "—", worst


row("Key event: `mvGoKey` with `OnKey` while a combination is watched, ordinary typing", key_ns, "≤ 100 ns median",
    lambda v: v <= 100)
row("Key event: heap allocations per event", key_allocs, "0", lambda v: v == 0)


def portal_ms():
    a, b = get("portal", "portal_activated_ms"), get("portal", "bare_signal_ms")
    return f"{a:.2f} ms median", f"the same signal to a bare subscriber on the same bus: {b:.2f} ms", a


row("Wayland: the portal's Activated signal to the key callback", portal_ms, "≤ 10 ms median", lambda v: v <= 10)


def frontend_ms():
    a, b = get("portal", "frontend_activated_ms"), get("portal", "frontend_bare_signal_ms")
    return f"{a:.2f} ms median", f"the frontend's signal to a bare subscriber on the same bus: {b:.2f} ms", a


row("Wayland: a backend's press through the real portal frontend to the key callback", frontend_ms,
    "≤ 10 ms median", lambda v: v <= 10)

navigation = gbench("navigation")
for name, what in (("BM_NavigationToAnotherOrigin", "Navigation decision: a link to another origin"),
                   ("BM_ResponseOnTheConsole", "Navigation decision: a download response on the console"),
                   ("BM_DownloadNameFree", "Download name, the name free"),
                   ("BM_DownloadNameTwoTaken", "Download name, two names taken")):
    def measure(name=name):
        if name not in navigation:
            raise Missing("navigation")
        return f"{navigation[name][0]['real_ns']:.0f} ns per call", "—", None
    row(what, measure, "— (no goal)")


def growth(bench, count, label):
    def measure():
        g = get(bench, "pss_growth_mib")
        uss = results[bench].get("uss_growth_mib")  # private pages, which other processes do not move
        return (f"{g:.1f} MiB after {get(bench, count):.0f} {label}" + (f" (USS growth {uss} MiB)" if uss else ""),
                f"the same tree right after the first load: {get(bench, 'first_pss_mib'):.1f} MiB "
                f"(then {get(bench, 'after_pss_mib'):.1f} MiB)", g)
    return measure


def wake():
    m = get("recovery", "minute_s")
    w, i = get("recovery", "wake_cpu_s"), get("recovery", "idle_cpu_s")
    return (f"{w:.2f} s CPU ({100 * w / m:.2f} % of a core; whole tree {get('recovery', 'wake_tree_cpu_s'):.2f} s; "
            f"{get('recovery', 'wake_probes'):.0f} probes waited)",
            f"an idle minute with the page loaded: {i:.2f} s ({100 * i / m:.2f} %; whole tree "
            f"{get('recovery', 'idle_tree_cpu_s'):.2f} s)", None)


def popups_early():
    g, n = get("popup", "pss_growth_mib"), get("popup", "runs")
    return (f"{g:.1f} MiB after {get('popup', 'popups'):.0f} popups, median of {n:.0f} runs (spread "
            f"{get('popup', 'pss_growth_noise_mib'):.1f} MiB; USS growth {get('popup', 'uss_growth_mib'):.1f} MiB)",
            f"the same tree right after the first load: {get('popup', 'first_pss_mib'):.1f} MiB; the same popups in "
            f"the minimal WebKitGTK window, same runs: {get('popup', 'minimal_pss_growth_mib'):.1f} MiB", g)


def popups_late():
    g, noise = get("popup", "late_pss_growth_mib"), get("popup", "late_pss_noise_mib")
    return (f"{g:+.1f} MiB from popup {get('popup', 'late_from'):.0f} to {get('popup', 'late_to'):.0f} "
            f"(USS {get('popup', 'late_uss_growth_mib'):+.1f} MiB)",
            f"the spread of that figure between the runs (noise): {noise:.1f} MiB; the minimal WebKitGTK window: "
            f"{get('popup', 'late_minimal_pss_growth_mib'):+.1f} MiB", g - noise)


row("Console window: PSS growth of the companion's whole tree after popups opened and closed",
    popups_early, "≤ 5 MiB", lambda g: g <= 5)
row("Console window: PSS growth of the whole tree while more popups open and close", popups_late,
    "no growth beyond the noise", lambda excess: excess <= 0)
row("Console window: PSS growth of the whole tree after crash reloads (content process killed)",
    growth("recovery", "crash_reloads", "crash reloads"), "≤ 5 MiB", lambda g: g <= 5)
row("Companion CPU over the minute after a wake with the console server down", wake,
    "no busy wait (no numeric goal)")


def voice_call():
    m = get("voice", "key_to_call_ms")
    return (f"{m:.1f} ms median", f"xdotool's own run {get('voice', 'xdotool_ms'):.1f} ms; local socket to the page "
            f"and back {get('voice', 'socket_eval_ms'):.1f} ms", m)


def voice_speech():
    m = get("voice", "key_to_speech_ms")
    return (f"{m:.0f} ms median, worst {get('voice', 'key_to_speech_worst_ms'):.0f} ms "
            f"({get('voice', 'misses'):.0f} of {get('voice', 'holds'):.0f} holds without speech)",
            f"getUserMedia start {get('voice', 'mic_start_ms'):.0f} ms median", m)


def voice_pss():
    r, i = get("voice", "recording_pss_mib"), get("voice", "idle_pss_mib")
    return f"{r:.1f} MiB recording", f"{i:.1f} MiB idle", None


row("Hold-to-talk, window hidden: key down on the X server to the page's key('down') call", voice_call)
row("Hold-to-talk, window hidden: key down to the first speech frame the page sees (getUserMedia included)",
    voice_speech, "≤ 150 ms", lambda v: v <= 150)
row("Hold-to-talk, window hidden: PSS of the companion's tree while recording", voice_pss)


def wayland_idle():
    w, x = get("waylandidle", "wayland_cpu_pct"), get("waylandidle", "x11_cpu_pct")
    wp, xp = get("waylandidle", "wayland_pss_mib"), get("waylandidle", "x11_pss_mib")
    wr, xr = get("waylandidle", "wayland_rss_mib"), get("waylandidle", "x11_rss_mib")
    apart = max(abs(w - x) / x if x else 0, abs(wp - xp) / xp, abs(wr - xr) / xr)
    return (f"Wayland {w:.3f} % of a core, RSS {wr:.1f} MiB, PSS {wp:.1f} MiB",
            f"X11 at the same time: {x:.3f} %, RSS {xr:.1f} MiB, PSS {xp:.1f} MiB", apart)


row("Idle companion, console page loaded and hidden, on headless sway beside Xvfb: CPU and memory", wayland_idle,
    "≤ 10 % apart", lambda a: a <= 0.10)


def task_clock(name):
    """perf's task-clock of a tree in the idle bench, in brackets, where it printed one."""
    v = results.get("waylandidle", {}).get(f"{name}_task_clock_pct")
    return f" (perf task-clock {float(v):.4f} %)" if v else ""


def hidden_console(display, label):
    def measure():
        c = get("waylandidle", f"{display}_cpu_pct")
        return (f"{c:.3f} % of a core{task_clock(display)} over {get('waylandidle', 'seconds'):.0f} s, whole tree; "
                f"woken {get('waylandidle', f'{display}_wakes_per_s'):.2f} times a second",
                f"bare WebKitGTK window showing the same page, hidden (`gtk_widget_hide`), same run: "
                f"{get('waylandidle', f'bare_{display}_cpu_pct'):.3f} %{task_clock('bare_' + display)}, woken "
                f"{get('waylandidle', f'bare_{display}_wakes_per_s'):.2f} times a second; the companion "
                f"without a window (X11), same run: {get('waylandidle', 'windowless_cpu_pct'):.3f} %"
                f"{task_clock('windowless')}", c)
    return measure


for display, label in (("x11", "X11 (Xvfb)"), ("wayland", "Wayland (headless sway)")):
    row(f"Idle companion, console page loaded and hidden, {label}, hub as a real user unit, steady state: CPU",
        hidden_console(display, label), "≤ 0.2 % of a core", lambda c: c <= 0.2)


def paced():
    p, u = get("waylandidle", "windowless_wakes_per_s"), get("waylandidle", "unpaced_wakes_per_s")
    return (f"woken {p:.2f} times a second ({get('waylandidle', 'windowless_switches_per_s'):.2f} switches); "
            f"CPU {get('waylandidle', 'windowless_cpu_pct'):.3f} %{task_clock('windowless')}",
            f"the same companion with its watchers' sleeps unpaced, same run: woken {u:.2f} times a second "
            f"({get('waylandidle', 'unpaced_switches_per_s'):.2f} switches); CPU "
            f"{get('waylandidle', 'unpaced_cpu_pct'):.3f} %{task_clock('unpaced')}", p / u if u else None)


row("Idle companion without a window: the watchers' sleeps paced onto a common grid (wakes: switches less than "
    "10 ms apart counted once)", paced, "fewer wakes than unpaced", lambda r: r is not None and r < 1)


# The machine.
def first(path, pattern):
    try:
        m = re.search(pattern, open(path).read(), re.M)
        return m.group(1).strip() if m else "unknown"
    except OSError:
        return "unknown"


cpu = first("/proc/cpuinfo", r"^model name\s*:(.*)$")
cores = os.cpu_count()
mem = int(first("/proc/meminfo", r"^MemTotal:\s*(\d+)")) / 1024 / 1024
pretty = first("/etc/os-release", r'^PRETTY_NAME="?([^"]*)')
debian = f"{pretty} ({first('/etc/debian_version', r'(.*)')})"
date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
load = lambda name: open(os.path.join(logs, name)).read().strip()
minutes = int(open(os.path.join(logs, "seconds")).read()) / 60

out = [
    "# Performance",
    "",
    "Written by `bench/report.sh`; do not edit by hand. To regenerate, build and run it as root (as CI does):",
    "",
    "```",
    "bash scripts/build.sh build",
    "sudo bash bench/report.sh build",
    "```",
    "",
    f"It runs every benchmark once, one after another, each measuring its figure beside its yardstick in the same "
    f"run, and keeps each bench's full output in `build/performance/`. This run took {minutes:.0f} minutes.",
    "",
    f"- Date: {date}, commit {commit}",
    f"- CPU: {cpu}, {cores} cores",
    f"- Memory: {mem:.1f} GiB",
    f"- Kernel: {platform.release()}",
    f"- Debian: {debian}",
    f"- Load average (1, 5, 15 min) before: {load('load-before')}; after: {load('load-after')}",
    "",
    "| What | Figure | Measured against | Goal | Met |",
    "|---|---|---|---|---|",
]
out += ["| " + " | ".join(cell.replace("|", "\\|") for cell in r) + " |" for r in rows]
notes = []
for name, (rc, seconds) in sorted(runs.items()):
    if rc != 0:
        notes.append(f"- `{name}` ended with exit code {rc} after {seconds} s; its figures above are those it "
                     f"printed before (see `build/performance/{name}.log`).")
others = results.get("window", {}).get("other_engine_processes", "0")
if others != "0":
    notes.append(f"- {others} web engine processes of others ran on the machine beside the console window bench; "
                 "PSS shares a page among all its users, so they lower its PSS figures.")
if notes:
    out += ["", "Notes:", ""] + notes
with open(report, "w") as f:
    f.write("\n".join(out) + "\n")
print(f"wrote {report}")
PY
