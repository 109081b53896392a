// The blob stage. The validation pass marks a rejected blob by a box width of -1, refills every
// marked slot from the end of the array and rewrites the label image once through a table of
// new labels.
#include "ObjectDetection/zuBlobManager.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuBlobDetector_CT.h"
#include "ObjectDetection/zuBlobMerge.h"
#include "ObjectDetection/zuObjectColor.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineTuneMgr.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// MeasureBlob: no pixel of the label inside the grown box.
constexpr zuEngineResult kNoPixels = static_cast<zuEngineResult>(-3);

bool isImage(const ZuImage* img, int channels) {
  return img != nullptr && img->imageData != nullptr && img->depth == IPL_DEPTH_8U &&
         img->nChannels == channels && img->width > 0 && img->height > 0;
}

// The box grown by one pixel on each side and clipped to the image (as zuClipRect clips a
// rectangle whose far edge is inclusive, in 64-bit so that no box can overflow): inclusive
// column and row ranges; false when empty.
bool grownRange(const ZuImage* img, const ZuRect& box, int* x0, int* x1, int* y0, int* y1) {
  if (box.width < 0 || box.height < 0) return false;
  const int64_t left = std::max<int64_t>(int64_t{box.x} - 1, 0);
  const int64_t top = std::max<int64_t>(int64_t{box.y} - 1, 0);
  const int64_t right = std::min<int64_t>(int64_t{box.x} + box.width, img->width - 1);
  const int64_t bottom = std::min<int64_t>(int64_t{box.y} + box.height, img->height - 1);
  if (right < left || bottom < top) return false;
  *x0 = static_cast<int>(left);
  *y0 = static_cast<int>(top);
  *x1 = static_cast<int>(right);
  *y1 = static_cast<int>(bottom);
  return true;
}

// The box cut to the frame; false when nothing of it is left.
bool clipToFrame(ZuRect* box, int width, int height) {
  const int64_t x0 = std::max<int64_t>(box->x, 0), y0 = std::max<int64_t>(box->y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{box->x} + box->width, width);
  const int64_t y1 = std::min<int64_t>(int64_t{box->y} + box->height, height);
  if (x1 <= x0 || y1 <= y0) return false;
  *box = ZuRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                static_cast<int32_t>(y1 - y0)};
  return true;
}

void remapLabels(ZuImage* labels, const uint8_t map[256]) {
  for (int y = 0; y < labels->height; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(labels->imageData) +
                   static_cast<ptrdiff_t>(y) * labels->widthStep;
    for (int x = 0; x < labels->width; ++x) row[x] = map[row[x]];
  }
}

zuBlob* blobAt(zuDynArray* blobs, int i) {
  void* p = nullptr;
  zuDynArray_GetAt(blobs, i, &p);
  return static_cast<zuBlob*>(p);
}

}  // namespace

zuEngineResult zuBlobManager_Create(zuBlobManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuBlobManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuBlobManager));
  zuBlobManager* m = static_cast<zuBlobManager*>(record);
  if (zuBlobDetector_CT_Create(&m->detector) != ZU_RESULT_OK) {
    zuMemFree(&record);
    return ZU_RESULT_NO_MEMORY;
  }
  *slot = m;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_Release(zuBlobManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuBlobManager_Clear(*slot);
  zuBlobDetector_CT_Release(&(*slot)->detector);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop318 = 1;
  s->prop302 = 1;
  s->prop311 = 0;
  s->prop312 = 0;
  s->prop313 = 0;
  s->prop317 = 0;
  s->prop314 = 0;
  s->prop303 = 1;
  s->prop304 = 50;
  s->prop305 = 20;
  return zuBlobDetector_CT_SetDefaults(s);
}

zuEngineResult zuBlobManager_SetVideoFormat(zuBlobManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  zuBlobManager_Clear(module);
  module->allData = allData;
  if (module->detector == nullptr) return ZU_RESULT_NULL;
  const zuEngineResult r = zuBlobDetector_CT_SetVideoFormat(module->detector, allData);
  if (r != ZU_RESULT_OK) return r;
  return zuBlobMerge_SetVideoFormat(module);
}

zuEngineResult zuBlobManager_Clear(zuBlobManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (module->detector != nullptr) zuBlobDetector_CT_Clear(module->detector);
  zuBlobMerge_Clear(module);
  return ZU_RESULT_OK;
}

