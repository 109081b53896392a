/*
 * Maintains coarse per-cell memories of motion and posture over the frame and drives the pose
 * update of the tracked objects. Process runs once per frame: it classes the motion of every grid
 * cell from the motion history, stamps downward motion into a fading map, drops cells far from the
 * objects, makes a copy without the cells under the bodies, refreshes the fall map, and then hands
 * each judged object and its record to the pose step. Init must succeed before Process will run;
 * Reset drops the working buffers and Release the detector itself. Maps and cell images are built
 * on first use and again when the cell size setting changes.
 */
#include "FallDetection/zuFallDetector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "CommonClasses/zuIdList.h"
#include "FallDetection/zuFallDetector_Internal.h"
#include "FallDetection/zuFallPose.h"
#include "FallDetection/zuFallSignals.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

namespace {

constexpr int kRecentBound = 65475;       // change-recency above it: changed within 0.6 s
// The newest value 65535 lies 60 above the bound and weighs 60 x 425 = 25500, which is 100 x 255.
// The mass test in UpdateCellMotion has its factor of 100 for this reason.
constexpr int kRecentWeight = 425;
// The integer division gives 58 ms, so a full 255 fades out in 14790 ms, slightly less than 15 s.
constexpr uint32_t kDownStepMs = 15000 / 255;  // one unit of the down-motion memory
// Comes to 39 ms, or 9945 ms for a full fade.
constexpr uint32_t kFallStepMs = 10000 / 255;  // one unit of the recent-fall memory
// A memory stamped 255 stays above this for 35 steps of 58 ms, so other motion can cancel it for
// about the first 2 s.
constexpr int kCancelAbove = 219;              // younger memories are cancelled by other motion

// Goes through a void pointer because zuMemFree takes the address of one, then clears the caller's
// pointer so that a second release does not see the old block.
void freeBlock(int32_t** p) {
  void* v = *p;
  zuMemFree(&v);
  *p = nullptr;
}

int32_t* allocInts(int n) {
  void* p = zuMemAlloc(sizeof(int32_t) * static_cast<size_t>(n));
  if (p != nullptr) std::memset(p, 0, sizeof(int32_t) * static_cast<size_t>(n));
  return static_cast<int32_t*>(p);
}

int cellSizeOf(const zuAllData* d) { return d->inputData->blockWords[1]; }

bool isImage(const ZuImage* img, int depth, int channels, int w, int h) {
  return img != nullptr && img->imageData != nullptr && img->depth == depth &&
         img->nChannels == channels && img->width == w && img->height == h;
}

// Also resets the stored grid size and cell count, so ensureCellImages cannot mistake the released
// images for current ones. It serves as the rollback of a half-finished creation too.
void releaseCellImages(zuFallDetector* d) {
  zuImageAlloc_Release(&d->cellX);
  zuImageAlloc_Release(&d->cellY);
  zuImageAlloc_Release(&d->cellStartX);
  zuImageAlloc_Release(&d->cellStartY);
  zuImageAlloc_Release(&d->cellClass);
  freeBlock(&d->cellColumnWidths);
  freeBlock(&d->cellRowHeights);
  d->cellGridSize = 0;
  d->cellCount = 0;
}

void releaseDownMaps(zuFallDetector* d) {
  zuImageAlloc_Release(&d->downMotionMap);
  zuImageAlloc_Release(&d->downMotionMaskedMap);
}

void releaseFallMap(zuFallDetector* d) {
  zuImageAlloc_Release(&d->fallCellMap);
  d->fallMapCellCount = 0;
  d->fallMapGridSize = 0;
}

zuEngineResult ensureCellImages(zuFallDetector* d, int cellSize, int n, int W, int H,
                                bool* created) {
  *created = false;
  // Testing cellX alone is enough: a failed creation releases the whole set, so the images exist
  // together or not at all.
  if (d->cellX != nullptr && d->cellGridSize == cellSize && d->cellCount == n) return ZU_RESULT_OK;
  releaseCellImages(d);
  if (zuImageAlloc_Create(&d->cellX, n, n, IPL_DEPTH_16U, 1) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&d->cellY, n, n, IPL_DEPTH_16U, 1) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&d->cellStartX, n, n, IPL_DEPTH_16U, 1) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&d->cellStartY, n, n, IPL_DEPTH_16U, 1) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&d->cellClass, n, n, IPL_DEPTH_8S, 1) != ZU_RESULT_OK ||
      (d->cellColumnWidths = allocInts(n + 1)) == nullptr ||
      (d->cellRowHeights = allocInts(n + 1)) == nullptr) {
    releaseCellImages(d);
    return ZU_RESULT_NO_MEMORY;
  }
  zuSplitLength(W, H, n, d->cellColumnWidths, d->cellRowHeights);
  d->cellGridSize = cellSize;
  d->cellCount = n;
  *created = true;
  return ZU_RESULT_OK;
}

