#include "zu_core/zu_mutex.h"

#include <cerrno>
#include <ctime>

#include "zu_core/zu_exception.h"
#include "zu_event_impl.h"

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
// Mutex: a ticket lock with recursion. Every field is read and written under `mutex`.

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

  bool heldByCaller() const { return count > 0 && pthread_equal(owner, pthread_self()); }

  // Both run with `mutex` held and return a POSIX error number or 0.
  // acquire: one more level for the holder; anyone else draws the next ticket and waits for it.
  int acquire() {
    if (heldByCaller()) {
      ++count;
      return 0;
    }
    const uint32_t ticket = next++;
    while (ticket != serving) {
      const int rc = pthread_cond_wait(&cond, &mutex);
      if (rc != 0) return rc;
    }
    owner = pthread_self();
    count = 1;
    return 0;
  }
  // release: one level less; the last one serves the next ticket. Every waiter re-checks its
  // ticket, so exactly the next in arrival order proceeds.
  int release() {
    if (--count != 0) return 0;
    ++serving;
    return pthread_cond_broadcast(&cond);
  }

  pthread_cond_t cond;    // woken whenever now-serving advances
  pthread_mutex_t mutex;  // guards the bookkeeping below
  pthread_t owner{};      // meaningful while count > 0
  uint32_t serving = 0;
  uint32_t next = 0;
  uint32_t count = 0;
};

namespace {

// Holds the bookkeeping mutex of one call; unlocked on every way out, errors ignored there
// because the call's own error is the one reported.
class InternalHold {
 public:
  explicit InternalHold(pthread_mutex_t* m) : _m(m) {}
  ~InternalHold() {
    if (_held) pthread_mutex_unlock(_m);
  }
  int lock() {
    const int rc = pthread_mutex_lock(_m);
    _held = rc == 0;
    return rc;
  }
  int unlock() {
    _held = false;
    return pthread_mutex_unlock(_m);
  }

 private:
  pthread_mutex_t* _m;
  bool _held = false;
};

}  // namespace

Mutex::Mutex() : _impl(new Impl()) {}

Mutex::~Mutex() { delete _impl; }

void Mutex::lock() {
  Impl& s = *_impl;
  InternalHold hold(&s.mutex);
  int rc = hold.lock();
  if (rc == 0) rc = s.acquire();
  if (rc == 0) rc = hold.unlock();
  if (rc != 0) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Failed to lock mutex. Error:%d", rc);
}

void Mutex::unlock() {
  Impl& s = *_impl;
  InternalHold hold(&s.mutex);
  int rc = hold.lock();
  if (rc == 0 && s.heldByCaller()) rc = s.release();
  if (rc == 0) rc = hold.unlock();
  if (rc != 0) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Failed to unlock mutex. Error:%d", rc);
}

bool Mutex::unlockWaitAndLock(Event& event, int32_t timeoutMs) {
  Impl& s = *_impl;
  InternalHold hold(&s.mutex);
  int rc = hold.lock();
  if (rc == 0 && s.heldByCaller()) rc = s.release();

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
  if (rc == 0) rc = s.acquire();
  if (rc == 0) rc = hold.unlock();
  if (rc != 0) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Failed to unlockWaitAndLock. Error:%d", rc);
  return woken;
}

uint32_t Mutex::queueLength() const {
  Impl& s = *_impl;
  InternalHold hold(&s.mutex);
  if (hold.lock() != 0) return 0;
  return s.next - s.serving;
}

}  // namespace zu
