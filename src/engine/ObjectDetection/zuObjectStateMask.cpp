/*
 * Writes per-pixel object states into a mask and decides, for confirmed objects that stand still,
 * whether their outline belongs to the frame or to the background. The mask build goes object by
 * object: it measures how long the cells under the window have been still, picks one state from
 * age, path, ghost and change checks, and writes it where the label image carries the object. The
 * left marks run separately: a still object is edge-tested repeatedly, and agreeing verdicts
 * become its lasting state. Progress is kept between calls in the common data's cell times and in
 * the objects' own still, test and candidate fields, so both parts depend on a steadily advancing
 * engine clock.
 */
#include "ObjectDetection/zuObjectStateMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ObjectDetection/zuObjectMotion.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"

namespace {

constexpr uint32_t kZuCellTimeResetMs = 20000;  // a cell not updated for this long restarts
constexpr double kZuLeftMoveLimit = 4.0;          // pixels of centroid motion that mean moving
constexpr uint32_t kZuLeftDecisionMs = 3000;      // still time before the left/removed verdict
constexpr uint32_t kZuLeftTestIntervalMs = 200;   // between two edge tests of one object

// [x0, x1) x [y0, y1) of a box clipped to W x H.
struct Span {
  int x0, y0, x1, y1;
};
// The sums are 64-bit, so a large position plus size cannot overflow. The end is held at or above
// the start, which makes a box outside the image an empty span: x 120, w 10 in W 100 gives 100 to
// 100, and loops over it do nothing.
Span clip(int64_t x, int64_t y, int64_t w, int64_t h, int W, int H) {
  Span s;
  s.x0 = static_cast<int>(std::min<int64_t>(std::max<int64_t>(x, 0), W));
  s.y0 = static_cast<int>(std::min<int64_t>(std::max<int64_t>(y, 0), H));
  s.x1 = static_cast<int>(std::max<int64_t>(std::min<int64_t>(x + w, W), s.x0));
  s.y1 = static_cast<int>(std::max<int64_t>(std::min<int64_t>(y + h, H), s.y0));
  return s;
}

// Rows are addressed through widthStep because they may be padded. The result is writable even for
// a const image, and the cell map's 32-bit rows are reached through it too.
uint8_t* row8(const ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}
const uint16_t* row16(const ZuImage* img, int y) {
  return reinterpret_cast<const uint16_t*>(img->imageData +
                                           static_cast<ptrdiff_t>(y) * img->widthStep);
}

// Touches pixels that are still 0, so a value written earlier in the mask wins over this fill.
void fillZeros(ZuImage* mask, const Span& s, uint8_t value) {
  for (int y = s.y0; y < s.y1; ++y) {
    uint8_t* m = row8(mask, y);
    for (int x = s.x0; x < s.x1; ++x)
      if (m[x] == 0) m[x] = value;
  }
}

// Old means past the doubt time with more than two frames seen, or a confirm time that differs
// from the creation time, which counts regardless of age.
bool isOld(const zuObject* o, uint32_t now, int32_t doubtMs) {
  const int64_t age = zuEngineClock_Diff(o->creationTime, now);
  return (age > doubtMs && o->ageFrames > 2) || o->confirmTime != o->creationTime;
}

// The cell still-time map for the current motion cell size and internal size, re-created zeroed
// when either changed; cells not updated for 20 s are cleared. 1; -4.
zuEngineResult prepareCellTimes(zuCommonData* c, int cellSize, uint32_t now) {
  zuMotionCellTimes& t = c->cellTimes;
  // Whole cells per side, at least one: size 8 gives 12 cells, size 150 gives 1. The caller must
  // have ruled out a size below 1, which would divide by zero here.
  const int n = std::max(100 / cellSize, 1);
  const float cw = static_cast<float>(c->internalWidth) / static_cast<float>(n);
  const float ch = static_cast<float>(c->internalHeight) / static_cast<float>(n);
  // Comparing the floats exactly is fine because both sides come from the same integer inputs
  // through the same formula; a different value means the internal size or cell count changed.
  if (t.cells == nullptr || t.cellSize != cellSize || t.cells->width != n || t.cellWidth != cw ||
      t.cellHeight != ch) {
    if (t.cells) zuImageAlloc_Release(&t.cells);
    t.cells = nullptr;
    if (zuImageAlloc_Create(&t.cells, n, n, IPL_DEPTH_32S, 3) != ZU_RESULT_OK) {
      // Resetting the whole record leaves no stale sizes beside a missing map, so the next build
      // tries the allocation again.
      t = zuMotionCellTimes{};
      return ZU_RESULT_NO_MEMORY;
    }
    // Twelve bytes per cell are its three 32-bit values: the accumulated still milliseconds, the
    // time of the last update, and a third that is just cleared here.
    for (int y = 0; y < n; ++y) std::memset(row8(t.cells, y), 0, static_cast<size_t>(n) * 12);
    t.cellSize = cellSize;
    t.cellWidth = cw;
    t.cellHeight = ch;
    // A new map starts at the current time, so the build that creates it sees an elapsed time of
    // 0.
    t.lastUpdateMs = now;
  }
  for (int y = 0; y < n; ++y) {
    uint32_t* cell = reinterpret_cast<uint32_t*>(row8(t.cells, y));
    for (int x = 0; x < n; ++x, cell += 3)
      if (zuEngineClock_Diff(cell[1], now) > kZuCellTimeResetMs) cell[0] = cell[1] = cell[2] = 0;
  }
  return ZU_RESULT_OK;
}

// Cell still time S of an object: the mean accumulated time of the cells under its window whose
// top-left pixel carries the object and has not changed for a tenth of its stationary duration.
// Those cells grow by elapsedMs (or start at the stationary duration) and are stamped now.
float cellStillTime(zuAllData* data, const zuObject* o, const Span& win, const ZuImage* labels,
                    const ZuImage* recency, uint32_t now, uint32_t elapsedMs) {
  zuMotionCellTimes& t = data->commonData->cellTimes;
  float still = 0.0f;
  // The negated comparison also turns away a NaN. Objects still for less than three seconds leave
  // the cells untouched. A duration whose arrival could not be placed is accepted, since the query
  // then gives the time since creation.
  if (zuObject_GetStationaryDuration(data, o, &still) == ZU_RESULT_NULL || !(still >= 3000.0f))
    return 0.0f;
  if (recency == nullptr) return 0.0f;
  const int n = t.cells->width;
  // Borders round to the nearest cell and the end index is exclusive. With cells 20 high, a window
  // from 27 to 73 gives 1.35 and 3.65, hence rows 1 to 3. A small window can round to no cell at
  // all, and the result is then 0.
  const auto cellIndex = [n](double v) {
    return static_cast<int>(std::min<double>(std::max<double>(std::lround(v), 0.0), n));
  };
  const int r0 = cellIndex(win.y0 / t.cellHeight), r1 = cellIndex(win.y1 / t.cellHeight);
  const int c0 = cellIndex(win.x0 / t.cellWidth), c1 = cellIndex(win.x1 / t.cellWidth);
  const uint16_t label = static_cast<uint16_t>(o->id + 1);
  const double bound = static_cast<double>(still) / 10.0;
  // The cap keeps the float within the range of the unsigned cast.
  const uint32_t start = static_cast<uint32_t>(std::min(still, 4.0e9f));
  const int W = std::min(labels->width, recency->width), H = std::min(labels->height, recency->height);
  double sum = 0.0;
  int counted = 0;
  for (int r = r0; r < r1; ++r) {
    // One pixel stands for the whole cell. Positions grow with the index, so the first one outside
    // the image ends the loop.
    const int py = static_cast<int>(r * t.cellHeight);
    if (py >= H) break;
    uint32_t* cells = reinterpret_cast<uint32_t*>(row8(t.cells, r));
    for (int col = c0; col < c1; ++col) {
      const int px = static_cast<int>(col * t.cellWidth);
      if (px >= W) break;
      // With a stationary duration of 5000 the bound is 500: a history value of 65035 lies exactly
      // 500 below the maximum and is skipped, while 65034 counts.
      if (row16(labels, py)[px] != label || 65535.0 - row16(recency, py)[px] <= bound) continue;
      uint32_t* cell = cells + 3 * col;
      // An empty cell takes over the object's whole stationary duration instead of starting from
      // one step: 4000 at first, then 4040 in a build 40 ms later. The addition saturates, because
      // a wrap to a small number would make a long-still cell look new.
      cell[0] = cell[0] == 0 ? start : cell[0] + std::min(elapsedMs, 0xffffffffu - cell[0]);
      cell[1] = now;
      sum += cell[0];
      ++counted;
    }
  }
  return counted > 0 ? static_cast<float>(sum / counted) : 0.0f;
}

// The ghost check: an object still near its entry point whose box shows no recent motion of the
// suppression age counts as still.
bool looksLikeGhost(zuAllData* data, const zuObject* o, const Span& box) {
  const double dx = static_cast<double>(o->blob.centroidX) - o->entryBlob.centroidX;
  const double dy = static_cast<double>(o->blob.centroidY) - o->entryBlob.centroidY;
  const int64_t w = o->blob.box.width, h = o->blob.box.height;
  // The limit is about an eighth of the squared box diagonal. For a 30 x 40 box, 2500 / 16 is 156
  // in integers and doubled 312, so the centroid must lie within roughly 17.7 pixels of the entry
  // position.
  if (!(dx * dx + dy * dy < static_cast<double>(2 * ((w * w + h * h) / 16)))) return false;
  const int64_t area = static_cast<int64_t>(box.x1 - box.x0) * (box.y1 - box.y0);
  const int32_t age = data->inputData->bgGhostObjSuppressionTime / 10;
  ZuImage* motion = nullptr;
  // Without a usable motion mask the closeness to the entry point alone decides. The size check
  // also keeps the loop below inside the mask.
  if (area <= 0 || age < 1 || age > 65535 ||
      zuCommonStorage_GetRecentMotionMask(data, age, &motion, nullptr) != ZU_RESULT_OK ||
      motion == nullptr || motion->width < box.x1 || motion->height < box.y1)
    return true;
  int64_t sum = 0;
  for (int y = box.y0; y < box.y1; ++y) {
    const uint8_t* m = row8(motion, y);
    for (int x = box.x0; x < box.x1; ++x) sum += m[x];
  }
  // The sum of byte values, not a pixel count, is compared with the area. If moving pixels hold
  // 255, a box of 5100 pixels passes with 19 of them (4845) and fails with 20 (5100).
  return sum < area;
}

// Object pixels (label L inside the window) on non-zero pixels of the storage's change image.
int64_t changedPixels(const zuCommonStorage* s, const ZuImage* labels, uint16_t label,
                      const Span& win) {
  // An unusable change image yields -1, which cannot exceed a tenth of a non-negative pixel count,
  // so the caller's state stays as it was.
  const ZuImage* change = s ? s->changeMask : nullptr;
  if (change == nullptr || change->imageData == nullptr || change->depth != IPL_DEPTH_8U ||
      change->nChannels != 1 || change->width < win.x1 || change->height < win.y1)
    return -1;
  int64_t count = 0;
  for (int y = win.y0; y < win.y1; ++y) {
    const uint16_t* l = row16(labels, y);
    const uint8_t* m = row8(change, y);
    for (int x = win.x0; x < win.x1; ++x) count += l[x] == label && m[x] != 0;
  }
  return count;
}

}  // namespace

