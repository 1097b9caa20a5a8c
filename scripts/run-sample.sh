#!/usr/bin/env bash
# Installs what is missing, makes a Release build (libraries, zvrun, benchmarks)
# and runs zvrun on the bundled scene-flow sample from the repository root:
# progress goes to zvrun.log beside the results, the report to the terminal.
# Ends with zvrun's status (and the log's tail when it failed).
#
#   scripts/run-sample.sh [CONFIG]   (default data/sceneflow_sample/sample.cfg)
#
# ZV_BUILD_DIR names the build folder (default build/), so that scripts/test.sh
# runs it on the Release build it has already made.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-data/sceneflow_sample/sample.cfg}
build=${ZV_BUILD_DIR:-build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"

# The results folder is the configuration's sf_results_loc.
results=$(sed -n 's/^sf_results_loc=//p' "$config" | tail -n 1)
results=${results:-results/}
mkdir -p "$results"
log="${results}zvrun.log"

status=0
"$build"/zvrun/zvrun "$config" >"$log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  echo "zvrun failed with status $status; the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit "$status"
fi
if [[ -f ${results}results.txt ]]; then
  cat "${results}results.txt"
  echo
  echo "Report:       ${results}results.txt"
  [[ -f ${results}flow_file.txt ]] && echo "Flows:        ${results}flow_file.txt"
  echo "Error images: ${results}<Name>_C0_F<n>.png ($(ls "$results" | grep -c '_C0_F.*\.png$') files)"
  echo "Progress log: $log"
else
  echo "zvrun wrote no report; see $log" >&2
fi
exit "$status"
