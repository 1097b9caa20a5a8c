#!/usr/bin/env bash
# Installs what is missing, makes a Release build (libraries, zvrun, benchmarks)
# and runs zvrun on the bundled sample configuration: a random forest
# cross-validated on the stripe images of data/recognition_sample, run in a copy
# under build/ so the results do not land in the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
run_dir=build/recognition_sample
rm -rf "$run_dir"
mkdir -p "$run_dir"
cp data/recognition_sample/* "$run_dir"/
cd "$run_dir"
../zvrun/zvrun sample.cfg
echo
echo "Cross-validation errors ($run_dir/confusion/crossvalidation_error.txt):"
cat confusion/crossvalidation_error.txt
