// The process-wide NEON switch.
//
// Every kernel with a plain and a NEON form asks zuSimd_IsActive() on each call: NEON runs only
// when the host's setting is non-zero and the processor reported NEON. The capability is read
// by zuSimd_Detect() (called by every zuEngineManager_Init); only the armhf build compiles NEON
// code, so elsewhere the capability stays 0. Both words are atomic: worker threads of every
// instance read them while the host thread may write the setting.
#ifndef ZU_CORE_ZU_SIMD_H
#define ZU_CORE_ZU_SIMD_H

#include <atomic>
#include <cstdint>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#define ZU_HAVE_NEON 1
#else
#define ZU_HAVE_NEON 0
#endif

// The setting (any non-zero value enables NEON); 3 at load.
extern std::atomic<int> zuUseOptimized;

int zuSimd_IsActive();
void zuSimd_SetEnabled(int value);
int zuSimd_GetEnabled();
uint32_t zuSimd_IsAvailable();
void zuSimd_Detect();

#endif  // ZU_CORE_ZU_SIMD_H
