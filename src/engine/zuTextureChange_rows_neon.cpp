// NEON form of the texture-change test: four pixels per step with the same integer sums; the
// square root is x times the reciprocal-square-root estimate of x (no refinement), the quotients
// use the reciprocal estimate refined by two Newton-Raphson steps. Its answers may therefore
// differ from the plain test's near the thresholds.
#include "zu_core/zu_simd.h"

#if ZU_HAVE_NEON

#include <arm_neon.h>

#include <cstring>

#include "zuNeonMath.h"
#include "zuTextureChange.h"
#include "zuTextureChange_rows.h"

namespace {

// Adds p[i] + p[i + 2] (i = 0 .. 3) of eight 16-bit products to four 32-bit sums.
inline int32x4_t addPairs(int32x4_t acc, int16x8_t p) {
  const int16x8_t q = vextq_s16(p, p, 2);
  return vaddq_s32(acc, vaddl_s16(vget_low_s16(p), vget_low_s16(q)));
}

struct Pixels4 {
  uint32x4_t changed;  // all ones where changed
  uint32x4_t energetic;
  int32x4_t change;
  float32x4_t energy;
};

// Pointers at (x - 1, y - 1); rows y - 1 and y + 1 are read, eight bytes each.
inline Pixels4 testPixels4(const int8_t* fdx, const int8_t* fdy, const int8_t* bdx,
                           const int8_t* bdy, ptrdiff_t stride, float32x4_t recipDivisor,
                           int32x4_t threshold) {
  int32x4_t d = vdupq_n_s32(0), ef = d, eb = d;
  for (int row = 0; row < 2; ++row) {
    const ptrdiff_t o = row * 2 * stride;
    const int8x8_t fx = vld1_s8(fdx + o), fy = vld1_s8(fdy + o);
    const int8x8_t bx = vld1_s8(bdx + o), by = vld1_s8(bdy + o);
    d = addPairs(d, vmull_s8(fx, bx));
    d = addPairs(d, vmull_s8(fy, by));
    ef = addPairs(ef, vmull_s8(fx, fx));
    ef = addPairs(ef, vmull_s8(fy, fy));
    eb = addPairs(eb, vmull_s8(bx, bx));
    eb = addPairs(eb, vmull_s8(by, by));
  }
  const int32x4_t total = vaddq_s32(ef, eb);
  const int32x4_t hundred = vdupq_n_s32(100);

  // change = 100 - trunc(200 D / (Ef + Eb)) where D > 0 and Ef + Eb > 0.
  const float32x4_t quotient =
      vmulq_f32(vcvtq_f32_s32(vmulq_n_s32(d, 200)), zuNeonReciprocal(vcvtq_f32_s32(total)));
  const uint32x4_t correlated =
      vandq_u32(vcgtq_s32(d, vdupq_n_s32(0)), vcgtq_s32(total, vdupq_n_s32(0)));
  Pixels4 out;
  out.change = vbslq_s32(correlated, vsubq_s32(hundred, vcvtq_s32_f32(quotient)), hundred);

  // energy = x * rsqrt-estimate(x), x = 1100 E; 0 for x = 0 (where the estimate is infinite).
  const float32x4_t x = vcvtq_f32_s32(vmulq_n_s32(vmaxq_s32(ef, eb), 1100));
  const float32x4_t estimate = vmulq_f32(x, vrsqrteq_f32(x));
  const uint32x4_t zero = vceqq_f32(x, vdupq_n_f32(0.0f));
  out.energy = vbslq_f32(zero, vdupq_n_f32(0.0f), estimate);

  out.energetic = vcgtq_s32(vcvtq_s32_f32(out.energy), threshold);
  const int32x4_t weak = vcvtq_s32_f32(vmulq_f32(out.energy, recipDivisor));
  const int32x4_t factor = vbslq_s32(out.energetic, hundred, weak);
  out.changed = vcgtq_s32(vmulq_s32(out.change, factor), vdupq_n_s32(5000));
  return out;
}

// strong: energetic and change > 90; same: energetic and change <= 30; as 0 / 255 bytes.
inline void masks4(const Pixels4& p, uint8_t strong[8], uint8_t same[8]) {
  const uint32x4_t s = vandq_u32(p.energetic, vcgtq_s32(p.change, vdupq_n_s32(90)));
  const uint32x4_t m = vandq_u32(p.energetic, vcleq_s32(p.change, vdupq_n_s32(30)));
  const uint16x4_t s16 = vmovn_u32(s), m16 = vmovn_u32(m);
  vst1_u8(strong, vmovn_u16(vcombine_u16(s16, s16)));
  vst1_u8(same, vmovn_u16(vcombine_u16(m16, m16)));
}

}  // namespace

