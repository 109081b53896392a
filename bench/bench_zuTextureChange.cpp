// The whole-image texture-change test at 320x240 and 640x480, beside the same test written with
// OpenCV array operations (products, a 3x3 filter over the four diagonal neighbours, square
// root, division, comparisons). Rates are pixels per second ("px/s"). OpenCV runs on one thread,
// as the engine's per-frame work does.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "zuImageAlloc.h"
#include "zuTextureChange.h"
#include "zu_core/zu_simd.h"

namespace {

struct Inputs {
  ZuImage* img[4] = {};
  ZuImage* strong = nullptr;
  ZuImage* same = nullptr;
  Inputs(int w, int h) {
    std::mt19937 rng(static_cast<uint32_t>(w));
    std::uniform_int_distribution<int> g(-100, 100);
    for (ZuImage*& i : img) {
      zuImageAlloc_Create(&i, w, h, IPL_DEPTH_8S, 1);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) i->imageData[y * i->widthStep + x] = static_cast<char>(g(rng));
    }
    zuImageAlloc_Create(&strong, w, h, IPL_DEPTH_8U, 1);
    zuImageAlloc_Create(&same, w, h, IPL_DEPTH_8U, 1);
  }
  ~Inputs() {
    for (ZuImage*& i : img) zuImageAlloc_Release(&i);
    zuImageAlloc_Release(&strong);
    zuImageAlloc_Release(&same);
  }
};

void BM_TextureChange(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  zuSimd_Detect();
  zuSimd_SetEnabled(state.range(2) ? 3 : 0);
  Inputs in(w, h);
  for (auto _ : state) {
    zuTextureChange_Compute(in.img[0], in.img[1], in.img[2], in.img[3], in.strong, in.same);
    benchmark::ClobberMemory();
  }
  state.counters["px/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(state.range(2) && zuSimd_IsActive() ? "neon" : "plain");
  zuSimd_SetEnabled(3);
}

void BM_TextureChange_OpenCv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  cv::setNumThreads(1);
  Inputs in(w, h);
  cv::Mat fx, fy, bx, by;
  cv::cvarrToMat(in.img[0]).convertTo(fx, CV_32F);
  cv::cvarrToMat(in.img[1]).convertTo(fy, CV_32F);
  cv::cvarrToMat(in.img[2]).convertTo(bx, CV_32F);
  cv::cvarrToMat(in.img[3]).convertTo(by, CV_32F);
  const cv::Mat corners = (cv::Mat_<float>(3, 3) << 1, 0, 1, 0, 0, 0, 1, 0, 1);
  cv::Mat d, ef, eb, q, e, v, strong, same, energetic;
  for (auto _ : state) {
    cv::filter2D(fx.mul(bx) + fy.mul(by), d, -1, corners);
    cv::filter2D(fx.mul(fx) + fy.mul(fy), ef, -1, corners);
    cv::filter2D(bx.mul(bx) + by.mul(by), eb, -1, corners);
    cv::divide(d * 200.0, ef + eb, q);
    cv::max(ef, eb, e);
    cv::sqrt(e * 1100.0, v);
    energetic = v > 2000.0;
    strong = energetic & (q < 10.0);
    same = energetic & (q >= 70.0);
    benchmark::DoNotOptimize(strong.data);
    benchmark::DoNotOptimize(same.data);
  }
  state.counters["px/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_TextureChange)->Args({320, 240, 0})->Args({320, 240, 1})->Args({640, 480, 0})->Args({640, 480, 1});
BENCHMARK(BM_TextureChange_OpenCv)->Args({320, 240})->Args({640, 480});
BENCHMARK_MAIN();
