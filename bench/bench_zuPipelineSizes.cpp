// The whole pipeline with tracking per frame of vtest.avi beside OpenCV's MOG2 apply alone on the
// same frames in the same order, both on one thread, at 320x240 with the main job's detection
// settings (config/vtest_main.json: sensitivity 70, smallest object 1.5 % x 8 %, shadow removal,
// blob mode 7 at scale 40) and with the defaults at 640x480 and 1280x720 (input size = internal
// size). The background is learned (2 s) before timing; the frames then run forwards
// and backwards, so the scene never jumps. Both sides take the same packed BGR frames.
//
// The frames come from the clips the results fingerprint writes (without linking a video
// reader): tests/zu_pipeline_hash dump vtest.avi <dir>/clip<W>.raw W H <frames> for W = 320, 640
// and 1280, <dir> given by ZU_BENCH_CLIP_DIR (default /tmp); a missing clip skips its rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include "zu_bench_main.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kFirst = 60;

// The clip's frames (header: magic, width, height, count; then packed BGR frames).
std::vector<cv::Mat> loadClip(int w, int h) {
  const char* dir = std::getenv("ZU_BENCH_CLIP_DIR");
  const std::string path = std::string(dir ? dir : "/tmp") + "/clip" + std::to_string(w) + ".raw";
  std::vector<cv::Mat> out;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return out;
  uint32_t header[4];
  if (std::fread(header, sizeof header, 1, in) == 1 && header[0] == 0x5a55434cu &&
      header[1] == static_cast<uint32_t>(w) && header[2] == static_cast<uint32_t>(h))
    for (uint32_t i = 0; i < header[3]; ++i) {
      cv::Mat f(h, w, CV_8UC3);
      if (std::fread(f.data, 1, f.total() * 3, in) != f.total() * 3) break;
      out.push_back(f);
    }
  std::fclose(in);
  return out;
}

const std::vector<cv::Mat>& framesAt(int w, int h) {
  static std::vector<cv::Mat> cache[3];
  const int k = w == 320 ? 0 : w == 640 ? 1 : 2;
  if (cache[k].empty()) cache[k] = loadClip(w, h);
  return cache[k];
}

// Packed BGR (format 0); preset 0 (320x240) at 320x240, else preset 5 (no scaling): the
// internal size is the input size.
zuEngine* makeEngine(int w, int h) {
  zuEngine* engine = zuEngineManager_Init();
  if (engine == nullptr || zuEngineManager_SetVideoFormat(engine, 0, w, h, w == 320 ? 0 : 5) != 1) {
    zuEngineManager_Release(&engine);
    return nullptr;
  }
  return engine;
}

int pingPong(long i, int size) {
  const int span = size - 1 - kFirst;
  const long p = i % (2 * span);
  return kFirst + static_cast<int>(p <= span ? p : 2 * span - p);
}

void setFloat(zuEngine* e, int id, float v) { zuEngineManager_ScalarProperty_SetValue(e, id, &v); }

// Arguments: width, height, main job's settings (1) or the defaults (0).
void BM_Pipeline(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<cv::Mat>& frames = framesAt(w, h);
  if (static_cast<int>(frames.size()) <= kFirst + 1) {
    state.SkipWithError("clip not found (see the head of this file)");
    return;
  }
  zuEngine* engine = makeEngine(w, h);
  if (engine == nullptr) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  if (state.range(2)) {
    setFloat(engine, 101, 70.0f);
    setFloat(engine, 421, 1.5f);
    setFloat(engine, 423, 8.0f);
    setFloat(engine, 121, 1.0f);
    setFloat(engine, 303, 7.0f);
    setFloat(engine, 304, 40.0f);
  }
  std::vector<iImage> planes;
  for (const cv::Mat& m : frames)
    planes.push_back({m.data, static_cast<uint32_t>(m.total() * 3), static_cast<uint32_t>(m.cols),
                      static_cast<uint32_t>(m.rows), static_cast<uint32_t>(m.step)});
  uint32_t ts = 0;
  for (int i = 0; i < kFirst; ++i, ts += 40)
    zuEngineManager_Process(engine, &planes[static_cast<size_t>(i)], nullptr, nullptr, nullptr, ts);
  long i = 0;
  long objects = 0;
  for (auto _ : state) {
    const int f = pingPong(i++, static_cast<int>(planes.size()));
    benchmark::DoNotOptimize(
        zuEngineManager_Process(engine, &planes[static_cast<size_t>(f)], nullptr, nullptr, nullptr, ts));
    ts += 40;
    int n = 0;
    zuEngineManager_GetObjectsCount(engine, &n);
    objects += n;
  }
  state.counters["objects_per_frame"] =
      static_cast<double>(objects) / static_cast<double>(std::max<long>(i, 1));
  state.SetItemsProcessed(state.iterations());
  zuEngineManager_Release(&engine);
}
BENCHMARK(BM_Pipeline)
    ->Args({320, 240, 1})
    ->Args({640, 480, 0})
    ->Args({1280, 720, 0})
    ->ArgNames({"w", "h", "main"})
    ->Unit(benchmark::kMicrosecond);

void BM_Mog2(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<cv::Mat>& frames = framesAt(w, h);
  if (static_cast<int>(frames.size()) <= kFirst + 1) {
    state.SkipWithError("clip not found (see the head of this file)");
    return;
  }
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2();
  cv::Mat fg;
  for (int i = 0; i < kFirst; ++i) mog2->apply(frames[static_cast<size_t>(i)], fg);
  if (fg.cols != w || fg.rows != h) {
    state.SkipWithError("MOG2 mask of another size");
    return;
  }
  long i = 0;
  for (auto _ : state) {
    mog2->apply(frames[static_cast<size_t>(pingPong(i++, static_cast<int>(frames.size())))], fg);
    benchmark::DoNotOptimize(fg.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mog2)->Args({320, 240})->Args({640, 480})->Args({1280, 720})->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
