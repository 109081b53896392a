#include "ObjectDetection/zuObjectStateMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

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

namespace {

bool isPlane(const ZuImage* img, int W, int H) {
  return img != nullptr && img->imageData != nullptr && img->nChannels == 1 &&
         (img->depth == IPL_DEPTH_8U || img->depth == IPL_DEPTH_8S) && img->width == W &&
         img->height == H;
}

cv::Mat view(const ZuImage* img, const cv::Rect& r) {
  const int type = img->depth == IPL_DEPTH_8S ? CV_8S : CV_8U;
  return cv::Mat(img->height, img->width, type, img->imageData,
                 static_cast<size_t>(img->widthStep))(r);
}

double ringEnergy(const ZuImage* gx, const ZuImage* gy, const cv::Rect& r, const cv::Mat& ring) {
  cv::Mat fx, fy;
  view(gx, r).convertTo(fx, CV_64F);
  view(gy, r).convertTo(fy, CV_64F);
  cv::Mat e = fx.mul(fx) + fy.mul(fy);
  e.setTo(0, ring == 0);
  return cv::sum(e)[0];
}

}  // namespace

zuEngineResult zuObject_EdgeVerdict(const ZuImage* frame, const ZuImage* background,
                                    const ZuImage* foreground, const ZuImage* frameGx,
                                    const ZuImage* frameGy, const ZuImage* backgroundGx,
                                    const ZuImage* backgroundGy, ZuRect box, int sensitivity,
                                    int* result) {
  if (!frame || !background || !frameGx || !frameGy || !backgroundGx || !backgroundGy || !result)
    return ZU_RESULT_NULL;
  const int W = frame->width, H = frame->height;
  for (const ZuImage* img : {frame, background, frameGx, frameGy, backgroundGx, backgroundGy})
    if (!isPlane(img, W, H)) return ZU_RESULT_BAD_ARG;
  if (frame->depth != IPL_DEPTH_8U || background->depth != IPL_DEPTH_8U ||
      (foreground && (!isPlane(foreground, W, H) || foreground->depth != IPL_DEPTH_8U)))
    return ZU_RESULT_BAD_ARG;
  *result = 2;
  const Span s = clip(static_cast<int64_t>(box.x) - 5, static_cast<int64_t>(box.y) - 5,
                      static_cast<int64_t>(box.width) + 10, static_cast<int64_t>(box.height) + 10,
                      W, H);
  if (s.x1 <= s.x0 || s.y1 <= s.y0) return ZU_RESULT_OK;
  const cv::Rect r(s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0);
  const int t = sensitivity > 0 ? 100 - std::min(sensitivity, 100) : 100;
  cv::Mat c;
  cv::absdiff(view(background, r), view(frame, r), c);
  cv::threshold(c, c, t, 255, cv::THRESH_BINARY);
  if (foreground) cv::bitwise_or(c, view(foreground, r), c);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(c, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  int best = -1;
  int64_t bestArea = -1;
  for (size_t i = 0; i < contours.size(); ++i) {
    if (contours[i].empty()) continue;
    const cv::Rect b = cv::boundingRect(contours[i]);
    const int64_t area = static_cast<int64_t>(b.width) * b.height;
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
  }
  if (best < 0) return ZU_RESULT_OK;
  c.setTo(0);
  cv::drawContours(c, contours, best, cv::Scalar(255), cv::FILLED);
  cv::Mat work, inner;
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::dilate(c, work, k);
  cv::erode(work, inner, k, cv::Point(-1, -1), 2);
  cv::Mat ring;
  cv::absdiff(inner, work, ring);
  const double frameEnergy = ringEnergy(frameGx, frameGy, r, ring);
  const double backgroundEnergy = ringEnergy(backgroundGx, backgroundGy, r, ring);
  *result = backgroundEnergy < frameEnergy ? 1 : 2;
  return ZU_RESULT_OK;
}
