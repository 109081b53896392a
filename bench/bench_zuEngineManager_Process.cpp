// Frame entry: the cost of a frame the frame-rate gate skips, and of a processed frame's whole
// pipeline at the 320x240 preset from a 1920x1080 NV12 frame (pixel format 8), whose internal
// size is 320x180 (factor 6). Beside them what a host pays without the engine: the date lookup
// alone (the least a skipped frame costs) and OpenCV's NV12 to BGR conversion and resize to the
// same 320x180 (the least a processed frame costs). OpenCV runs on one thread, as the engine's
// worker team of one does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "zu_bench_main.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kW = 1920, kH = 1080;
// The internal size of the 320x240 preset for a 1920x1080 input.
constexpr int kInternalW = 320, kInternalH = 180;

struct Nv12Frame {
  cv::Mat y = cv::Mat(kH, kW, CV_8UC1), uv = cv::Mat(kH / 2, kW / 2, CV_8UC2);
  iImage p1{}, p2{};
  Nv12Frame() {
    cv::randu(y, 0, 256);
    cv::randu(uv, 0, 256);
    p1 = {y.data, static_cast<uint32_t>(y.total()), kW, kH, kW};
    p2 = {uv.data, static_cast<uint32_t>(uv.total() * 2), kW / 2, kH / 2, kW};
  }
};

zuEngine* makeEngine(float rate) {
  zuEngine* engine = zuEngineManager_Init();
  if (engine == nullptr || zuEngineManager_SetVideoFormat(engine, 8, kW, kH, 0) != 1)
    return nullptr;
  zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_PROCESSING_FPS, &rate);
  return engine;
}

void BM_SkippedFrame(benchmark::State& state) {
  Nv12Frame f;
  // A period of 10^8 ms: after the first frame the 40 ms frames are skipped (one in 2.5 million
  // is processed).
  zuEngine* engine = makeEngine(0.00001f);
  if (engine == nullptr) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  uint32_t ts = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuEngineManager_Process(engine, &f.p1, &f.p2, nullptr, nullptr, ts));
    ts += 40;
  }
  state.SetItemsProcessed(state.iterations());
  zuEngineManager_Release(&engine);
}
BENCHMARK(BM_SkippedFrame);

void BM_HostDateOnly(benchmark::State& state) {
  for (auto _ : state) {
    const time_t now = std::time(nullptr);
    std::tm t{};
    benchmark::DoNotOptimize(localtime_r(&now, &t));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostDateOnly);

void BM_ProcessedFrame(benchmark::State& state) {
  Nv12Frame f;
  zuEngine* engine = makeEngine(0.0f);
  if (engine == nullptr) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  const zuCommonData* c = engine->allData->commonData;
  if (c->internalWidth != kInternalW || c->internalHeight != kInternalH) {
    state.SkipWithError("the engine's internal size is not the peer's");
    zuEngineManager_Release(&engine);
    return;
  }
  uint32_t ts = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuEngineManager_Process(engine, &f.p1, &f.p2, nullptr, nullptr, ts));
    ts += 40;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
  zuEngineManager_Release(&engine);
}
BENCHMARK(BM_ProcessedFrame)->Unit(benchmark::kMillisecond);

void BM_OpenCvNv12ToSmallBgr(benchmark::State& state) {
  Nv12Frame f;
  cv::Mat nv12(kH * 3 / 2, kW, CV_8UC1);
  f.y.copyTo(nv12.rowRange(0, kH));
  std::memcpy(nv12.ptr(kH), f.uv.data, f.uv.total() * 2);
  cv::Mat bgr, small;
  for (auto _ : state) {
    cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
    cv::resize(bgr, small, cv::Size(kInternalW, kInternalH), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(small.data);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCvNv12ToSmallBgr)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
