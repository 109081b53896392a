// Test main shared by every suite. Besides running GoogleTest it checks, around each test, that
// every block the test took from the engine's memory pool went back to it; a test that leaks
// pool blocks is reported by name and makes the run fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_thread.h"

namespace {

class PoolLeakListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    _blocks = zuMemLiveBlocks();
    _bytes = zuMemLiveBytes();
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const uint32_t blocks = zuMemLiveBlocks();
    const size_t bytes = zuMemLiveBytes();
    if (blocks != _blocks || bytes != _bytes) {
      char line[512];
      std::snprintf(line, sizeof(line),
                    "%s.%s: memory pool holds %ld more blocks (%lld more bytes) than before",
                    info.test_suite_name(), info.name(),
                    static_cast<long>(blocks) - static_cast<long>(_blocks),
                    static_cast<long long>(bytes) - static_cast<long long>(_bytes));
      std::fprintf(stderr, "[  LEAK    ] %s\n", line);
      leaks.push_back(line);
    }
  }
  std::vector<std::string> leaks;

 private:
  uint32_t _blocks = 0;
  size_t _bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#if defined(__arm__)
  // Under qemu-arm a re-executed child cannot start (the host cannot exec an ARM binary), so
  // death tests fork only.
  ::testing::GTEST_FLAG(death_test_style) = "fast";
#else
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
#endif
#if defined(ZU_PLAIN_THREADS)
  // A plain-threads build holds TBB to one thread from load on (asking also links the hold
  // into suites that use no other part of the thread settings).
  if (!zu::isTbbHeldToOneThread()) {
    std::fprintf(stderr, "a plain-threads build must hold TBB to one thread\n");
    return 1;
  }
#endif
  auto* listener = new PoolLeakListener();
  ::testing::UnitTest::GetInstance()->listeners().Append(listener);
  int rc = RUN_ALL_TESTS();
  if (!listener->leaks.empty()) {
    std::fprintf(stderr, "%zu test(s) leaked memory-pool blocks:\n", listener->leaks.size());
    for (const std::string& l : listener->leaks) std::fprintf(stderr, "  %s\n", l.c_str());
    rc = 1;
  }
  return rc;
}
