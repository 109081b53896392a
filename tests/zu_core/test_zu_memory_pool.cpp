/*
 * Tests a pool that hands out 64-byte aligned blocks in power-of-two size classes and keeps
 * released blocks for reuse. The fixture tests work on a private pool and compare exact counters,
 * while the library tests go through process-wide functions and therefore compare against a count
 * taken at their start. A block moves from in use to its class's free list, and from there either
 * back to a caller or out of the pool when it is cleared. Diagnostics go to stdout or stderr, so
 * many tests capture those streams around the call.
 */
#include "zu_core/zu_memory_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A private pool per test, so the counters start from zero whatever ran before.
class MemoryPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { pool = create_memory_pool(); }
  // Releasing the pool ends only the owner's hold on it. A block still out would keep it alive, so
  // the tests return their blocks first.
  void TearDown() override { release_memory_pool(pool); }

  std::string dump() {
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    dump_memory(pool, f);
    // The text pointer and length are valid only after a flush or close, so the stream is closed
    // before the string is built. The buffer then belongs to the caller and is released with
    // free().
    std::fclose(f);
    std::string s(text, len);
    std::free(text);
    return s;
  }

  zuMemoryPool* pool = nullptr;
};

// Captures do not nest, so fn must not start one on stdout itself. An EXPECT that fails inside fn
// prints into the captured text as well.
std::string captureStdout(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

TEST(MemoryPoolIndex, SizeClasses) {
  struct Case { size_t size; int rc; uint32_t index; };
  // A class index i stands for blocks of 16 << i bytes, and a size goes to the smallest class that
  // holds it. For example 1000 needs 16 << 6 = 1024, and one byte over 1 MiB needs 16 << 17 = 2
  // MiB. The maximum, 16 << 27, is the last class. The 99 in the final row is the preset value: a
  // refused size leaves the index unwritten.
  const Case cases[] = {
      {0, 0, 0},       {1, 0, 0},         {16, 0, 0},           {17, 0, 1},
      {32, 0, 1},      {33, 0, 2},        {64, 0, 2},           {65, 0, 3},
      {1000, 0, 6},    {1024, 0, 6},      {1025, 0, 7},         {(size_t(1) << 20) + 1, 0, 17},
      {kZuMemMaxSize, 0, 27}, {kZuMemMaxSize + 1, -1, 99},
  };
  for (const Case& c : cases) {
    uint32_t index = 99;
    EXPECT_EQ(get_pool_index(c.size, &index), c.rc) << c.size;
    EXPECT_EQ(index, c.index) << c.size;
  }
#if SIZE_MAX > UINT32_MAX
  // The low 32 bits of this size are all zero. Narrowing it to 32 bits before the range check
  // would turn it into size 0 and accept it as class 0.
  uint32_t index = 99;
  EXPECT_EQ(get_pool_index(size_t(1) << 40, &index), -1);
#endif
}

TEST_F(MemoryPoolTest, AlignmentAndCounters) {
  // A request for 0 bytes still takes a block of the smallest class. It adds 1 to the pointers and
  // 16 to the allocated bytes, but nothing to the usage.
  void* zero = alloc_memory(pool, 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zero) % 64, 0u);
  zuMemoryPoolStats s = get_memory_stats(pool);
  EXPECT_EQ(s.pointers, 1u);
  EXPECT_EQ(s.usage, 0u);
  EXPECT_EQ(s.allocated, 16u);
  EXPECT_EQ(s.usedCount[0], 1u);

  void* a = alloc_memory(pool, 17);
  void* b = alloc_memory(pool, 100);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
  std::memset(a, 0xAB, 17);
  std::memset(b, 0xCD, 100);
  s = get_memory_stats(pool);
  EXPECT_EQ(s.pointers, 3u);
  // Usage adds up requested sizes, 0 + 17 + 100, while allocated adds up the block sizes of their
  // classes.
  EXPECT_EQ(s.usage, 117u);
  EXPECT_EQ(s.allocated, 16u + 32u + 128u);

  free_memory(pool, zero);
  free_memory(pool, a);
  free_memory(pool, b);
  s = get_memory_stats(pool);
  EXPECT_EQ(s.pointers, 0u);
  EXPECT_EQ(s.usage, 0u);
  EXPECT_EQ(s.allocated, 16u + 32u + 128u);  // blocks stay with the pool
  // Sizes 0, 17 and 100 belong to classes 0, 1 and 3, so each of these free lists now holds one
  // block.
  EXPECT_EQ(s.freeCount[0] + s.freeCount[1] + s.freeCount[3], 3u);
}

