// NEON twins of the semi-planar converters. Each runs whole blocks with NEON and finishes the
// rest of every row with the plain row function, so its output equals the plain converter's at
// every width; each row starts again from the row pointers computed from the strides.
#include "zuPixelConvert.h"

#if ZU_HAVE_NEON

#include <arm_neon.h>

#include <cstddef>

#include "zuPixelConvert_rows.h"

namespace {

// Full size, 16 pixels per step: 16 luma bytes and 8 chroma pairs, each pair used twice.
int fullRow_neon(const uint8_t* y, const uint8_t* chroma, uint8_t* dst, int width,
                 int crOffset) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x8x2_t pairs = vld2_u8(chroma + x);
    const uint8x8_t cr = crOffset ? pairs.val[1] : pairs.val[0];
    const uint8x8_t cb = crOffset ? pairs.val[0] : pairs.val[1];
    const uint8x8x2_t crTwice = vzip_u8(cr, cr);
    const uint8x8x2_t cbTwice = vzip_u8(cb, cb);
    uint8x16x3_t out;
    out.val[0] = vld1q_u8(y + x);
    out.val[1] = vcombine_u8(crTwice.val[0], crTwice.val[1]);
    out.val[2] = vcombine_u8(cbTwice.val[0], cbTwice.val[1]);
    vst3q_u8(dst + 3 * x, out);
  }
  return x;
}

void fullFrame_neon(const ZuImage* y, const ZuImage* chroma, ZuImage* dst, bool is420,
                    int crOffset) {
  if (!zuPixelConvert_SemiPlanarFits(y, chroma, dst, 1, is420)) return;
  const int w = dst->width;
  for (int r = 0; r < dst->height; ++r) {
    const uint8_t* yr =
        reinterpret_cast<const uint8_t*>(y->imageData) + static_cast<ptrdiff_t>(r) * y->widthStep;
    const uint8_t* cr = reinterpret_cast<const uint8_t*>(chroma->imageData) +
                        static_cast<ptrdiff_t>(is420 ? r >> 1 : r) * chroma->widthStep;
    uint8_t* d = reinterpret_cast<uint8_t*>(dst->imageData) +
                 static_cast<ptrdiff_t>(r) * dst->widthStep;
    const int done = fullRow_neon(yr, cr, d, w, crOffset);
    zuSemiPlanarRow_Full(yr, cr, d, done, w, crOffset);
  }
}

}  // namespace

void zuSemiPlanarToPacked_Half_neon(uint8_t* dst, int width, int height, const uint8_t* y,
                                    const uint8_t* chroma, int yStep, int chromaStep,
                                    int dstStep) {
  for (int r = 0; r < height; ++r) {
    // Luma row 2r, chroma row r.
    const uint8_t* yr = y + static_cast<ptrdiff_t>(2 * r) * yStep;
    const uint8_t* cr = chroma + static_cast<ptrdiff_t>(r) * chromaStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    int x = 0;
    // 8 pixels per step: every second of 16 luma bytes, 8 chroma pairs.
    for (; x + 8 <= width; x += 8) {
      const uint8x8x2_t luma = vld2_u8(yr + 2 * x);
      const uint8x8x2_t pairs = vld2_u8(cr + 2 * x);
      uint8x8x3_t out;
      out.val[0] = luma.val[0];
      out.val[1] = pairs.val[0];
      out.val[2] = pairs.val[1];
      vst3_u8(d + 3 * x, out);
    }
    zuSemiPlanarRow_Half(yr, cr, d, x, width, 0);
  }
}

void zuSemiPlanarToPacked_Quarter_neon(uint8_t* dst, int width, int height, const uint8_t* y,
                                       const uint8_t* chroma, int yStep, int chromaStep,
                                       int dstStep) {
  for (int r = 0; r < height; ++r) {
    // Luma row 4r, chroma row 2r.
    const uint8_t* yr = y + static_cast<ptrdiff_t>(4 * r) * yStep;
    const uint8_t* cr = chroma + static_cast<ptrdiff_t>(2 * r) * chromaStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    int x = 0;
    // 16 pixels per step: every fourth of 64 luma bytes, every second of 32 chroma pairs.
    for (; x + 16 <= width; x += 16) {
      const uint8x16x4_t luma = vld4q_u8(yr + 4 * x);
      const uint8x16x4_t pairs = vld4q_u8(cr + 4 * x);
      uint8x16x3_t out;
      out.val[0] = luma.val[0];
      out.val[1] = pairs.val[0];
      out.val[2] = pairs.val[1];
      vst3q_u8(d + 3 * x, out);
    }
    zuSemiPlanarRow_Quarter(yr, cr, d, x, width, 0);
  }
}

void zuSemiPlanar420ToPacked_neon(const ZuImage* y, const ZuImage* chroma, ZuImage* dst) {
  fullFrame_neon(y, chroma, dst, true, 0);
}

void zuSemiPlanar420ToPacked2_neon(const ZuImage* y, const ZuImage* chroma, ZuImage* dst) {
  fullFrame_neon(y, chroma, dst, true, 1);
}

void zuSemiPlanar422ToPacked_neon(const ZuImage* y, const ZuImage* chroma, ZuImage* dst) {
  fullFrame_neon(y, chroma, dst, false, 0);
}

#endif  // ZU_HAVE_NEON
