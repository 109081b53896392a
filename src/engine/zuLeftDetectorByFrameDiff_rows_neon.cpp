// NEON twins of the frame-difference row kernels: whole 16-pixel blocks, the rest of each row by
// the plain kernel. Change and motion memory give the plain results; the running average and the
// stationary ratio keep their own arithmetic (see the row header).
#include "zuLeftDetectorByFrameDiff_rows.h"

#if ZU_HAVE_NEON

#include <arm_neon.h>

#include "zuNeonMath.h"

namespace {

// Four lanes of the running average: memory m, source s and old value o as 32-bit lanes.
inline uint32x4_t average4(uint32x4_t m, uint32x4_t s, uint32x4_t o, float32x4_t scaled) {
  // Multiplying numerator and divisor of the plain rate by ten turns 1 + 0.1 m into 10 + m, so the
  // motion memory needs no scaling of its own. With an interval of 40 ms, scaled is 0.2 and a
  // pixel with m = 0 gets the rate 0.2 / 10 = 0.02; with m = 30 it gets 0.005.
  const float32x4_t rate =
      vmulq_f32(scaled, zuNeonReciprocal(vaddq_f32(vcvtq_f32_u32(m), vdupq_n_f32(10.0f))));
  const float32x4_t keep = vsubq_f32(vdupq_n_f32(1.0f), rate);
  // A long interval can push the rate above 1 (over 2000 ms where m is 0), which makes keep
  // negative; the old value must then count as nothing instead of pulling the new sample down.
  const float32x4_t t1 = vmaxq_f32(vmulq_f32(vcvtq_f32_u32(o), keep), vdupq_n_f32(0.0f));
  // The factor 257 stretches 0..255 onto the full 16-bit range (255 x 257 = 65535), so the high
  // byte of the average reads as an 8-bit value again.
  const float32x4_t t2 = vmulq_f32(vcvtq_f32_u32(vmulq_n_u32(s, 257)), rate);
  return vcvtq_u32_f32(vaddq_f32(t1, t2));  // toward zero, saturating (negative gives 0)
}

// floor(num / den) for den >= 1 and num <= 25500, as 32-bit lanes: the refined estimate, then
// one step up or down so that q den <= num < (q + 1) den.
inline uint32x4_t quotient4(uint32x4_t num, uint32x4_t den) {
  const float32x4_t q = vmulq_f32(vcvtq_f32_u32(num), zuNeonReciprocal(vcvtq_f32_u32(den)));
  uint32x4_t t = vcvtq_u32_f32(q);
  // The estimate can land on either side of a whole number. For 300 / 3 it may come out just under
  // 100 and truncate to 99; since 100 x 3 <= 300, the second test lifts it back to 100. The
  // subtraction cannot wrap, because t x den > num implies t >= 1.
  const uint32x4_t over = vcgtq_u32(vmulq_u32(t, den), num);
  t = vsubq_u32(t, vandq_u32(over, vdupq_n_u32(1)));
  const uint32x4_t under = vcleq_u32(vmulq_u32(vaddq_u32(t, vdupq_n_u32(1)), den), num);
  return vaddq_u32(t, vandq_u32(under, vdupq_n_u32(1)));
}

}  // namespace

void zuFrameDiffChangeRow_neon(const uint8_t* luma, const uint8_t* history,
                               const uint8_t* background, const uint8_t* labels, uint8_t* change,
                               uint8_t* masked, int n) {
  int x = 0;
  const uint8x16_t five = vdupq_n_u8(5);
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t l = vld1q_u8(luma + x);
    // The comparison fills a true lane with ones, which already is the 255 the mask needs. The
    // absolute difference is unsigned, so the order of the operands is irrelevant.
    vst1q_u8(change + x, vcgtq_u8(vabdq_u8(l, vld1q_u8(history + x)), five));
    if (labels != nullptr) {
      const uint8x16_t lab = vld1q_u8(labels + x);
      vst1q_u8(masked + x, vandq_u8(vabdq_u8(vld1q_u8(background + x), l), vtstq_u8(lab, lab)));
    } else {
      vst1q_u8(masked + x, vdupq_n_u8(0));
    }
  }
  // The last 0 to 15 pixels go to the plain kernel. A null label row has to stay null here: with
  // an offset added it would pass the kernel's null test and be read.
  zuFrameDiffChangeRow(luma + x, history + x, background + x,
                       labels != nullptr ? labels + x : nullptr, change + x, masked + x, n - x);
}

void zuFrameDiffMotionMemoryRow_neon(const uint8_t* level, uint8_t* memory, int n, uint8_t step) {
  int x = 0;
  const uint8x16_t s = vdupq_n_u8(step);
  // The saturating subtraction stops at 0, as the plain kernel's comparison does: memory 3, level
  // 7 and step 10 give 0, not 253.
  for (; x + 16 <= n; x += 16)
    vst1q_u8(memory + x, vqsubq_u8(vmaxq_u8(vld1q_u8(memory + x), vld1q_u8(level + x)), s));
  zuFrameDiffMotionMemoryRow(level + x, memory + x, n - x, step);
}

