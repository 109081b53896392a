// Per-frame storage: frame start plus the colour, luminance and 8-bit gradient images of one
// frame, from a 1920x1080 NV12 frame (pixel format 8) to the internal sizes the engine picks
// for the 320x240 and 640x480 presets (factors 6 and 3), on worker teams of 1, 2 and 4.
// Beside it, what a user would otherwise write with OpenCV: NV12 to BGR, resize, gray,
// 3x3 Gaussian and the two Sobel derivatives.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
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

void BM_OpenCvFrame(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  cv::Mat y(kH, kW, CV_8UC1), uv(kH / 2, kW / 2, CV_8UC2);
  cv::randu(y, 0, 256);
  cv::randu(uv, 0, 256);
  cv::Mat bgr, small, ycrcb, g, sm, dx, dy;
  for (auto _ : state) {
    cv::cvtColorTwoPlane(y, uv, bgr, cv::COLOR_YUV2BGR_NV12);
    cv::resize(bgr, small, cv::Size(kW / factor, kH / factor), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::cvtColor(small, g, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(g, sm, cv::Size(3, 3), 0);
    cv::Sobel(sm, dx, CV_16S, 1, 0, 3);
    cv::Sobel(sm, dy, CV_16S, 0, 1, 3);
    benchmark::DoNotOptimize(dy.data);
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

BENCHMARK_MAIN();
