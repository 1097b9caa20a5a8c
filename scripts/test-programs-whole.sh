#!/usr/bin/env bash
# Runs every test program of a test build once as a whole, the programs side by
# side, each in its build folder with the environment ctest gives its tests.
# ctest runs each test in a process of its own, so only a whole run shows a
# test that leaves process state behind (a stream's format, the environment)
# for the tests after it. Prints the output of every program that fails and
# exits non-zero if any did.
set -euo pipefail
build=$(cd "${1:?usage: test-programs-whole.sh BUILD_DIR}" && pwd)
source_root=$(cd "$(dirname "$0")/.." && pwd)
export LSAN_OPTIONS="suppressions=$source_root/scripts/lsan.supp" OPENCV_LOG_LEVEL=ERROR \
  ASAN_OPTIONS=detect_leaks=1 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0
shopt -s nullglob
programs=("$build"/*/*_tests)
if ((${#programs[@]} == 0)); then
  echo "no test programs in $build" >&2
  exit 1
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for program in "${programs[@]}"; do
  (cd "$(dirname "$program")" && exec "$program") >"$logs/$(basename "$program").log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!programs[@]}"; do
  if ! wait "${pids[$i]}"; then
    cat "$logs/$(basename "${programs[$i]}").log" >&2
    echo "test program failed when run whole: ${programs[$i]}" >&2
    failed=1
  fi
done
if ((failed == 0)); then
  echo "all ${#programs[@]} test programs passed when run whole"
fi
exit "$failed"
