#!/usr/bin/env bash
# Start-up to the status line in the menu, each round a fresh session of its
# own (an X server, a session bus, a home, the development hub), as a panel
# would see it over the bus, with the desktop's bus-activated services
#   answering:  the system's own service files (at-spi-bus-launcher, the portal
#               frontend and its backends, dconf, dunst for notifications),
#   hanging:    the same names activatable but never answering (a service that
#               hangs or crashes at login), or
#   mixed:      each name chosen at random per round: answering, answering
#               after a random 0–20 s, or hanging.
# The development hub has a hold-to-talk key set, so the console's page is
# made, hidden, at start, as it is for everyone who set one.
# A round whose menu has not shown its status line within 10 s gets a stack of
# every thread of the companion (gdb), kept with the round's log under the
# output folder; the round then waits up to 60 s more for the status line.
#   bench/startup_bench.sh [build-dir] [rounds] [answering|hanging|mixed|all] [out-dir]
# Prints one line per round and the medians; "all" runs the rounds of the
# answering and hanging kinds alternately, so both meet the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-5}
kinds=${3:-all}
out=$(realpath -m "${4:-$build/artifacts/startup}")
bin=$build/bin
mkdir -p "$out"

services=(org.a11y.Bus org.freedesktop.portal.Desktop org.freedesktop.portal.Documents
  org.freedesktop.impl.portal.PermissionStore org.freedesktop.Notifications
  org.kde.StatusNotifierWatcher ca.desrt.dconf)

# The command that serves name as the system would, or nothing.
real_exec() {
  case $1 in
    org.freedesktop.Notifications) echo /usr/bin/dunst ;;
    org.kde.StatusNotifierWatcher) echo "" ;;
    *) sed -n 's/^Exec=//p' "/usr/share/dbus-1/services/$1.service" 2>/dev/null | head -1 ;;
  esac
}

# The round's processes, ended with it or with the script.
pids=()
descendants() {  # every process below $1, deepest first
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    descendants "$child"
    echo "$child"
  done
}
end_round() {
  # What the round's bus started (the services, each under a babysitter
  # process of the bus) goes with it.
  if [ ${#pids[@]} -gt 0 ]; then
    for p in $(descendants "${pids[0]}"); do kill "$p" 2>/dev/null || true; done
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pids=()
}
trap end_round EXIT
trap 'exit 1' TERM INT

# One round: prints "KIND MS" (MS empty when it never showed).
round() {
  local kind=$1 n=$2 work
  work=$(mktemp -d /tmp/mvstart-XXXXXX)
  local run=$out/$kind-$n
  rm -rf "$run" && mkdir -p "$run" "$work/services" "$work/home" "$work/state" && mkdir -m 0700 "$work/run"
  for name in "${services[@]}"; do
    local exec_line how=$kind
    exec_line=$(real_exec "$name")
    if [ "$kind" = mixed ]; then
      case $((RANDOM % 3)) in 0) how=answering ;; 1) how=slow ;; 2) how=hanging ;; esac
    fi
    case $how in
      answering) [ -n "$exec_line" ] || continue ;;
      slow) [ -n "$exec_line" ] || continue; exec_line="/bin/sh -c 'sleep $((RANDOM % 21)); exec $exec_line'" ;;
      hanging) exec_line="/bin/sleep 100000" ;;
    esac
    echo "$name $how" >>"$run/services"
    printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$name" "$exec_line" >"$work/services/$name.service"
  done
  cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth>