zuEngineResult ensureDownMaps(zuFallDetector* d, int cellSize, int n, int W, int H) {
  // Reset releases the maps but leaves mapGridSize and mapCellCount as they are, so the pointer
  // tests are what forces a rebuild after it.
  if (d->downMotionMap != nullptr && d->downMotionMaskedMap != nullptr &&
      d->mapGridSize == cellSize && d->mapCellCount == n)
    return ZU_RESULT_OK;
  releaseDownMaps(d);
  freeBlock(&d->mapColumnWidths);
  freeBlock(&d->mapRowHeights);
  d->mapGridSize = 0;
  d->mapCellCount = 0;
  if (zuImageAlloc_Create(&d->downMotionMap, n, n, IPL_DEPTH_8U, 1) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&d->downMotionMaskedMap, n, n, IPL_DEPTH_8U, 1) != ZU_RESULT_OK ||
      (d->mapColumnWidths = allocInts(n + 1)) == nullptr ||
      (d->mapRowHeights = allocInts(n + 1)) == nullptr) {
    // Leaves nothing half built: the sizes were set to 0 above and are stored only after all four
    // allocations succeed, so the next call tries again.
    releaseDownMaps(d);
    freeBlock(&d->mapColumnWidths);
    freeBlock(&d->mapRowHeights);
    return ZU_RESULT_NO_MEMORY;
  }
  zuSplitLength(W, H, n, d->mapColumnWidths, d->mapRowHeights);
  d->mapGridSize = cellSize;
  d->mapCellCount = n;
  return ZU_RESULT_OK;
}

// N of the grid for the current cell size; -1 for a cell size that gives no cell.
int gridCells(const zuAllData* data, int* cellSize) {
  *cellSize = cellSizeOf(data);
  // The cell size is a percentage of the frame side, which makes the grid square in cells: 10
  // gives 10 x 10 cells, 30 gives 3 x 3. The range test also keeps the division away from 0.
  if (*cellSize < 1 || *cellSize > 100) return -1;
  return 100 / *cellSize;
}

// Lowers every pixel of an 8-bit image by steps, not below 0.
void fade(ZuImage* map, uint32_t steps) {
  // Steps beyond 255 are cut first, so a long pause just empties the map and the cast to int
  // cannot turn negative. For the three-channel fall map all channels fade, as rowBytes counts
  // them.
  const int by = static_cast<int>(std::min<uint32_t>(steps, 255));
  const int rowBytes = map->width * map->nChannels;
  for (int y = 0; y < map->height; ++y) {
    uint8_t* p = zuFallRow<uint8_t>(map, y);
    for (int x = 0; x < rowBytes; ++x) p[x] = static_cast<uint8_t>(std::max(p[x] - by, 0));
  }
}

