#!/usr/bin/env bash
# Installs what is missing, builds every library and test with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite. Exit status is ctest's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${ZV_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"
cd "$build"
# Tests that open windows get a virtual display.
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j"$(nproc)"
cd - >/dev/null

# Suites that start threads are named "...Threaded"; they run again under
# ThreadSanitizer in a build of their own.
tsan=${ZV_TSAN_BUILD_DIR:-build-tsan}
# Test discovery runs the test programs during the build, so the options hold for both.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_TSAN=ON -DZV_BUILD_BENCH=OFF
cmake --build "$tsan" -j"$(nproc)"
cd "$tsan"
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j"$(nproc)" -R 'Threaded\.'
