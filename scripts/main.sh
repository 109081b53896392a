#!/usr/bin/env bash
# Sets up, builds the engine (Release) and runs its host program on the sample video vtest.avi
# (768x576 pedestrians) from Debian's opencv-doc package. Arguments go to the host program
# before the video (see `build/release/tools/zuengine_run --help`), e.g.
#   scripts/main.sh --format 8 --fps 10 --json build/vtest.jsonl --video build/vtest_annotated.avi
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZU_BUILD_TESTS=OFF \
      -DZU_BUILD_TOOLS=ON > /dev/null
cmake --build build/release -j "$(nproc)" --target zuengine_run

# The package ships the video as is or compressed; a compressed one is unpacked into build/.
sample="$(dpkg -L opencv-doc | grep -E '/vtest\.avi(\.gz)?$' | head -n 1 || true)"
if [ -z "$sample" ] || [ ! -f "$sample" ]; then
  echo "main.sh: vtest.avi not found in the opencv-doc package" >&2
  exit 1
fi
case "$sample" in
  *.gz)
    mkdir -p build
    if [ ! -f build/vtest.avi ] || [ "$sample" -nt build/vtest.avi ]; then
      gzip -dc "$sample" > build/vtest.avi.tmp && mv build/vtest.avi.tmp build/vtest.avi
    fi
    sample=build/vtest.avi
    ;;
esac
# The walkers of the sample are 15 to 25 pixels wide at the internal 320x240, narrower than the
# default smallest object width (property 421, 10 % of the frame); 4 % fits the scene. A --set of
# 421 among the arguments comes later and wins.
build/release/tools/zuengine_run --set 421=4.0 "$@" "$sample"
