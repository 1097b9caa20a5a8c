#!/usr/bin/env bash
# Installs every Debian 12 package the toolkit needs to build, test and benchmark.
# Idempotent: does nothing when everything is present; runs apt-get update only when
# something is missing; never reads standard input.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libopencv-dev libopencv-contrib-dev opencv-data
  opencv-doc  # test data: real photographs, stereo and flow pairs in examples/data
  libboost-thread-dev libboost-system-dev libboost-chrono-dev libboost-date-time-dev
  libopenni2-dev libalglib-dev
  libglut-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri libx11-dev
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q </dev/null
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
