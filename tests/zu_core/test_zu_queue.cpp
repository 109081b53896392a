/*
 * Tests a bounded first-in, first-out queue, first on one thread and then between threads. A full
 * queue either refuses a new element or drops its oldest one, depending on the call used, and a
 * pop waits up to a given number of milliseconds, or without limit for -1. A queue built without a
 * capacity must be initialised before use. Element lifetime is followed with a counting type, so
 * that dropped, cleared and left-over elements are seen to be destroyed.
 */
#include "zu_core/zu_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/zu_test_exception.h"

namespace {

using zu::Queue;
using zutest::thrown;

// Counts live instances, so a test sees that pending elements are destroyed.
struct Tracked {
  // A plain int is enough because the tests that use this type run on a single thread.
  static int live;
  explicit Tracked(int v = 0) : value(v) { ++live; }
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  // Assignment replaces a value in an existing object, so the number of live objects stays the
  // same.
  Tracked& operator=(const Tracked& o) = default;
  ~Tracked() { --live; }
  int value;
};
int Tracked::live = 0;

TEST(Queue, FirstInFirstOutAcrossTheRingEnd) {
  Queue<int> q(3);
  EXPECT_EQ(q.capacity(), 3u);
  int out = 0;
  // Eight elements pass through three slots, so positions are reused while the order must hold.
  for (int round = 0; round < 4; ++round) {  // the head wraps around the ring
    EXPECT_TRUE(q.tryPush(round * 10 + 1));
    EXPECT_TRUE(q.tryPush(round * 10 + 2));
    ASSERT_TRUE(q.tryPop(out, 0));
    EXPECT_EQ(out, round * 10 + 1);
    ASSERT_TRUE(q.tryPop(out, 0));
    EXPECT_EQ(out, round * 10 + 2);
  }
  EXPECT_TRUE(q.tryPush(1));
  EXPECT_TRUE(q.tryPush(2));
  EXPECT_TRUE(q.tryPush(3));
  EXPECT_FALSE(q.tryPush(4));  // full: refused
  EXPECT_EQ(q.size(), 3u);
  ASSERT_TRUE(q.tryPop(out, 0));
  EXPECT_EQ(out, 1);
}

TEST(Queue, PushDroppingOldestKeepsTheNewestInOrder) {
  Tracked::live = 0;
  {
    Queue<Tracked> q(3);
    // The result tells whether an element was dropped: false while there is room. From 4 on each
    // push drops one, so 7 pushes out 4 and leaves 5, 6, 7.
    for (int v = 1; v <= 3; ++v) EXPECT_FALSE(q.pushDroppingOldest(Tracked(v)));
    for (int v = 4; v <= 7; ++v) EXPECT_TRUE(q.pushDroppingOldest(Tracked(v)));  // ring wraps
    EXPECT_EQ(q.size(), 3u);
    // The temporaries passed in are gone by now, so only the three stored elements count. The
    // variable declared next adds one of its own until the block ends.
    EXPECT_EQ(Tracked::live, 3);  // the dropped ones were destroyed
    Tracked out;
    for (int v = 5; v <= 7; ++v) {
      ASSERT_TRUE(q.tryPop(out, 0));
      EXPECT_EQ(out.value, v);
    }
    EXPECT_FALSE(q.tryPop(out, 0));
  }
  EXPECT_EQ(Tracked::live, 0);
  Queue<int> empty;
  EXPECT_EQ(thrown([&] { empty.pushDroppingOldest(1); }).code(), zu::ZU_STATUS_UNINITIALIZED);
}

TEST(Queue, CapacityAndInitialisationFailures) {
  for (uint32_t bad : {0u, Queue<uint64_t>::kMaxCapacity + 1}) {
    zu::Exception e = thrown([&] { Queue<uint64_t> q(bad); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(std::string(e.message()), "Invalid capacity value: " + std::to_string(bad));
  }
  // The limit keeps the storage size within 32 bits: 4294967295 / 8 bytes per element, rounded
  // down, is 536870911.
  EXPECT_EQ(Queue<uint64_t>::kMaxCapacity, 0x1FFFFFFFu);

  Queue<int> empty;
  zu::Exception push = thrown([&] { empty.tryPush(1); });
  EXPECT_EQ(push.code(), zu::ZU_STATUS_UNINITIALIZED);
  EXPECT_STREQ(push.message(),
               "Queue isn't initialized. Call 'init' or use constructor with 'capacity'");
  int out;
  zu::Exception pop = thrown([&] { empty.tryPop(out, 0); });
  EXPECT_EQ(pop.code(), zu::ZU_STATUS_UNINITIALIZED);
  EXPECT_STREQ(pop.message(),
               "Queue is't initialized. Call 'init' or use constructor with 'capacity'");
}

TEST(Queue, InitAndClearReleasePendingElements) {
  {
    Queue<Tracked> q(4);
    q.tryPush(Tracked(1));
    q.tryPush(Tracked(2));
    EXPECT_EQ(Tracked::live, 2);
    // Initialising again is allowed on a queue in use, but it discards what was pending and does
    // not carry it over to the new storage.
    q.init(8);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.capacity(), 8u);
    q.tryPush(Tracked(3));
    q.clear();
    EXPECT_EQ(Tracked::live, 0);
    q.tryPush(Tracked(4));
    Tracked out;
    ASSERT_TRUE(q.tryPop(out, 0));
    EXPECT_EQ(out.value, 4);
    q.tryPush(Tracked(5));
  }
  EXPECT_EQ(Tracked::live, 0);  // the destructor releases what is left
}

TEST(Queue, PopWaitsForAProducer) {
  Queue<int> q(2);
  int out = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.tryPop(out, 30));  // times out
  // Allows a few milliseconds less than the 30 asked for, so that timer granularity does not fail
  // the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

  std::thread producer([&] {
    // Gives the consumer time to start waiting. If it comes late the element is already there, and
    // the test passes as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.tryPush(42);
  });
  EXPECT_TRUE(q.tryPop(out, -1));  // without limit
  EXPECT_EQ(out, 42);
  producer.join();
}

TEST(Queue, ManyProducersAndConsumersLoseNothing) {
  Queue<int> q(5);
  constexpr int kPerProducer = 500;
  std::atomic<long> sum{0};
  std::atomic<int> received{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < 3; ++p)
    threads.emplace_back([&, p] {
      // Five slots fill up quickly, so a refused push is repeated until a consumer has made room.
      // Values stay distinct because i never reaches 1000.
      for (int i = 1; i <= kPerProducer; ++i)
        while (!q.tryPush(p * 1000 + i)) std::this_thread::yield();
    });
  for (int c = 0; c < 2; ++c)
    threads.emplace_back([&] {
      int v;
      // The short timeout makes each consumer look at the shared count again. With an unlimited
      // wait, one of them could block for good after the other had taken the last element.
      while (received.load() < 3 * kPerProducer)
        if (q.tryPop(v, 5)) {
          sum += v;
          ++received;
        }
    });
  for (std::thread& t : threads) t.join();
  // The sum is 3 * 125250 for the running numbers plus 500 * (0 + 1000 + 2000), which is 1875750.
  // Together with the count it reveals a lost element as well as a repeated one.
  long expected = 0;
  for (int p = 0; p < 3; ++p)
    for (int i = 1; i <= kPerProducer; ++i) expected += p * 1000 + i;
  EXPECT_EQ(received.load(), 3 * kPerProducer);
  EXPECT_EQ(sum.load(), expected);
}

}  // namespace
