#!/usr/bin/env bash
# The GNOME session: a Debian 13 root with GNOME 48 (root.sh), booted as
# ../debian13/stage.sh does; a test user's GNOME session (session.sh), and
# the GNOME scenarios run in it as that user. Pictures and logs in
# ARTIFACTS. Needs root.
#   tests/e2e/gnome/stage.sh BUILD_DIR ARTIFACTS [GTEST_ARGS...]
# MV_GNOME_ROOT names a root already made (e2e.sh makes it beside other work).
# MV_GNOME_COMMAND runs a program of the repository in the session instead
# of the scenarios, with the same arguments (bench/gnome_bench.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR ARTIFACTS [GTEST_ARGS...]" >&2; exit 1; }
build=$1 artifacts=$2
shift 2
command=/opt/mv-e2e/bin/gnome_e2e_tests
[ -n "${MV_GNOME_COMMAND:-}" ] && command=$repo/${MV_GNOME_COMMAND#"$repo/"}
exec env MV_DEBIAN13_ROOT="${MV_GNOME_ROOT:-}" "$here/../debian13/stage.sh" gnome "$build" "$artifacts" \
  gnome_e2e_tests,mirravel-devhub "$command" "$@"
