// Small helpers shared by the fall detector's sources: image rows, an object's label, engine
// time differences for int-ms features, box overlaps and the bottom margin of a box.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLDETECTOR_INTERNAL_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLDETECTOR_INTERNAL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "ObjectDetection/zuObject.h"
#include "zuEngineClock.h"
#include "zuImage.h"

// Row y of an image as T (const T for reading).
template <typename T>
T* zuFallRow(const ZuImage* img, int64_t y) {
  return reinterpret_cast<T*>(img->imageData + static_cast<ptrdiff_t>(y) * img->widthStep);
}

// The object's value in the 16-bit label image (id + 1); 0 (the background) for no object or an
// id outside 0 .. kZuObjectMaxId.
inline uint16_t zuFallLabelOf(const zuObject* o) {
  return o != nullptr && o->id >= 0 && o->id <= kZuObjectMaxId ? static_cast<uint16_t>(o->id + 1)
                                                               : 0;
}

// Whole ms from then to now, saturated to an int32 feature slot.
inline int32_t zuFallMsSince(uint32_t then, uint32_t now) {
  return static_cast<int32_t>(std::min<uint32_t>(zuEngineClock_Diff(then, now), INT32_MAX));
}

// (overlap width - 1) x (overlap height - 1) of two boxes that intersect, -1 when they do not.
inline int64_t zuFallOverlapArea(const ZuRect& a, const ZuRect& b) {
  const int64_t ow = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) -
                     std::max<int64_t>(a.x, b.x);
  const int64_t oh = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) -
                     std::max<int64_t>(a.y, b.y);
  if (ow <= 0 || oh <= 0) return -1;
  return (ow - 1) * (oh - 1);
}

// trunc(100 (H - (y + h)) / H): how far the box bottom lies above the frame bottom, in percent.
inline int64_t zuFallBottomMarginPercent(const ZuRect& box, int H) {
  return 100 * (int64_t{H} - (int64_t{box.y} + box.height)) / H;
}

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLDETECTOR_INTERNAL_H
