// The foreground stage (the manager's extraction step and its learn step at the end of the
// frame) on frames of the sample video vtest.avi, beside OpenCV's MOG2 background subtractor on
// the same frames, at 160x120, 320x240 and 640x480, with one and with four workers (OpenCV's
// thread count follows). Both sides have learned on the same 150 frames before timing, then run
// the same frames back and forth; each writes one 8-bit mask of the frame size per frame. The
// time is per frame (manual timing of the stage alone); max_ms is the slowest frame.
//
// The storage's frame start and end run around the engine's stage as the pipeline runs them
// around it; the stages between them (blobs, objects, events) are left out. The frame start
// makes the colour frame and the luminance the stage consumes (MOG2 converts inside apply):
// rows with frame_start:1 time it with the stage, rows with frame_start:0 leave it out. Rows
// with four workers need four cores (their label says so) and are skipped with fewer.
//
// BM_TextureExtractor: the texture foreground extractor's step per working mode at 320x240.
//
// BM_ShadowRemoval: the extraction step followed by the shadow step at 320x240, with shadow
// removal off (its per-frame init only) and on, on the same frames; the learn step runs untimed.
// shadow_ms is the shadow step alone, shadow_share the part of the foreground pixels it marked.
//
// BM_AdaptiveStage: the same stage with the adaptive block model (user mode 2) at the three
// sizes on one thread, beside BM_ForegroundStage and BM_Mog2 with one worker; prune:1 makes
// every timed frame one with a full pruning pass (the model runs one every two seconds).
// BM_AdaptiveMemory: the pool bytes of one adaptive model at each size and their share in
// its group records.
//
// BM_Extractor: the envelope kinds of the block model, the frame-difference and the sample-based
// extractors at 320x240 (variants 0 to 5: kind 0 colour, kind 0 grey, kind 1 colour, kind 1
// grey, frame difference, sample model), to be read beside BM_Mog2 at 320x240 with one worker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>
#include <opencv2/videoio.hpp>

#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_ABFG.h"
#include "FGExtractors/zuFGManager_TextureFg.h"
#include "zu_bench_cores.h"
#include "zu_bench_main.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuEngineManager.h"
#include "zuEngineManager_Process.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zu_core/zu_memory_pool.h"

