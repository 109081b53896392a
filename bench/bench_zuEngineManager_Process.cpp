// Frame entry: the cost of a frame the frame-rate gate skips, and of a processed frame's whole
// pipeline at the 320x240 preset from a 1920x1080 NV12 frame (pixel format 8), whose internal
// size is 320x180 (factor 6). Beside them what a host pays without the engine: the date lookup
// alone (the least a skipped frame costs) and the engine's own conversion to the internal frame
// written with OpenCV calls (the least a processed frame costs): the planes point-sampled at the
// factor (nearest-neighbour resize) and the channels put in the order Y, Cr, Cb, the bytes the
// engine's decimating converter gives, checked equal to the engine's colour frame before timing.
// OpenCV runs on one thread, as the engine's worker team of one does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "zu_bench_decimation.h"
#include "zu_bench_main.h"
#include "zuCommonStorage.h"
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

// The engine's colour frame after one processed frame (null when there is none).
cv::Mat engineColorFrame(Nv12Frame& f) {
  zuEngine* engine = makeEngine(0.0f);
  if (engine == nullptr) return cv::Mat();
  cv::Mat copy;
  const auto* storage =
      static_cast<const zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
  if (zuEngineManager_Process(engine, &f.p1, &f.p2, nullptr, nullptr, 0) == 1 && storage &&
      storage->color && storage->colorValid)
    cv::cvarrToMat(storage->color).copyTo(copy);
  zuEngineManager_Release(&engine);
  return copy;
}

void BM_OpenCvNv12Decimate(benchmark::State& state) {
  Nv12Frame f;
  zuBenchOpenCvDecimation peer;
  peer.semiPlanar(f.y, f.uv, false, cv::Size(kInternalW, kInternalH));
  const cv::Mat engineFrame = engineColorFrame(f);
  if (engineFrame.empty() || engineFrame.size() != peer.out.size() ||
      cv::norm(engineFrame, peer.out, cv::NORM_INF) != 0) {
    state.SkipWithError("the OpenCV route's frame differs from the engine's colour frame");
    return;
  }
  for (auto _ : state) {
    peer.semiPlanar(f.y, f.uv, false, cv::Size(kInternalW, kInternalH));
    benchmark::DoNotOptimize(peer.out.data);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCvNv12Decimate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
