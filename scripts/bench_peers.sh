#!/usr/bin/env bash
# Runs every benchmark row that has a peer (the same work done by OpenCV, RapidJSON, OpenBLAS or
# the standard library, checked equal or comparable inside the benchmark before timing) from a
# Release build directory made with -DZU_BUILD_BENCH=ON, and prints one table:
#   work | engine | peer | ratio (peer time / engine time: above 1 the engine is faster)
# It builds nothing. Each benchmark program runs once with a filter that selects its rows, so
# both rows of a pair come from the same run; rows that need two cores run on two cores, all
# others on one (taskset), with OpenCV, OpenBLAS and OpenMP held to one thread. A program that is
# not in the build directory, or a row it does not have (or skips: its label or error says why),
# leaves "-" in the table.
#
#   scripts/bench_peers.sh BUILD_DIR [FILTER]
#
# FILTER (a grep -E pattern) keeps the table rows whose work or row names match it.
# Environment: ZU_BENCH_CPU (default: the first core this shell may use) and ZU_BENCH_CPUS2
# (default: the first two) choose the cores; ZU_BENCH_REPS repetitions per row (default 3; the
# fastest repetition is reported, the one least disturbed on a shared machine);
# ZU_BENCH_MIN_TIME the minimum time per repetition in seconds (default 0.2).
set -euo pipefail

