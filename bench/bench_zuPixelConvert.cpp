// The frame converters on a 1920x1080 input frame, beside what a user would otherwise write:
// OpenCV's cvtColor to BGR followed by resize. Rates are input pixels per second (the "px/s"
// counter, printed with k/M/G prefixes). OpenCV runs on one thread, as the engine's converters
// do: an instance's per-frame work runs on its own worker team, not on OpenCV's thread pool.
//
// Engine route to 320x240 and 640x480 (not an integral factor of 1080 rows): the full-size
// converter into an internal image, then a bilinear resize, beside cvtColor and resize. Engine
// route at an integral factor (320x180 at 6, 640x360 at 3): the decimating converter alone,
// beside the OpenCV calls that give the same bytes (nearest resize of the planes and a channel
// shuffle), checked equal before timing. Format 0 is BGR already: both sides only resize.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "zu_bench_decimation.h"
#include "zu_bench_main.h"
#include "zuImageAlloc.h"
#include "zuPixelConvert.h"
#include "zu_core/zu_simd.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// One frame in one buffer, planes back to back (what cvtColor reads), with plane headers.
struct Frame {
  int format;
  std::vector<uint8_t> bytes;
  IplImage planes[3];
  cv::Mat whole;  // the buffer as cvtColor wants it

  explicit Frame(int fmt) : format(fmt) {
    std::mt19937 rng(fmt);
    const size_t luma = size_t(kW) * kH;
    bytes.resize(fmt == 0 ? luma * 3 : luma * 3 / 2);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    uint8_t* p = bytes.data();
    if (fmt == 0) {
      cvInitImageHeader(&planes[0], cvSize(kW, kH), IPL_DEPTH_8U, 3);
      cvSetData(&planes[0], p, kW * 3);
      whole = cv::Mat(kH, kW, CV_8UC3, p);
    } else if (fmt == 1) {
      cvInitImageHeader(&planes[0], cvSize(kW, kH), IPL_DEPTH_8U, 1);
      cvSetData(&planes[0], p, kW);
      cvInitImageHeader(&planes[1], cvSize(kW / 2, kH / 2), IPL_DEPTH_8U, 1);
      cvSetData(&planes[1], p + luma, kW / 2);
      cvInitImageHeader(&planes[2], cvSize(kW / 2, kH / 2), IPL_DEPTH_8U, 1);
      cvSetData(&planes[2], p + luma + luma / 4, kW / 2);
      whole = cv::Mat(kH * 3 / 2, kW, CV_8UC1, p);
    } else {
      cvInitImageHeader(&planes[0], cvSize(kW, kH), IPL_DEPTH_8U, 1);
      cvSetData(&planes[0], p, kW);
      cvInitImageHeader(&planes[1], cvSize(kW / 2, kH / 2), IPL_DEPTH_8U, 2);
      cvSetData(&planes[1], p + luma, kW);
      whole = cv::Mat(kH * 3 / 2, kW, CV_8UC1, p);
    }
  }
  // Planar 4:2:0 with plane 2 = Cr is YV12; semi-planar Cr-first is NV21, Cb-first NV12.
  int cvCode() const {
    return format == 1 ? cv::COLOR_YUV2BGR_YV12
                       : format == 5 ? cv::COLOR_YUV2BGR_NV21 : cv::COLOR_YUV2BGR_NV12;
  }
};

void fullSize(Frame& f, ZuImage* dst) {
  switch (f.format) {
    case 1: zuPlanar420ToPacked(&f.planes[0], &f.planes[1], &f.planes[2], dst); break;
    case 5: zuSemiPlanar420ToPacked(&f.planes[0], &f.planes[1], dst); break;
    case 8: zuSemiPlanar420ToPacked2(&f.planes[0], &f.planes[1], dst); break;
  }
}

void decimate(Frame& f, ZuImage* dst) {
  switch (f.format) {
    case 1: zuPlanar420ToPacked_Decimate(&f.planes[0], &f.planes[1], &f.planes[2], dst); break;
    case 5: zuSemiPlanar420ToPacked_Decimate(&f.planes[0], &f.planes[1], dst); break;
    case 8: zuSemiPlanar420ToPacked2_Decimate(&f.planes[0], &f.planes[1], dst); break;
  }
}

