// Foreground masks shared by the blob benchmarks: real masks (OpenCV's MOG2 without shadow marks
// over frames of vtest.avi scaled to the size; ZU_VTEST_AVI names another copy of the video) and
// a near-checkerboard worst case (a one-pixel checkerboard with 5 % of its pixels flipped).
#ifndef ZU_BENCH_ZU_BENCH_MASKS_H
#define ZU_BENCH_ZU_BENCH_MASKS_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>
#ifdef ZU_BENCH_HAVE_VIDEOIO
#include <opencv2/videoio.hpp>
#endif

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

inline const char* zuBenchVideoPath() {
  const char* env = std::getenv("ZU_VTEST_AVI");
  return env != nullptr ? env : "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
}

// Foreground masks of frames 60, 70, ... 150 of the video at w x h (empty when it cannot be read).
inline std::vector<cv::Mat> zuBenchVideoMasks(int w, int h) {
  std::vector<cv::Mat> masks;
#ifdef ZU_BENCH_HAVE_VIDEOIO
  cv::VideoCapture cap(zuBenchVideoPath());
  if (!cap.isOpened()) return masks;
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
  cv::Mat frame, small, fg;
  for (int i = 0; i <= 150 && cap.read(frame); ++i) {
    cv::resize(frame, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    mog->apply(small, fg);
    if (i >= 60 && i % 10 == 0) masks.push_back(fg.clone());
  }
#else
  (void)w;
  (void)h;
#endif
  return masks;
}

inline std::vector<cv::Mat> zuBenchCheckerMasks(int w, int h) {
  std::mt19937 rng(static_cast<uint32_t>(w));
  cv::Mat m(h, w, CV_8U);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool on = ((x + y) & 1) == 0;
      m.at<uint8_t>(y, x) = (on != (rng() % 100 < 5)) ? 255 : 0;
    }
  return {m};
}

#endif  // ZU_BENCH_ZU_BENCH_MASKS_H