void zuTextureChangeRow_neon(const int8_t* fdx, const int8_t* fdy, const int8_t* bdx,
                             const int8_t* bdy, ptrdiff_t stride, int width, uint8_t* strong,
                             uint8_t* same) {
  const float32x4_t recipDivisor =
      zuNeonReciprocal(vdupq_n_f32(static_cast<float>(kZuTextureDivisor)));
  const int32x4_t threshold = vdupq_n_s32(kZuTextureEnergyThreshold);
  uint8_t s[8], m[8];
  int x = 1;
  // Whole steps read columns x - 1 .. x + 6, all inside the row.
  for (; x + 7 <= width; x += 4) {
    masks4(testPixels4(fdx + x - 1, fdy + x - 1, bdx + x - 1, bdy + x - 1, stride,
                       recipDivisor, threshold),
           s, m);
    std::memcpy(strong + x, s, 4);
    std::memcpy(same + x, m, 4);
  }
  // The rest of the row: its neighbourhoods copied into zero-padded blocks, so the same NEON
  // arithmetic runs without reading past the row's end.
  for (; x <= width - 2; x += 4) {
    int8_t block[4][3][8];
    std::memset(block, 0, sizeof(block));
    const int8_t* src[4] = {fdx, fdy, bdx, bdy};
    const int n = width - (x - 1);  // columns x - 1 .. width - 1
    for (int i = 0; i < 4; ++i) {
      std::memcpy(block[i][0], src[i] + x - 1, static_cast<size_t>(n < 8 ? n : 8));
      std::memcpy(block[i][2], src[i] + 2 * stride + x - 1, static_cast<size_t>(n < 8 ? n : 8));
    }
    masks4(testPixels4(block[0][0], block[1][0], block[2][0], block[3][0], 8, recipDivisor,
                       threshold),
           s, m);
    const int count = (width - 2) - x + 1 < 4 ? (width - 2) - x + 1 : 4;
    std::memcpy(strong + x, s, static_cast<size_t>(count));
    std::memcpy(same + x, m, static_cast<size_t>(count));
  }
  strong[width - 1] = 0;
  same[width - 1] = 0;
}

zuEngineResult zuTextureChange_TestPixelsNeon(int divisor, const int8_t* fdx, const int8_t* fdy,
                                              const int8_t* bdx, const int8_t* bdy, int stride,
                                              int energyThreshold, uint16_t changed[4],
                                              int32_t change[4], float energy[4]) {
  if (!fdx || !fdy || !bdx || !bdy || !changed || !change || !energy) return ZU_RESULT_NULL;
  if (divisor == 0) return ZU_RESULT_BAD_ARG;
  const float32x4_t recipDivisor = zuNeonReciprocal(vdupq_n_f32(static_cast<float>(divisor)));
  const Pixels4 p =
      testPixels4(fdx, fdy, bdx, bdy, stride, recipDivisor, vdupq_n_s32(energyThreshold));
  vst1_u16(changed, vmovn_u32(p.changed));
  vst1q_s32(change, p.change);
  vst1q_f32(energy, p.energy);
  return ZU_RESULT_OK;
}

#endif  // ZU_HAVE_NEON