// Advances a fade clock: the steps of whole units since *decayTime, the remainder carried.
uint32_t fadeSteps(uint32_t* decayTime, uint32_t now, uint32_t unitMs) {
  const uint32_t elapsed = zuEngineClock_Diff(*decayTime, now);
  const uint32_t steps = elapsed / unitMs;
  // Moves the clock by whole units only. With a unit of 58 ms and 130 ms elapsed it returns 2 and
  // sets the clock 14 ms before now. Resetting to now would lose the remainder, and with frames
  // closer than one unit the map would never fade.
  if (steps > 0) *decayTime = now - elapsed + steps * unitMs;
  return steps;
}

// Objects that fail this get no pose update in the frame, and Process neither looks up nor adds a
// record for them.
bool isJudged(const zuObject* o) {
  return (o->flags & kZuObjectConfirmed) != 0 && o->confidence >= kZuFallMinConfidence &&
         o->suspect != 1;
}

}  // namespace

// The start state of an object's record. The zeros carry meaning elsewhere: contact id 0 is a free
// slot, crowd time 0 means never crowded, and awayFromBottom 0 means not yet seen clear of the
// bottom edge.
const zuFallObjectState kZuFallNewRecord = [] {
  zuFallObjectState r{};
  r.bottomLatch = 1;
  return r;
}();

