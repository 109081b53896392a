// Threads of the support library and the process-wide thread settings of the task scheduler.
//
// zu::Thread runs one zu::IRunnable on its own POSIX thread, optionally pinned to one
// processor core. The owner may ask the runnable to stop (interrupt(): the runnable watches
// isInterrupted() and returns), waits for it (joinAndCloseThread()), and afterwards finds the
// exception that ended the runnable, if any, as a zu::Exception: exceptions never cross
// threads. A thread object runs at most one thread in its lifetime. The destructor interrupts
// and joins, so a runnable has to watch isInterrupted() for it to return.
//
// Thread settings: the library's worker-thread count for the task scheduler (TBB). The count
// starts at TBB's default concurrency; setting it limits TBB's parallelism for the whole
// process (one tbb::global_control), which applies to every TBB user in it, OpenCV's own
// parallel loops included. The CNN layers read the count to split their work, and the CNN
// execution graph run on plain threads (zu_cnn_graph.h) runs at most that many layers at once.
//
// Plain-threads builds (ZU_PLAIN_THREADS, on in ThreadSanitizer builds, which cannot see how the
// uninstrumented TBB hands work between its threads) hold TBB to one thread for the whole
// process from library load: TBB runs no worker thread, every TBB loop runs on the thread that
// starts it, and the count set here bounds only the library's own threads.
#ifndef ZU_CORE_ZU_THREAD_H
#define ZU_CORE_ZU_THREAD_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "zu_core/zu_exception.h"

namespace zu {

// A processor core to pin a thread to. The first field is 0 in every entry of the core table.
struct CoreEntry {
  uint32_t group;
  uint32_t coreIndex;
};

class IInterruptable {
 public:
  virtual bool isInterrupted() const = 0;
  virtual ~IInterruptable() = default;
};

class IRunnable {
 public:
  virtual void run(IInterruptable& interruptable) = 0;
  virtual ~IRunnable() = default;
};

// The interruptable a zu::Thread hands to its runnable: interrupted once the running flag is
// cleared.
class ThreadInterruptable : public IInterruptable {
 public:
  bool isInterrupted() const override { return _running.load() == 0; }
  void setRunning(bool running) { _running.store(running ? 1 : 0); }

 private:
  std::atomic<uint8_t> _running{0};
};

class Thread {
 public:
  enum State : uint32_t {
    STATE_CREATED = 0,      // no thread yet
    STATE_STARTED = 1,
    STATE_FINISHED = 2,     // the runnable returned without interrupt, or the thread was closed
    STATE_INTERRUPTED = 3,  // the runnable returned after interrupt()
    STATE_FAILED = 4,       // the runnable ended with an exception: see exception()
  };

  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread (the runnable is not owned). Throws ZU_STATUS_ALREADY "Thread was
  // already started." in any state but STATE_CREATED, ZU_STATUS_NULL for a null runnable and
  // ZU_STATUS_SYSTEM_ERROR "Can not create thread". With a core entry the thread first pins
  // itself to that core (a failure to pin is ignored).
  void start(IRunnable* p_runnable);
  void start(IRunnable* p_runnable, const CoreEntry* core);
  // Asks the runnable to stop. Takes no lock: callable while another thread joins.
  void interrupt();
  // Waits for the thread to end and publishes its outcome (state and exception()). Throws
  // ZU_STATUS_SYSTEM_ERROR "Can not join to thread" when called from the thread itself or
  // while another caller is joining it.
  void joinAndCloseThread();

  uint32_t state() const;
  // The exception that ended the runnable, as of the last join (code 0 when none).
  const Exception& exception() const;

 private:
  struct Impl;
  // The thread's body: pins, runs the runnable, records how it ended. Never throws.
  static void* _threadProc(void* arg);
  static void finish(Impl& t, const Exception* failure);
  Impl* _impl;
};

// Sets the library's thread count: below 0 TBB's default concurrency (asked anew), 0 gives 1,
// above 0 at most the default count read at load. Limits the process's TBB parallelism to it.
void setThreadCount(int count);
int getThreadCount();
// True in plain-threads builds: TBB is held to one thread whatever the count.
bool isTbbHeldToOneThread();
// TBB's default concurrency as read at library load (1 before that).
int getDefaultThreadCount();
// Explicit number of tasks for splitting layer work: always 0, the layers derive their own.
uint32_t getTaskCount();
// One entry {0, i} per default thread, built on first use; the same table on every call.
const std::vector<CoreEntry>& getCoreTable();

}  // namespace zu

#endif  // ZU_CORE_ZU_THREAD_H
