/*
 * Measures an object against images and grids of the current frame: remembered downward motion,
 * labels, gradients, the motion mask and the scene model's expected sizes. Every step checks its
 * pointers with bound, and image rectangles are clipped as 64-bit spans before pixels are read.
 * Some results outlive the frame: the head match is kept in the object, while the edge balance and
 * the motion split peak are kept in the fall state. EdgeBalance must run before the history steps
 * that read edgeBalanceRing at the same entry.
 */
#include "FallDetection/zuFallImageFeatures.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "FallDetection/zuFallDetector_Internal.h"
#include "FallDetection/zuFallSignals.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuObjectMotion.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"

namespace {

// The integer division gives 58 ms, so a full fade of 255 units stands for 14790 ms.
constexpr int64_t kDownStepMs = 15000 / 255;  // one unit of the down-motion memory
constexpr int64_t kMotionWindowMs = 5000;     // half width of the motion age window
constexpr double kSplitPeakBound = 100.0;     // lower-half motion ratio that starts a peak

// A half-open pixel rectangle [x0, x1) x [y0, y1) in 64 bits, so that no corner overflows.
struct Span {
  int64_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Span spanOf(int64_t x, int64_t y, int64_t w, int64_t h) { return Span{x, y, x + w, y + h}; }

// Spans that do not meet come back with x0 >= x1 or y0 >= y1, so callers must test empty() before
// using the corners.
Span clipSpan(const Span& s, const Span& to) {
  return Span{std::max(s.x0, to.x0), std::max(s.y0, to.y0), std::min(s.x1, to.x1),
              std::min(s.y1, to.y1)};
}

// The narrowing keeps the values only for spans already clipped to a frame or an image.
ZuRect rectOf(const Span& s) {
  return ZuRect{static_cast<int32_t>(s.x0), static_cast<int32_t>(s.y0),
                static_cast<int32_t>(s.x1 - s.x0), static_cast<int32_t>(s.y1 - s.y0)};
}

// Must hold before frameOf or nowOf is called, as both follow these pointers without a check.
bool bound(const zuFallDetector* d) {
  return d != nullptr && d->usable && d->data != nullptr && d->data->commonData != nullptr &&
         d->data->inputData != nullptr;
}

// A negative frame size becomes 0, which makes the span empty rather than inverted.
Span frameOf(const zuFallDetector* d) {
  const zuCommonData* c = d->data->commonData;
  return Span{0, 0, std::max(c->internalWidth, 0), std::max(c->internalHeight, 0)};
}

uint32_t nowOf(const zuFallDetector* d) { return d->data->commonData->clock.nowMs; }

// Matching depth and channel count is what allows the callers to read a row through a typed
// pointer.
bool isImage(const ZuImage* img, int depth, int channels) {
  return img != nullptr && img->imageData != nullptr && img->depth == depth &&
         img->nChannels == channels && img->width > 0 && img->height > 0;
}

Span imageSpan(const ZuImage* img) { return Span{0, 0, img->width, img->height}; }

// The label the object's pixels carry in the label image; 0 (no pixel) for an id outside the
// list's range, so that a record without an id never claims the background.
// The (width, height) of a row grid of the scene model at a frame point, clamped to the grid.
// False for a malformed grid.
bool gridAt(const zuFallDetector* d, const ZuImage* grid, int64_t x, int64_t y, float* width,
            float* height) {
  const Span frame = frameOf(d);
  const int cx = static_cast<int>(std::clamp<int64_t>(x, INT_MIN, INT_MAX));
  const int cy = static_cast<int>(std::clamp<int64_t>(y, INT_MIN, INT_MAX));
  return zuFallDetector_GridValue(grid, static_cast<int>(frame.x1), static_cast<int>(frame.y1),
                                  cx, cy, width, height) == 1;
}

// Area of the map's non-zero cells inside the union of the rectangles (all inside the frame):
// the union is cut into row bands, each band into disjoint column runs.
zuEngineResult unionArea(const ZuImage* map, int W, int H, const std::vector<Span>& boxes,
                         int64_t* area) {
  *area = 0;
  // Boxes [0, 10) x [0, 10) and [5, 15) x [5, 15) give the edges 0, 5, 10, 15 and bands 10, 15 and
  // 10 wide. On a fully set map that is 50 + 75 + 50 = 175, so the shared 25 cells count once.
  std::vector<int64_t> edges;
  for (const Span& b : boxes) {
    edges.push_back(b.y0);
    edges.push_back(b.y1);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (size_t j = 0; j + 1 < edges.size(); ++j) {
    const int64_t y0 = edges[j], y1 = edges[j + 1];
    runs.clear();
    // Every top and bottom is an edge, so a box covers a band fully or not at all; no partial
    // cover has to be handled.
    for (const Span& b : boxes)
      if (b.y0 <= y0 && b.y1 >= y1) runs.emplace_back(b.x0, b.x1);
    std::sort(runs.begin(), runs.end());
    size_t i = 0;
    while (i < runs.size()) {
      int64_t x0 = runs[i].first, x1 = runs[i].second;
      // Sorted by left end, a run that starts at or before x1 overlaps or touches the current one
      // and extends it. Without the merge, shared columns would be counted twice.
      for (++i; i < runs.size() && runs[i].first <= x1; ++i) x1 = std::max(x1, runs[i].second);
      const ZuRect r = rectOf(Span{x0, y0, x1, y1});
      int64_t a = 0, s = 0;
      int m = 0;
      const zuEngineResult res = zuFallDetector_MapRegionStats(map, 0, W, H, &r, &a, &s, &m);
      if (res != ZU_RESULT_OK) return res;
      *area += a;
    }
  }
  return ZU_RESULT_OK;
}

// Mean of an 8-bit mask over a rectangle clipped to the mask; false when nothing is left.
bool maskMean(const ZuImage* mask, const Span& rect, double* mean) {
  // An empty result is reported as false, which also keeps the division below from a zero area.
  const Span s = clipSpan(rect, imageSpan(mask));
  if (s.empty()) return false;
  uint64_t sum = 0;
  for (int64_t y = s.y0; y < s.y1; ++y) {
    const uint8_t* p = zuFallRow<const uint8_t>(mask, y);
    for (int64_t x = s.x0; x < s.x1; ++x) sum += p[x];
  }
  *mean = static_cast<double>(sum) / static_cast<double>((s.x1 - s.x0) * (s.y1 - s.y0));
  return true;
}

}  // namespace

// Finds motion remembered above the box, estimates when it happened, and measures how much of it
// lies where the object's path ran at that time. The feature stays 0 whenever one of these stages
// finds nothing to go on.
zuEngineResult zuFallDetector_FallMotionCover(zuFallDetector* d, const zuObject* object,
                                              zuFallObjectState* state, float* f) {
  if (!bound(d) || object == nullptr || state == nullptr || f == nullptr) return ZU_RESULT_NULL;
  f[kZuFallFMotionCover] = 0.0f;
  const ZuRect& b = object->blob.box;
  const ZuImage* map = d->downMotionMaskedMap;
  const Span frame = frameOf(d);
  if (b.width <= 0 || b.height <= 0 || map == nullptr || frame.empty()) return ZU_RESULT_OK;
  const int W = static_cast<int>(frame.x1), H = static_cast<int>(frame.y1);
  const int64_t w = b.width, h = b.height, boxArea = w * h;

  // The region above the head: higher for a box that is wide for its pose.
  const double a = static_cast<double>(h) / static_cast<double>(w);
  const float* bounds = object->pose != 0 ? &d->aspectBounds[2] : &d->aspectBounds[0];
  const double lo = bounds[0], hi = bounds[1];
  // The division is reached only for lo < a < hi, so hi - lo is positive there. With bounds 1 and
  // 3, an aspect of 2 gives k = 1.5. Bounds that are not numbers fall through to the finite check
  // below.
  const double k = a <= lo ? 2.0 : a >= hi ? 1.0 : 2.0 - (a - lo) / (hi - lo);
  if (!std::isfinite(k)) return ZU_RESULT_OK;
  // The region starts k heights above the box and reaches 0.3 heights into it: y = 300, h = 100
  // and k = 1 give rows 200 to 329.
  int64_t top = b.y - static_cast<int64_t>(std::trunc(k * static_cast<double>(h)));
  int64_t height = static_cast<int64_t>(std::trunc((k + 0.3) * static_cast<double>(h)));
  if (top < 0) {
    // Takes away the rows above the frame so that the lower end stays put: top -50 with height 130
    // becomes top 0 with height 80.
    height += top;
    top = 0;
  }
  // May leave a height of 0 or less for a region at or below the frame bottom; the check after the
  // clipping catches that.
  if (top + height >= H) height = H - top - 1;
  const Span region = clipSpan(spanOf(b.x, top, w, height), frame);
  if (height <= 0 || region.empty()) return ZU_RESULT_OK;

  // How much remembered downward motion lies there, and how old it is.
  int64_t area = 0, sum = 0;
  int max = 0;
  const ZuRect r = rectOf(region);
  zuEngineResult res = zuFallDetector_MapRegionStats(map, 0, W, H, &r, &area, &sum, &max);
  if (res != ZU_RESULT_OK) return res;
  // Motion under one percent of the box area is ignored. As boxArea is at least 1, this also
  // returns for area 0, before the division by area.
  if (100 * area < boxArea) return ZU_RESULT_OK;
  // Mean fade of the non-zero cells, turned into ms. An area of 100 with a sum of 20500 gives 58 x
  // 5000 / 100 = 2900 ms, hence a window from 0 to 7900 ms.
  const int64_t age = kDownStepMs * (255 * area - sum) / area;
  double windowLo = static_cast<double>(std::max<int64_t>(0, age - kMotionWindowMs));
  const double windowHi = static_cast<double>(age + kMotionWindowMs);
  float still = 0.0f;
  zuObject_GetStationaryDuration(d->data, object, &still);
  if (still > windowHi) return ZU_RESULT_OK;  // the object was already still then
  // Path entries younger than the standstill show the resting object, so the window must not reach
  // into them.
  windowLo = std::max(windowLo, static_cast<double>(still));

  // The path entries of that time, oldest first in the path.
  const int n = std::clamp(object->pathCount, 0, static_cast<int>(kZuObjectPathLength));
  if (n < 2) return ZU_RESULT_OK;
  const uint32_t now = nowOf(d);
  auto ageOf = [&](int i) {
    return static_cast<double>(zuEngineClock_Diff(object->path[i].time, now));
  };
  // Widens the choice to one entry beyond each end of the window where there is one. For ages
  // 9000, 6000, 3000, 500 and a window of 1000 to 7000, first is 0 and last is 3, so motion
  // between two entries is bracketed.
  int first = 0, last = n - 1;
  for (int i = n - 1; i >= 0; --i)
    if (ageOf(i) > windowHi) {
      first = i;
      break;
    }
  for (int i = 0; i < n; ++i)
    if (ageOf(i) < windowLo) {
      last = i;
      break;
    }
  std::vector<Span> boxes;
  for (int i = first; i <= last; ++i) {
    const zuPathEntry& p = object->path[i];
    if (p.boxWidth <= 0 || p.boxHeight <= 0) continue;
    // A tenth of the shorter side: a 40 x 100 box grows by 4 at the left and top and by 8 at the
    // right and bottom.
    const int64_t e = static_cast<int64_t>(0.1 * std::min(p.boxWidth, p.boxHeight));
    // Left and top move out by e, right and bottom by 2e.
    const Span wide{int64_t{p.boxX} - e, int64_t{p.boxY} - e, int64_t{p.boxX} + p.boxWidth + 2 * e,
                    int64_t{p.boxY} + p.boxHeight + 2 * e};
    const Span s = clipSpan(wide, region);
    if (!s.empty()) boxes.push_back(s);
  }
  if (boxes.empty()) return ZU_RESULT_OK;
  int64_t covered = 0;
  res = unionArea(map, W, H, boxes, &covered);
  if (res != ZU_RESULT_OK) return res;
  // Whole percent of the box's own area. It can exceed 100, because the region may be more than
  // twice as high as the box.
  f[kZuFallFMotionCover] = static_cast<float>(100 * covered / boxArea);
  return ZU_RESULT_OK;
}

// Compares the height from the topmost object row to the box bottom with the height expected at
// the head. Just entry 0 of headShape is measured here; without a model it keeps its earlier
// value, and all five entries are copied to the features.
zuEngineResult zuFallDetector_HeadShape(zuFallDetector* d, zuObject* object,
                                        zuFallObjectState* state, float* f) {
  if (!bound(d) || object == nullptr || state == nullptr || f == nullptr) return ZU_RESULT_NULL;
  zuSceneModel* model = nullptr;
  const zuEngineResult res = zuCommonStorage_GetSceneModel(d->data, &model);
  if (res != ZU_RESULT_OK) return res;
  if (model != nullptr) {
    float match = 0.0f;
    const ZuImage* labels = d->data->commonData->objectLabels;
    const ZuRect& b = object->measuredBlob.box;
    const uint16_t label = zuFallLabelOf(object);
    if (isImage(labels, IPL_DEPTH_16U, 1) && label != 0 && b.width > 0 && b.height > 0) {
      // The top three rows holding object pixels: the head row and the head column.
      const Span s = clipSpan(clipSpan(spanOf(b.x, b.y, b.width, b.height), imageSpan(labels)),
                              frameOf(d));
      int rows = 0;
      int64_t headRow = -1, pixels = 0, columns = 0;
      for (int64_t y = s.y0; y < s.y1 && rows < 3 && !s.empty(); ++y) {
        const uint16_t* p = zuFallRow<const uint16_t>(labels, y);
        int64_t count = 0;
        for (int64_t x = s.x0; x < s.x1; ++x)
          if (p[x] == label) {
            ++count;
            columns += x;
          }
        // Rows without a pixel of this object do not use up one of the three, so gaps below the
        // box top are skipped.
        if (count == 0) continue;
        if (rows++ == 0) headRow = y;
        pixels += count;
      }
      float ew = 0.0f, eh = 0.0f;
      // The test of rows comes first because it guarantees pixels > 0 for the mean column.
      if (rows > 0 && gridAt(d, model->gridBottom, columns / pixels, headRow, &ew, &eh) &&
          ew != 0.0f && eh != 0.0f) {
        // For a box at y = 100 of height 180 with its head in row 110, hs is 170. Against an
        // expected 200 that is 15 percent off and gives a match of 85; 100 percent or more off
        // gives 0.
        const double hs = static_cast<double>(b.height) - static_cast<double>(headRow - b.y);
        const double dev = std::fabs(std::trunc(100.0 * (hs - eh) / eh));
        if (hs > 0.0 && dev < 100.0) match = static_cast<float>(100.0 - dev);
      }
    }
    object->headShape[0] = match;
  }
  for (int i = 0; i < 5; ++i) f[kZuFallFHeadMatch + i] = object->headShape[i];
  return ZU_RESULT_OK;
}

// Sorts the object's strong gradients by direction and compares upright edges with level ones. The
// balance is positive when level edges dominate, as in a lying person, and negative when upright
// ones do.
zuEngineResult zuFallDetector_EdgeBalance(zuFallDetector* d, const zuObject* object,
                                          zuFallObjectState* state, float* f) {
  if (!bound(d) || object == nullptr || state == nullptr || f == nullptr) return ZU_RESULT_NULL;
  ZuImage *gx = nullptr, *gy = nullptr;
  zuEngineResult res = zuCommonStorage_GetGradientX8(d->data, &gx);
  if (res != ZU_RESULT_OK) return res;
  res = zuCommonStorage_GetGradientY8(d->data, &gy);
  if (res != ZU_RESULT_OK) return res;
  const ZuImage* labels = d->data->commonData->objectLabels;
  const uint16_t label = zuFallLabelOf(object);
  int64_t bins[4] = {0, 0, 0, 0};
  if (isImage(gx, IPL_DEPTH_8S, 1) && isImage(gy, IPL_DEPTH_8S, 1) &&
      isImage(labels, IPL_DEPTH_16U, 1) && label != 0) {
    const ZuRect& b = object->blob.box;
    Span s = clipSpan(spanOf(b.x, b.y, b.width, b.height), imageSpan(labels));
    s = clipSpan(clipSpan(s, imageSpan(gx)), imageSpan(gy));
    for (int64_t y = s.y0; y < s.y1 && !s.empty(); ++y) {
      const uint16_t* l = zuFallRow<const uint16_t>(labels, y);
      const int8_t* px = zuFallRow<const int8_t>(gx, y);
      const int8_t* py = zuFallRow<const int8_t>(gy, y);
      for (int64_t x = s.x0; x < s.x1; ++x) {
        if (l[x] != label) continue;
        const int64_t xx = int64_t{px[x]} * px[x], yy = int64_t{py[x]} * py[x];
        const int64_t m = xx + yy;
        // Drops weak gradients, whose direction is mostly noise: (20, 20) gives 800 and is
        // skipped, (30, 20) gives 1300 and is kept.
        if (m <= 1000) continue;
        // Bin by the angle from the horizontal gradient: sin^2 of 22.5, 45 and 67.5 degrees in Q14.
        const int64_t v = yy * 16384;
        // The three comparisons add up to the bin number without computing an angle. For (30, 20),
        // yy / m is 400 / 1300, about 0.31, which lies between 0.146 and 0.5, so the pixel goes to
        // bin 1.
        bins[(v > m * 2399) + (v > m * 8192) + (v > m * 13984)] += 1;
      }
    }
  }
  double balance = 0.0;
  if (bins[0] > 0 && bins[1] > 0) {
    // The outer bins count double as the clearer directions. Bins 10, 20, 15, 40 give 40 upright
    // against 95 level and a balance of 95 / 40 - 1 = 1.375.
    const double vertical = static_cast<double>(bins[1] + 2 * bins[0]);
    const double horizontal = static_cast<double>(bins[2] + 2 * bins[3]);
    balance = vertical < horizontal ? horizontal / vertical - 1.0 : 1.0 - vertical / horizontal;
    if (!std::isfinite(balance)) balance = 0.0;  // no horizontal edge at all: no reference
  }
  const float value = static_cast<float>(balance);
  f[kZuFallFEdgeBalance] = value;
  state->edgeBalance = value;
  // An index outside the ring skips just this write; the feature and the state's latest value are
  // still set.
  if (state->ringIndex >= 0 && state->ringIndex < kZuFallRingSize)
    state->edgeBalanceRing[state->ringIndex] = value;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_MotionSplit(zuFallDetector* d, const zuObject* object,
                                          zuFallObjectState* state, float* f) {
  if (!bound(d) || object == nullptr || state == nullptr || f == nullptr) return ZU_RESULT_NULL;
  ZuImage* mask = nullptr;
  const zuEngineResult res = zuCommonStorage_GetDefaultMotionMask(d->data, &mask, nullptr);
  if (res != ZU_RESULT_OK) return res;
  const uint32_t now = nowOf(d);
  const ZuRect& b = object->blob.box;
  // At least one row, so that very flat boxes can still be compared. With an odd height the last
  // row belongs to neither half.
  const int64_t hh = std::max<int64_t>(1, b.height / 2);
  double upper = 0.0, lower = 0.0;
  // Both halves must lie (partly) in the frame to be compared.
  if (isImage(mask, IPL_DEPTH_8U, 1) && b.width > 0 &&
      maskMean(mask, clipSpan(spanOf(b.x, b.y, b.width, hh), frameOf(d)), &upper) &&
      maskMean(mask, clipSpan(spanOf(b.x, int64_t{b.y} + hh, b.width, hh), frameOf(d)), &lower)) {
    // Raises a nearly still half to 0.1, which keeps the ratio finite. An upper mean of 0 and a
    // lower mean of 12 give 12 / 0.1 - 1 = 119, enough to start a peak.
    if (upper < 0.01) upper = 0.1;
    if (lower < 0.01) lower = 0.1;
    // Negative when the upper half moves more, so only motion concentrated in the lower half can
    // pass the bound.
    const double ratio = lower <= upper ? 1.0 - upper / lower : lower / upper - 1.0;
    if (ratio > kSplitPeakBound) {
      // The first ratio over the bound fixes the time; later ones can raise the peak but leave the
      // time alone. The age therefore counts from the start of the split.
      if (state->motionSplitLatch == 0) {
        state->motionSplitTime = now;
        state->motionSplitPeak = static_cast<float>(ratio);
      } else {
        state->motionSplitPeak = std::max(state->motionSplitPeak, static_cast<float>(ratio));
      }
      state->motionSplitLatch = 1;
    }
  }
  // Reported from the stored state, so a peak stays visible in frames where the mask gives no new
  // ratio.
  const float peak = state->motionSplitPeak;
  zuFallFeature_SetMs(f, kZuFallFSplitAge, peak < 1.0f ? 0 : zuFallMsSince(state->motionSplitTime, now));
  f[kZuFallFSplitPeak] = peak;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_SizePercent(zuFallDetector* d, const zuObject* object,
                                          zuFallObjectState* state, float* f) {
  if (!bound(d) || object == nullptr || state == nullptr || f == nullptr) return ZU_RESULT_NULL;
  // Marks a size that could not be measured. An empty box with a valid expected size gives 0
  // instead.
  f[kZuFallFSizePercent] = -1.0f;
  zuSceneModel* model = nullptr;
  zuEngineResult res = zuCommonStorage_GetSceneModel(d->data, &model);
  if (res != ZU_RESULT_OK || model == nullptr) return res;
  const ZuRect& b = object->blob.box;
  float ew = 0.0f, eh = 0.0f;
  // With this view the expected size comes from the top grid, read at the middle of the box's top
  // edge; other views leave the choice of position to the scene model.
  if (d->data->inputData->cameraView == 0) {
    if (!gridAt(d, model->gridTop, int64_t{b.x} + b.width / 2, b.y, &ew, &eh)) return ZU_RESULT_OK;
  } else {
    res = zuSceneModel_GetExpectedSize(model, &b, &ew, &eh);
    if (res != ZU_RESULT_OK) return res;
  }
  const double expected = static_cast<double>(ew) * eh;
  // Written as a negated comparison so that an expected size that is not a number is refused as
  // well.
  if (!(expected > 0.0) || !std::isfinite(expected)) return ZU_RESULT_OK;
  const double area = b.width > 0 && b.height > 0 ? static_cast<double>(b.width) * b.height : 0.0;
  // A 50 x 100 box against an expected 40 x 100 gives 100 x 5000 / 4000 = 125.
  f[kZuFallFSizePercent] = static_cast<float>(std::trunc(100.0 * area / expected));
  return ZU_RESULT_OK;
}
