#!/usr/bin/env bash
# "/approve" under wrk at 50 connections: requests per second, p99 latency,
# and the listener's RSS growth over 100,000 requests after a warm-up.
#   bench/approve_bench.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target approve_server >/dev/null
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

coproc SERVER { exec "$build/bin/approve_server"; }
trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT
read -r port hash <&"${SERVER[0]}"
url="http://127.0.0.1:$port/approve?id=bench_0123456789abcdefghij&hash=$hash"
rss() { awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status"; }

# Every answer must be the redirect.
code=$(curl -s -o /dev/null -w '%{http_code}' "$url")
[ "$code" = 302 ] || { echo "expected 302, got $code" >&2; exit 1; }

wrk -t2 -c50 -d3s "$url" >/dev/null   # warm-up: threads, allocator arenas
before=$(rss)
total=0; runs=0; rps_sum=0; p99s=()
while [ "$total" -lt 100000 ]; do
  out=$(wrk -t2 -c50 -d5s --latency "$url")
  if grep -q "Non-2xx or 3xx" <<<"$out"; then echo "$out" >&2; echo "unexpected answers" >&2; exit 1; fi
  n=$(awk '/requests in/ {print $1}' <<<"$out")
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p99s+=("$(awk '$1 == "99%" {print $2}' <<<"$out")")
  total=$((total + n)); runs=$((runs + 1))
  rps_sum=$(awk -v a="$rps_sum" -v b="$rps" 'BEGIN {print a + b}')
done
after=$(rss)

echo "approve under wrk, 50 connections, one request per connection (the listener closes after each)"
printf 'requests:          %d in %d runs of 5 s\n' "$total" "$runs"
printf 'requests/s:        %.0f (mean of runs)\n' "$(awk -v s="$rps_sum" -v r="$runs" 'BEGIN {print s / r}')"
printf 'p99 latency:       %s (per run)\n' "${p99s[*]}"
printf 'RSS:               %d KiB after warm-up, %d KiB after %d requests\n' "$before" "$after" "$total"
printf 'RSS growth:        %d KiB (goal: at most 1024 KiB)\n' "$((after - before))"

# For bench/report.sh; wrk writes latencies as 850.00us, 1.20ms or 1.05s.
printf '%s\n' "${p99s[@]}" | awk -v total="$total" -v runs="$runs" -v rps="$rps_sum" -v before="$before" -v after="$after" '
  { v = $1 + 0; ms = ($1 ~ /us$/) ? v / 1000 : ($1 ~ /ms$/) ? v : ($1 ~ /m$/) ? v * 60000 : v * 1000
    worst = (NR == 1 || ms > worst) ? ms : worst }
  END {
    printf "RESULT requests=%d\nRESULT requests_per_s=%.0f\nRESULT p99_worst_ms=%.3f\n", total, rps / runs, worst
    printf "RESULT rss_before_kib=%d\nRESULT rss_growth_kib=%d\n", before, after - before }'
