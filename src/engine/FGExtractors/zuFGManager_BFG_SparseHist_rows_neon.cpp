// NEON row kernels of the sparse colour histogram model. The decay treats four entries (one
// 16-byte vector) per step and, unlike its plain twin, every pixel: it has no ignore mask. The
// background colours take two pixels per step with one byte table lookup.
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

#endif  // ZU_HAVE_NEON
