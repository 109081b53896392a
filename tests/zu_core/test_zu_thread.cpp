#include "zu_core/zu_thread.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include "zu_core/zu_exception.h"
#include "support/zu_test_exception.h"

namespace {

using namespace std::chrono_literals;

// A runnable made of a function.
class Runnable : public zu::IRunnable {
 public:
  explicit Runnable(std::function<void(zu::IInterruptable&)> body) : _body(std::move(body)) {}
  void run(zu::IInterruptable& interruptable) override { _body(interruptable); }

 private:
  std::function<void(zu::IInterruptable&)> _body;
};

// Loops until interrupted; `sawInterrupt` tells that it returned because of it.
struct Looper {
  std::atomic<bool> running{false};
  std::atomic<bool> sawInterrupt{false};
  Runnable runnable{[this](zu::IInterruptable& i) {
    running = true;
    while (!i.isInterrupted()) std::this_thread::sleep_for(1ms);
    sawInterrupt = true;
  }};
};

using zutest::thrown;

TEST(Thread, OutcomeOfTheRunnable) {
  struct Case {
    const char* why;
    std::function<void(zu::IInterruptable&)> body;
    uint32_t state, code;
    const char* message;
  };
  const Case cases[] = {
      {"returns at once", [](zu::IInterruptable&) {}, zu::Thread::STATE_FINISHED, 0, ""},
      {"throws zu::Exception",
       [](zu::IInterruptable&) { ZU_THROW(zu::ZU_STATUS_TIMEOUT, "No result after %d ms", 250); },
       zu::Thread::STATE_FAILED, 13, "No result after 250 ms"},
      {"throws std::runtime_error",
       [](zu::IInterruptable&) { throw std::runtime_error("queue closed"); },
       zu::Thread::STATE_FAILED, 3, "std::exception occured: queue closed"},
      {"throws something else", [](zu::IInterruptable&) { throw 42; }, zu::Thread::STATE_FAILED,
       1, "unknown exception occurred"},
  };
  for (const Case& c : cases) {
    Runnable r(c.body);
    zu::Thread t;
    EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_CREATED)) << c.why;
    t.start(&r);
    t.joinAndCloseThread();
    EXPECT_EQ(t.state(), c.state) << c.why;
    EXPECT_EQ(t.exception().code(), c.code) << c.why;
    EXPECT_STREQ(t.exception().message(), c.message) << c.why;
    // A second join finds no thread any more: it closes the object, which then reads as
    // finished whatever the outcome was; the reported exception still names the cause.
    t.joinAndCloseThread();
    EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_FINISHED)) << c.why;
    EXPECT_EQ(t.exception().code(), c.code) << c.why;
    EXPECT_STREQ(t.exception().message(), c.message) << c.why;
  }
}

TEST(Thread, StandardExceptionNamesTheThreadProcedure) {
  Runnable r([](zu::IInterruptable&) { throw std::out_of_range("index 9"); });
  zu::Thread t;
  t.start(&r);
  t.joinAndCloseThread();
  EXPECT_NE(std::string(t.exception().fullText())
                .find("in function _threadProc, file src/zu_core/zu_thread.cpp line "),
            std::string::npos)
      << t.exception().fullText();
}

TEST(Thread, InterruptedRunnableEndsInStateThree) {
  Looper l;
  zu::Thread t;
  t.start(&l.runnable);
  while (!l.running) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_STARTED));
  t.interrupt();
  t.joinAndCloseThread();
  EXPECT_TRUE(l.sawInterrupt);
  EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_INTERRUPTED));
  EXPECT_EQ(t.exception().code(), 0u);
  t.joinAndCloseThread();  // no handle left: closed
  EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_FINISHED));
}

TEST(Thread, JoiningANeverStartedThreadLeavesItUnstarted) {
  zu::Thread t;
  t.joinAndCloseThread();
  EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_CREATED));
  Runnable r([](zu::IInterruptable&) {});
  t.start(&r);  // still startable
  t.joinAndCloseThread();
  EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_FINISHED));
}

TEST(Thread, InterruptWhileAnotherThreadJoins) {
  // The joiner waits for the runnable, which waits for the interrupt from a third thread: the
  // interrupt must not wait for the joiner.
  Looper l;
  zu::Thread t;
  t.start(&l.runnable);
  std::thread interrupter([&] {
    std::this_thread::sleep_for(50ms);
    t.interrupt();
  });
  t.joinAndCloseThread();
  interrupter.join();
  EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_INTERRUPTED));
}

TEST(Thread, StartRefusals) {
  zu::Thread t;
  const zu::Exception null = thrown([&] { t.start(nullptr); });
  EXPECT_EQ(null.code(), uint32_t(zu::ZU_STATUS_NULL));
  EXPECT_STREQ(null.message(), "Parameter 'p_runnable' is null.");
  EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_CREATED));

  Looper l;
  t.start(&l.runnable);  // still startable after the refusal
  const zu::Exception again = thrown([&] { t.start(&l.runnable); });
  EXPECT_EQ(again.code(), uint32_t(zu::ZU_STATUS_ALREADY));
  EXPECT_STREQ(again.message(), "Thread was already started.");
  t.interrupt();
  t.joinAndCloseThread();
  // Finished threads cannot be started again either.
  EXPECT_STREQ(thrown([&] { t.start(&l.runnable); }).message(), "Thread was already started.");
  EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_INTERRUPTED));
}

