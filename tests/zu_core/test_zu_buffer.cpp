/*
 * Exercises the buffer's storage rules: when a request reallocates, which bytes survive, and what
 * state is left after a refused operation. The tests write a seeded byte pattern, run one
 * operation, and compare size, capacity, data pointer and pattern with what is expected. An
 * unchanged pointer is the proof that memory was reused in place. Requests for a GPU serve as the
 * failing case, since only CPU memory can be had here.
 */
#include "zu_core/zu_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zu_core/zu_device.h"
#include "zu_core/zu_exception.h"
#include "support/zu_test_exception.h"

namespace {

const zu::DeviceContext kCpu = zu::kCpuContext;
const zu::DeviceContext kGpu{zu::DEVICE_GPU, 0};

using zutest::thrown;

// Byte i becomes seed + 3 * i modulo 256, so neighbouring bytes differ and a shifted copy does not
// match. holds recomputes the same formula, and the two must change together.
void fill(void* p, uint32_t n, unsigned char seed) {
  auto* b = static_cast<unsigned char*>(p);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 3);
}

// True when the first n bytes at p are fill(p, n, seed).
bool holds(const void* p, uint32_t n, unsigned char seed) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (uint32_t i = 0; i < n; ++i)
    if (b[i] != static_cast<unsigned char>(seed + i * 3)) return false;
  return true;
}

TEST(Buffer, EmptyBufferAndSizeZero) {
  zu::Buffer b;
  // A zero-size request on a buffer without an entry allocates nothing and creates no entry, which
  // is why the queries below still see null and 0.
  EXPECT_EQ(b.reuse(0, false, 0, kCpu), 0u);
  EXPECT_EQ(b.entryCount(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.constData(), nullptr);
  EXPECT_FALSE(b.isInitialized());
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_TRUE(b.devicePtr().isNull());
  b.setZero();  // nothing to do
  b.clear();
  b.setDevice(kCpu);
  // context and copyTo need an entry and assert without one, unlike setZero, clear and setDevice
  // above, which accept the empty buffer.
  for (const zu::Exception& e : {thrown([&] { b.context(); }), thrown([&] {
                                   zu::Buffer to;
                                   b.copyTo(to);
                                 })}) {
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_ASSERTION));
    EXPECT_STREQ(e.message(), "Assertion failed: _p_buffer");
  }

  zu::Buffer sized(40);
  EXPECT_EQ(sized.size(), 40u);
  EXPECT_EQ(sized.capacity(), 40u);
  EXPECT_TRUE(sized.isInitialized());
  EXPECT_EQ(sized.context(), kCpu);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sized.data()) % 64, 0u);
}

TEST(Buffer, ReuseAllocatesOnlyToGrow) {
  zu::Buffer b;
  // Each step: request, expected result, size, capacity, and whether the first `kept` bytes
  // written after the previous step survive.
  struct Step { uint32_t size; bool keep; uint32_t allocated, capacity, kept; const char* why; };
  // The rows run in order on one buffer, so a row's result depends on the ones before it. Capacity
  // never shrinks here: it goes 100, 200, 201 while the size moves freely below it.
  const Step steps[] = {
      {100, false, 1, 100, 0, "first allocation"},
      {50, false, 0, 100, 50, "smaller: in place, bytes untouched"},
      {200, true, 1, 200, 50, "larger with keep: the 50 bytes in use move over"},
      {200, false, 0, 200, 200, "same size"},
      {150, true, 0, 200, 150, "smaller with keep"},
      {0, false, 0, 200, 0, "size 0 keeps the entry"},
      {200, false, 0, 200, 0, "back up to the capacity"},
      {201, false, 1, 201, 0, "one byte more reallocates, to exactly that size"},
  };
  unsigned char seed = 1;
  for (const Step& s : steps) {
    const uint32_t before = b.size();
    const void* old = b.data();
    // Only the bytes in use are filled. After the size 0 row the entry still has a data pointer,
    // but before is 0 and nothing is written, so the next row has no bytes to check.
    if (old) fill(b.data(), before, seed);
    EXPECT_EQ(b.reuse(s.size, s.keep, 0, kCpu), s.allocated) << s.why;
    EXPECT_EQ(b.size(), s.size) << s.why;
    EXPECT_EQ(b.capacity(), s.capacity) << s.why;
    EXPECT_EQ(b.entryCount(), 1u) << s.why;
    // No allocation reported means the address must be the old one, so pointers taken earlier stay
    // good.
    if (s.allocated == 0) {
      EXPECT_EQ(b.data(), old) << s.why;
    }
    if (s.kept) {
      EXPECT_TRUE(holds(b.data(), s.kept, seed)) << s.why;
    }
    // A new seed per step keeps bytes left from an earlier fill from passing as this step's: with
    // seeds one apart, the patterns differ at each index.
    ++seed;
  }
  // The flag is stored even when the request fits and nothing is allocated; reset below drops it
  // together with the entry.
  EXPECT_EQ(b.reuse(8, false, 5, kCpu), 0u);
  EXPECT_EQ(b.reuseFlag(), 5u);
  b.reset();
  EXPECT_EQ(b.entryCount(), 0u);
  EXPECT_EQ(b.reuseFlag(), 0u);
  EXPECT_EQ(b.data(), nullptr);
}

