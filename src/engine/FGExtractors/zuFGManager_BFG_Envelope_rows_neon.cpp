// NEON row kernels of the envelope model kinds: the kind-0 tests, 16 pixels per step with
// saturating adds (f < low - s is f + s < low, f > high + s is high + s < f; a saturated sum
// gives the plain answer); the kind-1 tests, 8 pixels per step in 32-bit lanes, where the
// magnitude table becomes an integer square root (a float root from the reciprocal-root estimate
// and two refinement steps, then corrected by one either way, so it is exact). The row's last
// pixels run in plain code.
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

namespace {

// trunc(sqrt(s)) for s below 2^24, exact.
inline uint32x4_t isqrt(uint32x4_t s) {
  const float32x4_t f = vcvtq_f32_u32(s);
  float32x4_t e = vrsqrteq_f32(f);
  e = vmulq_f32(e, vrsqrtsq_f32(vmulq_f32(f, e), e));
  e = vmulq_f32(e, vrsqrtsq_f32(vmulq_f32(f, e), e));
  uint32x4_t r = vcvtq_u32_f32(vmulq_f32(f, e));
  const uint32x4_t one = vdupq_n_u32(1);
  const uint32x4_t up = vaddq_u32(r, one);
  r = vbslq_u32(vcleq_u32(vmulq_u32(up, up), s), up, r);
  r = vbslq_u32(vcgtq_u32(vmulq_u32(r, r), s), vsubq_u32(r, one), r);
  return vbslq_u32(vceqq_u32(s, vdupq_n_u32(0)), vdupq_n_u32(0), r);  // 0 x inf is no number
}

inline uint32x4_t magnitude(uint32x4_t i, uint32x4_t j) { return isqrt(vmlaq_u32(vmulq_u32(i, i), j, j)); }

// A 16-bit lane mask (0 or 0xffff) as a 32-bit one, low or high half.
inline uint32x4_t wideLow(uint16x8_t m) { return vreinterpretq_u32_s32(vmovl_s16(vreinterpret_s16_u16(vget_low_u16(m)))); }
inline uint32x4_t wideHigh(uint16x8_t m) { return vreinterpretq_u32_s32(vmovl_s16(vreinterpret_s16_u16(vget_high_u16(m)))); }
inline uint32x4_t low32(uint16x8_t v) { return vmovl_u16(vget_low_u16(v)); }
inline uint32x4_t high32(uint16x8_t v) { return vmovl_u16(vget_high_u16(v)); }

// The texture term's gradient step |2 g - 2 mean| >> 3 = |g - mean| >> 2.
inline uint16x8_t gradientStep(const int8_t* g, const int8_t* mean) {
  return vshrq_n_u16(vreinterpretq_u16_s16(vabdl_s8(vld1_s8(g), vld1_s8(mean))), 2);
}

// Excess of the frame over the envelope, max(L - f, 0) + max(f - H, 0), widened.
inline uint16x8_t excess(uint8x8_t f, uint8x8_t lo, uint8x8_t hi) {
  return vaddl_u8(vqsub_u8(lo, f), vqsub_u8(f, hi));
}

// Envelope narrower than 20 (H - L < 20; an inverted one counts as narrow).
inline uint16x8_t narrow(uint8x8_t lo, uint8x8_t hi) {
  return vcltq_u16(vmovl_u8(vqsub_u8(hi, lo)), vdupq_n_u16(20));
}

// Masks of v > strong and v > s, and the clamped difference, of four signed lanes.
struct Verdict {
  uint32x4_t strong, over;
  uint32x4_t diff;
};

inline Verdict judge(int32x4_t v, int32x4_t strong, int32x4_t s) {
  return {vcgtq_s32(v, strong), vcgtq_s32(v, s), vminq_u32(vreinterpretq_u32_s32(v), vdupq_n_u32(255))};
}

inline uint8x8_t narrow8(uint32x4_t a, uint32x4_t b) {
  return vmovn_u16(vcombine_u16(vmovn_u32(a), vmovn_u32(b)));
}

}  // namespace

void zuEnvelope_ExtractGray1Row_neon(const zuEnvelopeRow1* r, int width, int s, int strong) {
  const int32x4_t vs = vdupq_n_s32(s), vstrong = vdupq_n_s32(strong);
  const uint32x4_t k134 = vdupq_n_u32(134);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const uint8x8_t f = vld1_u8(r->frame + x), lo = vld1_u8(r->low + x), hi = vld1_u8(r->high + x);
    const uint16x8_t ex = excess(f, lo, hi);
    const uint16x8_t thin = narrow(lo, hi);
    const uint16x8_t sy = gradientStep(r->gy + x, r->meanY + x);
    const uint16x8_t sx = gradientStep(r->gx + x, r->meanX + x);
    uint32x4_t fg[2], fg2[2], diff[2];
    for (int h = 0; h < 2; ++h) {
      const uint32x4_t t = vandq_u32(vmulq_u32(magnitude(h ? high32(sy) : low32(sy), h ? high32(sx) : low32(sx)), k134),
                                     h ? wideHigh(thin) : wideLow(thin));
      const uint32x4_t sum = vmlaq_u32(t, h ? high32(ex) : low32(ex), k134);
      const Verdict j = judge(vreinterpretq_s32_u32(vshrq_n_u32(sum, 7)), vstrong, vs);
      fg2[h] = j.strong;
      fg[h] = vandq_u32(j.strong, j.over);
      diff[h] = j.diff;
    }
    vst1_u8(r->fg + x, narrow8(fg[0], fg[1]));
    vst1_u8(r->fg2 + x, narrow8(fg2[0], fg2[1]));
    vst1_u8(r->difference + x, narrow8(diff[0], diff[1]));
  }
  zuEnvelopeRow1 tail{r->frame + x, r->low + x, r->high + x, r->gx + x, r->gy + x, r->meanX + x,
                      r->meanY + x, r->fg + x, r->fg2 + x, r->candidate ? r->candidate + x : nullptr,
                      r->difference + x};
  zuEnvelope_ExtractGray1Row(&tail, width - x, s, strong);
}

