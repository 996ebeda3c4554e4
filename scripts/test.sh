#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in
# a normal build, the end-to-end scenarios against the installed package,
# the unit and window tests again under AddressSanitizer and UBSan, and the
# fuzz targets for a bounded time. Pictures are left in build/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build

# Window tests need a display and a session bus of their own.
run() { dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }

# The panel hosts start displays and buses of their own (tests/panels):
# beside the rest of the suite, waited for before anything else starts.
mkdir -p build/artifacts
ctest --test-dir build --output-on-failure --timeout 600 -L panels >build/artifacts/panels.log 2>&1 &
panels_pid=$!
# -LE one-test: each binary once, not once more per test (tests/CMakeLists.txt).
suite_status=0
run ctest --test-dir build --output-on-failure --timeout 900 -LE 'one-test|panels' || suite_status=$?
panels_status=0
wait "$panels_pid" || panels_status=$?
cat build/artifacts/panels.log
echo "Pictures of the panels: build/artifacts/panels"
[ "$suite_status" = 0 ] || exit "$suite_status"
[ "$panels_status" = 0 ] || exit "$panels_status"
echo "A picture of the console window: build/artifacts/console-window.png"

# End to end: the installed package in desktop sessions of real parts. Its
# watchdog scenario waits about 24 minutes, mostly idle, and the GNOME and
# KDE sessions' Debian 13 roots may take 20 minutes to make (side by side,
# beside the X11 and Wayland sessions), so the sanitizer and fuzz stages run
# beside the watchdog once the sessions that time their holds are done.
e2e_done=$PWD/build/artifacts/e2e-main-done
rm -f "$e2e_done"
bash tests/e2e/e2e.sh build --main-done "$e2e_done" >build/artifacts/e2e.log 2>&1 &
e2e_pid=$!
# A stage that fails, or a signal, ends the run; e2e.sh undoes the sessions,
# their users and the package when it ends. The run ends with the failed
# stage's status, not with that of the sessions it stopped.
trap 'status=$?; kill "$e2e_pid" 2>/dev/null && wait "$e2e_pid" || true; rm -f "$e2e_done"; exit "$status"' EXIT
while [ ! -e "$e2e_done" ] && kill -0 "$e2e_pid" 2>/dev/null; do sleep 2; done
for session in main wayland; do
  sed -n '/Running main()/,$p' "build/artifacts/e2e/$session.out" 2>/dev/null || cat build/artifacts/e2e.log
done

# Only what this stage runs: on a machine of two cores the whole tree
# would take minutes more to build.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_SANITIZE=ON -DMV_BENCH=OFF >/dev/null
cmake --build build-asan --target unit_tests native_tests devhub_test

# The fuzz targets build (clang) beside the sanitizer stage's tests, which
# mostly wait on windows, buses and timers; at a lower priority, so that
# those tests keep the processor when they want it.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMV_FUZZ=ON -DMV_FUZZ_SECONDS=30 -DMV_BENCH=OFF >/dev/null
# A group of its own, so that an early end takes its compilers with it.
setsid nice -n 10 cmake --build build-fuzz --target fuzz_targets >build/artifacts/fuzz-build.log 2>&1 &
fuzz_build_pid=$!
trap 'status=$?; kill -- -"$fuzz_build_pid" 2>/dev/null || true; kill "$e2e_pid" 2>/dev/null && wait "$e2e_pid" || true; rm -f "$e2e_done"; exit "$status"' EXIT

# The window tests too: the libraries' own leaks are suppressed, ours are
# not. The desktop libraries are built without frame pointers, so only the
# slow unwinder sees our frames below theirs.
ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run ctest --test-dir build-asan --output-on-failure --timeout 1800 -L "unit|x11" -LE one-test

# The parsers of outside input under libFuzzer, each for a bounded time,
# side by side: each keeps to one core.
fuzz_build_status=0
wait "$fuzz_build_pid" || fuzz_build_status=$?
tail -n 3 build/artifacts/fuzz-build.log
[ "$fuzz_build_status" = 0 ] || { cat build/artifacts/fuzz-build.log; exit "$fuzz_build_status"; }
ctest --test-dir build-fuzz --output-on-failure --timeout 300 -L fuzz -j "$(nproc)"

e2e_status=0
wait "$e2e_pid" || e2e_status=$?
trap - EXIT
rm -f "$e2e_done"
cat build/artifacts/e2e.log

# The demo as its person and another local user meet it; it installs and
# purges the package itself, so not beside the sessions above.
demo_status=0
bash tests/e2e/demo_test.sh build || demo_status=$?
[ "$e2e_status" = 0 ] || exit "$e2e_status"
exit "$demo_status"
