#!/usr/bin/env bash
# Builds the companion's Debian package from BUILD_DIR into WORK_DIR/out and
# installs it with apt-get, as a user would. Needs root.
#   tests/e2e/install-package.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 work=$2
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; echo "install-package: cpack failed" >&2; exit 1; }
DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 "$work"/out/mirravel-desktop_*.deb \
  >"$work/apt.log" || { cat "$work/apt.log"; echo "install-package: apt-get install failed" >&2; exit 1; }
