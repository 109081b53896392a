// NEON twins of the adaptive model's mask kernels: the composition of a group (the novelty test
// exact in 64-bit integers, as in the plain kernel), the recent-foreground map and the two pixel
// passes of the scene statistics (class counts, persistence). Both give the
// plain kernels' results bit for bit; without NEON they are the plain kernels.
#include <algorithm>

#include "FGExtractors/zuFGManager_ABFG.h"
#include "zu_core/zu_simd.h"

#if ZU_HAVE_NEON
#include <arm_neon.h>

namespace {

// 1 in every 32-bit lane where 255 A B < 224 C D (all four positive, 255 A B < 2^32).
uint32x4_t lessThan(uint32x4_t a, uint32x4_t b, uint32x4_t c, uint32x4_t d) {
  // The 32-bit products wrap on overflow, so c times d must fit 32 bits as well. The factor 224 is
  // applied later, in the widening multiply, because 224 C D can exceed 32 bits. With A = B = 10
  // and C = D = 20 the test compares 25500 with 89600 and gives 1.
  const uint32x4_t lhs = vmulq_u32(vmulq_n_u32(a, 255), b);
  const uint32x4_t cd = vmulq_u32(c, d);
  const uint64x2_t l0 = vmovl_u32(vget_low_u32(lhs)), l1 = vmovl_u32(vget_high_u32(lhs));
  const uint64x2_t r0 = vmull_n_u32(vget_low_u32(cd), 224), r1 = vmull_n_u32(vget_high_u32(cd), 224);
  // lhs - rhs borrows (top bit set) exactly when lhs < rhs: both lie below 2^35.
  const uint64x2_t s0 = vshrq_n_u64(vsubq_u64(l0, r0), 63), s1 = vshrq_n_u64(vsubq_u64(l1, r1), 63);
  // Narrowing keeps the low 32 bits of each 64-bit lane, where the borrow bit now sits as 0 or 1,
  // and the combine restores the original lane order.
  return vcombine_u32(vmovn_u64(s0), vmovn_u64(s1));
}

// The maximum is taken while the lanes are still signed: a negative difference becomes 1 instead
// of a huge unsigned number, and a zero factor cannot wipe out a product in lessThan.
uint32x4_t atLeastOne(int32x4_t v) { return vreinterpretq_u32_s32(vmaxq_s32(v, vdupq_n_s32(1))); }

}  // namespace

void zuFGManager_ABFG_ComposeGroupNeon(const zuABFGGroup* g, uint32_t el, uint32_t learnTime,
                                       uint8_t* fg, uint8_t* model, uint8_t* presence,
                                       uint8_t* novelty, const uint8_t* instability) {
  // Smallest maxMatchedTime that may count as novel: an eighth of the smaller of el / 2 and
  // learnTime. With el = 1000 and learnTime = 2000 this is 500 >> 3 = 62.
  const uint32_t floor = std::min(el >> 1, learnTime) >> 3;
  const zuABFGCodeword& cc = g->currentCopy;
  // Bit 0 of the flags selects the lanes whose current codeword counts as background; the other
  // flag bits are ignored. The masks here are 0 or 255 per byte.
  const uint8x16_t background = vtstq_u8(vld1q_u8(cc.flags), vdupq_n_u8(1));
  // The comparison is with exactly 1, so another non-zero value in hasBackground does not count.
  const uint8x16_t has = vceqq_u8(vld1q_u8(g->hasBackground), vdupq_n_u8(1));
  // First foreground candidate: the lane has a background, but its current codeword is not part of
  // it.
  const uint8x16_t a = vbicq_u8(has, background);
  // The novelty test, four lanes at a time.
  uint16_t novel[kZuABFGLanes];
  // Four 32-bit lanes per pass. The byte loads around the loop take 16 lanes at once, and novel is
  // read back as two halves of eight, so kZuABFGLanes has to be 16.
  for (int q = 0; q < kZuABFGLanes; q += 4) {
    const int32x4_t M = vreinterpretq_s32_u32(vmovl_u16(vld1_u16(g->maxMatchedTime + q)));
    const int32x4_t F = vreinterpretq_s32_u32(vmovl_u16(vld1_u16(cc.matchedTime + q)));
    const int32x4_t X = vreinterpretq_s32_u32(vmovl_u16(vld1_u16(g->maxHits + q)));
    const int32x4_t H = vreinterpretq_s32_u32(vmovl_u16(vld1_u16(cc.hits + q)));
    // A lane fires when 255 (M-F)(X-H) >= 224 (M+F)(X+H), each factor raised to at least 1. M =
    // 1000, F = 10, X = 100, H = 1 gives 24992550 against 22850240 and fires; with F = 100 it is
    // 22720500 against 24886400 and does not.
    const uint32x4_t less = lessThan(atLeastOne(vsubq_s32(M, F)), atLeastOne(vsubq_s32(X, H)),
                                     atLeastOne(vaddq_s32(M, F)), atLeastOne(vaddq_s32(X, H)));
    // lessThan returns 0 or 1, not a mask. Comparing with zero both negates the result and widens
    // it to all ones, which the following AND and the narrowing rely on.
    uint32x4_t fire = vceqq_u32(less, vdupq_n_u32(0));
    fire = vandq_u32(fire, vcgeq_u32(vreinterpretq_u32_s32(M), vdupq_n_u32(floor)));
    vst1_u16(novel + q, vmovn_u32(fire));
  }
  // The all-ones lanes keep their value through both narrowings, from 32 to 16 to 8 bits, so fires
  // is again a 0 or 255 byte mask.
  const uint8x16_t fires = vcombine_u8(vmovn_u16(vld1q_u16(novel)), vmovn_u16(vld1q_u16(novel + 8)));
  const uint8x16_t b = vbicq_u8(fires, background);
  // Without an instability map the weight of b is 0, and lanes with a background are decided by a
  // alone.
  const uint8x16_t c = instability ? vld1q_u8(instability) : vdupq_n_u8(0);
  const uint8x16_t nc = vsubq_u8(vdupq_n_u8(255), c);
  // Weighted mix c b + (255 - c) a. The two weights add up to 255, so the sum is at most 255 * 255
  // = 65025 and fits the 16-bit lane.
  const uint16x8_t lo = vmlal_u8(vmull_u8(vget_low_u8(c), vget_low_u8(b)), vget_low_u8(nc), vget_low_u8(a));
  const uint16x8_t hi = vmlal_u8(vmull_u8(vget_high_u8(c), vget_high_u8(b)), vget_high_u8(nc), vget_high_u8(a));
  // The division is by 256, not 255: a lane with a = b = 255 comes out as 254, and c = 64 with b =
  // 255, a = 0 gives 16320 >> 8 = 63. Readers of fg must not expect exactly 255 here.
  const uint8x16_t blend = vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
  // A lane without a background has nothing to blend with, so it takes the novelty mask unscaled,
  // as 0 or 255.
  vst1q_u8(fg, vbslq_u8(has, blend, b));
  if (presence) vst1q_u8(presence, has);
  if (model) vst1q_u8(model, a);
  if (novelty) vst1q_u8(novelty, b);
}

