// zuMemAlloc / zuMemFree pairs against malloc / free (64 B to 1 KB is the range of the engine's
// records and arrays; 4 KB and a 320x240 plane beside them), on one thread and on several (a
// row of n threads needs n cores: its label says so, and it is skipped with fewer).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "zu_bench_cores.h"
#include "zu_core/zu_memory_pool.h"

namespace {

void BM_PoolAllocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  if (!zuBenchNeedCores(state, state.threads())) return;
  for (auto _ : state) {
    void* p = zuMemAlloc(size);
    benchmark::DoNotOptimize(p);
    zuMemFree(&p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  if (!zuBenchNeedCores(state, state.threads())) return;
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

// A frame's worth of mixed sizes held at once, then released.
void BM_PoolBurst(benchmark::State& state) {
  void* held[64];
  if (!zuBenchNeedCores(state, state.threads())) return;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) held[i] = zuMemAlloc(static_cast<size_t>(64 << (i % 8)));
    for (int i = 63; i >= 0; --i) zuMemFree(&held[i]);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

void BM_MallocBurst(benchmark::State& state) {
  void* held[64];
  if (!zuBenchNeedCores(state, state.threads())) return;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) held[i] = std::malloc(static_cast<size_t>(64 << (i % 8)));
    for (int i = 63; i >= 0; --i) std::free(held[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

}  // namespace

BENCHMARK(BM_PoolAllocFree)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(320 * 240)->ThreadRange(1, 8);
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(320 * 240)->ThreadRange(1, 8);
BENCHMARK(BM_PoolBurst)->ThreadRange(1, 8);
BENCHMARK(BM_MallocBurst)->ThreadRange(1, 8);
BENCHMARK_MAIN();
