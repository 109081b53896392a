// Helpers shared by the sources of the validation manager (not part of its interface).
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUVALIDATEMGRUTIL_H
#define ZU_ENGINE_OBJECTDETECTION_ZUVALIDATEMGRUTIL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuImage.h"

namespace zu_validate {

// The instance data of a bound module, or null.
inline zuAllData* boundData(const zuValidateMgr* module) {
  if (module == nullptr || module->allData == nullptr) return nullptr;
  zuAllData* data = module->allData;
  if (data->inputData == nullptr || data->commonData == nullptr) return nullptr;
  return data;
}

// Columns [x0, x1) and rows [y0, y1) of a box inside a width x height frame; empty when the box
// misses the frame or has no extent. Computed in 64 bits so no box overflows.
struct Span {
  int x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

inline Span clipSpan(const ZuRect& box, int width, int height) {
  const int64_t x0 = std::max<int64_t>(box.x, 0);
  const int64_t y0 = std::max<int64_t>(box.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{box.x} + box.width, width);
  const int64_t y1 = std::min<int64_t>(int64_t{box.y} + box.height, height);
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(std::max(x1, x0)),
          static_cast<int>(std::max(y1, y0))};
}

// An 8-bit image of at least the frame size with the given channel count.
inline bool fits8U(const ZuImage* image, int width, int height, int channels) {
  return image != nullptr && image->imageData != nullptr && image->depth == IPL_DEPTH_8U &&
         image->nChannels == channels && image->width >= width && image->height >= height;
}

// The current frame and its background, colour (3 channels) or gray (1), both covering the
// frame; false when either is missing or too small.
inline bool frameAndBackground(zuAllData* data, int channels, int width, int height,
                               ZuImage** frame, ZuImage** background) {
  const bool color = channels == 3;
  const zuEngineResult f = color ? zuCommonStorage_GetColorImage(data, frame)
                                 : zuCommonStorage_GetGrayImage(data, frame);
  if (f != ZU_RESULT_OK) return false;
  const zuEngineResult b = color ? zuCommonStorage_GetBackgroundImage(data, background)
                                 : zuCommonStorage_GetBackgroundGrayImage(data, background);
  return b == ZU_RESULT_OK && fits8U(*frame, width, height, channels) &&
         fits8U(*background, width, height, channels);
}

// A label image (8U or 16U, one channel) covering the frame.
inline bool fitsLabels(const ZuImage* labels, int width, int height) {
  return labels != nullptr && labels->imageData != nullptr && labels->nChannels == 1 &&
         (labels->depth == IPL_DEPTH_8U || labels->depth == IPL_DEPTH_16U) &&
         labels->width >= width && labels->height >= height;
}

// Reads the label image's row as unsigned values.
struct LabelRow {
  const uint8_t* row8;
  const uint16_t* row16;
  uint32_t at(int x) const { return row8 != nullptr ? row8[x] : row16[x]; }
};

inline LabelRow labelRow(const ZuImage* labels, int y) {
  const char* row = labels->imageData + static_cast<ptrdiff_t>(y) * labels->widthStep;
  if (labels->depth == IPL_DEPTH_8U) return {reinterpret_cast<const uint8_t*>(row), nullptr};
  return {nullptr, reinterpret_cast<const uint16_t*>(row)};
}

inline const uint8_t* row8(const ZuImage* image, int y) {
  return reinterpret_cast<const uint8_t*>(image->imageData) +
         static_cast<ptrdiff_t>(y) * image->widthStep;
}

// Calls visit(frameRow, backgroundRow, x) for each pixel of a clipped box whose label-image value
// is value.
template <typename Visit>
void forRegionPixels(const ZuImage* labels, uint32_t value, const Span& span,
                     const ZuImage* frame, const ZuImage* background, Visit&& visit) {
  for (int y = span.y0; y < span.y1; ++y) {
    const LabelRow lr = labelRow(labels, y);
    const uint8_t* f = row8(frame, y);
    const uint8_t* b = row8(background, y);
    for (int x = span.x0; x < span.x1; ++x) {
      if (lr.at(x) == value) visit(f, b, x);
    }
  }
}

// Foreground pixels of a clipped box, and those of them set in a second mask.
inline void countMaskOverlap(const ZuImage* fg, const ZuImage* mask, const Span& span, int64_t* f,
                             int64_t* e) {
  *f = 0;
  *e = 0;
  for (int y = span.y0; y < span.y1; ++y) {
    const uint8_t* fr = row8(fg, y);
    const uint8_t* mr = row8(mask, y);
    for (int x = span.x0; x < span.x1; ++x) {
      if (fr[x] == 0) continue;
      ++*f;
      *e += mr[x] != 0 ? 1 : 0;
    }
  }
}

// The label-image value of region label; a negative label names no pixel.
inline uint32_t regionValue(int label) {
  return label >= 0 ? static_cast<uint32_t>(label) + 1u : UINT32_MAX;
}

// Camera view 1 with field of view 2.
inline bool wideView(const zuInputData* s) {
  return s->cameraView == 1 && s->cameraFieldOfView == 2;
}

}  // namespace zu_validate

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUVALIDATEMGRUTIL_H
