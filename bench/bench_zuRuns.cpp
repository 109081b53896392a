// Connected components of a 320 x 240 foreground mask, per frame: the run-length route the blob
// manager takes (encode, 8-connected labelling, painting the labels into a 32-bit image) beside
// cv::connectedComponentsWithStats (8-connectivity, 32-bit labels, with statistics) on the same
// masks. Three masks: sparse (two small blobs and a few stray pixels), typical (five person-sized
// blobs and light noise) and salt and pepper (30 % random pixels). Items are pixels.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "CommonClasses/zuRuns.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

enum MaskKind { kSparse = 0, kTypical = 1, kSaltPepper = 2 };

cv::Mat makeMask(int kind) {
  cv::Mat m = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
  std::mt19937 rng(1234 + kind);
  std::uniform_int_distribution<int> px(0, kWidth - 1), py(0, kHeight - 1);
  if (kind == kSparse) {
    cv::rectangle(m, cv::Rect(40, 60, 12, 24), cv::Scalar(255), cv::FILLED);
    cv::ellipse(m, cv::Point(230, 150), cv::Size(9, 14), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    for (int i = 0; i < 20; ++i) m.at<uint8_t>(py(rng), px(rng)) = 255;
  } else if (kind == kTypical) {
    const cv::Point centres[5] = {{50, 120}, {110, 90}, {170, 140}, {240, 110}, {290, 170}};
    for (const cv::Point& c : centres) {
      cv::ellipse(m, c, cv::Size(12, 35), 0, 0, 360, cv::Scalar(255), cv::FILLED);
      cv::circle(m, c + cv::Point(0, -42), 8, cv::Scalar(255), cv::FILLED);  // head
    }
    for (int i = 0; i < 300; ++i) m.at<uint8_t>(py(rng), px(rng)) = 255;
  } else {
    std::bernoulli_distribution bit(0.3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) m.at<uint8_t>(y, x) = bit(rng) ? 255 : 0;
  }
  return m;
}

const char* kindName(int kind) {
  return kind == kSparse ? "sparse" : kind == kTypical ? "typical" : "salt_pepper";
}

void BM_RunsEncodeLabelPaint(benchmark::State& state) {
  cv::Mat mat = makeMask(static_cast<int>(state.range(0)));
  IplImage header = cvIplImage(mat);
  IplImage* labels = cvCreateImage(cvSize(kWidth, kHeight), IPL_DEPTH_32S, 1);
  CvMemStorage* storage = cvCreateMemStorage(0);
  uint16_t count = 0;
  for (auto _ : state) {
    cvClearMemStorage(storage);
    cvSetZero(labels);
    zuRunMask* mask = nullptr;
    zuRunMask* chain = nullptr;
    if (!zuRuns_FromMask(&header, &mask, storage) ||
        !zuRuns_Label(mask, &chain, &count, storage)) {
      state.SkipWithError("labelling failed");
      break;
    }
    if (chain != nullptr) zuRuns_Paint(chain, labels, 0, 0);
    benchmark::DoNotOptimize(labels->imageData);
  }
  state.counters["components"] = count;
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  cvReleaseMemStorage(&storage);
  cvReleaseImage(&labels);
}

void BM_RunsEncode(benchmark::State& state) {
  cv::Mat mat = makeMask(static_cast<int>(state.range(0)));
  IplImage header = cvIplImage(mat);
  CvMemStorage* storage = cvCreateMemStorage(0);
  for (auto _ : state) {
    cvClearMemStorage(storage);
    zuRunMask* mask = nullptr;
    zuRuns_FromMask(&header, &mask, storage);
    benchmark::DoNotOptimize(mask);
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  cvReleaseMemStorage(&storage);
}

// range(1): OpenCV's thread count for the call (0: its default, 1: one thread as the engine's
// processing thread has).
void BM_OpenCvConnectedComponentsWithStats(benchmark::State& state) {
  cv::Mat mat = makeMask(static_cast<int>(state.range(0)));
  const int before = cv::getNumThreads();
  if (state.range(1) == 1) cv::setNumThreads(1);
  cv::Mat labels, stats, centroids;
  int count = 0;
  for (auto _ : state) {
    count = cv::connectedComponentsWithStats(mat, labels, stats, centroids, 8, CV_32S);
    benchmark::DoNotOptimize(labels.data);
  }
  cv::setNumThreads(before);
  state.counters["components"] = count - 1;
  state.SetLabel(std::string(kindName(static_cast<int>(state.range(0)))) +
                 (state.range(1) == 1 ? " 1 thread" : " default threads"));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_RunsEncodeLabelPaint)->DenseRange(0, 2);
BENCHMARK(BM_OpenCvConnectedComponentsWithStats)->ArgsProduct({{0, 1, 2}, {1, 0}});
BENCHMARK(BM_RunsEncode)->DenseRange(0, 2);
BENCHMARK_MAIN();
