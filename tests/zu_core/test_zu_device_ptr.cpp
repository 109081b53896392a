/*
 * Drives the reference-counted device handle through copying, assignment, re-allocation and
 * concurrent use, always in the CPU context. The tests read the shared count after each change of
 * ownership, so a handle that takes or drops one reference too many shows up as a wrong number.
 * One test wraps a stack array instead of allocating, to show that the handle leaves such memory
 * alone.
 */
#include "zu_core/zu_device_ptr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "zu_core/zu_device.h"
#include "zu_core/zu_exception.h"

namespace {

TEST(DevicePtr, CopiesShareOneCount) {
  zu::DevicePtr a;
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(a.context(), zu::kCpuContext);
  EXPECT_EQ(a.address(), nullptr);
  EXPECT_EQ(a.getAligned(), nullptr);
  EXPECT_EQ(a.useCount(), 0);

  zu::deviceAlloc(a, zu::kCpuContext, 64);
  {
    zu::DevicePtr b(a);
    zu::DevicePtr c;
    c = b;
    EXPECT_EQ(a.useCount(), 3);
    EXPECT_EQ(c.aligned(), a.aligned());
    c = a;  // already the same record: nothing changes
    c = c;
    EXPECT_EQ(a.useCount(), 3);
    // Assigning an empty handle gives up c's reference, so the count falls from 3 to 2.
    c = zu::DevicePtr();
    EXPECT_TRUE(c.isNull());
    EXPECT_EQ(a.useCount(), 2);
  }
  EXPECT_EQ(a.useCount(), 1);

  // Re-allocating into a handle drops its old record.
  zu::DevicePtr keep(a);
  zu::deviceAlloc(a, zu::kCpuContext, 16);
  EXPECT_NE(a.aligned(), keep.aligned());
  EXPECT_EQ(keep.useCount(), 1);
  EXPECT_EQ(a.useCount(), 1);
}

TEST(DevicePtr, WrappedCallerMemoryIsNeverFreed) {
  unsigned char caller[24];
  std::memset(caller, 0xC3, sizeof caller);
  {
    zu::DevicePtr w(caller);
    EXPECT_EQ(w.address(), caller);
    // For wrapped memory the pointer comes from address(), while aligned() stays null.
    EXPECT_EQ(w.aligned(), nullptr);
    EXPECT_EQ(w.context(), zu::kCpuContext);
    zu::DevicePtr copy(w);
    EXPECT_EQ(w.useCount(), 2);
  }  // last handle gone: a free of this stack array would be caught by the sanitizer
  for (unsigned char c : caller) EXPECT_EQ(c, 0xC3);

  try {
    zu::DevicePtr bad(nullptr);
    ADD_FAILURE() << "null caller memory accepted";
  } catch (const zu::Exception& e) {
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_NULL));
    EXPECT_STREQ(e.message(), "Parameter 'p_hal_pointer' is invalid.");
  }
}

TEST(DevicePtr, CountsStayExactAcrossThreads) {
  zu::DevicePtr shared;
  zu::deviceAlloc(shared, zu::kCpuContext, 8);
  std::vector<std::thread> threads;
  // Each thread takes 1 + 2 * 2000 references and drops them all, so one lost update would leave a
  // final count other than 1.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&shared] {
      const zu::DevicePtr mine(shared);  // copied once, on this thread
      for (int i = 0; i < 2000; ++i) {
        zu::DevicePtr a(mine);
        zu::DevicePtr b;
        b = a;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.useCount(), 1);
}

}  // namespace
