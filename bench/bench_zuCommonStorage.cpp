// Per-frame storage: frame start plus the colour, luminance and 8-bit gradient images of one
// frame, from a 1920x1080 NV12 frame (pixel format 8) to the internal sizes the engine picks
// for the 320x240 and 640x480 presets (factors 6 and 3), on worker teams of 1, 2 and 4 (a team
// of n needs n cores: the row's label says so, and it is skipped with fewer).
// Beside it the same images written with OpenCV calls on one thread: the colour frame the
// engine's decimating converter gives (nearest-neighbour resize of the planes, channels put in
// the order Y, Cr, Cb), its luminance, the 3x3 Gaussian and the 8-bit Sobel pair (halved,
// rounded down, clamped to -100 .. 100, border 0). Before timing the OpenCV images are checked
// equal to the storage's.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "zu_bench_cores.h"
#include "zu_bench_decimation.h"
#include "zu_bench_main.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zuWorkerTeam.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Instance {
  zuEngine engine{};
  zuAllData* data = nullptr;
  zuCommonStorage* storage = nullptr;
  zuFGManager* fg = nullptr;
  cv::Mat y, uv;

  Instance(int factor, int team) {
    zuAllData_Create(&data);
    engine.allData = data;
    zuInputData* s = data->inputData;
    zuAllData_SetDefaults(s);
    zuFGManager_SetDefaults(s);
    s->pixelFormat = 8;
    s->width = kW;
    s->height = kH;
    zuCommonData* c = data->commonData;
    c->internalWidth = kW / factor;
    c->internalHeight = kH / factor;
    c->scaleFactor = static_cast<float>(factor);
    zuImageAlloc_Create(&c->prevColorFrame, c->internalWidth, c->internalHeight, IPL_DEPTH_8U, 3);
    zuImageAlloc_Create(&c->prevGrayFrame, c->internalWidth, c->internalHeight, IPL_DEPTH_8U, 1);
    zuWorkerTeam_Create(&c->workerTeam, team);
    zuInputData_CreatePlaneHeaders(s);
    y = cv::Mat(kH, kW, CV_8UC1);
    uv = cv::Mat(kH / 2, kW, CV_8UC1);
    cv::randu(y, 0, 256);
    cv::randu(uv, 0, 256);
    s->inputPlanes[0]->imageData = reinterpret_cast<char*>(y.data);
    s->inputPlanes[0]->widthStep = static_cast<int>(y.step);
    s->inputPlanes[1]->imageData = reinterpret_cast<char*>(uv.data);
    s->inputPlanes[1]->widthStep = static_cast<int>(uv.step);
    zuFGManager_Create(&fg);
    engine.modules[ZU_SLOT_FG_MANAGER] = fg;
    zuFGManager_SetVideoFormat(fg, data);
    zuCommonStorage_Create(&storage);
    zuCommonStorage_SetVideoFormat(storage, &engine);
  }
  ~Instance() {
    zuCommonStorage_Release(&storage);
    zuFGManager_Release(&fg);
    zuAllData_Release(&data);
  }
};

void BM_StorageFrame(benchmark::State& state) {
  if (!zuBenchNeedCores(state, static_cast<int>(state.range(1)))) return;
  Instance inst(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  ZuImage *color = nullptr, *gray = nullptr, *gx = nullptr;
  for (auto _ : state) {
    inst.storage->colorValid = 0;
    inst.storage->bgrValid = 0;
    zuCommonStorage_FrameStart(inst.storage);
    zuCommonStorage_GetColorImage(inst.data, &color);
    zuCommonStorage_GetGrayImage(inst.data, &gray);
    zuCommonStorage_GetGradientX8(inst.data, &gx);
    benchmark::DoNotOptimize(gx->imageData);
  }
  state.counters["input_pixels"] = benchmark::Counter(static_cast<double>(kW) * kH,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The storage's images written with OpenCV calls.
struct OpenCvFrame {
  zuBenchOpenCvDecimation colour;
  cv::Mat gray, smooth, dx16, dy16, dx, dy;
  void run(const cv::Mat& y, const cv::Mat& uvPairs, cv::Size size) {
    colour.semiPlanar(y, uvPairs, false, size);
    cv::extractChannel(colour.out, gray, 0);
    cv::GaussianBlur(gray, smooth, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    cv::Sobel(smooth, dx16, CV_16S, 1, 0, 3);
    cv::Sobel(smooth, dy16, CV_16S, 0, 1, 3);
    halve(dx16, dx);
    halve(dy16, dy);
  }
  // v / 2 rounded down (v / 2 - 1/4 rounded to nearest: no ties), clamped, border 0.
  static void halve(const cv::Mat& v, cv::Mat& out) {
    v.convertTo(out, CV_8S, 0.5, -0.25);
    cv::max(out, cv::Scalar(-100), out);
    cv::min(out, cv::Scalar(100), out);
    out.row(0).setTo(0);
    out.row(out.rows - 1).setTo(0);
    out.col(0).setTo(0);
    out.col(out.cols - 1).setTo(0);
  }
};

bool same(const ZuImage* engine, const cv::Mat& peer) {
  return engine != nullptr && engine->width == peer.cols && engine->height == peer.rows &&
         cv::norm(cv::cvarrToMat(engine), peer, cv::NORM_INF) == 0;
}

void BM_OpenCvFrame(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  Instance inst(factor, 1);
  const cv::Mat uvPairs(kH / 2, kW / 2, CV_8UC2, inst.uv.data, inst.uv.step);
  const cv::Size size(kW / factor, kH / factor);
  OpenCvFrame peer;
  peer.run(inst.y, uvPairs, size);
  ZuImage *color = nullptr, *gray = nullptr, *gx = nullptr, *gy = nullptr;
  zuCommonStorage_FrameStart(inst.storage);
  zuCommonStorage_GetColorImage(inst.data, &color);
  zuCommonStorage_GetGrayImage(inst.data, &gray);
  zuCommonStorage_GetGradientX8(inst.data, &gx);
  zuCommonStorage_GetGradientY8(inst.data, &gy);
  if (!same(color, peer.colour.out) || !same(gray, peer.gray) || !same(gx, peer.dx) ||
      !same(gy, peer.dy)) {
    state.SkipWithError("the OpenCV images differ from the storage's");
    return;
  }
  for (auto _ : state) {
    peer.run(inst.y, uvPairs, size);
    benchmark::DoNotOptimize(peer.dy.data);
  }
  state.counters["input_pixels"] = benchmark::Counter(static_cast<double>(kW) * kH,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_StorageFrame)
    ->ArgNames({"factor", "team"})
    ->ArgsProduct({{6, 3}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_OpenCvFrame)->ArgNames({"factor"})->Args({6})->Args({3})->Unit(
    benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
