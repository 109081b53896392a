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
  zuEngine* engine = zuEngineManager_Init();
  // Pixel format 0 (packed BGR), preset 0: the internal size equals the input size. The worker
  // team has one member unless a host asks for more.
  if (engine == nullptr || zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0) != 1) {
    state.SkipWithError("engine set-up failed");
    zuEngineManager_Release(&engine);
    return;
  }
  std::vector<iImage> planes;
  for (const cv::Mat& m : frames)
    planes.push_back({m.data, static_cast<uint32_t>(m.total() * 3), kW, kH,
                      static_cast<uint32_t>(m.step)});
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
