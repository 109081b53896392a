// The sparse colour histogram kind of the block background model: learning, rebuild, decay,
// continuous update, change-age map, extraction, grey-scene test and background colours.
#include "FGExtractors/zuFGManager_BFG_SparseHist.h"

#include <algorithm>
#include <cstring>

#include "zuImageAlloc.h"
#include "zu_core/zu_simd.h"

namespace {

bool is8U(const ZuImage* img, int channels) {
  return img && img->nSize == static_cast<int>(sizeof(IplImage)) && img->imageData &&
         img->depth == IPL_DEPTH_8U && img->nChannels == channels && img->width > 0 &&
         img->height > 0;
}

const uint8_t* rowOf(const ZuImage* img, int y) {
  return reinterpret_cast<const uint8_t*>(img->imageData) +
         static_cast<ptrdiff_t>(y) * img->widthStep;
}

uint8_t* rowOf(ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

}  // namespace

zuEngineResult zuFGManager_BFG_IsGrayScene(const ZuImage* color, int* gray) {
  if (!color || !gray) return ZU_RESULT_NULL;
  if (!is8U(color, 3)) return ZU_RESULT_BAD_ARG;
  int64_t samples = 0, grey = 0;
  for (int y = 0; y < color->height; y += 8) {
    const uint8_t* row = rowOf(color, y);
    for (int x = 0; x < color->width; x += 8) {
      const uint8_t cr = row[3 * x + 1], cb = row[3 * x + 2];
      ++samples;
      if (cr >= 127 && cr <= 129 && cb >= 127 && cb <= 129) ++grey;
    }
  }
  *gray = static_cast<double>(grey) > 0.9 * static_cast<double>(samples) ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_HistogramBackground(const ZuImage* entries, ZuImage* image) {
  if (!entries || !image) return ZU_RESULT_NULL;
  if (!is8U(entries, 1) || !is8U(image, 3) ||
      static_cast<int64_t>(image->width) * kZuHistPixelBytes != entries->width ||
      image->height != entries->height)
    return ZU_RESULT_BAD_ARG;
  void (*row)(const uint8_t*, uint8_t*, int) = zuSparseHist_BackgroundRow;
#if ZU_HAVE_NEON
  if (zuSimd_IsActive()) row = zuSparseHist_BackgroundRow_neon;
#endif
  for (int y = 0; y < image->height; ++y) row(rowOf(entries, y), rowOf(image, y), image->width);
  return ZU_RESULT_OK;
}
