// Row kernels of the per-frame storage's motion-history update, each with a NEON twin of identical
// results (the twins finish every row's tail with the plain kernel). Internal to the storage.
#ifndef ZU_ENGINE_ZUMOTIONHISTORY_ROWS_H
#define ZU_ENGINE_ZUMOTIONHISTORY_ROWS_H

#include <cstdint>

#include "zu_core/zu_simd.h"

// d = |a - b| per pixel; returns the sum of d over the row.
uint64_t zuAbsDiffSum(const uint8_t* a, const uint8_t* b, uint8_t* d, int n);
// Running mean m (8.8 fixed point) with weight w/256 (w in 0..256) for the old value:
// m = min((m w + (256 - w) d 256) >> 8, 65535); returns the sum of the new m over the row.
uint64_t zuRunningAverageUpdate(const uint8_t* d, uint16_t* m, int n, int w);
// Motion energy e and activity level g with D = 256 d: e + 128 (at most 255) where
// D > max(3 m, a), else e - 64 (at least 0); g + 2 (at most 255) where D > clamp(3 q, 1024, 2048),
// else g - 1 (at least 0) where D < q. a and q are at least 0.
void zuMotionEnergyUpdate(const uint8_t* d, const uint16_t* m, uint8_t* e, uint8_t* g, int n,
                          uint32_t a, uint32_t q);
// Change mask with an integer bound: 255 where d > base + k + (k >= stepFrom ? 1 : 0), k being
// m >> 7, else 0 (stepFrom 512 or more: no step).
void zuChangeMaskUpdate(const uint8_t* d, const uint16_t* m, uint8_t* out, int n, int64_t base,
                        int stepFrom);
// Change mask with a scene model: 255 where d > bySize[size] + (m >> 7) in single precision,
// bySize holding the per-frame part of the bound for each of the 256 size values.
void zuChangeMaskUpdateSized(const uint8_t* d, const uint16_t* m, const uint8_t* size,
                             const float* bySize, uint8_t* out, int n);
// Change-recency counters: c - steps where c > steps, then 65535 where the change mask is set.
void zuRecencyCounterUpdate(uint16_t* c, const uint8_t* mask, int n, uint32_t steps);
// The smoothed energy thresholded in place (255 above 128), the settled-activity mask (255 where
// g <= 192) and their AND, the stable motion mask.
void zuStableMotionUpdate(uint8_t* smoothed, const uint8_t* g, uint8_t* settled, uint8_t* stable,
                          int n);

#if ZU_HAVE_NEON
uint64_t zuAbsDiffSum_neon(const uint8_t* a, const uint8_t* b, uint8_t* d, int n);
uint64_t zuRunningAverageUpdate_neon(const uint8_t* d, uint16_t* m, int n, int w);
void zuMotionEnergyUpdate_neon(const uint8_t* d, const uint16_t* m, uint8_t* e, uint8_t* g, int n,
                               uint32_t a, uint32_t q);
void zuRecencyCounterUpdate_neon(uint16_t* c, const uint8_t* mask, int n, uint32_t steps);
#endif

#endif  // ZU_ENGINE_ZUMOTIONHISTORY_ROWS_H