zuEngineResult zuFallDetector_Create(zuFallDetector** detector) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuFallDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // The zeroed record has null pointers and usable 0, so Process refuses to run until Init has
  // succeeded.
  std::memset(record, 0, sizeof(zuFallDetector));
  zuFallDetector* d = static_cast<zuFallDetector*>(record);
  if (zuIdList_Create(&d->objectStates, static_cast<int>(sizeof(zuFallObjectState))) !=
      ZU_RESULT_OK) {
    // *detector is written only on success, so after a failure the caller's pointer is unchanged.
    zuMemFree(&record);
    return ZU_RESULT_NO_MEMORY;
  }
  *detector = d;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_Release(zuFallDetector** detector) {
  if (detector == nullptr || *detector == nullptr) return ZU_RESULT_OK;
  zuFallDetector* d = *detector;
  // Reset does not free these two split tables, so they have to go here, before the record that
  // points to them.
  freeBlock(&d->mapColumnWidths);
  freeBlock(&d->mapRowHeights);
  zuFallDetector_Reset(d);
  zuIdList_Release(&d->objectStates);
  void* record = d;
  zuMemFree(&record);
  *detector = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->fallDetectorMinDurTime = 5.0f;
  s->prop1104 = 1;
  s->fallDetectorAbnormalEnabled = 0;
  s->fallDetectorRunningEnabled = 0;
  s->fallDetectorRunningSpeedThr = 1.9f;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_Reset(zuFallDetector* d) {
  if (d == nullptr) return ZU_RESULT_NULL;
  d->data = nullptr;
  d->usable = 0;
  // The list is emptied but kept, since Init calls Reset and then needs it.
  zuIdList_Clear(d->objectStates);
  releaseDownMaps(d);
  releaseCellImages(d);
  releaseFallMap(d);
  freeBlock(&d->accumulator);
  d->accumulatorSize = 0;
  // The typed pointers are copied to void pointers for zuMemFree and then cleared by hand, as the
  // call changes only the copy.
  void* shapes = d->shapes;
  zuMemFree(&shapes);
  d->shapes = nullptr;
  d->shapeCapacity = 0;
  void* kernel = d->stepKernel;
  zuMemFree(&kernel);
  d->stepKernel = nullptr;
  d->stepKernelSize = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_Init(zuFallDetector* d, zuAllData* data) {
  if (d == nullptr || data == nullptr || data->inputData == nullptr || data->commonData == nullptr)
    return ZU_RESULT_NULL;
  // Starts from a clean state, which makes a repeated Init possible. From here until the last step
  // usable is 0, so an error return leaves a detector that Process rejects.
  zuFallDetector_Reset(d);
  if (d->objectStates == nullptr) return ZU_RESULT_NULL;
  d->data = data;
  const int W = data->commonData->internalWidth;
  const int H = data->commonData->internalHeight;
  // Bounds the pixel count so that W * H four-byte integers stay below 2^31 bytes and the int
  // products below cannot overflow.
  if (W < 1 || H < 1 || static_cast<int64_t>(W) * H > INT32_MAX / 4) return ZU_RESULT_BAD_ARG;
  d->accumulator = allocInts(W * H);
  if (d->accumulator == nullptr) return ZU_RESULT_NO_MEMORY;
  d->accumulatorSize = W * H;
  d->stationaryMs = 2000;
  d->downMotionFadeMs = 15000;
  // Zero marks the down-motion clock as not started; the next UpdateCellMotion then clears the map
  // and starts it.
  d->downMotionDecayTime = 0;
  d->aspectBounds[0] = 0.8f;
  d->aspectBounds[1] = 1.3f;
  d->aspectBounds[2] = 1.0f;
  d->aspectBounds[3] = 1.5f;
  d->fallMapFadeMs = 10000;
  d->fallMapDecayTime = 0;
  if (zuFallDetector_BuildStepKernel(d, data->inputData->prop10003) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  d->usable = 1;
  return ZU_RESULT_OK;
}

// For each cell it takes the weighted centre of the recently changed pixels and compares it with
// the centre where that motion began. Far enough travel gives the cell a direction class, and the
// classes then update the down-motion map.
zuEngineResult zuFallDetector_UpdateCellMotion(zuFallDetector* d, const ZuImage* history,
                                               uint32_t now) {
  if (d == nullptr || d->data == nullptr || history == nullptr) return ZU_RESULT_NULL;
  const zuCommonData* c = d->data->commonData;
  const int W = c->internalWidth, H = c->internalHeight;
  int cellSize = 0;
  const int n = gridCells(d->data, &cellSize);
  if (n < 1) return ZU_RESULT_BAD_ARG;
  if (!isImage(history, IPL_DEPTH_16U, 1, W, H)) return ZU_RESULT_BAD_ARG;
  bool created = false;
  zuEngineResult r = ensureCellImages(d, cellSize, n, W, H, &created);
  if (r != ZU_RESULT_OK) return r;
  r = ensureDownMaps(d, cellSize, n, W, H);
  if (r != ZU_RESULT_OK) return r;

  const int cw = W / n, ch = H / n;
  // For a cell of 32 x 24 this is 19660, and the mass must exceed 100 times that. About 78 pixels
  // of the newest value reach it, a tenth of the cell. The travel bound for the same cell is 9
  // pixels.
  const int64_t minMass = std::max<int64_t>(1, static_cast<int64_t>(0.2 * ch * 128 * cw));
  const int64_t minTravel = std::max<int64_t>(1, static_cast<int64_t>(0.3 * std::max(cw, ch)));
  int y0 = 0;
  for (int r0 = 0; r0 < n; ++r0) {
    const int y1 = y0 + d->cellRowHeights[r0];
    uint16_t* curX = zuFallRow<uint16_t>(d->cellX, r0);
    uint16_t* curY = zuFallRow<uint16_t>(d->cellY, r0);
    uint16_t* startX = zuFallRow<uint16_t>(d->cellStartX, r0);
    uint16_t* startY = zuFallRow<uint16_t>(d->cellStartY, r0);
    int8_t* cls = zuFallRow<int8_t>(d->cellClass, r0);
    int x0 = 0;
    for (int c0 = 0; c0 < n; ++c0) {
      const int x1 = x0 + d->cellColumnWidths[c0];
      // Sums of 64 bits: a 32 x 24 cell of fresh motion already weighs 6e9 in sx.
      int64_t mass = 0, sx = 0, sy = 0, sw = 0;
      for (int y = y0; y < std::min(y1, H); ++y) {
        const uint16_t* h = zuFallRow<uint16_t>(history, y);
        for (int x = x0; x < std::min(x1, W); ++x) {
          // Older pixels are skipped, so the centre follows the leading motion and is not held
          // back by its trail.
          if (h[x] <= kRecentBound) continue;
          const int64_t m = static_cast<int64_t>(h[x] - kRecentBound) * kRecentWeight;
          const int64_t w = m + 100;
          mass += m;
          sx += w * x;
          sy += w * y;
          sw += w;
        }
      }
      // A quiet cell forgets its start as well, so the next motion is measured from its own
      // beginning. Past this test mass is positive, hence sw is too and the divisions are defined.
      if (mass <= 100 * minMass) {
        curX[c0] = curY[c0] = startX[c0] = startY[c0] = 0;
      } else {
        curX[c0] = static_cast<uint16_t>((sw / 2 + sx) / sw);
        curY[c0] = static_cast<uint16_t>((sw / 2 + sy) / sw);
        // A start of 0, 0 means none yet. It is set once and then kept while the motion lasts, so
        // slow movement adds up over frames.
        if (startX[c0] == 0 && startY[c0] == 0) {
          startX[c0] = curX[c0];
          startY[c0] = curY[c0];
        }
      }
      int8_t k = 0;
      const bool both = (curX[c0] != 0 || curY[c0] != 0) && (startX[c0] != 0 || startY[c0] != 0);
      if (both) {
        const int64_t dx = static_cast<int64_t>(curX[c0]) - startX[c0];
        const int64_t dy = static_cast<int64_t>(curY[c0]) - startY[c0];
        const int64_t d2 = dx * dx + dy * dy;
        if (d2 >= minTravel * minTravel) {
          const int64_t q = 255 * dy * dy / d2;
          // Image rows grow downwards, so a positive dy gives a negative s. With dx = 5 and dy =
          // 10, q is 255 x 100 / 125 = 204 and s = -204, which is down. Values from -49 to 100 are
          // sideways, while -100 to -50, a shallow descent, get no class.
          const int64_t s = dy < 1 ? q : -q;
          if (s > 100)
            k = kZuFallCellUp;
          else if (s < -100)
            k = kZuFallCellDown;
          else if (s >= -49)
            k = kZuFallCellSideways;
        }
      }
      cls[c0] = k;
      x0 = x1;
    }
    y0 = y1;
  }
  // In the frame that built the images the starts are set to the current centres, so travel is
  // counted from this frame on.
  if (created) {
    for (int y = 0; y < n; ++y) {
      std::memcpy(zuFallRow<uint16_t>(d->cellStartX, y), zuFallRow<uint16_t>(d->cellX, y), 2 * n);
      std::memcpy(zuFallRow<uint16_t>(d->cellStartY, y), zuFallRow<uint16_t>(d->cellY, y), 2 * n);
    }
  }

  if (d->downMotionDecayTime == 0) {
    d->downMotionDecayTime = now;
    for (int y = 0; y < n; ++y) std::memset(zuFallRow<uint8_t>(d->downMotionMap, y), 0, n);
  }
  const uint32_t steps = fadeSteps(&d->downMotionDecayTime, now, kDownStepMs);
  // Fades before stamping, so a cell moving down in this frame keeps the full 255.
  if (steps > 0) fade(d->downMotionMap, steps);
  for (int y = 0; y < n; ++y) {
    uint8_t* m = zuFallRow<uint8_t>(d->downMotionMap, y);
    const int8_t* cls = zuFallRow<int8_t>(d->cellClass, y);
    for (int x = 0; x < n; ++x) {
      // Downward motion renews the memory. Up or sideways motion erases it only while it is young;
      // an older one survives, so a person getting busy later does not wipe it. Cells without a
      // class just fade.
      if (cls[x] == kZuFallCellDown)
        m[x] = 255;
      else if (cls[x] != 0 && m[x] > kCancelAbove)
        m[x] = 0;
    }
  }
  return ZU_RESULT_OK;
}

// Keeps a memory only where an object could have caused it, at or above its box. With no objects
// in the list the whole map is cleared.
zuEngineResult zuFallDetector_ForgetFarCells(zuFallDetector* d) {
  if (d == nullptr || d->data == nullptr || d->downMotionMap == nullptr) return ZU_RESULT_NULL;
  const zuCommonData* c = d->data->commonData;
  const int W = c->internalWidth, H = c->internalHeight;
  const int n = d->downMotionMap->width;
  int count = 0;
  if (c->objectList != nullptr) zuObjectList_GetCount(c->objectList, &count);
  for (int r = 0; r < n; ++r) {
    uint8_t* m = zuFallRow<uint8_t>(d->downMotionMap, r);
    const int64_t cy0 = static_cast<int64_t>(r) * H / n;
    // The last pixel row of the cell: with H = 240 and n = 3, row 0 ends at 79. The minimum keeps
    // it inside the frame.
    const int64_t cy1 = std::min<int64_t>(H - 1, ((r + 1) * static_cast<int64_t>(H) - 1) / n);
    for (int col = 0; col < n; ++col) {
      if (m[col] == 0) continue;
      const int64_t cx0 = static_cast<int64_t>(col) * W / n;
      const int64_t cx1 = std::min<int64_t>(W - 1, ((col + 1) * static_cast<int64_t>(W) - 1) / n);
      bool near = false;
      for (int i = 0; i < count && !near; ++i) {
        zuObject* o = nullptr;
        if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK) continue;
        const ZuRect& b = o->blob.box;
        const double x = b.x, y = b.y, w = b.width, h = b.height;
        // The reach is a fifth of the width to each side and two heights upwards. A box at 100,
        // 100 of 50 x 40 keeps cells that touch columns 90 to 159, start above row 140 and end at
        // row 20 or lower.
        near = x - 0.2 * w <= static_cast<double>(cx1) &&
               static_cast<double>(cx0) <= x + 1.2 * w - 1 && static_cast<double>(cy0) < y + h &&
               y - static_cast<double>(cy1) <= 2 * h;
      }
      if (!near) m[col] = 0;
    }
  }
  return ZU_RESULT_OK;
}

// Works on a copy, so the original map keeps its memory under the bodies while the copy shows only
// what lies outside them.
zuEngineResult zuFallDetector_BuildMaskedMap(zuFallDetector* d) {
  if (d == nullptr || d->data == nullptr || d->downMotionMap == nullptr ||
      d->downMotionMaskedMap == nullptr)
    return ZU_RESULT_NULL;
  const ZuImage* src = d->downMotionMap;
  ZuImage* dst = d->downMotionMaskedMap;
  if (src->width != dst->width || src->height != dst->height) return ZU_RESULT_BAD_ARG;
  const int nx = src->width, ny = src->height;
  for (int y = 0; y < ny; ++y) std::memcpy(zuFallRow<uint8_t>(dst, y), zuFallRow<uint8_t>(src, y), nx);
  const zuCommonData* c = d->data->commonData;
  const double W = c->internalWidth, H = c->internalHeight;
  int count = 0;
  if (c->objectList != nullptr) zuObjectList_GetCount(c->objectList, &count);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK) continue;
    const ZuRect& b = o->blob.box;
    const double x = b.x, w = b.width, h = b.height;
    // The top 30 percent of the box is spared, so memories at head height stay in the masked map.
    const double yTop = b.y + std::trunc(0.3 * h);
    // The offsets of 0.3 drop cells that the box barely touches: a left edge at cell position 2.6
    // still includes cell 2, one at 2.8 starts with cell 3.
    const double c0 = std::floor(x * nx / W + 0.3);
    const double r0 = std::floor(yTop * ny / H + 0.3);
    const double c1 = std::floor((x + w - 1) * nx / W - 0.3);
    const double r1 = std::floor((b.y + h - 1) * ny / H - 0.3);
    // A box too small to cover a cell by this measure masks nothing. The clamping comes after this
    // test, so a box beyond the frame cannot be pulled onto the border cells.
    if (!(c0 <= c1 && r0 <= r1)) continue;
    const int cs = static_cast<int>(std::max(c0, 0.0));
    const int ce = static_cast<int>(std::min(c1, nx - 1.0));
    const int rs = static_cast<int>(std::max(r0, 0.0));
    const int re = static_cast<int>(std::min(r1, ny - 1.0));
    for (int r = rs; r <= re; ++r)
      for (int col = cs; col <= ce; ++col) zuFallRow<uint8_t>(dst, r)[col] = 0;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_UpdateFallCellMap(zuFallDetector* d, uint32_t now) {
  if (d == nullptr || d->data == nullptr) return ZU_RESULT_NULL;
  const zuCommonData* c = d->data->commonData;
  const int W = c->internalWidth, H = c->internalHeight;
  int cellSize = 0;
  const int n = gridCells(d->data, &cellSize);
  if (n < 1) return ZU_RESULT_BAD_ARG;
  // A changed cell size discards the map together with its memories, since the old cells no longer
  // match.
  if (d->fallCellMap == nullptr || d->fallMapGridSize != cellSize || d->fallMapCellCount != n) {
    releaseFallMap(d);
    if (zuImageAlloc_Create(&d->fallCellMap, n, n, IPL_DEPTH_8U, 3) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
    d->fallMapCellCount = n;
    d->fallMapGridSize = cellSize;
    d->fallMapCellWidth = static_cast<float>(W) / n;
    d->fallMapCellHeight = static_cast<float>(H) / n;
  }
  const uint32_t steps = fadeSteps(&d->fallMapDecayTime, now, kFallStepMs);
  // Fades before the early return below, so memories run out even while no object is present.
  if (steps > 0) fade(d->fallCellMap, steps);
  int count = 0;
  if (c->objectList != nullptr) zuObjectList_GetCount(c->objectList, &count);
  const ZuImage* labels = c->objectLabels;
  if (count == 0 || labels == nullptr || labels->depth != IPL_DEPTH_16U) return ZU_RESULT_OK;
  for (int r = 0; r < n; ++r) {
    // Each cell is represented by the one label at its centre. With cells 24 rows high, row 0
    // samples pixel row 12.
    const int py = static_cast<int>(std::floor((r + 0.5) * d->fallMapCellHeight));
    if (py < 0 || py >= labels->height) continue;
    const uint16_t* l = zuFallRow<uint16_t>(labels, py);
    uint8_t* m = zuFallRow<uint8_t>(d->fallCellMap, r);
    for (int col = 0; col < n; ++col) {
      const int px = static_cast<int>(std::floor((col + 0.5) * d->fallMapCellWidth));
      // Label 0 is background, and the others are the object id plus 1, hence the subtraction in
      // the lookup.
      if (px < 0 || px >= labels->width || l[px] == 0) continue;
      zuObject* o = nullptr;
      if (zuObjectList_FindById(c->objectList, l[px] - 1, &o) != ZU_RESULT_OK) continue;
      // Pose 2 stamps the first channel and pose 3 wipes it at once; with other poses the cell
      // goes on fading.
      if (o->pose == 2) m[3 * col] = 255;
      if (o->pose == 3) m[3 * col] = 0;
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFallDetector_MapRegionStats(const ZuImage* map, int ch, int W, int H,
                                             const ZuRect* rect, int64_t* area, int64_t* sum,
                                             int* max) {
  if (map == nullptr || map->imageData == nullptr || rect == nullptr || area == nullptr ||
      sum == nullptr || max == nullptr)
    return ZU_RESULT_NULL;
  *area = 0;
  *sum = 0;
  *max = 0;
  if (map->depth != IPL_DEPTH_8U || ch < 0 || ch >= map->nChannels || W < 1 || H < 1 ||
      map->width < 1 || map->height < 1)
    return ZU_RESULT_BAD_ARG;
  // Clip the rectangle to the frame, in 64 bits so that no corner overflows.
  const int64_t rx0 = std::max<int64_t>(rect->x, 0);
  const int64_t ry0 = std::max<int64_t>(rect->y, 0);
  const int64_t rx1 = std::min<int64_t>(static_cast<int64_t>(rect->x) + rect->width, W);
  const int64_t ry1 = std::min<int64_t>(static_cast<int64_t>(rect->y) + rect->height, H);
  // A rectangle wholly outside the frame, or an empty one, is a valid request and gives zeros.
  if (rx0 >= rx1 || ry0 >= ry1) return ZU_RESULT_OK;
  const int64_t nx = map->width, ny = map->height;
  // The cell sizes are rounded down. With W = 320 and 3 columns a cell counts 106 columns,
  // starting at 0, 106 and 213.
  const int64_t cellW = W / nx, cellH = H / ny;
  const int64_t c0 = rx0 * nx / W, c1 = std::min(nx - 1, (rx1 - 1) * nx / W);
  const int64_t r0 = ry0 * ny / H, r1 = std::min(ny - 1, (ry1 - 1) * ny / H);
  for (int64_t r = r0; r <= r1; ++r) {
    const uint8_t* m = zuFallRow<uint8_t>(map, static_cast<int>(r));
    const int64_t py0 = r * H / ny;
    const int64_t rows = std::max<int64_t>(0, std::min(py0 + cellH, ry1) - std::max(py0, ry0));
    for (int64_t c = c0; c <= c1; ++c) {
      const int v = m[c * map->nChannels + ch];
      // Cells at 0 add nothing to the area either, so sum / area is the mean over the marked
      // pixels and not over the whole rectangle.
      if (v == 0) continue;
      const int64_t px0 = c * W / nx;
      const int64_t cols =
          std::max<int64_t>(0, std::min(px0 + cellW, rx1) - std::max(px0, rx0));
      // Weights a cell by the part of it inside the rectangle: a value of 200 with 50 pixels
      // inside adds 50 to the area and 10000 to the sum.
      const int64_t pixels = rows * cols;
      *area += pixels;
      *sum += v * pixels;
      *max = std::max(*max, v);
    }
  }
  return ZU_RESULT_OK;
}

// The map steps come first, so that the pose update of every object in this frame works on the
// same finished maps.
zuEngineResult zuFallDetector_Process(zuFallDetector* d) {
  if (d == nullptr || !d->usable || d->data == nullptr || d->objectStates == nullptr)
    return ZU_RESULT_NULL;
  zuCommonData* c = d->data->commonData;
  if (c->objectLabels == nullptr || c->objectList == nullptr) return ZU_RESULT_NULL;
  // Before the first processed frame there is nothing to measure, and this is not an error.
  if (c->processedFrames == 0) return ZU_RESULT_OK;
  const uint32_t now = c->clock.nowMs;
  ZuImage* history = nullptr;
  zuEngineResult r = zuCommonStorage_GetMotionHistoryImage(d->data, &history);
  if (r != ZU_RESULT_OK) return r;
  r = zuFallDetector_UpdateCellMotion(d, history, now);
  if (r != ZU_RESULT_OK) return r;
  zuFallDetector_ForgetFarCells(d);
  r = zuFallDetector_BuildMaskedMap(d);
  // Runs after ForgetFarCells, so the masked copy is free of dropped cells as well.
  if (r == ZU_RESULT_BAD_ARG) return r;
  r = zuFallDetector_UpdateFallCellMap(d, now);
  if (r != ZU_RESULT_OK) return r;
  if (d->downMotionMaskedMap == nullptr) return ZU_RESULT_NULL;
  zuIdList_Sweep(d->objectStates);
  int count = 0;
  zuObjectList_GetCount(c->objectList, &count);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK || !isJudged(o)) continue;
    void* record = nullptr;
    // An id seen for the first time starts from kZuFallNewRecord. A failure here ends the loop,
    // and the remaining objects get no pose update in this frame.
    r = zuIdList_FindOrAdd(d->objectStates, o->id, &kZuFallNewRecord, &record);
    if (r != ZU_RESULT_OK) return r;
    zuFallDetector_UpdatePose(d, o, static_cast<zuFallObjectState*>(record));
  }
  return ZU_RESULT_OK;
}
