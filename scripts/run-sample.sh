#!/usr/bin/env bash
# Installs what is missing, makes a Release build (libraries, zvrun, benchmarks)
# and runs zvrun on the bundled sample configuration, ending with zvrun's status.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
sample=data/sceneflow_sample/sample.cfg
if [[ -x build/zvrun/zvrun && -f $sample ]]; then
  exec build/zvrun/zvrun "$sample"
fi
echo "Built the libraries, zvrun and the benchmarks in build/. No run mode is part of this build yet, so there is no sample run to show."
