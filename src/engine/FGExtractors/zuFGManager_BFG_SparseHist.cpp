// The sparse colour histogram kind of the block background model: learning, rebuild, decay,
// continuous update, change-age map, extraction, grey-scene test and background colours.
#include "FGExtractors/zuFGManager_BFG_SparseHist.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager_BFG.h"
#include "FGExtractors/zuFGManager_TextureFg.h"
#include "ObjectDetection/zuObject.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"
#include "zuWorkerTeam.h"
#include "zu_core/zu_simd.h"

namespace {

// Accepts null and returns false for it. The nSize test rejects a header that is not a complete
// IplImage before its other fields are trusted.
bool is8U(const ZuImage* img, int channels) {
  return img && img->nSize == static_cast<int>(sizeof(IplImage)) && img->imageData &&
         img->depth == IPL_DEPTH_8U && img->nChannels == channels && img->width > 0 &&
         img->height > 0;
}

// The offset is computed as ptrdiff_t, because y * widthStep can exceed the int range on large
// images.
const uint8_t* rowOf(const ZuImage* img, int y) {
  return reinterpret_cast<const uint8_t*>(img->imageData) +
         static_cast<ptrdiff_t>(y) * img->widthStep;
}

uint8_t* rowOf(ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

// widthStep counts bytes, so the offset is applied before the cast to 16-bit pixels.
uint16_t* row16(ZuImage* img, int y) {
  return reinterpret_cast<uint16_t*>(img->imageData + static_cast<ptrdiff_t>(y) * img->widthStep);
}

// Dereferences img, so the callers test for null first.
bool sizeIs(const ZuImage* img, int w, int h) { return img->width == w && img->height == h; }

// The matrix shares the image's pixels: writing to it changes the image, and the image must
// outlive it.
cv::Mat matOf(const ZuImage* img, int type) {
  return cv::Mat(img->height, img->width, type, img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// The model's instance data when it is bound to a set-up instance, else null.
zuAllData* boundData(const zuFGManager_BFG* model) {
  if (!model) return nullptr;
  zuAllData* d = model->allData;
  if (!d || !d->inputData || !d->commonData || !d->commonData->storage) return nullptr;
  if (d->commonData->internalWidth < 1 || d->commonData->internalHeight < 1) return nullptr;
  return d;
}

uint32_t nowOf(const zuAllData* d) {
  uint32_t now = 0;
  zuEngineClock_GetNow(&d->commonData->clock, &now);
  return now;
}

// The entry image when it matches the internal size.
ZuImage* entriesOf(const zuFGManager_BFG* model, int W, int H) {
  // One pixel occupies kZuBFGHistBytes bytes of a row, so the image is that many times wider than
  // the frame. The product is taken in 64 bits to avoid overflow.
  ZuImage* e = model->histograms;
  if (!is8U(e, 1) || static_cast<int64_t>(W) * kZuBFGHistBytes != e->width || e->height != H)
    return nullptr;
  return e;
}

// An 8-bit one-channel image of the internal size, else null.
const ZuImage* maskOf(const ZuImage* img, int W, int H) {
  return is8U(img, 1) && sizeIs(img, W, H) ? img : nullptr;
}

// The ignore mask while it is enabled and matches the frame, else null.
const ZuImage* ignoreOf(const zuAllData* d, int W, int H) {
  // Null means that no pixel is ignored. An enabled mask of the wrong size is treated the same
  // way.
  if (!d->inputData->ignoreMaskEnabled) return nullptr;
  return maskOf(d->commonData->ignoreMask, W, H);
}

// Lets optional images be handled per row: the pixel loops test the row pointer instead of the
// image.
const uint8_t* rowOrNull(const ZuImage* img, int y) { return img ? rowOf(img, y) : nullptr; }

bool gradientOk(const ZuImage* g, int W, int H) {
  // IPL_DEPTH_8S has the top bit set and is negative when stored as int, hence the unsigned
  // comparison.
  return g && g->imageData && static_cast<unsigned>(g->depth) == IPL_DEPTH_8S &&
         g->nChannels == 1 && sizeIs(g, W, H);
}

// The model images every learning kernel writes besides the entries.
bool learnImagesOk(const zuFGManager_BFG* model, int W, int H) {
  const ZuImage* gx = model->gradMeanX;
  const ZuImage* gy = model->gradMeanY;
  const ZuImage* lc = model->learnCount;
  // The low eight bits of depth hold the bit count, so both signed and unsigned 8-bit counts are
  // accepted.
  return gradientOk(gx, W, H) && gradientOk(gy, W, H) && lc && lc->imageData &&
         lc->nChannels == 1 && (lc->depth & 255) == 8 && sizeIs(lc, W, H);
}

// Fixed-point step from internal pixels to the cells of a grid: (cells << 16) / length.
uint32_t cellStep(int cells, int length) {
  // For 80 cells over 320 pixels the step is 16384, and pixel 319 falls in cell 79.
  return static_cast<uint32_t>((static_cast<uint64_t>(cells) << 16) / static_cast<uint64_t>(length));
}

inline int cellAt(int v, uint32_t step, int last) {
  // The truncated step can place a boundary pixel one cell early: 3 cells over 9 pixels give
  // 21845, and pixel 3 yields 65535 >> 16 = 0. The same helper should serve every lookup of a grid
  // so that the borders agree.
  return std::min(static_cast<int>((static_cast<uint64_t>(v) * step) >> 16), last);
}

// Clears the pixels of each row and leaves the padding alone. It also serves the change-age map,
// which is an 8-bit image too.
void zeroEntries(ZuImage* entries) {
  for (int y = 0; y < entries->height; ++y)
    std::memset(rowOf(entries, y), 0, static_cast<size_t>(entries->width));
}

void decayEntries(ZuImage* entries, const ZuImage* ignore, int W) {
#if ZU_HAVE_NEON
  if (zuSimd_IsActive()) {
    for (int y = 0; y < entries->height; ++y) zuSparseHist_DecayRow_neon(rowOf(entries, y), W);
    return;
  }
#endif
  for (int y = 0; y < entries->height; ++y)
    zuSparseHist_DecayRow(rowOf(entries, y), rowOrNull(ignore, y), W);
}

// Every pixel of a Y Cr Cb image not under the ignore mask into the entries, then the decay.
void insertImage(ZuImage* entries, const ZuImage* color, const ZuImage* ignore, int W) {
  for (int y = 0; y < entries->height; ++y)
    zuSparseHist_InsertRow(rowOf(entries, y), rowOf(color, y), rowOrNull(ignore, y), W);
  // One decay per image, after all its rows were inserted; W counts pixels here, not entry bytes.
  decayEntries(entries, ignore, W);
}

// The bound instance and the entries of a model whose learning images are complete. 1; -2; -3.
zuEngineResult learningTarget(zuFGManager_BFG* model, zuAllData** data, ZuImage** entries) {
  zuAllData* d = boundData(model);
  // *data is written only on success, while *entries may be null or already set when -3 is
  // returned.
  if (!d) return ZU_RESULT_NULL;
  *entries = entriesOf(model, d->commonData->internalWidth, d->commonData->internalHeight);
  if (!*entries || !learnImagesOk(model, d->commonData->internalWidth, d->commonData->internalHeight))
    return -3;
  *data = d;
  return ZU_RESULT_OK;
}

// What every learning kernel reads of the frame: the colour frame, its 8-bit gradients and (when
// asked for) the motion cell mask. 1; the storage's errors; -3 for images of another geometry.
struct LearnInputs {
  // The images come from the per-frame storage and are only borrowed; nothing in this unit
  // releases them.
  ZuImage* color = nullptr;
  ZuImage* gx = nullptr;
  ZuImage* gy = nullptr;
  ZuImage* cells = nullptr;
};

// Stops at the first storage error and checks the geometry once everything is fetched. The motion
// cell mask may have any size, so only its format is tested.
zuEngineResult fetchLearnInputs(zuAllData* d, bool withCells, LearnInputs* in) {
  const int W = d->commonData->internalWidth, H = d->commonData->internalHeight;
  zuEngineResult r = zuCommonStorage_GetColorImage(d, &in->color);
  if (r != ZU_RESULT_OK) return r;
  if ((r = zuCommonStorage_GetGradientX8(d, &in->gx)) != ZU_RESULT_OK) return r;
  if ((r = zuCommonStorage_GetGradientY8(d, &in->gy)) != ZU_RESULT_OK) return r;
  if (withCells && (r = zuCommonStorage_GetMotionCellMask(d, &in->cells)) != ZU_RESULT_OK)
    return r;
  if (!is8U(in->color, 3) || !sizeIs(in->color, W, H) || !gradientOk(in->gx, W, H) ||
      !gradientOk(in->gy, W, H) || (withCells && !is8U(in->cells, 1)))
    return -3;
  return ZU_RESULT_OK;
}

// Milliseconds of a float-or-int second count: 1000 s, saturated to the int range.
int secondsToMs(int64_t seconds) {
  // Negative values become 0. 2147483 s still fits, 2147484 s saturates.
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(seconds, 0) * 1000, 0x7fffffff));
}

}  // namespace

zuEngineResult zuFGManager_BFG_AllocHistograms(int width, int height, ZuImage** slot) {
  if (!slot) return ZU_RESULT_NULL;
  // Keeps width * kZuBFGHistBytes, the image width in bytes, within int.
  if (width < 1 || height < 1 || width > 0x7fffffff / kZuBFGHistBytes) return ZU_RESULT_BAD_ARG;
  ZuImage* made = nullptr;
  const zuEngineResult r =
      zuImageAlloc_Create(&made, width * kZuBFGHistBytes, height, IPL_DEPTH_8U, 1);
  if (r == ZU_RESULT_BAD_ARG) return ZU_RESULT_BAD_ARG;
  if (r != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  // The old image is released only after the new one exists, so a failed allocation leaves the
  // slot usable.
  if (*slot) zuImageAlloc_Release(slot);
  *slot = made;
  return ZU_RESULT_OK;
}

// Applies one decay pass without adding a sample, outside the ignore mask rules of learning: no
// learning images or frame are needed, only the entries.
zuEngineResult zuFGManager_BFG_DecayHistograms(zuFGManager_BFG* model) {
  zuAllData* d = boundData(model);
  if (!d) return ZU_RESULT_NULL;
  const int W = d->commonData->internalWidth, H = d->commonData->internalHeight;
  ZuImage* entries = entriesOf(model, W, H);
  if (!entries) return -3;
  decayEntries(entries, ignoreOf(d, W, H), W);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_AddFrameToHistograms(zuFGManager_BFG* model) {
  zuAllData* d = boundData(model);
  if (!d) return ZU_RESULT_NULL;
  const int W = d->commonData->internalWidth, H = d->commonData->internalHeight;
  ZuImage* entries = entriesOf(model, W, H);
  if (!entries) return -3;
  ZuImage* color = nullptr;
  const zuEngineResult r = zuCommonStorage_GetColorImage(d, &color);
  if (r != ZU_RESULT_OK) return r;
  if (!is8U(color, 3) || !sizeIs(color, W, H)) return -3;
  // The first learning frame starts from empty entries; later calls accumulate. The caller
  // advances learnFrames after this call.
  if (model->learnFrames == 0) zeroEntries(entries);
  insertImage(entries, color, ignoreOf(d, W, H), W);
  return ZU_RESULT_OK;
}

// Replaces the whole model by the colours of one image. Unlike adding a frame it always clears
// first, and the image comes from the caller, in the internal size.
zuEngineResult zuFGManager_BFG_BuildHistograms(zuFGManager_BFG* model, const ZuImage* image) {
  zuAllData* d = boundData(model);
  if (!d || !image) return ZU_RESULT_NULL;
  const int W = d->commonData->internalWidth, H = d->commonData->internalHeight;
  if (!is8U(image, 3) || !sizeIs(image, W, H)) return ZU_RESULT_BAD_ARG;
  ZuImage* entries = entriesOf(model, W, H);
  if (!entries) return -3;
  zeroEntries(entries);
  insertImage(entries, image, ignoreOf(d, W, H), W);
  return ZU_RESULT_OK;
}

// Learns in two stages. At first the whole frame is inserted and the counts stay 0. In motion mode
// pixels outside the moving region are learned and counted, while moving ones get a provisional
// sample until they have been seen at rest.
zuEngineResult zuFGManager_BFG_LearnHistograms(zuFGManager_BFG* model) {
  zuAllData* d = nullptr;
  ZuImage* entries = nullptr;
  zuEngineResult r = learningTarget(model, &d, &entries);
  if (r != ZU_RESULT_OK) return r;
  zuInputData* s = d->inputData;
  zuCommonData* c = d->commonData;
  const int W = c->internalWidth, H = c->internalHeight;
  // Below 1 no cell mask is fetched and the bounding rectangle alone marks the moving region.
  const int n = s->blockWords[1];  // motion cell size
  LearnInputs in;
  if ((r = fetchLearnInputs(d, n >= 1, &in)) != ZU_RESULT_OK) return r;
  ZuImage *color = in.color, *gx = in.gx, *gy = in.gy, *cells = in.cells;
  const uint32_t elapsed = zuEngineClock_Diff(model->learnStartMs, nowOf(d));

  // Both conditions must hold: at least four learned frames and more than ten times prop220 on the
  // clock. The product is taken in 64 bits.
  const bool motionMode = model->learnFrames > 3 &&
                          static_cast<int64_t>(elapsed) > 10 * static_cast<int64_t>(s->prop220);
  // The whole frame counts as moving unless a rectangle narrows it. In the first stage this sends
  // every pixel through the provisional branch below.
  int rx = 0, ry = 0, rw = W, rh = H;
  const ZuImage* prev = nullptr;
  if (motionMode) {
    const int32_t* rect = nullptr;
    if ((r = zuCommonStorage_GetMotionBoundingRect(d, &rect)) != ZU_RESULT_OK) return r;
    if (rect) {
      rx = rect[0];
      ry = rect[1];
      rw = rect[2];
      rh = rect[3];
    }
    prev = c->prevColorFrame;
    // Motion mode samples the previous frame for moving pixels, so it cannot run without one of
    // the right format and size.
    if (!is8U(prev, 3) || !sizeIs(prev, W, H)) return -3;
  } else {
    // The counts stay 0 throughout the first stage, so coverage is 0 there as well.
    for (int y = 0; y < H; ++y) std::memset(rowOf(model->learnCount, y), 0, static_cast<size_t>(W));
    if (c->processedFrames < 3) zeroEntries(entries);
    if (model->learnFrames != 0) {
      const int32_t* rect = nullptr;
      if ((r = zuCommonStorage_GetMotionBoundingRect(d, &rect)) != ZU_RESULT_OK) return r;
    }
  }
  const bool useCells = motionMode && n >= 1 && is8U(cells, 1);
  // Cell row min(100 y / floor(n H / 2), rows - 1), columns likewise.
  const int64_t cellH = std::max<int64_t>(static_cast<int64_t>(n) * H / 2, 1);
  // With n = 4 and W = 320 the divisor is 640, so column 319 maps to 31900 / 640 = 49. The lower
  // limit of 1 avoids a division by zero when n or the size is tiny.
  const int64_t cellW = std::max<int64_t>(static_cast<int64_t>(n) * W / 2, 1);
  // The ends are exclusive and held in 64 bits, so adding position and size cannot overflow.
  const int64_t x0 = rx, x1 = static_cast<int64_t>(rx) + rw;
  const int64_t y0 = ry, y1 = static_cast<int64_t>(ry) + rh;

  const ZuImage* ignore = ignoreOf(d, W, H);
  int64_t counted = 0;
  for (int y = 0; y < H; ++y) {
    const uint8_t* ign = rowOrNull(ignore, y);
    const uint8_t* col = rowOf(color, y);
    const uint8_t* pcol = prev ? rowOf(prev, y) : nullptr;
    const int8_t* g1 = reinterpret_cast<const int8_t*>(rowOf(gx, y));
    const int8_t* g2 = reinterpret_cast<const int8_t*>(rowOf(gy, y));
    int8_t* m1 = reinterpret_cast<int8_t*>(rowOf(model->gradMeanX, y));
    int8_t* m2 = reinterpret_cast<int8_t*>(rowOf(model->gradMeanY, y));
    uint8_t* lc = rowOf(model->learnCount, y);
    uint8_t* ent = rowOf(entries, y);
    const bool rowInside = y >= y0 && y < y1;
    const uint8_t* cellRow =
        useCells ? rowOf(cells, static_cast<int>(std::min<int64_t>(100 * y / cellH, cells->height - 1)))
                 : nullptr;
    for (int x = 0; x < W; ++x) {
      // Ignored pixels are neither learned nor counted, yet they remain in the coverage divisor: a
      // mask over 20 percent of the frame limits coverage to 80.
      if (ign && ign[x]) continue;
      uint8_t* e = ent + x * kZuBFGHistBytes;
      // A pixel counts as moving only if it lies in the rectangle and its motion cell is nonzero;
      // a zero cell inside the rectangle returns it to normal learning.
      bool inside = rowInside && x >= x0 && x < x1;
      if (inside && cellRow &&
          cellRow[std::min<int64_t>(100 * x / cellW, cells->width - 1)] == 0)
        inside = false;
      if (inside) {
        // A pixel never seen at rest still needs some background, so it takes a sample each frame
        // without being counted. One that was seen at rest is left untouched and counts as
        // covered.
        if (lc[x] == 0) {
          // In motion mode the sample is the previous frame's colour, in the first stage the
          // current one. The gradients below always come from the current frame.
          const uint8_t* sample = (motionMode ? pcol : col) + 3 * x;
          zuSparseHist_Insert(e, sample[0], sample[1], sample[2]);
          m1[x] = g1[x];
          m2[x] = g2[x];
        } else {
          ++counted;
        }
        continue;
      }
      ++counted;
      // The count climbs from 0 to 127 and stops. A stored value of 128 or more reads as negative
      // and restarts at 1. At 127 the gradients freeze, while the histogram below still receives
      // every sample.
      if (lc[x] != 127) {
        lc[x] = static_cast<int8_t>(lc[x]) < 1 ? 1 : static_cast<uint8_t>(lc[x] + 1);
        m1[x] = g1[x];
        m2[x] = g2[x];
      }
      zuSparseHist_Insert(e, col[3 * x], col[3 * x + 1], col[3 * x + 2]);
    }
  }
  decayEntries(entries, ignore, W);
  // Truncated percentage of the full frame: 899 of 1000 pixels give 89.
  model->coverage = static_cast<int32_t>(100.0f * static_cast<float>(counted) /
                                         (static_cast<float>(W) * static_cast<float>(H)));
  return ZU_RESULT_OK;
}

// Feeds the current frame into the model only where a pixel qualifies as background, and resets
// the object traces there so that later steps see it as absorbed. All inputs are fetched and
// checked before the first write.
zuEngineResult zuFGManager_BFG_UpdateHistograms(zuFGManager_BFG* model) {
  zuAllData* d = nullptr;
  ZuImage* entries = nullptr;
  zuEngineResult r = learningTarget(model, &d, &entries);
  if (r != ZU_RESULT_OK) return r;
  zuInputData* s = d->inputData;
  zuCommonData* c = d->commonData;
  zuCommonStorage* st = c->storage;
  const int W = c->internalWidth, H = c->internalHeight;

  ZuImage *footprint = nullptr, *grid = nullptr, *regionCells = nullptr, *region = nullptr;
  if ((r = zuCommonStorage_GetObjectFootprintImage(d, &footprint)) != ZU_RESULT_OK) return r;
  if ((r = zuCommonStorage_UpdateTextureGrid(d, &grid)) != ZU_RESULT_OK) return r;
  if ((r = zuCommonStorage_GetRegionCellMask(d, &regionCells)) != ZU_RESULT_OK) return r;
  if ((r = zuCommonStorage_GetMotionRegionMask(d, &region, secondsToMs(s->bgLearnStatObjsSpeed),
                                               1)) != ZU_RESULT_OK)
    return r;
  LearnInputs in;
  if ((r = fetchLearnInputs(d, true, &in)) != ZU_RESULT_OK) return r;
  ZuImage *color = in.color, *gx = in.gx, *gy = in.gy, *cells = in.cells;
  // These masks are compulsory. The work images below are optional: a missing or wrongly sized one
  // becomes null and its test or output is skipped.
  if (!maskOf(footprint, W, H) || !maskOf(region, W, H) || !is8U(regionCells, 1)) return -3;

  // The change-age map shares the texture grid's geometry; without it every age counts as 0.
  const ZuImage* age = is8U(model->changeAge, 1) && sizeIs(model->changeAge, regionCells->width,
                                                               regionCells->height)
                           ? model->changeAge
                           : nullptr;
  ZuImage* persistent = maskOf(st->activityLevel, W, H) ? st->activityLevel : nullptr;
  const ZuImage* allow = maskOf(c->work8U4, W, H);
  const ZuImage* block = maskOf(c->work8U5, W, H);
  ZuImage* absorbed = maskOf(c->work8U2, W, H) ? c->work8U2 : nullptr;
  ZuImage* absorbAge = c->work16U2 && c->work16U2->imageData &&
                               c->work16U2->depth == IPL_DEPTH_16U && sizeIs(c->work16U2, W, H)
                           ? c->work16U2
                           : nullptr;
  const ZuImage* ignore = ignoreOf(d, W, H);
  const bool sceneType0 = s->sceneType == 0;
  const bool stationary = s->bgLearnStationaryObjs != 0;

  // The motion cells and the texture grid can have different sizes, so each gets its own pair of
  // steps.
  const uint32_t mStepX = cellStep(cells->width, W), mStepY = cellStep(cells->height, H);
  const uint32_t tStepX = cellStep(regionCells->width, W);
  const uint32_t tStepY = cellStep(regionCells->height, H);
  // The motion and texture cell of every column, once for all rows (the table covers the common
  // widths; wider frames find them per pixel).
  constexpr int kMaxTableWidth = 4096;
  // The two tables take 16 KB of stack, which is the reason for a fixed width limit.
  uint16_t mCol[kMaxTableWidth], tCol[kMaxTableWidth];
  const bool table = W <= kMaxTableWidth;
  if (table)
    for (int x = 0; x < W; ++x) {
      mCol[x] = static_cast<uint16_t>(cellAt(x, mStepX, cells->width - 1));
      tCol[x] = static_cast<uint16_t>(cellAt(x, tStepX, regionCells->width - 1));
    }
  for (int y = 0; y < H; ++y) {
    const uint8_t* ign = rowOrNull(ignore, y);
    const uint8_t* col = rowOf(color, y);
    const uint8_t* mRow = rowOf(cells, cellAt(y, mStepY, cells->height - 1));
    const int tr = cellAt(y, tStepY, regionCells->height - 1);
    const uint8_t* cRow = rowOf(regionCells, tr);
    const uint8_t* aRow = age ? rowOf(age, tr) : nullptr;
    const uint8_t* rRow = rowOf(region, y);
    uint8_t* fpRow = rowOf(footprint, y);
    uint8_t* pRow = persistent ? rowOf(persistent, y) : nullptr;
    const uint8_t* allowRow = rowOrNull(allow, y);
    const uint8_t* blockRow = rowOrNull(block, y);
    uint8_t* absRow = absorbed ? rowOf(absorbed, y) : nullptr;
    uint16_t* ageRow = absorbAge ? row16(absorbAge, y) : nullptr;
    const int8_t* g1 = reinterpret_cast<const int8_t*>(rowOf(gx, y));
    const int8_t* g2 = reinterpret_cast<const int8_t*>(rowOf(gy, y));
    int8_t* m1 = reinterpret_cast<int8_t*>(rowOf(model->gradMeanX, y));
    int8_t* m2 = reinterpret_cast<int8_t*>(rowOf(model->gradMeanY, y));
    uint8_t* ent = rowOf(entries, y);
    for (int x = 0; x < W; ++x) {
      // An ignored pixel keeps its entries, gradients and footprint.
      if (ign && ign[x]) continue;
      const int m = mRow[table ? mCol[x] : cellAt(x, mStepX, cells->width - 1)];
      const int tc = table ? tCol[x] : cellAt(x, tStepX, regionCells->width - 1);
      const int rc = rRow[x];
      const int cc = cRow[tc];
      const int a = aRow ? aRow[tc] : 0;
      bool eligible = false;
      // The mark 255 is consumed here: it drops to 252, so the pixel qualifies through this rule
      // once per mark. This happens before the block test, so a blocked pixel loses its mark too.
      if (sceneType0 && pRow && pRow[x] == 255) {
        pRow[x] = 252;
        eligible = true;
      }
      if (allowRow && allowRow[x]) eligible = true;
      // A cell without motion qualifies either because no region claims it or because its change
      // age is saturated. An age of 255 overrides the region tests but never the motion test.
      if (m == 0 && ((rc != 9 && cc == 0) || a == 255)) eligible = true;
      const bool blocked = blockRow && blockRow[x];
      // Region values 4 and 5 are absorbed when learning stationary objects is switched on, with
      // no need for the other rules.
      const bool still = (rc == 4 || rc == 5) && stationary;
      // The block mask beats everything. An eligible pixel also needs the low six footprint bits
      // below 59: 122 holds 58 and passes, 123 holds 59 and is refused. The stationary case skips
      // this footprint test.
      if (blocked || !(still || (eligible && (fpRow[x] & 63) < 59))) continue;
      // The pixel is marked as absorbed, with its age and footprint set to 0.
      if (absRow) absRow[x] = 255;
      if (ageRow) ageRow[x] = 0;
      fpRow[x] = 0;
      zuSparseHist_Insert(ent + x * kZuBFGHistBytes, col[3 * x], col[3 * x + 1], col[3 * x + 2]);
      // The gradient means take the current values at once, with no averaging, so they match the
      // colour just inserted.
      m1[x] = g1[x];
      m2[x] = g2[x];
    }
  }
  decayEntries(entries, ignore, W);
  return ZU_RESULT_OK;
}

// Keeps a counter per texture cell that rises while the cell differs from the background and falls
// while it does not. The continuous update reads a full counter as a lasting change.
zuEngineResult zuFGManager_BFG_UpdateChangeAge(zuFGManager_BFG* model) {
  zuAllData* d = boundData(model);
  if (!d) return ZU_RESULT_NULL;
  zuCommonData* c = d->commonData;
  const int W = c->internalWidth, H = c->internalHeight;
  ZuImage* change = nullptr;
  const zuEngineResult r = zuCommonStorage_GetTextureChangeMask(d, &change);
  if (r != ZU_RESULT_OK) return r;
  if (!is8U(change, 1)) return -3;
  const uint32_t now = nowOf(d);
  // The map follows the size of the texture change mask, so a new grid size starts a new map and a
  // new time base.
  if (!is8U(model->changeAge, 1) || !sizeIs(model->changeAge, change->width, change->height)) {
    ZuImage* made = nullptr;
    if (zuImageAlloc_Create(&made, change->width, change->height, IPL_DEPTH_8U, 1) !=
        ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
    // The old map goes only after the new one was made; if memory runs out it is kept.
    if (model->changeAge) zuImageAlloc_Release(&model->changeAge);
    model->changeAge = made;
    model->changeAgeMs = now;
    model->changeAgeSet = 1;
  } else if (!model->changeAgeSet) {
    zeroEntries(model->changeAge);
    model->changeAgeMs = now;
    model->changeAgeSet = 1;
  }
  ZuImage* age = model->changeAge;
  const int cols = age->width, rows = age->height;

  // One step is 15 ms: 50 ms give 3 steps. A cell needs 255 steps, about 3.8 s of unbroken change,
  // to get from 0 to 255.
  const uint32_t steps = static_cast<uint32_t>(
      std::floor(static_cast<double>(zuEngineClock_Diff(model->changeAgeMs, now)) / 15.0));
  if (steps > 0) {
    // More than 255 steps cannot change the outcome, and the cap keeps the int sums below small.
    const int n = static_cast<int>(std::min<uint32_t>(steps, 255));
    for (int y = 0; y < rows; ++y) {
      const uint8_t* ch = rowOf(change, y);
      uint8_t* a = rowOf(age, y);
      for (int x = 0; x < cols; ++x)
        a[x] = static_cast<uint8_t>(ch[x] ? std::min(a[x] + n, 255) : std::max(a[x] - n, 0));
    }
    // Advances by whole steps only. After 50 ms it moves by 45, and the remaining 5 ms count
    // towards the next call, so frequent calls lose no time.
    model->changeAgeMs += 15u * steps;
  }

  int count = 0;
  // Cells under valid objects are set back to 0, so an object that stands still does not age into
  // the background. Without a list this part is skipped and the call still succeeds.
  if (c->objectList && zuObjectList_GetCount(c->objectList, &count) == ZU_RESULT_OK) {
    for (int i = 0; i < count; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK || !o) continue;
      // Valid now: confirmed later than rejected (wrap-around order of the engine clock).
      if (static_cast<int32_t>(o->confirmTime - o->rejectTime) <= 0) continue;
      const ZuRect& box = o->blob.box;
      const int64_t x = box.x, y = box.y, w = box.width, h = box.height;
      // The box grows by one pixel on each side and is clipped to the frame; the upper ends are
      // inclusive.
      const int64_t x0 = x < 2 ? 0 : x - 1, y0 = y < 2 ? 0 : y - 1;
      const int64_t x1 = std::min<int64_t>(x + w + 1, W - 1);
      const int64_t y1 = std::min<int64_t>(y + h + 1, H - 1);
      // A box wholly outside the frame leaves an empty range and must not reach the memset below.
      if (x1 < x0 || y1 < y0) continue;
      // The first cell is rounded down and the last one up, so partly covered cells are included.
      // With 80 cells over 320 pixels, x0 = 10 gives cell 2 and x1 = 101 gives cell 26.
      const int64_t cx0 = std::min<int64_t>(cols * x0 / W, cols - 1);
      const int64_t cy0 = std::min<int64_t>(rows * y0 / H, rows - 1);
      const int64_t cx1 = std::min<int64_t>((cols * x1 + W - 1) / W, cols - 1);
      const int64_t cy1 = std::min<int64_t>((rows * y1 + H - 1) / H, rows - 1);
      for (int64_t cy = cy0; cy <= cy1; ++cy)
        std::memset(rowOf(age, static_cast<int>(cy)) + cx0, 0, static_cast<size_t>(cx1 - cx0 + 1));
    }
  }
  return ZU_RESULT_OK;
}

// Builds fgMask in a fixed order: the per-pixel test, the additions for tracked objects, the
// brightening filter and the texture refinement. Each step edits the result of the one before, and
// fgMask2 receives the final mask.
zuEngineResult zuFGManager_BFG_ExtractHistograms(zuFGManager_BFG* model) {
  zuAllData* d = boundData(model);
  if (!d) return ZU_RESULT_NULL;
  zuInputData* s = d->inputData;
  zuCommonData* c = d->commonData;
  zuCommonStorage* st = c->storage;
  const int W = c->internalWidth, H = c->internalHeight;
  ZuImage* entries = entriesOf(model, W, H);
  if (!entries || !maskOf(model->difference, W, H) || !maskOf(c->fgMask, W, H) ||
      !maskOf(c->fgMask2, W, H))
    return -3;

  ZuImage *footprint = nullptr, *color = nullptr, *texture = nullptr;
  zuEngineResult r = zuCommonStorage_GetObjectFootprintImage(d, &footprint);
  if (r != ZU_RESULT_OK) return r;
  if ((r = zuCommonStorage_GetColorImage(d, &color)) != ZU_RESULT_OK) return r;
  if (!is8U(color, 3) || !sizeIs(color, W, H) || !maskOf(footprint, W, H)) return -3;
  // The grey test runs only while exactly one frame has been learned; its answer is kept in the
  // model and selects the thresholds in later calls.
  if (model->learnFrames == 1) {
    int gray = 0;
    if ((r = zuFGManager_BFG_IsGrayScene(color, &gray)) != ZU_RESULT_OK) return r;
    model->grayScene = gray;
  }
  if ((r = zuCommonStorage_GetTextureChangeMask(d, &texture)) != ZU_RESULT_OK) return r;
  if (!is8U(texture, 1)) return -3;

  // The record belongs to this call: two instances on two threads never share it.
  zuHistExtractParams p{};
  p.width = W;
  p.height = H;
  p.entryData = rowOf(entries, 0);
  p.entryStep = entries->widthStep;
  p.colorData = rowOf(color, 0);
  p.colorStep = color->widthStep;
  p.fgData = rowOf(c->fgMask, 0);
  p.fgStep = c->fgMask->widthStep;
  p.differenceData = rowOf(model->difference, 0);
  p.differenceStep = model->difference->widthStep;
  // The record starts zeroed, so an absent motion or ignore mask leaves its data pointer null.
  if (const ZuImage* change = maskOf(st->stableMotionMask, W, H)) {
    p.frameChangeData = rowOf(change, 0);
    p.frameChangeStep = change->widthStep;
  }
  if (const ZuImage* ignore = ignoreOf(d, W, H)) {
    p.ignoreData = rowOf(ignore, 0);
    p.ignoreStep = ignore->widthStep;
  }
  p.textureData = rowOf(texture, 0);
  p.textureStep = texture->widthStep;
  // The texture mask is coarser or finer than the frame, so the kernel gets fixed-point steps to
  // find the cell of a pixel.
  p.textureStepX = cellStep(texture->width, W);
  p.textureStepY = cellStep(texture->height, H);
  p.footprintData = rowOf(footprint, 0);
  p.footprintStep = footprint->widthStep;
  p.thresholds = zuSparseHist_Thresholds(s->sensitivity, model->grayScene);
  // Without a worker team, or when the team reports a failure, this thread processes the frame as
  // band 0 of 1.
  if (!c->workerTeam || zuWorkerTeam_Run(c->workerTeam, zuSparseHist_ExtractBand, &p) != ZU_RESULT_OK)
    zuSparseHist_ExtractBand(&p, 0, 1);

  // Wide-angle ceiling view: moving parts of the tracked objects' boxes stay foreground.
  if (s->cameraView == 1 && s->cameraFieldOfView == 2 && maskOf(c->work8U6, W, H)) {
    cv::Mat work = matOf(c->work8U6, CV_8UC1);
    // The matrix is a view of the work image, which may still hold older content, so it is cleared
    // before the boxes are drawn.
    work.setTo(0);
    ZuImage* motion = nullptr;
    // If no usable motion mask is available the foreground stays as it is, and this does not count
    // as an error.
    if (zuCommonStorage_GetRecentMotionMask(d, 3, &motion, nullptr) == ZU_RESULT_OK &&
        maskOf(motion, W, H)) {
      int count = 0;
      if (c->objectList && zuObjectList_GetCount(c->objectList, &count) == ZU_RESULT_OK) {
        for (int i = 0; i < count; ++i) {
          zuObject* o = nullptr;
          if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK || !o) continue;
          const ZuRect& box = o->blob.box;
          // The boxes are clipped because OpenCV throws for a rectangle that leaves the matrix.
          // The far edge is inclusive: x 10 and width 5 fill columns 10 to 15.
          const int64_t x0 = std::max<int64_t>(box.x, 0), y0 = std::max<int64_t>(box.y, 0);
          const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(box.x) + box.width, W - 1);
          const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(box.y) + box.height, H - 1);
          if (x1 < x0 || y1 < y0) continue;
          work(cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1),
                        static_cast<int>(y1 - y0 + 1)))
              .setTo(255);
        }
      }
      // The AND must come before the OR: it limits the filled boxes to moving pixels, and only
      // those are added to the foreground.
      cv::bitwise_and(work, matOf(motion, CV_8UC1), work);
      cv::Mat fg = matOf(c->fgMask, CV_8UC1);
      cv::bitwise_or(fg, work, fg);
    }
  }

  // While the brightening countdown runs, only the blocks that changed recently keep their
  // foreground (pixels of the last W % 4 columns and H % 4 rows belong to no block). Only the
  // running detector counts down, so a countdown left when it is switched off does not count.
  ZuImage* countdown = nullptr;
  // The tests run from left to right, so the quarter image is requested only while a countdown is
  // active. If it cannot be had, the foreground is left unfiltered.
  if (st && s->prop159 && st->brighteningCountdown > 0 &&
      zuCommonStorage_GetQuarterImage3(d, &countdown) == ZU_RESULT_OK && is8U(countdown, 1)) {
    // One quarter-image pixel stands for a 4 x 4 block. The minimum keeps the loops inside the
    // frame if the quarter image was rounded up.
    const int bw = std::min(countdown->width * 4, W), bh = std::min(countdown->height * 4, H);
    for (int y = 0; y < bh; ++y) {
      const uint8_t* q = rowOf(countdown, y / 4);
      uint8_t* fg = rowOf(c->fgMask, y);
      for (int x = 0; x < bw; ++x)
        if (q[x / 4] == 0) fg[x] = 0;
    }
  }

  // The texture refinement; it does nothing while switched off or not set up.
  if (model->texture) zuFGManager_TextureFg_Process(model->texture);

  // fg2 is a view with the size and type of the source, so copyTo writes into fgMask2 itself and
  // allocates nothing.
  cv::Mat fg2 = matOf(c->fgMask2, CV_8UC1);
  matOf(c->fgMask, CV_8UC1).copyTo(fg2);
  return ZU_RESULT_OK;
}

