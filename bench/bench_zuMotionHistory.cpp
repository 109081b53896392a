// Also the texture-change mask (the texture grid's cell counts and cell map, texture mode 0) on a
// fully changed frame (every pixel's gradients differ from the background's), worker team of one,
// beside an OpenCV route (absolute differences, threshold, cell sums by area resize, dilation).
//
// The per-frame motion-history update of the storage at 320x240 and 640x480 on changing frames
// (a textured scene with bright squares moving over it, so that changed pixels are found in
// every update; the "changed" counter reports the share of the change mask), NEON off and on,
// beside the same work written with OpenCV calls on the same frames (absolute difference and
// sum, weighted running mean, change threshold, saturating counter ageing, 3x3 Gaussian and
// thresholds of the energy). Both sides take the same 200 updates before timing; then the
// OpenCV side's frame difference and running mean (kept in double precision, where the engine's
// 8.8 fixed-point mean stays exact) must equal the engine's, and "mask_differing" is the share
// of pixels where the change masks differ (the engine also clears isolated change pixels).
// Rates are pixels per second.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

#include "zu_bench_main.h"
#include "zu_bench_storage.h"
#include "FGExtractors/zuFGManager.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zuWorkerTeam.h"
#include "zu_core/zu_simd.h"

namespace {

cv::Mat view(const ZuImage* img, int type) {
  return cv::Mat(img->height, img->width, type, img->imageData, static_cast<size_t>(img->widthStep));
}

struct Instance {
  zuBenchStorage base;
  zuAllData* data = nullptr;
  zuCommonStorage* storage = nullptr;
  ZuImage* ownGray = nullptr;
  ZuImage* ownPrev = nullptr;

