#include "ObjectDetection/zuObjectStateMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ObjectDetection/zuObjectMotion.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"

namespace {

// [x0, x1) x [y0, y1) of a box clipped to W x H.
struct Span {
  int x0, y0, x1, y1;
};
Span clip(int64_t x, int64_t y, int64_t w, int64_t h, int W, int H) {
  Span s;
  s.x0 = static_cast<int>(std::min<int64_t>(std::max<int64_t>(x, 0), W));
  s.y0 = static_cast<int>(std::min<int64_t>(std::max<int64_t>(y, 0), H));
  s.x1 = static_cast<int>(std::max<int64_t>(std::min<int64_t>(x + w, W), s.x0));
  s.y1 = static_cast<int>(std::max<int64_t>(std::min<int64_t>(y + h, H), s.y0));
  return s;
}

uint8_t* row8(const ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}
const uint16_t* row16(const ZuImage* img, int y) {
  return reinterpret_cast<const uint16_t*>(img->imageData +
                                           static_cast<ptrdiff_t>(y) * img->widthStep);
}

void fillZeros(ZuImage* mask, const Span& s, uint8_t value) {
  for (int y = s.y0; y < s.y1; ++y) {
    uint8_t* m = row8(mask, y);
    for (int x = s.x0; x < s.x1; ++x)
      if (m[x] == 0) m[x] = value;
  }
}

bool isOld(const zuObject* o, uint32_t now, int32_t doubtMs) {
  const int64_t age = zuEngineClock_Diff(o->creationTime, now);
  return (age > doubtMs && o->ageFrames > 2) || o->confirmTime != o->creationTime;
}

}  // namespace

zuEngineResult zuObject_BuildStateMask(zuAllData* data, float durationMs, float secondMs, int flag,
                                       ZuImage* mask) {
  (void)secondMs;
  (void)flag;
  if (data == nullptr || data->commonData == nullptr || data->inputData == nullptr ||
      mask == nullptr)
    return ZU_RESULT_NULL;
  if (!std::isfinite(durationMs) || durationMs < 0.0f || !std::isfinite(secondMs) ||
      secondMs < 0.0f)
    return ZU_RESULT_BAD_ARG;
  const zuCommonData* c = data->commonData;
  if (mask->imageData == nullptr || mask->depth != IPL_DEPTH_8U || mask->nChannels != 1 ||
      mask->width != c->internalWidth || mask->height != c->internalHeight)
    return ZU_RESULT_BAD_ARG;
  const ZuImage* labels = c->objectLabels;
  const zuObjectList* list = c->objectList;
  if (list == nullptr || list->objects == nullptr || labels == nullptr ||
      labels->imageData == nullptr || labels->depth != IPL_DEPTH_16U || labels->nChannels != 1)
    return ZU_RESULT_OK;
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->clock, &now);
  const int W = std::min(mask->width, labels->width), H = std::min(mask->height, labels->height);
  const int32_t mode = data->inputData->bgLearnStationaryObjs;
  const uint32_t duration = static_cast<uint32_t>(std::min(durationMs, 4.0e9f));
  ZuImage* cells = nullptr;  // fetched on first use in cell mode
  bool cellsTried = false;
  for (int i = 0; i < list->objects->count; ++i) {
    const zuObject* o =
        reinterpret_cast<const zuObject*>(list->objects->data + i * sizeof(zuObject));
    const Span win = clip(static_cast<int64_t>(o->blob.box.x) - 1,
                          static_cast<int64_t>(o->blob.box.y) - 1,
                          static_cast<int64_t>(o->blob.box.width) + 2,
                          static_cast<int64_t>(o->blob.box.height) + 2, W, H);
    if (!isOld(o, now, data->inputData->objDoubtMsec)) {
      const int n = std::min<int>(std::max<int>(o->pathCount, 0), kZuObjectPathLength);
      for (int k = 0; k < n; ++k) {
        const zuPathEntry& p = o->path[k];
        fillZeros(mask, clip(p.boxX, p.boxY, p.boxWidth, p.boxHeight, W, H),
                  kZuObjectStateYoungFlagged);
      }
      fillZeros(mask, win, kZuObjectStateYoungFlagged);
      continue;
    }
    int state = kZuObjectStateYoung;
    if (zuObject_GetStationaryState(data, o, duration, &state) != ZU_RESULT_OK)
      state = kZuObjectStateYoung;
    if (state == kZuObjectStateYoung && o->validationPassed) state = kZuObjectStateYoungFlagged;
    const uint16_t label = static_cast<uint16_t>(o->id + 1);
    const bool cellMode = mode >= 2 && state != kZuObjectStateStationary;
    if (cellMode && mode > 2) continue;
    if (cellMode && !cellsTried) {
      cellsTried = true;
      const double d = std::min(1.1 * static_cast<double>(durationMs), 2.0e9);
      if (zuCommonStorage_GetMotionCellImage(data, &cells, static_cast<int>(d)) != ZU_RESULT_OK)
        cells = nullptr;
    }
    for (int y = win.y0; y < win.y1; ++y) {
      const uint16_t* l = row16(labels, y);
      uint8_t* m = row8(mask, y);
      const uint8_t* cr =
          cellMode && cells ? row8(cells, static_cast<int>(static_cast<int64_t>(y) *
                                                            cells->height / H))
                            : nullptr;
      for (int x = win.x0; x < win.x1; ++x) {
        if (l[x] != label) continue;
        if (!cellMode) {
          m[x] = static_cast<uint8_t>(state);
        } else {
          const bool active =
              cr != nullptr && cr[static_cast<int64_t>(x) * cells->width / W] != 0;
          m[x] = active ? kZuObjectStateCellActive : kZuObjectStateCellQuiet;
        }
      }
    }
  }
  return ZU_RESULT_OK;
}
