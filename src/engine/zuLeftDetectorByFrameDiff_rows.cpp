// Plain row kernels of the frame-difference candidate method: branch-free passes in 8- and
// 16-bit lanes (the averages in single precision with the rates looked up per motion memory
// value), the reference forms of the NEON rows.
#include <algorithm>
#include <cstdlib>

#include "zuLeftDetectorByFrameDiff_rows.h"

namespace {

// Truncation toward zero of a non-negative single-precision term, 0 for a negative one. Terms
// of 65536 and more are held there: the sum is limited to 65535 anyway.
inline uint32_t toUnsigned(float v) {
  return v > 0.0f ? static_cast<uint32_t>(std::min(v, 65536.0f)) : 0u;
}

}  // namespace

void zuFrameDiffChangeRow(const uint8_t* __restrict luma, const uint8_t* __restrict history,
                          const uint8_t* __restrict background, const uint8_t* __restrict labels,
                          uint8_t* __restrict change, uint8_t* __restrict masked, int n) {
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

void zuFrameDiffMotionMemoryRow(const uint8_t* __restrict level, uint8_t* __restrict memory, int n,
                                uint8_t step) {
  for (int x = 0; x < n; ++x) {
    const int m = std::max(memory[x], level[x]);
    memory[x] = static_cast<uint8_t>(m > step ? m - step : 0);
  }
}

void zuFrameDiffRates_Init(zuFrameDiffRates* rates, uint32_t intervalMs) {
  const float numerator = static_cast<float>(intervalMs) * 0.0005f;
  for (int m = 0; m < 256; ++m) {
    const float rate = numerator / (1.0f + 0.1f * static_cast<float>(m));
    rates->rate[m] = rate;
    rates->keep[m] = 1.0f - rate;
  }
  rates->scaled = static_cast<float>(intervalMs) * 0.005f;
}

void zuFrameDiffAverageRow(const uint8_t* __restrict memory, const uint8_t* __restrict source,
                           uint16_t* __restrict target, int n, const zuFrameDiffRates* rates) {
  for (int x = 0; x < n; ++x) {
    const int m = memory[x];
    const uint32_t t1 = toUnsigned(static_cast<float>(target[x]) * rates->keep[m]);
    const uint32_t t2 = toUnsigned(static_cast<float>(source[x] * 257) * rates->rate[m]);
    target[x] = static_cast<uint16_t>(std::min<uint32_t>(t1 + t2, 65535u));
  }
}

void zuFrameDiffStationaryRow(const uint16_t* __restrict average, const uint8_t* __restrict luma,
                              const uint16_t* __restrict diffAverage,
                              uint8_t* __restrict instability, uint8_t* __restrict stationary,
                              int n) {
  for (int x = 0; x < n; ++x) {
    const int a = average[x] >> 8, g = luma[x];
    const int d = std::abs(a - g);
    const int r = std::min(255, 200 * d / (a + g + 1));
    const int s = std::max(r, d);
    instability[x] = static_cast<uint8_t>(s);
    stationary[x] = s + 15 < (diffAverage[x] >> 8) ? 255 : 0;
  }
}
