// zuEngineClock: engine time in milliseconds (modulo 2^32), derived from the host's per-frame
// timestamps. A step of 0, a step backwards or a step above 10000 ms advances the engine time
// by a nominal 30 ms and is reported as a discontinuity, so the engine time never stands still
// and never jumps. One clock per instance (the common data's clock); the frame-rate gate is the
// only code that advances it, every module reads it. The free comparisons below treat engine
// times as points on the 2^32 circle.
#ifndef ZU_ENGINE_ZUENGINECLOCK_H
#define ZU_ENGINE_ZUENGINECLOCK_H

#include <cstdint>

struct zuEngineClock {
  int32_t initialised;  // 0 until the first update after a reset
  uint32_t hostMs;      // host timestamp of the last update
  uint32_t prevHostMs;  // host timestamp of the update before
  uint32_t nowMs;       // engine time of the last update
  uint32_t prevNowMs;   // engine time of the update before
};
static_assert(sizeof(zuEngineClock) == 20, "zuEngineClock is five 32-bit words");

constexpr uint32_t kZuClockNominalStepMs = 30;
constexpr uint32_t kZuClockMaxStepMs = 10000;

int zuEngineClock_Reset(zuEngineClock* clock);  // all fields 0
// The first update after a reset only starts the clock (engine time stays). jumped (may be
// null) receives 1 for a discontinuity, else 0.
int zuEngineClock_Update(zuEngineClock* clock, uint32_t hostMs, int* jumped);
int zuEngineClock_GetNow(const zuEngineClock* clock, uint32_t* now);
int zuEngineClock_GetPrevious(const zuEngineClock* clock, uint32_t* prev);
int zuEngineClock_GetElapsed(const zuEngineClock* clock, uint32_t since, uint32_t* elapsed);
// first = 1 while the clock was never updated; a null first is allowed (nothing written).
int zuEngineClock_IsFirst(const zuEngineClock* clock, int* first);

uint32_t zuEngineClock_Diff(uint32_t a, uint32_t b);     // b - a modulo 2^32
uint32_t zuEngineClock_AbsDiff(uint32_t a, uint32_t b);  // shorter way round the circle
int zuEngineClock_IsNotAfter(uint32_t a, uint32_t b);    // a at or before b
int zuEngineClock_IsBefore(uint32_t a, uint32_t b);      // a strictly before b

#endif  // ZU_ENGINE_ZUENGINECLOCK_H