// The mask is not cleared here: pixels that no object claims keep what the caller left in them,
// and the fill for young objects relies on zeros. Returns null, bad argument or no memory codes; a
// missing object list or label image still counts as success.
zuEngineResult zuObject_BuildStateMask(zuAllData* data, float durationMs, float secondMs, int flag,
                                       ZuImage* mask) {
  (void)flag;
  if (data == nullptr || data->commonData == nullptr || data->inputData == nullptr ||
      mask == nullptr)
    return ZU_RESULT_NULL;
  if (!std::isfinite(durationMs) || durationMs < 0.0f || !std::isfinite(secondMs) ||
      secondMs < 0.0f)
    return ZU_RESULT_BAD_ARG;
  zuCommonData* c = data->commonData;
  if (mask->imageData == nullptr || mask->depth != IPL_DEPTH_8U || mask->nChannels != 1 ||
      mask->width != c->internalWidth || mask->height != c->internalHeight)
    return ZU_RESULT_BAD_ARG;
  // Mode 0 does without cell times. Any other value maintains them; 2 also writes per-cell
  // activity for objects that are not stationary, and values above 2 leave such objects out of the
  // mask.
  const int32_t mode = data->inputData->bgLearnStationaryObjs;
  const int32_t cellSize = data->inputData->blockWords[1];
  if (mode != 0 && cellSize < 1) return ZU_RESULT_BAD_ARG;
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->clock, &now);
  ZuImage* stationary = nullptr;
  if (c->storage != nullptr &&
      zuCommonStorage_GetStationaryObjectImage(data, &stationary) == ZU_RESULT_OK) {
    // Cleared before the checks on list and labels, so marks from an earlier build do not survive
    // an early return.
    for (int y = 0; y < stationary->height; ++y)
      std::memset(row8(stationary, y), 0, static_cast<size_t>(stationary->width));
  }
  // The elapsed time of the cell map is taken once per build, so every counted cell of the
  // build grows by the same step.
  uint32_t elapsed = 0;
  if (mode != 0) {
    const zuEngineResult r = prepareCellTimes(c, cellSize, now);
    if (r != ZU_RESULT_OK) return r;
    elapsed = zuEngineClock_Diff(c->cellTimes.lastUpdateMs, now);
    // Stamped before the object list is checked, so time that passes without objects is not
    // credited to cells later.
    c->cellTimes.lastUpdateMs = now;
  }
  const ZuImage* labels = c->objectLabels;
  const zuObjectList* list = c->objectList;
  if (list == nullptr || list->objects == nullptr || labels == nullptr ||
      labels->imageData == nullptr || labels->depth != IPL_DEPTH_16U || labels->nChannels != 1)
    return ZU_RESULT_OK;
  const int W = std::min(mask->width, labels->width), H = std::min(mask->height, labels->height);
  const uint32_t duration = static_cast<uint32_t>(std::min(durationMs, 4.0e9f));
  ZuImage* recency = nullptr;  // fetched on first use
  bool recencyTried = false;
  ZuImage* cells = nullptr;  // fetched on first use in cell mode
  bool cellsTried = false;
  for (int i = 0; i < list->objects->count; ++i) {
    const zuObject* o =
        reinterpret_cast<const zuObject*>(list->objects->data + i * sizeof(zuObject));
    const Span win = clip(static_cast<int64_t>(o->blob.box.x) - 1,
                          static_cast<int64_t>(o->blob.box.y) - 1,
                          static_cast<int64_t>(o->blob.box.width) + 2,
                          static_cast<int64_t>(o->blob.box.height) + 2, W, H);
    float cellStill = 0.0f;
    if (mode != 0) {
      if (!recencyTried) {
        // Set before the attempt, so a failed fetch is not repeated for every object. The cell
        // still time is then 0 for the whole build.
        recencyTried = true;
        if (c->storage == nullptr ||
            zuCommonStorage_GetMotionHistoryImage(data, &recency) != ZU_RESULT_OK ||
            recency == nullptr || recency->depth != IPL_DEPTH_16U || recency->nChannels != 1)
          recency = nullptr;
      }
      cellStill = cellStillTime(data, o, win, labels, recency, now, elapsed);
    }
    if (!isOld(o, now, data->inputData->objDoubtMsec)) {
      // The count is limited to the array length, since it indexes the path directly.
      const int n = std::min<int>(std::max<int>(o->pathCount, 0), kZuObjectPathLength);
      for (int k = 0; k < n; ++k) {
        const zuPathEntry& p = o->path[k];
        // A young object covers the full rectangles of its path and its present window, whatever
        // the labels say. An older object handled later still overwrites these pixels where its
        // label lies.
        fillZeros(mask, clip(p.boxX, p.boxY, p.boxWidth, p.boxHeight, W, H),
                  kZuObjectStateYoungFlagged);
      }
      fillZeros(mask, win, kZuObjectStateYoungFlagged);
      continue;
    }
    const uint16_t label = static_cast<uint16_t>(o->id + 1);
    int state = kZuObjectStateYoung;
    // A cell still time of 0 means none was measured; it never makes an object still.
    if (cellStill > 0.0f && cellStill >= durationMs) {
      state = kZuObjectStateStationary;
    } else {
      // The query's answer is used directly as a mask state, so its numbers for undecided, moving
      // and still must stay in step with the state constants.
      if (zuObject_GetStationaryState(data, o, duration, &state) != ZU_RESULT_OK)
        state = kZuObjectStateYoung;
      if (state == kZuObjectStateYoung && o->validationPassed) state = kZuObjectStateYoungFlagged;
    }
    // Cell time is 0 in mode 0, so with a non-negative suppression time this check takes effect
    // just when cell times are kept.
    if (data->inputData->bgGhostObjSuppressionEnabled != 0 &&
        cellStill > static_cast<float>(data->inputData->bgGhostObjSuppressionTime) &&
        looksLikeGhost(data, o,
                       clip(o->blob.box.x, o->blob.box.y, o->blob.box.width, o->blob.box.height,
                            W, H)))
      state = kZuObjectStateStationary;
    // Runs after the still and ghost decisions so that real pixel change overrides both. With 500
    // pixels in the previous frame, 51 changed ones are needed.
    if (data->inputData->prop226 != 0) {
      const int64_t changed = changedPixels(c->storage, labels, label, win);
      if (changed > o->prevPixelCount / 10) state = kZuObjectStateMoving;
    }
    // Picks out objects judged moving although their cells have been still for about three
    // seconds; their label pixels go into the separate stationary image.
    if (stationary != nullptr && state == kZuObjectStateMoving && cellStill > 2999.0f) {
      for (int y = win.y0; y < std::min(win.y1, stationary->height); ++y) {
        const uint16_t* l = row16(labels, y);
        uint8_t* m = row8(stationary, y);
        for (int x = win.x0; x < std::min(win.x1, stationary->width); ++x)
          if (l[x] == label) m[x] = 255;
      }
    }
    const bool cellMode = mode >= 2 && state != kZuObjectStateStationary;
    if (cellMode && mode > 2) continue;
    if (cellMode && !cellsTried) {
      cellsTried = true;
      // Asks for a tenth more than the duration, so 10000 becomes 11000, capped to fit an int. If
      // the fetch fails, the pixels of these objects are written as quiet.
      const double d = std::min(1.1 * static_cast<double>(durationMs), 2.0e9);
      if (zuCommonStorage_GetMotionCellImage(data, &cells, static_cast<int>(d)) != ZU_RESULT_OK)
        cells = nullptr;
    }
    for (int y = win.y0; y < win.y1; ++y) {
      const uint16_t* l = row16(labels, y);
      uint8_t* m = row8(mask, y);
      // Scales a mask row to a cell row: row 100 of 240 with 12 cell rows gives 100 * 12 / 240 =
      // 5. The 64-bit product avoids overflow, and columns are scaled the same way.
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

// Signed bytes are allowed because gradient planes may hold negative values; callers that need
// plain gray check the depth again.
bool isPlane(const ZuImage* img, int W, int H) {
  return img != nullptr && img->imageData != nullptr && img->nChannels == 1 &&
         (img->depth == IPL_DEPTH_8U || img->depth == static_cast<int>(IPL_DEPTH_8S)) &&
         img->width == W &&
         img->height == H;
}

// Wraps the image's own memory without copying, so the image must outlive the view and writes
// reach it. The rectangle must lie inside the image, otherwise OpenCV throws.
cv::Mat view(const ZuImage* img, const cv::Rect& r) {
  const int type = img->depth == static_cast<int>(IPL_DEPTH_8S) ? CV_8S : CV_8U;
  return cv::Mat(img->height, img->width, type, img->imageData,
                 static_cast<size_t>(img->widthStep))(r);
}

double ringEnergy(const ZuImage* gx, const ZuImage* gy, const cv::Rect& r, const cv::Mat& ring) {
  cv::Mat fx, fy;
  // Squares need more room than a byte: gradients 100 and 50 give 12500, which 8-bit arithmetic
  // would saturate.
  view(gx, r).convertTo(fx, CV_64F);
  view(gy, r).convertTo(fy, CV_64F);
  cv::Mat e = fx.mul(fx) + fy.mul(fy);
  e.setTo(0, ring == 0);
  return cv::sum(e)[0];
}

// The verdict of zuObject_EdgeVerdict; the dilated region goes into work's window when given.
zuEngineResult edgeVerdict(const ZuImage* frame, const ZuImage* background,
                           const ZuImage* foreground, const ZuImage* frameGx,
                           const ZuImage* frameGy, const ZuImage* backgroundGx,
                           const ZuImage* backgroundGy, ZuRect box, int sensitivity, int* result,
                           ZuImage* workImage) {
  if (!frame || !background || !frameGx || !frameGy || !backgroundGx || !backgroundGy || !result)
    return ZU_RESULT_NULL;
  const int W = frame->width, H = frame->height;
  for (const ZuImage* img : {frame, background, frameGx, frameGy, backgroundGx, backgroundGy})
    if (!isPlane(img, W, H)) return ZU_RESULT_BAD_ARG;
  if (frame->depth != IPL_DEPTH_8U || background->depth != IPL_DEPTH_8U ||
      (foreground && (!isPlane(foreground, W, H) || foreground->depth != IPL_DEPTH_8U)))
    return ZU_RESULT_BAD_ARG;
  *result = 2;
  // Five extra pixels on each side leave room for the outline and the dilation around it. If
  // nothing remains after clipping, the verdict stays at its default of 2.
  const Span s = clip(static_cast<int64_t>(box.x) - 5, static_cast<int64_t>(box.y) - 5,
                      static_cast<int64_t>(box.width) + 10, static_cast<int64_t>(box.height) + 10,
                      W, H);
  if (s.x1 <= s.x0 || s.y1 <= s.y0) return ZU_RESULT_OK;
  const cv::Rect r(s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0);
  // Higher sensitivity lowers the gray difference needed: 30 gives 70, values of 0 or less give
  // 100, and 100 or more gives 0, where any difference counts.
  const int t = sensitivity > 0 ? 100 - std::min(sensitivity, 100) : 100;
  cv::Mat c;
  cv::absdiff(view(background, r), view(frame, r), c);
  cv::threshold(c, c, t, 255, cv::THRESH_BINARY);
  // Foreground pixels join the region even where the gray difference is below the threshold.
  if (foreground) cv::bitwise_or(c, view(foreground, r), c);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(c, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  int best = -1;
  int64_t bestArea = -1;
  for (size_t i = 0; i < contours.size(); ++i) {
    if (contours[i].empty()) continue;
    const cv::Rect b = cv::boundingRect(contours[i]);
    const int64_t area = static_cast<int64_t>(b.width) * b.height;
    // Regions are ranked by bounding box, not by filled area, and the strict comparison keeps the
    // first of equal ones.
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
  }
  if (best < 0) return ZU_RESULT_OK;
  c.setTo(0);
  // Filling the outer contour closes holes, so inner edges do not form part of the ring.
  cv::drawContours(c, contours, best, cv::Scalar(255), cv::FILLED);
  cv::Mat work, inner;
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::dilate(c, work, k);
  if (workImage) work.copyTo(view(workImage, r));
  // Two erosions of the once-dilated region end one pixel inside the original border. A 10 x 10
  // block away from the window edge becomes 12 x 12 and then 8 x 8, leaving a ring of 144 - 64 =
  // 80 pixels, two wide, astride the outline.
  cv::erode(work, inner, k, cv::Point(-1, -1), 2);
  cv::Mat ring;
  cv::absdiff(inner, work, ring);
  const double frameEnergy = ringEnergy(frameGx, frameGy, r, ring);
  // Both energies use the same ring, so they compare directly. Stronger edges in the frame give 1;
  // a tie gives 2.
  const double backgroundEnergy = ringEnergy(backgroundGx, backgroundGy, r, ring);
  *result = backgroundEnergy < frameEnergy ? 1 : 2;
  return ZU_RESULT_OK;
}

}  // namespace

// Works purely on the planes passed in, which must share one size. OpenCV exceptions pass through
// to the caller here.
zuEngineResult zuObject_EdgeVerdict(const ZuImage* frame, const ZuImage* background,
                                    const ZuImage* foreground, const ZuImage* frameGx,
                                    const ZuImage* frameGy, const ZuImage* backgroundGx,
                                    const ZuImage* backgroundGy, ZuRect box, int sensitivity,
                                    int* result) {
  return edgeVerdict(frame, background, foreground, frameGx, frameGy, backgroundGx, backgroundGy,
                     box, sensitivity, result, nullptr);
}

zuEngineResult zuObject_TestLeftOrRemoved(zuAllData* data, int x, int y, int w, int h,
                                          int* result, ZuImage* work) {
  if (data == nullptr || data->inputData == nullptr || data->commonData == nullptr ||
      result == nullptr)
    return ZU_RESULT_NULL;
  const zuCommonData* c = data->commonData;
  if (work != nullptr &&
      (!isPlane(work, c->internalWidth, c->internalHeight) || work->depth != IPL_DEPTH_8U))
    return ZU_RESULT_BAD_ARG;
  ZuImage *frame = nullptr, *background = nullptr, *gx = nullptr, *gy = nullptr, *bgx = nullptr,
          *bgy = nullptr;
  // The planes are fetched in a chain: the first failure stops the rest and its code is returned,
  // with the result left unwritten.
  zuEngineResult r = zuCommonStorage_GetGrayImage(data, &frame);
  if (r == ZU_RESULT_OK) r = zuCommonStorage_GetBackgroundGrayImage(data, &background);
  if (r == ZU_RESULT_OK) r = zuCommonStorage_GetGradientX8(data, &gx);
  if (r == ZU_RESULT_OK) r = zuCommonStorage_GetGradientY8(data, &gy);
  if (r == ZU_RESULT_OK) r = zuCommonStorage_GetBackgroundGradientX8(data, &bgx);
  if (r == ZU_RESULT_OK) r = zuCommonStorage_GetBackgroundGradientY8(data, &bgy);
  if (r != ZU_RESULT_OK) return r;
  const ZuImage* fg = c->fgMask;
  // A foreground mask of the wrong size or type is dropped rather than refused, and the test goes
  // on with the gray difference alone.
  if (fg != nullptr && (!frame || !isPlane(fg, frame->width, frame->height) ||
                        fg->depth != IPL_DEPTH_8U))
    fg = nullptr;
  // Turns an OpenCV exception into a result code, so the per-object loop over the list can carry
  // on after a failed test.
  try {
    return edgeVerdict(frame, background, fg, gx, gy, bgx, bgy, ZuRect{x, y, w, h},
                       data->inputData->sensitivity, result, work);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
}

// Meant to run once per frame, since movement is judged against the previous blob. The scratch
// mask is cleared first and then receives each confirmed object's state under its label; a later
// user of that mask would overwrite the marks.
zuEngineResult zuObjectList_UpdateLeftMarks(zuAllData* data) {
  if (data == nullptr || data->inputData == nullptr || data->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuCommonData* c = data->commonData;
  ZuImage* marks = nullptr;
  const zuEngineResult got = zuCommonStorage_GetScratchMask(data, &marks);
  if (got != ZU_RESULT_OK) return got;
  for (int y = 0; y < marks->height; ++y)
    std::memset(row8(marks, y), 0, static_cast<size_t>(marks->width));
  const ZuImage* labels = c->objectLabels;
  zuObjectList* list = c->objectList;
  if (list == nullptr || list->objects == nullptr) return ZU_RESULT_OK;
  const bool labelled = labels != nullptr && labels->imageData != nullptr &&
                        labels->depth == IPL_DEPTH_16U && labels->nChannels == 1;
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->clock, &now);
  for (int i = 0; i < list->objects->count; ++i) {
    zuObject* o = reinterpret_cast<zuObject*>(list->objects->data + i * sizeof(zuObject));
    if ((o->flags & kZuObjectConfirmed) == 0) continue;
    // Each axis is judged alone, so a shift of 3 pixels in both directions still counts as
    // standing.
    const bool moving = std::fabs(static_cast<double>(o->blob.centroidX) - o->prevBlob.centroidX) >
                            kZuLeftMoveLimit ||
                        std::fabs(static_cast<double>(o->blob.centroidY) - o->prevBlob.centroidY) >
                            kZuLeftMoveLimit;
    // Zero stands for a still window that has not begun.
    if (o->stillSinceTime == 0) o->stillSinceTime = now;
    // Movement restarts the window and drops the candidate, but a state already decided stays, and
    // no further tests are made for it here.
    if (moving) {
      o->stillSinceTime = now;
      o->leftCandidate = 0;
    } else if (o->leftState == 0) {
      // For an object still since 10000, tests run at least 200 ms apart until 13000. If they all
      // said 1, the first call from 13000 on makes 1 the state.
      if (zuEngineClock_Diff(o->stillSinceTime, now) < kZuLeftDecisionMs) {
        if (zuEngineClock_Diff(o->leftTestTime, now) >= kZuLeftTestIntervalMs) {
          // Stamped before the test, so a failing test also waits out the interval.
          o->leftTestTime = now;
          int verdict = 0;
          if (zuObject_TestLeftOrRemoved(data, o->blob.box.x, o->blob.box.y, o->blob.box.width,
                                         o->blob.box.height, &verdict,
                                         nullptr) == ZU_RESULT_OK &&
              (verdict == 1 || verdict == 2)) {
            if (o->leftCandidate == 0 || o->leftCandidate == verdict) {
              o->leftCandidate = verdict;
            } else {  // the verdicts disagree: start the still window again
              o->leftCandidate = 0;
              o->stillSinceTime = now;
            }
          }
        }
      } else {
        // The candidate is 0 when no test gave a verdict, and the state then remains undecided.
        o->leftState = o->leftCandidate;
      }
    }
    // The decision above needs no label image, so it advances even in frames where nothing can be
    // marked.
    if (!labelled) continue;
    const uint16_t label = static_cast<uint16_t>(o->id + 1);
    const Span box = clip(o->blob.box.x, o->blob.box.y, o->blob.box.width, o->blob.box.height,
                          std::min(marks->width, labels->width),
                          std::min(marks->height, labels->height));
    for (int y = box.y0; y < box.y1; ++y) {
      const uint16_t* l = row16(labels, y);
      uint8_t* m = row8(marks, y);
      for (int x = box.x0; x < box.x1; ++x)
        if (l[x] == label) m[x] = static_cast<uint8_t>(o->leftState);
    }
  }
  return ZU_RESULT_OK;
}
