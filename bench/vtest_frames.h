// The first frames of the sample video vtest.avi, scaled once before any timing (empty when the
// video is not installed).
#ifndef ZU_BENCH_VTEST_FRAMES_H
#define ZU_BENCH_VTEST_FRAMES_H

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "zuengine/zuEngineManager.h"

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

// Frame index i of a timed loop over frames first .. size - 1 and back again (the scene never
// jumps, as it would from the last frame to the first).
inline int zuBenchPingPong(long i, int first, int size) {
  const int span = size - 1 - first;
  if (span <= 0) return first;
  const long p = i % (2 * span);
  return first + static_cast<int>(p <= span ? p : 2 * span - p);
}

// Host planes (packed BGR) over the frames, which must outlive them.
inline std::vector<iImage> zuBenchPlanes(const std::vector<cv::Mat>& frames) {
  std::vector<iImage> planes;
  for (const cv::Mat& m : frames)
    planes.push_back({m.data, static_cast<uint32_t>(m.total() * 3), static_cast<uint32_t>(m.cols),
                      static_cast<uint32_t>(m.rows), static_cast<uint32_t>(m.step)});
  return planes;
}

// An engine for width x height packed BGR frames (pixel format 0, preset 0: the internal size
// equals the input size), or null when it cannot be set up.
inline zuEngine* zuBenchVtestEngine(int width, int height) {
  zuEngine* engine = zuEngineManager_Init();
  if (engine == nullptr || zuEngineManager_SetVideoFormat(engine, 0, width, height, 0) != 1) {
    zuEngineManager_Release(&engine);
    return nullptr;
  }
  return engine;
}

#endif  // ZU_BENCH_VTEST_FRAMES_H
