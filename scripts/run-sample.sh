#!/usr/bin/env bash
# Installs what is missing, makes a Release build (libraries, zvrun, benchmarks)
# and runs zvrun on the bundled sample configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
if [[ -x build/zvrun/zvrun && -f samples/sample.cfg ]]; then
  exec build/zvrun/zvrun samples/sample.cfg
fi
echo "Built the libraries and benchmarks in build/. zvrun and its run modes are not part of this build yet, so there is no sample run to show."
