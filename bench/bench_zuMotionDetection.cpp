// Motion detection's per-frame step (gradients of two history frames, the texture-change test,
// the zone levels) at 320x240 and 640x480 with 0, 1 and 8 zones, beside OpenCV's MOG2 background
// subtractor applied to the same luminance frames of vtest.avi: both take one frame in and give
// one mask of the frame's size. The step reads its frames from the per-frame storage of an
// engine instance; the history insert of each new frame is kept out of the timing. Before
// timing, both masks are checked to agree on where things moved. Rates are frames per second;
// everything runs on one thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <vector>

#include "vtest_frames.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuEngineClock.h"
#include "zuMotionDetection.h"
#include "zu_bench_main.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kFrames = 120;

// The luminance frames of the benchmark's size; false (the benchmark skipped) without the video.
bool grayFrames(benchmark::State& state, std::vector<cv::Mat>* out) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  for (const cv::Mat& f : zuBenchLoadVtest(kFrames, w, h)) {
    cv::Mat g;
    cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
    out->push_back(g);
  }
  if (out->size() >= 70) return true;
  state.SkipWithError("vtest.avi not available");
  return false;
}

// An engine instance whose motion step is driven frame by frame from the test's frames.
struct MotionRig {
  zuEngine* engine = nullptr;
  zuMotionDetection* module = nullptr;
  std::vector<cv::Mat> masks;
  uint32_t host = 1000;
  int next = 0;

  MotionRig(int w, int h, int zones) {
    // Preset 5: the internal size is the frame size.
    engine = zuEngineManager_Init();
    if (engine == nullptr || zuEngineManager_SetVideoFormat(engine, 0, w, h, 5) != 1) return;
    module = static_cast<zuMotionDetection*>(engine->modules[ZU_SLOT_MOTION_DETECTION]);
    const int32_t on = 1;
    zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_MOTION_ENABLED, &on);
    // One zone over the walkway, or eight tiles of the frame (4 x 2).
    for (int k = 0; k < zones; ++k) {
      masks.emplace_back(h, w, CV_8UC1, cv::Scalar(0));
      const cv::Rect r = zones == 1 ? cv::Rect(w / 16, h * 7 / 24, w * 13 / 16, h / 4)
                                    : cv::Rect((k % 4) * w / 4, (k / 4) * h / 2, w / 4, h / 2);
      masks.back()(r).setTo(255);
      iMotionDetector z{1, 85, 1, {masks.back().data, static_cast<uint32_t>(w * h),
                                   static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                   static_cast<uint32_t>(w)}};
      zuEngineManager_CollectionProperty_SetElement(engine, I_PROP_MOTION_DETECTOR_COLLECTION,
                                                    k + 1, &z);
    }
  }
  ~MotionRig() { zuEngineManager_Release(&engine); }

  // The next frame into the history, 40 ms after the one before.
  void push(const std::vector<cv::Mat>& frames) {
    zuAllData* data = engine->allData;
    host += 40;
    zuEngineClock_Update(&data->commonData->clock, host, nullptr);
    uint32_t now = 0;
    zuEngineClock_GetNow(&data->commonData->clock, &now);
    IplImage header = cvIplImage(frames[static_cast<size_t>(next)]);
    next = (next + 1) % static_cast<int>(frames.size());
    zuCommonStorage_HistoryInsert(
        static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]), now, &header,
        nullptr);
  }
  cv::Mat motion() const {
    const ZuImage* m = module->motion;
    return cv::Mat(m->height, m->width, CV_8UC1, m->imageData, static_cast<size_t>(m->widthStep));
  }
};

// Share of the step's motion pixels that lie on (or next to) MOG2's foreground, frame 60.
double agreement(MotionRig& rig, const std::vector<cv::Mat>& frames) {
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  cv::Mat fg;
  for (int i = 0; i <= 60; ++i) {
    rig.push(frames);
    zuMotionDetection_Process(rig.module);
    mog->apply(frames[static_cast<size_t>(i)], fg);
  }
  if (rig.module->motion == nullptr) return 0.0;
  const cv::Mat ours = rig.motion();
  if (ours.size() != fg.size()) return 0.0;
  cv::Mat near;
  cv::dilate(fg > 127, near, cv::Mat(), cv::Point(-1, -1), 4);
  const int changed = cv::countNonZero(ours);
  cv::Mat both;
  cv::bitwise_and(ours, near, both);
  return changed > 0 ? static_cast<double>(cv::countNonZero(both)) / changed : 0.0;
}

void BM_MotionDetection(benchmark::State& state) {
  std::vector<cv::Mat> frames;
  if (!grayFrames(state, &frames)) return;
  MotionRig rig(frames[0].cols, frames[0].rows, static_cast<int>(state.range(2)));
  if (rig.module == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  const double agree = agreement(rig, frames);
  if (agree < 0.5) {
    state.SkipWithError("the motion image does not follow MOG2's foreground");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    rig.push(frames);
    state.ResumeTiming();
    benchmark::DoNotOptimize(zuMotionDetection_Process(rig.module));
  }
  state.counters["on_mog2_fg"] = agree;
  state.SetItemsProcessed(state.iterations());
}

void BM_Mog2Apply(benchmark::State& state) {
  std::vector<cv::Mat> frames;
  if (!grayFrames(state, &frames)) return;
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  cv::Mat fg;
  for (int i = 0; i < 60; ++i) mog->apply(frames[static_cast<size_t>(i)], fg);
  size_t next = 60;
  for (auto _ : state) {
    mog->apply(frames[next], fg);
    next = (next + 1) % frames.size();
    benchmark::DoNotOptimize(fg.data);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MotionDetection)
    ->Args({320, 240, 0})
    ->Args({320, 240, 1})
    ->Args({320, 240, 8})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({640, 480, 8})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mog2Apply)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
