// The event's condition variable, shared with zu::Mutex, which waits on it with its own
// bookkeeping mutex. The condition runs on the monotonic clock, so timed waits are immune to
// the wall clock being set.
#ifndef ZU_CORE_ZU_EVENT_IMPL_H
#define ZU_CORE_ZU_EVENT_IMPL_H

#include <pthread.h>

#include "zu_core/zu_event.h"

namespace zu {

struct Event::Impl {
  Impl();
  ~Impl();
  pthread_cond_t cond;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_EVENT_IMPL_H
