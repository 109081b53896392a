#include "zu_core/zu_thread.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <cxxabi.h>
#include <pthread.h>
#include <sched.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "zu_core/zu_lock_guard.h"
#include "zu_core/zu_mutex.h"

namespace zu {

// ---------------------------------------------------------------------------------------------
// Thread

// Lock order: control mutex before state mutex. The control mutex guards the handle and the
// joining mark; it is never held across pthread_join, so neither interrupt() nor the thread's
// final bookkeeping (state mutex only) can wait on a joiner.
struct Thread::Impl {
  pthread_t handle{};
  bool hasHandle = false;
  bool joining = false;
  IRunnable* runnable = nullptr;
  Exception captured;  // written by the thread under the state mutex
  Exception reported;  // copied from `captured` by a join
  std::atomic<uint32_t> state{STATE_CREATED};
  ThreadInterruptable interruptable;
  FastMutex stateMutex;
  FastMutex controlMutex;
  CoreEntry affinity{0, 0};
  bool pin = false;
};

namespace {

constexpr uint32_t kAffinityCores = 1024;

}  // namespace

// Records the runnable's outcome. With an exception, `failure` holds it.
void Thread::finish(Impl& t, const Exception* failure) {
  LockGuard<FastMutex> guard(t.stateMutex);
  if (failure != nullptr) {
    t.captured = *failure;
    t.state = Thread::STATE_FAILED;
  } else {
    t.state = t.interruptable.isInterrupted() ? Thread::STATE_INTERRUPTED : Thread::STATE_FINISHED;
  }
}

void* Thread::_threadProc(void* arg) {
  Impl& t = *static_cast<Impl*>(arg);
  if (t.pin) {
    static_assert(sizeof(cpu_set_t) * 8 == kAffinityCores, "a 1024-bit processor set");
    cpu_set_t set;
    CPU_ZERO(&set);
    if (t.affinity.coreIndex < kAffinityCores) CPU_SET(t.affinity.coreIndex, &set);
    sched_setaffinity(0, sizeof(set), &set);  // a failure leaves the thread unpinned
  }
  try {
    t.runnable->run(t.interruptable);
    finish(t, nullptr);
  } catch (const Exception& e) {
    finish(t, &e);
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (const std::exception& e) {
    const Exception wrapped(nullptr, ZU_STATUS_STD_EXCEPTION, __func__, __FILE__, __LINE__,
                            "std::exception occured: %s", e.what());
    finish(t, &wrapped);
  } catch (...) {
    const Exception wrapped(nullptr, ZU_STATUS_UNKNOWN, __func__, __FILE__, __LINE__,
                            "unknown exception occurred");
    finish(t, &wrapped);
  }
  return nullptr;
}

Thread::Thread() : _impl(new Impl()) {}

Thread::~Thread() {
  Impl* t = _impl;
  interrupt();
  LockGuard<FastMutex> control(t->controlMutex);
  if (t->hasHandle && !t->joining) {
    const pthread_t h = t->handle;
    t->joining = true;
    control.unlock();
    const int rc = pthread_join(h, nullptr);
    control.lock();
    t->joining = false;
    if (rc != 0) {
      // Destroyed from its own thread: that thread still runs on the record, so the record is
      // left to it rather than freed under it.
      pthread_detach(h);
      return;
    }
    t->hasHandle = false;
  } else if (t->hasHandle) {
    return;  // another caller is joining; the record stays valid for it
  }
  control.unlock();
  delete t;
}

void Thread::start(IRunnable* p_runnable) { start(p_runnable, nullptr); }

void Thread::start(IRunnable* p_runnable, const CoreEntry* core) {
  Impl& t = *_impl;
  LockGuard<FastMutex> control(t.controlMutex);
  LockGuard<FastMutex> stateGuard(t.stateMutex);
  if (t.state != STATE_CREATED) ZU_THROW(ZU_STATUS_ALREADY, "Thread was already started.");
  if (p_runnable == nullptr) ZU_THROW(ZU_STATUS_NULL, "Parameter 'p_runnable' is null.");
  if (core != nullptr) {
    t.affinity = *core;
    t.pin = true;
  }
  t.runnable = p_runnable;
  t.interruptable.setRunning(true);
  if (pthread_create(&t.handle, nullptr, _threadProc, &t) != 0) {
    t.hasHandle = false;
    t.handle = pthread_t();
    t.interruptable.setRunning(false);
    t.runnable = nullptr;
    t.pin = false;
    ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Can not create thread");
  }
  t.hasHandle = true;
  t.state = STATE_STARTED;
}

void Thread::interrupt() { _impl->interruptable.setRunning(false); }

void Thread::joinAndCloseThread() {
  Impl& t = *_impl;
  LockGuard<FastMutex> control(t.controlMutex);
  const bool hadHandle = t.hasHandle;
  if (hadHandle) {
    if (t.joining || pthread_equal(t.handle, pthread_self()))
      ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Can not join to thread");
    const pthread_t h = t.handle;
    t.joining = true;
    control.unlock();
    const int rc = pthread_join(h, nullptr);
    control.lock();
    t.joining = false;
    if (rc != 0) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Can not join to thread");
    t.hasHandle = false;
  }
  LockGuard<FastMutex> stateGuard(t.stateMutex);
  // Joining the thread itself turns only a started thread into a finished one (an interrupted
  // or failed thread keeps its outcome); closing a thread that has no handle any more, such as
  // a second join, marks every started thread as closed, i.e. finished.
  if (hadHandle ? t.state == STATE_STARTED : t.state != STATE_CREATED) t.state = STATE_FINISHED;
  t.reported = t.captured;
}

uint32_t Thread::state() const { return _impl->state.load(); }

const Exception& Thread::exception() const { return _impl->reported; }

// ---------------------------------------------------------------------------------------------
// Thread settings

namespace {

// Constant-initialised, so they read 1 and 0 until the load-time reader below has run.
std::atomic<int> g_defaultThreadCount{1};
std::atomic<int> g_threadCount{1};
std::atomic<uint32_t> g_taskCount{0};

struct LoadTimeCounts {
  LoadTimeCounts() {
    const int n = tbb::info::default_concurrency();
    g_defaultThreadCount = n;
    g_threadCount = n;
  }
};
const LoadTimeCounts g_loadTimeCounts;

#if defined(ZU_PLAIN_THREADS)
// The plain-threads build holds TBB to one thread for the life of the process, from load on:
// TBB then starts no worker threads, and every TBB loop (OpenCV's too) runs on the thread that
// starts it. TBB obeys the smallest limit alive, so setThreadCount() below never raises it.
// The control is never destroyed: it must outlive every TBB user, OpenCV's exit code included.
struct OneTbbThread {
  OneTbbThread()
      : control(new tbb::global_control(tbb::global_control::max_allowed_parallelism, 1)) {}
  tbb::global_control* control;
};
const OneTbbThread g_oneTbbThread;
#endif

// The process-wide limit on TBB's parallelism; inactive until the count is first set.
struct SchedulerLimit {
  FastMutex mutex;
  std::unique_ptr<tbb::global_control> control;
};

SchedulerLimit& schedulerLimit() {
  static SchedulerLimit limit;
  return limit;
}

}  // namespace

void setThreadCount(int count) {
  SchedulerLimit& s = schedulerLimit();
  LockGuard<FastMutex> guard(s.mutex);
  int n;
  if (count < 0)
    n = tbb::info::default_concurrency();
  else if (count == 0)
    n = 1;
  else
    n = std::min(count, g_defaultThreadCount.load());
  g_threadCount = n;
  s.control.reset();  // the previous limit ends before the new one starts
  if (n >= 1)
    s.control.reset(new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                            static_cast<size_t>(n)));
}

int getThreadCount() { return g_threadCount.load(); }

bool isTbbHeldToOneThread() {
#if defined(ZU_PLAIN_THREADS)
  return g_oneTbbThread.control != nullptr;
#else
  return false;
#endif
}

int getDefaultThreadCount() { return g_defaultThreadCount.load(); }

uint32_t getTaskCount() { return g_taskCount.load(); }

const std::vector<CoreEntry>& getCoreTable() {
  struct CoreTable {
    FastMutex mutex;
    std::unique_ptr<std::vector<CoreEntry>> table;
  };
  static CoreTable cores;
  LockGuard<FastMutex> guard(cores.mutex);
  if (!cores.table) {
    cores.table.reset(new std::vector<CoreEntry>());
    const int n = getDefaultThreadCount();
    for (int i = 0; i < n; ++i) cores.table->push_back(CoreEntry{0, uint32_t(i)});
  }
  return *cores.table;
}

}  // namespace zu