if [ $# -lt 1 ] || [ ! -d "$1/bench" ]; then
  echo "usage: $0 BUILD_DIR [FILTER]   (BUILD_DIR: a Release tree built with -DZU_BUILD_BENCH=ON)" >&2
  exit 2
fi
bench_dir="$(cd "$1/bench" && pwd)"
filter="${2:-}"

mapfile -t allowed < <(python3 -c 'import os; print("\n".join(str(c) for c in sorted(os.sched_getaffinity(0))))')
cpu1="${ZU_BENCH_CPU:-${allowed[0]}}"
cpus2="${ZU_BENCH_CPUS2:-${allowed[0]},${allowed[1]:-${allowed[0]}}}"
reps="${ZU_BENCH_REPS:-3}"
min_time="${ZU_BENCH_MIN_TIME:-0.2}"
export OPENCV_FOR_THREADS_NUM=1 OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

# program | cores | work | engine row | peer row
pairs=$(cat <<'EOF'
bench_zuEngineManager_Json|1|JSON read, default document|BM_ZuParseExport/0|BM_RapidJsonParseExport/0
bench_zuEngineManager_Json|1|JSON read, 10 zone masks|BM_ZuParseExport/1|BM_RapidJsonParseExport/1
bench_zuEngineManager_Json|1|JSON export, 10 zone masks (copy + indented write)|BM_Export|BM_RapidJsonWriteExport
bench_zu_json|1|JSON read, property text (iterative peer)|BM_ZuParse|BM_RapidJsonParse<rapidjson::kParseIterativeFlag>
bench_zu_json|1|JSON read, property text (plain Parse)|BM_ZuParse|BM_RapidJsonParse<rapidjson::kParseDefaultFlags>
bench_zu_json|1|JSON write, compact|BM_ZuWrite/0|BM_RapidJsonWrite/0
bench_zu_json|1|JSON write, indented|BM_ZuWrite/1|BM_RapidJsonWrite/1
bench_zuEngineManager_Process|1|skipped frame vs date lookup|BM_SkippedFrame|BM_HostDateOnly
bench_zuEngineManager_Process|1|processed 1080p NV12 frame vs its decimation alone|BM_ProcessedFrame|BM_OpenCvNv12Decimate
bench_zuCommonStorage|1|storage frame 1080p NV12 -> 320x180|BM_StorageFrame/factor:6/team:1/real_time|BM_OpenCvFrame/factor:6/real_time
bench_zuCommonStorage|1|storage frame 1080p NV12 -> 640x360|BM_StorageFrame/factor:3/team:1/real_time|BM_OpenCvFrame/factor:3/real_time
bench_zuPixelConvert|1|decimate YV12 -> 320x180|BM_Engine_Decimate/format:1/w:320/h:180|BM_OpenCV_NearestAndShuffle/format:1/w:320/h:180
bench_zuPixelConvert|1|decimate NV21 -> 320x180|BM_Engine_Decimate/format:5/w:320/h:180|BM_OpenCV_NearestAndShuffle/format:5/w:320/h:180
bench_zuPixelConvert|1|decimate NV12 -> 320x180|BM_Engine_Decimate/format:8/w:320/h:180|BM_OpenCV_NearestAndShuffle/format:8/w:320/h:180
bench_zuPixelConvert|1|decimate NV12 -> 640x360|BM_Engine_Decimate/format:8/w:640/h:360|BM_OpenCV_NearestAndShuffle/format:8/w:640/h:360
bench_zuPixelConvert|1|convert + resize NV12 -> 320x240|BM_Engine_FullSizeAndResize/format:8/w:320/h:240|BM_OpenCV_CvtColorAndResize/format:8/w:320/h:240
bench_zuPixelConvert|1|convert + resize YV12 -> 640x480|BM_Engine_FullSizeAndResize/format:1/w:640/h:480|BM_OpenCV_CvtColorAndResize/format:1/w:640/h:480
bench_zuTrackerManager|1|default pipeline with tracking, 320x240 vtest vs MOG2|BM_PipelineVtest/tracking:1|BM_Mog2Vtest
bench_zuTrackerManager|1|default pipeline without tracking, 320x240 vtest vs MOG2|BM_PipelineVtest/tracking:0|BM_Mog2Vtest
bench_zuTrackerManager|1|main job's settings, 768x576 vtest vs resize + MOG2|BM_PipelineVtestMainJob|BM_Mog2VtestMainJob
bench_zuFramePath|1|processed frame path, 320x240 vtest vs MOG2|BM_EngineVtestFrame|BM_OpenCvMog2VtestFrame
bench_zuFGManager|1|foreground stage 160x120 (frame start excluded) vs MOG2|BM_ForegroundStage/w:160/h:120/workers:1/frame_start:0/manual_time|BM_Mog2/w:160/h:120/workers:1/manual_time
bench_zuFGManager|1|foreground stage 320x240 (frame start excluded) vs MOG2|BM_ForegroundStage/w:320/h:240/workers:1/frame_start:0/manual_time|BM_Mog2/w:320/h:240/workers:1/manual_time
bench_zuFGManager|1|foreground stage 320x240 with frame start vs MOG2|BM_ForegroundStage/w:320/h:240/workers:1/frame_start:1/manual_time|BM_Mog2/w:320/h:240/workers:1/manual_time
bench_zuFGManager|1|foreground stage 640x480 (frame start excluded) vs MOG2|BM_ForegroundStage/w:640/h:480/workers:1/frame_start:0/manual_time|BM_Mog2/w:640/h:480/workers:1/manual_time
bench_zuFGManager|1|foreground stage 640x480 with frame start vs MOG2|BM_ForegroundStage/w:640/h:480/workers:1/frame_start:1/manual_time|BM_Mog2/w:640/h:480/workers:1/manual_time
bench_zuMotionDetection|1|motion detection 320x240, 1 zone vs MOG2|BM_MotionDetection/320/240/1|BM_Mog2Apply/320/240
bench_zuMotionDetection|1|motion detection 640x480, 1 zone vs MOG2|BM_MotionDetection/640/480/1|BM_Mog2Apply/640/480
bench_zuMotionHistory|1|motion history 320x240|BM_MotionHistoryUpdate/320/240/0|BM_MotionHistoryUpdate_OpenCv/320/240
bench_zuMotionHistory|1|motion history 640x480|BM_MotionHistoryUpdate/640/480/0|BM_MotionHistoryUpdate_OpenCv/640/480
bench_zuMotionHistory|1|texture-change mask 320x240|BM_TextureChangeMask/320/240|BM_TextureChangeMask_OpenCv/320/240
bench_zuMotionHistory|1|texture-change mask 640x480|BM_TextureChangeMask/640/480|BM_TextureChangeMask_OpenCv/640/480
bench_zuTextureChange|1|texture-change test 320x240|BM_TextureChange/320/240/0|BM_TextureChange_OpenCv/320/240
bench_zuTextureChange|1|texture-change test 640x480|BM_TextureChange/640/480/0|BM_TextureChange_OpenCv/640/480
bench_zuBlobMerge|1|contour extraction vs labelling, vtest masks|BM_BlobMode/0/0|BM_Label_OpenCv/0
bench_zuBlobManager|1|blob stage 320x240, 5 large blobs|BM_BlobStage/320/240/1/1|BM_BlobStage_OpenCv/320/240/1
bench_zuBlobManager|1|blob stage 320x240, 200 small blobs|BM_BlobStage/320/240/2/1|BM_BlobStage_OpenCv/320/240/2
bench_zuBlobManager|1|blob stage 640x480, near-checkerboard|BM_BlobStage/640/480/4/1|BM_BlobStage_OpenCv/640/480/4
bench_zuRegionLabeler|1|region labeller 320x240, vtest masks|BM_RegionLabeler/320/240/1|BM_RegionLabeler_OpenCv/320/240/1
bench_zuRegionLabeler|1|region labeller 640x480, vtest masks|BM_RegionLabeler/640/480/1|BM_RegionLabeler_OpenCv/640/480/1
bench_zuRuns|1|runs labelling, typical mask|BM_RunsEncodeLabelPaint/1|BM_OpenCvConnectedComponentsWithStats/1/1
bench_zuTrackerOF|1|flow tracker stage vs OpenCV flow, 10 objects|BM_TrackingStageByType/objects:10/type:6|BM_FlowPeer/objects:10/type:6
bench_zuTrackerOF|1|flow tracker stage vs OpenCV flow, 50 objects|BM_TrackingStageByType/objects:50/type:6|BM_FlowPeer/objects:50/type:6
bench_zuTrackerOF|1|flow tracker stage vs OpenCV flow, 200 objects|BM_TrackingStageByType/objects:200/type:6|BM_FlowPeer/objects:200/type:6
bench_zuIntrusionDetector|1|intrusion step, mode 0|BM_IntrusionStep/mode:0|BM_OpenCVShares/mode:0
bench_zuIntrusionDetector|1|intrusion step, mode 2|BM_IntrusionStep/mode:2|BM_OpenCVShares/mode:2
bench_zuCounterManager|1|counting step|BM_CountingStep|BM_OpenCVZones
bench_zuServiceMonitor|1|service measure, occupied|BM_ServiceMeasure/occupied:1|BM_OpenCVServiceMeasure/occupied:1
bench_zuHeatMap|1|heat-map export vs nearest resize|BM_HeatMapExport|BM_HeatMapExport_CvResizeNearest
bench_zuLeftDetectorByFrameDiff|1|left-object frame difference vs MOG2 (colour)|BM_LeftByFrameDiff/neon:0/object:1|BM_MOG2Apply/colour:1
bench_zuLeftDetectorByMotion|1|left-object by motion vs MOG2|BM_LeftByMotion_Frame/1/iterations:2000/manual_time|BM_Mog2Apply/iterations:2000/manual_time
bench_zuFaceDetectorLbp|1|LBP face detection vs CascadeClassifier|BM_ZuFaceDetectorLbp_Detect/real_time|BM_OpenCv_CascadeClassifier_DetectMultiScale/real_time
bench_zuObjectClassifierCNN|1|CNN classification 32x32 vs OpenCV dnn|BM_ClassifierOnTheCallingThread/32|BM_OpenCvDnn/32
bench_zuObjectClassifierCNN|1|CNN classification 64x64 vs OpenCV dnn|BM_ClassifierOnTheCallingThread/64|BM_OpenCvDnn/64
bench_zu_cnn_depthwise|1|depthwise 3x3, 128 ch 75x75 vs OpenCV dnn|BM_EngineNet/model:0|BM_OpenCvDnn/model:0
bench_zu_cnn_depthwise|1|depthwise 3x3, 512 ch 19x19 vs OpenCV dnn|BM_EngineNet/model:1|BM_OpenCvDnn/model:1
bench_zu_cnn_depthwise|1|depthwise-separable backbone 300x300 vs OpenCV dnn|BM_EngineNet/model:2|BM_OpenCvDnn/model:2
bench_zu_cnn_convolution|1|convolution 3x3, 64 ch 56x56 vs sgemm alone|BM_ConvolutionLayer/shape:2|BM_SgemmAlone/shape:2
bench_zu_cnn_convolution|1|convolution 1x1, 64 -> 128 ch 56x56 vs sgemm alone|BM_ConvolutionLayer/shape:5|BM_SgemmAlone/shape:5
bench_zu_cnn_ssd|1|SSD layer, 20 detections vs tensor primitives|BM_SsdLayer/20|BM_SsdPrimitiveRoute/20
bench_zu_locks|1|zu::FastMutex, one thread vs std::mutex|BM_FastMutexGuard/threads:1|BM_StdMutexLockGuard/threads:1
bench_zu_locks|1|zu::Mutex, one thread vs std::mutex|BM_MutexGuard/threads:1|BM_StdMutexLockGuard/threads:1
bench_zu_locks|2|zu::Mutex, 2 threads on 2 cores vs std::mutex|BM_MutexGuard/threads:2|BM_StdMutexLockGuard/threads:2
bench_zu_locks|2|zu::FastMutex, 2 threads on 2 cores vs std::mutex|BM_FastMutexGuard/threads:2|BM_StdMutexLockGuard/threads:2
bench_zu_locks|1|buffer reuse vs malloc/free|BM_BufferReuse|BM_MallocFree
bench_zu_memory_pool|1|pool alloc/free 256 B vs malloc|BM_PoolAllocFree/256/threads:1|BM_MallocFree/256/threads:1
bench_zu_memory_pool|1|pool alloc/free 76800 B vs malloc|BM_PoolAllocFree/76800/threads:1|BM_MallocFree/76800/threads:1
bench_zu_memory_pool|2|pool alloc/free 256 B, 2 threads on 2 cores vs malloc|BM_PoolAllocFree/256/threads:2|BM_MallocFree/256/threads:2
bench_zu_memory_pool|1|pool burst of 64 vs malloc|BM_PoolBurst/threads:1|BM_MallocBurst/threads:1
bench_zu_memory_pool|2|pool burst of 64, 2 threads on 2 cores vs malloc|BM_PoolBurst/threads:2|BM_MallocBurst/threads:2
bench_zu_pool|1|object pool take/return 64 KB vs make_shared|BM_PoolTakeReturn/65536|BM_MakeSharedFresh/65536
bench_zu_pool|1|shared pointer copy|BM_SharedPtrCopy|BM_StdSharedPtrCopy
bench_zuContainers|1|dynamic array append 1000|BM_DynArrayAppend/1000|BM_VectorPushBack/1000
bench_zuContainers|1|keyed array lookup 64|BM_KeyedArrayLookup/64|BM_StdMapLookup/64
bench_zu_encrypted_binary_stream|1|encrypted read vs plain read|BM_EncryptedRead|BM_PlainRead
EOF
)
if [ -n "$filter" ]; then pairs=$(grep -E -- "$filter" <<<"$pairs" || true); fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# One run per program and core count, with the rows it is asked for.
while IFS='|' read -r prog cores; do
  [ -x "$bench_dir/$prog" ] || continue
  rows=$(awk -F'|' -v p="$prog" -v c="$cores" '$1 == p && $2 == c {print $4; print $5}' <<<"$pairs" |
         sort -u)
  # Exact names: regular-expression characters in them are escaped.
  regex=$(sed -e 's/[][\.*^$+?(){}|]/\\&/g' <<<"$rows" | paste -sd'|')
  cpus=$([ "$cores" = 2 ] && echo "$cpus2" || echo "$cpu1")
  echo "running $prog on core(s) $cpus ..." >&2
  taskset -c "$cpus" "$bench_dir/$prog" --benchmark_filter="^($regex)\$" \
      --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" \
      --benchmark_out="$results/$prog.$cores.json" --benchmark_out_format=json > /dev/null 2>&1 ||
    echo "  $prog exited with an error (its rows that ran are kept)" >&2
done < <(awk -F'|' '{print $1 "|" $2}' <<<"$pairs" | awk '!seen[$0]++')

PAIRS="$pairs" RESULTS="$results" CPU1="$cpu1" CPUS2="$cpus2" python3 - <<'PY'
import json, os

results = os.environ["RESULTS"]
times = {}    # (program, cores) -> row -> fastest repetition in ns
notes = {}    # (program, cores) -> row -> label or error
for name in os.listdir(results):
    prog, cores, _ = name.rsplit(".", 2)
    try:
        with open(os.path.join(results, name)) as f:
            data = json.load(f)
    except (OSError, ValueError):
        continue
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    t, n = times.setdefault((prog, cores), {}), notes.setdefault((prog, cores), {})
    for b in data.get("benchmarks", []):
        row = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            n[row] = b.get("error_message", "error")
            continue
        if b.get("run_type", "iteration") != "iteration":
            continue
        ns = b["real_time"] * scale.get(b.get("time_unit", "ns"), 1.0)
        t[row] = min(t.get(row, ns), ns)

def show(ns):
    if ns is None:
        return "-"
    for unit, div in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= div:
            return f"{ns / div:.3g} {unit}"
    return f"{ns:.3g} ns"

print(f"cores: {os.environ['CPU1']} (one-core rows), {os.environ['CPUS2']} (two-core rows); "
      "fastest of the repetitions")
print("| work | engine | peer | ratio (peer/engine) |")
print("|---|---|---|---|")
for line in os.environ["PAIRS"].splitlines():
    if not line.strip():
        continue
    prog, cores, work, engine, peer = line.split("|")
    t = times.get((prog, cores), {})
    n = notes.get((prog, cores), {})
    te, tp = t.get(engine), t.get(peer)
    ratio = f"{tp / te:.2f}" if te and tp else "-"
    why = [f"{r}: {n[r]}" for r in (engine, peer) if r in n]
    cell_e = f"{show(te)} `{engine}`"
    cell_p = f"{show(tp)} `{peer}`"
    print(f"| {work} | {cell_e} | {cell_p} | {ratio}{' (' + '; '.join(why) + ')' if why else ''} |")
PY
