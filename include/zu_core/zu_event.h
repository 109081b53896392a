// An event to wait for while holding a zu::Mutex (Mutex::unlockWaitAndLock).
//
// signal() wakes at most one waiting thread and takes no lock itself. Signal while holding the
// zu::Mutex the waiters use: a waiter gives up its turn and starts waiting within one hold of
// the mutex's bookkeeping lock, so no signal sent by a holder is lost. Not copyable.
#ifndef ZU_CORE_ZU_EVENT_H
#define ZU_CORE_ZU_EVENT_H

namespace zu {

class Event {
 public:
  // Throws ZU_STATUS_SYSTEM_ERROR "Cannot create event" when the condition cannot be created.
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Throws ZU_STATUS_SYSTEM_ERROR "Error during signal event. Error:%d" on a POSIX failure.
  void signal();

 private:
  friend class Mutex;
  struct Impl;
  Impl* _impl;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_EVENT_H
