#!/usr/bin/env bash
# Sets up, builds the engine (Release) and runs its host program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZU_BUILD_TESTS=OFF \
      -DZU_BUILD_TOOLS=ON > /dev/null
cmake --build build/release -j "$(nproc)" --target zuengine_run
build/release/tools/zuengine_run "$@"