TEST(Buffer, ClearKeepsCapacityAndSetZeroStaysInSize) {
  zu::Buffer b(64);
  void* p = b.data();
  fill(p, 64, 9);
  b.clear();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 64u);
  // Going back to 64 bytes after clear needs no allocation, and the same address returns.
  EXPECT_EQ(b.reuse(64, false, 0, kCpu), 0u);
  EXPECT_EQ(b.data(), p);

  b.reuse(40, false, 0, kCpu);
  b.setZero();
  // Read through the saved pointer, as byte 40 lies outside the current size. It still holds 9 +
  // 40 * 3 = 129 from the fill of 64 bytes.
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Bytes past the size, still within the capacity, are left alone.
  EXPECT_TRUE(holds(bytes + 40, 1, static_cast<unsigned char>(9 + 40 * 3)));
}

TEST(Buffer, CallerMemory) {
  zu::Buffer b(10);
  fill(b.data(), 10, 20);

  // keepData copies the old bytes in; only as many as fit.
  struct Case { uint32_t size; bool keep; uint32_t copied; };
  // The old buffer has 10 bytes. With 16 offered all 10 are copied, with 6 only the first 6, and
  // without keep none.
  for (const Case c : {Case{16, true, 10}, Case{6, true, 6}, Case{16, false, 0}}) {
    zu::Buffer t(10);
    fill(t.data(), 10, 20);
    unsigned char caller[16];
    // The 0xEE background shows how far the copy wrote: from index copied to the end of the array
    // it must be intact, even past c.size in the 6-byte case.
    std::memset(caller, 0xEE, sizeof caller);
    t.setUserCpuData(caller, c.size, c.keep);
    EXPECT_EQ(t.data(), caller);
    EXPECT_EQ(t.size(), c.size);
    EXPECT_EQ(t.capacity(), c.size);
    EXPECT_EQ(t.entryCount(), 1u);
    EXPECT_TRUE(holds(caller, c.copied, 20));
    for (uint32_t i = c.copied; i < sizeof caller; ++i) EXPECT_EQ(caller[i], 0xEE) << i;
    // Growing past the caller's memory moves to own storage and leaves the caller's alone.
    EXPECT_EQ(t.reuse(100, true, 0, kCpu), 1u);
    EXPECT_NE(t.data(), caller);
    EXPECT_TRUE(holds(t.data(), c.copied, 20));
    for (uint32_t i = c.copied; i < sizeof caller; ++i) EXPECT_EQ(caller[i], 0xEE) << i;
  }  // the buffers go without freeing caller memory (the sanitizer would catch it)

  const zu::Exception e = thrown([&] { b.setUserCpuData(nullptr, 4, false); });
  // The null pointer is refused before the buffer gives anything up, so the 10 old bytes are still
  // there.
  EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_NULL));
  EXPECT_EQ(b.size(), 10u);
  EXPECT_TRUE(holds(b.data(), 10, 20));
}

TEST(Buffer, CopyToGivesSizeBytesAndFlag) {
  zu::Buffer src;
  // The third argument, 2, is the reuse flag that copyTo must carry over along with the bytes.
  src.reuse(30, false, 2, kCpu);
  fill(src.data(), 30, 40);

  zu::Buffer empty;
  src.copyTo(empty);
  EXPECT_EQ(empty.size(), 30u);
  EXPECT_EQ(empty.reuseFlag(), 2u);
  EXPECT_EQ(empty.context(), kCpu);
  EXPECT_TRUE(holds(empty.data(), 30, 40));
  EXPECT_NE(empty.data(), src.data());

  zu::Buffer roomy(100);
  void* p = roomy.data();
  src.copyTo(roomy);
  EXPECT_EQ(roomy.data(), p);  // fits: no reallocation
  EXPECT_EQ(roomy.size(), 30u);
  EXPECT_EQ(roomy.capacity(), 100u);
  EXPECT_TRUE(holds(p, 30, 40));

  zu::Buffer cleared(20);
  // A cleared buffer keeps its entry, so copying from it succeeds with size 0, where a buffer that
  // never had an entry asserts.
  cleared.clear();
  zu::Buffer to;
  cleared.copyTo(to);  // nothing to copy, nothing created
  EXPECT_EQ(to.size(), 0u);
}

TEST(Buffer, DevicesOtherThanTheCpu) {
  zu::Buffer b(16);
  fill(b.data(), 16, 60);
  void* p = b.data();
  b.setDevice(kCpu);  // already there: nothing happens
  EXPECT_EQ(b.data(), p);
  EXPECT_EQ(b.entryCount(), 1u);
  {
    // The count of 2 is the buffer's own reference plus this copy. The inner block drops the copy
    // before the device move is tried.
    const zu::DevicePtr shared = b.devicePtr();
    EXPECT_EQ(shared.aligned(), p);
    EXPECT_EQ(shared.useCount(), 2);
  }

  // There is no GPU: the move fails, and the buffer keeps its CPU contents as they were.
  const zu::Exception e = thrown([&] { b.setDevice(kGpu); });
  EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_SYSTEM_ERROR));
  EXPECT_STREQ(e.message(), "Allocation error");
  EXPECT_EQ(b.entryCount(), 1u);
  EXPECT_EQ(b.context(), kCpu);
  EXPECT_EQ(b.data(), p);
  EXPECT_TRUE(holds(p, 16, 60));

  zu::Buffer fresh;
  EXPECT_STREQ(thrown([&] { fresh.reuse(8, false, 0, kGpu); }).message(), "Allocation error");
  // A first allocation that fails must not leave a half-made entry behind.
  EXPECT_EQ(fresh.entryCount(), 0u);
  EXPECT_FALSE(fresh.isInitialized());
}

}  // namespace
