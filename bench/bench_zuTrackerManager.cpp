// The tracking stage and the whole default pipeline with tracking.
//
// BM_TrackingStage: the tracker manager's per-frame step alone (correspondence tracker, object
// update, post-steps) on a synthetic scene of 10, 50 and 200 objects, without and with crossings
// (neighbours sharing one blob, split pixel by pixel); the rest of the frame runs untimed.
//
// BM_PipelineVtest beside BM_Mog2Vtest: the whole default pipeline (foreground, blobs, tracking,
// events, output) per 320x240 frame of vtest.avi after the background is learned, and OpenCV's
// MOG2 alone on the same frames in the same order, both on one thread. The frames run forwards
// and backwards, so the scene never jumps.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

#include "tracker_scene.h"
#include "vtest_frames.h"
#include "zu_bench_main.h"
#include "zuengine/zuEngineManager.h"

namespace {

void BM_TrackingStage(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const bool crossing = state.range(1) != 0;
  TrackerScene scene(objects, crossing ? TrackerScene::kSwingCrossing : TrackerScene::kSwing);
  if (!scene.ok()) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  // Every object tracked and confirmed before timing.
  int k = 0;
  for (; k < 30; ++k) scene.process(k);
  zuInputData* s = scene.live();
  for (auto _ : state) {
    state.PauseTiming();
    s->trackingEnabled = 0;
    scene.process(k++);
    s->trackingEnabled = 1;
    state.ResumeTiming();
    benchmark::DoNotOptimize(zuTrackerManager_Process(scene.tracker()));
  }
  state.counters["objects"] = scene.objectCount();
  state.counters["blobs"] = scene.common()->blobList->count;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackingStage)
    ->ArgsProduct({{10, 50, 200}, {0, 1}})
    ->ArgNames({"objects", "crossing"})
    ->Unit(benchmark::kMicrosecond);

constexpr int kW = 320, kH = 240, kFirst = 60, kLast = 360;

// Frames 0 .. kLast of the video at 320x240, scaled once before any timing.
const std::vector<cv::Mat>& vtestFrames() {
  static const std::vector<cv::Mat> frames = zuBenchLoadVtest(kLast + 1, kW, kH);
  return frames;
}

// Frame order of the timed loop: kFirst .. kLast and back again.
int pingPong(long i, int size) {
  const int span = size - 1 - kFirst;
  const long p = i % (2 * span);
  return kFirst + static_cast<int>(p <= span ? p : 2 * span - p);
}

void BM_PipelineVtest(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = vtestFrames();
  if (static_cast<int>(frames.size()) <= kFirst + 1) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  zuEngine* engine = zuEngineManager_Init();
  if (engine == nullptr || zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0) != 1) {
    state.SkipWithError("engine set-up failed");
    zuEngineManager_Release(&engine);
    return;
  }
  std::vector<iImage> planes;
  for (const cv::Mat& m : frames)
    planes.push_back({m.data, static_cast<uint32_t>(m.total() * 3), kW, kH,
                      static_cast<uint32_t>(m.step)});
  // Argument 0: tracking switched off (property 511), the stages before and after it alone.
  const float tracking = static_cast<float>(state.range(0));
  zuEngineManager_ScalarProperty_SetValue(engine, 511, &tracking);
  uint32_t ts = 0;
  // The background is learned (2 s) and the first walkers are tracked before timing.
  for (int i = 0; i < kFirst; ++i, ts += 40)
    zuEngineManager_Process(engine, &planes[static_cast<size_t>(i)], nullptr, nullptr, nullptr, ts);
  long i = 0;
  int objects = 0, seen = 0;
  for (auto _ : state) {
    const int f = pingPong(i++, static_cast<int>(planes.size()));
    benchmark::DoNotOptimize(
        zuEngineManager_Process(engine, &planes[static_cast<size_t>(f)], nullptr, nullptr, nullptr, ts));
    ts += 40;
    int n = 0;
    zuEngineManager_GetObjectsCount(engine, &n);
    objects += n;
    seen += n > 0;
  }
  state.counters["objects_per_frame"] =
      benchmark::Counter(static_cast<double>(objects) / static_cast<double>(std::max<long>(i, 1)));
  state.SetItemsProcessed(state.iterations());
  zuEngineManager_Release(&engine);
}
BENCHMARK(BM_PipelineVtest)->Arg(1)->Arg(0)->ArgName("tracking")->Unit(benchmark::kMicrosecond);

void BM_Mog2Vtest(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = vtestFrames();
  if (static_cast<int>(frames.size()) <= kFirst + 1) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2();
  cv::Mat fg;
  for (int i = 0; i < kFirst; ++i) mog2->apply(frames[static_cast<size_t>(i)], fg);
  long i = 0;
  for (auto _ : state) {
    mog2->apply(frames[static_cast<size_t>(pingPong(i++, static_cast<int>(frames.size())))], fg);
    benchmark::DoNotOptimize(fg.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mog2Vtest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
