#!/usr/bin/env bash
# The KDE session: a Debian 13 root with KDE Plasma 6.3 (root.sh), booted as
# ../debian13/stage.sh does; a test user's Plasma session (session.sh), and
# the KDE scenarios run in it as that user. Pictures and logs in ARTIFACTS.
# Needs root.
#   tests/e2e/kde/stage.sh BUILD_DIR ARTIFACTS [GTEST_ARGS...]
# MV_KDE_ROOT names a root already made (e2e.sh makes it beside other work).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR ARTIFACTS [GTEST_ARGS...]" >&2; exit 1; }
build=$1 artifacts=$2
shift 2
exec env MV_DEBIAN13_ROOT="${MV_KDE_ROOT:-}" "$here/../debian13/stage.sh" kde "$build" "$artifacts" \
  kde_e2e_tests,mirravel-devhub,mv-kwin-input,mv-screenshot /opt/mv-e2e/bin/kde_e2e_tests "$@"
