/*
 * Accumulates engine time in a caller-owned record: the update turns host timestamps into steps,
 * and the getters only read the result. A new record needs the reset first, since the update tests
 * initialised to decide whether a previous timestamp exists.
 */
#include "zuEngineClock.h"

#include <cstring>

int zuEngineClock_Reset(zuEngineClock* clock) {
  if (clock == nullptr) return -2;
  std::memset(clock, 0, sizeof(*clock));
  return 1;
}

int zuEngineClock_Update(zuEngineClock* clock, uint32_t hostMs, int* jumped) {
  if (clock == nullptr) return -2;
  int jump = 0;
  if (clock->initialised == 0) {
    clock->hostMs = hostMs;
    clock->prevHostMs = hostMs;
    clock->initialised = 1;
  } else {
    clock->prevHostMs = clock->hostMs;
    clock->hostMs = hostMs;
    clock->prevNowMs = clock->nowMs;
    // Unsigned subtraction survives a host counter wrap: 4294967290 followed by 5 gives 11. A
    // backwards step becomes a huge value and fails the upper limit.
    const uint32_t step = hostMs - clock->prevHostMs;
    if (step >= 1 && step <= kZuClockMaxStepMs) {
      clock->nowMs += step;
    } else {
      clock->nowMs += kZuClockNominalStepMs;
      jump = 1;
    }
  }
  if (jumped != nullptr) *jumped = jump;
  return 1;
}

int zuEngineClock_GetNow(const zuEngineClock* clock, uint32_t* now) {
  if (clock == nullptr || now == nullptr) return -2;
  *now = clock->nowMs;
  return 1;
}

int zuEngineClock_GetPrevious(const zuEngineClock* clock, uint32_t* prev) {
  if (clock == nullptr || prev == nullptr) return -2;
  *prev = clock->prevNowMs;
  return 1;
}

int zuEngineClock_GetElapsed(const zuEngineClock* clock, uint32_t since, uint32_t* elapsed) {
  if (clock == nullptr || elapsed == nullptr) return -2;
  *elapsed = clock->nowMs - since;
  return 1;
}

int zuEngineClock_IsFirst(const zuEngineClock* clock, int* first) {
  if (clock == nullptr) return -2;
  if (first != nullptr) *first = (clock->initialised == 0) ? 1 : 0;
  return 1;
}

uint32_t zuEngineClock_Diff(uint32_t a, uint32_t b) { return b - a; }

// For 10 and 4294967290, d is 4294967280 and other is 16, so 16 is returned.
uint32_t zuEngineClock_AbsDiff(uint32_t a, uint32_t b) {
  const uint32_t d = (a > b) ? a - b : b - a;
  const uint32_t other = 0u - d;  // 2^32 - d
  return (d < other || d == 0) ? d : other;
}

int zuEngineClock_IsNotAfter(uint32_t a, uint32_t b) { return (b - a) < 0x7fffffffu ? 1 : 0; }

// Times 0x7fffffff or 0x80000000 apart are unordered: neither counts as before the other.
int zuEngineClock_IsBefore(uint32_t a, uint32_t b) {
  return (a != b && (b - a) <= 0x7ffffffeu) ? 1 : 0;
}
