// The envelope kinds of the block background model: learning with and without motion exclusion,
// the continuous updates, the four extraction kernels and the contour fill of shadow candidates.
#include "FGExtractors/zuFGManager_BFG_Envelope.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager_BFG.h"
#include "FGExtractors/zuFGManager_BFG_Internal.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zu_core/zu_simd.h"

using namespace zu_bfg;

namespace {

// Rows are reached through widthStep, as a row may carry padding after its pixels. The offset is
// computed in ptrdiff_t so that it can't overflow an int. y isn't checked here.
uint8_t* rowOf(ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

int8_t* srow(ZuImage* img, int y) {
  return reinterpret_cast<int8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

// Wraps the image's own pixels without copying, so whatever OpenCV writes into the Mat lands in
// the image. The Mat must not outlive the image.
cv::Mat matOf(ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8UC(img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// LearnEnvelope picks its images by this test, and UpdateGrayEnvelope refuses to run without it.
bool grayFormat(const zuFGManager_BFG* m) { return m->allData->inputData->prop219 == 3; }

// What a kernel works on: size, format, the frame and the envelopes of the format, and (kind 1)
// the frame's gradients and their means.
struct Target {
  int W = 0, H = 0, channels = 3;
  bool gray = false;
  ZuImage* frame = nullptr;
  ZuImage* low = nullptr;
  ZuImage* high = nullptr;
  // Both stay null unless fetchTarget is asked for gradients. The means aren't held here; callers
  // read them from the model.
  ZuImage* gx = nullptr;
  ZuImage* gy = nullptr;
};

// 1; -2 unbound; -6 a kind other than 0 and 1; -3 missing images; the storage's errors.
zuEngineResult fetchTarget(zuFGManager_BFG* m, bool gray, bool gradients, Target* t) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  // Both kinds pass, so a kernel that needs the data of kind 1 has to test the kind itself, as
  // extractKind1 does.
  if (m->modelKind != 0 && m->modelKind != 1) return ZU_RESULT_NOT_SUPPORTED;
  zuAllData* d = m->allData;
  t->W = d->commonData->internalWidth;
  t->H = d->commonData->internalHeight;
  t->gray = gray;
  t->channels = gray ? 1 : 3;
  t->low = gray ? m->lowGray : m->lowColour;
  t->high = gray ? m->highGray : m->highColour;
  if (!isImage(t->low, t->W, t->H, IPL_DEPTH_8U, t->channels) ||
      !isImage(t->high, t->W, t->H, IPL_DEPTH_8U, t->channels))
    return -3;
  zuEngineResult r = gray ? zuCommonStorage_GetGrayImage(d, &t->frame)
                          : zuCommonStorage_GetColorImage(d, &t->frame);
  if (r != ZU_RESULT_OK) return r;
  if (!isImage(t->frame, t->W, t->H, IPL_DEPTH_8U, t->channels)) return -3;
  // The gradient images are single-channel and signed in both formats, so these checks don't
  // depend on gray.
  if (gradients) {
    if ((r = zuCommonStorage_GetGradientX8(d, &t->gx)) != ZU_RESULT_OK) return r;
    if ((r = zuCommonStorage_GetGradientY8(d, &t->gy)) != ZU_RESULT_OK) return r;
    if (!isImage(t->gx, t->W, t->H, IPL_DEPTH_8S, 1) || !isImage(t->gy, t->W, t->H, IPL_DEPTH_8S, 1) ||
        !isImage(m->gradMeanX, t->W, t->H, IPL_DEPTH_8S, 1) ||
        !isImage(m->gradMeanY, t->W, t->H, IPL_DEPTH_8S, 1))
      return -3;
  }
  return ZU_RESULT_OK;
}

// learnCount holds one byte per pixel: 0 for a pixel not learned yet, otherwise a count that stops
// at 127 and serves as the weight of the gradient means.
bool learnCountOk(const zuFGManager_BFG* m, int W, int H) {
  return isImage(m->learnCount, W, H, IPL_DEPTH_8U, 1);
}

// Source and destination advance by their own widthStep, so their padding may differ. dst needs at
// least as many rows as src, and bytes must not exceed either row.
void copyRows(const ZuImage* src, ZuImage* dst, size_t bytes) {
  for (int y = 0; y < src->height; ++y)
    std::memcpy(dst->imageData + static_cast<ptrdiff_t>(y) * dst->widthStep,
                src->imageData + static_cast<ptrdiff_t>(y) * src->widthStep, bytes);
}

// Envelopes set to, or widened by, one frame value.
inline void setTo(uint8_t* lo, uint8_t* hi, const uint8_t* f, int channels) {
  for (int c = 0; c < channels; ++c) lo[c] = hi[c] = f[c];
}

inline void widen(uint8_t* lo, uint8_t* hi, const uint8_t* f, int channels) {
  for (int c = 0; c < channels; ++c) {
    lo[c] = std::min(lo[c], f[c]);
    hi[c] = std::max(hi[c], f[c]);
  }
}

// Mean of n earlier values and the new one g: mean 10, g 20 and n 3 give (20 + 30) / 4 = 12. With
// n = 0 the result is g itself. The division truncates towards zero, so at n = 127 a mean of 10
// stays 10 for g = 20 but drops to 9 for g = 9. n must not be negative.
inline int8_t runningMean(int mean, int g, int n) {
  return static_cast<int8_t>((g + n * mean) / (n + 1));
}

// Learning without motion exclusion: each pixel takes part, whatever moves in front of it.
// learnFrames is read but not advanced here, and learnCount and coverage stay untouched.
zuEngineResult widenEnvelopes(zuFGManager_BFG* m, bool gray) {
  Target t;
  const zuEngineResult r = fetchTarget(m, gray, false, &t);
  if (r != ZU_RESULT_OK) return r;
  const size_t bytes = static_cast<size_t>(t.W) * static_cast<size_t>(t.channels);
  // The first frame replaces both bounds, because a minimum and maximum taken against the old
  // contents would keep values from before the learning.
  if (m->learnFrames == 0) {
    copyRows(t.frame, t.low, bytes);
    copyRows(t.frame, t.high, bytes);
    return ZU_RESULT_OK;
  }
  for (int y = 0; y < t.H; ++y) {
    const uint8_t* f = rowOf(t.frame, y);
    uint8_t* lo = rowOf(t.low, y);
    uint8_t* hi = rowOf(t.high, y);
    // Channels are interleaved and each has its own bounds, so a plain pass over the bytes serves
    // one and three channels alike.
    for (size_t i = 0; i < bytes; ++i) {
      lo[i] = std::min(lo[i], f[i]);
      hi[i] = std::max(hi[i], f[i]);
    }
  }
  return ZU_RESULT_OK;
}

// Milliseconds of a second count, saturated to the int range.
int secondsToMs(int64_t seconds) {
  // Negative counts become 0. The product is formed in 64 bits before the cap: 3,000,000 seconds
  // would be 3,000,000,000 ms and come out as 2,147,483,647.
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(seconds, 0) * 1000, 0x7fffffff));
}

// Cells per pixel as a 16.16 fixed-point number, which spares cellAt a division per pixel. 40
// cells over 352 pixels give 2621440 / 352 = 7447. length must be positive.
uint32_t cellStep(int cells, int length) {
  return static_cast<uint32_t>((static_cast<uint64_t>(cells) << 16) / static_cast<uint64_t>(length));
}

// With the step 7447, pixel 8 gives 59576 >> 16 = 0 and pixel 9 gives 67023 >> 16 = 1. As the step
// is rounded down, a pixel on a border can fall into the cell before: pixel 44 lands in cell 4,
// not 5. The minimum bounds the index for a v beyond the length.
inline int cellAt(int v, uint32_t step, int last) {
  return std::min(static_cast<int>((static_cast<uint64_t>(v) * step) >> 16), last);
}

// The continuous update of the format's envelopes with the kind's rule.
zuEngineResult updateEnvelopes(zuFGManager_BFG* m, bool gray) {
  // m is tested here because modelKind is read before fetchTarget checks the binding.
  const bool kind1 = m && m->modelKind == 1;
  Target t;
  zuEngineResult r = fetchTarget(m, gray, kind1, &t);
  if (r != ZU_RESULT_OK) return r;
  zuAllData* d = m->allData;
  const int W = t.W, H = t.H, ch = t.channels;
  if (!learnCountOk(m, W, H)) return -3;
  ZuImage *grid = nullptr, *region = nullptr, *cells = nullptr;
  if ((r = zuCommonStorage_UpdateTextureGrid(d, &grid)) != ZU_RESULT_OK) return r;
  if ((r = zuCommonStorage_GetMotionRegionMask(
           d, &region, secondsToMs(d->inputData->bgLearnStatObjsSpeed), 1)) != ZU_RESULT_OK)
    return r;
  if ((r = zuCommonStorage_GetMotionCellMask(d, &cells)) != ZU_RESULT_OK) return r;
  if (!grid || !isImage(grid, grid->width, grid->height, IPL_DEPTH_8U, 1) || grid->width < 1 ||
      !isImage(region, W, H, IPL_DEPTH_8U, 1) || !cells ||
      !isImage(cells, cells->width, cells->height, IPL_DEPTH_8U, 1) || cells->width < 1)
    return -3;
  // The two grids may differ in size from each other and from the frame, so each gets its own pair
  // of steps.
  const uint32_t gStepX = cellStep(grid->width, W), gStepY = cellStep(grid->height, H);
  const uint32_t mStepX = cellStep(cells->width, W), mStepY = cellStep(cells->height, H);
  int64_t learned = 0;
  for (int y = 0; y < H; ++y) {
    const uint8_t* f = rowOf(t.frame, y);
    uint8_t* lo = rowOf(t.low, y);
    uint8_t* hi = rowOf(t.high, y);
    const uint8_t* rc = rowOf(region, y);
    const uint8_t* gRow = rowOf(grid, cellAt(y, gStepY, grid->height - 1));
    const uint8_t* mRow = rowOf(cells, cellAt(y, mStepY, cells->height - 1));
    uint8_t* lc = rowOf(m->learnCount, y);
    const int8_t* g1 = kind1 ? srow(t.gx, y) : nullptr;
    const int8_t* g2 = kind1 ? srow(t.gy, y) : nullptr;
    int8_t* m1 = kind1 ? srow(m->gradMeanX, y) : nullptr;
    int8_t* m2 = kind1 ? srow(m->gradMeanY, y) : nullptr;
    for (int x = 0; x < W; ++x) {
      const uint8_t* fp = f + ch * x;
      uint8_t* lp = lo + ch * x;
      uint8_t* hp = hi + ch * x;
      // Tested before the two grids, so a pixel with region code 4 or 5 is reset even where its
      // grid cell or motion cell is non-zero.
      if (rc[x] == 4 || rc[x] == 5) {
        // A stationary object is absorbed at once.
        setTo(lp, hp, fp, ch);
        if (kind1) {
          m1[x] = g1[x];
          m2[x] = g2[x];
        }
        // The count restarts at 1, so the next gradient blended into the means weighs as much as
        // this one.
        lc[x] = 1;
      } else if (gRow[cellAt(x, gStepX, grid->width - 1)] == 0 &&
                 mRow[cellAt(x, mStepX, cells->width - 1)] == 0) {
        const int c = lc[x];
        bool keepMeans = false;
        if (!kind1) {
          // The first channel gets the tolerance 9 and the others 4; in the grey format the single
          // channel uses 9.
          for (int k = 0; k < ch; ++k) zuEnvelope_PullKind0(lp + k, hp + k, fp[k], k == 0 ? 9 : 4);
          if (c != 127) lc[x] = static_cast<uint8_t>(c + 1);
        } else {
          int score = 0;
          if (gray) {
            // The grey result is scaled to 10 so that the threshold below serves both formats.
            score = zuEnvelope_PullKind1Gray(lp, hp, fp[0]) ? 10 : 0;
          } else {
            int centre = 0;
            // The distance is summed over all three channels before any is pulled, since pulling
            // moves the bounds it is measured from. An envelope of 100 to 120 and a frame value of
            // 125 add |110 - 125| = 15.
            for (int k = 0; k < 3; ++k) centre += std::abs((lp[k] + hp[k]) / 2 - fp[k]);
            for (int k = 0; k < 3; ++k) score += zuEnvelope_PullKind1(lp + k, hp + k, fp[k], centre < 61);
          }
          // One channel scoring 10 is enough, while three channels scoring 1 reach just 3.
          keepMeans = score >= 10;
          // With the means kept, the count loses one before the usual increment: 50 stays 50, and
          // 127 becomes 126 because it gets no increment. Otherwise 50 becomes 51 and 127 stays. A
          // count of 0 becomes 1 either way.
          int n = c;
          if (keepMeans && n > 0) --n;
          if (!keepMeans) {
            // The weight is c, the count before this frame, so a pixel with c = 0 takes the
            // frame's gradient as its mean.
            m1[x] = runningMean(m1[x], g1[x], c);
            m2[x] = runningMean(m2[x], g2[x], c);
          }
          if (c != 127) ++n;
          lc[x] = static_cast<uint8_t>(n);
        }
      }
      // Stands outside the branches so that pixels skipped in this frame still count towards
      // coverage if they were learned before.
      learned += lc[x] != 0;
    }
  }
  m->coverage = static_cast<int32_t>(100.0f * static_cast<float>(learned) /
                                     (static_cast<float>(W) * static_cast<float>(H)));
  return ZU_RESULT_OK;
}

// The masks every extraction writes: foreground, second foreground (and, kind 1, difference).
bool masksOk(const zuFGManager_BFG* m, int W, int H, bool withDifference) {
  const zuCommonData* c = m->allData->commonData;
  return isImage(c->fgMask, W, H, IPL_DEPTH_8U, 1) && isImage(c->fgMask2, W, H, IPL_DEPTH_8U, 1) &&
         (!withDifference || isImage(m->difference, W, H, IPL_DEPTH_8U, 1));
}

// Uses the envelopes alone, so it also runs on a model of kind 1.
zuEngineResult extractKind0(zuFGManager_BFG* m, bool gray) {
  Target t;
  const zuEngineResult r = fetchTarget(m, gray, false, &t);
  if (r != ZU_RESULT_OK) return r;
  if (!masksOk(m, t.W, t.H, false)) return -3;
  zuCommonData* c = m->allData->commonData;
  // A sensitivity of 80 gives a margin of 20, so an envelope of 100 to 120 accepts frame values
  // from 80 to 140.
  const int s = zuEnvelope_Margin(m->allData->inputData->sensitivity);
  auto row = gray ? zuEnvelope_ExtractGray0Row : zuEnvelope_ExtractColour0Row;
#if ZU_HAVE_NEON
  if (zuSimd_IsActive()) row = gray ? zuEnvelope_ExtractGray0Row_neon : zuEnvelope_ExtractColour0Row_neon;
#endif
  for (int y = 0; y < t.H; ++y)
    row(rowOf(t.frame, y), rowOf(t.low, y), rowOf(t.high, y), rowOf(c->fgMask, y), t.W, s);
  // Kind 0 has no separate strong-change test, so the second mask is a copy of the first.
  copyRows(c->fgMask, c->fgMask2, static_cast<size_t>(t.W));
  return ZU_RESULT_OK;
}

zuEngineResult extractKind1(zuFGManager_BFG* m, bool gray) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  // fetchTarget would let kind 0 through, but this test compares gradients with their learned
  // means.
  if (m->modelKind != 1) return ZU_RESULT_NOT_SUPPORTED;
  Target t;
  zuEngineResult r = fetchTarget(m, gray, true, &t);
  if (r != ZU_RESULT_OK) return r;
  // The candidate mask is required for colour alone; the grey rows below get a null pointer in its
  // place.
  if (!masksOk(m, t.W, t.H, true) || (!gray && !isImage(m->candidateMask, t.W, t.H, IPL_DEPTH_8U, 1)))
    return -3;
  zuCommonData* c = m->allData->commonData;
  const zuInputData* s = m->allData->inputData;
  const int margin = gray ? zuEnvelope_GrayMargin(s->sensitivity) : zuEnvelope_Margin(s->sensitivity);
  const int strong = zuEnvelope_StrongThreshold(margin, s->prop123);
  // The shadow band: a negative setting widens nothing.
  const int e = std::max(0, std::min(s->prop109, 255));
  auto gray1 = zuEnvelope_ExtractGray1Row;
  auto colour1 = zuEnvelope_ExtractColour1Row;
#if ZU_HAVE_NEON
  if (zuSimd_IsActive()) {
    gray1 = zuEnvelope_ExtractGray1Row_neon;
    colour1 = zuEnvelope_ExtractColour1Row_neon;
  }
#endif
  for (int y = 0; y < t.H; ++y) {
    zuEnvelopeRow1 row{rowOf(t.frame, y), rowOf(t.low, y),        rowOf(t.high, y),
                       srow(t.gx, y),     srow(t.gy, y),          srow(m->gradMeanX, y),
                       srow(m->gradMeanY, y), rowOf(c->fgMask, y), rowOf(c->fgMask2, y),
                       gray ? nullptr : rowOf(m->candidateMask, y), rowOf(m->difference, y)};
    if (gray)
      gray1(&row, t.W, margin, strong);
    else
      colour1(&row, t.W, margin, strong, e);
  }
  // Runs after the row loop because contours span rows and the fill needs the finished foreground
  // mask. It changes fgMask but not fgMask2, and its error becomes the result of the extraction.
  if (!gray && s->prop109 && s->prop121) return zuFGManager_BFG_FillCandidates(m);
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuFGManager_BFG_LearnGradMeans(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  zuAllData* d = m->allData;
  const int W = d->commonData->internalWidth, H = d->commonData->internalHeight;
  ZuImage *gx = nullptr, *gy = nullptr;
  zuEngineResult r = zuCommonStorage_GetGradientX8(d, &gx);
  if (r == ZU_RESULT_OK) r = zuCommonStorage_GetGradientY8(d, &gy);
  if (r != ZU_RESULT_OK) return r;
  if (!isImage(gx, W, H, IPL_DEPTH_8S, 1) || !isImage(gy, W, H, IPL_DEPTH_8S, 1) ||
      !isImage(m->gradMeanX, W, H, IPL_DEPTH_8S, 1) || !isImage(m->gradMeanY, W, H, IPL_DEPTH_8S, 1))
    return -3;
  // One weight for the whole image, unlike the count per pixel in LearnEnvelope. At 0 the frame's
  // gradients replace the old means.
  const int n = std::max(m->learnFrames, 0);
  for (int y = 0; y < H; ++y) {
    const int8_t* g1 = srow(gx, y);
    const int8_t* g2 = srow(gy, y);
    int8_t* m1 = srow(m->gradMeanX, y);
    int8_t* m2 = srow(m->gradMeanY, y);
    for (int x = 0; x < W; ++x) {
      m1[x] = runningMean(m1[x], g1[x], n);
      m2[x] = runningMean(m2[x], g2[x], n);
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_WidenColour(zuFGManager_BFG* m) { return widenEnvelopes(m, false); }

zuEngineResult zuFGManager_BFG_WidenGray(zuFGManager_BFG* m) { return widenEnvelopes(m, true); }

// Works in two stages. Until motionMode holds, each call restarts the envelopes from the current
// frame and coverage comes out as 0. After that, pixels outside the motion widen their envelopes
// and gain counts, while pixels inside it keep what they have learned.
zuEngineResult zuFGManager_BFG_LearnEnvelope(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  const bool kind1 = m->modelKind == 1;
  Target t;
  zuEngineResult r = fetchTarget(m, grayFormat(m), kind1, &t);
  if (r != ZU_RESULT_OK) return r;
  zuAllData* d = m->allData;
  zuCommonData* c = d->commonData;
  const zuInputData* s = d->inputData;
  const int W = t.W, H = t.H, ch = t.channels;
  if (!learnCountOk(m, W, H)) return -3;
  const int n = s->blockWords[1];  // motion cell size
  ZuImage* cells = nullptr;
  if (n >= 1 && (r = zuCommonStorage_GetMotionCellMask(d, &cells)) != ZU_RESULT_OK) return r;
  const uint32_t elapsed = zuEngineClock_Diff(m->learnStartMs, now(m));
  // Needs both enough frames and enough time. The comparison is made in 64 bits, since a negative
  // prop220 compared with the unsigned elapsed time would turn into a huge limit.
  const bool motionMode =
      m->learnFrames > 3 && static_cast<int64_t>(elapsed) > static_cast<int64_t>(s->prop220);
  // The motion area starts as the whole frame, half-open on the right and at the bottom. It stays
  // so before motionMode, and also when the storage hands back no rectangle.
  int64_t x0 = 0, y0 = 0, x1 = W, y1 = H;
  const ZuImage* prev = nullptr;
  if (motionMode) {
    const int32_t* rect = nullptr;
    if ((r = zuCommonStorage_GetMotionBoundingRect(d, &rect)) != ZU_RESULT_OK) return r;
    if (rect) {
      x0 = rect[0];
      y0 = rect[1];
      x1 = x0 + rect[2];
      y1 = y0 + rect[3];
    }
    prev = t.gray ? c->prevGrayFrame : c->prevColorFrame;
    if (!isImage(prev, W, H, IPL_DEPTH_8U, ch)) return -3;
  } else {
    // With the counts cleared and the whole frame inside the motion area, each pixel takes the
    // branch below that sets its envelope from the current frame.
    for (int y = 0; y < H; ++y) std::memset(rowOf(m->learnCount, y), 0, static_cast<size_t>(W));
    if (m->learnFrames != 0) {
      const int32_t* rect = nullptr;
      // The rectangle goes unused here; the call matters for its error alone.
      if ((r = zuCommonStorage_GetMotionBoundingRect(d, &rect)) != ZU_RESULT_OK) return r;
    }
  }
  const bool useCells = motionMode && n >= 1 && cells && cells->imageData && cells->width > 0 &&
                        cells->height > 0;
  // Cell row min(100 y / floor(n H / 2), rows - 1), columns likewise.
  const int64_t cellH = std::max<int64_t>(static_cast<int64_t>(n) * H / 2, 1);
  // With n = 5 and W = 320 this is 800, so column 100 * x / 800 advances every 8 pixels. The lower
  // limit of 1 keeps the divisor from being 0 for tiny frames.
  const int64_t cellW = std::max<int64_t>(static_cast<int64_t>(n) * W / 2, 1);
  int64_t counted = 0;
  for (int y = 0; y < H; ++y) {
    const uint8_t* f = rowOf(t.frame, y);
    const uint8_t* pf = prev ? reinterpret_cast<const uint8_t*>(prev->imageData) +
                                   static_cast<ptrdiff_t>(y) * prev->widthStep
                             : nullptr;
    uint8_t* lo = rowOf(t.low, y);
    uint8_t* hi = rowOf(t.high, y);
    uint8_t* lc = rowOf(m->learnCount, y);
    const int8_t* g1 = kind1 ? srow(t.gx, y) : nullptr;
    const int8_t* g2 = kind1 ? srow(t.gy, y) : nullptr;
    int8_t* m1 = kind1 ? srow(m->gradMeanX, y) : nullptr;
    int8_t* m2 = kind1 ? srow(m->gradMeanY, y) : nullptr;
    const bool rowInside = y >= y0 && y < y1;
    const uint8_t* cellRow =
        useCells ? rowOf(cells, static_cast<int>(std::min<int64_t>(100 * y / cellH, cells->height - 1)))
                 : nullptr;
    for (int x = 0; x < W; ++x) {
      uint8_t* lp = lo + ch * x;
      uint8_t* hp = hi + ch * x;
      bool inside = rowInside && x >= x0 && x < x1;
      // The rectangle is coarse: a pixel in it whose motion cell is 0 is treated as calm and
      // learned. Columns past the last cell use the last one.
      if (inside && cellRow && cellRow[std::min<int64_t>(100 * x / cellW, cells->width - 1)] == 0)
        inside = false;
      const int cnt = static_cast<int8_t>(lc[x]);
      if (inside) {
        if (cnt < 1) {
          // A placeholder for a pixel not yet seen calm. Its count stays 0, so it is refreshed on
          // each call, left out of coverage and replaced by the first calm frame. In motionMode
          // the values come from the previous frame.
          setTo(lp, hp, (motionMode ? pf : f) + ch * x, ch);
          if (kind1) {
            m1[x] = g1[x];
            m2[x] = g2[x];
          }
        } else {
          // A learned pixel under motion keeps its envelope and count but still adds to coverage.
          ++counted;
        }
        continue;
      }
      ++counted;
      if (cnt < 1) {
        lc[x] = 1;
        // The first calm frame overwrites the placeholder; widening it instead would keep values
        // taken while something moved there.
        setTo(lp, hp, f + ch * x, ch);
        if (kind1) {
          m1[x] = g1[x];
          m2[x] = g2[x];
        }
        continue;
      }
      // At 127 the count and the gradient means freeze, while the envelope below still widens. In
      // updateEnvelopes the means go on moving at that count.
      if (cnt != 127) {
        if (kind1) {
          m1[x] = static_cast<int8_t>((cnt * m1[x] + g1[x]) / (cnt + 1));
          m2[x] = static_cast<int8_t>((cnt * m2[x] + g2[x]) / (cnt + 1));
        }
        lc[x] = static_cast<uint8_t>(cnt + 1);
      }
      widen(lp, hp, f + ch * x, ch);
    }
  }
  // A whole percentage, rounded down: 76000 of 320 x 240 pixels are 98.96 and are stored as 98.
  m->coverage = static_cast<int32_t>(100.0f * static_cast<float>(counted) /
                                     (static_cast<float>(W) * static_cast<float>(H)));
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_BFG_UpdateEnvelope(zuFGManager_BFG* m) { return updateEnvelopes(m, false); }

// The format is tested here because fetchTarget accepts either format, whatever the input settings
// say.
zuEngineResult zuFGManager_BFG_UpdateGrayEnvelope(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  if (!grayFormat(m)) return ZU_RESULT_NOT_SUPPORTED;
  return updateEnvelopes(m, true);
}

zuEngineResult zuFGManager_BFG_ExtractColour0(zuFGManager_BFG* m) { return extractKind0(m, false); }

zuEngineResult zuFGManager_BFG_ExtractGray0(zuFGManager_BFG* m) { return extractKind0(m, true); }

zuEngineResult zuFGManager_BFG_ExtractGray1(zuFGManager_BFG* m) { return extractKind1(m, true); }

zuEngineResult zuFGManager_BFG_ExtractColour1(zuFGManager_BFG* m) { return extractKind1(m, false); }

// Adds to the foreground those candidate areas whose outline lies at least half on foreground.
// Both masks must already hold the current frame's result, as extractKind1 leaves them.
zuEngineResult zuFGManager_BFG_FillCandidates(zuFGManager_BFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  const int W = m->allData->commonData->internalWidth, H = m->allData->commonData->internalHeight;
  ZuImage* fgImg = m->allData->commonData->fgMask;
  if (!isImage(m->candidateMask, W, H, IPL_DEPTH_8U, 1) || !isImage(fgImg, W, H, IPL_DEPTH_8U, 1))
    return -3;
  try {
    cv::Mat cand = matOf(m->candidateMask);
    cv::Mat fg = matOf(fgImg);
    // The empty kernel means a 3 x 3 square, so candidates up to two pixels apart join into one
    // contour. This works in place: the model's candidate mask stays dilated, and a second call
    // without a new extraction would grow it again.
    cv::dilate(cand, cand, cv::Mat());
    std::vector<std::vector<cv::Point>> contours;
    // Outer contours suffice because the fill covers holes too. Without approximation the contour
    // lists each border pixel, which the vote below relies on; with corner points alone the share
    // would be skewed.
    cv::findContours(cand, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<std::vector<cv::Point>> kept;
    for (std::vector<cv::Point>& contour : contours) {
      size_t on = 0;
      for (const cv::Point& p : contour) on += fg.at<uint8_t>(p) != 0;
      // Exactly half is enough. Of 7 border pixels, 4 on foreground keep the contour (8 >= 7) and
      // 3 do not.
      if (2 * on >= contour.size()) kept.push_back(std::move(contour));
    }
    // Drawn after all votes are taken, so that one filled area can't add foreground under the
    // border of another and sway its vote.
    if (!kept.empty()) cv::drawContours(fg, kept, -1, cv::Scalar(255), cv::FILLED);
  } catch (const cv::Exception&) {
    // Callers work with result codes, so an OpenCV exception is turned into one here.
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}
