// NEON twins of the motion-history row kernels: whole blocks of 8 or 16 pixels, the rest of each
// row by the plain kernel, so the results equal the plain kernels' at every width.
#include "zuMotionHistory_rows.h"

#if ZU_HAVE_NEON

#include <arm_neon.h>

#include <algorithm>

// The differences are widened in pairs from 8 to 16 to 32 bits and then added into two 64-bit
// lanes, so the total has room at any row width. After the loop x is the first pixel not yet
// handled: for n = 40 it is 32, and the plain kernel does the last 8.
uint64_t zuAbsDiffSum_neon(const uint8_t* a, const uint8_t* b, uint8_t* d, int n) {
  int x = 0;
  uint64x2_t acc = vdupq_n_u64(0);
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t v = vabdq_u8(vld1q_u8(a + x), vld1q_u8(b + x));
    vst1q_u8(d + x, v);
    acc = vpadalq_u32(acc, vpaddlq_u16(vpaddlq_u8(v)));
  }
  const uint64_t sum = vgetq_lane_u64(acc, 0) + vgetq_lane_u64(acc, 1);
  return sum + zuAbsDiffSum(a + x, b + x, d + x, n - x);
}

uint64_t zuRunningAverageUpdate_neon(const uint8_t* d, uint16_t* m, int n, int w) {
  int x = 0;
  const uint16x4_t wv = vdup_n_u16(static_cast<uint16_t>(w));
  const uint8x8_t rest = vdup_n_u8(static_cast<uint8_t>(256 - w));  // w >= 128 in the update
  uint64x2_t acc = vdupq_n_u64(0);
  // With w = 0 the weight 256 would wrap to 0 in its 8-bit lanes, so such a row skips the blocks
  // and goes whole to the plain kernel.
  if (w >= 1 && w <= 256) {
    for (; x + 8 <= n; x += 8) {
      const uint16x8_t old = vld1q_u16(m + x);
      const uint16x8_t t = vmull_u8(vld1_u8(d + x), rest);  // (256 - w) d <= 255 x 255
      // The shift by 8 brings d to the 8.8 scale of the mean. With m = 1000, w = 192 and d = 10
      // the sum is 192000 + 163840 = 355840, and its top part 1390 is the new mean.
      const uint32x4_t lo =
          vaddq_u32(vmull_u16(vget_low_u16(old), wv), vshll_n_u16(vget_low_u16(t), 8));
      const uint32x4_t hi =
          vaddq_u32(vmull_u16(vget_high_u16(old), wv), vshll_n_u16(vget_high_u16(t), 8));
      const uint16x8_t mean = vcombine_u16(vqmovn_u32(vshrq_n_u32(lo, 8)),
                                           vqmovn_u32(vshrq_n_u32(hi, 8)));
      vst1q_u16(m + x, mean);
      acc = vpadalq_u32(acc, vpaddlq_u16(mean));
    }
  }
  const uint64_t sum = vgetq_lane_u64(acc, 0) + vgetq_lane_u64(acc, 1);
  return sum + zuRunningAverageUpdate(d + x, m + x, n - x, w);
}

void zuMotionEnergyUpdate_neon(const uint8_t* d, const uint16_t* m, uint8_t* e, uint8_t* g, int n,
                               uint32_t a, uint32_t q) {
  int x = 0;
  const uint32_t strong = std::min<uint32_t>(std::max<uint32_t>(3u * q, 1024u), 2048u);
  const uint32x4_t av = vdupq_n_u32(a), qv = vdupq_n_u32(q), sv = vdupq_n_u32(strong);
  const uint32x4_t three = vdupq_n_u32(3);
  for (; x + 8 <= n; x += 8) {
    const uint16x8_t D = vshll_n_u8(vld1_u8(d + x), 8);
    const uint16x8_t mm = vld1q_u16(m + x);
    // Both sides are compared in 32 bits because 3 m can reach 196605, beyond a 16-bit lane.
    const uint32x4_t Dl = vmovl_u16(vget_low_u16(D)), Dh = vmovl_u16(vget_high_u16(D));
    const uint32x4_t bl = vmaxq_u32(vmulq_u32(vmovl_u16(vget_low_u16(mm)), three), av);
    const uint32x4_t bh = vmaxq_u32(vmulq_u32(vmovl_u16(vget_high_u16(mm)), three), av);
    const uint8x8_t moving =
        vmovn_u16(vcombine_u16(vmovn_u32(vcgtq_u32(Dl, bl)), vmovn_u32(vcgtq_u32(Dh, bh))));
    const uint8x8_t ev = vld1_u8(e + x);
    // Saturating steps keep the energy in 0..255: 200 rises to 255 and 30 falls to 0.
    vst1_u8(e + x, vbsl_u8(moving, vqadd_u8(ev, vdup_n_u8(128)), vqsub_u8(ev, vdup_n_u8(64))));
    const uint8x8_t up =
        vmovn_u16(vcombine_u16(vmovn_u32(vcgtq_u32(Dl, sv)), vmovn_u32(vcgtq_u32(Dh, sv))));
    const uint8x8_t down =
        vmovn_u16(vcombine_u16(vmovn_u32(vcltq_u32(Dl, qv)), vmovn_u32(vcltq_u32(Dh, qv))));
    const uint8x8_t gv = vld1_u8(g + x);
    // The upper test takes precedence, as both can hold: q = 5000 caps the strong bound at 2048,
    // and D = 3072 is above that yet below q, so g rises.
    vst1_u8(g + x, vbsl_u8(up, vqadd_u8(gv, vdup_n_u8(2)), vbsl_u8(down, vqsub_u8(gv, vdup_n_u8(1)), gv)));
  }
  zuMotionEnergyUpdate(d + x, m + x, e + x, g + x, n - x, a, q);
}

void zuRecencyCounterUpdate_neon(uint16_t* c, const uint8_t* mask, int n, uint32_t steps) {
  int x = 0;
  // Steps are capped before the cast; 65536 would otherwise wrap to 0 and make the subtraction a
  // no-op by accident.
  const uint16x8_t s = vdupq_n_u16(static_cast<uint16_t>(std::min<uint32_t>(steps, 65535u)));
  for (; x + 8 <= n; x += 8) {
    const uint16x8_t v = vld1q_u16(c + x);
    // Counters at or below the step count keep their value instead of wrapping: with 2 steps, 5
    // becomes 3 and 2 stays 2.
    const uint16x8_t aged = vbslq_u16(vcgtq_u16(v, s), vsubq_u16(v, s), v);
    const uint16x8_t set = vtstq_u16(vmovl_u8(vld1_u8(mask + x)), vdupq_n_u16(0xFF));
    vst1q_u16(c + x, vorrq_u16(aged, set));
  }
  zuRecencyCounterUpdate(c + x, mask + x, n - x, steps);
}

#endif  // ZU_HAVE_NEON
