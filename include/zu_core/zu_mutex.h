// The support library's mutexes.
//
// FastMutex: a plain, non-recursive POSIX mutex for short critical sections (pools, tensors,
// the device layer, thread state); it reports no errors.
// Mutex: a recursive lock that hands itself to waiting threads strictly in arrival order
// (a ticket lock) and lets its holder wait on a zu::Event with a timeout. Tickets and owner are
// atomic words: waiters spin briefly, then sleep; its own bookkeeping mutex is taken only for
// sleeps and event waits, inside one call, never across the caller's critical section.
// NoMutex: stands in where no locking is wanted.
// Lock any of them through zu::LockGuard (zu_lock_guard.h). None is copyable.
#ifndef ZU_CORE_ZU_MUTEX_H
#define ZU_CORE_ZU_MUTEX_H

#include <cstdint>

#include <pthread.h>

namespace zu {

class Event;

class FastMutex {
 public:
  FastMutex();
  ~FastMutex();
  FastMutex(const FastMutex&) = delete;
  FastMutex& operator=(const FastMutex&) = delete;

  void lock();
  void unlock();

 private:
  pthread_mutex_t* _mutex;
};

class Mutex {
 public:
  // Throws ZU_STATUS_SYSTEM_ERROR "Failed to create mutex." when the POSIX objects cannot be
  // initialised.
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // The holder may lock again; it must unlock as often. Others queue in arrival order.
  void lock();
  // An unlock by a thread that does not hold the mutex changes nothing.
  void unlock();
  // Gives up one level of the caller's hold (handing the mutex on when that was the last),
  // waits for the event (timeoutMs < 0: without limit), then queues for the mutex again behind
  // the threads already waiting. True when woken (by a signal or spuriously: re-check the
  // awaited condition), false on timeout. Timeouts run on the monotonic clock.
  bool unlockWaitAndLock(Event& event, int32_t timeoutMs);

  // Threads holding or queued for the mutex (0 when free); a diagnostic for tests and tools.
  uint32_t queueLength() const;

 private:
  struct Impl;
  Impl* _impl;
};

class NoMutex {
 public:
  void lock() {}
  void unlock() {}
};

}  // namespace zu

#endif  // ZU_CORE_ZU_MUTEX_H
