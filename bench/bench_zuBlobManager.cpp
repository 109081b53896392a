// The blob stage (detection and the validation pass: measurement, compaction) at 160x120,
// 320x240 and 640x480 beside cv::connectedComponentsWithStats (8-connected, one thread), which
// gives what a user would otherwise take for blobs: a label image and per-component boxes,
// areas and centroids. Masks: empty, 5 large blobs, 200 small blobs, full, and a
// near-checkerboard (a one-pixel checkerboard with 5 % of its pixels flipped). Before timing,
// both sides must find the same number of blobs on the mask (where no merging applies). Method 0 is contour extraction,
// method 1 the labelling extraction (the default). Rates are pixels per second ("px/s").
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <utility>
#include <algorithm>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuBlobDetector_CT.h"
#include "ObjectDetection/zuBlobManager.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"

namespace {

const char* const kMaskNames[] = {"empty", "5 blobs", "200 small blobs", "full",
                                  "near-checkerboard"};

cv::Mat makeMask(int w, int h, int kind) {
  cv::Mat m(h, w, CV_8U, cv::Scalar(0));
  std::mt19937 rng(static_cast<uint32_t>(w + kind));
  switch (kind) {
    case 1:
      for (int i = 0; i < 5; ++i)
        m(cv::Rect(w * (2 * i + 1) / 11, h / 4, w / 12, h / 2)).setTo(255);
      break;
    case 2:
      for (int i = 0; i < 200; ++i) {
        const int cx = (i % 20) * w / 20 + 1, cy = (i / 20) * h / 10 + 1;
        m(cv::Rect(cx, cy, std::max(2, w / 60), std::max(2, h / 30))).setTo(255);
      }
      break;
    case 3:
      m.setTo(255);
      break;
    case 4:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool on = ((x + y) & 1) == 0;
          m.at<uint8_t>(y, x) = (on != (rng() % 100 < 5)) ? 255 : 0;
        }
      break;
    default:
      break;
  }
  return m;
}

struct Stage {
  zuAllData* all = nullptr;
  zuBlobManager* manager = nullptr;
  ZuImage* bgr = nullptr;
  cv::Mat mask;
  bool ok = false;
  Stage(int w, int h, int kind, int method) {
    mask = makeMask(w, h, kind);
    if (zuAllData_Create(&all) != 1) return;
    zuAllData_SetDefaults(all->inputData);
    zuBlobManager_SetDefaults(all->inputData);
    all->inputData->prop303 = method;
    zuCommonData* c = all->commonData;
    c->internalWidth = w;
    c->internalHeight = h;
    if (zuImageAlloc_Create(&c->fgMask, w, h, IPL_DEPTH_8U, 1) != 1 ||
        zuImageAlloc_Create(&c->blobLabels, w, h, IPL_DEPTH_8U, 1) != 1 ||
        zuImageAlloc_Create(&bgr, w, h, IPL_DEPTH_8U, 3) != 1 ||
        zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2) != 1 ||
        zuBlobManager_Create(&manager) != 1 || zuBlobManager_SetVideoFormat(manager, all) != 1)
      return;
    mask.copyTo(cv::cvarrToMat(c->fgMask));
    cv::randu(cv::cvarrToMat(bgr), 0, 256);
    ok = true;
  }
  ~Stage() {
    zuBlobManager_Release(&manager);
    zuImageAlloc_Release(&bgr);
    zuAllData_Release(&all);
  }
  int run() {
    zuBlobDetector_CT_Process(manager->detector);
    zuBlobManager_ValidateBlobsWith(manager, bgr);
    return all->commonData->blobList->count;
  }
};

int openCvBlobs(const cv::Mat& mask, cv::Mat& labels, cv::Mat& stats, cv::Mat& centroids) {
  return cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S) - 1;
}

void counters(benchmark::State& state, int w, int h, int blobs) {
  state.counters["blobs"] = blobs;
  state.counters["px/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(kMaskNames[state.range(2)]);
}

void BM_BlobStage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Stage s(w, h, static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
  cv::Mat l, st, ce;
  // Region merging joins the checkerboard's near fragments, so there only the contour
  // method's count is compared.
  const bool compare = state.range(3) == 0 || state.range(2) != 4;
  if (!s.ok || (s.run() != openCvBlobs(s.mask, l, st, ce) && compare)) {
    state.SkipWithError("set-up failed or blob counts differ");
    return;
  }
  int blobs = 0;
  for (auto _ : state) {
    blobs = s.run();
    benchmark::ClobberMemory();
  }
  counters(state, w, h, blobs);
}

void BM_BlobStage_OpenCv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  cv::setNumThreads(1);
  const cv::Mat mask = makeMask(w, h, static_cast<int>(state.range(2)));
  cv::Mat labels, stats, centroids;
  int blobs = 0;
  for (auto _ : state) {
    blobs = openCvBlobs(mask, labels, stats, centroids);
    benchmark::ClobberMemory();
  }
  counters(state, w, h, blobs);
}

void sizes(benchmark::internal::Benchmark* b, bool methods) {
  for (const auto& s : {std::pair<int, int>{160, 120}, {320, 240}, {640, 480}})
    for (int kind = 0; kind < 5; ++kind) {
      if (methods) {
        for (int method : {0, 1}) b->Args({s.first, s.second, kind, method});
      } else {
        b->Args({s.first, s.second, kind});
      }
    }
}

BENCHMARK(BM_BlobStage)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });
BENCHMARK(BM_BlobStage_OpenCv)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });

}  // namespace

BENCHMARK_MAIN();
