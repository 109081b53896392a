// NEON row kernels of the sparse colour histogram model. The decay treats four entries (one
// 16-byte vector) per step and, unlike its plain twin, every pixel: it has no ignore mask. The
// background colours take two pixels per step with one byte table lookup. The entry-0 test
// takes eight pixels per step: the classes' thresholds by table lookups on the class codes.
#include "FGExtractors/zuFGManager_BFG_SparseHist.h"

#include "zu_core/zu_simd.h"

#if ZU_HAVE_NEON
#include <arm_neon.h>

void zuSparseHist_DecayRow_neon(uint8_t* entries, int width) {
  // Each 32-bit lane is one entry with its weight in the low byte (little-endian): lanes whose
  // weight exceeds 1 lose 1, which never borrows into the colour bytes.
  const uint32x4_t low = vdupq_n_u32(0xff);
  const uint32x4_t one = vdupq_n_u32(1);
  uint32_t* p = reinterpret_cast<uint32_t*>(entries);
  const int lanes = width * kZuBFGHistEntries;
  for (int i = 0; i < lanes; i += 4) {
    const uint32x4_t v = vld1q_u32(p + i);
    const uint32x4_t above = vcgtq_u32(vandq_u32(v, low), one);
    vst1q_u32(p + i, vsubq_u32(v, vandq_u32(above, one)));
  }
}

void zuSparseHist_BackgroundRow_neon(const uint8_t* entries, uint8_t* color, int width) {
  // Bytes 1..3 of the first and of the second pixel's entry 0; the 8-byte store writes two bytes
  // beyond the pair's six, which the next pair (or the plain tail) overwrites.
  static const uint8_t kIndex[8] = {1, 2, 3, 9, 10, 11, 0, 0};
  const uint8x8_t index = vld1_u8(kIndex);
  int x = 0;
  for (; x + 3 <= width; x += 2) {
    uint8x8x2_t pair;
    pair.val[0] = vld1_u8(entries + x * kZuBFGHistBytes);
    pair.val[1] = vld1_u8(entries + (x + 1) * kZuBFGHistBytes);
    vst1_u8(color + 3 * x, vtbl2_u8(pair, index));
  }
  zuSparseHist_BackgroundRow(entries + x * kZuBFGHistBytes, color + 3 * x, width - x);
}

void zuSparseHist_MatchFirstEntries_neon(const uint8_t* entries, const uint8_t* color,
                                         const uint8_t* code, const zuHistClass* classes,
                                         uint8_t* matched, int n) {
  if (n > kZuHistChunk) n = kZuHistChunk;
  uint8_t first[4 * kZuHistChunk];
  zuSparseHist_GatherFirstEntries(entries, first, n);
  uint8_t ty[8] = {0}, tc[8] = {0}, tb[8] = {0}, bo[8] = {0};
  for (int k = 0; k < 6; ++k) {
    ty[k] = classes[k].ty;
    tc[k] = classes[k].tc;
    tb[k] = classes[k].tyBright;
    bo[k] = classes[k].boost ? 0xff : 0;
  }
  const uint8x8_t tyT = vld1_u8(ty), tcT = vld1_u8(tc), tbT = vld1_u8(tb), boT = vld1_u8(bo);
  const uint8x8_t two = vdup_n_u8(2), one = vdup_n_u8(1);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint8x8x4_t e = vld4_u8(first + 4 * i);  // weight, Y, Cr, Cb of eight pixels
    const uint8x8x3_t f = vld3_u8(color + 3 * i);
    const uint8x8_t c = vld1_u8(code + i);
    const uint8x8_t bright = vcgt_u8(e.val[1], vdup_n_u8(200));
    const uint8x8_t tyk = vbsl_u8(bright, vtbl1_u8(tbT, c), vtbl1_u8(tyT, c));
    // The chroma widening 6 - 2 (Y >= 204) - 2 (Y >= 230) - 2 (Y >= 255) where it applies.
    uint8x8_t boost = vdup_n_u8(6);
    boost = vsub_u8(boost, vand_u8(vcge_u8(e.val[1], vdup_n_u8(204)), two));
    boost = vsub_u8(boost, vand_u8(vcge_u8(e.val[1], vdup_n_u8(230)), two));
    boost = vsub_u8(boost, vand_u8(vceq_u8(e.val[1], vdup_n_u8(255)), two));
    const uint8x8_t tck =
        vadd_u8(vtbl1_u8(tcT, c), vand_u8(vand_u8(bright, vtbl1_u8(boT, c)), boost));
    uint8x8_t m = vtst_u8(e.val[0], e.val[0]);
    m = vand_u8(m, vcle_u8(vabd_u8(e.val[1], f.val[0]), tyk));
    m = vand_u8(m, vcle_u8(vabd_u8(e.val[2], f.val[1]), tck));
    m = vand_u8(m, vcle_u8(vabd_u8(e.val[3], f.val[2]), tck));
    vst1_u8(matched + i, vand_u8(m, one));
  }
  if (i < n)
    zuSparseHist_MatchFirstEntries(entries + i * kZuBFGHistBytes, color + 3 * i, code + i, classes,
                                   matched + i, n - i);
}

#endif  // ZU_HAVE_NEON
