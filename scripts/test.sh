#!/usr/bin/env bash
# Installs what is missing, builds every library and test with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite; runs the threaded suites
# again under ThreadSanitizer; builds the benchmarks and runs each one briefly.
# Stops at the first stage that fails.
#
# Tests that need outside data or a device (the OpenNI test-device recorder, the
# FFV1 video writer, the opencv-data cascades, the opencv-doc photographs) skip
# when it is missing; with ZV_TEST_REQUIRE_FIXTURES=1 (set by .ci/run) they fail
# instead, so a green run proves that they ran.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${ZV_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"
cd "$build"
# Tests that open windows get a virtual display.
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j"$(nproc)"
# ctest gives every test a process of its own; each test program also runs once
# as a whole, so that a test leaving process state behind for the next fails.
xvfb-run -a -s "-screen 0 1600x1200x24" bash "$OLDPWD/scripts/test-programs-whole.sh" .
cd - >/dev/null

# Suites that start threads are named "...Threaded"; they run again under
# ThreadSanitizer in a build of their own.
tsan=${ZV_TSAN_BUILD_DIR:-build-tsan}
# Test discovery runs the test programs during the build, so the options hold for both.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_TSAN=ON -DZV_BUILD_BENCH=OFF
cmake --build "$tsan" -j"$(nproc)"
cd "$tsan"
# At most six at a time: software-rendered display tests under ThreadSanitizer
# beside many others can starve past their waits.
tsan_jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure -j"$tsan_jobs" -R 'Threaded\.'
cd - >/dev/null

# Benchmarks are left out of the test builds; a Release build of its own proves
# that each still builds and runs to its end (a minimal time per benchmark: the
# figures are not read here).
bench=${ZV_BENCH_BUILD_DIR:-build}
cmake -S . -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=ON -DZV_BUILD_TESTS=OFF
cmake --build "$bench" -j"$(nproc)"
shopt -s nullglob
benches=("$bench"/bench/*_bench)
if ((${#benches[@]} == 0)); then
  echo "no benchmark programs in $bench/bench" >&2
  exit 1
fi
for program in "${benches[@]}"; do
  # Google Benchmark 1.7 reads the minimum time as seconds.
  if ! output=$("$program" --benchmark_min_time=0.01 2>&1); then
    printf '%s\n' "$output" >&2
    echo "benchmark failed: $program" >&2
    exit 1
  fi
done
echo "all ${#benches[@]} benchmarks built and ran"

# The bundled sample on that Release build: both configurations through
# scripts/run-sample.sh, then the particle run's RMS figures (Z velocity,
# optical flow, scene flow) against limits set between its tuned figures (at
# most 0.0017, 0.0045, 0.0044 over five runs) and those of the sample's previous
# keys (0.063, 0.018, 0.018) or of weight-scaled noise that vanishes, as when
# resampled children do not carry their parents' weights (0.013, 0.032, 0.032);
# data/sceneflow_sample/README.md has the measurements.
sample_results=results/sceneflow_sample/particles/results.txt
rm -f "$sample_results"
ZV_BUILD_DIR="$bench" bash scripts/run-sample.sh data/sceneflow_sample/sample_of.cfg
ZV_BUILD_DIR="$bench" bash scripts/run-sample.sh data/sceneflow_sample/sample.cfg
bash scripts/check-sample-figures.sh "$sample_results" 0.003 0.006 0.006