void zuFrameDiffAverageRow_neon(const uint8_t* memory, const uint8_t* source, uint16_t* target,
                                int n, const zuFrameDiffRates* rates) {
  int x = 0;
  const float32x4_t scaled = vdupq_n_f32(rates->scaled);
  for (; x + 16 <= n; x += 16) {
    // Sixteen bytes are widened in two steps to four groups of 32-bit lanes, because source x 257
    // and the conversion to float need that width. The groups r0 to r3 run from the lowest pixel
    // to the highest and must be stored in that order.
    const uint8x16_t m8 = vld1q_u8(memory + x), s8 = vld1q_u8(source + x);
    const uint16x8_t mlo = vmovl_u8(vget_low_u8(m8)), mhi = vmovl_u8(vget_high_u8(m8));
    const uint16x8_t slo = vmovl_u8(vget_low_u8(s8)), shi = vmovl_u8(vget_high_u8(s8));
    const uint16x8_t olo = vld1q_u16(target + x), ohi = vld1q_u16(target + x + 8);
    const uint32x4_t r0 = average4(vmovl_u16(vget_low_u16(mlo)), vmovl_u16(vget_low_u16(slo)),
                                   vmovl_u16(vget_low_u16(olo)), scaled);
    const uint32x4_t r1 = average4(vmovl_u16(vget_high_u16(mlo)), vmovl_u16(vget_high_u16(slo)),
                                   vmovl_u16(vget_high_u16(olo)), scaled);
    const uint32x4_t r2 = average4(vmovl_u16(vget_low_u16(mhi)), vmovl_u16(vget_low_u16(shi)),
                                   vmovl_u16(vget_low_u16(ohi)), scaled);
    const uint32x4_t r3 = average4(vmovl_u16(vget_high_u16(mhi)), vmovl_u16(vget_high_u16(shi)),
                                   vmovl_u16(vget_high_u16(ohi)), scaled);
    // The saturating narrowing is the upper limit of the average: a sum above 65535 becomes 65535
    // instead of wrapping to a dark value.
    vst1q_u16(target + x, vcombine_u16(vqmovn_u32(r0), vqmovn_u32(r1)));
    vst1q_u16(target + x + 8, vcombine_u16(vqmovn_u32(r2), vqmovn_u32(r3)));
  }
  zuFrameDiffAverageRow(memory + x, source + x, target + x, n - x, rates);
}

void zuFrameDiffStationaryRow_neon(const uint16_t* average, const uint8_t* luma,
                                   const uint16_t* diffAverage, uint8_t* instability,
                                   uint8_t* stationary, int n) {
  int x = 0;
  const uint16x8_t one = vdupq_n_u16(1), fifteen = vdupq_n_u16(15);
  for (; x + 16 <= n; x += 16) {
    // Only the high byte of the 16-bit average is compared with the luminance; the low byte is the
    // fraction that lets slow changes add up.
    const uint8x16_t a = vcombine_u8(vshrn_n_u16(vld1q_u16(average + x), 8),
                                     vshrn_n_u16(vld1q_u16(average + x + 8), 8));
    const uint8x16_t g = vld1q_u8(luma + x);
    const uint8x16_t d = vabdq_u8(a, g);
    uint8x8_t ratio[2];
    for (int half = 0; half < 2; ++half) {
      const uint8x8_t ah = half ? vget_high_u8(a) : vget_low_u8(a);
      const uint8x8_t gh = half ? vget_high_u8(g) : vget_low_u8(g);
      const uint8x8_t dh = half ? vget_high_u8(d) : vget_low_u8(d);
      // The sum is formed in 16 bits since it can reach 511. Two black pixels give (0 + 0 + 1) >>
      // 1 = 0, hence the lower limit of 1. For a = 20 and g = 30 the divisor is 25 and the ratio
      // 1000 / 25 = 40, where the plain kernel gets 2000 / 51 = 39.
      const uint16x8_t den = vmaxq_u16(vshrq_n_u16(vaddq_u16(vaddl_u8(ah, gh), one), 1), one);
      const uint16x8_t num = vmull_u8(dh, vdup_n_u8(100));
      const uint32x4_t qlo = quotient4(vmovl_u16(vget_low_u16(num)), vmovl_u16(vget_low_u16(den)));
      const uint32x4_t qhi =
          quotient4(vmovl_u16(vget_high_u16(num)), vmovl_u16(vget_high_u16(den)));
      // Narrowing to bytes loses nothing: the quotient peaks at 200, for instance with a = 0 and g
      // = 2.
      ratio[half] = vqmovn_u16(vcombine_u16(vqmovn_u32(qlo), vqmovn_u32(qhi)));
    }
    const uint8x16_t s = vmaxq_u8(vcombine_u8(ratio[0], ratio[1]), d);
    vst1q_u8(instability + x, s);
    const uint16x8_t blo = vshrq_n_u16(vld1q_u16(diffAverage + x), 8);
    const uint16x8_t bhi = vshrq_n_u16(vld1q_u16(diffAverage + x + 8), 8);
    // The margin is added in 16 bits because instability + 15 can reach 270, which would wrap in a
    // byte and mark a restless pixel as stationary.
    const uint16x8_t slo = vaddq_u16(vmovl_u8(vget_low_u8(s)), fifteen);
    const uint16x8_t shi = vaddq_u16(vmovl_u8(vget_high_u8(s)), fifteen);
    vst1q_u8(stationary + x,
             vcombine_u8(vmovn_u16(vcltq_u16(slo, blo)), vmovn_u16(vcltq_u16(shi, bhi))));
  }
  zuFrameDiffStationaryRow(average + x, luma + x, diffAverage + x, instability + x, stationary + x,
                           n - x);
}

#endif  // ZU_HAVE_NEON
