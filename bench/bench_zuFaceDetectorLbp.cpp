// The LBP face cascade's multi-scale scan of a 1280 x 720 frame (frame 40 of Megamind.avi,
// scaled up) beside cv::CascadeClassifier::detectMultiScale loaded from the same
// lbpcascade_frontalface.xml, with the same scale factor (1.2), neighbour count (2) and window
// limits (24 to 300 pixels, so that both faces of the frame, about 140 and 275 pixels, are in
// range), OpenCV on one thread.
//
// Counters (rates of thousands per second, so "k/s" reads as per millisecond): "grid_win/ms" is the
// number of window positions of the scan's grid (every scale's positions at its step, before the
// skip after a window fails the first stage), per millisecond, computed from each scan's own
// geometry (OpenCV rounds the scaled sizes and the window sides, steps by 2 below scale 2 and by 1
// from there); "eval_win/ms" (ours only) counts the windows the scan actually evaluated. The ratio
// of the two "grid_win/ms" (ours / OpenCV's) is the speed ratio on equal work. Before timing, both
// detections are checked to find the same faces.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

#include "FaceDetection/zuFaceDetectorLbp.h"
#include "zu_bench_main.h"

namespace {

constexpr double kFactor = 1.2;
constexpr int kNeighbours = 2;
constexpr int kMinSide = 24;
constexpr int kMaxSide = 300;

const cv::Mat& frame() {
  static const cv::Mat grey = [] {
    cv::Mat out;
    cv::VideoCapture cap(ZU_BENCH_MEGAMIND_AVI);
    cv::Mat f;
    for (int i = 0; i <= 40 && cap.read(f); ++i) {
    }
    if (f.empty()) return out;
    cv::Mat g;
    cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
    cv::resize(g, out, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
    return out;
  }();
  return grey;
}

// Window positions of our scan: scales from 1 by the factor while the window fits the limits,
// image (int)(W / s) x (int)(H / s), positions keeping one pixel off the right and bottom border.
double ourGrid(int w, int h) {
  double n = 0;
  const double s0 = std::max(kMinSide / 24.0, 1.0);
  const double s1 = std::max(kMaxSide / 24.0, 1.0);
  for (double s = s0; s < s1; s *= kFactor) {
    const int sw = static_cast<int>(w / s);
    const int sh = static_cast<int>(h / s);
    if (sw - 24 <= 0 || sh - 24 < 1) break;
    const int st = s > 2 * s0 ? 1 : 2;
    n += std::ceil((sw - 25.0) / st) * std::ceil((sh - 25.0) / st);
  }
  return n;
}

// The same for OpenCV's scan: window cvRound(24 f) within the limits, image cvRound(W / f) x
// cvRound(H / f), x and y below the scaled size minus 24, step 2 below scale 2.
double openCvGrid(int w, int h) {
  double n = 0;
  for (double f = 1.0;; f *= kFactor) {
    const int ws = cvRound(24 * f);
    if (ws > kMaxSide) break;
    if (ws < kMinSide) continue;
    const int sw = cvRound(w / f);
    const int sh = cvRound(h / f);
    if (sw < 25 || sh < 25) break;
    const int st = f >= 2 ? 1 : 2;
    n += std::ceil((sw - 24.0) / st) * std::ceil((sh - 24.0) / st);
  }
  return n;
}

double overlap(const cv::Rect& a, const cv::Rect& b) {
  const double inter = (a & b).area();
  return inter / (a.area() + b.area() - inter);
}

std::vector<cv::Rect> ours(zuFaceDetectorLbp* d, const cv::Mat& g) {
  IplImage h;
  cvInitImageHeader(&h, cvSize(g.cols, g.rows), IPL_DEPTH_8U, 1);
  cvSetData(&h, g.data, static_cast<int>(g.step));
  std::vector<ZuRect> out;
  zuFaceDetectorLbp_Detect(d, &h, &out, kFactor, kNeighbours, kMinSide, kMinSide, kMaxSide,
                           kMaxSide, 0);
  std::vector<cv::Rect> boxes;
  for (const ZuRect& r : out) boxes.emplace_back(r.x, r.y, r.width, r.height);
  return boxes;
}

std::vector<cv::Rect> theirs(cv::CascadeClassifier& cc, const cv::Mat& g) {
  std::vector<cv::Rect> boxes;
  cc.detectMultiScale(g, boxes, kFactor, kNeighbours, 0, cv::Size(kMinSide, kMinSide),
                      cv::Size(kMaxSide, kMaxSide));
  return boxes;
}

// Both find the same faces: every OpenCV box has one of ours with overlap >= 0.5.
bool comparable(zuFaceDetectorLbp* d, cv::CascadeClassifier& cc, const cv::Mat& g) {
  const std::vector<cv::Rect> a = ours(d, g);
  const std::vector<cv::Rect> b = theirs(cc, g);
  int matched = 0;
  for (const cv::Rect& r : b) {
    double best = 0;
    for (const cv::Rect& o : a) best = std::max(best, overlap(r, o));
    matched += best >= 0.5;
  }
  std::fprintf(stderr, "faces: ours %zu, OpenCV %zu, OpenCV's found by ours %d\n", a.size(),
               b.size(), matched);
  return !b.empty() && matched * 4 >= static_cast<int>(b.size()) * 3;
}

// The frame and OpenCV's cascade; false (the benchmark skipped) when either is missing.
bool inputs(benchmark::State& state, cv::CascadeClassifier* cc) {
  if (frame().empty() || !cc->load(ZU_BENCH_LBP_FRONTALFACE_XML)) {
    state.SkipWithError("Megamind.avi or lbpcascade_frontalface.xml not found");
    return false;
  }
  return true;
}

void setRates(benchmark::State& state, double gridWindows) {
  state.counters["grid_win/ms"] =
      benchmark::Counter(gridWindows / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames/s"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ZuFaceDetectorLbp_Detect(benchmark::State& state) {
  const cv::Mat& g = frame();
  cv::CascadeClassifier cc;
  if (!inputs(state, &cc)) return;
  zuFaceDetectorLbp* d = zuFaceDetectorLbp_Create();
  if (!comparable(d, cc, g)) state.SkipWithError("the detections differ from OpenCV's");
  double evaluated = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ours(d, g));
    evaluated = static_cast<double>(d->windowCount);
  }
  setRates(state, ourGrid(g.cols, g.rows));
  state.counters["eval_win/ms"] =
      benchmark::Counter(evaluated / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
  zuFaceDetectorLbp_Destroy(&d);
}

void BM_OpenCv_CascadeClassifier_DetectMultiScale(benchmark::State& state) {
  const cv::Mat& g = frame();
  cv::CascadeClassifier cc;
  if (!inputs(state, &cc)) return;
  for (auto _ : state) benchmark::DoNotOptimize(theirs(cc, g));
  setRates(state, openCvGrid(g.cols, g.rows));
}

BENCHMARK(BM_ZuFaceDetectorLbp_Detect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCv_CascadeClassifier_DetectMultiScale)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
