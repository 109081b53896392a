#!/usr/bin/env bash
# Sets up, builds and runs every test:
#   1. native Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (any finding
#      fails the run);
#   2. armhf Release build (NEON on), the same tests under qemu-arm;
#   3. native Release build of the library, tools and benchmarks (benchmarks are built, not run).
# Usage: scripts/test.sh [--native-only|--armhf-only]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

do_native=1; do_armhf=1
case "${1:-}" in
  --native-only) do_armhf=0 ;;
  --armhf-only) do_native=0 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--native-only|--armhf-only]" >&2; exit 2 ;;
esac

if [ "$do_armhf" -eq 1 ]; then scripts/setup.sh --armhf; else scripts/setup.sh; fi

status=0
run_ctest() {  # <build dir> <label>
  echo "== $2: ctest"
  if ! ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 600; then status=1; fi
}

if [ "$do_native" -eq 1 ]; then
  echo "== native (Debug, ASan + UBSan): build"
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZU_SANITIZE=ON \
        -DZU_BUILD_BENCH=OFF -DZU_BUILD_TOOLS=ON > build-asan-configure.log 2>&1 \
    || { cat build-asan-configure.log; exit 1; }
  cmake --build build/asan -j "$jobs"
  run_ctest build/asan "native (ASan + UBSan)"

  echo "== native (Release): build library, tools and benchmarks"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZU_BUILD_TESTS=OFF \
        -DZU_BUILD_BENCH=ON -DZU_BUILD_TOOLS=ON > build-release-configure.log 2>&1 \
    || { cat build-release-configure.log; exit 1; }
  cmake --build build/release -j "$jobs"
  # Only zuEngineManager_* may leave the shared library.
  bad=$(nm -D --defined-only build/release/src/engine/libzuengine.so | awk '{print $3}' \
        | grep -v '^zuEngineManager_' || true)
  if [ -n "$bad" ]; then echo "libzuengine.so exports more than its interface:"; echo "$bad"; status=1; fi
fi

if [ "$do_armhf" -eq 1 ]; then
  echo "== armhf (Release, NEON, under qemu-arm): build"
  cmake -S . -B build/armhf -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" -DZU_TEST_SHARDS=8 \
        -DZU_BUILD_BENCH=OFF -DZU_BUILD_TOOLS=OFF > build-armhf-configure.log 2>&1 \
    || { cat build-armhf-configure.log; exit 1; }
  cmake --build build/armhf -j "$jobs"
  run_ctest build/armhf "armhf (qemu-arm)"
fi

rm -f build-*-configure.log
exit $status