<servicedir>$work/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
<limit name="service_start_timeout">120000</limit></busconfig>
EOF
  local display
  pids=()
  dbus-daemon --nofork --config-file="$work/bus.conf" 2>"$run/bus.log" &
  pids+=($!)
  display=:$((200 + RANDOM % 400))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$work/bus" ] && [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
  local env=(env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME -u AT_SPI_BUS_ADDRESS -u NO_AT_BRIDGE -u WAYLAND_DISPLAY HOME="$work/home" MIRRAVEL_STATE="$work/state" MIRRAVEL_DEVHUB="$bin/mirravel-devhub"
    PATH="$PWD/tools/devbin:$bin:/usr/bin:/bin" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus")
  "${env[@]}" "$bin/mirravel-devhub" serve --state "$work/state" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$work/state/control.sock" ] && break; sleep 0.05; done
  # A hold-to-talk key: the console's page is made, hidden, at start.
  "${env[@]}" "$bin/mirravel-devhub" ctl --state "$work/state" voice '{"code":"F5"}' >/dev/null 2>&1 || true
  local t0 app ms="" dest="" menu="" stacked="" silent=""
  t0=$(date +%s%N)
  "${env[@]}" "$bin/mirravel-desktop" --login >"$run/stderr" 2>&1 &
  app=$!
  pids+=("$app")
  local bus=(busctl --address="unix:path=$work/bus")
  local call=(timeout 2 gdbus call --address "unix:path=$work/bus" --timeout 1)
  while :; do
    local now=$(( ($(date +%s%N) - t0) / 1000000 ))
    if [ "$now" -gt 10000 ] && [ -z "$stacked" ]; then
      # The companion and every process it started (the web engine's too).
      for p in $(pgrep -P "$app") "$app"; do
        echo "=== $p $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null)" >>"$run/stacks.txt"
        timeout 60 gdb -p "$p" -batch -ex "thread apply all bt" >>"$run/stacks.txt" 2>&1 || true
      done
      stacked=1
    fi
    # The item lives on one of the companion's connections.
    if [ -z "$menu" ]; then
      for dest in $("${bus[@]}" list --no-legend 2>/dev/null | awk -v p="$app" '$1 ~ /^:/ && $2 == p { print $1 }' || true); do
        # A connection that let the question time out serves nothing: not asked again.
        case " $silent " in *" $dest "*) continue ;; esac
        local answer
        answer=$("${call[@]}" --dest "$dest" --object-path /StatusNotifierItem \
          --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu 2>&1 || true)
        case $answer in *Timeout*|*timed\ out*) silent="$silent $dest" ;; esac
        menu=$(grep -o "objectpath '/[A-Za-z0-9_/]*" <<<"$answer" | cut -d"'" -f2 || true)
        [ -n "$menu" ] && break
      done
    fi
    if [ -n "$menu" ] && "${call[@]}" --dest "$dest" --object-path "$menu" \
      --method com.canonical.dbusmenu.GetLayout 0 -- -1 "[]" 2>/dev/null | grep -q "'label': <'The hub\\|'label': <'Connected"; then
      ms=$now
      break
    fi
    [ "$now" -gt 70000 ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.05
  done
  cp "$work/home/.local/state/mirravel/menubar.log" "$run/" 2>/dev/null || true
  "${env[@]}" "$bin/mirravel-devhub" ctl --state "$work/state" stop >/dev/null 2>&1 || true
  end_round
  wait 2>/dev/null || true
  rm -rf "$work"
  echo "$kind ${ms:-never} $(cut -d' ' -f1 /proc/loadavg)" | tee -a "$out/rounds.txt"
}

case $kinds in
  all) order=(answering hanging) ;;
  *) order=("$kinds") ;;
esac
: >"$out/rounds.txt"
for n in $(seq "$rounds"); do
  for kind in "${order[@]}"; do round "$kind" "$n"; done
done
# Medians per kind, and the rounds that never showed.
for kind in "${order[@]}"; do
  mapfile -t shown < <(awk -v k="$kind" '$1 == k && $2 != "never" { print $2 }' "$out/rounds.txt" | sort -n)
  never=$(awk -v k="$kind" '$1 == k && $2 == "never"' "$out/rounds.txt" | wc -l)
  n=${#shown[@]}
  echo "RESULT startup_${kind}_never=$never"
  if [ "$n" -gt 0 ]; then
    median=$(( n % 2 ? shown[n / 2] : (shown[n / 2 - 1] + shown[n / 2]) / 2 ))
    echo "$kind: start-up to the status line, median $median ms over $n rounds, worst ${shown[n - 1]} ms, never shown $never"
    echo "RESULT startup_${kind}_median_ms=$median"
    echo "RESULT startup_${kind}_worst_ms=${shown[n - 1]}"
  else
    echo "$kind: the status line never showed in $never rounds"
  fi
done