  Instance(int w, int h) {
    base.begin(w, h);
    data = base.data;
    zuCommonData* c = data->commonData;
    zuImageAlloc_Create(&c->prevGrayFrame, w, h, IPL_DEPTH_8U, 1);
    zuImageAlloc_Create(&c->work8U1, w, h, IPL_DEPTH_8U, 1);
    base.finish();
    storage = base.storage;
    // A luminance of 255 over a previous frame of 0: every pixel changed.
    zuImageAlloc_Create(&storage->gray, w, h, IPL_DEPTH_8U, 1);
    view(storage->gray, CV_8U).setTo(255);
    storage->grayValid = 1;
    c->processedFrames = 1;
    ownGray = storage->gray;
    ownPrev = c->prevGrayFrame;
  }
  ~Instance() {
    storage->gray = ownGray;
    data->commonData->prevGrayFrame = ownPrev;
  }
};

constexpr int kMovingFrames = 8;
// Updates both sides take before timing (the running mean and the noise estimate settle).
constexpr int kWarmUpdates = 200;

// Frame i of the moving pattern: a fixed texture with four bright squares 6 pixels further on
// in each frame.
cv::Mat movingFrame(int w, int h, int i) {
  cv::Mat f(h, w, CV_8U);
  cv::RNG rng(12345);
  rng.fill(f, cv::RNG::UNIFORM, 40, 60);
  for (int k = 0; k < 4; ++k) {
    const int side = std::max(4, h / 8);
    const int x = (w / 8 + k * w / 5 + 6 * i) % std::max(1, w - side);
    const int y = (h / 6 + k * h / 5) % std::max(1, h - side);
    f(cv::Rect(x, y, side, side)).setTo(230);
  }
  return f;
}

void BM_MotionHistoryUpdate(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  zuSimd_Detect();
  zuSimd_SetEnabled(state.range(2) ? 3 : 0);
  Instance inst(w, h);
  zuCommonData* c = inst.data->commonData;
  ZuImage* frames[kMovingFrames] = {};
  for (int i = 0; i < kMovingFrames; ++i) {
    zuImageAlloc_Create(&frames[i], w, h, IPL_DEPTH_8U, 1);
    movingFrame(w, h, i).copyTo(view(frames[i], CV_8U));
  }
  zuCommonStorage_UpdateMotionHistory(inst.data);  // makes the images
  // Warm up, so that the running mean and the noise estimate have settled.
  int i = 0;
  auto step = [&] {
    inst.storage->gray = frames[(i + 1) % kMovingFrames];
    c->prevGrayFrame = frames[i % kMovingFrames];
    ++i;
    ++c->processedFrames;
    c->clock.nowMs += 40;
    inst.storage->motionUpdated = 0;
    inst.storage->ext->motionTried = 0;
    zuCommonStorage_UpdateMotionHistory(inst.data);
  };
  for (int k = 0; k < kWarmUpdates; ++k) step();
  double changed = 0;
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(inst.storage->changeRecency->imageData);
    state.PauseTiming();
    changed += cv::countNonZero(view(inst.storage->changeMask, CV_8U));
    state.ResumeTiming();
  }
  for (ZuImage*& f : frames) zuImageAlloc_Release(&f);
  state.counters["px/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["changed"] = changed / (static_cast<double>(w) * h * state.iterations());
  if (changed == 0) state.SkipWithError("no pixel changed: the changed-pixel code did not run");
  state.SetLabel(state.range(2) && zuSimd_IsActive() ? "neon" : "plain");
  zuSimd_SetEnabled(3);
}

// The OpenCV route of one update, its state kept between updates as the storage keeps its own.
struct OpenCvMotionHistory {
  long processedFrames = 2;  // the storage's count at the first update
  double noise = 0;
  cv::Mat d, d64, m, t, thr, change, counters, energy, smooth, settled, stable;
  OpenCvMotionHistory(int w, int h)
      : m(h, w, CV_64F, cv::Scalar(0)),
        counters(h, w, CV_16U, cv::Scalar(0)),
        energy(h, w, CV_8U, cv::Scalar(0)) {}
  void step(const cv::Mat& L, const cv::Mat& P) {
    cv::absdiff(L, P, d);
    const double S = cv::sum(d)[0];
    // m = min((m w + (256 - w) 256 d) >> 8, 65535), w growing from 129 to 252.
    const int w = static_cast<int>(std::min<long>(processedFrames + 128, 252));
    d.convertTo(d64, CV_64F, (256.0 - w) * 256.0);
    cv::scaleAdd(m, static_cast<double>(w), d64, t);
    t.convertTo(m, CV_32S, 1.0 / 256.0, -127.5 / 256.0);  // rounded down
    cv::min(m, cv::Scalar(65535), m);
    m.convertTo(m, CV_64F);
    // The noise estimate in single precision, as the storage keeps it.
    const float next = static_cast<float>(S) * 0.1f * 256.0f + static_cast<float>(noise) * 0.9f;
    noise = static_cast<double>(static_cast<int64_t>(next));
    const int64_t q40 = static_cast<int64_t>(noise) / (static_cast<int64_t>(L.total())) / 40;
    // d > q40 + 2 + (m >> 7) is m < 128 (d - q40 - 2).
    d.convertTo(thr, CV_64F, 128.0, -128.0 * static_cast<double>(q40 + 2));
    cv::compare(m, thr, change, cv::CMP_LT);
    cv::subtract(counters, cv::Scalar(4), counters);
    counters.setTo(65535, change);
    cv::add(energy, cv::Scalar(128), energy, change);
    cv::GaussianBlur(energy, smooth, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    cv::threshold(smooth, smooth, 128, 255, cv::THRESH_BINARY);
    cv::threshold(energy, settled, 192, 255, cv::THRESH_BINARY_INV);
    cv::bitwise_and(smooth, settled, stable);
    ++processedFrames;
  }
};

void BM_MotionHistoryUpdate_OpenCv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  cv::setNumThreads(1);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < kMovingFrames; ++i) frames.push_back(movingFrame(w, h, i));
  // The engine's state after the warm-up updates, for the comparison.
  zuSimd_Detect();
  zuSimd_SetEnabled(0);
  Instance inst(w, h);
  zuCommonData* c = inst.data->commonData;
  std::vector<ZuImage*> images(kMovingFrames, nullptr);
  for (int i = 0; i < kMovingFrames; ++i) {
    zuImageAlloc_Create(&images[i], w, h, IPL_DEPTH_8U, 1);
    frames[i].copyTo(view(images[i], CV_8U));
  }
  zuCommonStorage_UpdateMotionHistory(inst.data);  // makes the images
  OpenCvMotionHistory peer(w, h);
  for (int k = 0; k < kWarmUpdates; ++k) {
    inst.storage->gray = images[(k + 1) % kMovingFrames];
    c->prevGrayFrame = images[k % kMovingFrames];
    ++c->processedFrames;
    c->clock.nowMs += 40;
    inst.storage->motionUpdated = 0;
    inst.storage->ext->motionTried = 0;
    zuCommonStorage_UpdateMotionHistory(inst.data);
    peer.step(frames[(k + 1) % kMovingFrames], frames[k % kMovingFrames]);
  }
  zuSimd_SetEnabled(3);
  cv::Mat engineMean;
  view(inst.storage->meanDifference, CV_16U).convertTo(engineMean, CV_64F);
  const bool same =
      cv::norm(view(inst.storage->frameDifference, CV_8U), peer.d, cv::NORM_INF) == 0 &&
      cv::norm(engineMean, peer.m, cv::NORM_INF) == 0;
  cv::Mat differ;
  cv::compare(view(inst.storage->changeMask, CV_8U), peer.change, differ, cv::CMP_NE);
  state.counters["mask_differing"] = static_cast<double>(cv::countNonZero(differ)) / (w * h);
  for (ZuImage*& f : images) zuImageAlloc_Release(&f);
  if (!same) {
    state.SkipWithError("the OpenCV frame difference or running mean differs from the engine's");
    return;
  }
  int i = kWarmUpdates;
  for (auto _ : state) {
    peer.step(frames[(i + 1) % kMovingFrames], frames[i % kMovingFrames]);
    ++i;
    benchmark::DoNotOptimize(peer.stable.data);
  }
  state.counters["px/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TextureChangeMask(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Instance inst(w, h);
  zuCommonStorage* s = inst.storage;
  inst.data->inputData->prop206 = 0;
  ZuImage** grads[4] = {&s->gradX8, &s->gradY8, &s->bgGradX8, &s->bgGradY8};
  for (int i = 0; i < 4; ++i) {
    zuImageAlloc_Create(grads[i], w, h, IPL_DEPTH_8S, 1);
    view(*grads[i], CV_8S).setTo(i == 0 ? 100 : 0);
  }
  s->gradX8Valid = s->gradY8Valid = s->bgGradX8Valid = s->bgGradY8Valid = 1;
  ZuImage* mask = nullptr;
  for (auto _ : state) {
    s->ext->textureGridValid = 0;
    zuCommonStorage_GetTextureChangeMask(inst.data, &mask);
    benchmark::DoNotOptimize(mask);
  }
  state.counters["px/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["changed"] = mask ? cv::countNonZero(view(mask, CV_8U)) / 100.0 : -1;
}

void BM_TextureChangeMask_OpenCv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  cv::setNumThreads(1);
  cv::Mat gx(h, w, CV_8S, cv::Scalar(100)), gy(h, w, CV_8S, cv::Scalar(0));
  cv::Mat bx(h, w, CV_8S, cv::Scalar(0)), by(h, w, CV_8S, cv::Scalar(0));
  cv::Mat a, b, sum, over, cells, map;
  for (auto _ : state) {
    cv::absdiff(gx, bx, a);
    cv::absdiff(gy, by, b);
    cv::add(a, b, sum, cv::noArray(), CV_16S);
    cv::compare(sum, 45, over, cv::CMP_GT);
    cv::resize(over, cells, cv::Size(10, 10), 0, 0, cv::INTER_AREA);
    cv::compare(cells, 255.0 * 18 / ((w / 10) * (h / 10)), map, cv::CMP_GT);
    cv::dilate(map, map, cv::Mat());
    benchmark::DoNotOptimize(map.data);
  }
  state.counters["px/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_TextureChangeMask)->Args({320, 240})->Args({640, 480});
BENCHMARK(BM_TextureChangeMask_OpenCv)->Args({320, 240})->Args({640, 480});
BENCHMARK(BM_MotionHistoryUpdate)->Args({320, 240, 0})->Args({320, 240, 1})->Args({640, 480, 0})->Args({640, 480, 1});
BENCHMARK(BM_MotionHistoryUpdate_OpenCv)->Args({320, 240})->Args({640, 480});
int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