TEST_F(MemoryPoolTest, ReuseIsLastFreedFirstAndPerClass) {
  // Sizes 40 and 50 both round up to 64-byte blocks, class 2, so they share one free list. The
  // requests for 64 and 33 below use that same list.
  void* a = alloc_memory(pool, 40);
  void* b = alloc_memory(pool, 50);
  free_memory(pool, a);
  free_memory(pool, b);
  void* c = alloc_memory(pool, 200);  // another class never takes them
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(alloc_memory(pool, 64), b);  // last freed, first reused
  EXPECT_EQ(alloc_memory(pool, 33), a);
  // Five requests were served from three blocks: the two reuses add nothing to the allocated
  // bytes.
  EXPECT_EQ(get_memory_stats(pool).allocated, 64u + 64u + 256u);
  // These blocks are in use again, handed out by the two calls inside the EXPECT lines, so
  // releasing them here is not a second release.
  free_memory(pool, a);
  free_memory(pool, b);
  free_memory(pool, c);
}

TEST_F(MemoryPoolTest, TooLargeIsRefusedWithoutTouchingThePool) {
  // The refusal is a null return plus two lines on stdout. The limit itself is still a valid size,
  // so one byte more is the smallest request that fails.
  std::string out = captureStdout([&] { EXPECT_EQ(alloc_memory(pool, kZuMemMaxSize + 1), nullptr); });
  EXPECT_EQ(out,
            "alloc_memory: required size is too large\n"
            "alloc_memory: allocating size is 2147483649, maximum size is 2147483648\n");
  zuMemoryPoolStats s = get_memory_stats(pool);
  EXPECT_EQ(s.pointers, 0u);
  EXPECT_EQ(s.allocated, 0u);
}

TEST_F(MemoryPoolTest, DoubleAndForeignReleaseAreRefused) {
  void* a = alloc_memory(pool, 24);
  void* b = alloc_memory(pool, 24);
  free_memory(pool, a);
  ::testing::internal::CaptureStderr();
  free_memory(pool, a);  // second release of the same block
  alignas(64) static unsigned char foreign[256];
  std::memset(foreign, 0, sizeof(foreign));
  // The offset keeps the bytes in front of this address inside the zeroed array, so even a look at
  // a header position there would find defined memory.
  free_memory(pool, foreign + 128);  // never handed out
  zuMemoryPool* other = create_memory_pool();
  void* theirs = alloc_memory(other, 24);
  free_memory(pool, theirs);  // a block of another pool
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The three releases share one capture, so this search covers them together. The counters below
  // show that none of them changed the pool.
  EXPECT_NE(err.find("is not a block in use of this pool, ignored"), std::string::npos);

  zuMemoryPoolStats s = get_memory_stats(pool);
  // Only b is still in use. An accepted foreign release would have lowered this count further.
  EXPECT_EQ(s.pointers, 1u);
  EXPECT_EQ(s.freeCount[1], 1u);  // a is on the free list once, not twice
  void* c = alloc_memory(pool, 24);
  void* d = alloc_memory(pool, 24);
  EXPECT_EQ(c, a);
  EXPECT_NE(d, a);  // without the check both would get the same block
  free_memory(pool, b);
  free_memory(pool, c);
  free_memory(pool, d);
  // The refused call above left this block in use, so it has to go back to its own pool. Otherwise
  // that pool would live on after its release.
  free_memory(other, theirs);
  release_memory_pool(other);
}

