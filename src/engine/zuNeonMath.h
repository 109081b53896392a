// Small NEON helpers shared by the NEON row kernels (armhf builds only).
#ifndef ZU_ENGINE_ZUNEONMATH_H
#define ZU_ENGINE_ZUNEONMATH_H

#include "zu_core/zu_simd.h"

#if ZU_HAVE_NEON

#include <arm_neon.h>

// 1 / x per lane: the reciprocal estimate refined by two Newton-Raphson steps.
inline float32x4_t zuNeonReciprocal(float32x4_t x) {
  float32x4_t r = vrecpeq_f32(x);
  r = vmulq_f32(vrecpsq_f32(x, r), r);
  r = vmulq_f32(vrecpsq_f32(x, r), r);
  return r;
}

#endif  // ZU_HAVE_NEON

#endif  // ZU_ENGINE_ZUNEONMATH_H
