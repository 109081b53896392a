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
//
// BM_PipelineVtestMainJob beside BM_Mog2VtestMainJob: the same with the main job's settings
// (scripts/main.sh: the video's own 768x576 BGR frames at scale preset 0, the property document
// config/vtest_main.json applied as the host program applies it, timestamps at the video's
// 10 frames per second), beside the bilinear resize of the same frames to 320x240 followed by
// MOG2's apply.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>
#include <opencv2/videoio.hpp>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tracker_scene.h"
#include "vtest_frames.h"
#include "zu_bench_main.h"
#include "zu_core/zu_document.h"
#include "zu_core/zu_json.h"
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
  timeTrackingStage(state, &scene, k);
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
int pingPong(long i, int size) { return zuBenchPingPong(i, kFirst, size); }

void BM_PipelineVtest(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = vtestFrames();
  if (static_cast<int>(frames.size()) <= kFirst + 1) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  zuEngine* engine = zuBenchVtestEngine(kW, kH);
  if (engine == nullptr) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  std::vector<iImage> planes = zuBenchPlanes(frames);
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

// The main job's input: the video's frames at their own size.
constexpr int kMainW = 768, kMainH = 576, kMainStepMs = 100;

const std::vector<cv::Mat>& vtestMainFrames() {
  static const std::vector<cv::Mat> frames = zuBenchLoadVtest(kLast + 1, kMainW, kMainH);
  return frames;
}

std::string fileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

// The main job's property document applied as the host program applies it: the engine's import
// takes the typed entries; the scalar ones ("float" or "int", among them the untyped tuning
// ids the import skips) go through the scalar setter too. False when a step is refused.
bool applyMainJobSettings(zuEngine* engine) {
  const std::string text = fileText(ZU_BENCH_MAIN_SETTINGS);
  if (text.empty() ||
      zuEngineManager_SetAllProperties(engine, text.c_str(),
                                       static_cast<unsigned>(text.size() + 1)) != 1)
    return false;
  zu::Document doc;
  {
    zu::JsonReader reader;
    reader.parse(text.c_str(), static_cast<uint32_t>(text.size()), doc);
  }
  for (zu::Value e = doc.root().firstValue(); e.isInitialized(); e = e.nextValue()) {
    zu::Value id, type, value;
    if (!e.getValue("id", id) || !e.getValue("type", type) || !e.getValue("value", value) ||
        type.type() != zu::VALUE_STRING)
      continue;
    const std::string kind = type.asString();
    int r = 1;
    if (kind == "float") {
      const float v = static_cast<float>(value.asFloating());
      r = zuEngineManager_ScalarProperty_SetValue(engine, static_cast<int>(id.asInteger()), &v);
    } else if (kind == "int") {
      const int32_t v = static_cast<int32_t>(value.asInteger());
      r = zuEngineManager_ScalarProperty_SetValue(engine, static_cast<int>(id.asInteger()), &v);
    }
    if (r != 1) return false;
  }
  return true;
}

void BM_PipelineVtestMainJob(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = vtestMainFrames();
  if (static_cast<int>(frames.size()) <= kFirst + 1) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  zuEngine* engine = zuBenchVtestEngine(kMainW, kMainH);
  if (engine == nullptr || !applyMainJobSettings(engine)) {
    state.SkipWithError("engine set-up or the main job's settings failed");
    zuEngineManager_Release(&engine);
    return;
  }
  std::vector<iImage> planes = zuBenchPlanes(frames);
  uint32_t ts = 0;
  for (int i = 0; i < kFirst; ++i, ts += kMainStepMs)
    zuEngineManager_Process(engine, &planes[static_cast<size_t>(i)], nullptr, nullptr, nullptr, ts);
  long i = 0;
  int objects = 0;
  for (auto _ : state) {
    const int f = pingPong(i++, static_cast<int>(planes.size()));
    benchmark::DoNotOptimize(zuEngineManager_Process(engine, &planes[static_cast<size_t>(f)],
                                                     nullptr, nullptr, nullptr, ts));
    ts += kMainStepMs;
    int n = 0;
    zuEngineManager_GetObjectsCount(engine, &n);
    objects += n;
  }
  state.counters["objects_per_frame"] =
      benchmark::Counter(static_cast<double>(objects) / static_cast<double>(std::max<long>(i, 1)));
  state.SetItemsProcessed(state.iterations());
  zuEngineManager_Release(&engine);
}
BENCHMARK(BM_PipelineVtestMainJob)->Unit(benchmark::kMicrosecond);

void BM_Mog2VtestMainJob(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = vtestMainFrames();
  if (static_cast<int>(frames.size()) <= kFirst + 1) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2();
  cv::Mat small, fg;
  for (int i = 0; i < kFirst; ++i) {
    cv::resize(frames[static_cast<size_t>(i)], small, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    mog2->apply(small, fg);
  }
  long i = 0;
  for (auto _ : state) {
    const cv::Mat& f = frames[static_cast<size_t>(pingPong(i++, static_cast<int>(frames.size())))];
    cv::resize(f, small, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    mog2->apply(small, fg);
    benchmark::DoNotOptimize(fg.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mog2VtestMainJob)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