TEST_F(MemoryPoolTest, ClearFreesOnlyFreeBlocks) {
  void* kept = alloc_memory(pool, 1000);
  void* gone = alloc_memory(pool, 1000);
  free_memory(pool, gone);
  std::memset(kept, 7, 1000);
  // Both blocks are 1024 bytes. Clearing gives up the free one, so allocated falls from 2048 to
  // 1024, while the block in use keeps its address and content.
  clear_memory(pool);
  zuMemoryPoolStats s = get_memory_stats(pool);
  EXPECT_EQ(s.pointers, 1u);
  EXPECT_EQ(s.usage, 1000u);
  EXPECT_EQ(s.allocated, 1024u);
  EXPECT_EQ(s.freeCount[6], 0u);
  EXPECT_EQ(static_cast<unsigned char*>(kept)[999], 7);  // still valid
  free_memory(pool, kept);
}

TEST_F(MemoryPoolTest, DumpListsBlocksInUseInClassOrder) {
  void* big = alloc_memory(pool, 100);
  void* small1 = alloc_memory(pool, 5);
  void* small2 = alloc_memory(pool, 9);
  void* freed = alloc_memory(pool, 3000);
  free_memory(pool, freed);
  // The listing follows the size classes and not the order of allocation: the 100-byte block was
  // taken first but comes last. The freed block is not listed, yet its 4096 bytes still count: 16
  // + 16 + 128 + 4096 = 4256. Usage is 5 + 9 + 100 = 114.
  EXPECT_EQ(dump(),
            "\n\tMEMORY DUMP\n"
            "  Num | Alloc size |  Pool size |\n"
            "    0 |          5 |         16\n"
            "    1 |          9 |         16\n"
            "    2 |        100 |        128\n"
            "\n\tMEMORY INFO\n"
            "Number of pointers 3\n"
            "Memory usage 114\n"
            "Memory allocated 4256\n");
  free_memory(pool, big);
  free_memory(pool, small1);
  free_memory(pool, small2);
}

TEST_F(MemoryPoolTest, FindMemoryClassifiesPointers) {
  char* used = static_cast<char*>(alloc_memory(pool, 20));  // class 1, 32-byte block
  char* freed = static_cast<char*>(alloc_memory(pool, 100));
  free_memory(pool, freed);
  struct Case {
    const void* p;
    int rc;
    // Names the one result flag that the row expects to be set. Null means that the address
    // matches no block and no flag may be set.
    uint32_t zuMemoryCheckResult::*flag;
    const char* report;
  };
  // The block in use has 20 requested bytes out of 32. Offset 5 is therefore inside the request,
  // offset 25 is past it but still in the block, and the byte before the block belongs to neither
  // range.
  const Case cases[] = {
      {used, 0, &zuMemoryCheckResult::foundAllocated, "was found in allocated memory"},
      {used + 5, -1, &zuMemoryCheckResult::insideAllocated, "inside range of allocated"},
      {used + 25, -1, &zuMemoryCheckResult::outOfAllocatedRange, "out of allocated range"},
      {freed, -1, &zuMemoryCheckResult::foundFreed, "was found in freed memory"},
      {freed + 1, -1, &zuMemoryCheckResult::insideFreed, "inside freed memory"},
      {used - 1, -1, nullptr, "does not exist"},
  };
  for (const Case& c : cases) {
    zuMemoryCheckResult r;
    EXPECT_EQ(find_memory(pool, c.p, 1, &r), c.rc);
    if (c.flag) {
      EXPECT_EQ(r.*c.flag, 1u);
    }
    // The sum proves that the flags exclude each other, which checking the expected flag alone
    // would not.
    const uint32_t flags = r.foundAllocated + r.foundFreed + r.insideAllocated +
                           r.insideFreed + r.outOfAllocatedRange;
    EXPECT_EQ(flags, c.flag ? 1u : 0u);
    std::string out = captureStdout([&] { check_memory_existing(pool, stdout, c.p, &r); });
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
  }
  // With 0 as third argument only the return code is wanted and a null result is accepted. With 1
  // the details are wanted too, so a null result fails even for a block in use.
  EXPECT_EQ(find_memory(pool, used, 0, nullptr), 0);
  EXPECT_EQ(find_memory(pool, freed, 0, nullptr), -1);
  EXPECT_EQ(find_memory(pool, used, 1, nullptr), -1);
  free_memory(pool, used);
}