namespace {

constexpr int kLearnFrames = 150, kTimedFrames = 100;

const std::vector<cv::Mat>& videoFrames() {
  static std::vector<cv::Mat> frames = [] {
    std::vector<cv::Mat> out;
    cv::VideoCapture cap;
    for (const char* p : {"/usr/share/doc/opencv-doc/examples/data/vtest.avi",
                          "/usr/share/opencv4/samples/data/vtest.avi", "build/vtest.avi"})
      if (cap.open(p)) break;
    for (cv::Mat f; out.size() < kLearnFrames + kTimedFrames && cap.read(f);) out.push_back(f.clone());
    return out;
  }();
  return frames;
}

std::vector<cv::Mat> framesAt(int w, int h) {
  std::vector<cv::Mat> out;
  for (const cv::Mat& f : videoFrames()) {
    cv::Mat s;
    cv::resize(f, s, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    out.push_back(s);
  }
  return out;
}

// The frame's clock, planes and storage frame start, as the pipeline has them before its stages.
void frameStart(zuEngine* e, cv::Mat& frame, uint32_t ts) {
  iImage p{frame.data, static_cast<uint32_t>(frame.total() * 3), static_cast<uint32_t>(frame.cols),
           static_cast<uint32_t>(frame.rows), static_cast<uint32_t>(frame.step)};
  int process = 0;
  zuEngineManager_FrameRateGate(e, ts, &process);
  zuEngineManager_CheckPlanes(e, &p, nullptr, nullptr);
  zuCommonStorage* storage = static_cast<zuCommonStorage*>(e->modules[ZU_SLOT_COMMON_STORAGE]);
  storage->colorValid = 0;
  storage->bgrValid = 0;
  zuCommonStorage_FrameStart(storage);
}

// One frame through the engine up to and around the foreground stage; the stage's seconds
// (with the frame start when withFrameStart is set).
double engineFrame(zuEngine* e, cv::Mat& frame, uint32_t ts, bool withFrameStart = false) {
  const auto start = std::chrono::steady_clock::now();
  frameStart(e, frame, ts);
  zuFGManager* fg = static_cast<zuFGManager*>(e->modules[ZU_SLOT_FG_MANAGER]);
  const auto t0 = withFrameStart ? start : std::chrono::steady_clock::now();
  zuFGManager_Process_int(fg);
  zuFGManager_Learn_int(fg);
  const auto t1 = std::chrono::steady_clock::now();
  zuCommonStorage_FrameEnd(e->allData);
  return std::chrono::duration<double>(t1 - t0).count();
}

// Frames learned first, then timed back and forth over the rest.
size_t timedIndex(int64_t n) {
  const int64_t period = 2 * (kTimedFrames - 1);
  const int64_t k = n % period;
  return static_cast<size_t>(kLearnFrames + (k < kTimedFrames ? k : period - k));
}

void reportMax(benchmark::State& state, double maxSeconds) {
  state.counters["max_ms"] = maxSeconds * 1e3;
  state.SetItemsProcessed(state.iterations());
}

// Whether the block model has learned and the mask has the frame size; else the benchmark is
// skipped and the instance released.
bool learned(benchmark::State& state, zuEngine** e, int w, int h) {
  const ZuImage* mask = (*e)->allData->commonData->fgMask;
  if (static_cast<zuFGManager*>((*e)->modules[ZU_SLOT_FG_MANAGER])->bfg->learned && mask &&
      mask->width == w && mask->height == h)
    return true;
  state.SkipWithError("the block model did not learn");
  zuEngineManager_Release(e);
  return false;
}

void BM_ForegroundStage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int workers = static_cast<int>(state.range(2));
  const bool withFrameStart = state.range(3) != 0;
  if (!zuBenchNeedCores(state, workers)) return;
  std::vector<cv::Mat> frames = framesAt(w, h);
  if (frames.size() < kLearnFrames + kTimedFrames) {
    state.SkipWithError("vtest.avi not available");
    return;
  }
  zuEngine* e = zuEngineManager_Init();
  if (!e || zuEngineManager_SetVideoFormat(e, 0, w, h, 5) != 1) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  const int32_t team = workers;
  zuEngineManager_ScalarProperty_SetValue(e, I_PROP_DETECTION_THREAD_NUM, &team);
  cv::setNumThreads(workers);  // the OpenCV calls inside the stage get the same threads
  uint32_t ts = 1000;
  for (int i = 0; i < kLearnFrames; ++i, ts += 100) engineFrame(e, frames[i], ts);
  if (!learned(state, &e, w, h)) return;
  double maxSeconds = 0.0;
  int64_t n = 0;
  for (auto _ : state) {
    const double s = engineFrame(e, frames[timedIndex(n++)], ts, withFrameStart);
    ts += 100;
    maxSeconds = std::max(maxSeconds, s);
    state.SetIterationTime(s);
  }
  reportMax(state, maxSeconds);
  zuEngineManager_Release(&e);
  cv::setNumThreads(1);
}

void BM_Mog2(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int workers = static_cast<int>(state.range(2));
  if (!zuBenchNeedCores(state, workers)) return;
  std::vector<cv::Mat> frames = framesAt(w, h);
  if (frames.size() < kLearnFrames + kTimedFrames) {
    state.SkipWithError("vtest.avi not available");
    return;
  }
  cv::setNumThreads(workers);
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  cv::Mat mask;
  for (int i = 0; i < kLearnFrames; ++i) mog->apply(frames[i], mask);
  if (mask.cols != w || mask.rows != h || mask.type() != CV_8UC1) {
    state.SkipWithError("MOG2 mask of another size");
    return;
  }
  double maxSeconds = 0.0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    mog->apply(frames[timedIndex(n++)], mask);
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    maxSeconds = std::max(maxSeconds, s);
    state.SetIterationTime(s);
  }
  reportMax(state, maxSeconds);
  cv::setNumThreads(1);
}

