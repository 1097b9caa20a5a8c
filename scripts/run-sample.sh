#!/usr/bin/env bash
# Installs what is missing, makes a Release build (libraries, zvrun, benchmarks)
# and runs zvrun on the bundled sample configuration, ending with zvrun's status.
# Until the scene-flow sample is bundled, the sample is a random forest
# cross-validated on the stripe images of data/recognition_sample, run in a copy
# under build/ so that its results do not land in the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
sample=data/sceneflow_sample/sample.cfg
if [[ -x build/zvrun/zvrun && -f $sample ]]; then
  exec build/zvrun/zvrun "$sample"
fi
if [[ -x build/zvrun/zvrun && -f data/recognition_sample/sample.cfg ]]; then
  run_dir=build/recognition_sample
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
  cp data/recognition_sample/* "$run_dir"/
  cd "$run_dir"
  status=0
  ../zvrun/zvrun sample.cfg || status=$?
  if [[ -f confusion/crossvalidation_error.txt ]]; then
    echo
    echo "Cross-validation errors ($run_dir/confusion/crossvalidation_error.txt):"
    cat confusion/crossvalidation_error.txt
  fi
  exit "$status"
fi
echo "Built the libraries, zvrun and the benchmarks in build/. No run mode is part of this build yet, so there is no sample run to show."
