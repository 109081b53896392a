// Fuzz target: arbitrary foreground masks through the blob extraction methods and the blob
// stage's validation pass.
//
// Input: width (2 bytes, 1..640), height (2 bytes, 1..480), a method byte (bits 2..4 pick the
// blob mode: 0 by the low bit, 1 the labelling method, 0 contours; 1 to 5 the modes 2, 4, 5, 6
// and 7; bit 1 moment boxes), a pattern byte (0: the rest of the input repeated as mask pixels;
// 1: a checkerboard of the cell size in the next byte with the rest flipping cells) and the
// pixel bytes; the second foreground mask is the mask shifted two pixels left. Whatever the mask,
// no crash or sanitizer report, every label of the label image names a blob of the array (after
// detection, after the merge pass and after validation), and every blob left after validation
// has a box inside the frame with width and height of at least 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuBlobDetector_CT.h"
#include "ObjectDetection/zuBlobManager.h"
#include "ObjectDetection/zuBlobMerge.h"
#include "ObjectDetection/zuRegionLabeler.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkLabels(const zuCommonData* c) {
  const ZuImage* l = c->blobLabels;
  const int n = c->blobList->count;
  for (int y = 0; y < l->height; ++y) {
    const uint8_t* row =
        reinterpret_cast<const uint8_t*>(l->imageData) + static_cast<ptrdiff_t>(y) * l->widthStep;
    for (int x = 0; x < l->width; ++x) check(row[x] <= n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int w = 1 + ((data[0] | (data[1] << 8)) % 640);
  const int h = 1 + ((data[2] | (data[3] << 8)) % 480);
  const int method = data[4];
  const int pattern = data[5] & 1;
  const uint8_t* pixels = data + 6;
  const size_t count = size - 6;

  zuAllData* all = nullptr;
  check(zuAllData_Create(&all) == 1);
  zuAllData_SetDefaults(all->inputData);
  zuBlobManager_SetDefaults(all->inputData);
  static const int kModes[8] = {0, 2, 4, 5, 6, 7, 0, 0};
  const int selector = (method >> 2) & 7;
  all->inputData->prop303 = selector == 0 ? ((method & 1) != 0 ? 1 : 0) : kModes[selector];
  all->inputData->prop301 = (method & 2) != 0 ? 1 : 0;
  zuCommonData* c = all->commonData;
  c->internalWidth = w;
  c->internalHeight = h;
  ZuImage* bgr = nullptr;
  zuBlobManager* manager = nullptr;
  if (zuImageAlloc_Create(&c->fgMask, w, h, IPL_DEPTH_8U, 1) == 1 &&
      zuImageAlloc_Create(&c->blobLabels, w, h, IPL_DEPTH_8U, 1) == 1 &&
      zuImageAlloc_Create(&c->fgMask2, w, h, IPL_DEPTH_8U, 1) == 1 &&
      zuImageAlloc_Create(&bgr, w, h, IPL_DEPTH_8U, 3) == 1 &&
      zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2) == 1 &&
      zuBlobManager_Create(&manager) == 1 && zuBlobManager_SetVideoFormat(manager, all) == 1) {
    ZuImage* m = c->fgMask;
    const int cell = pattern == 1 && count > 0 ? 1 + pixels[0] % 8 : 1;
    size_t k = pattern == 1 ? 1 : 0;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = reinterpret_cast<uint8_t*>(m->imageData) + static_cast<ptrdiff_t>(y) * m->widthStep;
      for (int x = 0; x < w; ++x) {
        uint8_t v = 0;
        if (pattern == 0) {
          v = count > 0 ? pixels[(static_cast<size_t>(y) * w + x) % count] : 0;
        } else {
          const bool on = (((x / cell) + (y / cell)) & 1) == 0;
          const bool flip = count > k && (pixels[(k + static_cast<size_t>(y) * w + x) % count] & 31) == 0;
          v = on != flip ? 255 : 0;
        }
        row[x] = v;
      }
    }
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(m->imageData) +
                           static_cast<ptrdiff_t>(y) * m->widthStep;
      uint8_t* dst = reinterpret_cast<uint8_t*>(c->fgMask2->imageData) +
                     static_cast<ptrdiff_t>(y) * c->fgMask2->widthStep;
      for (int x = 0; x < w; ++x) dst[x] = src[x + 2 < w ? x + 2 : w - 1];
    }
    bool detected = zuBlobDetector_CT_Process(manager->detector) == 1;
    if (detected) {
      checkLabels(c);
      check(c->blobList->count <= kZuBlobMaxLabels);
      detected = zuBlobManager_RunMergePass(manager, all->inputData->prop303) == 1;
    }
    if (detected) {
      checkLabels(c);
      check(c->blobList->count <= kZuBlobMaxLabels);
      const int r = zuBlobManager_ValidateBlobsWith(manager, bgr);
      if (r == 1) {
        checkLabels(c);
        for (int i = 0; i < c->blobList->count; ++i) {
          void* p = nullptr;
          check(zuDynArray_GetAt(c->blobList, i, &p) == 1);
          const ZuRect& b = static_cast<zuBlob*>(p)->box;
          check(b.x >= 0 && b.y >= 0 && b.width >= 1 && b.height >= 1 && b.x + b.width <= w &&
                b.y + b.height <= h);
        }
      }
    }
  }
  zuBlobManager_Release(&manager);
  zuImageAlloc_Release(&bgr);
  zuAllData_Release(&all);
  return 0;
}
