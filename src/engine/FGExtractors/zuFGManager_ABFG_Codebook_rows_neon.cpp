// NEON twins of the adaptive model's codebook kernels: the texture codes of one colour plane and
// the sample of a whole group. Both give the plain kernels' results bit for bit; without NEON
// they are the plain kernels.
#include <cstdlib>
#include <cstring>

#include "FGExtractors/zuFGManager_ABFG.h"
#include "zu_core/zu_simd.h"

#if ZU_HAVE_NEON
#include <arm_neon.h>
#endif

namespace {

constexpr int kNeighbours[16][2] = {{-2, -2}, {-2, 0}, {-2, 2}, {-1, -1}, {-1, 0}, {-1, 1},
                                    {0, -2},  {0, -1}, {0, 1},  {0, 2},   {1, -1}, {1, 0},
                                    {1, 1},   {2, -2}, {2, 0},  {2, 2}};

// One plane's bits of the codes of columns x .. w-3 of a middle row, ORed into out.
void planeBitsPlain(const uint8_t* const rows[5], int x, int w, int t, uint16_t* out) {
  for (; x <= w - 3; ++x) {
    const int c = rows[2][x];
    uint16_t code = 0;
    for (int k = 0; k < 16; ++k)
      if (std::abs(rows[2 + kNeighbours[k][0]][x + kNeighbours[k][1]] - c) >= t)
        code = static_cast<uint16_t>(code | (1u << k));
    out[x] = static_cast<uint16_t>(out[x] | code);
  }
}

}  // namespace

void zuFGManager_ABFG_TextureCodesNeon(const ZuImage* plane, ZuImage* codes, int t) {
  const int w = plane->width, h = plane->height;
  for (int y = 2; y <= h - 3; ++y) {
    const uint8_t* rows[5];
    for (int k = 0; k < 5; ++k)
      rows[k] = reinterpret_cast<const uint8_t*>(plane->imageData) + (y - 2 + k) * plane->widthStep;
    uint16_t* out = reinterpret_cast<uint16_t*>(codes->imageData + y * codes->widthStep);
    int x = 2;
#if ZU_HAVE_NEON
    // Whole blocks of 16 codes whose neighbours all lie inside the row.
    const uint8x16_t vt = vdupq_n_u8(static_cast<uint8_t>(t));
    for (; x + 15 <= w - 3; x += 16) {
      const uint8x16_t c = vld1q_u8(rows[2] + x);
      uint8x16_t lo = vdupq_n_u8(0), hi = vdupq_n_u8(0);
      for (int k = 0; k < 16; ++k) {
        const uint8x16_t n = vld1q_u8(rows[2 + kNeighbours[k][0]] + x + kNeighbours[k][1]);
        const uint8x16_t set = vcgeq_u8(vabdq_u8(n, c), vt);
        if (k < 8)
          lo = vorrq_u8(lo, vandq_u8(set, vdupq_n_u8(static_cast<uint8_t>(1u << k))));
        else
          hi = vorrq_u8(hi, vandq_u8(set, vdupq_n_u8(static_cast<uint8_t>(1u << (k - 8)))));
      }
      const uint8x16x2_t z = vzipq_u8(lo, hi);
      vst1q_u16(out + x, vorrq_u16(vld1q_u16(out + x), vreinterpretq_u16_u8(z.val[0])));
      vst1q_u16(out + x + 8, vorrq_u16(vld1q_u16(out + x + 8), vreinterpretq_u16_u8(z.val[1])));
    }
#endif
    planeBitsPlain(rows, x, w, t, out);
  }
}

void zuFGManager_ABFG_LoadGroupNeon(zuABFGSample* s, const uint8_t* colour,
                                    const uint16_t* codes) {
#if ZU_HAVE_NEON
  const uint8x16x3_t c = vld3q_u8(colour);
  vst1q_u8(s->c0, c.val[0]);
  vst1q_u8(s->c1, c.val[1]);
  vst1q_u8(s->c2, c.val[2]);
  vst1q_u16(s->code, vld1q_u16(codes));
  vst1q_u16(s->code + 8, vld1q_u16(codes + 8));
#else
  zuFGManager_ABFG_LoadGroup(s, colour, codes, kZuABFGLanes);
#endif
}