// Memory of one instance per scale preset (320x240, 240x180, 160x120, 640x480, 80x60, 120x90)
// from 640x480 BGR frames, after learning and a few frames more: instance_MB is every pool block
// the instance holds, fg_MB the block model's images. The time is that of set-up and frames.
void BM_InstanceMemory(benchmark::State& state) {
  const int preset = static_cast<int>(state.range(0));
  std::vector<cv::Mat> frames = framesAt(640, 480);
  if (frames.size() < kLearnFrames) {
    state.SkipWithError("vtest.avi not available");
    return;
  }
  double instanceBytes = 0.0, fgBytes = 0.0;
  for (auto _ : state) {
    const size_t before = zuMemLiveBytes();
    zuEngine* e = zuEngineManager_Init();
    if (!e || zuEngineManager_SetVideoFormat(e, 0, 640, 480, preset) != 1) {
      state.SkipWithError("engine set-up failed");
      return;
    }
    uint32_t ts = 1000;
    for (int i = 0; i < 60; ++i, ts += 100) {
      iImage p{frames[i].data, static_cast<uint32_t>(frames[i].total() * 3), 640, 480,
               static_cast<uint32_t>(frames[i].step)};
      zuEngineManager_Process(e, &p, nullptr, nullptr, nullptr, ts);
    }
    instanceBytes = static_cast<double>(zuMemLiveBytes() - before);
    const zuFGManager_BFG* m = static_cast<zuFGManager*>(e->modules[ZU_SLOT_FG_MANAGER])->bfg;
    fgBytes = sizeof(zuFGManager_BFG);
    for (const ZuImage* img : {m->lowColour, m->highColour, m->lowGray, m->highGray, m->background,
                               m->gradMeanX, m->gradMeanY, m->learnCount, m->learnCountSaved,
                               m->candidateMask, m->difference, m->histograms, m->changeAge,
                               m->repairMask})
      if (img) fgBytes += img->imageSize;
    state.counters["internal_w"] = e->allData->commonData->internalWidth;
    zuEngineManager_Release(&e);
  }
  state.counters["instance_MB"] = instanceBytes / (1024.0 * 1024.0);
  state.counters["fg_MB"] = fgBytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_InstanceMemory)->DenseRange(0, 6)->Iterations(1)->Unit(benchmark::kMillisecond);

// The extraction step and the shadow step of one frame, as the pipeline runs them; the seconds of
// both and of the shadow step alone. The learn step runs after them, untimed.
struct ShadowTimes {
  double stage = 0.0, shadow = 0.0;
};
ShadowTimes shadowFrame(zuEngine* e, cv::Mat& frame, uint32_t ts) {
  frameStart(e, frame, ts);
  zuFGManager* fg = static_cast<zuFGManager*>(e->modules[ZU_SLOT_FG_MANAGER]);
  const auto t0 = std::chrono::steady_clock::now();
  zuFGManager_Process_int(fg);
  const auto t1 = std::chrono::steady_clock::now();
  zuEngine_ShadowStep(e);
  const auto t2 = std::chrono::steady_clock::now();
  zuFGManager_Learn_int(fg);
  zuCommonStorage_FrameEnd(e->allData);
  return {std::chrono::duration<double>(t2 - t0).count(),
          std::chrono::duration<double>(t2 - t1).count()};
}

