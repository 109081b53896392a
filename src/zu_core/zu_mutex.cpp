#include "zu_core/zu_mutex.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "zu_core/zu_exception.h"
#include "zu_event_impl.h"
#include "zu_spin.h"

namespace zu {

// ---------------------------------------------------------------------------------------------
// FastMutex

FastMutex::FastMutex() : _mutex(new pthread_mutex_t) {
  // The static-initialiser state: an unlocked mutex with default attributes.
  *_mutex = PTHREAD_MUTEX_INITIALIZER;
}

FastMutex::~FastMutex() {
  pthread_mutex_destroy(_mutex);
  delete _mutex;
}

void FastMutex::lock() { pthread_mutex_lock(_mutex); }

void FastMutex::unlock() { pthread_mutex_unlock(_mutex); }

// ---------------------------------------------------------------------------------------------
// Mutex: a ticket lock with recursion.
//
// The tickets and the owner are atomic words, so a lock or unlock that finds its way free
// (the common case, also under contention when the next in line is spinning) takes no other
// lock: the next ticket holder sees now-serving advance within a cache transfer. A waiter
// spins for a short while, then sleeps on the condition variable under the internal mutex;
// an unlock takes the internal mutex only when someone sleeps there. The internal mutex also
// orders the waits on an event: see unlockWaitAndLock.

namespace {

uintptr_t selfId() {
  const pthread_t self = pthread_self();
  static_assert(sizeof(self) <= sizeof(uintptr_t), "thread id wider than a pointer");
  uintptr_t id = 0;
  std::memcpy(&id, &self, sizeof(self));
  return id;  // never 0 for a running thread
}

}  // namespace

struct Mutex::Impl {
  Impl() {
    if (pthread_cond_init(&cond, nullptr) != 0)
      ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Failed to create mutex.");
    if (pthread_mutex_init(&mutex, nullptr) != 0) {
      pthread_cond_destroy(&cond);
      ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Failed to create mutex.");
    }
  }
  ~Impl() {
    pthread_mutex_destroy(&mutex);
    pthread_cond_destroy(&cond);
  }

  // Only the holder ever stores its own id, and it clears it before handing the lock on, so
  // reading its own id back proves that the caller holds the mutex.
  bool heldBy(uintptr_t me) const { return owner.load(std::memory_order_relaxed) == me; }

  // Waits until `ticket` is served. Returns a POSIX error number or 0.
  int awaitTurn(uint32_t ticket) {
    // The spin lasts longer the further back in the queue the ticket is: each thread ahead
    // holds the mutex for its own section first.
    uint32_t ahead = spin::spinningPays() ? ticket - serving.load(std::memory_order_acquire) : 0;
    if (ahead > 8) ahead = 8;
    for (uint32_t step = 0; step < spin::kSpinSteps * ahead; ++step) {
      if (serving.load(std::memory_order_acquire) == ticket) return 0;
      spin::spinPause();
    }
    int rc = pthread_mutex_lock(&mutex);
    if (rc != 0) return rc;
    // Announce the sleeper before looking at now-serving once more; the unlock that advances
    // it looks at the sleepers after it (both sequentially consistent), so one of the two
    // sees the other and no wake-up is lost.
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (rc == 0 && serving.load(std::memory_order_seq_cst) != ticket)
      rc = pthread_cond_wait(&cond, &mutex);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    const int urc = pthread_mutex_unlock(&mutex);
    return rc != 0 ? rc : urc;
  }

  // Takes the mutex once more (holder) or queues for it. `internalHeld`: the caller holds the
  // internal mutex, which the ticket is then drawn under and released before the wait.
  int acquire(uintptr_t me, bool internalHeld) {
    if (heldBy(me)) {
      ++count;
      return internalHeld ? pthread_mutex_unlock(&mutex) : 0;
    }
    const uint32_t ticket = next.fetch_add(1, std::memory_order_relaxed);
    if (internalHeld) {
      const int rc = pthread_mutex_unlock(&mutex);
      if (rc != 0) return rc;
    }
    int rc = serving.load(std::memory_order_acquire) == ticket ? 0 : awaitTurn(ticket);
    if (rc != 0) return rc;
    owner.store(me, std::memory_order_relaxed);
    count = 1;
    // A thread giving up its turn to wait on an event announces itself first and starts its
    // wait within one hold of the internal mutex. Passing through that mutex puts this holder
    // after the start of the wait, so an event it signals now reaches the waiter.
    if (eventWaiters.load(std::memory_order_acquire) != 0) {
      rc = pthread_mutex_lock(&mutex);
      if (rc == 0) rc = pthread_mutex_unlock(&mutex);
    }
    return rc;
  }