void zuEnvelope_ExtractColour1Row_neon(const zuEnvelopeRow1* r, int width, int s, int strong, int e) {
  const int32x4_t vs = vdupq_n_s32(s), vstrong = vdupq_n_s32(strong);
  const uint32x4_t k134 = vdupq_n_u32(134);
  const int16x8_t band = vdupq_n_s16(static_cast<int16_t>(e));
  const uint16x8_t chromaBand = vdupq_n_u16(static_cast<uint16_t>(e / 10 + 1));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const uint8x8x3_t f = vld3_u8(r->frame + 3 * x);
    const uint8x8x3_t lo = vld3_u8(r->low + 3 * x);
    const uint8x8x3_t hi = vld3_u8(r->high + 3 * x);
    const uint16x8_t eY = excess(f.val[0], lo.val[0], hi.val[0]);
    const uint16x8_t eCr = excess(f.val[1], lo.val[1], hi.val[1]);
    const uint16x8_t eCb = excess(f.val[2], lo.val[2], hi.val[2]);
    const uint16x8_t thin =
        vandq_u16(vandq_u16(narrow(lo.val[0], hi.val[0]), narrow(lo.val[1], hi.val[1])), narrow(lo.val[2], hi.val[2]));
    const uint16x8_t sy = gradientStep(r->gy + x, r->meanY + x);
    const uint16x8_t sx = gradientStep(r->gx + x, r->meanX + x);
    // A slight darkening or brightening without a chroma change: the luminance term becomes the
    // candidate term.
    const int16x8_t Y = vreinterpretq_s16_u16(vmovl_u8(f.val[0]));
    const int16x8_t L = vreinterpretq_s16_u16(vmovl_u8(lo.val[0]));
    const int16x8_t H = vreinterpretq_s16_u16(vmovl_u8(hi.val[0]));
    const uint16x8_t dark = vandq_u16(vcltq_s16(Y, L), vcgtq_s16(vaddq_s16(Y, band), L));
    const uint16x8_t bright = vandq_u16(vcgtq_s16(Y, H), vcltq_s16(Y, vaddq_s16(H, band)));
    const uint16x8_t calm = vandq_u16(vcltq_u16(eCr, chromaBand), vcltq_u16(eCb, chromaBand));
    const uint16x8_t moved = vandq_u16(calm, vorrq_u16(dark, bright));
    const uint16x8_t e2 = vaddq_u16(eCr, eCb);
    const uint16x8_t cr = vminq_u16(eCr, vdupq_n_u16(255)), cb = vminq_u16(eCb, vdupq_n_u16(255));
    uint32x4_t fg[2], fg2[2], cand[2], diff[2];
    for (int h = 0; h < 2; ++h) {
      const uint32x4_t t = vandq_u32(vmulq_u32(magnitude(h ? high32(sy) : low32(sy), h ? high32(sx) : low32(sx)), k134),
                                     h ? wideHigh(thin) : wideLow(thin));
      const uint32x4_t sum2 = h ? high32(e2) : low32(e2);
      const int32x4_t mid = vaddq_s32(
          vshrq_n_s32(vsubq_s32(vdupq_n_s32(228480), vmulq_s32(vreinterpretq_s32_u32(sum2), vdupq_n_s32(6528))), 10),
          vdupq_n_s32(64));
      uint32x4_t k = vbslq_u32(vcltq_u32(sum2, vdupq_n_u32(35)), vreinterpretq_u32_s32(mid), vdupq_n_u32(64));
      k = vbslq_u32(vcltq_u32(sum2, vdupq_n_u32(16)), vdupq_n_u32(192), k);
      const uint32x4_t chroma = vmulq_u32(magnitude(h ? high32(cr) : low32(cr), h ? high32(cb) : low32(cb)), k);
      const uint32x4_t a = vshlq_n_u32(h ? high32(eY) : low32(eY), 6);
      const uint32x4_t shift = h ? wideHigh(moved) : wideLow(moved);
      const uint32x4_t lum = vbicq_u32(a, shift), b = vandq_u32(a, shift);
      const int32x4_t v = vreinterpretq_s32_u32(vshrq_n_u32(vaddq_u32(vaddq_u32(chroma, t), lum), 7));
      const Verdict j = judge(v, vstrong, vs);
      const uint32x4_t withB = vcgtq_s32(vaddq_s32(v, vreinterpretq_s32_u32(b)), vs);
      fg2[h] = j.strong;
      fg[h] = vandq_u32(j.strong, j.over);
      cand[h] = vandq_u32(vbicq_u32(j.strong, j.over), withB);
      diff[h] = j.diff;
    }
    vst1_u8(r->fg + x, narrow8(fg[0], fg[1]));
    vst1_u8(r->fg2 + x, narrow8(fg2[0], fg2[1]));
    vst1_u8(r->candidate + x, narrow8(cand[0], cand[1]));
    vst1_u8(r->difference + x, narrow8(diff[0], diff[1]));
  }
  zuEnvelopeRow1 tail{r->frame + 3 * x, r->low + 3 * x, r->high + 3 * x, r->gx + x, r->gy + x,
                      r->meanX + x, r->meanY + x, r->fg + x, r->fg2 + x, r->candidate + x,
                      r->difference + x};
  zuEnvelope_ExtractColour1Row(&tail, width - x, s, strong, e);
}

#endif  // ZU_HAVE_NEON