TEST_F(MemoryPoolTest, HeaderAndGuardChecks) {
  char* p = static_cast<char*>(alloc_memory(pool, 20));
  // The header sits directly in front of the address handed to the caller, so stepping back by its
  // size reaches it.
  auto* h = reinterpret_cast<zuMemoryBlockHeader*>(p - kZuMemHeaderSize);
  // The last argument selects the expected mark: 2 demands a block in use, as before a release,
  // and 1 demands a freed block, as before handing it out.
  EXPECT_EQ(check_memory_header(pool, h, 2), 0);
  std::string out = captureStdout([&] { EXPECT_EQ(check_memory_header(pool, h, 1), -1); });
  EXPECT_EQ(out, "check_memory_header: Memory for allocating is not marked as FREED\n");
  out = captureStdout([&] { EXPECT_EQ(check_memory_header(pool, nullptr, 2), -1); });
  EXPECT_EQ(out, "check_memory_header: attempt to operate with null pointer\n"
                 "Freeng: invalid pointer to memory header");

  EXPECT_EQ(check_memory(pool, h, 0, 0), 0);  // guard bytes 20..31 become 0xFF
  EXPECT_EQ(static_cast<unsigned char>(p[31]), 0xFF);
  EXPECT_EQ(check_memory(pool, h, 2, 0), 0);  // intact guard, block zeroed
  EXPECT_EQ(p[0], 0);
  // The check just before zeroed the block, so the guard bytes are written again before one of
  // them is damaged.
  EXPECT_EQ(check_memory(pool, h, 0, 0), 0);
  // Offset 25 is past the 20 requested bytes but inside the 32-byte block, so the write hits only
  // guard bytes and no neighbouring block.
  p[25] = 1;  // write past the requested size
  out = captureStdout([&] { EXPECT_EQ(check_memory(pool, h, 2, 0), -1); });
  EXPECT_EQ(out, "check_memory: Memory was changed out of allocated range\n");
  free_memory(pool, p);
  // The header can still be read after the release because the pool keeps the block. Only its mark
  // has changed.
  out = captureStdout([&] { EXPECT_EQ(check_memory_header(pool, h, 2), -1); });
  EXPECT_EQ(out, "check_memory_header: Memory for freeing is not marked as USED\n");
}

TEST_F(MemoryPoolTest, PoolOutlivesOwnerUntilLastBlockReturns) {
  zuMemoryPool* own = create_memory_pool();
  void* p = alloc_memory(own, 64);
  release_memory_pool(own);  // owner gone, one block still out
  uint32_t pointers = 0;
  size_t usage = 0, allocated = 0;
  get_memory_totals(&pointers, &usage, &allocated);
  // The totals are not limited to one pool, and other pools may hold blocks at this point, so only
  // a lower bound can be checked.
  EXPECT_GE(pointers, 1u);
  std::memset(p, 1, 64);
  // After this call neither own nor p may be used again.
  free_memory(own, p);  // last block: the pool goes now
}

