// The frame-difference candidate method of the left/removed-object detector at 320x240, beside
// OpenCV's MOG2 background subtractor applied to the same frames (colour and luminance), one
// thread. The method's inputs come from vtest.avi: the luminance of each frame, the foreground
// mask (MOG2's, shadows dropped), its 8-connected regions as the blobs and their label image, and
// MOG2's background as the background luminance, all made before any timing. The method's step
// runs the four per-pixel passes, the blob change levels, the contour search and the candidate
// work, and pays for the gradients its object test asks of the storage; the history ring gets
// each frame outside the timing, as the storage's frame start would. NEON off and on (on only
// where the build and processor have it), without and with an object that stands still on the
// grass (then a stable candidate is kept every frame). Rates are frames per second.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <vector>

#include "ObjectDetection/zuBlob.h"
#include "vtest_frames.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zuLeftDetectorByFrameDiff.h"
#include "zu_bench_main.h"
#include "zu_bench_storage.h"
#include "zu_core/zu_simd.h"

namespace {

constexpr int kW = 320, kH = 240, kFrames = 240;
const cv::Rect kSpot(100, 178, 28, 24);  // the object's place on the grass

cv::Mat view(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8U, img->imageData,
                 static_cast<size_t>(img->widthStep));
}

struct Inputs {
  std::vector<cv::Mat> bgr, gray;
  std::vector<ZuImage*> luma, background, fg, labels;
  std::vector<std::vector<ZuRect>> blobs;
  double fgShare = 0;
  // With an object: a 28 x 24 crop of the first frame (the van at the top right) set down on
  // the grass of every frame from the first, foreground in every mask, missing from the
  // background: after the first pass it is a stable candidate, and each frame runs the object
  // test on its blob.
  explicit Inputs(bool withObject) {
    bgr = zuBenchLoadVtest(kFrames, kW, kH);
    if (withObject && !bgr.empty()) {
      const cv::Mat van = bgr[0](cv::Rect(274, 16, 28, 24)).clone();
      for (cv::Mat& f : bgr) van.copyTo(f(kSpot));
    }
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
    cv::Mat mask, bg;
    for (const cv::Mat& f : bgr) {
      cv::Mat g;
      cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
      gray.push_back(g);
      mog->apply(f, mask);
      mog->getBackgroundImage(bg);
      ZuImage *l = nullptr, *b = nullptr, *m = nullptr, *lab = nullptr;
      zuImageAlloc_Create(&l, kW, kH, IPL_DEPTH_8U, 1);
      zuImageAlloc_Create(&b, kW, kH, IPL_DEPTH_8U, 1);
      zuImageAlloc_Create(&m, kW, kH, IPL_DEPTH_8U, 1);
      zuImageAlloc_Create(&lab, kW, kH, IPL_DEPTH_8U, 1);
      g.copyTo(view(l));
      cv::Mat bgGray;
      cv::cvtColor(bg, bgGray, cv::COLOR_BGR2GRAY);
      cv::Mat fgm;
      cv::compare(mask, 200, fgm, cv::CMP_GT);
      if (withObject) {
        fgm(kSpot).setTo(255);
        // The background the model would have without the object: the frame's own pixels there
        // before it was set down.
        bgGray(kSpot).setTo(cv::mean(bgGray(cv::Rect(kSpot.x, kSpot.y + kSpot.height, kSpot.width, 8))));
      }
      fgm.copyTo(view(m));
      bgGray.copyTo(view(b));
      fgShare += cv::countNonZero(fgm) / static_cast<double>(kW * kH);
      cv::Mat cc, stats, centroids;
      const int n = cv::connectedComponentsWithStats(fgm, cc, stats, centroids, 8, CV_32S);
      std::vector<ZuRect> boxes;
      cv::Mat out = view(lab);
      out.setTo(0);
      for (int k = 1; k < n && k <= kZuBlobMaxLabels; ++k) {
        boxes.push_back({stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                         stats.at<int>(k, cv::CC_STAT_WIDTH),
                         stats.at<int>(k, cv::CC_STAT_HEIGHT)});
        out.setTo(k, cc == k);
      }
      blobs.push_back(boxes);
      luma.push_back(l);
      background.push_back(b);
      fg.push_back(m);
      labels.push_back(lab);
    }
    if (!bgr.empty()) fgShare /= static_cast<double>(bgr.size());
  }
  ~Inputs() {
    for (auto* list : {&luma, &background, &fg, &labels})
      for (ZuImage*& img : *list) zuImageAlloc_Release(&img);
  }
};

const Inputs& inputs(bool withObject) {
  static Inputs plain(false), object(true);
  return withObject ? object : plain;
}

