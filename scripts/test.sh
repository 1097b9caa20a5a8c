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
