#!/usr/bin/env bash
# Sets up, builds and runs every test:
#   1. native Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (any finding
#      fails the run);
#   2. armhf Release build (NEON on), the same tests under qemu-arm;
#   3. native Release build of the library, tools, tests and benchmarks: the tests run (the
#      benchmarks are built, not run); the library is installed under build/install/prefix
#      and a small host program is built against the installed copy with pkg-config and with
#      find_package(ZUEngine) and run on a few frames;
#   4. native clang build of the libFuzzer targets in fuzz/, each run for ZU_FUZZ_SECONDS (20)
#      over its seed corpus; a crash, leak or sanitizer report fails the run;
#   5. native build with ThreadSanitizer (the default compiler, as the README's procedure; -O1
#      with line tables only, which halves its compile time), the suites whose code starts
#      threads: any report fails the run.
# Usage: scripts/test.sh [--native-only|--armhf-only]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# ZU_JOBS caps the build and test parallelism (default: every core).
jobs=${ZU_JOBS:-$(nproc)}

do_native=1; do_armhf=1
case "${1:-}" in
  --native-only) do_armhf=0 ;;
  --armhf-only) do_native=0 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--native-only|--armhf-only]" >&2; exit 2 ;;
esac

# ZU_SKIP_SETUP=1 skips the package check (for a machine already set up).
if [ "${ZU_SKIP_SETUP:-0}" != 1 ]; then
  if [ "$do_armhf" -eq 1 ]; then scripts/setup.sh --armhf; else scripts/setup.sh; fi
fi

status=0
# Each phase ends with its wall time, so a slow phase shows in the log.
run_start=$(date +%s); phase_start=$run_start
phase_time() {  # <phase>
  local now; now=$(date +%s)
  echo "== $1: $(( now - phase_start )) s"
  phase_start=$now
}
run_ctest() {  # <build dir> <label> [more ctest arguments]
  local dir=$1 label=$2
  shift 2
  echo "== $label: ctest"
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "$@"; then status=1; fi
}

# The ThreadSanitizer pass. Its build holds TBB to one thread and runs the CNN graph on plain
# threads (ZU_PLAIN_THREADS), so every report is about the project's own threads. It runs the
# suites whose code starts threads: the support library's threads and locks, the CNN graph,
# the worker team and its banded passes (image and foreground suites), the engine manager and
# its pipeline with several workers, the CNN classification worker pool (classifier suite), and
# the library-load checks. The object and detector
# suites drive the engine with one worker, on one thread, which leaves the sanitizer nothing to
# see; the video suite and the host program take minutes under it. Two frame-heavy tests are
# left out for time: the steady-state allocation test (four minutes under the sanitizer; the
# pipeline with three workers is Process.ThreeWorkersGiveTheForegroundAndBlobsOfOne) and the
# format-change loop (one thread).
tsan_suites=(zu_core_tests zu_cnn_tests zu_image_tests zu_engine_tests zu_foreground_tests
             zu_process_tests zu_classifier_tests)
tsan_skip="Process.SteadyStateFramesMakeNoPoolAllocation:EngineManagerLifecycle.FormatLoopsReturnEveryBlock"

# check_install <build dir> <scratch dir>: installs the build under a scratch prefix, then
# builds tests/install/zuengine_host.c against that copy with pkg-config (as C99 and C11, with
# -pedantic, no warning allowed) and with find_package(ZUEngine), and runs both builds. The
# pkg-config build carries the run path the README gives, so it finds the installed library
# without LD_LIBRARY_PATH; so does the host program installed beside the library.
check_install() {
  local build=$1 work=$2 prefix="$root/$2/prefix" libdir std
  rm -rf "$work"
  cmake --install "$build" --prefix "$prefix" > "$work.log" 2>&1 || { cat "$work.log"; return 1; }
  libdir=$(dirname "$(find "$prefix" -name 'libzuengine.so' -print -quit)")
  if [ -z "$libdir" ] || [ ! -f "$libdir/pkgconfig/zuengine.pc" ]; then
    echo "install: libzuengine.so or zuengine.pc missing under $prefix"; return 1
  fi
  objdump -p "$libdir/libzuengine.so" | grep -q 'SONAME *libzuengine\.so\.[0-9]' \
    || { echo "install: libzuengine.so has no versioned soname"; return 1; }
  for std in c99 c11; do
    # shellcheck disable=SC2046
    cc -std=$std -Wall -Wextra -pedantic -Werror -o "$work/host_pkgconfig_$std" \
       tests/install/zuengine_host.c \
       $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zuengine) \
       -Wl,-rpath,"$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --variable=libdir zuengine)" \
      || return 1
    env -u LD_LIBRARY_PATH "$work/host_pkgconfig_$std" || return 1
  done
  [ -x "$prefix/bin/zuengine_run" ] || { echo "install: bin/zuengine_run missing under $prefix"; return 1; }
  env -u LD_LIBRARY_PATH "$prefix/bin/zuengine_run" --help > /dev/null \
    || { echo "install: the installed zuengine_run does not start"; return 1; }
  cmake -S tests/install -B "$work/host_cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$prefix" >> "$work.log" 2>&1 || { cat "$work.log"; return 1; }
  cmake --build "$work/host_cmake" >> "$work.log" 2>&1 || { cat "$work.log"; return 1; }
  "$work/host_cmake/zuengine_host" || return 1
  rm -f "$work.log"
}

