/*
 * Wraps a POSIX condition variable tied to the monotonic clock: construction either completes it
 * or throws, and a signal sent while nobody waits is not remembered.
 */
#include "zu_core/zu_event.h"

#include <ctime>

#include "zu_core/zu_exception.h"
#include "zu_event_impl.h"

namespace zu {

Event::Impl::Impl() {
  pthread_condattr_t attr;
  bool ok = pthread_condattr_init(&attr) == 0;
  if (ok) {
    ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
         pthread_cond_init(&cond, &attr) == 0;
    // The attributes matter only during pthread_cond_init, so they go whether or not it succeeded.
    pthread_condattr_destroy(&attr);
  }
  if (!ok) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Cannot create event");
}

Event::Impl::~Impl() { pthread_cond_destroy(&cond); }

Event::Event() : _impl(new Impl()) {}

Event::~Event() { delete _impl; }

void Event::signal() {
  const int rc = pthread_cond_signal(&_impl->cond);
  if (rc != 0) ZU_THROW(ZU_STATUS_SYSTEM_ERROR, "Error during signal event. Error:%d", rc);
}

}  // namespace zu
