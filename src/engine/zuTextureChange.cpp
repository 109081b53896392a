/*
 * Validates gradient images and masks, then feeds them to the texture kernels, either for one
 * pixel or row by row for a whole image. The arithmetic lives in the row header:
 * zuTextureChange_PixelSums and zuTextureChange_Judge serve the pixel test, and a row function
 * serves the image. The plain and NEON forms share runRows, so they accept the same inputs and
 * visit the same rows. No state is kept between calls.
 */
#include "zuTextureChange.h"

#include <cstddef>

#include "zuTextureChange_rows.h"

namespace {

// IPL_DEPTH_8S carries the sign flag in its top bit; the cast brings it to the signed type of the
// depth field before comparing.
bool isGradient(const ZuImage* img) {
  return img->depth == static_cast<int>(IPL_DEPTH_8S) && img->nChannels == 1;
}

bool isMask(const ZuImage* img) {
  return img->depth == static_cast<int>(IPL_DEPTH_8U) && img->nChannels == 1;
}

// The four gradient images: present, 8-bit signed, one channel, one size and one row step that
// holds a row.
zuEngineResult checkGradients(const ZuImage* fdx, const ZuImage* fdy, const ZuImage* bdx,
                              const ZuImage* bdy) {
  const ZuImage* all[4] = {fdx, fdy, bdx, bdy};
  // All four pointers are checked before any size, because the next loop measures each image
  // against fdx.
  for (const ZuImage* img : all) {
    if (!img || !img->imageData) return ZU_RESULT_NULL;
  }
  for (const ZuImage* img : all) {
    if (!isGradient(img) || img->width != fdx->width || img->height != fdx->height ||
        img->widthStep != fdx->widthStep)
      return ZU_RESULT_BAD_ARG;
  }
  if (fdx->width < 1 || fdx->height < 1 || fdx->widthStep < fdx->width) return ZU_RESULT_BAD_ARG;
  return ZU_RESULT_OK;
}

zuEngineResult checkAll(const ZuImage* fdx, const ZuImage* fdy, const ZuImage* bdx,
                        const ZuImage* bdy, const ZuImage* strongMask, const ZuImage* sameMask) {
  const zuEngineResult r = checkGradients(fdx, fdy, bdx, bdy);
  if (r != ZU_RESULT_OK) return r;
  const ZuImage* masks[2] = {strongMask, sameMask};
  for (const ZuImage* m : masks) {
    if (!m || !m->imageData) return ZU_RESULT_NULL;
    // A mask may have a row step of its own, unlike the gradients, since its rows are addressed
    // separately.
    if (!isMask(m) || m->width != fdx->width || m->height != fdx->height ||
        m->widthStep < m->width)
      return ZU_RESULT_BAD_ARG;
  }
  return ZU_RESULT_OK;
}

const int8_t* gradRow(const ZuImage* img, int y) {
  // Widening before the multiplication keeps the offset of a large image from overflowing int.
  return reinterpret_cast<const int8_t*>(img->imageData) +
         static_cast<ptrdiff_t>(y) * img->widthStep;
}

uint8_t* maskRow(ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

// Common signature of the plain and NEON row functions: four gradient pointers, their shared step,
// the width and two mask rows.
typedef void (*RowFn)(const int8_t*, const int8_t*, const int8_t*, const int8_t*, ptrdiff_t, int,
                      uint8_t*, uint8_t*);

zuEngineResult runRows(RowFn row, const ZuImage* fdx, const ZuImage* fdy, const ZuImage* bdx,
                       const ZuImage* bdy, ZuImage* strongMask, ZuImage* sameMask) {
  const zuEngineResult r = checkAll(fdx, fdy, bdx, bdy, strongMask, sameMask);
  if (r != ZU_RESULT_OK) return r;
  const int w = fdx->width, h = fdx->height;
  // No interior pixel: nothing to test.
  if (h < 3 || w < 3) return ZU_RESULT_OK;
  // The gradient pointers start one row above the mask row, as the kernel reaches the row below
  // through the step. With h = 5, y runs from 1 to 3 and gradient rows 0 to 4 are covered.
  for (int y = 1; y <= h - 2; ++y) {
    row(gradRow(fdx, y - 1), gradRow(fdy, y - 1), gradRow(bdx, y - 1), gradRow(bdy, y - 1),
        fdx->widthStep, w, maskRow(strongMask, y), maskRow(sameMask, y));
  }
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuTextureChange_TestPixel(int divisor, const ZuImage* fdx, const ZuImage* fdy,
                                         const ZuImage* bdx, const ZuImage* bdy, int x, int y,
                                         int energyThreshold, int frameEnergyOnly, int* changed,
                                         int* strong, int* same) {
  const zuEngineResult r = checkGradients(fdx, fdy, bdx, bdy);
  if (r != ZU_RESULT_OK) return r;
  if (!changed) return ZU_RESULT_NULL;
  // For a width of 10, x may be 1 to 8. Images under 3 pixels either way have no valid position
  // and fail here.
  if (divisor == 0 || x < 1 || y < 1 || x > fdx->width - 2 || y > fdx->height - 2)
    return ZU_RESULT_BAD_ARG;
  // Offset of the upper left neighbour: x = 5, y = 3 and a step of 64 give 2 * 64 + 4 = 132. One
  // offset serves all four images because checkGradients requires equal steps.
  const ptrdiff_t o = static_cast<ptrdiff_t>(y - 1) * fdx->widthStep + (x - 1);
  zuTextureSums sums;
  zuTextureChange_PixelSums(reinterpret_cast<const int8_t*>(fdx->imageData) + o,
                            reinterpret_cast<const int8_t*>(fdy->imageData) + o,
                            reinterpret_cast<const int8_t*>(bdx->imageData) + o,
                            reinterpret_cast<const int8_t*>(bdy->imageData) + o, fdx->widthStep,
                            &sums);
  zuTextureChange_Judge(sums, divisor, energyThreshold, frameEnergyOnly, changed, strong, same);
  return ZU_RESULT_OK;
}

zuEngineResult zuTextureChange_Compute(const ZuImage* fdx, const ZuImage* fdy,
                                       const ZuImage* bdx, const ZuImage* bdy,
                                       ZuImage* strongMask, ZuImage* sameMask) {
#if ZU_HAVE_NEON
  // The NEON form needs both compile-time support and the run-time switch; otherwise the plain
  // rows run.
  if (zuSimd_IsActive())
    return zuTextureChange_ComputeNeon(fdx, fdy, bdx, bdy, strongMask, sameMask);
#endif
  return runRows(zuTextureChangeRow, fdx, fdy, bdx, bdy, strongMask, sameMask);
}

#if ZU_HAVE_NEON
zuEngineResult zuTextureChange_ComputeNeon(const ZuImage* fdx, const ZuImage* fdy,
                                           const ZuImage* bdx, const ZuImage* bdy,
                                           ZuImage* strongMask, ZuImage* sameMask) {
  // The run-time switch is not consulted here, so a direct call uses the NEON rows regardless.
  return runRows(zuTextureChangeRow_neon, fdx, fdy, bdx, bdy, strongMask, sameMask);
}
#endif
