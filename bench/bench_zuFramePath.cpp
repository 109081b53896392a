// The processed-frame path on real video: 320x240 BGR frames of vtest.avi through the whole
// default pipeline (frame start, motion history and every stage after it: foreground, blobs,
// tracking, events), beside OpenCV's MOG2 background subtractor's apply on the same frames in
// the same order, both on one thread. Both sides learn on the first kFirst frames before timing
// (the engine's background is learned after two seconds), so the steady state is timed; the
// timed frames then run forwards and backwards over frames kFirst .. kLast, so the scene never
// jumps.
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

constexpr int kW = 320, kH = 240, kFirst = 60, kLast = 360;

// Frames 0 .. kLast of the video, scaled to 320x240 once, before any timing.
const std::vector<cv::Mat>& vtestFrames() {
  static const std::vector<cv::Mat> frames = zuBenchLoadVtest(kLast + 1, kW, kH);
  return frames;
}

void BM_EngineVtestFrame(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = vtestFrames();
  if (static_cast<int>(frames.size()) <= kFirst + 1) {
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
  for (int i = 0; i < kFirst; ++i, ts += 40)
    zuEngineManager_Process(engine, &planes[static_cast<size_t>(i)], nullptr, nullptr, nullptr, ts);
  long i = 0;
  for (auto _ : state) {
    const size_t f =
        static_cast<size_t>(zuBenchPingPong(i++, kFirst, static_cast<int>(planes.size())));
    benchmark::DoNotOptimize(
        zuEngineManager_Process(engine, &planes[f], nullptr, nullptr, nullptr, ts));
    ts += 40;
  }
  state.SetItemsProcessed(state.iterations());
  zuEngineManager_Release(&engine);
}
BENCHMARK(BM_EngineVtestFrame)->Unit(benchmark::kMicrosecond);

void BM_OpenCvMog2VtestFrame(benchmark::State& state) {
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
    const int f = zuBenchPingPong(i++, kFirst, static_cast<int>(frames.size()));
    mog2->apply(frames[static_cast<size_t>(f)], fg);
    benchmark::DoNotOptimize(fg.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvMog2VtestFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
