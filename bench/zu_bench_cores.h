// The cores a benchmark process may run on, for the rows that need more than one (worker teams,
// contended locks and pools): such a row names the cores it needs in its label and is skipped
// when the process has fewer (a row pinned to one core would time the scheduler, not the code).
#ifndef ZU_BENCH_ZU_BENCH_CORES_H
#define ZU_BENCH_ZU_BENCH_CORES_H

#include <benchmark/benchmark.h>
#include <sched.h>

#include <string>
#include <thread>

inline int zuBenchCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// Labels the row with the cores it needs; false (the row skipped) when fewer are available.
inline bool zuBenchNeedCores(benchmark::State& state, int cores) {
  if (cores <= 1) return true;
  state.SetLabel("needs " + std::to_string(cores) + " cores");
  if (zuBenchCores() >= cores) return true;
  state.SkipWithError(("needs " + std::to_string(cores) + " cores, " +
                       std::to_string(zuBenchCores()) + " available")
                          .c_str());
  return false;
}

#endif  // ZU_BENCH_ZU_BENCH_CORES_H
