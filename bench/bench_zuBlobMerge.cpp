// The blob modes at 320x240: contour extraction followed by each merge pass (modes 2, 4, 5, 6),
// the greedy contour merge (mode 7) and contour extraction alone (mode 0) as the base, beside
// what a user would otherwise do to join near blobs: a 5 x 5 morphological closing followed by
// cv::connectedComponentsWithStats (8-connected, one thread). Masks: real foreground masks of
// vtest.avi (MOG2), the near-checkerboard and 2120 squares of 3 x 3 (worst cases: the most
// contours), and 38 % of the pixels set at random (just below the density at which they join:
// large ragged regions side by side, the worst case of the greedy merge's contour distances);
// the second foreground mask is the mask dilated once. Before timing every mask is
// run once and its labels checked against the blob array. Rates are pixels per second ("px/s").
//
// Only contour extraction (mode 0) has an OpenCV equivalent with the same output:
// BM_Label_OpenCv, cv::connectedComponentsWithStats (8-connected) alone, whose component boxes
// are checked equal to the blob boxes of mode 0 on every mask before timing: on the video's
// masks (the synthetic ones give more blobs than the 254 labels of the engine's 8-bit label
// image, or, the near-checkerboard, other boxes). The closing before
// the labelling (BM_CloseAndLabel_OpenCv) joins near blobs by another rule than any merge mode:
// it gives other blobs and is no peer of the merge modes, only a scale for their cost.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuBlobDetector_CT.h"
#include "ObjectDetection/zuBlobManager.h"
#include "ObjectDetection/zuBlobMerge.h"
#include "zu_bench_main.h"
#include "zu_bench_masks.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"

namespace {

constexpr int W = 320, H = 240;
const char* const kMaskNames[] = {"vtest MOG2", "near-checkerboard", "2120 squares",
                                  "38 % noise"};

std::vector<cv::Mat> masksOf(int kind) {
  if (kind == 0) return zuBenchVideoMasks(W, H);
  if (kind == 1) return zuBenchCheckerMasks(W, H);
  cv::Mat m(H, W, CV_8U, cv::Scalar(0));
  if (kind == 3) {
    std::mt19937 rng(2);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) m.at<uint8_t>(y, x) = rng() % 1000 < 380 ? 255 : 0;
    return {m};
  }
  for (int y = 2; y + 3 <= H; y += 6)
    for (int x = 2; x + 3 <= W; x += 6) m(cv::Rect(x, y, 3, 3)).setTo(255);
  return {m};
}

struct Stage {
  zuAllData* all = nullptr;
  zuBlobManager* manager = nullptr;
  std::vector<cv::Mat> masks, seconds;
  bool ok = false;
  Stage(int kind, int mode) {
    masks = masksOf(kind);
    for (const cv::Mat& m : masks) {
      cv::Mat d;
      cv::dilate(m, d, cv::Mat());
      seconds.push_back(d);
    }
    if (masks.empty() || zuAllData_Create(&all) != 1) return;
    zuAllData_SetDefaults(all->inputData);
    zuBlobManager_SetDefaults(all->inputData);
    all->inputData->prop303 = mode;
    zuCommonData* c = all->commonData;
    c->internalWidth = W;
    c->internalHeight = H;
    if (zuImageAlloc_Create(&c->fgMask, W, H, IPL_DEPTH_8U, 1) != 1 ||
        zuImageAlloc_Create(&c->fgMask2, W, H, IPL_DEPTH_8U, 1) != 1 ||
        zuImageAlloc_Create(&c->blobLabels, W, H, IPL_DEPTH_8U, 1) != 1 ||
        zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2) != 1 ||
        zuBlobManager_Create(&manager) != 1 || zuBlobManager_SetVideoFormat(manager, all) != 1)
      return;
    ok = true;
    for (size_t i = 0; i < masks.size() && ok; ++i) ok = run(i) >= 0 && labelsNameBlobs();
  }
  ~Stage() {
    zuBlobManager_Release(&manager);
    zuAllData_Release(&all);
  }
  // Detection and the merge pass on mask i: the blob count, or -1 when a step failed.
  int run(size_t i) {
    zuCommonData* c = all->commonData;
    masks[i].copyTo(cv::cvarrToMat(c->fgMask));
    seconds[i].copyTo(cv::cvarrToMat(c->fgMask2));
    if (zuBlobDetector_CT_Process(manager->detector) != 1 ||
        zuBlobManager_RunMergePass(manager, all->inputData->prop303) != 1)
      return -1;
    return c->blobList->count;
  }
  bool labelsNameBlobs() const {
    double top = 0;
    cv::minMaxLoc(cv::cvarrToMat(all->commonData->blobLabels), nullptr, &top);
    return top <= all->commonData->blobList->count;
  }
};

