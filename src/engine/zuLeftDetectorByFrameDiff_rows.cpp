// Plain row kernels of the frame-difference candidate method: branch-free passes in 8- and
// 16-bit lanes and single precision that the compiler vectorises, the reference forms of the
// NEON rows.
#include <algorithm>
#include <cstdlib>

#include "zuKernelClones.h"
#include "zuLeftDetectorByFrameDiff_rows.h"

ZU_KERNEL_CLONES void zuFrameDiffChangeRow(const uint8_t* __restrict luma,
                                           const uint8_t* __restrict history,
                                           const uint8_t* __restrict background,
                                           const uint8_t* __restrict labels,
                                           uint8_t* __restrict change, uint8_t* __restrict masked,
                                           int n) {
  for (int x = 0; x < n; ++x) {
    const int d = std::abs(static_cast<int>(luma[x]) - static_cast<int>(history[x]));
    change[x] = d > 5 ? 255 : 0;
  }
  if (labels == nullptr) {
    for (int x = 0; x < n; ++x) masked[x] = 0;
    return;
  }
  for (int x = 0; x < n; ++x) {
    const int b = std::abs(static_cast<int>(background[x]) - static_cast<int>(luma[x]));
    masked[x] = labels[x] != 0 ? static_cast<uint8_t>(b) : 0;
  }
}

ZU_KERNEL_CLONES void zuFrameDiffMotionMemoryRow(const uint8_t* __restrict level,
                                                 uint8_t* __restrict memory, int n, uint8_t step) {
  for (int x = 0; x < n; ++x) {
    const int m = std::max(memory[x], level[x]);
    memory[x] = static_cast<uint8_t>(m > step ? m - step : 0);
  }
}

void zuFrameDiffRates_Init(zuFrameDiffRates* rates, uint32_t intervalMs) {
  rates->numerator = static_cast<float>(intervalMs) * 0.0005f;
  rates->scaled = static_cast<float>(intervalMs) * 0.005f;
}

ZU_KERNEL_CLONES void zuFrameDiffAverageRow(const uint8_t* __restrict memory,
                                            const uint8_t* __restrict source,
                                            uint16_t* __restrict target, int n,
                                            const zuFrameDiffRates* rates) {
  const float numerator = rates->numerator;
  for (int x = 0; x < n; ++x) {
    const float rate = numerator / (1.0f + 0.1f * static_cast<float>(memory[x]));
    const float keep = 1.0f - rate;
    const float t1 = std::min(std::max(static_cast<float>(target[x]) * keep, 0.0f), 65536.0f);
    const float t2 =
        std::min(std::max(static_cast<float>(source[x] * 257) * rate, 0.0f), 65536.0f);
    // Both terms lie in 0..65536 here, where the signed conversion truncates toward zero.
    const int32_t sum = static_cast<int32_t>(t1) + static_cast<int32_t>(t2);
    target[x] = static_cast<uint16_t>(std::min(sum, 65535));
  }
}

ZU_KERNEL_CLONES void zuFrameDiffStationaryRow(const uint16_t* __restrict average,
                                               const uint8_t* __restrict luma,
                                               const uint16_t* __restrict diffAverage,
                                               uint8_t* __restrict instability,
                                               uint8_t* __restrict stationary, int n) {
  for (int x = 0; x < n; ++x) {
    const int a = average[x] >> 8, g = luma[x];
    const int d = std::abs(a - g);
    // 200 d / (a + g + 1) by a single-precision division, which gives the integer quotient
    // exactly: below 256 the rounding error of the quotient (at most 2^-24 of it) stays under
    // the 1 / 511 by which a non-integer quotient misses the next integer, and from 255 on the
    // result is 255 either way.
    const float q = static_cast<float>(200 * d) / static_cast<float>(a + g + 1);
    const int r = std::min(255, static_cast<int>(std::min(q, 256.0f)));
    const int s = std::max(r, d);
    instability[x] = static_cast<uint8_t>(s);
    stationary[x] = s + 15 < (diffAverage[x] >> 8) ? 255 : 0;
  }
}
