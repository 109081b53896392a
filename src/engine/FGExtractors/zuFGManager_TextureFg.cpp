// The texture foreground extractor: context, settings, the per-frame step, the modes, the
// texture test, the label growth and the region vote.
#include "FGExtractors/zuFGManager_TextureFg.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <opencv2/imgproc/imgproc_c.h>

#include "FGExtractors/zuFGManager_TextureFg_rows.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_simd.h"

namespace {

// Refines a foreground mask by comparing the gradient structure of the frame with that of the
// background, of the previous frame, or of both in turn. Process hands the common mask to Extract,
// which picks the gradient source by mode, lets TestFrame fill the change masks and ages, and then
// votes per region or merges the strong mask. The context owns its masks and the previous
// gradients, while current gradients, clock and contour memory come from the shared engine data.
// SetVideoFormat has to bind the context first, and the frame gradients are saved after the test
// so that the next step compares against them.
constexpr int kTestAge = 20;  // 10-ms units of the recent-change mask

// Covers the three pointers that the helpers below follow unchecked; the storage inside the common
// data is not covered, so VoteContours tests that itself.
bool isBound(const zuFGManager_TextureFg* t) {
  return t && t->allData && t->allData->inputData && t->allData->commonData;
}

// A usable image: a valid header with pixels and a size.
bool isMade(const ZuImage* img) {
  return img && img->nSize == static_cast<int>(sizeof(IplImage)) && img->imageData &&
         img->width > 0 && img->height > 0;
}

bool isImage(const ZuImage* img, int w, int h, int depth) {
  if (!isMade(img) || img->width != w || img->height != h || img->depth != depth ||
      img->nChannels != 1)
    return false;
  // The mask drops the sign flag of the depth: IPL_DEPTH_8S gives 8 bits, so 1 byte per pixel, and
  // a 16U row of 320 pixels needs 640 bytes. The 64-bit products keep a large header from
  // overflowing the comparison.
  const int64_t row = static_cast<int64_t>(w) * ((depth & 255) / 8);
  return img->widthStep >= row &&
         static_cast<int64_t>(img->imageSize) >= static_cast<int64_t>(img->widthStep) * h;
}

// The slot is null afterwards in every case, so calling this on an empty slot or twice is
// harmless.
void releaseImage(ZuImage** img) {
  if (isMade(*img)) zuImageAlloc_Release(img);
  *img = nullptr;
}

// The old image goes first, so its content is lost even when the new one cannot be made; the slot
// is then null.
zuEngineResult makeZeroed(ZuImage** slot, int w, int h, int depth) {
  releaseImage(slot);
  if (zuImageAlloc_Create(slot, w, h, depth, 1) != ZU_RESULT_OK || !isMade(*slot)) {
    *slot = nullptr;
    return ZU_RESULT_NO_MEMORY;
  }
  return ZU_RESULT_OK;
}

// Makes the image when it is missing or of another size.
zuEngineResult ensureImage(ZuImage** slot, int w, int h, int depth) {
  if (isImage(*slot, w, h, depth)) return ZU_RESULT_OK;
  return makeZeroed(slot, w, h, depth);
}

// Clears the row padding too, and counts bytes by the stride, so it fits every depth.
void zero(ZuImage* img) {
  std::memset(img->imageData, 0, static_cast<size_t>(img->widthStep) * img->height);
}

// Does no range check: the caller keeps y within the height and picks T to match the depth. Rows
// are reached through the stride because they may carry padding.
template <typename T>
T* rowOf(const ZuImage* img, int y) {
  return reinterpret_cast<T*>(img->imageData + static_cast<ptrdiff_t>(y) * img->widthStep);
}

// Goes row by row because the strides may differ. It copies one byte per pixel, which suits the 8U
// masks and 8S gradients but not the 16U ages.
void copyMask(const ZuImage* src, ZuImage* dst) {
  for (int y = 0; y < src->height; ++y)
    std::memcpy(rowOf<uint8_t>(dst, y), rowOf<uint8_t>(src, y), static_cast<size_t>(src->width));
}

int internalW(const zuFGManager_TextureFg* t) { return t->allData->commonData->internalWidth; }
int internalH(const zuFGManager_TextureFg* t) { return t->allData->commonData->internalHeight; }

// A negative setting turns into a huge unsigned number, which Extract treats as an unknown mode.
uint32_t mode(const zuFGManager_TextureFg* t) {
  return static_cast<uint32_t>(t->allData->inputData->prop161);
}

bool withStrongMasks(uint32_t m) { return m == kZuTextureAddStrong || m == kZuTextureOnlyStrong; }

// One erosion or dilation with the 3 x 3 square, in place.
zuEngineResult morph(ZuImage* img, bool erode) {
  // A null kernel means the 3 x 3 square. The exception is turned into a result code here so that
  // it does not leave through the callers.
  try {
    if (erode)
      cvErode(img, img, nullptr, 1);
    else
      cvDilate(img, img, nullptr, 1);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

// The frame or background gradient pair of the per-frame storage.
typedef zuEngineResult (*GradientGetter)(zuAllData*, ZuImage**);
// The second getter is called only after the first succeeded, so both outputs may be used only
// when the result is OK.
zuEngineResult gradients(zuAllData* d, GradientGetter gx, GradientGetter gy, ZuImage** x,
                         ZuImage** y) {
  zuEngineResult r = gx(d, x);
  if (r == ZU_RESULT_OK) r = gy(d, y);
  return r;
}

}  // namespace

// ---- lifecycle ----

zuEngineResult zuFGManager_TextureFg_Create(zuFGManager_TextureFg** slot) {
  // Whatever the slot held is overwritten without being released; on an error it keeps its old
  // value.
  if (!slot) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuFGManager_TextureFg));
  if (!p) return ZU_RESULT_NO_MEMORY;
  std::memset(p, 0, sizeof(zuFGManager_TextureFg));
  *slot = static_cast<zuFGManager_TextureFg*>(p);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_TextureFg_Release(zuFGManager_TextureFg** slot) {
  if (!slot || !*slot) return ZU_RESULT_OK;
  zuFGManager_TextureFg_Clear(*slot);
  // The pool takes a void**, so the pointer goes through a local of that type rather than a cast
  // of the typed slot.
  void* p = *slot;
  zuMemFree(&p);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_TextureFg_Clear(zuFGManager_TextureFg* t) {
  if (!t) return ZU_RESULT_NULL;
  for (ZuImage** img : {&t->changedMask, &t->contourMask, &t->voteMask, &t->sameMask,
                        &t->strongMask, &t->labelMap, &t->previousGradX, &t->previousGradY,
                        &t->changeAge, &t->recentChangeMask})
    releaseImage(img);
  // Has to come after the releases, since it wipes the pointers they need. With the binding gone,
  // the steps return ZU_RESULT_NULL until SetVideoFormat runs again.
  std::memset(t, 0, sizeof(*t));
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_TextureFg_SetDefaults(zuInputData* s) {
  if (!s) return ZU_RESULT_NULL;
  s->prop160 = 0;
  s->prop161 = kZuTexturePreviousVote;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_TextureFg_SetVideoFormat(zuFGManager_TextureFg* t, zuAllData* data) {
  if (!t || !data || !data->inputData || !data->commonData) return ZU_RESULT_NULL;
  // Clear zeroes the whole context, so the parameters and the binding must be set after it. If an
  // image below cannot be made, the context stays bound and TestFrame reports the missing image.
  zuFGManager_TextureFg_Clear(t);
  t->energyDivisor = 900;
  t->energyFactor = 20;
  t->allData = data;
  const int w = data->commonData->internalWidth, h = data->commonData->internalHeight;
  zuEngineResult r = makeZeroed(&t->previousGradX, w, h, IPL_DEPTH_8S);
  if (r == ZU_RESULT_OK) r = makeZeroed(&t->previousGradY, w, h, IPL_DEPTH_8S);
  if (r == ZU_RESULT_OK) r = makeZeroed(&t->changedMask, w, h, IPL_DEPTH_8U);
  if (r == ZU_RESULT_OK) r = makeZeroed(&t->changeAge, w, h, IPL_DEPTH_16U);
  if (r == ZU_RESULT_OK) r = makeZeroed(&t->recentChangeMask, w, h, IPL_DEPTH_8U);
  return r;
}

// ---- properties ----

zuEngineResult zuFGManager_TextureFg_SetProperty(zuInputData* s, int id, const void* cell) {
  if (!s || !cell) return ZU_RESULT_NULL;
  if (id == 160) {
    std::memcpy(&s->prop160, cell, 4);
    return ZU_RESULT_OK;
  }
  if (id == 161) {
    float f;
    std::memcpy(&f, cell, 4);
    // The upper bound is 2^32, which keeps the cast below defined. 3.9 is stored as 3 and -2 as 0;
    // values above 4 are stored as well, and Extract then leaves the mask alone.
    if (!std::isfinite(f) || f >= 4294967296.0f) return ZU_RESULT_BAD_ARG;
    const uint32_t v = f <= 0.0f ? 0u : static_cast<uint32_t>(f);
    std::memcpy(&s->prop161, &v, 4);
    return ZU_RESULT_OK;
  }
  return ZU_RESULT_NOT_SUPPORTED;
}

zuEngineResult zuFGManager_TextureFg_GetProperty(const zuInputData* s, int id, void* cell) {
  if (!s || !cell) return ZU_RESULT_NULL;
  if (id == 160) {
    std::memcpy(cell, &s->prop160, 4);
    return ZU_RESULT_OK;
  }
  if (id == 161) {
    // A value stored by SetProperty came from a truncated float, so it converts back without
    // rounding.
    const float f = static_cast<float>(static_cast<uint32_t>(s->prop161));
    std::memcpy(cell, &f, 4);
    return ZU_RESULT_OK;
  }
  return ZU_RESULT_NOT_SUPPORTED;
}

// ---- per frame ----

zuEngineResult zuFGManager_TextureFg_Process(zuFGManager_TextureFg* t) {
  if (!isBound(t)) return ZU_RESULT_NULL;
  zuAllData* d = t->allData;
  if (d->inputData->prop160 == 0) return ZU_RESULT_OK;
  // Must precede the copies below: once the previous gradients hold this frame's, the test would
  // compare the frame with itself. If it fails, the older gradients stay in place.
  zuEngineResult r = zuFGManager_TextureFg_Extract(t, d->commonData->fgMask);
  if (r != ZU_RESULT_OK) return r;
  ZuImage *gx = nullptr, *gy = nullptr;
  r = gradients(d, zuCommonStorage_GetGradientX8, zuCommonStorage_GetGradientY8, &gx, &gy);
  if (r != ZU_RESULT_OK) return r;
  const int w = internalW(t), h = internalH(t);
  if (!isImage(gx, w, h, IPL_DEPTH_8S) || !isImage(gy, w, h, IPL_DEPTH_8S) ||
      !isImage(t->previousGradX, w, h, IPL_DEPTH_8S) ||
      !isImage(t->previousGradY, w, h, IPL_DEPTH_8S))
    return -3;
  copyMask(gx, t->previousGradX);
  copyMask(gy, t->previousGradY);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_TextureFg_Extract(zuFGManager_TextureFg* t, ZuImage* fg) {
  if (!isBound(t)) return ZU_RESULT_NULL;
  const int w = internalW(t), h = internalH(t);
  if (!isImage(fg, w, h, IPL_DEPTH_8U)) return -3;
  if (!isImage(t->voteMask, w, h, IPL_DEPTH_8U) &&
      makeZeroed(&t->voteMask, w, h, IPL_DEPTH_8U) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  zuAllData* d = t->allData;
  const uint32_t m = mode(t);
  // Unknown modes are not an error; the mask passes through unchanged.
  if (m > kZuTexturePreviousVote) return ZU_RESULT_OK;
  zuEngineResult r;
  if (m == kZuTexturePrevious || m == kZuTexturePreviousVote) {
    // In mode 4 this run matters through the ages: the second test rewrites changedMask but builds
    // on the same changeAge, so recentChangeMask ends up marking changes against either source.
    r = zuFGManager_TextureFg_TestFrame(t, kTestAge, t->previousGradX, t->previousGradY);
    if (r != ZU_RESULT_OK || m == kZuTexturePrevious) return r;
  }
  ZuImage *bx = nullptr, *by = nullptr;
  r = gradients(d, zuCommonStorage_GetBackgroundGradientX8, zuCommonStorage_GetBackgroundGradientY8,
                &bx, &by);
  if (r != ZU_RESULT_OK) return r;
  r = zuFGManager_TextureFg_TestFrame(t, kTestAge, bx, by);
  if (r != ZU_RESULT_OK) return r;
  if (m == kZuTextureVote || m == kZuTexturePreviousVote)
    return zuFGManager_TextureFg_VoteContours(t, fg);
  // The strong mask does not exist yet when TestFrame returned early, before the first processed
  // frame; the foreground then stays as it was.
  if (!isImage(t->strongMask, w, h, IPL_DEPTH_8U)) return ZU_RESULT_OK;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = rowOf<uint8_t>(fg, y);
    const uint8_t* q = rowOf<uint8_t>(t->strongMask, y);
    if (m == kZuTextureAddStrong) {
      for (int x = 0; x < w; ++x) p[x] = static_cast<uint8_t>(p[x] | q[x]);
    } else {
      std::memcpy(p, q, static_cast<size_t>(w));
    }
  }
  return ZU_RESULT_OK;
}

// Runs the row test over the interior pixels, ages the earlier changes by the elapsed time, cleans
// the masks and derives recentChangeMask. It reads the mode from the settings itself to decide on
// the strong and same masks.
zuEngineResult zuFGManager_TextureFg_TestFrame(zuFGManager_TextureFg* t, int age,
                                               const ZuImage* sx, const ZuImage* sy) {
  if (!isBound(t)) return ZU_RESULT_NULL;
  zuAllData* d = t->allData;
  const zuCommonData* c = d->commonData;
  ZuImage *fx = nullptr, *fy = nullptr;
  zuEngineResult r =
      gradients(d, zuCommonStorage_GetGradientX8, zuCommonStorage_GetGradientY8, &fx, &fy);
  if (r != ZU_RESULT_OK) return r;
  // Returns before the clock, ages and test count are touched, so the first real test still starts
  // the timing.
  if (c->processedFrames == 0) return ZU_RESULT_OK;
  const int w = internalW(t), h = internalH(t);
  // The row function steps through all four images with one stride, so their strides must be equal
  // as well as their sizes.
  const ZuImage* grads[4] = {fx, fy, sx, sy};
  for (const ZuImage* g : grads)
    if (!isImage(g, w, h, IPL_DEPTH_8S) || g->widthStep != fx->widthStep) return -3;
  if (!isImage(t->changedMask, w, h, IPL_DEPTH_8U) || !isImage(t->changeAge, w, h, IPL_DEPTH_16U) ||
      !isImage(t->recentChangeMask, w, h, IPL_DEPTH_8U))
    return -3;
  if (t->energyDivisor == 0) return -3;

  // Modes 1 and 2: the strong and same masks, and the motion-cell grid for the energy flag.
  const bool masks = withStrongMasks(mode(t));
  int cellCols = 0, cellRows = 0;
  if (masks) {
    if (ensureImage(&t->strongMask, w, h, IPL_DEPTH_8U) != ZU_RESULT_OK ||
        ensureImage(&t->sameMask, w, h, IPL_DEPTH_8U) != ZU_RESULT_OK ||
        ensureImage(&t->labelMap, w, h, IPL_DEPTH_8U) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
    // The rows skip the image border and may skip ignored pixels, so without clearing, marks from
    // an earlier test would stay there and feed the growth.
    zero(t->strongMask);
    zero(t->sameMask);
    ZuImage* cells = nullptr;
    // Only the grid's width and height are used here, not its cell values.
    r = zuCommonStorage_GetMotionCellMask(d, &cells);
    if (r != ZU_RESULT_OK) return r;
    if (!isMade(cells)) return -3;
    cellCols = cells->width;
    cellRows = cells->height;
  }

  // Elapsed time in 10-ms units; the remainder carries over.
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->clock, &now);
  if (t->testCount == 0) {
    t->lastTestMs = now;
    t->carryMs = 0;
  }
  // The unsigned difference stays right when the millisecond clock wraps. With 7 ms carried and 36
  // ms passed, 43 ms give 4 units and carry 3, so short frame intervals are not lost.
  const uint64_t elapsed = static_cast<uint64_t>(t->carryMs) + (now - t->lastTestMs);
  const uint32_t units = static_cast<uint32_t>(elapsed / 10);
  t->carryMs = static_cast<uint32_t>(elapsed % 10);

  // Cells of the 16.16 fixed-point grid; a neighbourhood spans two cells when its first and
  // last column (row) fall into different cells.
  const int64_t stepX = w > 0 ? (static_cast<int64_t>(cellCols) << 16) / w : 0;
  const int64_t stepY = h > 0 ? (static_cast<int64_t>(cellRows) << 16) / h : 0;
  uint8_t* spans = nullptr;
  if (masks) {
    // The label map is free until the growth: its row 0 holds the column flags.
    spans = rowOf<uint8_t>(t->labelMap, 0);
    for (int x = 1; x <= w - 2; ++x)
      spans[x] = (((x - 1) * stepX) >> 16) != (((x + 1) * stepX) >> 16) ? 1 : 0;
  }
  const ZuImage* ignore = c->ignoreMask;
  // An ignore mask of another size or depth is left out of the test rather than reported as an
  // error.
  const bool useIgnore = d->inputData->ignoreMaskEnabled && isImage(ignore, w, h, IPL_DEPTH_8U);

  void (*rowFn)(const zuTextureFgRow&) = zuTextureFgTestRow;
#if ZU_HAVE_NEON
  const bool neon = zuSimd_IsActive() != 0;
  if (neon) rowFn = zuTextureFgTestRow_neon;
#else
  const bool neon = false;
#endif
  zuTextureFgRow row{};
  row.stride = fx->widthStep;
  row.width = w;
  row.divisor = t->energyDivisor;
  // With the factor 20 the threshold is 2000. The plain row then needs 1100 E >= 2001^2 = 4004001,
  // so a pixel counts as energetic from E = 3641 on. As 51 x 900 exceeds 2000, weaker pixels
  // cannot be marked changed.
  row.energyThreshold = t->energyFactor * 100;
  row.units = units;
  row.spanColumns = spans;
  for (int y = 1; y <= h - 2; ++y) {
    // The pointers start one row above y; the row function reaches the row below by adding twice
    // the stride. That is why y runs from 1 to h - 2.
    row.fdx = rowOf<const int8_t>(fx, y - 1);
    row.fdy = rowOf<const int8_t>(fy, y - 1);
    row.sdx = rowOf<const int8_t>(sx, y - 1);
    row.sdy = rowOf<const int8_t>(sy, y - 1);
    row.ignore = useIgnore && !neon ? rowOf<const uint8_t>(ignore, y) : nullptr;
    row.changed = rowOf<uint8_t>(t->changedMask, y);
    row.age = rowOf<uint16_t>(t->changeAge, y);
    // A null strong pointer also tells the plain row to write no same mask and to disregard the
    // cell flags.
    row.strong = masks ? rowOf<uint8_t>(t->strongMask, y) : nullptr;
    row.same = masks ? rowOf<uint8_t>(t->sameMask, y) : nullptr;
    row.rowSpansCells = masks && (((y - 1) * stepY) >> 16) != (((y + 1) * stepY) >> 16);
    rowFn(row);
  }
  t->lastTestMs = now;

  // Erosion followed by dilation removes specks that cannot hold a 3 x 3 square. The ages were
  // written before this, so such specks still appear in recentChangeMask.
  r = morph(t->changedMask, true);
  if (r == ZU_RESULT_OK) r = morph(t->changedMask, false);
  if (r == ZU_RESULT_OK && masks) {
    // These two are eroded but not dilated; the growth spreads what is left from these seeds.
    r = morph(t->strongMask, true);
    if (r == ZU_RESULT_OK) r = morph(t->sameMask, true);
    if (r == ZU_RESULT_OK) r = zuFGManager_TextureFg_GrowLabels(t);
  }
  if (r != ZU_RESULT_OK) return r;

  // For age 20 the limit is 65515: a pixel changed 19 units ago has 65516 and is marked, one
  // changed 20 units ago is not. The clamp keeps the subtraction from wrapping.
  const uint32_t recent = 65535u - static_cast<uint32_t>(std::max(0, std::min(age, 65535)));
  for (int y = 0; y < h; ++y) {
    const uint16_t* a = rowOf<const uint16_t>(t->changeAge, y);
    uint8_t* m = rowOf<uint8_t>(t->recentChangeMask, y);
    for (int x = 0; x < w; ++x) m[x] = a[x] > recent ? 255 : 0;
  }
  // Reached only when every step succeeded. While the count is 0, the next test restarts the clock
  // with no elapsed time.
  ++t->testCount;
  return ZU_RESULT_OK;
}

// Spreads both labels one pixel per pass into unlabelled pixels, then rewrites the two masks from
// the labels. Labelled pixels keep their label, so the masks come out disjoint.
zuEngineResult zuFGManager_TextureFg_GrowLabels(zuFGManager_TextureFg* t) {
  if (!isBound(t)) return ZU_RESULT_NULL;
  const int w = internalW(t), h = internalH(t);
  if (!isImage(t->labelMap, w, h, IPL_DEPTH_8U) || !isImage(t->strongMask, w, h, IPL_DEPTH_8U) ||
      !isImage(t->sameMask, w, h, IPL_DEPTH_8U))
    return -3;
  ZuImage* L = t->labelMap;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = rowOf<const uint8_t>(t->strongMask, y);
    const uint8_t* m = rowOf<const uint8_t>(t->sameMask, y);
    uint8_t* l = rowOf<uint8_t>(L, y);
    for (int x = 0; x < w; ++x) l[x] = s[x] ? 1 : (m[x] ? 2 : 0);
  }
  // Labels given in a pass are written as 4 (strong) and 8 (same): the low two bits of the
  // neighbours' OR see only the labels from before the pass, so the OR may be taken over the
  // row as it is being rewritten. A row is turned back into 1 and 2 once the pass has gone two
  // rows further (nothing reads it any more in this pass). A pass that labels nothing ends the
  // growth: every later pass would label nothing either.
  const int passes = static_cast<int>(std::min(w, h) * 0.04);
  auto settle = [&](int y) {
    uint8_t* l = rowOf<uint8_t>(L, y);
    for (int x = 1; x <= w - 2; ++x) l[x] = l[x] > 2 ? static_cast<uint8_t>(l[x] >> 2) : l[x];
  };
  constexpr int kChunk = 256;
  for (int pass = 0; pass < passes && h >= 3 && w >= 3; ++pass) {
    int labelled = 0;
    for (int y = 1; y <= h - 2; ++y) {
      const uint8_t* up = rowOf<const uint8_t>(L, y - 1);
      const uint8_t* down = rowOf<const uint8_t>(L, y + 1);
      uint8_t* l = rowOf<uint8_t>(L, y);
      for (int x0 = 1; x0 <= w - 2; x0 += kChunk) {
        // For w = 600 the chunks start at 1, 257 and 513, the last with 86 columns ending at 598,
        // so the two extra columns of the buffer stay inside the row.
        const int n = std::min(kChunk, w - 1 - x0);  // columns x0 .. x0 + n - 1
        uint8_t column[kChunk + 2];                  // vertical ORs of columns x0 - 1 .. x0 + n
        for (int i = 0; i < n + 2; ++i) {
          const int x = x0 - 1 + i;
          column[i] = static_cast<uint8_t>(up[x] | l[x] | down[x]);
        }
        for (int i = 0; i < n; ++i) {
          // Three adjacent column values cover the whole 3 x 3 neighbourhood. Strong wins over
          // same: an OR of 3 gives 4.
          const int o = (column[i] | column[i + 1] | column[i + 2]) & 3;
          const uint8_t given = (o & 1) ? 4 : ((o & 2) ? 8 : 0);
          uint8_t& v = l[x0 + i];
          labelled += v == 0 && given != 0;
          v = v == 0 ? given : v;
        }
      }
      if (y >= 2) settle(y - 1);
    }
    // The loop settles a row only after the next one is done, so the last interior row is still
    // open here.
    settle(h - 2);
    if (labelled == 0) break;
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* l = rowOf<const uint8_t>(L, y);
    uint8_t* s = rowOf<uint8_t>(t->strongMask, y);
    uint8_t* m = rowOf<uint8_t>(t->sameMask, y);
    for (int x = 0; x < w; ++x) {
      s[x] = l[x] == 1 ? 255 : 0;
      m[x] = l[x] == 2 ? 255 : 0;
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_TextureFg_VoteContours(zuFGManager_TextureFg* t, ZuImage* fg) {
  if (!isBound(t)) return ZU_RESULT_NULL;
  const int w = internalW(t), h = internalH(t);
  if (!isImage(fg, w, h, IPL_DEPTH_8U) || !isImage(t->changedMask, w, h, IPL_DEPTH_8U) ||
      !isImage(t->voteMask, w, h, IPL_DEPTH_8U))
    return -3;
  zuCommonStorage* st = t->allData->commonData->storage;
  CvMemStorage* mem = st ? st->memStorage : nullptr;
  if (!mem) return -3;
  if (ensureImage(&t->contourMask, w, h, IPL_DEPTH_8U) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  ZuImage* work = t->contourMask;
  // cvFindContours may change its input, so it works on a copy; the foreground itself is still
  // needed for the counts below.
  copyMask(fg, work);
  zero(t->voteMask);
  CvSeq* first = nullptr;
  int found = 0;
  try {
    found = cvFindContours(work, mem, &first, sizeof(CvContour), CV_RETR_EXTERNAL,
                           CV_CHAIN_APPROX_SIMPLE, cvPoint(0, 0));
    zero(work);
    for (CvSeq* contour = found > 0 ? first : nullptr; contour; contour = contour->h_next) {
      const CvRect box = cvBoundingRect(contour, 0);
      // Skipping before the drawing leaves the work image zero, and with no votes the region
      // vanishes at the final copy.
      if (box.width <= 2 || box.height <= 2) continue;
      // Level 0 draws this contour without its siblings. Filling also covers holes, hence the
      // separate checks against the foreground below.
      cvDrawContours(work, contour, cvScalarAll(255), cvScalarAll(255), 0, CV_FILLED, 8,
                     cvPoint(0, 0));
      const int x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
      const int x1 = std::min(box.x + box.width, w), y1 = std::min(box.y + box.height, h);
      int f = 0, changed = 0;
      int minX = w, maxX = -1, minY = h, maxY = -1;
      for (int y = y0; y < y1; ++y) {
        const uint8_t* in = rowOf<const uint8_t>(work, y);
        const uint8_t* p = rowOf<const uint8_t>(fg, y);
        const uint8_t* q = rowOf<const uint8_t>(t->changedMask, y);
        for (int x = x0; x < x1; ++x) {
          if (!in[x]) continue;
          f += p[x] != 0;
          if (q[x]) {
            ++changed;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
          }
        }
      }
      float support = 0.0f;
      // Without a changed pixel the extents still hold their start values, whose two negative
      // differences would multiply to a large positive area. Changes within a single row or column
      // give support 0.
      if (changed > 0)
        support = static_cast<float>((maxX - minX) * (maxY - minY)) /
                  static_cast<float>(box.width * box.height) * static_cast<float>(changed) /
                  static_cast<float>(std::max(f, 1));
      // In a 20 x 10 box with 150 foreground pixels, 90 changed ones with extents of 15 and 8 give
      // 0.6 x 0.6 = 0.36, and the region stays whole. With 30 changed and extents of 9 and 5 it is
      // 0.225 x 0.2 = 0.045, so just the changed pixels stay.
      const bool whole = support > 0.1f;
      for (int y = y0; y < y1; ++y) {
        uint8_t* in = rowOf<uint8_t>(work, y);
        const uint8_t* p = rowOf<const uint8_t>(fg, y);
        const uint8_t* q = rowOf<const uint8_t>(t->changedMask, y);
        uint8_t* v = rowOf<uint8_t>(t->voteMask, y);
        for (int x = x0; x < x1; ++x) {
          if (in[x] && p[x] && (whole || q[x])) v[x] = 255;
          in[x] = 0;  // the work image is zero again for the next region
        }
      }
    }
  } catch (const cv::Exception&) {
    // The foreground has not been written yet at this point, so a failure leaves it unchanged.
    cvClearMemStorage(mem);
    return ZU_RESULT_FAIL;
  }
  copyMask(t->voteMask, fg);
  // The contours live in this shared storage, so no contour pointer may be used after this, and
  // nothing else kept there survives the call.
  cvClearMemStorage(mem);
  return ZU_RESULT_OK;
}
