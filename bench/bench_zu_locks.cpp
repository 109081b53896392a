// The support library's locks beside std::mutex, and buffer reuse beside malloc / free.
// Uncontended pairs on one thread; contended pairs with Google Benchmark's threads. A
// contended row needs a core per thread (its label says how many): with fewer cores in the
// process's affinity mask its threads take turns on one core and the row would time the
// scheduler, so it is skipped. Run the two-thread rows pinned to two cores, e.g.
// `taskset -c 2,3 bench_zu_locks --benchmark_filter=threads:2`.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include <sched.h>

#include "zu_core/zu_buffer.h"
#include "zu_core/zu_lock_guard.h"
#include "zu_core/zu_mutex.h"

namespace {

// The plainest lock that serves threads in arrival order: a ticket spin lock, no recursion,
// no sleeping. Under contention every hand-over moves its cache lines to the next thread in
// line, which is the floor for zu::Mutex's arrival order; std::mutex instead lets the thread
// that just unlocked take the lock straight back.
class TicketSpinLock {
 public:
  void lock() {
    const uint32_t ticket = _next.fetch_add(1, std::memory_order_relaxed);
    while (_serving.load(std::memory_order_acquire) != ticket) {
    }
  }
  void unlock() {
    _serving.store(_serving.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

 private:
  alignas(64) std::atomic<uint32_t> _next{0};
  alignas(64) std::atomic<uint32_t> _serving{0};
};

// A row with N threads needs N cores; false (and the row skipped) with fewer.
bool coresFor(benchmark::State& state) {
  if (state.threads() < 2) return true;
  state.SetLabel("needs " + std::to_string(state.threads()) + " cores");
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  if (cores >= state.threads()) return true;
  state.SkipWithError(("needs " + std::to_string(state.threads()) + " cores, the affinity mask has " +
                       std::to_string(cores))
                          .c_str());
  return false;
}

zu::FastMutex g_fast;
TicketSpinLock g_ticket;
zu::Mutex g_fair;
std::mutex g_std;
long g_counter = 0;

// One row: lock through Guard, count, unlock. Under the lock each thread notes whether it took
// the lock over from another thread. With threads, the counter "hand-overs per lock" (mean over
// the threads) is near 1 for a lock that serves in arrival order under real contention, near 0
// where the unlocking thread takes the lock straight back (std::mutex), and also near 0 when
// the threads did not run at the same time (a busy machine): read the rate beside it.
int g_lastHolder = -1;

template <typename Guard, typename M>
void lockRow(benchmark::State& state, M& m) {
  if (!coresFor(state)) return;
  const int me = state.thread_index();
  long handOvers = 0;
  for (auto _ : state) {
    Guard guard(m);
    benchmark::DoNotOptimize(++g_counter);
    if (g_lastHolder != me) {
      g_lastHolder = me;
      ++handOvers;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.threads() > 1)
    state.counters["hand-overs per lock"] = benchmark::Counter(
        double(handOvers) / double(state.iterations()), benchmark::Counter::kAvgThreads);
}

void BM_FastMutexGuard(benchmark::State& state) {
  lockRow<zu::LockGuard<zu::FastMutex>>(state, g_fast);
}
void BM_MutexGuard(benchmark::State& state) { lockRow<zu::LockGuard<zu::Mutex>>(state, g_fair); }
void BM_TicketSpinLockGuard(benchmark::State& state) {
  lockRow<std::lock_guard<TicketSpinLock>>(state, g_ticket);
}
void BM_StdMutexLockGuard(benchmark::State& state) {
  lockRow<std::lock_guard<std::mutex>>(state, g_std);
}

// A tensor-like buffer recycled at alternating sizes up to its capacity.
void BM_BufferReuse(benchmark::State& state) {
  zu::Buffer b(1 << 20);
  uint32_t size = 1 << 20;
  for (auto _ : state) {
    size = size == (1u << 20) ? (1u << 19) : (1u << 20);
    benchmark::DoNotOptimize(b.reuse(size, false, 0, zu::kCpuContext));
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Without recycling: a fresh block per use.
void BM_MallocFree(benchmark::State& state) {
  size_t size = 1 << 20;
  for (auto _ : state) {
    size = size == (1u << 20) ? (1u << 19) : (1u << 20);
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_FastMutexGuard)->ThreadRange(1, 4);
BENCHMARK(BM_MutexGuard)->ThreadRange(1, 4);
BENCHMARK(BM_TicketSpinLockGuard)->ThreadRange(1, 2);
BENCHMARK(BM_StdMutexLockGuard)->ThreadRange(1, 4);
BENCHMARK(BM_BufferReuse);
BENCHMARK(BM_MallocFree);
BENCHMARK_MAIN();
