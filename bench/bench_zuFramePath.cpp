// The processed-frame path on real video: 320x240 BGR frames of vtest.avi through the whole
// pipeline (frame start, motion history and every stage after it), beside OpenCV's MOG2
// background subtractor's apply on the same frames, both on one thread. The ratio of the two is
// the share of a MOG2 frame the engine's own per-frame work takes before any analysis runs.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

#include "vtest_frames.h"
#include "zu_bench_main.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kW = 320, kH = 240, kFrames = 64;

// The first kFrames frames of the video, scaled to 320x240 once, before any timing.
const std::vector<cv::Mat>& vtestFrames() {
  static const std::vector<cv::Mat> frames = zuBenchLoadVtest(kFrames, kW, kH);
  return frames;
}

void BM_EngineVtestFrame(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = vtestFrames();
  if (frames.empty()) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  // The worker team has one member unless a host asks for more.
  zuEngine* engine = zuBenchVtestEngine(kW, kH);
  if (engine == nullptr) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  std::vector<iImage> planes = zuBenchPlanes(frames);
  uint32_t ts = 0;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        zuEngineManager_Process(engine, &planes[i], nullptr, nullptr, nullptr, ts));
    ts += 40;
    i = (i + 1) % planes.size();
  }
  state.SetItemsProcessed(state.iterations());
  zuEngineManager_Release(&engine);
}
BENCHMARK(BM_EngineVtestFrame)->Unit(benchmark::kMicrosecond);

void BM_OpenCvMog2VtestFrame(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = vtestFrames();
  if (frames.empty()) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2();
  cv::Mat fg;
  size_t i = 0;
  for (auto _ : state) {
    mog2->apply(frames[i], fg);
    benchmark::DoNotOptimize(fg.data);
    i = (i + 1) % frames.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvMog2VtestFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