void BM_ShadowRemoval(benchmark::State& state) {
  const int w = 320, h = 240;
  const float on = static_cast<float>(state.range(0));
  std::vector<cv::Mat> frames = framesAt(w, h);
  if (frames.size() < kLearnFrames + kTimedFrames) {
    state.SkipWithError("vtest.avi not available");
    return;
  }
  zuEngine* e = zuEngineManager_Init();
  if (!e || zuEngineManager_SetVideoFormat(e, 0, w, h, 5) != 1 ||
      e->modules[ZU_SLOT_SHADOW] == nullptr ||
      zuEngineManager_ScalarProperty_SetValue(e, 121, &on) != 1) {
    state.SkipWithError("engine set-up failed");
    zuEngineManager_Release(&e);
    return;
  }
  cv::setNumThreads(1);
  uint32_t ts = 1000;
  for (int i = 0; i < kLearnFrames; ++i, ts += 100) shadowFrame(e, frames[i], ts);
  if (!learned(state, &e, w, h)) return;
  const ZuImage* mask = e->allData->commonData->fgMask;
  double maxSeconds = 0.0, shadowSeconds = 0.0, shadowPixels = 0.0, fgPixels = 0.0;
  int64_t n = 0;
  for (auto _ : state) {
    const ShadowTimes s = shadowFrame(e, frames[timedIndex(n++)], ts);
    ts += 100;
    maxSeconds = std::max(maxSeconds, s.stage);
    shadowSeconds += s.shadow;
    state.SetIterationTime(s.stage);
    const cv::Mat m(h, w, CV_8UC1, mask->imageData, mask->widthStep);
    shadowPixels += cv::countNonZero(m == 64);
    fgPixels += cv::countNonZero(m);
  }
  reportMax(state, maxSeconds);
  state.counters["shadow_ms"] = n > 0 ? shadowSeconds * 1e3 / n : 0.0;
  state.counters["shadow_share"] = fgPixels > 0 ? shadowPixels / fgPixels : 0.0;
  zuEngineManager_Release(&e);
}
BENCHMARK(BM_ShadowRemoval)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("shadow")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The other extractors at 320x240 on one worker, beside BM_Mog2/w:320/h:240/workers:1: the
// block model's envelope kinds (0 and 1, colour and grey format), the frame-difference extractor
// and the sample-based extractor, each after the same 150 learning frames, timed as the stage.
void BM_Extractor(benchmark::State& state) {
  struct Variant {
    int extractor, kind, format;
  };
  static const Variant kVariants[] = {{0, 0, 1}, {0, 0, 3}, {0, 1, 1}, {0, 1, 3}, {3, 2, 1}, {9, 2, 1}};
  const Variant v = kVariants[state.range(0)];
  const int w = 320, h = 240;
  std::vector<cv::Mat> frames = framesAt(w, h);
  if (frames.size() < kLearnFrames + kTimedFrames) {
    state.SkipWithError("vtest.avi not available");
    return;
  }
  zuEngine* e = zuEngineManager_Init();
  const float kind = static_cast<float>(v.kind), format = static_cast<float>(v.format);
  const float extractor = static_cast<float>(v.extractor);
  if (!e || zuEngineManager_SetVideoFormat(e, 0, w, h, 5) != 1 ||
      zuEngineManager_ScalarProperty_SetValue(e, 206, &kind) != 1 ||
      zuEngineManager_ScalarProperty_SetValue(e, 219, &format) != 1 ||
      zuEngineManager_ScalarProperty_SetValue(e, 114, &extractor) != 1) {
    state.SkipWithError("engine set-up failed");
    zuEngineManager_Release(&e);
    return;
  }
  cv::setNumThreads(1);
  uint32_t ts = 1000;
  for (int i = 0; i < kLearnFrames; ++i, ts += 100) engineFrame(e, frames[i], ts);
  if (v.extractor == 0 && !learned(state, &e, w, h)) return;
  double maxSeconds = 0.0, fgPixels = 0.0;
  int64_t n = 0;
  for (auto _ : state) {
    const double s = engineFrame(e, frames[timedIndex(n++)], ts);
    ts += 100;
    maxSeconds = std::max(maxSeconds, s);
    fgPixels += e->allData->commonData->fgPixelCount;
    state.SetIterationTime(s);
  }
  reportMax(state, maxSeconds);
  state.counters["fg_share"] = n > 0 ? fgPixels / (static_cast<double>(n) * w * h) : 0.0;
  zuEngineManager_Release(&e);
}
BENCHMARK(BM_Extractor)
    ->DenseRange(0, 5)
    ->ArgName("variant")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The texture foreground extractor (user mode 1) at 320x240 on one thread, per working mode: the
