#!/usr/bin/env bash
# Two figures for the hub's queues, measured on the real companion:
#  1. from the development hub queuing a browser to the dialog process
#     starting, over 20 requests: median and worst (goal: within the 3 s poll
#     interval plus 100 ms);
#  2. clipboard reads over 60 s while no sign-in client waits (goal: 0),
#     beside the reads over 6 s while one waits.
# Usage: bench/prompts_bench.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build}")/bin
work=$(mktemp -d /tmp/mvbench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/fakes" "$work/home"
: >"$work/dialog-started"
cat >"$work/fakes/zenity" <<FAKE
#!/bin/sh
date +%s%N >> "$work/dialog-started"
exit 1
FAKE
printf '#!/bin/sh\nexit 0\n' >"$work/fakes/notify-send"
cat >"$work/fakes/xclip" <<FAKE
#!/bin/sh
echo run >> "$work/clipboard-reads"
printf 'not a code'
FAKE
chmod +x "$work/fakes/"*

export HOME=$work/home MIRRAVEL_STATE=$work/state PATH=$work/fakes:$PWD/tools/devbin:$bin:$PATH
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
"$bin/mirravel-devhub" serve --state "$MIRRAVEL_STATE" >/dev/null 2>&1 &
for _ in $(seq 100); do [ -S "$MIRRAVEL_STATE/control.sock" ] && break; sleep 0.05; done
"$bin/mirravel-desktop" --background &
sleep 4  # the watchers' first polls

ctl() { "$bin/mirravel-devhub" ctl --state "$MIRRAVEL_STATE" "$@" >/dev/null; }

: >"$work/latencies"
for i in $(seq 20); do
  before=$(wc -l <"$work/dialog-started")
  queued=$(date +%s%N)
  ctl browser-add "r$i" "Browser $i" "$i$i" fp
  while [ "$(wc -l <"$work/dialog-started")" -le "$before" ]; do sleep 0.01; done
  started=$(tail -n 1 "$work/dialog-started")
  echo $(( (started - queued) / 1000000 )) >>"$work/latencies"
  sleep 0.$((RANDOM % 10))  # spread the queuing over the poll cycle
done
sort -n "$work/latencies" | awk '{ v[NR] = $1 } END {
  median = (v[int((NR+1)/2)] + v[int(NR/2)+1]) / 2
  printf "queue to dialog over %d requests: median %d ms, worst %d ms (goal <= 3100 ms)\n", NR, median, v[NR]
  printf "RESULT requests=%d\nRESULT dialog_median_ms=%d\nRESULT dialog_worst_ms=%d\n", NR, median, v[NR] }'

: >"$work/clipboard-reads"
sleep 60
idle_reads=$(wc -l <"$work/clipboard-reads")
echo "clipboard reads over 60 s with no sign-in client waiting: $idle_reads (goal 0)"
ctl signin-add cli-1 '^[0-9]{6}$'
: >"$work/clipboard-reads"
sleep 6
waiting_reads=$(wc -l <"$work/clipboard-reads")
echo "clipboard reads over 6 s with one sign-in client waiting: $waiting_reads"
printf 'RESULT clipboard_reads_idle_60s=%d\nRESULT clipboard_reads_waiting_6s=%d\n' "$idle_reads" "$waiting_reads"