void zuBlobManager_ReplaceLabelInBox(ZuImage* labels, const ZuRect* box, int from, int to) {
  if (!isImage(labels, 1) || box == nullptr) return;
  int x0, x1, y0, y1;
  if (!grownRange(labels, *box, &x0, &x1, &y0, &y1)) return;
  for (int y = y0; y <= y1; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(labels->imageData) +
                   static_cast<ptrdiff_t>(y) * labels->widthStep;
    for (int x = x0; x <= x1; ++x)
      if (row[x] == from) row[x] = static_cast<uint8_t>(to);
  }
}

zuEngineResult zuBlobManager_MeasureBlob(const ZuImage* labels, const ZuImage* bgr, zuBlob* blob,
                                         int label) {
  if (labels == nullptr || bgr == nullptr || blob == nullptr) return ZU_RESULT_NULL;
  blob->centroidX = 0;
  blob->centroidY = 0;
  blob->pixelCount = 0;
  int x0, x1, y0, y1;
  if (!isImage(labels, 1) || !isImage(bgr, 3) || bgr->width != labels->width ||
      bgr->height != labels->height || !grownRange(labels, blob->box, &x0, &x1, &y0, &y1))
    return kNoPixels;
  static constexpr int kStart[3] = {0, 127, 254};
  int64_t sums[3][3] = {};
  int counts[3] = {0, 0, 0};
  int64_t sx = 0, sy = 0, n = 0;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* lrow = reinterpret_cast<const uint8_t*>(labels->imageData) +
                          static_cast<ptrdiff_t>(y) * labels->widthStep;
    const uint8_t* crow = reinterpret_cast<const uint8_t*>(bgr->imageData) +
                          static_cast<ptrdiff_t>(y) * bgr->widthStep;
    for (int x = x0; x <= x1; ++x) {
      if (lrow[x] != label) continue;
      const int rgb[3] = {crow[3 * x + 2], crow[3 * x + 1], crow[3 * x]};
      int best = 0, bestD = -1;
      for (int k = 0; k < 3; ++k) {
        int d = 0;
        for (int ch = 0; ch < 3; ++ch) d += (rgb[ch] - kStart[k]) * (rgb[ch] - kStart[k]);
        if (bestD < 0 || d < bestD) {
          bestD = d;
          best = k;
        }
      }
      for (int ch = 0; ch < 3; ++ch) sums[best][ch] += rgb[ch];
      ++counts[best];
      sx += x;
      sy += y;
      ++n;
    }
  }
  if (n == 0) return kNoPixels;
  int means[3][3];
  for (int k = 0; k < 3; ++k)
    for (int ch = 0; ch < 3; ++ch)
      means[k][ch] = counts[k] != 0 ? static_cast<int>(sums[k][ch] / counts[k]) : kStart[k];
  blob->pixelCount = static_cast<int32_t>(n);
  blob->centroidX = static_cast<float>(static_cast<double>(sx) / static_cast<double>(n));
  blob->centroidY = static_cast<float>(static_cast<double>(sy) / static_cast<double>(n));
  zuColorInfo_FromClusters(means, counts, &blob->color);
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_ValidateBlobsWith(zuBlobManager* module, const ZuImage* bgr) {
  if (module == nullptr || module->allData == nullptr || module->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuCommonData* c = module->allData->commonData;
  zuDynArray* blobs = c->blobList;
  ZuImage* labels = c->blobLabels;
  if (blobs == nullptr || labels == nullptr || bgr == nullptr) return ZU_RESULT_NULL;
  if (bgr->imageData == nullptr || bgr->imageSize < kZuBlobMinFrameBytes)
    return ZU_RESULT_NO_MEMORY;
  if (!isImage(labels, 1) || !isImage(bgr, 3) || bgr->width != labels->width ||
      bgr->height != labels->height)
    return ZU_RESULT_BAD_ARG;
  const int n = blobs->count;
  if (n <= 0) return 0;
  // New label of every old one: rejected blobs and values past the array become 0, a blob
  // moved from slot e to slot j takes j + 1. The map is applied to the whole image once, so a
  // pixel outside its blob's grown box (a moment box can cut pixels off) never keeps a label
  // that now names another blob.
  uint8_t map[256];
  for (int v = 0; v < 256; ++v) map[v] = v <= n ? static_cast<uint8_t>(v) : 0;
  int rejected = 0;
  for (int i = 0; i < n; ++i) {
    zuBlob* b = blobAt(blobs, i);
    const int label = i + 1;
    // A box cut by the frame edge keeps the part inside; a box with nothing inside, or one
    // whose label cannot exist in an 8-bit image, is refused before any pixel is read.
    const bool usable =
        label <= kZuBlobMaxLabels && clipToFrame(&b->box, labels->width, labels->height);
    int32_t accepted = 0;
    if (usable) {
      const zuEngineResult r = zuValidateMgr_ValidateBlob(c->validateMgr, &b->box, &accepted);
      if (r != ZU_RESULT_OK) return r;
    }
    if (!usable || accepted == 0 ||
        zuBlobManager_MeasureBlob(labels, bgr, b, label) != ZU_RESULT_OK) {
      if (label < 256) map[label] = 0;
      b->box.width = -1;
      ++rejected;
    }
  }
  int e = n;
  for (int j = 0; j < n; ++j) {
    if (blobAt(blobs, j)->box.width >= 0) continue;
    --e;
    while (e > j && blobAt(blobs, e)->box.width < 0) --e;
    if (e <= j) break;
    if (e + 1 < 256) map[e + 1] = static_cast<uint8_t>(j + 1);
    *blobAt(blobs, j) = *blobAt(blobs, e);
  }
  bool identity = true;
  for (int v = 0; v < 256 && identity; ++v) identity = map[v] == v;
  if (!identity) remapLabels(labels, map);
  if (c->tuneMgr != nullptr) c->tuneMgr->rejectedBlobs = rejected;
  if (rejected > 0) zuDynArray_SetCount(blobs, n - rejected);
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_ValidateBlobs(zuBlobManager* module) {
  if (module == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  ZuImage* bgr = nullptr;
  if (zuCommonStorage_GetBgrImage(module->allData, &bgr) != ZU_RESULT_OK || bgr == nullptr)
    return ZU_RESULT_NO_MEMORY;
  return zuBlobManager_ValidateBlobsWith(module, bgr);
}

zuEngineResult zuBlobManager_DropEmptyBlobs(zuBlobManager* module) {
  if (module == nullptr || module->allData == nullptr || module->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuCommonData* c = module->allData->commonData;
  zuDynArray* blobs = c->blobList;
  ZuImage* labels = c->blobLabels;
  if (blobs == nullptr || !isImage(labels, 1)) return ZU_RESULT_NULL;
  const int n = std::min<int>(blobs->count, kZuBlobMaxLabels);
  uint8_t map[256];
  for (int v = 0; v < 256; ++v) map[v] = static_cast<uint8_t>(v);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    zuBlob* b = blobAt(blobs, i);
    if (b->box.width < 1 || b->box.height < 1) {
      map[i + 1] = 0;
      continue;
    }
    map[i + 1] = static_cast<uint8_t>(kept + 1);
    if (kept != i) *blobAt(blobs, kept) = *b;
    ++kept;
  }
  if (kept == blobs->count) return ZU_RESULT_OK;
  remapLabels(labels, map);
  zuDynArray_SetCount(blobs, kept);
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_Process(zuBlobManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  zuAllData* all = module->allData;
  if (all == nullptr || all->inputData == nullptr || all->commonData == nullptr)
    return ZU_RESULT_OK;
  const zuInputData* s = all->inputData;
  zuCommonData* c = all->commonData;
  const bool validateOnly = s->prop303 == kZuBlobModeValidateOnly;
  if (s->prop318 == 0 || (!validateOnly && s->prop302 != 1)) {
    // Switched off: no blobs this frame, never a replay of an earlier frame's.
    if (c->blobList != nullptr) zuBlobArray_Clear(c->blobList);
    if (isImage(c->blobLabels, 1)) std::memset(c->blobLabels->imageData, 0,
                                               static_cast<size_t>(c->blobLabels->imageSize));
    return ZU_RESULT_OK;
  }
  if (!validateOnly && zuBlobDetector_CT_Process(module->detector) != 1) return ZU_RESULT_OK;
  // A failed merge pass leaves the frame's blobs as the detector gave them, unvalidated.
  if (!validateOnly && zuBlobManager_RunMergePass(module, s->prop303) != ZU_RESULT_OK)
    return ZU_RESULT_OK;
  if (zuBlobManager_ValidateBlobs(module) == ZU_RESULT_OK && s->prop477 != 0) {
    zuValidateMgr_FilterBrightBlobs(c->validateMgr);
    zuBlobManager_DropEmptyBlobs(module);
  }
  return ZU_RESULT_OK;
}
