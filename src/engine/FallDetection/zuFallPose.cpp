#include "FallDetection/zuFallPose.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"

namespace {

constexpr int kBandNotMeasured = 100000;
constexpr int kBottomBandPercent = 5;   // at most this far above the frame bottom: in the band
constexpr int kAboveBandPercent = 16;   // below this, and above the band: just above it
constexpr int kShrunkIntoBand = -100;   // area change of a box shrunk below half its largest
constexpr double kTextureShare = 0.3;   // changed texture needed under a box, of its area
constexpr double kOverlapShare = 0.75;  // overlap that hides an object behind another

// Percent of the internal height between the box bottom and the frame bottom (integer; negative
// for a box reaching below the frame).
int64_t bottomDistancePercent(const ZuRect& b, int H) {
  return 100 * (static_cast<int64_t>(H) - (static_cast<int64_t>(b.y) + b.height)) / H;
}

// w h, 0 for an empty box, at most INT_MAX (the largest area is kept in 32 bits).
int64_t boxArea(const ZuRect& b) {
  if (b.width <= 0 || b.height <= 0) return 0;
  return std::min<int64_t>(INT_MAX, static_cast<int64_t>(b.width) * b.height);
}

int clampToInt(int64_t v) {
  return static_cast<int>(std::min<int64_t>(INT_MAX, std::max<int64_t>(INT_MIN + 1, v)));
}

// Fewer than two other objects touch the box, and none covers 75 % of it.
bool isIsolated(const zuCommonData* c, const zuObject* object) {
  if (c->objectList == nullptr) return true;
  const ZuRect& b = object->blob.box;
  const double limit = kOverlapShare * static_cast<double>(boxArea(b));
  int count = 0, touching = 0;
  zuObjectList_GetCount(c->objectList, &count);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK || o == object ||
        o->id == object->id)
      continue;
    const ZuRect& q = o->blob.box;
    const int64_t ow = std::min<int64_t>(static_cast<int64_t>(b.x) + b.width,
                                         static_cast<int64_t>(q.x) + q.width) -
                       std::max(b.x, q.x);
    const int64_t oh = std::min<int64_t>(static_cast<int64_t>(b.y) + b.height,
                                         static_cast<int64_t>(q.y) + q.height) -
                       std::max(b.y, q.y);
    if (ow <= 0 || oh <= 0) continue;
    if (++touching >= 2) return false;
    if (static_cast<double>((ow - 1) * (oh - 1)) >= limit) return false;
  }
  return true;
}

// The changed-texture pixels under the box exceed 30 % of its area.
bool isOnChangedTexture(zuAllData* data, const ZuRect& b) {
  ZuImage* mask = nullptr;
  if (zuCommonStorage_GetTextureChangeMask(data, &mask) != ZU_RESULT_OK || mask == nullptr)
    return false;
  const zuCommonData* c = data->commonData;
  int64_t area = 0, sum = 0;
  int max = 0;
  if (zuFallDetector_MapRegionStats(mask, 0, c->internalWidth, c->internalHeight, &b, &area, &sum,
                                    &max) != ZU_RESULT_OK)
    return false;
  return static_cast<double>(area) > kTextureShare * static_cast<double>(boxArea(b));
}

}  // namespace

int zuFallDetector_BandAreaChange(zuFallDetector* detector, const zuObject* object,
                                  zuFallObjectState* state) {
  if (detector == nullptr || detector->data == nullptr || object == nullptr || state == nullptr)
    return kBandNotMeasured;
  const int H = detector->data->commonData->internalHeight;
  if (H < 1) return kBandNotMeasured;
  const ZuRect& box = object->blob.box;
  const int64_t b = bottomDistancePercent(box, H);
  const int64_t a = boxArea(box);
  if (b > kBottomBandPercent && b < kAboveBandPercent) {
    state->maxBandArea = clampToInt(std::max<int64_t>(state->maxBandArea, a));
    return kBandNotMeasured;
  }
  const int64_t m = state->maxBandArea;
  if (b <= kBottomBandPercent && a != 0 && m > 0)
    return clampToInt(m >= a ? 100 - 100 * m / a : 100 * a / m - 100);
  return kBandNotMeasured;
}

int zuFallDetector_IsCredible(zuFallDetector* detector, const zuObject* object,
                              zuFallObjectState* state) {
  if (detector == nullptr || detector->data == nullptr || object == nullptr || state == nullptr)
    return 0;
  zuAllData* data = detector->data;
  const int H = data->commonData->internalHeight;
  if (H < 1) return 0;
  const bool isolated = isIsolated(data->commonData, object);
  const bool textured = isolated && isOnChangedTexture(data, object->blob.box);
  // The bottom-band latch follows the object every time, whatever the other tests say.
  bool band = true;
  if (bottomDistancePercent(object->blob.box, H) > kBottomBandPercent) {
    state->bottomLatch = 1;
  } else if (zuFallDetector_BandAreaChange(detector, object, state) < kShrunkIntoBand) {
    state->bottomLatch = 0;
    band = false;
  } else {
    band = state->bottomLatch != 0;
  }
  return isolated && textured && band ? 1 : 0;
}
