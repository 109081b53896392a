// The object classifier's per-frame step (records, visits under the time credit, one CNN job on
// the worker pool waited for, the vote update and the decisions) on the tracked walkers of
// vtest.avi at 320x240, beside OpenCV's MOG2 background subtractor applied to the same frames:
// the cost classification adds to a frame next to the cost of a plain foreground stage. The
// engine first tracks 150 frames with classification off; the timed loop then runs the
// classifier's step on the last frame's objects with the engine clock advancing 40 ms a frame,
// so each object is due for the network every 200 ms, as in a live stream; a decided object is
// no longer sent unless classification is continuous (argument 1: property 1409 on). The network is the
// trained one of models/ZU_ENGINE_LIB.wdat (the benchmark is skipped without it). Rates are
// frames per second; everything runs on one thread besides the pool's single worker, which the
// step waits for.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "ObjClassification/zuClassifierCNNThreadPool.h"
#include "ObjClassification/zuObjectClassifier.h"
#include "ObjClassification/zuObjectClassifierHOG.h"
#include "ObjectDetection/zuObject.h"
#include "vtest_frames.h"
#include "zu_bench_mog2.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuEngineClock.h"
#include "zu_bench_main.h"

namespace {

constexpr int kW = 320, kH = 240, kWarmFrames = 150;

std::string modelsDir() {
  std::string here = __FILE__;
  const size_t slash = here.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/../models/";
}

struct ClassifierRig {
  zuEngine* engine = nullptr;
  zuObjectClassifierHOG* hog = nullptr;
  uint32_t host = 0;
  std::string why;

  explicit ClassifierRig(const std::vector<cv::Mat>& frames) {
    const std::string models = modelsDir();
    if (!std::ifstream(models + "ZU_ENGINE_LIB.wdat").good()) {
      why = "models/ZU_ENGINE_LIB.wdat not in this tree";
      return;
    }
    engine = zuEngineManager_Init();
    if (engine == nullptr || zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0) != 1) {
      why = "no engine";
      return;
    }
    zuEngineManager_StringProperty_SetValue(engine, 901, models.c_str(), int(models.size()) + 1);
    // The walkers are narrower than the default smallest object width at 320x240.
    const float widthMin = 4.0f;
    zuEngineManager_ScalarProperty_SetValue(engine, 421, &widthMin);
    const int32_t mask = 2;
    zuEngineManager_ScalarProperty_SetValue(engine, 1406, &mask);
    std::vector<iImage> planes = zuBenchPlanes(frames);
    for (int i = 0; i < kWarmFrames; ++i) {
      host += 40;
      zuEngineManager_Process(engine, &planes[size_t(i)], nullptr, nullptr, nullptr, host);
    }
    // Classification on: the pool restarts with the network loaded.
    const int32_t on = 1;
    if (zuEngineManager_ScalarProperty_SetValue(engine, 1401, &on) != 1) {
      why = "the network does not load";
      return;
    }
    hog = static_cast<zuObjectClassifier*>(engine->modules[ZU_SLOT_OBJECT_CLASSIFIER])->classifier;
  }
  ~ClassifierRig() {
    if (engine != nullptr) zuEngineManager_Release(&engine);
  }
  int objects() const {
    int n = 0;
    zuObjectList_GetCount(engine->allData->commonData->objectList, &n);
    return n;
  }
  void tick() {
    host += 40;
    zuEngineClock_Update(&engine->allData->commonData->clock, host, nullptr);
  }
};

void BM_ObjectClassifierStep(benchmark::State& state) {
  const std::vector<cv::Mat> frames = zuBenchLoadVtest(kWarmFrames, kW, kH);
  if (int(frames.size()) < kWarmFrames) {
    state.SkipWithError("vtest.avi not available");
    return;
  }
  ClassifierRig rig(frames);
  if (rig.hog == nullptr) {
    state.SkipWithError(rig.why.c_str());
    return;
  }
  const int n = rig.objects();
  // Argument 1: continuous classification (1409), every object stays due every 200 ms.
  rig.engine->allData->inputData->objClassContinuousEnabled = int32_t(state.range(0));
  // Before timing: a few seconds of steps must have classified something as class 2.
  for (int i = 0; i < 100; ++i) {
    rig.tick();
    zuObjectClassifierHOG_Process(rig.hog);
  }
  int decided = 0;
  for (int i = 0; i < n; ++i) {
    zuObject* o = nullptr;
    zuObjectList_GetAt(rig.engine->allData->commonData->objectList, i, &o);
    decided += o != nullptr && o->objClass == 2;
  }
  if (n == 0 || decided == 0) {
    state.SkipWithError(("no walker of " + std::to_string(n) + " was classified before timing").c_str());
    return;
  }
  const uint32_t jobsBefore = rig.hog->pool->classifiedJobs.load();
  for (auto _ : state) {
    rig.tick();
    benchmark::DoNotOptimize(zuObjectClassifierHOG_Process(rig.hog));
  }
  state.counters["objects"] = n;
  state.counters["decided_class2"] = decided;
  state.counters["cnn_jobs_per_frame"] =
      double(rig.hog->pool->classifiedJobs.load() - jobsBefore) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_Mog2Apply(benchmark::State& state) {
  const std::vector<cv::Mat> frames = zuBenchLoadVtest(kWarmFrames, kW, kH);
  if (int(frames.size()) < kWarmFrames) {
    state.SkipWithError("vtest.avi not available");
    return;
  }
  std::vector<cv::Mat> gray;
  for (const cv::Mat& f : frames) {
    cv::Mat g;
    cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
    gray.push_back(g);
  }
  zuBenchMog2Steady(state, gray, 60);
}

BENCHMARK(BM_ObjectClassifierStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Mog2Apply)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