if [ "$do_native" -eq 1 ]; then
  echo "== native (Debug, ASan + UBSan): build"
  # Eight shards a suite: the sample-video suites' long cases then spread over the cores.
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZU_SANITIZE=ON \
        -DZU_BUILD_BENCH=OFF -DZU_BUILD_TOOLS=ON -DZU_TEST_SHARDS=8 > build-asan-configure.log 2>&1 \
    || { cat build-asan-configure.log; exit 1; }
  cmake --build build/asan -j "$jobs"
  run_ctest build/asan "native (ASan + UBSan)"
  phase_time "native (ASan + UBSan) build and tests"

  echo "== native (Release): build library, tools, tests and benchmarks"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZU_BUILD_TESTS=ON \
        -DZU_BUILD_BENCH=ON -DZU_BUILD_TOOLS=ON > build-release-configure.log 2>&1 \
    || { cat build-release-configure.log; exit 1; }
  cmake --build build/release -j "$jobs"
  # The optimised build runs the suites too: it is the one whose x86-64 kernels take the
  # AVX2 clones picked at load time, which the sanitizer build leaves out.
  run_ctest build/release "native (Release)"
  # Only zuEngineManager_* may leave the shared library.
  bad=$(nm -D --defined-only build/release/src/engine/libzuengine.so | awk '{print $3}' \
        | grep -v '^zuEngineManager_' || true)
  if [ -n "$bad" ]; then echo "libzuengine.so exports more than its interface:"; echo "$bad"; status=1; fi

  echo "== native (Release): install, then build and run a host against the installed copy"
  if ! check_install build/release build/install; then echo "install check failed"; status=1; fi

  phase_time "native (Release) build, tests and install check"
  echo "== native fuzz targets (clang, libFuzzer + ASan + UBSan): build and run briefly"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZU_SANITIZE=ON \
        -DZU_BUILD_FUZZ=ON -DZU_BUILD_TESTS=OFF -DZU_BUILD_BENCH=OFF -DZU_BUILD_TOOLS=OFF \
        > build-fuzz-configure.log 2>&1 || { cat build-fuzz-configure.log; exit 1; }
  cmake --build build/fuzz -j "$jobs" --target zu_fuzz
  fuzz_seconds=${ZU_FUZZ_SECONDS:-20}
  # The targets run side by side (each on one core), at most ZU_FUZZ_JOBS (4) at a time, so
  # the phase costs a few rounds of fuzz_seconds, not one per target.
  fuzz_jobs=${ZU_FUZZ_JOBS:-4}
  fuzz_names=()
  for exe in build/fuzz/fuzz/fuzz_*; do
    [ -x "$exe" ] || continue
    name=$(basename "$exe")
    fuzz_names+=("$name")
    work="build/fuzz/run/$name"
    rm -rf "$work"; mkdir -p "$work/corpus" "$work/artifacts"
    seeds=(); [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
    while [ "$(jobs -rp | wc -l)" -ge "$fuzz_jobs" ]; do wait -n || true; done
    echo "-- $name: ${fuzz_seconds}s"
    # New inputs go into the scratch corpus (first directory); the seeds are only read.
    ( rc=0
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$exe" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
        "$work/corpus" "${seeds[@]}" > "$work/log" 2>&1 || rc=$?
      echo "$rc" > "$work/rc" ) &
  done
  wait
  for name in "${fuzz_names[@]}"; do
    work="build/fuzz/run/$name"
    if [ "$(cat "$work/rc" 2>/dev/null || echo 1)" != 0 ]; then
      tail -n 60 "$work/log"; echo "$name failed; reproducer in $work/artifacts/"; status=1
    else
      echo "-- $name: $(grep -E '^stat::number_of_executed_units' "$work/log" || echo done)"
    fi
  done

  phase_time "native fuzz targets"
  echo "== native (ThreadSanitizer): build the suites that start threads"
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZU_TSAN=ON \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DZU_BUILD_BENCH=OFF -DZU_BUILD_TOOLS=OFF -DZU_TEST_SHARDS=12 \
        > build-tsan-configure.log 2>&1 || { cat build-tsan-configure.log; exit 1; }
  cmake --build build/tsan -j "$jobs" --target "${tsan_suites[@]}"
  labels=$(IFS='|'; echo "${tsan_suites[*]}")
  GTEST_FILTER="-$tsan_skip" run_ctest build/tsan "native (ThreadSanitizer)" -L "^($labels)\$"
  phase_time "native (ThreadSanitizer) build and tests"
fi

if [ "$do_armhf" -eq 1 ]; then
  echo "== armhf (Release, NEON, under qemu-arm): build"
  cmake -S . -B build/armhf -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" -DZU_TEST_SHARDS=8 \
        -DZU_BUILD_BENCH=OFF -DZU_BUILD_TOOLS=OFF > build-armhf-configure.log 2>&1 \
    || { cat build-armhf-configure.log; exit 1; }
  cmake --build build/armhf -j "$jobs"
  # qemu-arm has once crashed a suite at exit after every one of its tests had passed (a shard
  # of zu_objects_tests; twenty reruns were clean). The failed tests run once more, after the
  # first run's output, so a failure that comes back still fails the phase and a one-off crash
  # stays visible in the log.
  echo "== armhf (qemu-arm): ctest"
  if ! ctest --test-dir build/armhf -j "$jobs" --output-on-failure --timeout 600; then
    echo "== armhf (qemu-arm): the failed tests once more"
    if ! ctest --test-dir build/armhf -j "$jobs" --output-on-failure --timeout 600 \
         --rerun-failed; then
      status=1
    fi
  fi
  phase_time "armhf (qemu-arm) build and tests"
fi

rm -f build-*-configure.log
echo "== whole test command: $(( $(date +%s) - run_start )) s"
exit $status