// A storage instance whose frame images the benchmark sets frame by frame.
struct Instance {
  zuBenchStorage base;
  zuAllData* data = nullptr;
  zuCommonStorage* storage = nullptr;
  zuLeftDetectorByFrameDiff* method = nullptr;
  ZuImage *ownGray = nullptr, *ownBg = nullptr, *ownFg = nullptr, *ownLabels = nullptr;

  Instance() {
    base.begin(kW, kH);
    data = base.data;
    zuCommonData* c = data->commonData;
    for (ZuImage** img : {&c->fgMask, &c->blobLabels, &c->work8U1, &c->work8U2})
      zuImageAlloc_Create(img, kW, kH, IPL_DEPTH_8U, 1);
    zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 256, 2);
    base.finish();
    storage = base.storage;
    zuImageAlloc_Create(&storage->gray, kW, kH, IPL_DEPTH_8U, 1);
    zuImageAlloc_Create(&storage->bgGray, kW, kH, IPL_DEPTH_8U, 1);
    ownGray = storage->gray;
    ownBg = storage->bgGray;
    ownFg = c->fgMask;
    ownLabels = c->blobLabels;
    c->clock.initialised = 1;
    c->clock.nowMs = c->clock.prevNowMs = 1000;
    zuLeftDetectorByFrameDiff_Create(&method);
    zuLeftDetectorByFrameDiff_SetVideoFormat(method, data);
  }
  ~Instance() {
    zuLeftDetectorByFrameDiff_Release(&method);
    storage->gray = ownGray;
    storage->bgGray = ownBg;
    data->commonData->fgMask = ownFg;
    data->commonData->blobLabels = ownLabels;
  }

  // The frame's images, as the stages before the detector leave them.
  void setFrame(const Inputs& in, size_t i) {
    zuCommonData* c = data->commonData;
    c->clock.prevNowMs = c->clock.nowMs;
    c->clock.nowMs += 40;
    storage->gray = in.luma[i];
    storage->grayValid = 1;
    storage->smoothedGrayValid = 0;
    storage->gradX8Valid = storage->gradY8Valid = 0;
    storage->bgGray = in.background[i];
    storage->bgGrayValid = 1;
    storage->smoothedBgGrayValid = 0;
    storage->bgGradX8Valid = storage->bgGradY8Valid = 0;
    c->fgMask = in.fg[i];
    c->blobLabels = in.labels[i];
    zuBlobArray_Clear(c->blobList);
    for (const ZuRect& b : in.blobs[i]) zuBlobArray_AppendBox(c->blobList, &b);
    if (i % 2 == 0) zuCommonStorage_HistoryInsert(storage, c->clock.nowMs, in.luma[i], nullptr);
  }
};

void BM_LeftByFrameDiff(benchmark::State& state) {
  const Inputs& in = inputs(state.range(1) != 0);
  if (in.luma.empty()) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  zuSimd_Detect();
  zuSimd_SetEnabled(state.range(0) ? 3 : 0);
  if (state.range(0) && !zuSimd_IsActive()) {
    state.SkipWithError("no NEON here");
    return;
  }
  Instance inst;
  // One pass over the frames first: the history ring and the storage's gradient images exist,
  // the averages have started.
  for (size_t i = 0; i < in.luma.size(); ++i) {
    inst.setFrame(in, i);
    zuLeftDetectorByFrameDiff_Process(inst.method);
  }
  size_t i = 0;
  int64_t candidates = 0;
  for (auto _ : state) {
    state.PauseTiming();
    inst.setFrame(in, i);
    i = (i + 1) % in.luma.size();
    state.ResumeTiming();
    zuLeftDetectorByFrameDiff_Process(inst.method);
    candidates += inst.method->candidates->count;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["candidates/frame"] =
      benchmark::Counter(static_cast<double>(candidates) / static_cast<double>(state.iterations()));
  state.counters["fg share"] = in.fgShare;
  zuSimd_SetEnabled(3);
}
BENCHMARK(BM_LeftByFrameDiff)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"neon", "object"})
    ->Unit(benchmark::kMicrosecond);

// MOG2's apply on the same frames: colour (as it is usually run) and luminance.
void BM_MOG2Apply(benchmark::State& state) {
  const Inputs& in = inputs(false);
  if (in.luma.empty()) {
    state.SkipWithError("vtest.avi not found");
    return;
  }
  const std::vector<cv::Mat>& frames = state.range(0) ? in.bgr : in.gray;
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  cv::Mat mask;
  for (const cv::Mat& f : frames) mog->apply(f, mask);
  size_t i = 0;
  for (auto _ : state) {
    mog->apply(frames[i], mask);
    benchmark::DoNotOptimize(mask.data);
    i = (i + 1) % frames.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MOG2Apply)->Arg(0)->Arg(1)->ArgName("colour")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
