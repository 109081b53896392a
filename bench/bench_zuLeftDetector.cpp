// The full default pipeline on 320x240 BGR frames of vtest.avi with the left/removed-object
// detector switched on and one zone over the walkway, beside the same pipeline with the
// detector off and beside OpenCV's MOG2 background subtractor's apply on the same frames, all on
// one thread. Before timing, the engine's foreground is checked to lie on MOG2's foreground, so
// both sides do comparable work on the same frames. Rates are frames per second.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <vector>

#include "vtest_frames.h"
#include "zu_bench_mog2.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zu_bench_main.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kW = 320, kH = 240, kFrames = 64, kWarmup = 60;

const std::vector<cv::Mat>& vtestFrames() {
  static const std::vector<cv::Mat> frames = zuBenchLoadVtest(kFrames, kW, kH);
  return frames;
}

// An engine with the detector on or off; with it on, one zone (the walkway) that takes both
// kinds.
struct LeftPipeline {
  zuEngine* engine = nullptr;
  cv::Mat zone;
  std::vector<iImage> planes;
  uint32_t ts = 0;
  size_t next = 0;

  explicit LeftPipeline(bool enabled) {
    engine = zuBenchVtestEngine(kW, kH);
    if (engine == nullptr) return;
    planes = zuBenchPlanes(vtestFrames());
    if (!enabled) return;
    const int32_t on = 1;
    zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_ENABLE_OBJECT_LEFT_REMOVED, &on);
    zone = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0));
    zone(cv::Rect(0, kH / 3, kW, kH / 2)).setTo(255);
    iLeftRemovedDetector z{1, 1, 1,
                           {zone.data, static_cast<uint32_t>(zone.total()),
                            static_cast<uint32_t>(kW), static_cast<uint32_t>(kH),
                            static_cast<uint32_t>(kW)}};
    if (zuEngineManager_CollectionProperty_SetElement(
            engine, I_PROP_LEFT_REMOVED_DETECTOR_COLLECTION, 1, &z) != 1)
      zuEngineManager_Release(&engine);
  }
  ~LeftPipeline() { zuEngineManager_Release(&engine); }

  int step() {
    const int r = zuEngineManager_Process(engine, &planes[next], nullptr, nullptr, nullptr, ts);
    ts += 40;
    next = (next + 1) % planes.size();
    return r;
  }
  cv::Mat foreground() const {
    const ZuImage* m = engine->allData->commonData->fgMask;
    return cv::Mat(m->height, m->width, CV_8UC1, m->imageData, static_cast<size_t>(m->widthStep));
  }
};

// Share of the engine's foreground pixels that lie on (or next to) MOG2's foreground after the
// warm-up frames.
double agreement(LeftPipeline& p) {
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  cv::Mat fg;
  for (int i = 0; i < kWarmup; ++i) {
    p.step();
    mog->apply(vtestFrames()[static_cast<size_t>(i)], fg);
  }
  const cv::Mat ours = p.foreground() > 0;
  if (ours.size() != fg.size()) return 0.0;
  cv::Mat near, both;
  cv::dilate(fg > 127, near, cv::Mat(), cv::Point(-1, -1), 4);
  cv::bitwise_and(ours, near, both);
  const int n = cv::countNonZero(ours);
  return n > 0 ? static_cast<double>(cv::countNonZero(both)) / n : 0.0;
}

void pipeline(benchmark::State& state, bool enabled) {
  if (vtestFrames().size() < static_cast<size_t>(kWarmup)) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  LeftPipeline p(enabled);
  if (p.engine == nullptr) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  const double agree = agreement(p);
  if (agree < 0.5) {
    state.SkipWithError("the engine's foreground does not follow MOG2's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(p.step());
  state.counters["fg_on_mog2"] = agree;
  state.SetItemsProcessed(state.iterations());
}

void BM_PipelineLeftDetector(benchmark::State& state) { pipeline(state, true); }
BENCHMARK(BM_PipelineLeftDetector)->Unit(benchmark::kMicrosecond);

void BM_PipelineWithoutLeftDetector(benchmark::State& state) { pipeline(state, false); }
BENCHMARK(BM_PipelineWithoutLeftDetector)->Unit(benchmark::kMicrosecond);

void BM_Mog2Apply(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = vtestFrames();
  if (frames.size() < static_cast<size_t>(kWarmup)) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  zuBenchMog2Steady(state, frames, kWarmup);
}
BENCHMARK(BM_Mog2Apply)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
