/*
 * Matches the blobs found in the current frame to the objects already being tracked by counting
 * the pixels a blob shares with an object's footprint in the previous label image, with and
 * without the object's predicted motion. Counts are made on demand and cached in a table with one
 * row per object and one column per blob, which must be reset before each frame.
 * zuTrackerManager_TrackByCorrespondence runs a chain of passes, from clear overlaps through blobs
 * shared by several objects to looser distance and size rules. The passes that hand out blobs look
 * only at blobs whose state is free, so the order of the passes decides who gets a blob.
 */
#include "Trackers/zuCorrespondenceTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ObjectDetection/zuSceneModel.h"
#include "Trackers/zuTrackerManagerUtil.h"
#include "Trackers/zuTrackerManager_Cycle.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zu_core/zu_memory_pool.h"

// --- correspondence table -----------------------------------------------------------------------

zuEngineResult zuCorrespondenceTable_FreeCells(zuCorrespondenceTable* t) {
  if (t == nullptr) return ZU_RESULT_NULL;
  if (t->cells != nullptr) {
    void* cells = t->cells;
    zuMemFree(&cells);
  }
  t->cells = nullptr;
  t->rows = t->cols = t->usedRows = t->usedCols = 0;
  return ZU_RESULT_OK;
}

// The cells pointer is cleared without being freed, so the table must not own cells when this is
// called. The start size of 10 by 10 is only a first guess, since Store adds rows and columns as
// it needs them.
zuEngineResult zuCorrespondenceTable_Init(zuCorrespondenceTable* t) {
  if (t == nullptr) return ZU_RESULT_NULL;
  std::memset(t, 0, sizeof(*t));
  return zuCorrespondenceTable_Grow(t, 10, 10);
}

// The counts are added to the present size and negative ones count as zero: (1, 0) turns a 10 by
// 10 table into 11 by 10. The table is changed only after the new block has been filled, so a
// refused size or a failed allocation leaves it as it was. Cell pointers taken before a successful
// call are no longer valid.
zuEngineResult zuCorrespondenceTable_Grow(zuCorrespondenceTable* t, int moreRows, int moreCols) {
  if (t == nullptr) return ZU_RESULT_NULL;
  // Without growth the layout stays as it is: shrinking the sizes alone would move every cell.
  if (moreCols < 1 && moreRows <= 0) return ZU_RESULT_OK;
  const int64_t rows = int64_t{t->rows} + std::max(moreRows, 0);
  const int64_t cols = int64_t{t->cols} + std::max(moreCols, 0);
  // Both factors fit in 32 bits here, so the 64-bit product cannot overflow. The limit keeps the
  // size in bytes, not only the cell count, within int32_t.
  if (rows > std::numeric_limits<int32_t>::max() || cols > std::numeric_limits<int32_t>::max() ||
      rows * cols > std::numeric_limits<int32_t>::max() / static_cast<int64_t>(sizeof(zuCorrespondenceCell)))
    return ZU_RESULT_BAD_ARG;
  const size_t bytes = static_cast<size_t>(rows * cols) * sizeof(zuCorrespondenceCell);
  // At least one byte is requested, so an empty table does not depend on what the pool returns for
  // a size of zero.
  auto* cells = static_cast<zuCorrespondenceCell*>(zuMemAlloc(std::max<size_t>(bytes, 1)));
  if (cells == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(cells, 0, bytes);  // the new cells start empty; the old ones keep their entries
  // Rows are copied one at a time because the row length may change: going from 10 to 11 columns
  // moves cell (1, 0) from index 10 to index 11.
  for (int r = 0; r < t->rows && t->cells != nullptr; ++r)
    std::memcpy(cells + r * cols, t->cells + static_cast<int64_t>(r) * t->cols,
                static_cast<size_t>(t->cols) * sizeof(zuCorrespondenceCell));
  if (t->cells != nullptr) {
    void* old = t->cells;
    zuMemFree(&old);
  }
  t->cells = cells;
  t->rows = static_cast<int32_t>(rows);
  t->cols = static_cast<int32_t>(cols);
  return ZU_RESULT_OK;
}

// Keeps the memory and forgets the contents. The counts, the used sizes and the links held by
// objects and blobs have to be cleared together: a link left over from the last frame would point
// to a row or column that now belongs to another object or blob.
zuEngineResult zuCorrespondenceTable_Reset(zuCorrespondenceTable* t, zuObjectList* objects,
                                           zuDynArray* blobs) {
  if (t == nullptr) return ZU_RESULT_NULL;
  if (t->cells != nullptr)
    for (int64_t i = 0; i < int64_t{t->rows} * t->cols; ++i) t->cells[i].count = 0;
  t->usedRows = t->usedCols = 0;
  int n = 0;
  if (objects != nullptr && zuObjectList_GetCount(objects, &n) == ZU_RESULT_OK) {
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(objects, i, &o) == ZU_RESULT_OK) o->corrRow = -1;
    }
  }
  if (blobs != nullptr)
    for (int b = 0; b < blobs->count; ++b) reinterpret_cast<zuBlob*>(blobs->data)[b].trackLink = -1;
  return ZU_RESULT_OK;
}

namespace {

using zu_tracker::bound;
using zu_tracker::isImage;
using zu_tracker::objectAt;
using zu_tracker::objectCount;

// The used sizes are checked as well as the allocated ones, and a link of -1 gives null, so an
// object or blob that has not been stored since the reset simply misses.
zuCorrespondenceCell* cellOf(const zuCorrespondenceTable* t, int row, int col) {
  if (t->cells == nullptr || row < 0 || col < 0 || row >= t->rows || col >= t->cols ||
      row >= t->usedRows || col >= t->usedCols)
    return nullptr;
  return t->cells + static_cast<int64_t>(row) * t->cols + col;
}

}  // namespace

// A hit needs the same shift as well as the same pair. A miss is reported as ZU_RESULT_FAIL with
// overlap untouched, and CachedOverlap takes that as the signal to count.
zuEngineResult zuCorrespondenceTable_Lookup(const zuCorrespondenceTable* t, const zuObject* o,
                                            const zuBlob* b, int dx, int dy, int* overlap) {
  if (t == nullptr || o == nullptr || b == nullptr || overlap == nullptr) return ZU_RESULT_FAIL;
  const zuCorrespondenceCell* cell = cellOf(t, o->corrRow, b->trackLink);
  if (cell == nullptr) return ZU_RESULT_FAIL;
  for (int i = 0; i < std::min(cell->count, 2); ++i)
    if (cell->entries[i].dx == dx && cell->entries[i].dy == dy) {
      *overlap = cell->entries[i].overlap;
      return ZU_RESULT_OK;
    }
  return ZU_RESULT_FAIL;
}

