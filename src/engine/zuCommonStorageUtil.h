// Helpers shared by the sources of the per-frame storage (not part of its interface).
#ifndef ZU_ENGINE_ZUCOMMONSTORAGEUTIL_H
#define ZU_ENGINE_ZUCOMMONSTORAGEUTIL_H

#include <opencv2/core.hpp>

#include "zuCommonStorage.h"
#include "zuImageAlloc.h"

namespace zu_storage {

// The storage of an instance data block, or null when the block is not set up.
inline zuCommonStorage* storageOf(zuAllData* data) {
  if (!data || !data->inputData || !data->commonData) return nullptr;
  zuCommonStorage* s = data->commonData->storage;
  return s && s->ext ? s : nullptr;
}

inline bool isValid(const ZuImage* img) {
  return img && img->nSize == static_cast<int>(sizeof(IplImage)) && img->imageData &&
         img->width > 0 && img->height > 0;
}

inline bool isImage(const ZuImage* img, int depth, int channels) {
  return isValid(img) && img->depth == depth && img->nChannels == channels;
}

inline bool sameSize(const ZuImage* a, const ZuImage* b) {
  return a->width == b->width && a->height == b->height;
}

// Makes *slot an internal image of this geometry, re-creating it when it differs. 1 or -4.
inline zuEngineResult ensureImage(ZuImage** slot, int w, int h, int depth, int channels) {
  if (*slot && (*slot)->width == w && (*slot)->height == h && (*slot)->depth == depth &&
      (*slot)->nChannels == channels)
    return ZU_RESULT_OK;
  if (*slot) zuImageAlloc_Release(slot);
  *slot = nullptr;
  return zuImageAlloc_Create(slot, w, h, depth, channels) == ZU_RESULT_OK ? ZU_RESULT_OK
                                                                         : ZU_RESULT_NO_MEMORY;
}

inline void releaseImage(ZuImage** slot) {
  if (*slot) zuImageAlloc_Release(slot);
  *slot = nullptr;
}

inline int matType(const ZuImage* img) {
  int d = CV_8U;
  switch (static_cast<unsigned>(img->depth)) {
    case IPL_DEPTH_8S: d = CV_8S; break;
    case IPL_DEPTH_16U: d = CV_16U; break;
    case IPL_DEPTH_16S: d = CV_16S; break;
    case IPL_DEPTH_32S: d = CV_32S; break;
    case IPL_DEPTH_32F: d = CV_32F; break;
    default: break;
  }
  return CV_MAKETYPE(d, img->nChannels);
}

// A cv::Mat header over the image's pixels (no region of interest, no copy).
inline cv::Mat mat(const ZuImage* img) {
  return cv::Mat(img->height, img->width, matType(img), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// A cv::Mat header over rows [first, end) of the image.
inline cv::Mat rows(const ZuImage* img, int first, int end) {
  return cv::Mat(end - first, img->width, matType(img),
                 img->imageData + static_cast<ptrdiff_t>(first) * img->widthStep,
                 static_cast<size_t>(img->widthStep));
}

inline int internalWidth(const zuAllData* d) { return d->commonData->internalWidth; }
inline int internalHeight(const zuAllData* d) { return d->commonData->internalHeight; }

inline bool isBgrFormat(int fmt) { return fmt == 0 || fmt == 7; }

}  // namespace zu_storage

#endif  // ZU_ENGINE_ZUCOMMONSTORAGEUTIL_H
