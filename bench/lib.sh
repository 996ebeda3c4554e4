# Shared by the bench scripts: sourced, not run.

# Runs the command again with a private session bus and display, each only
# where there is none.
exec_in_session() {
  local wrap=()
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || wrap+=(dbus-run-session --)
  [ -n "${DISPLAY:-}" ] || wrap+=(xvfb-run -a -s "-screen 0 1280x1024x24")
  exec "${wrap[@]}" "$@"
}

# A fresh folder for one run (sets work, state and HOME inside it; and
# XDG_RUNTIME_DIR where none is set). The XDG base folders are cleared so
# the companion's files follow HOME: make_work NAME
make_work() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  state=$work/state
  export HOME=$work/home
  unset XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME
  mkdir -p "$HOME" "$state"
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$work/run
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
  fi
}

# The companion's local socket and log for a HOME and the XDG_RUNTIME_DIR
# it runs with (none: the socket is in its data folder).
companion_sock() {  # HOME [RUNTIME]
  if [ -n "${2:-}" ]; then echo "$2/mirravel/menubar.sock"; else echo "$1/.local/share/mirravel/menubar.sock"; fi
}
companion_log() { echo "$1/.local/state/mirravel/menubar.log"; }  # HOME

tree() {  # the process and its descendants
  local p=$1 c
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}

tree_kib() {  # FIELD (Rss, Pss, ...) PID: the field summed over the tree, KiB
  local total=0 p v
  for p in $(tree "$2"); do
    v=$(awk -v f="$1:" '$1 == f { print $2 }' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# One command line to the companion's local socket at $sock, one answer
# line back; ASK_TIMEOUT seconds at most (10 unless set).
ask() {
  python3 - "$sock" "$1" "${ASK_TIMEOUT:-10}" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(float(sys.argv[3]))
try:
    s.connect(sys.argv[1])
    s.sendall(sys.argv[2].encode() + b"\n")
    print(s.makefile().readline().strip())
except OSError:
    print("no connection")
PY
}
