#include "zu_core/zu_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zu_core/zu_lock_guard.h"
#include "zu_core/zu_mutex.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool waitForQueue(const zu::Mutex& m, uint32_t n) {
  const auto deadline = Clock::now() + 20s;
  while (m.queueLength() != n) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Event, TimedWaitWithoutSignalTimesOutAndHoldsTheMutexAgain) {
  zu::Mutex m;
  zu::Event ev;
  struct Case { int32_t timeoutMs; };
  for (const Case c : {Case{0}, Case{120}}) {
    zu::LockGuard<zu::Mutex> guard(m);
    const auto t0 = Clock::now();
    EXPECT_FALSE(guard.unlockWaitAndLock(ev, c.timeoutMs)) << c.timeoutMs;
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(c.timeoutMs));
    EXPECT_EQ(guard.lockCount(), 1);
    EXPECT_EQ(m.queueLength(), 1u) << "the caller holds the mutex again";
  }
  EXPECT_EQ(m.queueLength(), 0u);
}

TEST(Event, SignalWakesAWaiterThatReleasedTheMutex) {
  // One untimed and one timed waiter; each is woken by a holder of the mutex, which it could
  // lock only because the waiter released it.
  for (const int32_t timeoutMs : {-1, 60000}) {
    zu::Mutex m;
    zu::Event ev;
    bool ready = false;  // guarded by m
    bool result = false;
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
      zu::LockGuard<zu::Mutex> guard(m);
      entered = true;
      while (!ready) result = guard.unlockWaitAndLock(ev, timeoutMs);
    });
    // The waiter gives the mutex up only by waiting: once it has entered and this thread holds
    // the mutex, it is inside its wait.
    for (;;) {
      {
        zu::LockGuard<zu::Mutex> guard(m);
        if (entered) {
          ready = true;
          ev.signal();
          break;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    EXPECT_TRUE(result) << timeoutMs;
  }
}

TEST(Event, WokenWaiterQueuesBehindThoseAlreadyWaiting) {
  zu::Mutex m;
  zu::Event ev;
  std::vector<char> order;  // guarded by m
  std::atomic<bool> waiting{false};

  std::thread a([&] {
    zu::LockGuard<zu::Mutex> guard(m);
    waiting = true;
    guard.unlockWaitAndLock(ev, -1);
    order.push_back('A');
  });
  // A holds the mutex until it waits; once it waits, this thread can take the mutex.
  while (!waiting) std::this_thread::sleep_for(1ms);
  m.lock();
  std::thread b([&] {
    m.lock();
    order.push_back('B');
    m.unlock();
  });
  ASSERT_TRUE(waitForQueue(m, 2));  // this thread holds, B queues
  ev.signal();
  ASSERT_TRUE(waitForQueue(m, 3));  // A woke and queued behind B
  m.unlock();
  a.join();
  b.join();
  EXPECT_EQ(order, (std::vector<char>{'B', 'A'}));
}

// Two threads hand a turn back and forth, each signalling while it holds the mutex and the
// other waiting through unlockWaitAndLock. A signal sent before the waiter had started its
// wait would be lost and show up as a timed-out wait.
TEST(Event, NoSignalOfAHolderIsLostInAPingPong) {
  zu::Mutex m;
  zu::Event ev;
  int turn = 0;  // guarded by m
  constexpr int kRounds = 2000;
  std::atomic<int> timeouts{0};
  auto player = [&](int me) {
    for (int i = 0; i < kRounds; ++i) {
      zu::LockGuard<zu::Mutex> guard(m);
      while (turn != me)
        if (!guard.unlockWaitAndLock(ev, 5000)) ++timeouts;
      turn = 1 - me;
      ev.signal();
    }
  };
  std::thread a(player, 0);
  std::thread b(player, 1);
  a.join();
  b.join();
  EXPECT_EQ(timeouts.load(), 0);
  EXPECT_EQ(m.queueLength(), 0u);
}

}  // namespace
