// NEON row kernels of the envelope model kinds: the kind-0 tests, 16 pixels per step with
// saturating adds (f < low - s is f + s < low, f > high + s is high + s < f; a saturated sum
// gives the plain answer), the row's last pixels in plain code.
#include "FGExtractors/zuFGManager_BFG_Envelope.h"

#include "zu_core/zu_simd.h"

#if ZU_HAVE_NEON
#include <arm_neon.h>

namespace {

inline uint8x16_t outside(uint8x16_t f, uint8x16_t lo, uint8x16_t hi, uint8x16_t s) {
  return vorrq_u8(vcltq_u8(vqaddq_u8(f, s), lo), vcltq_u8(vqaddq_u8(hi, s), f));
}

}  // namespace

void zuEnvelope_ExtractGray0Row_neon(const uint8_t* frame, const uint8_t* low,
                                     const uint8_t* high, uint8_t* fg, int width, int s) {
  const uint8x16_t margin = vdupq_n_u8(static_cast<uint8_t>(s));
  int x = 0;
  for (; x + 16 <= width; x += 16)
    vst1q_u8(fg + x, outside(vld1q_u8(frame + x), vld1q_u8(low + x), vld1q_u8(high + x), margin));
  zuEnvelope_ExtractGray0Row(frame + x, low + x, high + x, fg + x, width - x, s);
}

void zuEnvelope_ExtractColour0Row_neon(const uint8_t* frame, const uint8_t* low,
                                       const uint8_t* high, uint8_t* fg, int width, int s) {
  const uint8x16_t margin = vdupq_n_u8(static_cast<uint8_t>(s));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16x3_t f = vld3q_u8(frame + 3 * x);
    const uint8x16x3_t lo = vld3q_u8(low + 3 * x);
    const uint8x16x3_t hi = vld3q_u8(high + 3 * x);
    uint8x16_t out = outside(f.val[0], lo.val[0], hi.val[0], margin);
    out = vorrq_u8(out, outside(f.val[1], lo.val[1], hi.val[1], margin));
    out = vorrq_u8(out, outside(f.val[2], lo.val[2], hi.val[2], margin));
    vst1q_u8(fg + x, out);
  }
  zuEnvelope_ExtractColour0Row(frame + 3 * x, low + 3 * x, high + 3 * x, fg + x, width - x, s);
}

#endif  // ZU_HAVE_NEON