void counters(benchmark::State& state, int blobs, size_t frames) {
  state.counters["blobs"] = static_cast<double>(blobs) / static_cast<double>(frames);
  state.counters["px/s"] = benchmark::Counter(static_cast<double>(W) * H,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(kMaskNames[state.range(0)]);
}

void BM_BlobMode(benchmark::State& state) {
  Stage s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!s.ok) {
    state.SkipWithError("masks unavailable or the pass failed");
    return;
  }
  size_t i = 0;
  int blobs = 0;
  for (auto _ : state) {
    blobs += s.run(i);
    if (++i == s.masks.size()) i = 0;
    benchmark::ClobberMemory();
  }
  counters(state, blobs, static_cast<size_t>(state.iterations()));
}

void BM_CloseAndLabel_OpenCv(benchmark::State& state) {
  const std::vector<cv::Mat> masks = masksOf(static_cast<int>(state.range(0)));
  if (masks.empty()) {
    state.SkipWithError("masks unavailable");
    return;
  }
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
  cv::Mat closed, labels, stats, centroids;
  size_t i = 0;
  int blobs = 0;
  for (auto _ : state) {
    cv::morphologyEx(masks[i], closed, cv::MORPH_CLOSE, k);
    blobs += cv::connectedComponentsWithStats(closed, labels, stats, centroids, 8, CV_32S) - 1;
    if (++i == masks.size()) i = 0;
    benchmark::ClobberMemory();
  }
  counters(state, blobs, static_cast<size_t>(state.iterations()));
}

// The blob boxes of mode 0 and the component boxes, each sorted.
std::vector<std::array<int, 4>> blobBoxes(const zuDynArray* blobs) {
  std::vector<std::array<int, 4>> boxes;
  for (int i = 0; i < blobs->count; ++i) {
    void* p = nullptr;
    if (zuDynArray_GetAt(blobs, i, &p) != 1 || p == nullptr) continue;
    const zuBlob* b = static_cast<const zuBlob*>(p);
    boxes.push_back({b->box.x, b->box.y, b->box.width, b->box.height});
  }
  std::sort(boxes.begin(), boxes.end());
  return boxes;
}

std::vector<std::array<int, 4>> componentBoxes(const cv::Mat& stats) {
  std::vector<std::array<int, 4>> boxes;
  for (int i = 1; i < stats.rows; ++i)
    boxes.push_back({stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)});
  std::sort(boxes.begin(), boxes.end());
  return boxes;
}

void BM_Label_OpenCv(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Stage engine(kind, 0);
  if (!engine.ok) {
    state.SkipWithError("masks unavailable or the pass failed");
    return;
  }
  const std::vector<cv::Mat>& masks = engine.masks;
  cv::Mat labels, stats, centroids;
  for (size_t i = 0; i < masks.size(); ++i) {
    engine.run(i);
    cv::connectedComponentsWithStats(masks[i], labels, stats, centroids, 8, CV_32S);
    if (blobBoxes(engine.all->commonData->blobList) != componentBoxes(stats)) {
      state.SkipWithError("the component boxes differ from the blob boxes of mode 0");
      return;
    }
  }
  size_t i = 0;
  int blobs = 0;
  for (auto _ : state) {
    blobs += cv::connectedComponentsWithStats(masks[i], labels, stats, centroids, 8, CV_32S) - 1;
    if (++i == masks.size()) i = 0;
    benchmark::ClobberMemory();
  }
  counters(state, blobs, static_cast<size_t>(state.iterations()));
}

void modes(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 4; ++kind)
    for (int mode : {0, 2, 4, 5, 6, 7}) b->Args({kind, mode});
}

BENCHMARK(BM_BlobMode)->Apply(modes);
BENCHMARK(BM_CloseAndLabel_OpenCv)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_Label_OpenCv)->Arg(0);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
