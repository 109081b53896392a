// The blob array helpers: records are appended zero-filled, so a new blob never inherits
// tracker words or a colour from earlier contents of the memory.
#include "ObjectDetection/zuBlob.h"

#include <algorithm>
#include <cstddef>

#include "ObjectDetection/zuRegionLabeler.h"

// Turns labelled regions into blob records and a matching 8-bit label image, keeping blob i in
// step with pixel value i + 1. The image is written first; then the array is emptied and refilled
// one box at a time. An append that fails part-way therefore leaves a complete image beside a
// shorter array.
zuEngineResult zuBlobArray_AppendBox(zuDynArray* blobs, const ZuRect* box) {
  if (blobs == nullptr || box == nullptr) return ZU_RESULT_NULL;
  const zuBlob blob = blobWithBox(*box);
  return zuDynArray_Append(blobs, &blob);
}

zuEngineResult zuBlobArray_Clear(zuDynArray* blobs) {
  if (blobs == nullptr) return ZU_RESULT_NULL;
  return zuDynArray_SetCount(blobs, 0);
}

zuEngineResult zuBlobArray_FromRegions(const zuRegionLabeler* labeler, zuDynArray* blobs,
                                       ZuImage* blobLabels) {
  if (labeler == nullptr || labeler->labels == nullptr || labeler->regions == nullptr ||
      blobs == nullptr || blobLabels == nullptr)
    return ZU_RESULT_NULL;
  const ZuImage* labels = labeler->labels;
  if (blobLabels->imageData == nullptr || labels->imageData == nullptr) return ZU_RESULT_NULL;
  if (blobLabels->depth != IPL_DEPTH_8U || blobLabels->nChannels != 1 ||
      blobLabels->width != labels->width || blobLabels->height != labels->height)
    return ZU_RESULT_BAD_ARG;
  // Final labels are 1 .. regionCount; those past the 8-bit range are cleared.
  const int n = std::min<int>(labeler->regionCount, kZuBlobMaxLabels);
  for (int y = 0; y < labels->height; ++y) {
    // widthStep counts bytes, so the row offset is added before the cast to 16-bit labels.
    // Widening y first keeps the product from overflowing int on large images.
    const uint16_t* src = reinterpret_cast<const uint16_t*>(
        labels->imageData + static_cast<ptrdiff_t>(y) * labels->widthStep);
    uint8_t* dst = reinterpret_cast<uint8_t*>(blobLabels->imageData) +
                   static_cast<ptrdiff_t>(y) * blobLabels->widthStep;
    // With 300 regions n is 255: label 255 is kept and 257 becomes 0, where the cast alone would
    // wrap it to 1 and merge it into the first blob.
    for (int x = 0; x < labels->width; ++x)
      dst[x] = src[x] <= n ? static_cast<uint8_t>(src[x]) : 0;
  }
  zuBlobArray_Clear(blobs);
  // Region k carries label k + 1, so appending in index order to the emptied array is what ties
  // each blob to its pixels.
  for (int k = 0; k < n; ++k) {
    const zuRegion& g = labeler->regions[k];
    const ZuRect box{g.x, g.y, g.width, g.height};
    const zuEngineResult r = zuBlobArray_AppendBox(blobs, &box);
    if (r != ZU_RESULT_OK) return r;
  }
  return ZU_RESULT_OK;
}