void zuFGManager_ABFG_RecentForegroundGroupNeon(const zuABFGGroup* g, const uint8_t* classes,
                                                uint8_t* map) {
  const uint8x16_t c = vld1q_u8(classes), v = vld1q_u8(map);
  // Classes 1 and 4 refill the map to 255 whatever it held before.
  const uint8x16_t fgClass = vorrq_u8(vceqq_u8(c, vdupq_n_u8(1)), vceqq_u8(c, vdupq_n_u8(4)));
  const uint8x16_t none = vcltq_s8(vld1q_s8(g->current), vdupq_n_s8(0));
  // A negative current makes the lane plain by itself, so the flags copy has no say there.
  // Otherwise bit 0 of the flags must be clear.
  const uint8x16_t plain = vorrq_u8(none, vceqq_u8(vandq_u8(vld1q_u8(g->currentCopy.flags), vdupq_n_u8(1)), vdupq_n_u8(0)));
  const uint8x16_t quiet = vmvnq_u8(vorrq_u8(vceqq_u8(c, vdupq_n_u8(2)), vceqq_u8(c, vdupq_n_u8(16))));
  // Holding applies just to lanes still at the full 255. Once a lane has started to fade, this
  // path cannot stop it, and a refill needs class 1 or 4.
  const uint8x16_t keep = vandq_u8(vandq_u8(vceqq_u8(v, vdupq_n_u8(255)), quiet), plain);
  // Lanes neither refilled nor held lose 25 per call, stopping at 0: 255, 230, 205 and so on down
  // to 5, then 0 at the eleventh call.
  vst1q_u8(map, vbslq_u8(vorrq_u8(fgClass, keep), vdupq_n_u8(255), vqsubq_u8(v, vdupq_n_u8(25))));
}

