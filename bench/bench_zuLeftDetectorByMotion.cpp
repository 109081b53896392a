// The motion-history candidate method of the left/removed-object detector on the first 200
// frames of vtest.avi at 320 x 240 (20 frames per second of engine time, so a period closes every
// fifth frame), beside OpenCV's MOG2 background subtractor applying the same frames, one thread.
//
// - BM_LeftByMotion_Frame: the method's per-frame step, averaged over all frames (period closes
//   and blob checks included), with the blobs of MOG2's masks (computed before timing). Variant 0
//   lets the step convert the frame's colour planes itself (the storage does it on the first
//   request of the frame); variant 1 has them ready, as when an earlier stage asked for them.
// - BM_LeftByMotion_PeriodClose: one period close alone (cell grid, history shift, masks A and B,
//   settled-region labelling) on the history and period change of frame 200.
// - BM_Mog2Apply: cv::BackgroundSubtractorMOG2::apply on the same frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include "FGExtractors/zuFGManager.h"
#include "ObjectDetection/zuBlob.h"
#include "vtest_frames.h"
#include "zu_bench_main.h"
#include "zu_bench_storage.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zuLeftDetectorByMotion.h"
#include "zuWorkerTeam.h"

namespace {

constexpr int kW = 320, kH = 240, kFrames = 200;
constexpr uint32_t kFrameMs = 50;

cv::Mat matOf(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_MAKETYPE(CV_8U, img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// The pixel bytes of an image of any depth, one byte per column.
cv::Mat bytesOf(const ZuImage* img) {
  const int bytes = img->nChannels * ((img->depth & 255) / 8);
  return cv::Mat(img->height, img->width * bytes, CV_8UC1, img->imageData,
                 static_cast<size_t>(img->widthStep));
}

struct Inputs {
  std::vector<cv::Mat> frames;  // BGR
  std::vector<cv::Mat> masks;   // MOG2 foreground, shadows dropped
};

const Inputs& inputs() {
  static Inputs in;
  if (!in.frames.empty()) return in;
  in.frames = zuBenchLoadVtest(kFrames, kW, kH);
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  for (const cv::Mat& f : in.frames) {
    cv::Mat m;
    mog->apply(f, m);
    cv::threshold(m, m, 200, 255, cv::THRESH_BINARY);
    in.masks.push_back(m);
  }
  return in;
}

// An instance with the per-frame storage over one packed BGR host plane, the common data's
// images the method reads, and the method.
struct Instance : zuBenchStorage {
  zuLeftDetectorByMotion* method = nullptr;
  cv::Mat plane;
  uint32_t nowMs = 1000;

  Instance() {
    begin(kW, kH, 0);
    zuInputData* s = data->inputData;
    zuCommonData* c = data->commonData;
    for (ZuImage** img : {&c->prevColorFrame, &c->prevInputFrame, &c->learnFrame})
      zuImageAlloc_Create(img, kW, kH, IPL_DEPTH_8U, 3);
    for (ZuImage** img : {&c->prevGrayFrame, &c->work8U1, &c->fgMask, &c->blobLabels})
      zuImageAlloc_Create(img, kW, kH, IPL_DEPTH_8U, 1);
    zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2);
    zuInputData_CreatePlaneHeaders(s);
    plane.create(kH, kW * 3, CV_8UC1);
    s->inputPlanes[0]->imageData = reinterpret_cast<char*>(plane.data);
    s->inputPlanes[0]->imageDataOrigin = s->inputPlanes[0]->imageData;
    s->inputPlanes[0]->widthStep = static_cast<int>(plane.step);
    finish();
    zuLeftDetectorByMotion_Create(&method);
    zuLeftDetectorByMotion_SetVideoFormat(method, data);
  }
  ~Instance() { zuLeftDetectorByMotion_Release(&method); }
  bool ready() const { return method != nullptr && method->history != nullptr; }

  // Frame start with frame i and its blobs (every 8-connected region of the mask).
  void start(const Inputs& in, int i) {
    zuCommonData* c = data->commonData;
    c->clock.initialised = 1;
    c->clock.prevNowMs = c->clock.nowMs;
    c->clock.nowMs = nowMs;
    nowMs += kFrameMs;
    const cv::Mat& f = in.frames[i];
    cv::Mat(kH, kW * 3, CV_8UC1, f.data, f.step).copyTo(plane);
    storage->colorValid = 0;
    storage->bgrValid = 0;
    zuCommonStorage_FrameStart(storage);
    const cv::Mat& m = in.masks[i];
    m.copyTo(matOf(c->fgMask));
    matOf(c->blobLabels).setTo(0);
    zuBlobArray_Clear(c->blobList);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(m, labels, stats, centroids, 8, CV_32S);
    for (int k = 1; k < n && k < 256; ++k) {
      const ZuRect box{stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                       stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT)};
      zuBlobArray_AppendBox(c->blobList, &box);
      matOf(c->blobLabels).setTo(k, labels == k);
    }
  }
  void end() { zuCommonStorage_FrameEnd(data); }
};

bool haveFrames(benchmark::State& state) {
  if (static_cast<int>(inputs().frames.size()) == kFrames) return true;
  state.SkipWithError("vtest.avi not found");
  return false;
}

void BM_LeftByMotion_Frame(benchmark::State& state) {
  if (!haveFrames(state)) return;
  const Inputs& in = inputs();
  const bool planesReady = state.range(0) != 0;
  Instance inst;
  if (!inst.ready()) {
    state.SkipWithError("set-up failed");
    return;
  }
  int i = 0, failures = 0;
  double closes = 0;
  for (auto _ : state) {
    inst.start(in, i);
    if (planesReady) {
      ZuImage *a, *b, *c;
      zuCommonStorage_GetColorPlanes(inst.data, &a, &b, &c);
      zuCommonStorage_GetPreviousColorPlanes(inst.data, &a, &b, &c);
    }
    const uint32_t periodBefore = inst.method->periodStartMs;
    const auto t0 = std::chrono::steady_clock::now();
    failures += zuLeftDetectorByMotion_Process(inst.method) != 1;
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    closes += inst.method->periodStartMs != periodBefore;
    inst.end();
    i = (i + 1) % kFrames;
  }
  if (failures != 0) state.SkipWithError("the step failed");
  state.counters["closes/frame"] = closes / static_cast<double>(state.iterations());
  state.counters["noise"] = inst.method->noise;
  state.SetLabel(planesReady ? "colour planes ready" : "colour planes converted in the step");
}

// Runs the method over every frame but the last, then starts the last frame (the step of frame
// 200 not run: it would close a period). False (and the benchmark skipped) when set-up failed.
bool runToLastFrame(benchmark::State& state, const Inputs& in, Instance& inst) {
  if (!inst.ready()) {
    state.SkipWithError("set-up failed");
    return false;
  }
  int i = 0;
  for (; i < kFrames - 1; ++i) {
    inst.start(in, i);
    zuLeftDetectorByMotion_Process(inst.method);
    inst.end();
  }
  inst.start(in, i);
  return true;
}

void BM_LeftByMotion_PeriodClose(benchmark::State& state) {
  if (!haveFrames(state)) return;
  const Inputs& in = inputs();
  Instance inst;
  if (!runToLastFrame(state, in, inst)) return;
  // Keep the history and the period change of the last frame (no close ran in it yet).
  ZuImage* frame = nullptr;
  zuCommonStorage_GetBgrImage(inst.data, &frame);
  const cv::Mat history = bytesOf(inst.method->history).clone();
  const cv::Mat change = matOf(inst.method->periodChange).clone();
  double regions = 0;
  for (auto _ : state) {
    history.copyTo(bytesOf(inst.method->history));
    change.copyTo(matOf(inst.method->periodChange));
    const auto t0 = std::chrono::steady_clock::now();
    zuLeftDetectorByMotion_ClosePeriod(inst.method, frame, inst.nowMs);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    regions += inst.method->regionsA.count + inst.method->regionsB.count;
  }
  inst.end();
  state.counters["regions"] = regions / static_cast<double>(state.iterations());
  if (regions == 0) state.SkipWithError("no settled region: the labelling did not run");
}

// The steps one by one on the state of frame 200 (inputs restored before each run).
void BM_LeftByMotion_Step(benchmark::State& state) {
  if (!haveFrames(state)) return;
  const Inputs& in = inputs();
  Instance inst;
  if (!runToLastFrame(state, in, inst)) return;
  zuLeftDetectorByMotion* m = inst.method;
  ZuImage* frame = nullptr;
  ZuImage* gray = nullptr;
  ZuImage* cur[3] = {};
  ZuImage* prev[3] = {};
  zuCommonStorage_GetBgrImage(inst.data, &frame);
  zuCommonStorage_GetGrayImage(inst.data, &gray);
  zuCommonStorage_GetColorPlanes(inst.data, &cur[0], &cur[1], &cur[2]);
  zuCommonStorage_GetPreviousColorPlanes(inst.data, &prev[0], &prev[1], &prev[2]);
  zuLeftDetectorByMotion_ComputeChange(m, cur, prev);
  zuLeftDetectorByMotion_UpdateCellMask(m);
  const cv::Mat history = bytesOf(m->history).clone();
  const float noise = m->noise;
  const int step = static_cast<int>(state.range(0));
  static const char* const kNames[] = {"compute change", "cell mask", "history shift",
                                       "labelling A and B", "blob check", "candidate upkeep"};
  for (auto _ : state) {
    history.copyTo(bytesOf(m->history));
    m->noise = noise;
    m->selectedCount = 0;
    const auto t0 = std::chrono::steady_clock::now();
    switch (step) {
      case 0: zuLeftDetectorByMotion_ComputeChange(m, cur, prev); break;
      case 1: zuLeftDetectorByMotion_UpdateCellMask(m); break;
      case 2: zuLeftDetectorByMotion_ShiftHistory(m, frame); break;
      case 3: zuLeftDetectorByMotion_LabelSettled(m); break;
      case 4: zuLeftDetectorByMotion_CheckBlobs(m, frame, inst.nowMs); break;
      default: zuLeftDetectorByMotion_UpdateCandidates(m, gray, inst.nowMs); break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  inst.end();
  state.SetLabel(kNames[step]);
}

void BM_Mog2Apply(benchmark::State& state) {
  if (!haveFrames(state)) return;
  const Inputs& in = inputs();
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  cv::Mat mask;
  int i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    mog->apply(in.frames[i], mask);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    i = (i + 1) % kFrames;
  }
  if (mask.cols != kW || mask.rows != kH) state.SkipWithError("MOG2 mask of another size");
}

}  // namespace

BENCHMARK(BM_LeftByMotion_Frame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);
BENCHMARK(BM_LeftByMotion_PeriodClose)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LeftByMotion_Step)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mog2Apply)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
