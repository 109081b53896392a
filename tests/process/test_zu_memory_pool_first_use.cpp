// The library-wide memory pool is created by whichever thread allocates first. Each round runs
// in a child process of its own, where no pool exists yet, and lets many threads make their
// first allocation at the same moment: every block must come from the one pool that survives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "zu_core/zu_memory_pool.h"

namespace {

constexpr int kThreads = 24;

// True when the race created exactly one pool holding every block; explains a failure on
// standard error.
bool firstUseFromManyThreads() {
  uint32_t pointers = 0;
  size_t usage = 0, allocated = 0;
  get_memory_totals(&pointers, &usage, &allocated);
  if (zuMemLiveBlocks() != 0 || pointers != 0 || allocated != 0) {
    std::fprintf(stderr, "the process already used a memory pool\n");
    return false;
  }
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<void*> blocks(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      blocks[i] = zuMemAlloc(100 + i);
    });
  }
  while (ready.load() != kThreads) std::this_thread::yield();
  go.store(true, std::memory_order_release);
  for (std::thread& t : threads) t.join();

  bool ok = true;
  std::set<void*> distinct;
  for (void* b : blocks) {
    if (b == nullptr || reinterpret_cast<uintptr_t>(b) % 64 != 0) ok = false;
    distinct.insert(b);
  }
  if (!ok || distinct.size() != kThreads) {
    std::fprintf(stderr, "null, misaligned or repeated blocks\n");
    ok = false;
  }
  // A second pool made by a losing thread would hold its blocks outside the library-wide pool:
  // the sum over every registered pool would then exceed what the library-wide pool counts.
  get_memory_totals(&pointers, &usage, &allocated);
  if (zuMemLiveBlocks() != kThreads || pointers != kThreads) {
    std::fprintf(stderr, "library-wide pool counts %u blocks, all pools %u, of %d\n",
                 zuMemLiveBlocks(), pointers, kThreads);
    ok = false;
  }
  for (void*& b : blocks) zuMemFree(&b);
  if (zuMemLiveBlocks() != 0) {
    std::fprintf(stderr, "%u blocks left after freeing every one\n", zuMemLiveBlocks());
    ok = false;
  }
  return ok;
}

TEST(MemoryPoolFirstUseDeathTest, ManyThreadsAtOnceCreateOnePool) {
  for (int round = 0; round < 8; ++round)
    EXPECT_EXIT(std::exit(firstUseFromManyThreads() ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << "round " << round;
}

}  // namespace