void setRate(benchmark::State& state) {
  state.counters["px/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
}

// args: format, internal width, internal height
void BM_Engine_FullSizeAndResize(benchmark::State& state) {
  zuSimd_Detect();
  Frame frame(static_cast<int>(state.range(0)));
  const cv::Size out(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  ZuImage* work = nullptr;
  ZuImage* internal = nullptr;
  zuImageAlloc_Create(&work, kW, kH, IPL_DEPTH_8U, 3);
  zuImageAlloc_Create(&internal, out.width, out.height, IPL_DEPTH_8U, 3);
  cv::Mat internalMat = cv::cvarrToMat(internal);
  for (auto _ : state) {
    if (frame.format == 0) {
      cv::resize(frame.whole, internalMat, out, 0, 0, cv::INTER_LINEAR);
    } else {
      fullSize(frame, work);
      cv::resize(cv::cvarrToMat(work), internalMat, out, 0, 0, cv::INTER_LINEAR);
    }
    benchmark::DoNotOptimize(internal->imageData);
  }
  setRate(state);
  zuImageAlloc_Release(&work);
  zuImageAlloc_Release(&internal);
}

// The full-size converter alone (arg: format).
void BM_Engine_FullSize(benchmark::State& state) {
  zuSimd_Detect();
  Frame frame(static_cast<int>(state.range(0)));
  ZuImage* work = nullptr;
  zuImageAlloc_Create(&work, kW, kH, IPL_DEPTH_8U, 3);
  for (auto _ : state) {
    fullSize(frame, work);
    benchmark::DoNotOptimize(work->imageData);
  }
  setRate(state);
  zuImageAlloc_Release(&work);
}

// The OpenCV route to what the decimating converter writes, over the frame's planes.
struct OpenCvDecimation {
  zuBenchOpenCvDecimation route;
  cv::Mat& out = route.out;
  void run(const Frame& f, cv::Size size) {
    uint8_t* base = const_cast<uint8_t*>(f.bytes.data());
    const cv::Mat luma(kH, kW, CV_8UC1, base);
    uint8_t* chroma = base + size_t(kW) * kH;
    if (f.format == 1) {
      const cv::Mat cr(kH / 2, kW / 2, CV_8UC1, chroma);
      const cv::Mat cb(kH / 2, kW / 2, CV_8UC1, chroma + size_t(kW) * kH / 4);
      route.planar(luma, cr, cb, size);
    } else {
      // Format 5 stores Cr first, format 8 Cb first.
      route.semiPlanar(luma, cv::Mat(kH / 2, kW / 2, CV_8UC2, chroma), f.format == 5, size);
    }
  }
};

// The decimating converter, at an internal size it produces only when the input is an integral
// multiple of it: a size it does not produce is an error, never a timing of nothing.
// args: format, internal width, internal height
void BM_Engine_Decimate(benchmark::State& state) {
  zuSimd_Detect();
  Frame frame(static_cast<int>(state.range(0)));
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  if (kW % w != 0 || kH % h != 0 || kW / w != kH / h) {
    state.SkipWithError("the decimating converter does not produce this size from 1920x1080");
    return;
  }
  ZuImage* internal = nullptr;
  zuImageAlloc_Create(&internal, w, h, IPL_DEPTH_8U, 3);
  cv::Mat internalMat = cv::cvarrToMat(internal);
  internalMat.setTo(cv::Scalar::all(7));
  decimate(frame, internal);
  OpenCvDecimation peer;
  peer.run(frame, cv::Size(w, h));
  if (cv::norm(internalMat, peer.out, cv::NORM_INF) != 0) {
    state.SkipWithError("decimated frame differs from the OpenCV route");
    zuImageAlloc_Release(&internal);
    return;
  }
  for (auto _ : state) {
    decimate(frame, internal);
    benchmark::DoNotOptimize(internal->imageData);
  }
  setRate(state);
  zuImageAlloc_Release(&internal);
}

// The OpenCV route to the decimating converter's output (checked equal in BM_Engine_Decimate).
// args: format, internal width, internal height
void BM_OpenCV_NearestAndShuffle(benchmark::State& state) {
  Frame frame(static_cast<int>(state.range(0)));
  const cv::Size size(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  OpenCvDecimation peer;
  for (auto _ : state) {
    peer.run(frame, size);
    benchmark::DoNotOptimize(peer.out.data);
  }
  setRate(state);
}

// args: format, internal width, internal height
void BM_OpenCV_CvtColorAndResize(benchmark::State& state) {
  Frame frame(static_cast<int>(state.range(0)));
  const cv::Size out(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  cv::Mat bgr, internal;
  for (auto _ : state) {
    if (frame.format == 0) {
      cv::resize(frame.whole, internal, out, 0, 0, cv::INTER_LINEAR);
    } else {
      cv::cvtColor(frame.whole, bgr, frame.cvCode());
      cv::resize(bgr, internal, out, 0, 0, cv::INTER_LINEAR);
    }
    benchmark::DoNotOptimize(internal.data);
  }
  setRate(state);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int fmt : {0, 1, 5, 8}) {
    b->Args({fmt, 320, 240});
    b->Args({fmt, 640, 480});
    if (fmt != 0) {
      b->Args({fmt, 320, 180});
      b->Args({fmt, 640, 360});
    }
  }
}

}  // namespace

BENCHMARK(BM_Engine_FullSizeAndResize)->Apply(sizes)->ArgNames({"format", "w", "h"});
BENCHMARK(BM_OpenCV_CvtColorAndResize)->Apply(sizes)->ArgNames({"format", "w", "h"});
BENCHMARK(BM_Engine_FullSize)->Arg(1)->Arg(5)->Arg(8)->ArgName("format");
// 320x180 and 640x360 are 1080p at factors 6 and 3.
BENCHMARK(BM_Engine_Decimate)
    ->ArgsProduct({{1, 5, 8}, {320}, {180}})
    ->ArgsProduct({{1, 5, 8}, {640}, {360}})
    ->ArgNames({"format", "w", "h"});
BENCHMARK(BM_OpenCV_NearestAndShuffle)
    ->ArgsProduct({{1, 5, 8}, {320}, {180}})
    ->ArgsProduct({{1, 5, 8}, {640}, {360}})
    ->ArgNames({"format", "w", "h"});

int main(int argc, char** argv) { return zuBenchMainOneThread(argc, argv); }
