/*
 * Keeps a mutex locked for a scope and counts the holds this guard has taken. The constructor
 * takes the first and lock() adds more. unlock() and the destructor give back all of them, so one
 * unlock() after two locks unlocks the mutex twice.
 */
#include "zu_core/zu_lock_guard.h"

#include "zu_core/zu_exception.h"

namespace zu {

template <typename M>
LockGuard<M>::LockGuard(M& mutex) : _count(0), _mutex(&mutex) {
  lock();
}

template <typename M>
LockGuard<M>::~LockGuard() {
  // A destructor reports nothing: an unlock failure here is dropped.
  try {
    for (; _count > 0; --_count) _mutex->unlock();
  } catch (...) {
  }
}

template <typename M>
void LockGuard<M>::lock() {
  // Counted only after the mutex is held, so a lock that throws leaves nothing extra to release.
  _mutex->lock();
  ++_count;
}

template <typename M>
void LockGuard<M>::unlock() {
  if (_count < 1)
    ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "LockGuard: unlock() method called more times than lock()");
  for (; _count > 0; --_count) _mutex->unlock();
}

template <>
bool LockGuard<Mutex>::unlockWaitAndLock(Event& event, int32_t timeoutMs) {
  // Exactly one hold is required, so zero is refused too; _count stays 1 across the wait.
  if (_count != 1)
    ZU_THROW(ZU_STATUS_SYSTEM_ERROR,
             "unlockWaitAndLock() method cannot be called if mutex was locked more than once.");
  return _mutex->unlockWaitAndLock(event, timeoutMs);
}

template <>
bool LockGuard<FastMutex>::unlockWaitAndLock(Event&, int32_t) {
  ZU_THROW(ZU_STATUS_UNSUPPORTED, "FastMutex does not support unlockWaitAndLock");
}

template <>
bool LockGuard<NoMutex>::unlockWaitAndLock(Event&, int32_t) {
  ZU_THROW(ZU_STATUS_UNSUPPORTED, "NoMutex does not support unlockWaitAndLock");
}

template class LockGuard<Mutex>;
template class LockGuard<FastMutex>;
template class LockGuard<NoMutex>;

}  // namespace zu