void zuFGManager_ABFG_ClassCountsRowNeon(const uint8_t* classes, const uint8_t* persistent,
                                         uint8_t* changed, int n, int32_t counts[4]) {
  const uint8x16_t one = vdupq_n_u8(1);
  // A 16-bit lane takes 32767 steps of 2 before it could wrap, so a row may have up to 524272
  // pixels in full blocks.
  uint16x8_t acc[4] = {vdupq_n_u16(0), vdupq_n_u16(0), vdupq_n_u16(0), vdupq_n_u16(0)};
  int x = 0;
  // Each step adds at most 2 to a 16-bit lane; the sums are taken at the row's last block.
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t c = vld1q_u8(classes + x);
    const uint8x16_t is1 = vceqq_u8(c, one), is2 = vceqq_u8(c, vdupq_n_u8(2)),
                     is4 = vceqq_u8(c, vdupq_n_u8(4));
    // The fourth count is the part of class 4 whose persistent byte is zero; such a pixel is
    // counted in the third count too.
    const uint8x16_t free4 = vandq_u8(is4, vceqq_u8(vld1q_u8(persistent + x), vdupq_n_u8(0)));
    // The output is 0 or 1, not a 255 mask. The masks below are cut down to 1 for the same reason,
    // so that summing them counts pixels.
    vst1q_u8(changed + x, vandq_u8(vorrq_u8(is1, is4), one));
    acc[0] = vpadalq_u8(acc[0], vandq_u8(is1, one));
    acc[1] = vpadalq_u8(acc[1], vandq_u8(is2, one));
    acc[2] = vpadalq_u8(acc[2], vandq_u8(is4, one));
    acc[3] = vpadalq_u8(acc[3], vandq_u8(free4, one));
    // True just for the last full block: with n = 40 it fails at x = 0 and holds at x = 16,
    // leaving 8 pixels to the plain kernel. Rows under 16 pixels skip the loop altogether.
    if (x + 32 > n) {
      for (int i = 0; i < 4; ++i) {
        const uint64x2_t sum = vpaddlq_u32(vpaddlq_u16(acc[i]));
        // The totals are added to what counts already holds, so the caller zeroes it before the
        // first row.
        counts[i] += static_cast<int32_t>(vgetq_lane_u64(sum, 0) + vgetq_lane_u64(sum, 1));
      }
    }
  }
  zuFGManager_ABFG_ClassCountsRow(classes + x, persistent + x, changed + x, n - x, counts);
}

void zuFGManager_ABFG_PersistenceRowNeon(const uint8_t* changed, const uint8_t* classes,
                                         const uint8_t* persistent, uint8_t* persistence, int n,
                                         int level, int levelMax) {
  // Growth per frame for changed pixels: 64 at level 0, 32 at level 128 and 0 at level 255.
  const uint8x16_t up = vdupq_n_u8(static_cast<uint8_t>((256 - level) >> 2));
  const uint8x16_t upMax = vdupq_n_u8(static_cast<uint8_t>((256 - levelMax) >> 2));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    uint8x16_t d = vqsubq_u8(vld1q_u8(persistence + x), vdupq_n_u8(8));
    // At level 255 a value of 63 or less after the decay is cut to 0 at once, for example 70 to 62
    // to 0, instead of fading by 8 per frame.
    if (level == 255) d = vbicq_u8(d, vcleq_u8(d, vdupq_n_u8(63)));
    // Testing a byte against itself yields 255 for any non-zero value, so changed may hold 1 or
    // 255 alike.
    const uint8x16_t w = vtstq_u8(vld1q_u8(changed + x), vld1q_u8(changed + x));
    const uint8x16_t light = vandq_u8(vceqq_u8(vld1q_u8(classes + x), vdupq_n_u8(2)),
                                      vtstq_u8(vld1q_u8(persistent + x), vld1q_u8(persistent + x)));
    // A changed pixel takes precedence over the class 2 case, and the rest just decay. At level
    // 128 a changed pixel goes from 100 to 92 to 124; one at 250 saturates at 255.
    const uint8x16_t grown = vbslq_u8(w, vqaddq_u8(d, up), vbslq_u8(light, vqaddq_u8(d, upMax), d));
    vst1q_u8(persistence + x, grown);
  }
  zuFGManager_ABFG_PersistenceRow(changed + x, classes + x, persistent + x, persistence + x, n - x,
                                  level, levelMax);
}

#else

void zuFGManager_ABFG_ComposeGroupNeon(const zuABFGGroup* g, uint32_t el, uint32_t learnTime,
                                       uint8_t* fg, uint8_t* model, uint8_t* presence,
                                       uint8_t* novelty, const uint8_t* instability) {
  zuFGManager_ABFG_ComposeGroup(g, el, learnTime, fg, model, presence, novelty, instability);
}

void zuFGManager_ABFG_RecentForegroundGroupNeon(const zuABFGGroup* g, const uint8_t* classes,
                                                uint8_t* map) {
  zuFGManager_ABFG_RecentForegroundGroup(g, classes, map);
}

void zuFGManager_ABFG_ClassCountsRowNeon(const uint8_t* classes, const uint8_t* persistent,
                                         uint8_t* changed, int n, int32_t counts[4]) {
  zuFGManager_ABFG_ClassCountsRow(classes, persistent, changed, n, counts);
}

void zuFGManager_ABFG_PersistenceRowNeon(const uint8_t* changed, const uint8_t* classes,
                                         const uint8_t* persistent, uint8_t* persistence, int n,
                                         int level, int levelMax) {
  zuFGManager_ABFG_PersistenceRow(changed, classes, persistent, persistence, n, level, levelMax);
}

#endif  // ZU_HAVE_NEON