// Rows and columns are handed out in the order in which objects and blobs are first stored, not by
// their list index. Growing is done before the link is written, so a failed growth leaves the
// object or blob unlinked.
zuEngineResult zuCorrespondenceTable_Store(zuCorrespondenceTable* t, zuObject* o, zuBlob* b,
                                           int dx, int dy, int overlap) {
  if (t == nullptr || o == nullptr || b == nullptr) return ZU_RESULT_NULL;
  if (o->corrRow < 0 || o->corrRow >= t->usedRows) {
    if (t->usedRows >= t->rows && zuCorrespondenceTable_Grow(t, 1, 0) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    o->corrRow = t->usedRows++;
  }
  if (b->trackLink < 0 || b->trackLink >= t->usedCols) {
    if (t->usedCols >= t->cols && zuCorrespondenceTable_Grow(t, 0, 1) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
    b->trackLink = t->usedCols++;
  }
  zuCorrespondenceCell* cell = cellOf(t, o->corrRow, b->trackLink);
  if (cell == nullptr) return ZU_RESULT_FAIL;
  // The count is used as an index below, so it is forced into the range of the two entries first.
  cell->count = std::clamp(cell->count, 0, 2);
  for (int i = 0; i < cell->count; ++i)
    if (cell->entries[i].dx == dx && cell->entries[i].dy == dy) {
      cell->entries[i].overlap = overlap;
      return ZU_RESULT_OK;
    }
  // Two entries are enough for the two questions asked of a pair, the unshifted overlap and the
  // one at the predicted shift. A third shift replaces entry 0 and leaves entry 1 alone.
  if (cell->count < 2)
    cell->entries[cell->count++] = zuCorrespondenceEntry{dx, dy, overlap};
  else
    cell->entries[0] = zuCorrespondenceEntry{dx, dy, overlap};
  return ZU_RESULT_OK;
}

// --- overlaps -----------------------------------------------------------------------------------

namespace {

zuBlob* blobAt(zuDynArray* blobs, int b) {
  if (blobs == nullptr || b < 0 || b >= blobs->count) return nullptr;
  return reinterpret_cast<zuBlob*>(blobs->data) + b;
}

int32_t* stateOf(zuTrackerManager* m, int b) {
  if (m->blobStates == nullptr || b < 0 || b >= m->blobStates->count) return nullptr;
  return reinterpret_cast<int32_t*>(m->blobStates->data) + b;
}

// A blob without a state record is not free, so the passes skip it.
bool isFree(zuTrackerManager* m, int b) {
  const int32_t* s = stateOf(m, b);
  return s != nullptr && *s == kZuBlobFree;
}

void setState(zuTrackerManager* m, int b, int32_t state) {
  if (int32_t* s = stateOf(m, b)) *s = state;
}

uint16_t* row16(const ZuImage* image, int y) {
  return reinterpret_cast<uint16_t*>(image->imageData + static_cast<int64_t>(y) * image->widthStep);
}
const uint8_t* row8(const ZuImage* image, int y) {
  return reinterpret_cast<const uint8_t*>(image->imageData + static_cast<int64_t>(y) * image->widthStep);
}

// The inclusive pixel range of a box the overlap scans: rows max(y, 0) .. min(y + h, H - 1).
struct Span {
  int x0, y0, x1, y1;  // inclusive
};
// The end is x + width, not x + width - 1, so a box at x 10 with width 5 covers columns 10 to 15,
// one more than its width. A box outside the frame gives an end below its start, and loops over it
// do not run. The sums are 64-bit so that extreme boxes cannot overflow.
Span inclusiveSpan(const ZuRect& r, int W, int H) {
  return Span{std::max(r.x, 0), std::max(r.y, 0),
              static_cast<int>(std::min<int64_t>(int64_t{r.x} + r.width, W - 1)),
              static_cast<int>(std::min<int64_t>(int64_t{r.y} + r.height, H - 1))};
}

// The half-open range of a box clipped to the frame.
Span clippedSpan(const ZuRect& r, int W, int H) {
  // The same struct is used here with exclusive ends: the box at x 10 with width 5 gives x0 10 and
  // x1 15, so columns 10 to 14. Do not mix the results of the two helpers in one loop.
  return Span{std::clamp(r.x, 0, W), std::clamp(r.y, 0, H),
              static_cast<int>(std::clamp<int64_t>(int64_t{r.x} + r.width, 0, W)),
              static_cast<int>(std::clamp<int64_t>(int64_t{r.y} + r.height, 0, H))};
}

// Hands the whole blob to one object, with no label image, unlike a split, which passes a part of
// the box and its labels. Setting the state last takes the blob out of reach of the later passes
// that look for free blobs.
void give(zuTrackerManager* m, zuObject* o, int b) {
  zuBlob* blob = blobAt(m->allData->commonData->blobList, b);
  if (blob == nullptr) return;
  const ZuRect box = blob->box;
  zuObject_UpdateFromBlob(o, &box, b, m->allData, nullptr);
  zuObject_AddBlob(m->allData, o, b);
  setState(m, b, kZuBlobAssigned);
}

// A failed call leaves v at zero, so a bad index or an unusable image reads as no overlap.
int overlapOf(zuTrackerManager* m, int b, int i, int withMotion) {
  int v = 0;
  zuTrackerManager_BlobObjectOverlap(m, b, i, withMotion, &v);
  return v;
}

// Takes the better of the two overlaps for each object. The comparison is strict, so a tie keeps
// the object listed first, and the result is -1 when nothing overlaps.
int bestObjectOf(zuTrackerManager* m, int b) {
  const zuObjectList* list = m->allData->commonData->objectList;
  const int n = objectCount(list);
  int best = -1, bestValue = 0;
  for (int i = 0; i < n; ++i) {
    const int v = std::max(overlapOf(m, b, i, 0), overlapOf(m, b, i, 1));
    if (v > bestValue) {
      bestValue = v;
      best = i;
    }
  }
  return best;
}

}  // namespace

// Multiplies the object's direction by the time between the previous and the current frame and
// rounds to whole pixels: a direction of 0.05 over a time of 40 gives a shift of 2.
zuEngineResult zuTrackerManager_PredictShift(zuTrackerManager* m, const zuObject* o, int* dx,
                                             int* dy) {
  if (!bound(m) || o == nullptr || dx == nullptr || dy == nullptr) return ZU_RESULT_NULL;
  uint32_t now = 0, prev = 0;
  zuEngineClock_GetNow(&m->allData->commonData->clock, &now);
  zuEngineClock_GetPrevious(&m->allData->commonData->clock, &prev);
  const double dt = zuEngineClock_AbsDiff(prev, now);
  auto shift = [dt](float v) {
    const double s = static_cast<double>(v) * dt;
    // A value that is not finite cannot be converted to int, so it becomes no motion. The clamp
    // below also leaves room to add the shift to pixel positions without overflow.
    if (!std::isfinite(s)) return 0;
    return static_cast<int>(std::clamp(std::round(s), -1.0e6, 1.0e6));
  };
  *dx = shift(o->direction[0]);
  *dy = shift(o->direction[1]);
  return ZU_RESULT_OK;
}

// Counts the pixels that carry blobLabel in the current image and objectLabel in the previous one
// at the position moved by (dx, dy). With dx -3, a blob pixel in column 20 is compared with column
// 17 of prev. Returns -1 when the images cannot be used, which differs from 0, a true count of no
// shared pixels.
int zuTrackerManager_CountOverlap(zuTrackerManager* m, const zuObject*, const ZuImage* prev,
                                  int objectLabel, const zuBlob* blob, const ZuImage* blobLabels,
                                  int blobLabel, int dx, int dy) {
  if (!isImage(prev) || !isImage(blobLabels) || blob == nullptr || prev->depth != IPL_DEPTH_16U ||
      blobLabels->depth != IPL_DEPTH_8U)
    return -1;
  const int W = std::min(prev->width, blobLabels->width);
  const int H = std::min(prev->height, blobLabels->height);
  const Span s = inclusiveSpan(blob->box, W, H);
  // The columns whose shifted position lies inside the frame.
  int cx0 = std::max(s.x0, -dx), cx1 = std::min(s.x1, W - 1 - dx);
  // The same limit for the rows: r + dy has to stay inside prev, since it is used below to address
  // a row directly.
  int ry0 = std::max(s.y0, -dy), ry1 = std::min(s.y1, H - 1 - dy);
  // Only the rows and columns whose shifted position lies in the footprint's bounding box.
  if (m != nullptr && m->footprintsValid != 0 && m->allData != nullptr &&
      prev == m->allData->commonData->objectLabels2) {
    const int slot = objectLabel - m->footprintBase;
    // The footprints are marked valid only when every nonzero label in the image falls inside the
    // table, so a label outside it has no pixel to count.
    if (slot < 0 || slot >= m->footprints->count) return 0;
    const ZuRect& f = reinterpret_cast<const ZuRect*>(m->footprints->data)[slot];
    if (f.width <= 0) return 0;
    // The footprint is in prev coordinates and the loop runs in blob coordinates, so the shift is
    // taken off: a footprint of columns 40 to 49 with dx -3 leaves blob columns 43 to 52.
    cx0 = std::max(cx0, f.x - dx), cx1 = std::min(cx1, f.x + f.width - 1 - dx);
    ry0 = std::max(ry0, f.y - dy), ry1 = std::min(ry1, f.y + f.height - 1 - dy);
  }
  const uint8_t want = static_cast<uint8_t>(blobLabel);
  const uint16_t label = static_cast<uint16_t>(objectLabel);
  // The blob image has 8 bits per pixel and 0 is its background. Without this check a label of 257
  // would wrap to 1 and count the pixels of another blob.
  if (blobLabel < 1 || blobLabel > 255) return 0;
  int count = 0;
  for (int r = ry0; r <= ry1; ++r) {
    const uint8_t* b = row8(blobLabels, r);
    const uint16_t* o = row16(prev, r + dy);
    // The two tests are joined with & rather than && so that the inner loop has no branch. The
    // column limits above keep c + dx inside the row.
    for (int c = cx0; c <= cx1; ++c) count += (b[c] == want) & (o[c + dx] == label);
  }
  return count;
}

// Asks the table first and counts only on a miss. The table knows nothing of the images, so its
// entries hold only while the label images and footprints stay the same, which is why the frame
// starts with a reset.
int zuTrackerManager_CachedOverlap(zuTrackerManager* m, zuObject* o, const ZuImage* prev,
                                   int objectLabel, zuBlob* blob, const ZuImage* blobLabels,
                                   int blobLabel, int dx, int dy) {
  if (m == nullptr || o == nullptr || blob == nullptr) return 0;
  int v = 0;
  if (zuCorrespondenceTable_Lookup(m->corrTable, o, blob, dx, dy, &v) == ZU_RESULT_OK) return v;
  v = zuTrackerManager_CountOverlap(m, o, prev, objectLabel, blob, blobLabels, blobLabel, dx, dy);
  // An unusable image is reported as no overlap but not stored, so the table holds real counts
  // only.
  if (v < 0) return 0;
  // The result of the store is ignored on purpose of correctness: if the table cannot grow, the
  // value returned is still right and is merely counted again next time.
  zuCorrespondenceTable_Store(m->corrTable, o, blob, dx, dy, v);
  return v;
}

// Turns list indices into image labels: blob b is drawn as b + 1, and an object as its id + 1, not
// its list index. Zero is the background in both images.
zuEngineResult zuTrackerManager_BlobObjectOverlap(zuTrackerManager* m, int b, int i, int withMotion,
                                                  int* overlap) {
  if (!bound(m) || overlap == nullptr) return ZU_RESULT_NULL;
  *overlap = 0;
  zuCommonData* c = m->allData->commonData;
  zuBlob* blob = blobAt(c->blobList, b);
  zuObject* o = objectAt(c->objectList, i);
  if (blob == nullptr || o == nullptr) return ZU_RESULT_FAIL;
  int dx = 0, dy = 0;
  if (withMotion != 0) {
    zuTrackerManager_PredictShift(m, o, &dx, &dy);
    // The prediction moves the object forward from prev, while the count starts at the blob and
    // looks back, so the sign is turned. For an object predicted to move 5 to the right, a blob
    // pixel in column 30 is compared with column 25.
    dx = -dx;
    dy = -dy;
  }
  *overlap = zuTrackerManager_CachedOverlap(m, o, c->objectLabels2, o->id + 1, blob, c->blobLabels,
                                            b + 1, dx, dy);
  return ZU_RESULT_OK;
}

// --- passes -------------------------------------------------------------------------------------

namespace {

// Gives a free blob to an object when that object is the only one it overlaps, still or with
// motion. The search stops at the second overlapping object, because such a blob is left to the
// shared pass. One object may receive several blobs this way.
void uniquePass(zuTrackerManager* m) {
  zuCommonData* c = m->allData->commonData;
  const int nb = c->blobList->count;
  const int n = objectCount(c->objectList);
  for (int b = 0; b < nb; ++b) {
    if (!isFree(m, b)) continue;
    int only = -1, value = 0, found = 0;
    for (int i = 0; i < n && found < 2; ++i) {
      const int s = std::max(overlapOf(m, b, i, 0), overlapOf(m, b, i, 1));
      if (s <= 0) continue;
      if (++found == 1) {
        only = i;
        value = s;
      }
    }
    if (found != 1) continue;
    zuObject* o = objectAt(c->objectList, only);
    // The overlap must exceed a fifth of the object's last pixel count: with 1000 pixels, 200 is
    // refused and 201 accepted. The product is 64-bit so that large counts do not overflow.
    if (o != nullptr && 5 * static_cast<int64_t>(value) > o->lastPixelCount) give(m, o, b);
  }
}

using Candidate = zuSplitCandidate;

// The state of one blob's split. In re, 0 is outside the blob, a value i from 1 to k belongs to
// cand[i - 1], and the contested and free marks are pixels still without an owner. Growth also
// uses i + k for a short time.
struct SplitContext {
  zuTrackerManager* m;
  zuObjectList* list;
  ZuImage* re;  // reassignment labels
  int W, H;
  const zuBlob* blob;
  Candidate* cand;
  int k;
  int step;
};

// Zeroes the box grown by one pixel (clipped) in a 16-bit image.
void clearBox(ZuImage* image, const ZuRect& box, int W, int H) {
  const Span g = clippedSpan(box, W, H);
  const int x0 = std::max(g.x0 - 1, 0), x1 = std::min(g.x1 + 1, W);
  if (x1 <= x0) return;
  for (int r = std::max(g.y0 - 1, 0); r < std::min(g.y1 + 1, H); ++r)
    std::memset(row16(image, r) + x0, 0, static_cast<size_t>(x1 - x0) * sizeof(uint16_t));
}

// Both marks count as open: free pixels were claimed by no candidate, contested ones by more than
// one.
bool isOpen(uint16_t v) { return v == kZuReassignContested || v == kZuReassignFree; }

// The first grid row (column) at or after from on the grid that starts at origin.
int onGrid(int from, int origin, int step) {
  // With origin 10 and step 3 the grid is 10, 13, 16, so a start of 12 gives 13.
  if (from <= origin) return origin;
  return origin + (from - origin + step - 1) / step * step;
}

// Spreads the candidate labels over the open pixels, on a grid of every step-th row and column. It
// first seeds open pixels that lie near just one candidate, then sweeps until nothing changes.
// Each change turns an open pixel into a labelled one, so the sweeps must end.
void labelGrowth(SplitContext& x, bool colourMode, bool budgetOn, const ZuImage* colour) {
  const int k = x.k, step = x.step;
  const ZuRect& box = x.blob->box;
  struct Seed {
    int cx, cy, hw, hh;
    int64_t budget;
  };
  // Slot i belongs to label i and slot 0 is unused, so k must not exceed kZuObjectListMax.
  Seed seeds[kZuObjectListMax + 1];
  int64_t counts[kZuObjectListMax + 1];
  for (int i = 1; i <= k; ++i) {
    counts[i] = 0;
    // A negative half width marks a dropped candidate. It is skipped when seeding.
    seeds[i] = Seed{0, 0, -1, -1, 0};
    if (x.cand[i - 1].object < 0) continue;
    const zuObject* o = objectAt(x.list, x.cand[i - 1].object);
    if (o == nullptr) continue;
    const ZuRect& p = o->prevBlob.box;
    // The budget is the previous pixel count expressed in grid points, so that it can be compared
    // with counts: 900 pixels at step 3 give 100.
    seeds[i] = Seed{p.x + p.width / 2, p.y + p.height / 2, p.width / 2, p.height / 2,
                    static_cast<int64_t>(o->prevPixelCount) / step / step};
  }
  const Span g = clippedSpan(box, x.W, x.H);
  // Seeds from the widened previous boxes.
  for (int r = g.y0; r < g.y1; r += step) {
    uint16_t* row = row16(x.re, r);
    for (int c = g.x0; c < g.x1; c += step) {
      if (isOpen(row[c])) {
        int hit = 0, which = 0;
        for (int i = 1; i <= k && hit < 2; ++i) {
          if (seeds[i].hw < 0) continue;
          // The previous box is widened by 10 pixels on each side, so a half width of 20 reaches
          // 30 columns from the centre. A pixel reached by two candidates stays open, since
          // position alone cannot decide it.
          if (std::abs(c - seeds[i].cx) <= seeds[i].hw + 10 &&
              std::abs(r - seeds[i].cy) <= seeds[i].hh + 10) {
            ++hit;
            which = i;
          }
        }
        if (hit == 1) row[c] = static_cast<uint16_t>(which);
      }
      // Counts labels that were already present as well as new seeds, so the budget covers
      // everything a candidate holds and not only what this call adds.
      if (row[c] >= 1 && row[c] <= k) ++counts[row[c]];
    }
  }
  // Growth reads the neighbours one step away, so the sweep keeps one step clear of the frame
  // edges. The start is also moved onto the grid that begins at g, because labels between the grid
  // points are not kept up to date.
  const int r0 = onGrid(std::max(box.y, step), g.y0, step);
  const int c0 = onGrid(std::max(box.x, step), g.x0, step);
  const int64_t rEnd = std::min<int64_t>(int64_t{box.y} + box.height, x.H - step);
  const int64_t cEnd = std::min<int64_t>(int64_t{box.x} + box.width, x.W - step);
  const bool bgr = colour != nullptr && colour->nChannels == 3;
  bool changed = true;
  while (changed) {
    changed = false;
    for (int r = r0; r < rEnd; r += step) {
      uint16_t* row = row16(x.re, r);
      for (int c = c0; c < cEnd; c += step) {
        if (!isOpen(row[c])) continue;
        const int ry1 = std::min(r + step, x.H - 1), cx1 = std::min(c + step, x.W - 1);
        int n = 0;
        if (!colourMode) {
          // Without colour, the first labelled neighbour in reading order wins, starting at the
          // top left.
          for (int yy = r - step; yy <= ry1 && n == 0; yy += step) {
            const uint16_t* nr = row16(x.re, yy);
            for (int xx = c - step; xx <= cx1; xx += step)
              if (nr[xx] >= 1 && nr[xx] <= k) {
                n = nr[xx];
                break;
              }
          }
        } else if (bgr) {
          // In colour mode a pixel joins a label only when the labelled neighbour closest in
          // colour and the one kept as farthest carry the same label. Squared distances 40 for
          // label 1 and then 90 for label 1 give label 1, but 40 for label 1 and then 90 for label
          // 2 leave the pixel open. A single labelled neighbour sets only the near side, so it is
          // not enough.
          const uint8_t* own = row8(colour, r) + 3 * c;
          int64_t nearD = std::numeric_limits<int64_t>::max(), farD = 0;
          int nearN = 0, farN = 0;
          for (int yy = r - step; yy <= ry1; yy += step) {
            const uint16_t* nr = row16(x.re, yy);
            const uint8_t* cr = row8(colour, yy);
            for (int xx = c - step; xx <= cx1; xx += step) {
              const int v = nr[xx];
              if (v < 1 || v > k) continue;
              const uint8_t* p = cr + 3 * xx;
              const int64_t d0 = int{p[0]} - own[0], d1 = int{p[1]} - own[1], d2 = int{p[2]} - own[2];
              const int64_t d = d0 * d0 + d1 * d1 + d2 * d2;
              if (d < nearD) {
                nearD = d;
                nearN = v;
              } else if (d >= farD) {
                farD = d;
                farN = v;
              }
            }
          }
          if (nearN != 0 && nearN == farN) n = nearN;
        }
        // This is also the way out when colour mode has no usable image: no pixel grows, and only
        // the seeding above has an effect.
        if (n == 0) continue;
        // The test comes before the increment and is strict, so a budget of 100 lets a label reach
        // 101 grid points before it stops growing.
        if (budgetOn && counts[n] > seeds[n].budget) continue;
        // Without colour, the new label is written as n + k, which the neighbour test does not
        // accept. A label therefore advances one grid step per sweep in all directions instead of
        // running along the scan. In colour mode it is written directly and can spread within the
        // same sweep.
        row[c] = static_cast<uint16_t>(colourMode ? n : n + k);
        ++counts[n];
        changed = true;
      }
    }
    // Turns the labels added in this sweep into normal ones for the next: with k 3, a pixel
    // written as 5 becomes 2. The open marks are left alone.
    for (int r = g.y0; r < g.y1; r += step) {
      uint16_t* row = row16(x.re, r);
      for (int c = g.x0; c < g.x1; c += step)
        if (row[c] > k && !isOpen(row[c])) row[c] = static_cast<uint16_t>(row[c] - k);
    }
  }
}

// Divides one blob among its candidates. It picks a grid step, lets the labels grow, and updates
// each candidate from the bounding box of the pixels it won. It expects sharedPass to have painted
// the first claims into x.re.
void splitBlob(SplitContext& x, int b) {
  zuTrackerManager* m = x.m;
  zuAllData* data = m->allData;
  const ZuRect& box = x.blob->box;
  int smallest = std::numeric_limits<int>::max();
  for (int i = 0; i < x.k; ++i) {
    if (x.cand[i].object < 0) continue;
    const zuObject* o = objectAt(x.list, x.cand[i].object);
    if (o != nullptr)
      smallest = std::min({smallest, o->prevBlob.box.width, o->prevBlob.box.height});
  }
  // Small objects need every pixel, large ones can be sampled: a smallest side up to 50 gives 1,
  // 51 to 150 gives 2, and more gives 3. Tall frames with much foreground get a coarser grid
  // still: side 60 in a frame 480 high with a foreground fraction above 0.05 gives 2 + 1 = 3.
  const int base = smallest <= 50 ? 1 : smallest < 151 ? 2 : 3;
  const int s = static_cast<int>(std::lround(x.H / 240.0));
  x.step = base + (s >= 2 && m->fgFraction > 0.05f ? s - 1 : 0);
  const int step = x.step;

  ZuImage* colour = nullptr;
  const int format = data->inputData->pixelFormat;
  if (format == 0 || format == 7)
    zuCommonStorage_GetBgrImage(data, &colour);
  else
    zuCommonStorage_GetColorImage(data, &colour);
  // labelGrowth addresses the colour image with the same rows and columns as the labels and three
  // bytes per pixel, so an image that is smaller or has another layout must not reach it.
  if (colour != nullptr && (colour->width < x.W || colour->height < x.H || colour->nChannels != 3))
    colour = nullptr;
  // The order goes from strict to loose. Colour agreement settles the surest pixels first, plain
  // growth then fills up within the budgets, and the last run drops the budgets to share out what
  // can still be reached.
  labelGrowth(x, true, true, colour);
  labelGrowth(x, false, true, nullptr);
  labelGrowth(x, false, false, nullptr);

  const Span g = clippedSpan(box, x.W, x.H);
  const int x1 = g.x1, y1 = g.y1;
  if (step != 1) {
    // Clears the last step - 1 rows, and below the last columns, where a full grid cell no longer
    // fits. With step 3 and y1 100 these are rows 98 and 99; a cell starting at row 97 paints them
    // again.
    for (int r = std::max(y1 + 1 - step, g.y0); r <= y1 - 1; ++r) {
      uint16_t* row = row16(x.re, r);
      for (int c = g.x0; c < x1; ++c) row[c] = 0;
    }
    for (int r = g.y0; r < y1; ++r) {
      uint16_t* row = row16(x.re, r);
      for (int c = std::max(x1 + 1 - step, g.x0); c <= x1 - 1; ++c) row[c] = 0;
    }
  }
  int painted = 0;
  for (int i = 1; i <= x.k; ++i) {
    if (x.cand[i - 1].object < 0) continue;
    zuObject* o = objectAt(x.list, x.cand[i - 1].object);
    if (o == nullptr) continue;
    int minC = std::numeric_limits<int>::max(), minR = minC, maxC = -1, maxR = -1;
    // The last start is y1 - step, so painting a whole cell stays inside the clipped box.
    for (int r = g.y0; r < y1 + 1 - step; r += step) {
      uint16_t* row = row16(x.re, r);
      for (int c = g.x0; c < x1 + 1 - step; c += step) {
        if (row[c] != i) continue;
        minC = std::min(minC, c), maxC = std::max(maxC, c);
        minR = std::min(minR, r), maxR = std::max(maxR, r);
        // Only grid points carry labels so far, so each is spread over its cell. A cell contains
        // no other grid point, so painting one candidate does not disturb the search for the next.
        if (step > 1)
          for (int yy = r; yy < r + step; ++yy) {
            uint16_t* fill = row16(x.re, yy);
            for (int xx = c; xx < c + step; ++xx) fill[xx] = static_cast<uint16_t>(i);
          }
      }
    }
    // The candidate won no pixel, so the occlusion count that sharedPass raised in advance is
    // taken back and the object stays without this blob.
    if (maxC < 0) {
      --o->occluded;
      continue;
    }
    // The maxima are the starts of the last cells, so one step is added: columns 20 to 29 at step
    // 3 give a width of 12, which covers 20 to 31.
    const ZuRect share{minC, minR, maxC - minC + step, maxR - minR + step};
    zuObject_UpdateFromBlob(o, &share, i - 1, data, x.re);
    zuObject_AddBlob(data, o, b);
    ++painted;
  }
  // Only a blob that really went to two or more objects gets this mark. strayPass will not detach
  // a marked blob from any of them.
  if (painted >= 2) {
    zuBlob* blob = blobAt(data->commonData->blobList, b);
    if (blob != nullptr) blob->matched = 1;
  }
  // The candidate numbers of this blob must not reach the split of the next one.
  clearBox(x.re, box, x.W, x.H);
}

// Handles each free blob that a sizeable part of one or more known objects falls on. One candidate
// takes the whole blob; with more, each claims the pixels where its previous footprint lands, and
// splitBlob settles the rest. Each occluded count raised while collecting is taken back if the
// object turns out to be alone, is dropped or gets no share.
zuEngineResult sharedPass(zuTrackerManager* m) {
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  ZuImage* re = m->reassignLabels;
  const ZuImage* labels = c->blobLabels;
  const ZuImage* fg = c->fgMask;
  const ZuImage* prev = c->objectLabels2;
  if (!isImage(re) || !isImage(labels) || !isImage(fg) || !isImage(prev)) return ZU_RESULT_NULL;
  // The sizes common to all four images, so one pair of loop limits suits them all.
  const int W = std::min({re->width, labels->width, fg->width, prev->width});
  const int H = std::min({re->height, labels->height, fg->height, prev->height});
  zuObjectList* list = c->objectList;
  const int n = objectCount(list);
  // The candidate records stay with the module, so a steady frame takes nothing from the pool.
  if (m->splitScratch == nullptr || zuDynArray_SetCount(m->splitScratch, std::max(n, 1)) != 1)
    return ZU_RESULT_NO_MEMORY;
  auto* cand = reinterpret_cast<Candidate*>(m->splitScratch->data);
  // The image is zero outside the blob being split: every blob clears its box when it is done,
  // which empties the whole image as a full clear would, without touching the rest.
  zuSceneModel* model = nullptr;
  zuCommonStorage_GetSceneModelFor(data, 4, &model);
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->clock, &now);

  const int nb = c->blobList->count;
  for (int b = 0; b < nb; ++b) {
    if (!isFree(m, b)) continue;
    zuBlob* blob = blobAt(c->blobList, b);
    const int best = bestObjectOf(m, b);
    int k = 0;
    for (int i = 0; i < n; ++i) {
      zuObject* o = objectAt(list, i);
      if (o == nullptr || o->prevPixelCount <= 0 || o->ageFrames <= 1 ||
          o->firstConfirmTime == o->creationTime)
        continue;
      const int s1 = overlapOf(m, b, i, 1);
      const int s0 = overlapOf(m, b, i, 0);
      if (s1 <= 0) continue;
      // Motion is preferred unless it is clearly worse: against a still overlap of 1000, a moved
      // overlap of 995 is used and one of 980 is not.
      const bool motion = s1 > 0.99 * s0;
      const double sc = motion ? s1 : s0;
      const double prevCount = o->prevPixelCount;
      // More than half of the object's previous pixels is enough alone. More than a quarter needs
      // support: with 1000 previous pixels, an overlap of 300 counts only if the blob has fewer
      // than 600 pixels or this is the blob's best object.
      if (!(sc > 0.5 * prevCount ||
            (sc > 0.25 * prevCount && (sc > 0.5 * blob->pixelCount || i == best))))
        continue;
      if (k == 0) {
        // The blob is painted at its first candidate only, so blobs without one leave the image at
        // zero and need no clearing. Only pixels that are also foreground are up for sharing.
        const Span g = clippedSpan(blob->box, W, H);
        for (int r = g.y0; r < g.y1; ++r) {
          uint16_t* out = row16(re, r);
          const uint8_t* l = row8(labels, r);
          const uint8_t* f = row8(fg, r);
          for (int x = g.x0; x < g.x1; ++x)
            out[x] = l[x] == static_cast<uint8_t>(b + 1) && f[x] != 0 ? kZuReassignFree : 0;
        }
      }
      // The position in this array plus one becomes the candidate's label in the image, so entries
      // must not be moved from here on.
      cand[k++] = Candidate{i, motion ? 1 : 0, (o->flags & kZuObjectConfirmed) != 0 ? 1 : 0};
      ++o->occluded;
    }
    if (k == 0) continue;
    if (k == 1) {
      clearBox(re, blob->box, W, H);
      zuObject* o = objectAt(list, cand[0].object);
      --o->occluded;
      give(m, o, b);
      continue;
    }
    const zuObject* bestObject = objectAt(list, best);
    // Before claiming pixels, each candidate other than the best is checked, and dropped if its
    // size has changed too much since it was last seen as a single blob, or by its age against the
    // best one.
    for (int ci = 1; ci <= k; ++ci) {
      Candidate& e = cand[ci - 1];
      zuObject* o = objectAt(list, e.object);
      if (e.object != best) {
        bool drop = false;
        float w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        if (model != nullptr &&
            zuSceneModel_GetRelativeSize(model, &o->lastSingleBlob, nullptr, &w1, &h1) == ZU_RESULT_OK &&
            zuSceneModel_GetRelativeSize(model, &o->prevBlob, nullptr, &w2, &h2) == ZU_RESULT_OK &&
            w1 > 0 && h1 > 0 && w2 > 0 && h2 > 0 &&
            (std::fabs(w1 - w2) >= 1.0f || std::fabs(h1 - h2) >= 1.0f))
          drop = true;
        if (!drop) {
          // Both ratios must lie between 0.5 and 2: a last single width of 100 accepts a previous
          // width of 60 and refuses 40. The max keeps an empty box from dividing by zero.
          const double rw = static_cast<double>(o->prevBlob.box.width) /
                            std::max(o->lastSingleBlob.box.width, 1);
          const double rh = static_cast<double>(o->prevBlob.box.height) /
                            std::max(o->lastSingleBlob.box.height, 1);
          drop = !(rw > 0.5 && rw < 2.0 && rh > 0.5 && rh < 2.0);
        }
        if (!drop && bestObject != nullptr) {
          const uint32_t a = zuEngineClock_Diff(o->firstConfirmTime, now);
          const uint32_t aBest = zuEngineClock_Diff(bestObject->firstConfirmTime, now);
          drop = !(a > 150 || aBest - a < 500);
        }
        if (drop) {
          // The slot is marked rather than removed, because the later candidates are known by
          // their position.
          e.object = -1;
          --o->occluded;
          continue;
        }
      }
      int sx = 0, sy = 0;
      // Uses the same shift as the overlap that qualified the candidate, so the pixels claimed are
      // the ones that were counted.
      if (e.motion != 0) {
        zuTrackerManager_PredictShift(m, o, &sx, &sy);
        sx = -sx;
        sy = -sy;
      }
      const Span g = clippedSpan(blob->box, W, H);
      const uint16_t label = static_cast<uint16_t>(o->id + 1);
      for (int r = std::max(g.y0, -sy); r < std::min(g.y1, H - sy); ++r) {
        uint16_t* out = row16(re, r);
        const uint16_t* p = row16(prev, r + sy);
        for (int x = std::max(g.x0, -sx); x < std::min(g.x1, W - sx); ++x) {
          if (p[x + sx] != label) continue;
          const uint16_t v = out[x];
          if (v == 0 || v == ci || v == kZuReassignContested) continue;
          if (v == kZuReassignFree) {
            out[x] = static_cast<uint16_t>(ci);
          } else if (v >= 1 && v <= k) {
            // A second claim makes the pixel contested, except when the newcomer is confirmed and
            // the holder is not; then the newcomer takes it. Once contested, a pixel is skipped by
            // the remaining candidates and left to labelGrowth.
            out[x] = cand[v - 1].confirmed != 0 || e.confirmed == 0
                         ? static_cast<uint16_t>(kZuReassignContested)
                         : static_cast<uint16_t>(ci);
          }
        }
      }
    }
    // The step of 1 is only a start value; splitBlob sets the real one before it is used.
    SplitContext x{m, list, re, W, H, blob, cand, k, 1};
    splitBlob(x, b);
    setState(m, b, kZuBlobAssigned);
  }
  return ZU_RESULT_OK;
}

int unmeasuredCount(const zuObjectList* list) {
  int count = 0;
  for (int i = 0; i < objectCount(list); ++i) {
    const zuObject* o = objectAt(list, i);
    if (o != nullptr && (o->flags & kZuObjectNotMeasured) != 0) ++count;
  }
  return count;
}

// Gives out at most one blob per frame: the best pair of a free blob and an object that has both
// flag bits of 0x110 set. Overlap plays no part, only the distance from the predicted centre
// measured against the object's size.
void nearestPass(zuTrackerManager* m) {
  zuCommonData* c = m->allData->commonData;
  zuObjectList* list = c->objectList;
  const int n = objectCount(list), nb = c->blobList->count;
  int bestObject = -1, bestBlob = -1, bestScore = 0;
  for (int i = 0; i < n; ++i) {
    const zuObject* o = objectAt(list, i);
    if (o == nullptr || (o->flags & 0x110u) != 0x110u) continue;
    const ZuRect& pr = o->predictedBlob.box;
    const int64_t s = std::max({pr.width, o->prevBlob.box.width, pr.height, o->prevBlob.box.height});
    // The floor of 1 avoids a division by zero for empty boxes.
    const double s2 = std::max<double>(static_cast<double>(s) * s, 1.0);
    int blobChoice = -1, blobScore = 0;
    for (int b = 0; b < nb; ++b) {
      if (!isFree(m, b)) continue;
      const ZuRect& bb = blobAt(c->blobList, b)->box;
      const double dx = zuTrackerCentreX(bb) - zuTrackerCentreX(pr);
      const double dy = zuTrackerCentreY(bb) - zuTrackerCentreY(pr);
      // The score is 255 at distance zero and falls with distance: at one object size away it is
      // 93. Far blobs truncate to 0 and are never chosen, as a score has to exceed 0.
      const int score = static_cast<int>(255.0 * std::exp(-(dx * dx + dy * dy) / s2));
      if (score > blobScore) {
        blobScore = score;
        blobChoice = b;
      }
    }
    if (blobChoice >= 0 && blobScore > bestScore) {
      bestScore = blobScore;
      bestObject = i;
      bestBlob = blobChoice;
    }
  }
  if (bestObject >= 0) give(m, objectAt(list, bestObject), bestBlob);
}

// Looks at the blobs still free after the earlier passes. A blob that touches no object may be
// joined to one whose size it helps restore; one that touches an object is given to the object
// whose previous box it covers best, if the area is large enough. The object listed first that
// fits or overlaps decides which case applies.
void leftoverPass(zuTrackerManager* m) {
  zuCommonData* c = m->allData->commonData;
  zuObjectList* list = c->objectList;
  const int n = objectCount(list), nb = c->blobList->count;
  for (int b = 0; b < nb; ++b) {
    if (!isFree(m, b)) continue;
    const ZuRect bb = blobAt(c->blobList, b)->box;
    bool given = false, overlapping = false;
    for (int i = 0; i < n && !given && !overlapping; ++i) {
      zuObject* o = objectAt(list, i);
      if (o == nullptr) continue;
      if (overlapOf(m, b, i, 0) > 0) {
        overlapping = true;
        break;
      }
      if ((o->flags & kZuObjectNotMeasured) != 0) continue;
      const ZuRect B = o->blob.box, P = o->prevBlob.box;
      const ZuRect U = zuRect_Union(B, bb);
      const int64_t dc = std::llabs(int64_t{zuTrackerCentreX(B)} - zuTrackerCentreX(bb));
      // Joining must bring both sides no further from the previous size: with a previous width of
      // 100, a current one of 60 and a joined one of 95, the error falls from 40 to 5. The blob
      // must also be centred horizontally within a fifth of the object's width, so within 12
      // pixels for a width of 60.
      if (std::llabs(int64_t{B.width} - P.width) >= std::llabs(int64_t{U.width} - P.width) &&
          std::llabs(int64_t{B.height} - P.height) >= std::llabs(int64_t{U.height} - P.height) &&
          B.width >= 5 * dc) {
        give(m, o, b);
        given = true;
      }
    }
    if (!overlapping) continue;
    // Takes the blob out of the free set at once. If the area test below succeeds, give() replaces
    // this state with assigned.
    setState(m, b, kZuBlobNoStart);
    int best = -1;
    float bestArea = 0.0f;
    for (int i = 0; i < n; ++i) {
      const zuObject* o = objectAt(list, i);
      if (o == nullptr) continue;
      float a = 0.0f;
      zuTrackerManager_OverlapArea(&o->prevBlob.box, &bb, &a);
      if (a > bestArea) {
        bestArea = a;
        best = i;
      }
    }
    if (best < 0) continue;
    zuObject* o = objectAt(list, best);
    const int64_t quarter = static_cast<int64_t>(o->prevBlob.box.width) * o->prevBlob.box.height / 4;
    // The shared box area must exceed a quarter of the previous box: for 40 by 100 that is more
    // than 1000.
    if (static_cast<double>(bestArea) > static_cast<double>(quarter)) give(m, o, b);
  }
}

// Takes a blob back from an object that is growing and holds several, when the blob lies apart
// from the rest. At most one blob per object is detached, the smallest that qualifies, and it
// becomes free again before new objects are created.
void strayPass(zuTrackerManager* m) {
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  zuObjectList* list = c->objectList;
  zuSceneModel* model = nullptr;
  zuCommonStorage_GetSceneModelFor(data, 4, &model);
  for (int i = 0; i < objectCount(list); ++i) {
    zuObject* o = objectAt(list, i);
    if (o == nullptr || o->blobCount <= 1) continue;
    int growing = 0;
    zuTrackerManager_IsGrowing(m, o, &growing);
    if (growing != 1) continue;
    const int count = std::min(o->blobCount, static_cast<int>(kZuObjectMaxBlobs));
    const int64_t A = o->pixelCount;
    const int64_t cx = std::llround(o->blob.centroidX), cy = std::llround(o->blob.centroidY);
    int chosen = -1;
    int64_t chosenSize = std::numeric_limits<int64_t>::max();
    for (int k = 0; k < count; ++k) {
      const int j = o->blobIndices[k];
      const zuBlob* blob = blobAt(c->blobList, j);
      if (blob == nullptr || blob->matched != 0) continue;
      const int64_t p = blob->pixelCount;
      // The rest of the object must keep at least one pixel, as its size is the divisor below.
      if (A - p < 1) continue;
      const int64_t bx = static_cast<int64_t>(blob->centroidX), by = static_cast<int64_t>(blob->centroidY);
      // Finds the centre of the object without this blob: 1000 pixels centred at 100, less 200
      // pixels centred at 180, leave 800 pixels centred at 80.
      const int64_t rx = (cx * A - bx * p) / (A - p);
      const int64_t ry = (cy * A - by * p) / (A - p);
      // The blob counts as apart if, on at least one axis, the two centres are further from each
      // other than half its box.
      if (!(2 * std::llabs(rx - bx) > blob->box.width) && !(2 * std::llabs(ry - by) > blob->box.height))
        continue;
      if (model != nullptr) {
        bool any = false;
        int64_t l = 0, t = 0, r = 0, d = 0;
        for (int q = 0; q < count; ++q) {
          if (q == k) continue;
          const zuBlob* other = blobAt(c->blobList, o->blobIndices[q]);
          if (other == nullptr) continue;
          const ZuRect& ob = other->box;
          if (!any) {
            l = ob.x, t = ob.y, r = int64_t{ob.x} + ob.width, d = int64_t{ob.y} + ob.height;
            any = true;
          } else {
            l = std::min<int64_t>(l, ob.x), t = std::min<int64_t>(t, ob.y);
            r = std::max<int64_t>(r, int64_t{ob.x} + ob.width);
            d = std::max<int64_t>(d, int64_t{ob.y} + ob.height);
          }
        }
        // Builds a stand-alone blob from the joint box of the other blobs, with its centre as the
        // centroid, so that the rest can be measured like a real one.
        zuBlob rest{};
        rest.box = ZuRect{static_cast<int32_t>(l), static_cast<int32_t>(t),
                          static_cast<int32_t>(r - l), static_cast<int32_t>(d - t)};
        rest.centroidX = static_cast<float>(l + (r - l) / 2.0);
        rest.centroidY = static_cast<float>(t + (d - t) / 2.0);
        if (rest.box.width == 0 || rest.box.height == 0) continue;
        float rw[3], rh[3];
        zuTrackerManager_SizeRatio(m, &rest, nullptr, &rw[0], &rh[0]);
        zuTrackerManager_SizeRatio(m, blob, nullptr, &rw[1], &rh[1]);
        zuTrackerManager_SizeRatio(m, &o->blob, nullptr, &rw[2], &rh[2]);
        bool positive = true;
        for (int q = 0; q < 3; ++q) positive = positive && rw[q] > 0.0f && rh[q] > 0.0f;
        if (!positive) continue;
        float dev[3];
        for (int q = 0; q < 3; ++q) dev[q] = (std::fabs(rw[q] - 1.0f) + std::fabs(rh[q] - 1.0f)) / 2.0f;
        // Each deviation is the mean distance of the two ratios from 1, so 1.2 and 0.9 give 0.15.
        // If both parts fit worse than the whole, splitting gains nothing and the blob stays.
        if (std::min(dev[0], dev[1]) > dev[2]) continue;
      }
      if (p < chosenSize) {
        chosenSize = p;
        chosen = j;
      }
    }
    if (chosen < 0) continue;
    zuObject_DetachBlob(data, o, chosen);
    setState(m, chosen, kZuBlobFree);
  }
}

// The bounding box of every label value of the previous object label image, so that overlap
// counts scan only where a footprint can be.
void measureFootprints(zuTrackerManager* m) {
  const ZuImage* prev = m->allData->commonData->objectLabels2;
  zuObjectList* list = m->allData->commonData->objectList;
  // Each early return leaves footprintsValid at zero, and CountOverlap then scans the whole blob
  // box. The counts are the same, only slower.
  if (!isImage(prev) || prev->depth != IPL_DEPTH_16U || m->footprints == nullptr) return;
  // One pass over the image pays only when many object and blob pairs are counted.
  if (static_cast<int64_t>(objectCount(list)) * m->allData->commonData->blobList->count < 64) return;
  // The labels of the listed objects, lowest to highest; ids far apart (after the ids wrapped)
  // are not worth a table.
  int lo = std::numeric_limits<int>::max(), top = 0;
  for (int i = 0; i < objectCount(list); ++i) {
    const zuObject* o = objectAt(list, i);
    if (o == nullptr) continue;
    lo = std::min(lo, o->id + 1);
    top = std::max(top, o->id + 1);
  }
  if (top < lo || top - lo >= 4096) return;
  const int n = top - lo + 1;
  zuDynArray* table = m->footprints;
  // At least doubles the capacity, so a slowly rising range of labels does not reserve again each
  // frame.
  if (n > table->capacity && zuDynArray_Reserve(table, std::max(n, 2 * table->capacity)) != 1) return;
  if (zuDynArray_SetCount(table, n) != 1) return;
  // Slot 0 stands for the lowest label: with labels 7 to 12, label 12 is in slot 5. CountOverlap
  // subtracts the same base.
  m->footprintBase = lo;
  struct Edges {
    int x0, y0, x1, y1;
  };
  static_assert(sizeof(Edges) == sizeof(ZuRect), "edges reuse the box records");
  auto* edges = reinterpret_cast<Edges*>(table->data);
  // The start values are inverted so that the first pixel sets all four edges. An x1 still at -1
  // after the scan means the label has no pixel.
  for (int l = 0; l < n; ++l) edges[l] = Edges{prev->width, prev->height, -1, -1};
  for (int y = 0; y < prev->height; ++y) {
    const uint16_t* row = row16(prev, y);
    for (int x = 0; x < prev->width; ++x) {
      // Background runs four pixels at a time.
      if ((x & 3) == 0 && x + 4 <= prev->width) {
        // Copied with memcpy because the row need not be aligned for a 64-bit read. The loop's own
        // increment adds the fourth pixel to the three skipped below.
        uint64_t four = 0;
        std::memcpy(&four, row + x, sizeof(four));
        if (four == 0) {
          x += 3;
          continue;
        }
      }
      const int l = row[x];
      if (l == 0) continue;
      if (l < lo || l > top) return;  // a label of no listed object: scan everything this frame
      Edges& e = edges[l - lo];
      e.x0 = std::min(e.x0, x), e.x1 = std::max(e.x1, x);
      e.y0 = std::min(e.y0, y), e.y1 = std::max(e.y1, y);
    }
  }
  auto* boxes = reinterpret_cast<ZuRect*>(table->data);
  for (int l = 0; l < n; ++l) {
    // Edges and boxes share the same memory, so the edges are copied out before the slot is
    // overwritten.
    const Edges e = edges[l];
    // The edges are inclusive, so 5 to 9 becomes x 5 with width 5. A zero width tells CountOverlap
    // that there is nothing to count.
    boxes[l] = e.x1 < 0 ? ZuRect{0, 0, 0, 0} : ZuRect{e.x0, e.y0, e.x1 + 1 - e.x0, e.y1 + 1 - e.y0};
  }
  // Set only after the whole image has been scanned, since a partial table would hide pixels from
  // the counts.
  m->footprintsValid = 1;
}

}  // namespace

// Runs the whole matching for one frame. Without blob or object lists there is nothing to match,
// and that counts as success, as does a frame that BeginFrame declines.
zuEngineResult zuTrackerManager_TrackByCorrespondence(zuTrackerManager* m) {
  if (m == nullptr) return ZU_RESULT_FAIL;
  if (!bound(m) || m->allData->commonData->blobList == nullptr ||
      m->allData->commonData->objectList == nullptr)
    return ZU_RESULT_OK;
  zuCommonData* c = m->allData->commonData;
  zuCorrespondenceTable_Reset(m->corrTable, c->objectList, c->blobList);
  // Cleared before measuring, because measureFootprints may return without filling the table and
  // the boxes of the last frame must not be used then.
  m->footprintsValid = 0;
  if (zuTrackerManager_BeginFrame(m) != ZU_RESULT_OK) return ZU_RESULT_OK;
  measureFootprints(m);
  int previous = 0;
  // The two passes repeat until the number of unmeasured objects stays the same. Counts of 4, 2, 2
  // take three rounds, and as previous starts at 0, a first round that leaves none ends the loop
  // at once.
  for (;;) {
    uniquePass(m);
    sharedPass(m);
    const int now = unmeasuredCount(c->objectList);
    if (now == previous) break;
    previous = now;
  }
  // The looser rules come after the overlaps so that they get only what is left. strayPass follows
  // them, so a blob it detaches is not handed straight back, and precedes the creation of objects,
  // so the blob is free by then.
  nearestPass(m);
  leftoverPass(m);
  strayPass(m);
  zuTrackerManager_CreateObjectsFromBlobs(m);
  zuTrackerManager_UpdateObjects(m);
  zuTrackerManager_MergeFragments(m);
  m->footprintsValid = 0;
  return ZU_RESULT_OK;
}