TEST(MemoryPoolLibrary, ZuMemFreeClearsThePointerAndIgnoresNull) {
  // Two different nulls are covered: no variable at all here, and below a variable that holds a
  // null pointer.
  zuMemFree(nullptr);
  void* none = nullptr;
  zuMemFree(&none);
  const uint32_t before = zuMemLiveBlocks();
  void* p = zuMemAlloc(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(zuMemLiveBlocks(), before + 1);
  zuMemFree(&p);
  EXPECT_EQ(p, nullptr);
  zuMemFree(&p);  // again with the same variable: nothing happens
  EXPECT_EQ(zuMemLiveBlocks(), before);
}

// Foreign pointers are looked up in the pool's own blocks before anything in front of them is
// read: under AddressSanitizer a read of the 64 bytes before a small malloc block or a stack
// variable would be reported as an overflow.
TEST(MemoryPoolLibrary, ZuMemFreeOfForeignPointersIsReportedAndIgnored) {
  const uint32_t before = zuMemLiveBlocks();
  void* kept = zuMemAlloc(24);  // a block in use, which must stay untouched
  ASSERT_NE(kept, nullptr);
  std::memset(kept, 0x3C, 24);
  void* heap = std::malloc(8);
  ASSERT_NE(heap, nullptr);
  int onStack[4] = {1, 2, 3, 4};
  struct Case { void* p; const char* what; };
  const Case cases[] = {
      {heap, "malloc block"},
      {&onStack[1], "stack address"},
      {static_cast<char*>(kept) + 64, "address inside a pool block"},
      {reinterpret_cast<void*>(uintptr_t(64)), "address near zero"},
  };
  for (const Case& c : cases) {
    // Works on a copy, because the function may clear the variable it is given. The untouched
    // table entry then serves for comparison.
    void* p = c.p;
    ::testing::internal::CaptureStderr();
    zuMemFree(&p);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is not a block in use of this pool, ignored"), std::string::npos)
        << c.what;
    EXPECT_EQ(p, c.p) << c.what << ": the caller's pointer is left as it was";
    EXPECT_EQ(zuMemLiveBlocks(), before + 1) << c.what;
  }
  EXPECT_EQ(onStack[0] + onStack[1] + onStack[2] + onStack[3], 10);
  std::free(heap);
  EXPECT_EQ(static_cast<unsigned char*>(kept)[23], 0x3C);

  // Only the variable passed in is cleared on release, so this second one keeps the stale address
  // for the repeated release below.
  void* again = kept;
  zuMemFree(&kept);
  EXPECT_EQ(kept, nullptr);
  ::testing::internal::CaptureStderr();
  zuMemFree(&again);  // freed already through another variable
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("ignored"), std::string::npos);
  EXPECT_EQ(zuMemLiveBlocks(), before);
}

TEST(MemoryPoolLibrary, ManyThreadsAllocateAndFreeAtOnce) {
  const uint32_t before = zuMemLiveBlocks();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while threads run. The
    // counter can be shared by reference since the joins below come before its end.
    threads.emplace_back([t, &bad] {
      std::vector<void*> held;
      for (int i = 0; i < kRounds; ++i) {
        // Sizes run from 0 to 2999 and differ between threads. For thread 1 in round 100, (3700 +
        // 11) % 3000 gives 711.
        const size_t size = static_cast<size_t>((i * 37 + t * 11) % 3000);
        auto* p = static_cast<unsigned char*>(zuMemAlloc(size));
        if (p == nullptr || reinterpret_cast<uintptr_t>(p) % 64 != 0) { ++bad; continue; }
        if (size) { p[0] = static_cast<unsigned char>(t); p[size - 1] = static_cast<unsigned char>(t); }
        held.push_back(p);
        // Each thread keeps up to 16 blocks and then releases its oldest one per round, so
        // allocation and release interleave across threads and size classes.
        if (held.size() > 16) {
          void* q = held.front();
          held.erase(held.begin());
          zuMemFree(&q);
        }
      }
      // This clears only the loop's copy of the pointer. The stale addresses left in the vector
      // are not used again.
      for (void* q : held) zuMemFree(&q);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(zuMemLiveBlocks(), before);
}

// Neither 10 nor 7 is a multiple of its alignment, so the size need not be one. Unlike zuMemFree,
// the matching release takes the pointer itself and cannot clear the caller's variable.
TEST(MemoryPoolLibrary, AlignedAllocRoundsAlignment) {
  void* p = zuAlignedAlloc(10, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  zuAlignedFree(p);
  void* q = zuAlignedAlloc(7, 6);  // alignment 6 rounds up to 8
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 8, 0u);
  zuAlignedFree(q);
  zuAlignedFree(nullptr);
}

}  // namespace
