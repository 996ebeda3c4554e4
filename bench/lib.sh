# Shared by the bench scripts: sourced, not run.

tree() {  # the process and its descendants
  local p=$1 c
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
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
