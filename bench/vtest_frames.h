// The first frames of the sample video vtest.avi, scaled once before any timing (empty when the
// video is not installed).
#ifndef ZU_BENCH_VTEST_FRAMES_H
#define ZU_BENCH_VTEST_FRAMES_H

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

inline std::vector<cv::Mat> zuBenchLoadVtest(int count, int width, int height) {
  static const char* const kVideoPaths[] = {"/usr/share/doc/opencv-doc/examples/data/vtest.avi",
                                            "/usr/share/opencv4/samples/data/vtest.avi"};
  std::vector<cv::Mat> out;
  for (const char* path : kVideoPaths) {
    cv::VideoCapture cap(path);
    if (!cap.isOpened()) continue;
    cv::Mat f;
    while (static_cast<int>(out.size()) < count && cap.read(f)) {
      cv::Mat small;
      cv::resize(f, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
      out.push_back(small);
    }
    if (!out.empty()) break;
  }
  return out;
}

#endif  // ZU_BENCH_VTEST_FRAMES_H
