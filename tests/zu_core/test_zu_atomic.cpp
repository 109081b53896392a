/*
 * Checks that the atomic word operations hand back the value held before the change and that
 * concurrent updates are not lost. The first test is a chain on one word, so an expected old value
 * is the result of the step before it. The second lets threads update shared counters and compares
 * the totals after joining them.
 */
#include "zu_core/zu_atomic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(Atomic, FetchOperationsReturnTheOldValue) {
  uint32_t w = 0xF0u;
  EXPECT_EQ(zu::atomicFetchAdd(&w, 0x10u), 0xF0u);
  EXPECT_EQ(w, 0x100u);
  EXPECT_EQ(zu::atomicFetchSub(&w, 1u), 0x100u);
  EXPECT_EQ(w, 0xFFu);
  EXPECT_EQ(zu::atomicFetchOr(&w, 0xF00u), 0xFFu);
  EXPECT_EQ(w, 0xFFFu);
  EXPECT_EQ(zu::atomicFetchAnd(&w, 0x0F0u), 0xFFFu);
  EXPECT_EQ(w, 0x0F0u);
  EXPECT_EQ(zu::atomicFetchXor(&w, 0x0FFu), 0x0F0u);
  EXPECT_EQ(w, 0x00Fu);
  EXPECT_EQ(zu::atomicStore(&w, 1u), 0x00Fu);
  EXPECT_EQ(w, 1u);

  // Compare-and-swap swaps only on a match and always returns what the word held.
  EXPECT_EQ(zu::atomicCompareAndSwap(&w, 2u, 7u), 1u);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(zu::atomicCompareAndSwap(&w, 1u, 7u), 1u);
  EXPECT_EQ(w, 7u);

  // Signed words wrap through zero as reference counts do; 64-bit words carry past 32 bits.
  int32_t s = 0;
  EXPECT_EQ(zu::atomicFetchSub(&s, 1), 0);
  EXPECT_EQ(s, -1);
  int64_t c = 0xFFFFFFFFll;
  EXPECT_EQ(zu::atomicFetchAdd(&c, 1), 0xFFFFFFFFll);
  EXPECT_EQ(c, 0x100000000ll);
  EXPECT_EQ(zu::atomicFetchSub(&c, 1), 0x100000000ll);
  EXPECT_EQ(zu::atomicLoad(&c), 0xFFFFFFFFll);
}

TEST(Atomic, ConcurrentCountsLoseNoUpdate) {
  int64_t count64 = 0;
  uint32_t count32 = 0;
  const int kThreads = 4, kSteps = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kSteps; ++i) {
        // A step nets 3 - 1 = 2, so a lost add and a lost subtract both show: 4 threads of 20000
        // steps must leave 160000.
        zu::atomicFetchAdd(&count64, 3);
        zu::atomicFetchSub(&count64, 1);
        zu::atomicFetchAdd(&count32, 1u);
      }
    });
  // The plain reads below are free of data races only once the threads are joined.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count64, int64_t(2) * kThreads * kSteps);
  EXPECT_EQ(count32, uint32_t(kThreads * kSteps));
}

}  // namespace