  // One level less for the holder; the last one serves the next ticket and wakes sleepers
  // (all of them: each re-checks its ticket, so exactly the next in arrival order proceeds).
  int release(bool internalHeld) {
    if (--count != 0) return 0;
    owner.store(0, std::memory_order_relaxed);
    serving.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) == 0) return 0;
    if (internalHeld) return pthread_cond_broadcast(&cond);
    int rc = pthread_mutex_lock(&mutex);
    if (rc != 0) return rc;
    rc = pthread_cond_broadcast(&cond);
    const int urc = pthread_mutex_unlock(&mutex);
    return rc != 0 ? rc : urc;
  }

  // The words every hand-over touches share one cache line, so that passing the mutex to a
  // spinning waiter moves that one line between processors. The sleeper and event-waiter
  // counts, read at every hand-over but written only around sleeps and event waits, sit in a
  // line of their own, which then stays shared in every cache.
  alignas(64) std::atomic<uint32_t> serving{0};  // written by the unlocking holder
  std::atomic<uint32_t> next{0};                 // drawn by every locker
  std::atomic<uintptr_t> owner{0};
  uint32_t count = 0;  // read and written by the holder only
  alignas(64) std::atomic<uint32_t> sleepers{0};
  std::atomic<uint32_t> eventWaiters{0};
  pthread_cond_t cond;    // sleepers wait here for now-serving to advance
  pthread_mutex_t mutex;  // guards the sleeps and the event waits
};

Mutex::Mutex() : _impl(new Impl()) {}

Mutex::~Mutex() { delete _impl; }

void Mutex::lock() {
  const int rc = _impl->acquire(selfId(), false);
  if (rc != 0) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Failed to lock mutex. Error:%d", rc);
}

void Mutex::unlock() {
  Impl& s = *_impl;
  if (!s.heldBy(selfId())) return;
  const int rc = s.release(false);
  if (rc != 0) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Failed to unlock mutex. Error:%d", rc);
}

bool Mutex::unlockWaitAndLock(Event& event, int32_t timeoutMs) {
  Impl& s = *_impl;
  const uintptr_t me = selfId();
  int rc = pthread_mutex_lock(&s.mutex);
  if (rc != 0) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Failed to unlockWaitAndLock. Error:%d", rc);
  s.eventWaiters.fetch_add(1, std::memory_order_seq_cst);
  if (s.heldBy(me)) rc = s.release(true);

  bool woken = true;
  if (rc == 0) {
    pthread_cond_t* eventCond = &event._impl->cond;
    if (timeoutMs < 0) {
      rc = pthread_cond_wait(eventCond, &s.mutex);
    } else {
      timespec deadline{};
      rc = clock_gettime(CLOCK_MONOTONIC, &deadline) == 0 ? 0 : errno;
      if (rc == 0) {
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec > 999999999L) {
          deadline.tv_sec += 1;
          deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_cond_timedwait(eventCond, &s.mutex, &deadline);
        if (rc == ETIMEDOUT) {
          woken = false;
          rc = 0;
        }
      }
    }
  }
  s.eventWaiters.fetch_sub(1, std::memory_order_relaxed);
  if (rc == 0) {
    rc = s.acquire(me, true);  // releases the internal mutex
  } else {
    pthread_mutex_unlock(&s.mutex);
  }
  if (rc != 0) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Failed to unlockWaitAndLock. Error:%d", rc);
  return woken;
}

uint32_t Mutex::queueLength() const {
  const Impl& s = *_impl;
  return s.next.load(std::memory_order_acquire) - s.serving.load(std::memory_order_acquire);
}

}  // namespace zu