TEST(Thread, JoinFromItsOwnThreadFails) {
  zu::Thread t;
  Runnable r([&t](zu::IInterruptable&) { t.joinAndCloseThread(); });
  t.start(&r);
  t.joinAndCloseThread();
  EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_FAILED));
  EXPECT_EQ(t.exception().code(), uint32_t(zu::ZU_STATUS_SYSTEM_ERROR));
  EXPECT_STREQ(t.exception().message(), "Can not join to thread");
}

TEST(Thread, DestructorInterruptsAndJoins) {
  Looper l;
  {
    zu::Thread t;
    t.start(&l.runnable);
    while (!l.running) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(l.sawInterrupt);
  { zu::Thread never; }  // nothing started: nothing to join
}

// The processors this process may run on.
cpu_set_t allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  return set;
}

TEST(Thread, PinsToOneProcessor) {
  const cpu_set_t allowed = allowedCpus();
  int last = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) last = c;
  ASSERT_GE(last, 0);

  struct Case { uint32_t core; bool pinned; };
  for (const Case c : {Case{uint32_t(last), true}, Case{1024, false}, Case{5000, false}}) {
    cpu_set_t seen;
    CPU_ZERO(&seen);
    Runnable r([&seen](zu::IInterruptable&) { sched_getaffinity(0, sizeof(seen), &seen); });
    const zu::CoreEntry entry{0, c.core};
    zu::Thread t;
    t.start(&r, &entry);
    t.joinAndCloseThread();
    EXPECT_EQ(t.state(), uint32_t(zu::Thread::STATE_FINISHED)) << c.core;
    if (c.pinned) {
      EXPECT_EQ(CPU_COUNT(&seen), 1) << c.core;
      EXPECT_TRUE(CPU_ISSET(c.core, &seen)) << c.core;
    } else {
      // The empty set is refused, the refusal ignored: the thread keeps the inherited set.
      EXPECT_TRUE(CPU_EQUAL(&seen, &allowed)) << c.core;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Thread settings

size_t tbbLimit() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

TEST(ThreadSettings, CountsFollowTheDefaultConcurrency) {
  const int d = tbb::info::default_concurrency();
  EXPECT_EQ(zu::getDefaultThreadCount(), d);
  EXPECT_EQ(zu::getTaskCount(), 0u);

  struct Case { int request, expected; const char* why; };
  const Case cases[] = {
      {1, 1, "one"},
      // Were the first limit still alive, TBB would keep the smaller one (1).
      {d, d, "the default, after a limit of 1"},
      {2 * d + 3, d, "capped at the default"},
      {0, 1, "zero means one thread"},
      {-1, d, "negative asks TBB's default"},
  };
  for (const Case& c : cases) {
    zu::setThreadCount(c.request);
    EXPECT_EQ(zu::getThreadCount(), c.expected) << c.why;
    // A plain-threads build keeps TBB at one thread whatever the count.
    EXPECT_EQ(tbbLimit(), zu::isTbbHeldToOneThread() ? 1u : size_t(c.expected)) << c.why;
    EXPECT_EQ(zu::getTaskCount(), 0u) << c.why;
  }
}

// The threads a 64-step TBB loop of short sleeps runs on.
std::set<std::thread::id> threadsOfATbbLoop() {
  std::mutex m;
  std::set<std::thread::id> ids;
  tbb::parallel_for(0, 64, [&](int) {
    std::this_thread::sleep_for(200us);
    std::lock_guard<std::mutex> lock(m);
    ids.insert(std::this_thread::get_id());
  });
  return ids;
}

TEST(ThreadSettings, OneThreadKeepsTbbLoopsOnTheCaller) {
  zu::setThreadCount(0);
  const std::set<std::thread::id> ids = threadsOfATbbLoop();
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(*ids.begin(), std::this_thread::get_id());
  zu::setThreadCount(-1);
}

// Plain-threads builds (the ThreadSanitizer build) hold TBB to one thread at every count: its
// loops run on the caller even with the count at the default.
TEST(ThreadSettings, PlainThreadsBuildsKeepTbbLoopsOnTheCallerAtAnyCount) {
#if defined(ZU_PLAIN_THREADS)
  ASSERT_TRUE(zu::isTbbHeldToOneThread());
#else
  ASSERT_FALSE(zu::isTbbHeldToOneThread());
  GTEST_SKIP() << "TBB runs worker threads in this build";
#endif
  zu::setThreadCount(-1);
  const std::set<std::thread::id> ids = threadsOfATbbLoop();
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(tbbLimit(), 1u);
}

TEST(ThreadSettings, CoreTableHasOneEntryPerDefaultThread) {
  const std::vector<zu::CoreEntry>& table = zu::getCoreTable();
  ASSERT_EQ(table.size(), size_t(tbb::info::default_concurrency()));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].group, 0u);
    EXPECT_EQ(table[i].coreIndex, uint32_t(i));
  }
  EXPECT_EQ(&zu::getCoreTable(), &table);
}

}  // namespace
