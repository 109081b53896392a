// What the engine's decimating converters write (destination pixel (x, y) takes luma (f x, f y)
// and the chroma sample whose area holds it, channels in the order Y, Cr, Cb), built from OpenCV
// calls for the benchmarks that put the converters beside OpenCV: the planes resized with
// nearest-neighbour sampling (at an integral factor exactly that point sampling) and the
// channels put in order.
#ifndef ZU_BENCH_ZU_BENCH_DECIMATION_H
#define ZU_BENCH_ZU_BENCH_DECIMATION_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

struct zuBenchOpenCvDecimation {
  cv::Mat y, c1, c2, out;

  // Planar 4:2:0: a luma plane and the Cr and Cb planes of half its size.
  void planar(const cv::Mat& luma, const cv::Mat& cr, const cv::Mat& cb, cv::Size size) {
    cv::resize(luma, y, size, 0, 0, cv::INTER_NEAREST);
    cv::resize(cr, c1, size, 0, 0, cv::INTER_NEAREST);
    cv::resize(cb, c2, size, 0, 0, cv::INTER_NEAREST);
    out.create(size, CV_8UC3);
    const cv::Mat in[] = {y, c1, c2};
    const int pairs[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(in, 3, &out, 1, pairs, 3);
  }

  // Semi-planar 4:2:0: a luma plane and a plane of chroma pairs (CV_8UC2, half the luma
  // size), Cr first (NV21) or Cb first (NV12).
  void semiPlanar(const cv::Mat& luma, const cv::Mat& chromaPairs, bool crFirst, cv::Size size) {
    cv::resize(luma, y, size, 0, 0, cv::INTER_NEAREST);
    cv::resize(chromaPairs, c1, size, 0, 0, cv::INTER_NEAREST);
    out.create(size, CV_8UC3);
    const cv::Mat in[] = {y, c1};
    const int nv21[] = {0, 0, 1, 1, 2, 2}, nv12[] = {0, 0, 1, 2, 2, 1};
    cv::mixChannels(in, 2, &out, 1, crFirst ? nv21 : nv12, 3);
  }
};

#endif  // ZU_BENCH_ZU_BENCH_DECIMATION_H