// texture step alone is the timed part (the block model's extraction runs untimed before it with
// the refinement off, the learn step after it), stage_ms the whole stage with the refinement as
// the pipeline runs it. Compare with BM_Mog2/w:320/h:240/workers:1 of the same run.
double textureFrame(zuEngine* e, cv::Mat& frame, uint32_t ts, double* stageSeconds) {
  frameStart(e, frame, ts);
  zuFGManager* fg = static_cast<zuFGManager*>(e->modules[ZU_SLOT_FG_MANAGER]);
  zuInputData* s = e->allData->inputData;
  const auto t0 = std::chrono::steady_clock::now();
  s->prop160 = 0;
  zuFGManager_Process_int(fg);
  s->prop160 = 1;
  const auto t1 = std::chrono::steady_clock::now();
  zuFGManager_TextureFg_Process(fg->bfg->texture);
  const auto t2 = std::chrono::steady_clock::now();
  zuFGManager_Learn_int(fg);
  zuCommonStorage_FrameEnd(e->allData);
  *stageSeconds = std::chrono::duration<double>(t2 - t0).count();
  return std::chrono::duration<double>(t2 - t1).count();
}

void BM_TextureExtractor(benchmark::State& state) {
  const int w = 320, h = 240;
  const float mode = static_cast<float>(state.range(0));
  std::vector<cv::Mat> frames = framesAt(w, h);
  if (frames.size() < kLearnFrames + kTimedFrames) {
    state.SkipWithError("vtest.avi not available");
    return;
  }
  zuEngine* e = zuEngineManager_Init();
  const int32_t userMode = 1;
  if (!e || zuEngineManager_SetVideoFormat(e, 0, w, h, 5) != 1 ||
      zuEngineManager_ScalarProperty_SetValue(e, I_PROP_FG_EXTRACTOR_MODE, &userMode) != 1 ||
      zuEngineManager_ScalarProperty_SetValue(e, 161, &mode) != 1) {
    state.SkipWithError("engine set-up failed");
    zuEngineManager_Release(&e);
    return;
  }
  cv::setNumThreads(1);
  uint32_t ts = 1000;
  double stage = 0.0;
  for (int i = 0; i < kLearnFrames; ++i, ts += 100) textureFrame(e, frames[i], ts, &stage);
  if (!learned(state, &e, w, h)) return;
  double maxSeconds = 0.0, stageSum = 0.0;
  int64_t n = 0;
  for (auto _ : state) {
    const double t = textureFrame(e, frames[timedIndex(n++)], ts, &stage);
    ts += 100;
    maxSeconds = std::max(maxSeconds, t);
    stageSum += stage;
    state.SetIterationTime(t);
  }
  reportMax(state, maxSeconds);
  state.counters["stage_ms"] = n > 0 ? stageSum * 1e3 / static_cast<double>(n) : 0.0;
  zuEngineManager_Release(&e);
}
BENCHMARK(BM_TextureExtractor)
    ->DenseRange(0, 4)
    ->ArgName("mode")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AdaptiveStage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const bool fullPrune = state.range(2) != 0;
  std::vector<cv::Mat> frames = framesAt(w, h);
  if (frames.size() < kLearnFrames + kTimedFrames) {
    state.SkipWithError("vtest.avi not available");
    return;
  }
  zuEngine* e = zuEngineManager_Init();
  const int32_t mode = 2;
  if (!e || zuEngineManager_SetVideoFormat(e, 0, w, h, 5) != 1 ||
      zuEngineManager_ScalarProperty_SetValue(e, 103, &mode) != 1) {
    state.SkipWithError("engine set-up failed");
    zuEngineManager_Release(&e);
    return;
  }
  cv::setNumThreads(1);
  zuFGManager_ABFG* model = static_cast<zuFGManager*>(e->modules[ZU_SLOT_FG_MANAGER])->abfg;
  uint32_t ts = 1000;
  for (int i = 0; i < kLearnFrames; ++i, ts += 100) engineFrame(e, frames[i], ts);
  const ZuImage* mask = e->allData->commonData->fgMask;
  if (!model->learned || !mask || mask->width != w || mask->height != h) {
    state.SkipWithError("the adaptive model did not learn");
    zuEngineManager_Release(&e);
    return;
  }
  double maxSeconds = 0.0, fgPixels = 0.0;
  int64_t n = 0;
  for (auto _ : state) {
    // The prune timer two seconds back: this frame's pruning is a full one.
    if (fullPrune) model->pruneTimerMs = e->allData->commonData->clock.nowMs + 100 - 2000;
    const double s = engineFrame(e, frames[timedIndex(n++)], ts);
    ts += 100;
    maxSeconds = std::max(maxSeconds, s);
    state.SetIterationTime(s);
    fgPixels += e->allData->commonData->fgPixelCount;
  }
  reportMax(state, maxSeconds);
  state.counters["fg_share"] = n > 0 ? fgPixels / (static_cast<double>(n) * w * h) : 0.0;
  zuEngineManager_Release(&e);
}
BENCHMARK(BM_AdaptiveStage)
    ->ArgsProduct({{160}, {120}, {0, 1}})
    ->ArgsProduct({{320}, {240}, {0, 1}})
    ->ArgsProduct({{640}, {480}, {0, 1}})
    ->ArgNames({"w", "h", "prune"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AdaptiveMemory(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  double bytes = 0.0;
  for (auto _ : state) {
    zuEngine* e = zuEngineManager_Init();
    if (!e || zuEngineManager_SetVideoFormat(e, 0, w, h, 5) != 1) {
      state.SkipWithError("engine set-up failed");
      zuEngineManager_Release(&e);
      return;
    }
    zuFGManager_ABFG* model = static_cast<zuFGManager*>(e->modules[ZU_SLOT_FG_MANAGER])->abfg;
    const size_t before = zuMemLiveBytes();
    const int32_t mode = 2;
    zuEngineManager_ScalarProperty_SetValue(e, 103, &mode);
    bytes = static_cast<double>(zuMemLiveBytes() - before) + sizeof(zuFGManager_ABFG);
    if (!model->grid.records) state.SkipWithError("the adaptive model was not bound");
    zuEngineManager_Release(&e);
  }
  const double records = static_cast<double>(zuFGManager_ABFG_Stride(w) / kZuABFGLanes) * h *
                         sizeof(zuABFGGroup);
  state.counters["model_MB"] = bytes / (1024.0 * 1024.0);
  state.counters["records_share"] = bytes > 0 ? records / bytes : 0.0;
  state.counters["estimate_MB"] =
      static_cast<double>(zuFGManager_ABFG_MemoryBytes(w, h)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AdaptiveMemory)
    ->Args({160, 120})
    ->Args({320, 240})
    ->Args({640, 480})
    ->ArgNames({"w", "h"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void sizes(benchmark::internal::Benchmark* b) {
  for (int workers : {1, 4})
    for (auto wh : {std::pair<int, int>{160, 120}, {320, 240}, {640, 480}})
      b->Args({wh.first, wh.second, workers});
  b->ArgNames({"w", "h", "workers"})->UseManualTime()->Unit(benchmark::kMillisecond);
}
void stageSizes(benchmark::internal::Benchmark* b) {
  for (int workers : {1, 4})
    for (auto wh : {std::pair<int, int>{160, 120}, {320, 240}, {640, 480}})
      for (int withFrameStart : {0, 1}) b->Args({wh.first, wh.second, workers, withFrameStart});
  b->ArgNames({"w", "h", "workers", "frame_start"})->UseManualTime()->Unit(
      benchmark::kMillisecond);
}
BENCHMARK(BM_ForegroundStage)->Apply(stageSizes);
BENCHMARK(BM_Mog2)->Apply(sizes);

}  // namespace
int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
