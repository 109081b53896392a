// What the ThreadSanitizer build relies on: its suppressions (tests/support/tsan.supp) hide no
// access of the engine's own, even when the other side of the race is a free made inside
// OpenCV, and TBB (with it OpenCV's parallel loops) runs on the calling thread only, so the
// uninstrumented libraries have no thread of their own to report about.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "zu_core/zu_thread.h"

#if defined(__SANITIZE_THREAD__)
#define ZU_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZU_TEST_TSAN 1
#endif
#endif

namespace {

#if defined(ZU_TEST_TSAN)
// One thread writes into a matrix's pixels; another then releases the matrix, which frees the
// pixels inside OpenCV (cv::Mat::release -> deallocate -> fastFree -> free). A relaxed flag
// orders them in time but not for the sanitizer: a race it must report.
void writeWhileOpenCvFrees() {
  cv::Mat m(8, 8, CV_8UC1, cv::Scalar(0));
  uchar* pixels = m.data;
  std::atomic<int> written{0};
  std::thread writer([&] {
    pixels[3] = 7;
    written.store(1, std::memory_order_relaxed);
  });
  std::thread releaser([&] {
    while (written.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    m.release();
  });
  writer.join();
  releaser.join();
}
#endif

TEST(ThreadSanitizerSetup, AnEngineWriteRacingWithAFreeInsideOpenCvIsReported) {
#if !defined(ZU_TEST_TSAN)
  GTEST_SKIP() << "not a ThreadSanitizer build";
#else
  // The child runs with the suites' suppressions; its first report ends it.
  const char* had = std::getenv("TSAN_OPTIONS");
  const std::string before = had != nullptr ? had : "";
  setenv("TSAN_OPTIONS", "halt_on_error=1:suppressions=" ZU_TSAN_SUPPRESSIONS, 1);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_DEATH(writeWhileOpenCvFrees(), "ThreadSanitizer: data race");
  if (had != nullptr)
    setenv("TSAN_OPTIONS", before.c_str(), 1);
  else
    unsetenv("TSAN_OPTIONS");
#endif
}

TEST(ThreadSanitizerSetup, OpenCvLoopsRunOnTheCallerWhenTbbIsHeldToOneThread) {
  if (!zu::isTbbHeldToOneThread()) GTEST_SKIP() << "TBB runs worker threads in this build";
  std::mutex m;
  std::set<std::thread::id> ids;
  cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range& r) {
    for (int i = r.start; i < r.end; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard<std::mutex> lock(m);
      ids.insert(std::this_thread::get_id());
    }
  });
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(*ids.begin(), std::this_thread::get_id());
}

}  // namespace
