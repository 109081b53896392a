#!/usr/bin/env bash
# Sets up, builds the engine (Release) and runs its host program on the sample video vtest.avi
# (768x576 pedestrians) from Debian's opencv-doc package, with the main job's settings
# (config/vtest_main.json). Arguments go to the host program before the video (see
# `build/release/tools/zuengine_run --help`); paths in them are taken from the directory the
# script is called from, e.g.
#   scripts/main.sh --format 8 --fps 10 --json build/vtest.jsonl --video build/vtest_annotated.avi
# ZU_JOBS=N caps the build parallelism (default: every core); ZU_SKIP_SETUP=1 skips the package
# check on a machine that is already set up.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${ZU_SKIP_SETUP:-0}" != 1 ]; then
  "$root/scripts/setup.sh"
fi
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZU_BUILD_TESTS=OFF \
      -DZU_BUILD_TOOLS=ON > /dev/null
cmake --build "$root/build/release" -j "${ZU_JOBS:-$(nproc)}" --target zuengine_run

# The package ships the video as is or compressed; a compressed one is unpacked into build/.
sample="$(dpkg -L opencv-doc | grep -E '/vtest\.avi(\.gz)?$' | head -n 1 || true)"
if [ -z "$sample" ] || [ ! -f "$sample" ]; then
  echo "main.sh: vtest.avi not found in the opencv-doc package" >&2
  exit 1
fi
case "$sample" in
  *.gz)
    unpacked="$root/build/vtest.avi"
    if [ ! -f "$unpacked" ] || [ "$sample" -nt "$unpacked" ]; then
      gzip -dc "$sample" > "$unpacked.tmp" && mv "$unpacked.tmp" "$unpacked"
    fi
    sample=$unpacked
    ;;
esac
# The main job's settings come first: a --properties or --set among the arguments is applied
# after them and wins.
exec "$root/build/release/tools/zuengine_run" --properties "$root/config/vtest_main.json" "$@" \
     "$sample"
