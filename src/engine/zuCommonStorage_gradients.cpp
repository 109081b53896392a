// The per-frame storage's Sobel pairs of the smoothed luminance of the frame and of the
// background: a 16-bit pair with the full response and an 8-bit pair computed on the team.
#include "zuCommonStorage.h"
#include "zuCommonStorageUtil.h"
#include "zuGradient.h"

using namespace zu_storage;

namespace {

// Source of a pair. The builders below take it as an argument, so the frame's and the background's
// smoothed luminance go through the same code.
typedef zuEngineResult (*zuSourceGetter)(zuAllData*, ZuImage**);

// Fills both 16-bit slots from one source image. The two flags go up together and only after the
// gradient call succeeded, so after a failure the next getter call tries again instead of handing
// out half-made images.
zuEngineResult zuPair16(zuAllData* data, zuSourceGetter source, ZuImage** x, ZuImage** y,
                        int32_t* validX, int32_t* validY) {
  ZuImage* src = nullptr;
  // A failing source is reported unchanged, before either gradient slot is touched.
  zuEngineResult r = source(data, &src);
  if (r != ZU_RESULT_OK) return r;
  if (ensureImage(x, src->width, src->height, IPL_DEPTH_16S, 1) != 1 ||
      ensureImage(y, src->width, src->height, IPL_DEPTH_16S, 1) != 1)
    return ZU_RESULT_NO_MEMORY;
  r = zuComputeGradient16(src, *x, *y);
  if (r != ZU_RESULT_OK) return r;
  *validX = *validY = 1;
  return ZU_RESULT_OK;
}

// The 8-bit counterpart of zuPair16 with the same flag rule. The storage's data goes along to the
// banded routine, and the flags are raised once that call has returned.
zuEngineResult zuPair8(zuAllData* data, zuSourceGetter source, ZuImage** x, ZuImage** y,
                       int32_t* validX, int32_t* validY) {
  ZuImage* src = nullptr;
  zuEngineResult r = source(data, &src);
  if (r != ZU_RESULT_OK) return r;
  if (ensureImage(x, src->width, src->height, IPL_DEPTH_8S, 1) != 1 ||
      ensureImage(y, src->width, src->height, IPL_DEPTH_8S, 1) != 1)
    return ZU_RESULT_NO_MEMORY;
  r = zuComputeGradient8Banded(src, *x, *y, data);
  if (r != ZU_RESULT_OK) return r;
  *validX = *validY = 1;
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuCommonStorage_GetGradientX16(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  // Testing the X flag alone is enough here, since zuPair16 fills Y and raises its flag in the
  // same call.
  if (!s->gradX16Valid) {
    const zuEngineResult r = zuPair16(data, zuCommonStorage_GetSmoothedGrayImage, &s->gradX16,
                                      &s->gradY16, &s->gradX16Valid, &s->gradY16Valid);
    if (r != ZU_RESULT_OK) return r;
  }
  *image = s->gradX16;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetGradientY16(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  if (!s->gradY16Valid) {
    // With the X flag still up, the X getter would return its cached image at once and Y would go
    // out without having been computed. Should the recomputation fail, X counts as missing too.
    s->gradX16Valid = 0;  // the pair is computed together
    ZuImage* x = nullptr;
    const zuEngineResult r = zuCommonStorage_GetGradientX16(data, &x);
    if (r != ZU_RESULT_OK) return r;
  }
  *image = s->gradY16;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetGradientX8(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  // Both flags are tested, unlike in the 16-bit getter, because the Y8 getter relies on this one
  // call to bring its own half up to date.
  if (!s->gradX8Valid || !s->gradY8Valid) {
    const zuEngineResult r = zuPair8(data, zuCommonStorage_GetSmoothedGrayImage, &s->gradX8,
                                     &s->gradY8, &s->gradX8Valid, &s->gradY8Valid);
    if (r != ZU_RESULT_OK) return r;
  }
  *image = s->gradX8;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetGradientY8(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  // The X image is not used here, but the X8 getter refuses a null output pointer.
  ZuImage* x = nullptr;
  const zuEngineResult r = zuCommonStorage_GetGradientX8(data, &x);
  if (r != ZU_RESULT_OK) return r;
  *image = s->gradY8;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetBackgroundGradientX16(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  // Same scheme as for the frame, with the smoothed background as source and separate slots and
  // flags, so either pair can be current without the other.
  if (!s->bgGradX16Valid) {
    const zuEngineResult r =
        zuPair16(data, zuCommonStorage_GetSmoothedBackgroundGrayImage, &s->bgGradX16,
                 &s->bgGradY16, &s->bgGradX16Valid, &s->bgGradY16Valid);
    if (r != ZU_RESULT_OK) return r;
  }
  *image = s->bgGradX16;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetBackgroundGradientY16(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  if (!s->bgGradY16Valid) {
    // Forces the X getter past its cached image, so that it rebuilds both halves.
    s->bgGradX16Valid = 0;
    ZuImage* x = nullptr;
    const zuEngineResult r = zuCommonStorage_GetBackgroundGradientX16(data, &x);
    if (r != ZU_RESULT_OK) return r;
  }
  *image = s->bgGradY16;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetBackgroundGradientX8(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  // Covers the background Y8 getter as well, which has no flag test of its own.
  if (!s->bgGradX8Valid || !s->bgGradY8Valid) {
    const zuEngineResult r =
        zuPair8(data, zuCommonStorage_GetSmoothedBackgroundGrayImage, &s->bgGradX8,
                &s->bgGradY8, &s->bgGradX8Valid, &s->bgGradY8Valid);
    if (r != ZU_RESULT_OK) return r;
  }
  *image = s->bgGradX8;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetBackgroundGradientY8(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  // Only receives the X half; the call is made for its side effect on bgGradY8.
  ZuImage* x = nullptr;
  const zuEngineResult r = zuCommonStorage_GetBackgroundGradientX8(data, &x);
  if (r != ZU_RESULT_OK) return r;
  *image = s->bgGradY8;
  return ZU_RESULT_OK;
}
