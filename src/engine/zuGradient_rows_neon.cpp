// NEON row kernel of the 8-bit Sobel pair: one 16-byte load per source row gives 14 outputs.
// Loads never leave the row (the last block ends at column W - 1); the tail of each row runs
// the plain rule, so the result equals zuComputeGradient8Rows for every width.
#include "zuGradient.h"

#include <cstring>

#include "zu_core/zu_simd.h"

#if ZU_HAVE_NEON
#include <arm_neon.h>

namespace {

inline int8x8_t zuHalfClamp(int16x8_t s) {
  s = vshrq_n_s16(s, 1);
  s = vminq_s16(vmaxq_s16(s, vdupq_n_s16(-100)), vdupq_n_s16(100));
  return vmovn_s16(s);
}

// sx and sy of 8 pixels from left, centre and right columns of the three rows.
inline void zuSobel8(uint8x8_t al, uint8x8_t ac, uint8x8_t ar, uint8x8_t ml, uint8x8_t mr,
                     uint8x8_t bl, uint8x8_t bc, uint8x8_t br, int8x8_t* dx, int8x8_t* dy) {
  int16x8_t sx = vreinterpretq_s16_u16(vsubl_u8(ar, al));
  sx = vaddq_s16(sx, vshlq_n_s16(vreinterpretq_s16_u16(vsubl_u8(mr, ml)), 1));
  sx = vaddq_s16(sx, vreinterpretq_s16_u16(vsubl_u8(br, bl)));
  const uint16x8_t below = vaddq_u16(vaddl_u8(bl, br), vshll_n_u8(bc, 1));
  const uint16x8_t above = vaddq_u16(vaddl_u8(al, ar), vshll_n_u8(ac, 1));
  const int16x8_t sy = vsubq_s16(vreinterpretq_s16_u16(below), vreinterpretq_s16_u16(above));
  *dx = zuHalfClamp(sx);
  *dy = zuHalfClamp(sy);
}

}  // namespace

void zuComputeGradient8Rows_neon(int firstRow, int endRow, int lastColumn, int srcStep,
                                 int dxStep, int dyStep, const uint8_t* srcRow1, int8_t* dxRow1,
                                 int8_t* dyRow1) {
  for (int r = firstRow; r < endRow; ++r) {
    const uint8_t* m = srcRow1 + static_cast<ptrdiff_t>(r - 1) * srcStep;
    const uint8_t* a = m - srcStep;
    const uint8_t* b = m + srcStep;
    int8_t* dx = dxRow1 + static_cast<ptrdiff_t>(r - 1) * dxStep;
    int8_t* dy = dyRow1 + static_cast<ptrdiff_t>(r - 1) * dyStep;
    dx[0] = dy[0] = 0;
    int x = 1;
    for (; x + 14 <= lastColumn; x += 14) {
      const uint8x16_t va = vld1q_u8(a + x - 1);
      const uint8x16_t vm = vld1q_u8(m + x - 1);
      const uint8x16_t vb = vld1q_u8(b + x - 1);
      const uint8x16_t ac = vextq_u8(va, va, 1), ar = vextq_u8(va, va, 2);
      const uint8x16_t mr = vextq_u8(vm, vm, 2);
      const uint8x16_t bc = vextq_u8(vb, vb, 1), br = vextq_u8(vb, vb, 2);
      int8x8_t dxLo, dyLo, dxHi, dyHi;
      zuSobel8(vget_low_u8(va), vget_low_u8(ac), vget_low_u8(ar), vget_low_u8(vm),
               vget_low_u8(mr), vget_low_u8(vb), vget_low_u8(bc), vget_low_u8(br), &dxLo, &dyLo);
      zuSobel8(vget_high_u8(va), vget_high_u8(ac), vget_high_u8(ar), vget_high_u8(vm),
               vget_high_u8(mr), vget_high_u8(vb), vget_high_u8(bc), vget_high_u8(br), &dxHi,
               &dyHi);
      const int8x16_t vdx = vcombine_s8(dxLo, dxHi);
      const int8x16_t vdy = vcombine_s8(dyLo, dyHi);
      if (x + 15 <= lastColumn) {
        // Lanes 14 and 15 land on columns the next step (or the border write) overwrites.
        vst1q_s8(dx + x, vdx);
        vst1q_s8(dy + x, vdy);
      } else {
        int8_t tmp[16];
        vst1q_s8(tmp, vdx);
        std::memcpy(dx + x, tmp, 14);
        vst1q_s8(tmp, vdy);
        std::memcpy(dy + x, tmp, 14);
      }
    }
    zuComputeGradient8RowTail(a, m, b, x, lastColumn, dx, dy);
    if (lastColumn > 0) dx[lastColumn] = dy[lastColumn] = 0;
  }
}

#endif  // ZU_HAVE_NEON
