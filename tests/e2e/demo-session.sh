#!/usr/bin/env bash
# The demo for a machine without a display: the test desktop session (see
# session.sh) with tests/e2e/demo.sh in it. Installs the companion's package
# for the session when it is not installed, and removes it afterwards.
#   tests/e2e/demo-session.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
[ "$(id -u)" = 0 ] || { echo "demo-session: needs root" >&2; exit 1; }
work=$(mktemp -d /tmp/mvdemo-XXXXXX)
installed_here=""
cleanup() {
  if [ -n "$installed_here" ]; then
    apt-get purge -y -q -o DPkg::Lock::Timeout=600 mirravel-desktop >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT
if ! dpkg-query -W -f='${Status}' mirravel-desktop 2>/dev/null | grep -q "install ok installed"; then
  echo "Installing the companion's package for the session (removed again at the end)..."
  "$here/install-package.sh" "$build" "$work"
  installed_here=1
fi
"$here/session.sh" demo "$build/artifacts/demo" "$build/bin" "$here/demo.sh"
