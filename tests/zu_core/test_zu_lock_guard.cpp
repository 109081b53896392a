/*
 * Checks how a scoped lock guard counts its locks and gives them up, over a recursive mutex, a
 * fast mutex and a no-op one. Constructing a guard takes the first lock, and later lock() calls
 * raise the count. One unlock() or the destructor drops them all. Errors are captured as
 * exceptions and compared by code and message.
 */
#include "zu_core/zu_lock_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "zu_core/zu_exception.h"
#include "support/zu_test_exception.h"

namespace {

using namespace std::chrono_literals;

// Runs fn, which must throw zu::Exception, and returns it.
using zutest::thrown;

TEST(LockGuard, UnlockReleasesEveryLockAndASecondUnlockThrows) {
  zu::Mutex m;
  zu::LockGuard<zu::Mutex> guard(m);
  guard.lock();
  // The constructor counts as one lock and lock() adds another, giving 2.
  EXPECT_EQ(guard.lockCount(), 2);
  guard.unlock();
  EXPECT_EQ(guard.lockCount(), 0);
  EXPECT_EQ(m.queueLength(), 0u);  // released completely

  // Another thread can take it now.
  std::thread other([&] {
    // The owning thread can relock m without blocking, so only a different thread can show that it
    // is free.
    m.lock();
    m.unlock();
  });
  other.join();

  const zu::Exception e = thrown([&] { guard.unlock(); });
  EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_SYSTEM_ERROR));
  EXPECT_STREQ(e.message(), "LockGuard: unlock() method called more times than lock()");
  EXPECT_NE(std::string(e.fullText()).find("in function unlock, file src/zu_core/zu_lock_guard.cpp"),
            std::string::npos)
      << e.fullText();
}

TEST(LockGuard, DestructorReleasesWhatIsCounted) {
  zu::Mutex m;
  {
    zu::LockGuard<zu::Mutex> guard(m);
    guard.lock();
    guard.lock();
  }
  EXPECT_EQ(m.queueLength(), 0u);
  zu::FastMutex f;
  { zu::LockGuard<zu::FastMutex> guard(f); }
  // join() returns only if the first guard's destructor released f.
  std::thread other([&] { zu::LockGuard<zu::FastMutex> guard(f); });  // would hang if held
  other.join();
}

TEST(LockGuard, UnlockWaitAndLockRefusals) {
  const std::string moreThanOnce =
      "unlockWaitAndLock() method cannot be called if mutex was locked more than once.";
  zu::Event ev;
  zu::Mutex m;
  {
    zu::LockGuard<zu::Mutex> guard(m);
    guard.lock();
    const zu::Exception e = thrown([&] { guard.unlockWaitAndLock(ev, 0); });
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_SYSTEM_ERROR));
    EXPECT_EQ(e.message(), moreThanOnce);
    EXPECT_EQ(guard.lockCount(), 2);
    // The queue length is 1 although the guard counts 2, so it does not reflect recursion depth.
    EXPECT_EQ(m.queueLength(), 1u);  // still held

    // This takes the count from 2 to 0, and waiting with no lock held is refused with the same
    // message.
    guard.unlock();
    const zu::Exception none = thrown([&] { guard.unlockWaitAndLock(ev, 0); });
    EXPECT_EQ(none.message(), moreThanOnce);
  }
  zu::FastMutex f;
  zu::LockGuard<zu::FastMutex> fg(f);
  // The count is exactly 1 here, so the refusal comes from the mutex type, not the count.
  const zu::Exception fe = thrown([&] { fg.unlockWaitAndLock(ev, 0); });
  EXPECT_EQ(fe.code(), uint32_t(zu::ZU_STATUS_UNSUPPORTED));
  EXPECT_STREQ(fe.message(), "FastMutex does not support unlockWaitAndLock");

  zu::NoMutex n;
  zu::LockGuard<zu::NoMutex> ng(n);
  const zu::Exception ne = thrown([&] { ng.unlockWaitAndLock(ev, 0); });
  EXPECT_EQ(ne.code(), uint32_t(zu::ZU_STATUS_UNSUPPORTED));
  EXPECT_STREQ(ne.message(), "NoMutex does not support unlockWaitAndLock");
  // NoMutex guards count like the others.
  ng.unlock();
  EXPECT_STREQ(thrown([&] { ng.unlock(); }).message(),
               "LockGuard: unlock() method called more times than lock()");
}

}  // namespace
