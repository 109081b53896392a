// The main function of the benchmark programs that put an engine routine beside OpenCV: OpenCV
// runs on one thread, as an instance's own work does (its worker team of one).
#ifndef ZU_BENCH_ZU_BENCH_MAIN_H
#define ZU_BENCH_ZU_BENCH_MAIN_H

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

inline int zuBenchMainOneThread(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#endif  // ZU_BENCH_ZU_BENCH_MAIN_H
