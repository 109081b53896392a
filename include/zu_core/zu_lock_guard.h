// Scoped lock over zu::Mutex, zu::FastMutex or zu::NoMutex.
//
// The guard locks once on construction and counts its own locks; unlock() releases all of
// them at once, and the destructor releases whatever is still counted. unlockWaitAndLock()
// waits on a zu::Event and is offered only by zu::Mutex, and only while the guard holds it
// exactly once (so that waiting really releases the mutex). A guard belongs to one thread.
#ifndef ZU_CORE_ZU_LOCK_GUARD_H
#define ZU_CORE_ZU_LOCK_GUARD_H

#include <cstdint>

#include "zu_core/zu_event.h"
#include "zu_core/zu_mutex.h"

namespace zu {

template <typename M>
class LockGuard {
 public:
  explicit LockGuard(M& mutex);
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

  // Locks once more.
  void lock();
  // Releases every lock the guard took. Throws ZU_STATUS_SYSTEM_ERROR
  // "LockGuard: unlock() method called more times than lock()" when it holds none.
  void unlock();
  // zu::Mutex: see Mutex::unlockWaitAndLock; throws ZU_STATUS_SYSTEM_ERROR unless the guard
  // holds the mutex exactly once. FastMutex and NoMutex throw ZU_STATUS_UNSUPPORTED.
  bool unlockWaitAndLock(Event& event, int32_t timeoutMs);

  int32_t lockCount() const { return _count; }

 private:
  int32_t _count;
  M* _mutex;
};

template <>
bool LockGuard<Mutex>::unlockWaitAndLock(Event& event, int32_t timeoutMs);
template <>
bool LockGuard<FastMutex>::unlockWaitAndLock(Event& event, int32_t timeoutMs);
template <>
bool LockGuard<NoMutex>::unlockWaitAndLock(Event& event, int32_t timeoutMs);

extern template class LockGuard<Mutex>;
extern template class LockGuard<FastMutex>;
extern template class LockGuard<NoMutex>;

}  // namespace zu

#endif  // ZU_CORE_ZU_LOCK_GUARD_H