// Samples every eighth pixel of every eighth row and calls the scene grey when over 90 percent
// have both chroma values within one of the neutral 128. A 320 x 240 frame gives 1200 samples, so
// at least 1081 must be grey.
zuEngineResult zuFGManager_BFG_IsGrayScene(const ZuImage* color, int* gray) {
  if (!color || !gray) return ZU_RESULT_NULL;
  if (!is8U(color, 3)) return ZU_RESULT_BAD_ARG;
  int64_t samples = 0, grey = 0;
  for (int y = 0; y < color->height; y += 8) {
    const uint8_t* row = rowOf(color, y);
    for (int x = 0; x < color->width; x += 8) {
      const uint8_t cr = row[3 * x + 1], cb = row[3 * x + 2];
      ++samples;
      if (cr >= 127 && cr <= 129 && cb >= 127 && cb <= 129) ++grey;
    }
  }
  *gray = static_cast<double>(grey) > 0.9 * static_cast<double>(samples) ? 1 : 0;
  return ZU_RESULT_OK;
}

// Needs no model instance, only entries and a three-channel image of matching size that the caller
// has allocated; any mismatch is refused before a pixel is written.
zuEngineResult zuFGManager_BFG_HistogramBackground(const ZuImage* entries, ZuImage* image) {
  if (!entries || !image) return ZU_RESULT_NULL;
  if (!is8U(entries, 1) || !is8U(image, 3) ||
      static_cast<int64_t>(image->width) * kZuBFGHistBytes != entries->width ||
      image->height != entries->height)
    return ZU_RESULT_BAD_ARG;
  // The row function is chosen once for the whole image; both forms share one signature, so the
  // loop below does not depend on the choice.
  void (*row)(const uint8_t*, uint8_t*, int) = zuSparseHist_BackgroundRow;
#if ZU_HAVE_NEON
  if (zuSimd_IsActive()) row = zuSparseHist_BackgroundRow_neon;
#endif
  for (int y = 0; y < image->height; ++y) row(rowOf(entries, y), rowOf(image, y), image->width);
  return ZU_RESULT_OK;
}
