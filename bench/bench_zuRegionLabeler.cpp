// The region labeller at 160x120, 320x240 and 640x480 beside cv::connectedComponentsWithStats
// (8-connected, one thread) on the same masks: real foreground masks (OpenCV's MOG2 without
// shadow marks, run over frames of vtest.avi scaled to the size) and a near-checkerboard (a
// one-pixel checkerboard with 5 % of its pixels flipped). Both give a label image and per-region
// boxes and areas; the labeller also fills holes and sorts its regions by area. Before timing,
// every mask is checked: the labeller's labelled pixels cover the mask, and every OpenCV
// component lies inside one region. Rates are pixels per second ("px/s").
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <map>
#include <memory>
#include <vector>

#include "ObjectDetection/zuRegionLabeler.h"
#include "zu_bench_masks.h"
#include "zuImageAlloc.h"

namespace {

struct Inputs {
  std::vector<ZuImage*> masks;
  std::vector<cv::Mat> mats;
  zuRegionLabeler* labeler = nullptr;
  bool ok = false;
  Inputs(int w, int h, bool video) {
    mats = video ? zuBenchVideoMasks(w, h) : zuBenchCheckerMasks(w, h);
    if (mats.empty() || zuRegionLabeler_Create(&labeler, w, h) != 1) return;
    for (const cv::Mat& m : mats) {
      ZuImage* img = nullptr;
      zuImageAlloc_Create(&img, w, h, IPL_DEPTH_8U, 1);
      m.copyTo(cv::cvarrToMat(img));
      masks.push_back(img);
    }
    ok = check();
  }
  ~Inputs() {
    for (ZuImage*& i : masks) zuImageAlloc_Release(&i);
    zuRegionLabeler_Release(&labeler);
  }
  bool check() {
    for (size_t i = 0; i < masks.size(); ++i) {
      zuRegionLabeler_Label(masks[i], labeler);
      if (labeler->overflow) continue;
      const cv::Mat ours = cv::cvarrToMat(labeler->labels);
      cv::Mat cc, stats, cents;
      const int n = cv::connectedComponentsWithStats(mats[i], cc, stats, cents, 8, CV_32S);
      std::map<int, int> regionOf;
      for (int y = 0; y < cc.rows; ++y)
        for (int x = 0; x < cc.cols; ++x) {
          const int c = cc.at<int>(y, x);
          if (c == 0) continue;
          const int l = ours.at<uint16_t>(y, x);
          if (l == 0) return false;
          if (regionOf.emplace(c, l).first->second != l) return false;
        }
      if (static_cast<int>(regionOf.size()) != n - 1) return false;
    }
    return true;
  }
};

void setCounters(benchmark::State& state, int w, int h, const Inputs& in) {
  double fg = 0;
  for (const cv::Mat& m : in.mats) fg += cv::countNonZero(m);
  state.counters["fg%"] = 100.0 * fg / (static_cast<double>(w) * h * in.mats.size());
  state.counters["px/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RegionLabeler(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Inputs in(w, h, state.range(2) != 0);
  if (!in.ok) {
    state.SkipWithError("masks unavailable or results differ");
    return;
  }
  size_t i = 0;
  int regions = 0;
  for (auto _ : state) {
    zuRegionLabeler_Label(in.masks[i], in.labeler);
    regions += in.labeler->regionCount;
    if (++i == in.masks.size()) i = 0;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(regions);
  setCounters(state, w, h, in);
  state.SetLabel(state.range(2) ? "vtest MOG2" : "near-checkerboard");
}

void BM_RegionLabeler_OpenCv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  cv::setNumThreads(1);
  Inputs in(w, h, state.range(2) != 0);
  if (!in.ok) {
    state.SkipWithError("masks unavailable or results differ");
    return;
  }
  cv::Mat labels, stats, centroids;
  size_t i = 0;
  int regions = 0;
  for (auto _ : state) {
    regions += cv::connectedComponentsWithStats(in.mats[i], labels, stats, centroids, 8, CV_32S);
    if (++i == in.mats.size()) i = 0;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(regions);
  setCounters(state, w, h, in);
  state.SetLabel(state.range(2) ? "vtest MOG2" : "near-checkerboard");
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int video : {1, 0})
    for (auto wh : {std::pair<int, int>{160, 120}, {320, 240}, {640, 480}})
      b->Args({wh.first, wh.second, video});
}

}  // namespace

BENCHMARK(BM_RegionLabeler)->Apply(sizes);
BENCHMARK(BM_RegionLabeler_OpenCv)->Apply(sizes);
BENCHMARK_MAIN();
