// The activity detector's per-frame step at 320x240 with one zone (the walkway) and one method
// each: the tracked objects (mask 1), the texture-change region (mask 8), and NPD detections in
// that region (mask 32, with the built-in model, which is empty, and with a one-tree model that
// accepts windows whose middle is much brighter than their corner, so that the scan runs its
// windows). Beside it OpenCV's MOG2 background subtractor applied to the same luminance frames
// of vtest.avi, one frame in per call. The engine instance runs its whole pipeline on each frame
// outside the timing (the activity stage switched off there); the timing holds only the
// activity step on that frame. Before timing, the texture method is checked to find the
// walkers: a region over the walkway in most frames. zone_marked is the share of timed frames
// in which the zone's status is not 0. Everything runs on one thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <vector>

#include "FaceDetection/zuFaceDetectorNpd.h"
#include "vtest_frames.h"
#include "zu_bench_mog2.h"
#include "zuActivityDetector.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zu_bench_main.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kW = 320, kH = 240, kFrames = 120;

// One tree: window pixel (10, 10) at least 3.65 times as bright as pixel (0, 0).
const int32_t kSizes[30] = {20,  24,  29,  35,  41,  50,   60,   72,   86,   103,
                            124, 149, 178, 214, 257, 308,  370,  444,  532,  639,
                            767, 920, 1104, 1325, 1590, 1908, 2290, 2747, 3297, 3956};
const int32_t kRoots[1] = {0};
const double kThresholds[1] = {0.0};
const int32_t kFirst[1] = {210}, kSecond[1] = {0};
const uint8_t kCuts[2] = {0, 200};
const int32_t kLeft[1] = {~0}, kRight[1] = {~1};
const double kLeaves[2] = {1.0, -1.0};
const zuNpdModel kBrightMiddle = {30,     1,       1,     2,     kSizes, kRoots, kThresholds,
                                  kFirst, kSecond, kCuts, kLeft, kRight, kLeaves, nullptr};

bool loadFrames(benchmark::State& state, std::vector<cv::Mat>* bgr, std::vector<cv::Mat>* gray) {
  *bgr = zuBenchLoadVtest(kFrames, kW, kH);
  for (const cv::Mat& f : *bgr) {
    cv::Mat g;
    cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
    gray->push_back(g);
  }
  if (bgr->size() >= 70) return true;
  state.SkipWithError("vtest.avi not available");
  return false;
}

struct ActivityRig {
  zuEngine* engine = nullptr;
  zuActivityDetector* module = nullptr;
  cv::Mat zoneMask;
  std::vector<uint8_t> pixels;
  iImage plane{};
  uint32_t t = 0;
  size_t next = 0;

  ActivityRig(int mask, const zuNpdModel* model) {
    engine = zuEngineManager_Init();
    if (engine == nullptr || zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0) != 1) return;
    module = static_cast<zuActivityDetector*>(engine->modules[ZU_SLOT_ACTIVITY_DETECTOR]);
    const int32_t m = mask;
    zuEngineManager_ScalarProperty_SetValue(engine, 2103, &m);
    zoneMask = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0));
    zoneMask(cv::Rect(20, 70, 260, 60)).setTo(255);  // the walkway
    iActivityDetector z{1, 1, {zoneMask.data, kW * kH, kW, kH, kW}};
    zuEngineManager_CollectionProperty_SetElement(engine, I_PROP_ACTIVITY_DETECTOR_COLLECTION, 1,
                                                  &z);
    if (model != nullptr && module->npd != nullptr) zuFaceDetectorNpd_SetModel(module->npd, model);
    pixels.assign(static_cast<size_t>(kW) * kH * 3, 0);
    plane = {pixels.data(), static_cast<uint32_t>(pixels.size()), kW, kH, kW * 3};
  }
  ~ActivityRig() { zuEngineManager_Release(&engine); }

  // The next frame through the pipeline, the activity stage off.
  void feed(const std::vector<cv::Mat>& bgr) {
    bgr[next].copyTo(cv::Mat(kH, kW, CV_8UC3, pixels.data()));
    next = (next + 1) % bgr.size();
    t += 100;
    engine->allData->inputData->activityEnabled = 0;
    zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t);
    engine->allData->inputData->activityEnabled = 1;
  }
  int status() {
    iActivityDetectorData d{0};
    zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_ACTIVITY_DETECTOR_DATA_COLLECTION,
                                                  1, &d);
    return static_cast<int>(d.m_e_activityStatus);
  }
};

void BM_ActivityStep(benchmark::State& state) {
  std::vector<cv::Mat> bgr, gray;
  if (!loadFrames(state, &bgr, &gray)) return;
  const int mask = static_cast<int>(state.range(0));
  ActivityRig rig(mask, state.range(1) != 0 ? &kBrightMiddle : nullptr);
  if (rig.module == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  // The texture method must find the walkers: a region over the walkway in most frames.
  if (mask == 8) {
    int found = 0;
    std::vector<zuActivityRegion> regions;
    for (int i = 0; i < 60; ++i) {
      rig.feed(bgr);
      zuActivityDetector_ProcessTexture(rig.module, &regions);
      found += i >= 10 && !regions.empty() && regions[0].box.y < 130 &&
               regions[0].box.y + regions[0].box.height > 70;
    }
    if (found < 40) {
      state.SkipWithError("the texture method does not find the walkers");
      return;
    }
  }
  int found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.feed(bgr);
    state.ResumeTiming();
    benchmark::DoNotOptimize(zuActivityDetector_Process(rig.module));
    state.PauseTiming();
    found += rig.status() != 0;
    state.ResumeTiming();
  }
  state.counters["zone_marked"] =
      benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_Mog2Apply(benchmark::State& state) {
  std::vector<cv::Mat> bgr, gray;
  if (!loadFrames(state, &bgr, &gray)) return;
  zuBenchMog2Steady(state, gray, 60);
}

// Arguments: method mask, fixture NPD model (1) or the built-in one (0).
// A fixed count of frames: each one also runs the whole pipeline outside the timing.
BENCHMARK(BM_ActivityStep)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({32, 0})
    ->Args({32, 1})
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mog2Apply)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
