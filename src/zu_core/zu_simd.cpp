#include "zu_core/zu_simd.h"

#if defined(__arm__) && ZU_HAVE_NEON
#include <sys/auxv.h>
#endif

std::atomic<int> zuUseOptimized{3};

namespace {
std::atomic<uint32_t> g_neonCapability{0};
}

int zuSimd_IsActive() {
  return (zuUseOptimized.load(std::memory_order_relaxed) != 0 &&
          g_neonCapability.load(std::memory_order_relaxed) != 0)
             ? 1
             : 0;
}

void zuSimd_SetEnabled(int value) { zuUseOptimized.store(value, std::memory_order_relaxed); }

int zuSimd_GetEnabled() { return zuUseOptimized.load(std::memory_order_relaxed) != 0 ? 1 : 0; }

uint32_t zuSimd_IsAvailable() { return g_neonCapability.load(std::memory_order_relaxed); }

void zuSimd_Detect() {
#if defined(__arm__) && ZU_HAVE_NEON
  // AT_HWCAP bit 12 is the 32-bit ARM NEON capability. getauxval reads the entries in the
  // width of the running kernel's ABI, which /proc/self/auxv read as 8-byte pairs does not.
  constexpr unsigned long kHwcapNeon = 1ul << 12;
  const unsigned long hwcap = getauxval(AT_HWCAP);
  g_neonCapability.store((hwcap & kHwcapNeon) ? 1u : 0u, std::memory_order_relaxed);
#else
  // No NEON code is compiled into this build, so the capability stays 0.
#endif
}
