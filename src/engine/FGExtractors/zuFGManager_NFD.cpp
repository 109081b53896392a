// The frame-difference extractor: calm frame, change mask and the two roles.
#include "FGExtractors/zuFGManager_NFD.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_BFG_Internal.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

using zu_bfg::isImage;

namespace {

// Marks pixels that differ from a remembered still image, but only where motion was seen recently.
// The images are made and the engine data bound once by the format call, and the per-frame step
// refuses to run before that. Each step fetches the frame and two motion masks, turns the settings
// into two thresholds, and compares row by row, which also refreshes the still image. A final
// dilation goes either to the foreground mask or back into the change mask, depending on whether
// the block model is in charge.
uint8_t* rowOf(ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

// The matrix is a header over the image's own pixels, so OpenCV writes land in the image, which
// must outlive it.
cv::Mat matOf(ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8UC(img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// Rows are copied one by one because the two images may have different row strides.
void copyRows(ZuImage* src, ZuImage* dst, size_t bytes) {
  for (int y = 0; y < src->height; ++y) std::memcpy(rowOf(dst, y), rowOf(src, y), bytes);
}

// Repair mode: the foreground manager's block model is bound and the active extractor.
bool repairMode(zuAllData* d) {
  auto* fg = static_cast<zuFGManager*>(zu_bfg::engineModule(d, ZU_SLOT_FG_MANAGER));
  return fg && zuFGManager_GetBlockModel(fg) && d->inputData->prop114 == kZuFGBlock;
}

}  // namespace

int zuFGManager_NFD_ChangeThreshold(int sensitivity) {
  // Widening to 64 bits keeps the subtraction from overflowing; sensitivity 30 gives 70 and 120
  // gives 0.
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(100 - static_cast<int64_t>(sensitivity), 0), 100));
}

int zuFGManager_NFD_StrongThreshold(int sensitivity, int divisor) {
  // Sensitivity 60 and divisor 80 give 100 * 40 / 80 = 50. A zero divisor gives 0, and then any
  // difference at all counts as strong.
  return divisor != 0 ? 100 * zuFGManager_NFD_ChangeThreshold(sensitivity) / divisor : 0;
}

void zuFGManager_NFD_CompareRow(const uint8_t* bgr, uint8_t* calm, const uint8_t* motion150,
                                const uint8_t* motion100, uint8_t* change, uint8_t* strongMask,
                                int width, int s, int strong) {
  for (int x = 0; x < width; ++x) {
    const uint8_t* f = bgr + 3 * x;
    uint8_t* c = calm + 3 * x;
    uint8_t ch = 0, st = 0;
    // There are three cases: no motion at age 150 refreshes the calm pixel, motion at age 100
    // compares against it, and motion in the longer mask alone leaves it frozen with both outputs
    // 0.
    if (motion150[x] == 0) {
      c[0] = f[0];
      c[1] = f[1];
      c[2] = f[2];
    } else if (motion100[x]) {
      // The calm pixel is not updated here, so a moving object does not blend into its own
      // reference. The two tests are independent: a divisor above 100 puts strong below s, and a
      // pixel can then be strong without being changed.
      const int d = std::max({std::abs(f[0] - c[0]), std::abs(f[1] - c[1]), std::abs(f[2] - c[2])});
      if (d > s) ch = 255;
      if (d > strong) st = 255;
    }
    change[x] = ch;
    strongMask[x] = st;
  }
}

zuEngineResult zuFGManager_NFD_Create(zuFGManager_NFD** slot) {
  if (!slot) return ZU_RESULT_NULL;
  void* p = zuMemAlloc(sizeof(zuFGManager_NFD));
  if (!p) return ZU_RESULT_NO_MEMORY;
  // The zeroed record has null images and initialised 0, which keeps the per-frame step from
  // running until the format call.
  std::memset(p, 0, sizeof(zuFGManager_NFD));
  *slot = static_cast<zuFGManager_NFD*>(p);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_NFD_Release(zuFGManager_NFD** slot) {
  // An empty slot counts as success, so releasing twice does no harm.
  if (!slot || !*slot) return ZU_RESULT_OK;
  zuFGManager_NFD_Clear(*slot);
  void* p = *slot;
  zuMemFree(&p);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_NFD_Clear(zuFGManager_NFD* n) {
  if (!n) return ZU_RESULT_NULL;
  for (ZuImage** img : {&n->calmFrame, &n->motionMask150, &n->changeMask})
    zu_bfg::releaseImage(img);
  std::memset(n, 0, sizeof(*n));
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_NFD_SetDefaults(zuInputData* settings) {
  return settings ? ZU_RESULT_OK : ZU_RESULT_NULL;
}

zuEngineResult zuFGManager_NFD_SetVideoFormat(zuFGManager_NFD* n, zuAllData* d) {
  if (!n || !d || !d->inputData || !d->commonData) return ZU_RESULT_NULL;
  // A changed internal size is not picked up here; the record has to be cleared first.
  if (n->initialised) return ZU_RESULT_OK;
  zuFGManager_NFD_Clear(n);
  // The binding must follow the clear, which zeroes the whole record.
  n->allData = d;
  const int W = d->commonData->internalWidth, H = d->commonData->internalHeight;
  zuEngineResult r = zu_bfg::makeZeroed(&n->calmFrame, W, H, IPL_DEPTH_8U, 3);
  if (r == ZU_RESULT_OK) r = zu_bfg::makeZeroed(&n->motionMask150, W, H, IPL_DEPTH_8U, 1);
  if (r == ZU_RESULT_OK) r = zu_bfg::makeZeroed(&n->changeMask, W, H, IPL_DEPTH_8U, 1);
  if (r != ZU_RESULT_OK) {
    // Images made before the failure are released again, so no half-built record remains.
    zuFGManager_NFD_Clear(n);
    return ZU_RESULT_NO_MEMORY;
  }
  n->initialised = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_NFD_Process(zuFGManager_NFD* n) {
  if (!n) return ZU_RESULT_NULL;
  if (!n->initialised || !n->allData) return ZU_RESULT_FAIL;
  zuAllData* d = n->allData;
  zuCommonData* c = d->commonData;
  const int W = c->internalWidth, H = c->internalHeight;
  // The row loops below trust these sizes, so the geometry is checked before the first write.
  if (!isImage(n->calmFrame, W, H, IPL_DEPTH_8U, 3) || !isImage(n->changeMask, W, H, IPL_DEPTH_8U, 1) ||
      !isImage(n->motionMask150, W, H, IPL_DEPTH_8U, 1) || !isImage(c->fgMask, W, H, IPL_DEPTH_8U, 1) ||
      !isImage(c->fgMask2, W, H, IPL_DEPTH_8U, 1))
    return -3;
  ZuImage* bgr = nullptr;
  zuEngineResult r = zuCommonStorage_GetBgrImage(d, &bgr);
  if (r != ZU_RESULT_OK) return r;
  if (!isImage(bgr, W, H, IPL_DEPTH_8U, 3)) return -3;
  // The first frames seed the calm frame, which starts out black; without this, moving pixels
  // would be compared with black. The change mask and the second foreground mask are not touched.
  if (c->processedFrames < 2) {
    for (int y = 0; y < H; ++y) std::memset(rowOf(c->fgMask, y), 0, static_cast<size_t>(W));
    copyRows(bgr, n->calmFrame, static_cast<size_t>(W) * 3);
    return ZU_RESULT_OK;
  }
  ZuImage *m150 = nullptr, *m100 = nullptr;
  if ((r = zuCommonStorage_GetRecentMotionMask(d, 150, &m150, nullptr)) != ZU_RESULT_OK) return r;
  if (!isImage(m150, W, H, IPL_DEPTH_8U, 1)) return -3;
  // The age-100 mask may share the storage's image with the age-150 one: copy first.
  copyRows(m150, n->motionMask150, static_cast<size_t>(W));
  if ((r = zuCommonStorage_GetRecentMotionMask(d, 100, &m100, nullptr)) != ZU_RESULT_OK) return r;
  if (!isImage(m100, W, H, IPL_DEPTH_8U, 1)) return -3;
  const zuInputData* s = d->inputData;
  const int change = zuFGManager_NFD_ChangeThreshold(s->sensitivity);
  const int strong = zuFGManager_NFD_StrongThreshold(s->sensitivity, s->prop123);
  for (int y = 0; y < H; ++y)
    zuFGManager_NFD_CompareRow(rowOf(bgr, y), rowOf(n->calmFrame, y), rowOf(n->motionMask150, y),
                               rowOf(m100, y), rowOf(n->changeMask, y), rowOf(c->fgMask2, y), W,
                               change, strong);
  try {
    cv::Mat mask = matOf(n->changeMask);
    // The empty kernel means 3 x 3, so each mark grows by one pixel on every side. In repair mode
    // the foreground mask stays untouched; otherwise the change mask stays undilated.
    if (repairMode(d)) {
      cv::dilate(mask, mask, cv::Mat());
    } else {
      cv::Mat fg = matOf(c->fgMask);
      cv::dilate(mask, fg, cv::Mat());
    }
  } catch (const cv::Exception&) {
    // By now the calm frame and the second foreground mask have already been updated for this
    // frame.
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}
