#include "zu_core/zu_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zu_core/zu_lock_guard.h"

namespace {

using namespace std::chrono_literals;

// Polls until the mutex has `n` threads holding or queued for it; false after 20 s.
bool waitForQueue(const zu::Mutex& m, uint32_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (m.queueLength() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Three threads queue one after another behind the holder, which then lets go: the order in
// which they obtained the mutex. `sleep`: each thread has time to fall asleep before the next
// one starts; otherwise they are still spinning when the holder lets go.
std::vector<int> arrivalOrder(bool sleep) {
  zu::Mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  m.lock();
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&m, &order, i] {
      m.lock();
      order.push_back(i);
      m.unlock();
    });
    // The next thread starts only once this one has queued.
    if (sleep)
      EXPECT_TRUE(waitForQueue(m, uint32_t(i) + 2));
    else
      while (m.queueLength() != uint32_t(i) + 2) std::this_thread::yield();
  }
  m.unlock();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(m.queueLength(), 0u);
  return order;
}

TEST(Mutex, WaitersObtainItInArrivalOrder) {
  EXPECT_EQ(arrivalOrder(true), (std::vector<int>{0, 1, 2}));
}

// Waiters that have just queued are still spinning when the holder lets go: the turn passes
// to them in arrival order as it does to sleeping ones.
TEST(Mutex, SpinningWaitersObtainItInArrivalOrder) {
  for (int round = 0; round < 20; ++round)
    EXPECT_EQ(arrivalOrder(false), (std::vector<int>{0, 1, 2})) << "round " << round;
}

// Two threads that take the mutex again at once: whenever the holder sees the other queued as
// it lets go, the other is the next holder, never the one that let go (no barging), whether
// the waiter was spinning or asleep. Every 64th hold lasts long enough to put the waiter to
// sleep, so both hand-overs run; a lost wake-up would hang the test.
TEST(Mutex, AHolderThatLetsGoNeverOvertakesAQueuedWaiter) {
  zu::Mutex m;
  int lastHolder = -1;
  bool otherQueued = false;
  int overtakes = 0, handOvers = 0;
  long counter = 0;
  auto body = [&](int me) {
    for (int i = 0; i < 3000; ++i) {
      m.lock();
      if (otherQueued && lastHolder == me) ++overtakes;
      if (otherQueued) ++handOvers;
      ++counter;
      if (i % 64 == 63) std::this_thread::sleep_for(200us);
      lastHolder = me;
      otherQueued = m.queueLength() > 1;
      m.unlock();
    }
  };
  std::thread a(body, 0), b(body, 1);
  a.join();
  b.join();
  EXPECT_EQ(counter, 6000);
  EXPECT_EQ(overtakes, 0);
  EXPECT_GT(handOvers, 0);
}

TEST(Mutex, RecursiveLockNeedsAsManyUnlocks) {
  zu::Mutex m;
  std::atomic<bool> otherGotIt{false};
  m.lock();
  m.lock();
  m.lock();
  std::thread other([&] {
    m.lock();
    otherGotIt = true;
    m.unlock();
  });
  ASSERT_TRUE(waitForQueue(m, 2));
  m.unlock();
  m.unlock();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(otherGotIt);  // still held once
  m.unlock();
  other.join();
  EXPECT_TRUE(otherGotIt);
}

TEST(Mutex, UnlockByANonHolderChangesNothing) {
  zu::Mutex m;
  m.lock();
  std::thread stranger([&] { m.unlock(); });
  stranger.join();
  EXPECT_EQ(m.queueLength(), 1u);  // still held by this thread

  std::atomic<bool> otherGotIt{false};
  std::thread other([&] {
    m.lock();
    otherGotIt = true;
    m.unlock();
  });
  ASSERT_TRUE(waitForQueue(m, 2));
  EXPECT_FALSE(otherGotIt);
  m.unlock();
  other.join();
  EXPECT_TRUE(otherGotIt);
}

// Both lock types keep a shared counter exact under contention.
template <typename M>
void hammer(M& m) {
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        zu::LockGuard<M> guard(m);
        ++counter;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST(Mutex, ExcludesUnderContention) {
  zu::Mutex m;
  hammer(m);
  zu::FastMutex f;
  hammer(f);
}

}  // namespace
