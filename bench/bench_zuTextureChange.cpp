// The whole-image texture-change test at 320x240 and 640x480, beside the same test written with
// OpenCV array operations (products, a 3x3 filter over the four diagonal neighbours, square
// root, division, comparisons) into images made before timing, so that no call allocates.
// Before timing the OpenCV masks (inner pixels) are compared with the plain test's: the
// "differing" counter is the share of pixels where they differ (single-precision quotients
// next to the thresholds), above 1e-4 the row is refused. Rates are pixels per second
// ("px/s"). OpenCV runs on one thread, as the engine's per-frame work does.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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

// The test in OpenCV calls, every output and temporary image made once.
struct OpenCvTextureChange {
  cv::Mat fx, fy, bx, by, a, b, d, ef, eb, sum, q, e, v, energetic, low, high, strong, same;
  cv::Mat corners = (cv::Mat_<float>(3, 3) << 1, 0, 1, 0, 0, 0, 1, 0, 1);
  explicit OpenCvTextureChange(const Inputs& in) {
    cv::cvarrToMat(in.img[0]).convertTo(fx, CV_32F);
    cv::cvarrToMat(in.img[1]).convertTo(fy, CV_32F);
    cv::cvarrToMat(in.img[2]).convertTo(bx, CV_32F);
    cv::cvarrToMat(in.img[3]).convertTo(by, CV_32F);
    run();  // makes every image
  }
  // Sum over the diagonal neighbours of p.q + r.s.
  void dot(const cv::Mat& p, const cv::Mat& q1, const cv::Mat& r, const cv::Mat& s, cv::Mat& out) {
    cv::multiply(p, q1, a);
    cv::multiply(r, s, b);
    cv::add(a, b, a);
    cv::filter2D(a, out, -1, corners);
  }
  void run() {
    dot(fx, bx, fy, by, d);
    dot(fx, fx, fy, fy, ef);
    dot(bx, bx, by, by, eb);
    cv::add(ef, eb, sum);
    cv::divide(d, sum, q, 200.0);
    cv::max(ef, eb, e);
    cv::multiply(e, cv::Scalar(1100.0), e);
    cv::sqrt(e, v);
    // trunc(sqrt(1100 E)) > 2000; change > 90 is q < 10, change <= 30 is q >= 70.
    cv::compare(v, 2001.0, energetic, cv::CMP_GE);
    cv::compare(q, 10.0, low, cv::CMP_LT);
    cv::compare(q, 70.0, high, cv::CMP_GE);
    cv::bitwise_and(energetic, low, strong);
    cv::bitwise_and(energetic, high, same);
  }
};

// Share of the inner pixels where the masks differ.
double differing(const ZuImage* engine, const cv::Mat& peer) {
  const cv::Rect inner(1, 1, peer.cols - 2, peer.rows - 2);
  cv::Mat diff;
  cv::compare(cv::cvarrToMat(engine)(inner), peer(inner), diff, cv::CMP_NE);
  return static_cast<double>(cv::countNonZero(diff)) / inner.area();
}

void BM_TextureChange_OpenCv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  cv::setNumThreads(1);
  Inputs in(w, h);
  zuSimd_Detect();
  zuSimd_SetEnabled(0);
  cv::cvarrToMat(in.strong).setTo(0);
  cv::cvarrToMat(in.same).setTo(0);
  zuTextureChange_Compute(in.img[0], in.img[1], in.img[2], in.img[3], in.strong, in.same);
  zuSimd_SetEnabled(3);
  OpenCvTextureChange peer(in);
  const double share =
      std::max(differing(in.strong, peer.strong), differing(in.same, peer.same));
  state.counters["differing"] = share;
  if (share > 1e-4 || cv::countNonZero(peer.strong) == 0 || cv::countNonZero(peer.same) == 0) {
    state.SkipWithError("the OpenCV masks differ from the engine's");
    return;
  }
  for (auto _ : state) {
    peer.run();
    benchmark::DoNotOptimize(peer.strong.data);
    benchmark::DoNotOptimize(peer.same.data);
  }
  state.counters["px/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_TextureChange)->Args({320, 240, 0})->Args({320, 240, 1})->Args({640, 480, 0})->Args({640, 480, 1});
BENCHMARK(BM_TextureChange_OpenCv)->Args({320, 240})->Args({640, 480});
BENCHMARK_MAIN();
