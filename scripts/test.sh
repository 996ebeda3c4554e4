#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in
# a normal build, the unit and window tests again under AddressSanitizer and
# UBSan, and the fuzz targets for a bounded time. A picture of the console
# window is left in build/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
bash scripts/build.sh build-asan -DMV_SANITIZE=ON -DMV_BENCH=OFF

# Window tests need a display and a session bus of their own.
run() { dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }

run ctest --test-dir build --output-on-failure --timeout 900
echo "A picture of the console window: build/artifacts/console-window.png"
# The window tests too: the web engine's and the desktop libraries' own
# leaks are suppressed, ours are not.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run ctest --test-dir build-asan --output-on-failure -L "unit|x11"

# The parsers of outside input under libFuzzer, each for a bounded time.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMV_FUZZ=ON -DMV_FUZZ_SECONDS=30 -DMV_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_targets
ctest --test-dir build-fuzz --output-on-failure -L fuzz
