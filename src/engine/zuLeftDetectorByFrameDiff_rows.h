// Row kernels of the frame-difference candidate method, each with a NEON twin that runs whole
// 16-pixel blocks and finishes the row with the plain kernel (host-sized images have no padding
// past their width). Internal to zuLeftDetectorByFrameDiff.
#ifndef ZU_ENGINE_ZULEFTDETECTORBYFRAMEDIFF_ROWS_H
#define ZU_ENGINE_ZULEFTDETECTORBYFRAMEDIFF_ROWS_H

#include <cstdint>

#include "zu_core/zu_simd.h"

// change = 255 where |luma - history| > 5, else 0; masked = |background - luma| where labels is
// non-zero, else 0. A null labels row means no label anywhere.
void zuFrameDiffChangeRow(const uint8_t* luma, const uint8_t* history, const uint8_t* background,
                          const uint8_t* labels, uint8_t* change, uint8_t* masked, int n);
// memory = max(max(memory, level) - step, 0); step is interval / 10 limited to 255 (a larger
// step gives the same 0).
void zuFrameDiffMotionMemoryRow(const uint8_t* level, uint8_t* memory, int n, uint8_t step);
// The rate terms of one call: rate = numerator / (1 + 0.1 m) per pixel of motion memory m.
struct zuFrameDiffRates {
  float numerator;  // interval x 0.0005
  float scaled;     // interval x 0.005, the NEON form's numerator over (10 + m)
};
void zuFrameDiffRates_Init(zuFrameDiffRates* rates, uint32_t intervalMs);
// rate = numerator / (1 + 0.1 m) in single precision; target = min(65535, u(old x (1 - rate)) +
// u(source x 257 x rate)), u truncating toward zero and giving 0 for a negative value.
void zuFrameDiffAverageRow(const uint8_t* memory, const uint8_t* source, uint16_t* target, int n,
                           const zuFrameDiffRates* rates);
// a = average >> 8, d = |a - luma|, r = min(255, 200 d / (a + luma + 1)), instability =
// max(r, d), stationary = 255 where instability + 15 < diffAverage >> 8, else 0.
void zuFrameDiffStationaryRow(const uint16_t* average, const uint8_t* luma,
                              const uint16_t* diffAverage, uint8_t* instability,
                              uint8_t* stationary, int n);

#if ZU_HAVE_NEON
// Identical results.
void zuFrameDiffChangeRow_neon(const uint8_t* luma, const uint8_t* history,
                               const uint8_t* background, const uint8_t* labels, uint8_t* change,
                               uint8_t* masked, int n);
void zuFrameDiffMotionMemoryRow_neon(const uint8_t* level, uint8_t* memory, int n, uint8_t step);
// rate = scaled x 1 / (10 + m) by the reciprocal estimate refined by two Newton steps; the sum
// max(old (1 - rate), 0) + source x 257 x rate converted once and narrowed with saturation:
// within one unit of the plain row.
void zuFrameDiffAverageRow_neon(const uint8_t* memory, const uint8_t* source, uint16_t* target,
                                int n, const zuFrameDiffRates* rates);
// The ratio as min(255, floor(100 d / max((a + luma + 1) >> 1, 1))), through the refined
// reciprocal estimate and an integer correction of the quotient.
void zuFrameDiffStationaryRow_neon(const uint16_t* average, const uint8_t* luma,
                                   const uint16_t* diffAverage, uint8_t* instability,
                                   uint8_t* stationary, int n);
#endif

#endif  // ZU_ENGINE_ZULEFTDETECTORBYFRAMEDIFF_ROWS_H
