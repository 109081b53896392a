// Busy-wait helpers of the support library's own locks (internal header).
//
// spinPause() tells the processor that the caller is spinning; backOff(n) is the n-th step of
// a wait: a short spin first, then giving up the processor, then short sleeps, so that a holder
// that was preempted (one core, or a waiter of higher priority) always gets to run.
#ifndef ZU_CORE_ZU_SPIN_H
#define ZU_CORE_ZU_SPIN_H

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace zu {
namespace spin {

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  __asm__ __volatile__("yield" ::: "memory");
#endif
}

// On a single processor the holder cannot run while a waiter spins: waiters there skip the
// spin and give up the processor at once.
inline bool spinningPays() {
  static const bool several = sysconf(_SC_NPROCESSORS_ONLN) > 1;
  return several;
}

constexpr uint32_t kSpinSteps = 128;
constexpr uint32_t kYieldSteps = 32;

inline void backOff(uint32_t step) {
  if (step < kSpinSteps && spinningPays()) {
    spinPause();
  } else if (step < kSpinSteps + kYieldSteps) {
    sched_yield();
  } else {
    const timespec pause{0, 50 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace spin
}  // namespace zu

#endif  // ZU_CORE_ZU_SPIN_H
