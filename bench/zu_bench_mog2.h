// The peer of the per-frame benchmarks on the sample video: OpenCV's MOG2 apply, one frame per
// iteration, after a warm-up over the first frames (steady state, the clip played in a loop).
#ifndef ZU_BENCH_MOG2_H
#define ZU_BENCH_MOG2_H

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include <cstddef>
#include <vector>

inline void zuBenchMog2Steady(benchmark::State& state, const std::vector<cv::Mat>& frames,
                              size_t warmup) {
  if (frames.size() <= warmup) {
    state.SkipWithError("too few frames for the warm-up");
    return;
  }
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  cv::Mat fg;
  for (size_t i = 0; i < warmup; ++i) mog->apply(frames[i], fg);
  size_t next = warmup;
  for (auto _ : state) {
    mog->apply(frames[next], fg);
    next = (next + 1) % frames.size();
    benchmark::DoNotOptimize(fg.data);
  }
  state.SetItemsProcessed(state.iterations());
}

#endif  // ZU_BENCH_MOG2_H
