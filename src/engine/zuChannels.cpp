// Frame-level channel split and extraction.
#include "zuChannels.h"

#include "zu_core/zu_simd.h"

namespace {

// The caller must rule out a null img first. Requiring a positive width and height means accepted
// images have at least one pixel.
bool zuIs8U(const ZuImage* img, int channels) {
  return img->nSize == static_cast<int>(sizeof(IplImage)) && img->imageData &&
         img->depth == IPL_DEPTH_8U && img->nChannels == channels && img->width > 0 &&
         img->height > 0;
}

// widthStep counts bytes and may include padding, so rows can't be found from width alone.
// Widening y first keeps the product from overflowing int where ptrdiff_t is wider.
const uint8_t* zuRowOf(const ZuImage* img, int y) {
  return reinterpret_cast<const uint8_t*>(img->imageData) +
         static_cast<ptrdiff_t>(y) * img->widthStep;
}

uint8_t* zuRowOf(ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

}  // namespace

zuEngineResult zuSplitChannels3(const ZuImage* src, ZuImage* dst1, ZuImage* dst2,
                                ZuImage* dst3) {
  if (!src || !dst1 || !dst2 || !dst3) return ZU_RESULT_NULL;
  if (!zuIs8U(src, 3)) return ZU_RESULT_BAD_ARG;
  for (const ZuImage* d : {dst1, dst2, dst3}) {
    // Sizes must match exactly because each plane is written over the full width and height of
    // src.
    if (!zuIs8U(d, 1) || d->width != src->width || d->height != src->height)
      return ZU_RESULT_BAD_ARG;
  }
  void (*row)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int) = zuSplitChannels3Row;
#if ZU_HAVE_NEON
  // A row under 16 pixels has no whole NEON block; a width of 40 gives two blocks and 8 plain
  // pixels.
  if (zuSimd_IsActive() && src->width >= 16) row = zuSplitChannels3Row_neon;
#endif
  for (int y = 0; y < src->height; ++y)
    row(zuRowOf(src, y), zuRowOf(dst1, y), zuRowOf(dst2, y), zuRowOf(dst3, y), src->width);
  return ZU_RESULT_OK;
}

zuEngineResult zuExtractChannel(const ZuImage* src, ZuImage* dst, int channel) {
  if (!src || !dst) return ZU_RESULT_NULL;
  // A smaller dst is accepted and receives the top-left part of src.
  if (!zuIs8U(src, 3) || !zuIs8U(dst, 1) || channel < 0 || channel > 2 ||
      dst->width > src->width || dst->height > src->height)
    return ZU_RESULT_BAD_ARG;
  for (int y = 0; y < dst->height; ++y) {
    // With channel 2, pixel 4 is read from byte 3 * 4 + 2 = 14 of the row.
    const uint8_t* s = zuRowOf(src, y) + channel;
    uint8_t* d = zuRowOf(dst, y);
    for (int x = 0; x < dst->width; ++x) d[x] = s[3 * x];
  }
  return ZU_RESULT_OK;
}
