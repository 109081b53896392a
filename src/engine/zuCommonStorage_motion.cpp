// The per-frame storage's memory of the scene: the history ring of luminance images, the motion
// history (change-recency counters and the images beside them), the recent-motion mask, the
// motion bounding rectangle and the motion cells.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuObjectStateMask.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuCommonStorage.h"
#include "zuCommonStorageUtil.h"
#include "zuEngine.h"
#include "zuImageUtils.h"
#include "zuMotionHistory_rows.h"
#include "zu_core/zu_memory_pool.h"

using namespace zu_storage;

namespace {

// Least time between two ring entries made through zuCommonStorage_PushHistory. With a frame every
// 40 ms, the frame 40 ms after an entry is skipped and the one at 80 ms is stored, so ten entries
// reach back 720 ms.
constexpr uint32_t kHistorySpacingMs = 56;

// Frees a block and clears its slot, so a second call on the same slot does nothing. The local
// copy is there because zuMemFree takes the address of a void pointer.
template <typename T>
void freeBlock(T** p) {
  void* v = *p;
  if (v) zuMemFree(&v);
  *p = nullptr;
}
// Ceiling of updateCount: countUp stops here, as one more increment would overflow the signed
// counter.
constexpr int32_t kCountMax = 2147483647;
// Motion cell fill in percent of the cell area. The settings block has no field for it yet.
constexpr int kMotionCellFill = 10;

int motionCellSize(const zuAllData* d) { return d->inputData->blockWords[1]; }
// An age in counter steps of 10 ms, used as a distance below 65535.
int defaultMotionAge(const zuAllData* d) { return d->inputData->prop220; }

uint32_t engineNow(const zuAllData* d) {
  uint32_t now = 0;
  zuEngineClock_GetNow(&d->commonData->clock, &now);
  return now;
}

// Chooses between the configured motion age and the fixed ages in the bounding rectangle and the
// cell counts. A storage without an engine counts as having no block model.
bool hasBlockModel(const zuCommonStorage* s) {
  if (!s->engine) return false;
  return zuFGManager_GetBlockModel(
             static_cast<const zuFGManager*>(s->engine->modules[ZU_SLOT_FG_MANAGER])) != nullptr;
}

// Rows are reached through widthStep, which may exceed the width. The product is formed in
// ptrdiff_t, so a large image does not overflow int.
uint8_t* row8(const ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}
// widthStep counts bytes, so the offset is added before the cast; added to a uint16_t pointer it
// would move twice as far.
uint16_t* row16(const ZuImage* img, int y) {
  return reinterpret_cast<uint16_t*>(img->imageData + static_cast<ptrdiff_t>(y) * img->widthStep);
}

// The images of the motion history; a newly made counter image restarts the update count.
zuEngineResult ensureMotionImages(zuCommonStorage* s, int W, int H) {
  // Has to be worked out before the loop, because ensureImage may replace the counter image and
  // the sizes would then agree.
  const bool newCounters = !isImage(s->changeRecency, IPL_DEPTH_16U, 1) ||
                           s->changeRecency->width != W || s->changeRecency->height != H;
  struct Img { ZuImage** slot; int depth; };
  const Img all[] = {{&s->changeRecency, IPL_DEPTH_16U},  {&s->recentMotionMask, IPL_DEPTH_8U},
                     {&s->frameDifference, IPL_DEPTH_8U}, {&s->meanDifference, IPL_DEPTH_16U},
                     {&s->changeMask, IPL_DEPTH_8U},      {&s->motionEnergy, IPL_DEPTH_8U},
                     {&s->smoothedMotionEnergy, IPL_DEPTH_8U}, {&s->activityLevel, IPL_DEPTH_8U},
                     {&s->stableMotionMask, IPL_DEPTH_8U}};
  // Stops at the first image that cannot be made, so the counters can exist while later images of
  // the list do not. Readers of those have to check them.
  for (const Img& i : all)
    if (ensureImage(i.slot, W, H, i.depth, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  // A count of 0 makes the next update restart its time base, so fresh counters are not aged by
  // time that passed before they existed.
  if (newCounters) s->updateCount = 0;
  return ZU_RESULT_OK;
}

void countUp(zuCommonStorage* s) {
  if (s->updateCount < kCountMax) ++s->updateCount;
}

// Cell tables for cell size n: k = 100 / n per side, split tables of k + 1 entries and k x k
// counts. 1; -1 for a size outside 1..100; -4 when a table cannot be made.
zuEngineResult ensureCellTables(zuCommonStorage* s, int W, int H, int n) {
  zuCommonStorageExt* e = s->ext;
  if (n < 1 || n > 100) return ZU_RESULT_BAD_ARG;
  // cellCountSize is the key of the tables: the same size reuses them, another one frees all three
  // and starts over.
  if (e->cellCounts && e->cellColumnWidths && e->cellRowHeights && e->cellCountSize == n)
    return ZU_RESULT_OK;
  freeBlock(&e->cellCounts);
  freeBlock(&e->cellColumnWidths);
  freeBlock(&e->cellRowHeights);
  // Integer division, so a size that does not divide 100 gives fewer, larger cells: n = 30 gives k
  // = 3, and the split below then spreads the whole image over three cells per side.
  const int k = 100 / n;
  e->cellCounts = static_cast<uint32_t*>(zuMemAlloc(sizeof(uint32_t) * k * k));
  e->cellColumnWidths = static_cast<int32_t*>(zuMemAlloc(sizeof(int32_t) * (k + 1)));
  e->cellRowHeights = static_cast<int32_t*>(zuMemAlloc(sizeof(int32_t) * (k + 1)));
  // All or nothing: if one table is missing, the others are freed and the size goes to 0, which no
  // accepted n equals.
  if (!e->cellCounts || !e->cellColumnWidths || !e->cellRowHeights) {
    freeBlock(&e->cellCounts);
    freeBlock(&e->cellColumnWidths);
    freeBlock(&e->cellRowHeights);
    e->cellCountSize = 0;
    return ZU_RESULT_NO_MEMORY;
  }
  std::memset(e->cellCounts, 0, sizeof(uint32_t) * k * k);
  std::memset(e->cellColumnWidths, 0, sizeof(int32_t) * (k + 1));
  std::memset(e->cellRowHeights, 0, sizeof(int32_t) * (k + 1));
  // The result needs no test: both tables exist and k lies in 1..100. The split writes the first k
  // entries, and the last one keeps its 0.
  zuSplitLength(W, H, k, e->cellColumnWidths, e->cellRowHeights);
  e->cellCountSize = n;
  e->cellCountPerSide = k;
  return ZU_RESULT_OK;
}

// Runs the update when it has not been tried in this frame. The first processed frame has no
// previous frame: the images then exist, zeroed, and the caller gets them as they are.
zuEngineResult updateIfNeeded(zuAllData* data, zuCommonStorage* s) {
  // A frame start that was put off is completed before the flags below are looked at.
  if (s->ext->historyDeferred) zuCommonStorage_FinishFrameStart(data);
  // motionUpdated stays down after an update that covered less than 10 ms and after one that
  // failed; motionTried stops a repeat in those cases. The answer then depends only on whether the
  // counter image exists.
  if (s->motionUpdated || s->ext->motionTried) {
    return isImage(s->changeRecency, IPL_DEPTH_16U, 1) ? ZU_RESULT_OK : ZU_RESULT_NULL;
  }
  const zuEngineResult r = zuCommonStorage_UpdateMotionHistory(data);
  // The update returns -3 when there is no usable previous frame. That is no error for a getter as
  // long as the counter image exists.
  if (r == -3) return isImage(s->changeRecency, IPL_DEPTH_16U, 1) ? ZU_RESULT_OK : ZU_RESULT_NULL;
  return r;
}

// The single-precision bound t(k) = base + k (k = m >> 7, 0..511) of one size value in integer
// form: for a whole d, d > t(k) exactly when d > floor(t(k)) = base + k (+ 1 from k = from on);
// exact is 0 when floor(t(k)) - k is not one step (the rows then take the float form).
zuSizeStep& sizeStep(zuSizeStep* table, const float* bySize, int v) {
  zuSizeStep& st = table[v];
  if (st.known) return st;
  // Set before the checks, so that a value without an integer form is remembered too, with exact =
  // 0, and not examined again for each row.
  st.known = 1;
  st.exact = 0;
  const float b = bySize[v];
  // Written as a negated range test so that a NaN is turned away as well.
  if (!(b >= 0.0f && b < 1048576.0f)) return st;
  const int fb = static_cast<int>(std::floor(b));
  // 512 lies beyond the largest k, so it means that the extra step does not occur.
  int from = 512;
  for (int k = 0; k < 512; ++k) {
    // How far floor(b + k) runs ahead of floor(b) + k through single-precision rounding. For b =
    // 3.9999998 the floor is 3, but b + 1 rounds to 5, so rise is 1 at k = 1 and the step starts
    // there.
    const int rise = static_cast<int>(std::floor(b + static_cast<float>(k))) - k - fb;
    if (rise == 1 && from == 512) from = k;
    // Accepts only a run of zeros followed by a run of ones; any other pattern leaves exact at 0.
    if (rise != (k >= from ? 1 : 0)) return st;
  }
  st.exact = 1;
  st.base = fb;
  st.from = from;
  return st;
}

// Every byte of the row equals its neighbour.
bool uniformRow(const uint8_t* row, int n) {
  // Comparing the row with itself shifted by one byte tests all n - 1 neighbour pairs in one call.
  // Rows of fewer than two bytes count as uniform, which also keeps the length from going
  // negative.
  return n < 2 || std::memcmp(row, row + 1, static_cast<size_t>(n - 1)) == 0;
}

}  // namespace

// ---- history ring ----------------------------------------------------------------------------

zuEngineResult zuCommonStorage_HistoryInsert(zuCommonStorage* s, uint32_t timeMs,
                                             const ZuImage* gray, const ZuImage* inputGray) {
  if (!s || !isImage(gray, IPL_DEPTH_8U, 1)) return ZU_RESULT_NULL;
  // The dropped (tenth) entry's images become the new entry's copy targets.
  zuHistoryEntry reused = s->history[kZuHistoryLength - 1];
  // Newest entry first: everything moves one place towards the end. Until the assignments below,
  // slots 0 and 1 hold the same image pointers, so nothing may be released through slot 0 before
  // they are replaced.
  std::memmove(&s->history[1], &s->history[0], sizeof(zuHistoryEntry) * (kZuHistoryLength - 1));
  zuHistoryEntry& e = s->history[0];
  e.timeMs = timeMs;
  e.gray = reused.gray;
  e.inputGray = reused.inputGray;
  // On failure the shift is undone. The former last entry cannot come back, since its images were
  // already taken for reuse, so its slot is emptied and a full ring ends with one entry less.
  if (ensureImage(&e.gray, gray->width, gray->height, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) {
    releaseImage(&e.inputGray);
    std::memmove(&s->history[0], &s->history[1], sizeof(zuHistoryEntry) * (kZuHistoryLength - 1));
    s->history[kZuHistoryLength - 1] = zuHistoryEntry{0, nullptr, nullptr};
    s->historyCount = std::min(s->historyCount, kZuHistoryLength - 1);
    return ZU_RESULT_NO_MEMORY;
  }
  mat(gray).copyTo(mat(e.gray));
  if (isImage(inputGray, IPL_DEPTH_8U, 1) &&
      ensureImage(&e.inputGray, inputGray->width, inputGray->height, IPL_DEPTH_8U, 1) ==
          ZU_RESULT_OK) {
    mat(inputGray).copyTo(mat(e.inputGray));
  } else {
    // Without a usable input image the recycled one is dropped; otherwise the entry would pair
    // this frame's luminance with the input of a much older frame.
    releaseImage(&e.inputGray);
  }
  s->historyCount = std::min(s->historyCount + 1, static_cast<int32_t>(kZuHistoryLength));
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_PushHistory(zuAllData* data) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  const uint32_t now = engineNow(data);
  // Too soon after the newest entry: reported as success, with the ring unchanged and no images
  // fetched.
  if (s->historyCount > 0 && zuEngineClock_Diff(s->history[0].timeMs, now) < kHistorySpacingMs)
    return ZU_RESULT_OK;
  ZuImage* gray = nullptr;
  zuEngineResult r = zuCommonStorage_GetGrayImage(data, &gray);
  if (r != ZU_RESULT_OK) return r;
  ZuImage* inputGray = nullptr;
  // The input luminance is stored only when this setting is on. Otherwise entries carry none, and
  // a request for it in zuCommonStorage_GetHistoryImage yields null.
  if (data->inputData->prop10026) {
    r = zuCommonStorage_GetInputGrayImage(data, &inputGray);
    if (r != ZU_RESULT_OK) return r;
  }
  return zuCommonStorage_HistoryInsert(s, now, gray, inputGray);
}

// Finds the newest entry that is at least minAgeMs old. With entries aged 0, 60 and 120 ms, a
// request for 50 gives the one aged 60. The image stays the ring's own: once its entry is dropped,
// zuCommonStorage_HistoryInsert overwrites it.
zuEngineResult zuCommonStorage_GetHistoryImage(zuAllData* data, int which, uint32_t minAgeMs,
                                               ZuImage** image, uint32_t* age) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  // With fewer than two entries the call succeeds with a null image and leaves age unwritten, so
  // callers have to test the image and not just the result.
  if (s->historyCount < 2) {
    if (image) *image = nullptr;
    return ZU_RESULT_OK;
  }
  const uint32_t now = engineNow(data);
  // Starts at the oldest entry, which is the answer when none is old enough; age then tells the
  // caller how much was really reached.
  int chosen = s->historyCount - 1;
  for (int i = 0; i < s->historyCount; ++i) {
    if (zuEngineClock_Diff(s->history[i].timeMs, now) >= minAgeMs) {
      chosen = i;
      break;
    }
  }
  const zuHistoryEntry& e = s->history[chosen];
  if (image) *image = which == 1 ? e.inputGray : e.gray;
  if (age) *age = zuEngineClock_Diff(e.timeMs, now);
  return ZU_RESULT_OK;
}

// ---- motion history --------------------------------------------------------------------------

zuEngineResult zuCommonStorage_UpdateMotionHistory(zuAllData* data) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  zuCommonData* c = data->commonData;
  zuCommonStorageExt* ext = s->ext;
  // Raised ahead of every early return, so a failing update is not run again by each getter that
  // needs it.
  ext->motionTried = 1;
  ZuImage* L = nullptr;
  if (zuCommonStorage_GetGrayImage(data, &L) != ZU_RESULT_OK || !isImage(L, IPL_DEPTH_8U, 1))
    return ZU_RESULT_NULL;
  // No previous frame before the first frame end.
  const ZuImage* P = c->prevGrayFrame;
  if (c->processedFrames == 0 || !isImage(P, IPL_DEPTH_8U, 1) || !sameSize(P, L)) {
    // The images exist (zeroed) for the getters of this frame.
    ensureMotionImages(s, L->width, L->height);
    // Distinct from the other failures, so updateIfNeeded can turn it into success when the
    // counters exist.
    return -3;
  }
  const int W = L->width, H = L->height;
  if (ensureMotionImages(s, W, H) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;

  const uint32_t now = engineNow(data);
  // After a reset or with new counters the clock starts now. The elapsed total is then 0, so this
  // call only counts itself and the next one measures time from here.
  if (s->updateCount == 0) {
    ext->lastMotionUpdateMs = now;
    ext->motionRemainderMs = 0;
  }
  // Counters move in steps of 10 ms and the rest is carried over: 7 ms left plus 40 ms elapsed is
  // 47, which makes 4 steps and leaves 7. Dropping the rest would let the counters fall behind the
  // clock. The sum is formed in 64 bits, so it cannot wrap.
  const uint64_t total = static_cast<uint64_t>(ext->motionRemainderMs) +
                         zuEngineClock_Diff(ext->lastMotionUpdateMs, now);
  const uint32_t steps = static_cast<uint32_t>(std::min<uint64_t>(total / 10, 0xffffffffu));
  if (steps == 0) {
    // The last update time stays, so the remainder stays too: the next update counts these
    // milliseconds once, through the elapsed time.
    countUp(s);
    return ZU_RESULT_OK;
  }
  ext->motionRemainderMs = static_cast<uint32_t>(total % 10);

  // The row kernels are chosen once per update.
  uint64_t (*absDiffSum)(const uint8_t*, const uint8_t*, uint8_t*, int) = zuAbsDiffSum;
  uint64_t (*runningAverage)(const uint8_t*, uint16_t*, int, int) = zuRunningAverageUpdate;
  void (*energyUpdate)(const uint8_t*, const uint16_t*, uint8_t*, uint8_t*, int, uint32_t,
                       uint32_t) = zuMotionEnergyUpdate;
  void (*counterUpdate)(uint16_t*, const uint8_t*, int, uint32_t) = zuRecencyCounterUpdate;
#if ZU_HAVE_NEON
  // The vector kernels are taken only when built in and active at run time. All four change
  // together, and each must keep the signature of the plain one it replaces.
  if (zuSimd_IsActive()) {
    absDiffSum = zuAbsDiffSum_neon;
    runningAverage = zuRunningAverageUpdate_neon;
    energyUpdate = zuMotionEnergyUpdate_neon;
    counterUpdate = zuRecencyCounterUpdate_neon;
  }
#endif
  // The weight handed to the running average grows with the frames processed: 129 after the first,
  // 252 from the 124th on.
  const int w = static_cast<int>(std::min<uint32_t>(c->processedFrames + 128u, 252u));
  uint64_t S = 0, M = 0;
  // The order within a row matters: absDiffSum writes the difference row that runningAverage then
  // reads.
  for (int y = 0; y < H; ++y) {
    uint8_t* d = row8(s->frameDifference, y);
    S += absDiffSum(row8(L, y), row8(P, y), d, W);
    M += runningAverage(d, row16(s->meanDifference, y), W, w);
  }

  // Noise in 64 bits: at 640 x 480 and above a busy scene passes the 32-bit range.
  const float noise = static_cast<float>(S) * 0.1f * 256.0f +
                      static_cast<float>(ext->noiseAccumulator) * 0.9f;
  // The new sum enters with 0.1 x 256 and the old value keeps 0.9, so a steady S settles at 256 S.
  ext->noiseAccumulator = static_cast<int64_t>(noise);
  const int64_t pixels = static_cast<int64_t>(W) * H;
  // Noise per pixel in 1/256 grey levels. A lasting mean difference of 2 brings q to about 512,
  // and q / 40 below to 12.
  const int64_t q = ext->noiseAccumulator / pixels;
  // Three times the average of the running means, but at least 1024, so a still scene does not
  // push the bound towards 0: an average of 300 gives 1024, one of 500 gives 1500.
  const int64_t a = std::max<int64_t>(3 * (static_cast<int64_t>(M) / pixels), 1024);

  // Change mask (every pixel of every row written), motion energy and activity level, one row
  // at a time while its difference and mean are in the cache.
  zuSceneModel* model = nullptr;
  // The result is not needed, because model stays null when there is none and the mask then uses
  // the bound without sizes.
  zuCommonStorage_GetSceneModel(data, &model);
  const ZuImage* sizeMap = model ? model->sizeMap : nullptr;
  // The size map is read with the frame's coordinates, so it is used only when its size is the
  // same.
  const bool useModel = isImage(sizeMap, IPL_DEPTH_8U, 1) && sameSize(sizeMap, L);
  const int64_t q40 = q / 40;
  // Both values are limited before they are narrowed, so a large 64-bit value saturates instead of
  // wrapping to a small one.
  const uint32_t aU = static_cast<uint32_t>(std::min<int64_t>(a, 0x7fffffff));
  const uint32_t qU = static_cast<uint32_t>(std::min<int64_t>(q, 0x7fffffff));
  // With the scene model the bound is (s x 0.039215688 + 10) / 3 + q / 40 + (m >> 7) in single
  // precision, summed from the left: its first two terms depend on s alone. A row of one size
  // value takes the integer form of that bound (computed once per value and update).
  // The integer forms depend on the size value and q / 40 alone: they are kept from update to
  // update while q / 40 stays.
  float bySize[256];
  zuSizeStep* steps8 = ext->sizeSteps;
  if (useModel) {
    // Size value 0 gives 10 / 3 = 3.33 and 255 gives 20 / 3 = 6.67 before the noise term. With q /
    // 40 = 12 the entries run from 15.33 to 18.67.
    for (int v = 0; v < 256; ++v)
      bySize[v] = (static_cast<float>(v) * 0.039215688f + 10.0f) / 3.0f + static_cast<float>(q40);
    // The kept integer forms contain q / 40, so they must be forgotten when it changes.
    // sizeStepsSet covers the first use, when sizeStepsFor does not hold a value yet.
    if (!ext->sizeStepsSet || ext->sizeStepsFor != q40) {
      for (zuSizeStep& st : ext->sizeSteps) st.known = 0;
      ext->sizeStepsFor = q40;
      ext->sizeStepsSet = 1;
    }
  }
  for (int y = 0; y < H; ++y) {
    const uint8_t* d = row8(s->frameDifference, y);
    const uint16_t* m = row16(s->meanDifference, y);
    uint8_t* out = row8(s->changeMask, y);
    if (!useModel) {
      // The bound without a model, in the same integer form. from = 512 is never reached, since m
      // >> 7 is at most 511, so no extra step applies.
      zuChangeMaskUpdate(d, m, out, W, q40 + 2, 512);
    } else {
      const uint8_t* sz = row8(sizeMap, y);
      // One size value for the whole row allows one integer bound. Mixed rows, and values without
      // an exact form, look up bySize for each pixel instead.
      const zuSizeStep* step = uniformRow(sz, W) ? &sizeStep(steps8, bySize, sz[0]) : nullptr;
      if (step && step->exact)
        zuChangeMaskUpdate(d, m, out, W, step->base, step->from);
      else
        zuChangeMaskUpdateSized(d, m, sz, bySize, out, W);
    }
    energyUpdate(d, m, row8(s->motionEnergy, y), row8(s->activityLevel, y), W, aU, qU);
  }

  // Must come before the counters: a pixel with fewer than two set neighbours is taken out here,
  // so noise specks do not enter the change history.
  zuRemoveSparsePixels(s->changeMask, 1, 1);

  // The readers below take a counter of 65535 - a as a change about a steps of 10 ms ago. That is
  // why the elapsed steps are passed and not a frame count, which would tie ages to the frame
  // rate.
  for (int y = 0; y < H; ++y)
    counterUpdate(row16(s->changeRecency, y), row8(s->changeMask, y), W, steps);

  countUp(s);
  // Belongs with the remainder stored above: the whole steps are now in the counters, and only the
  // time after this moment and the remainder are still to be counted.
  ext->lastMotionUpdateMs = now;
  s->motionUpdated = 1;

  // Smoothed motion energy, the settled-activity mask and the stable motion mask.
  if (zuCommonStorage_SmoothImage(data, s->motionEnergy, s->smoothedMotionEnergy) != ZU_RESULT_OK)
    cv::GaussianBlur(mat(s->motionEnergy), mat(s->smoothedMotionEnergy), cv::Size(3, 3), 0, 0,
                     cv::BORDER_REPLICATE);
  // The frame-sized work image serves as scratch for the row routine. Without a fitting one the
  // mask is built with OpenCV calls instead.
  if (isImage(c->work8U1, IPL_DEPTH_8U, 1) && sameSize(c->work8U1, L)) {
    for (int y = 0; y < H; ++y)
      zuStableMotionUpdate(row8(s->smoothedMotionEnergy, y), row8(s->activityLevel, y),
                           row8(c->work8U1, y), row8(s->stableMotionMask, y), W);
  } else {
    cv::Mat smoothed = mat(s->smoothedMotionEnergy);
    // Works in place, so on this path smoothedMotionEnergy itself ends up as 0 or 255: 129 becomes
    // 255 and 128 becomes 0.
    cv::threshold(smoothed, smoothed, 128, 255, cv::THRESH_BINARY);
    cv::Mat settled;
    // Inverted, so that low activity passes: up to 192 gives 255, from 193 on gives 0. The mask
    // keeps the pixels with strong motion energy whose activity level is not high.
    cv::threshold(mat(s->activityLevel), settled, 192, 255, cv::THRESH_BINARY_INV);
    cv::Mat stable = mat(s->stableMotionMask);
    cv::bitwise_and(smoothed, settled, stable);
  }
  return ZU_RESULT_OK;
}

// Hands out the storage's own counter image, not a copy; later updates and resets write into it.
zuEngineResult zuCommonStorage_GetMotionHistoryImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  const zuEngineResult r = updateIfNeeded(data, s);
  if (r != ZU_RESULT_OK) return r;
  *image = s->changeRecency;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_ResetMotionHistory(zuAllData* data) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  // Zero lies at the far end from 65535, so the pixels read as long unchanged. The per-frame flags
  // stay as they are, so a reset after this frame's update does not trigger another one.
  if (isImage(s->changeRecency, IPL_DEPTH_16U, 1)) mat(s->changeRecency).setTo(0);
  s->updateCount = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetRecentMotionMask(zuAllData* data, int age, ZuImage** image,
                                                   int* reached) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  // Keeps 65535 - age within 0..65534, so the bound fits the 16-bit counters.
  if (age < 1 || age > 65535) return ZU_RESULT_BAD_ARG;
  const zuEngineResult r = updateIfNeeded(data, s);
  if (r != ZU_RESULT_OK) return r;
  // The counters may exist without the mask (an update that ran out of memory half-way).
  if (!isImage(s->recentMotionMask, IPL_DEPTH_8U, 1) ||
      s->recentMotionMask->width != s->changeRecency->width ||
      s->recentMotionMask->height != s->changeRecency->height)
    return ZU_RESULT_NULL;
  *image = s->recentMotionMask;
  // Before the first frame is finished the mask goes out as it stands, and reached is not written.
  if (data->commonData->processedFrames == 0) return ZU_RESULT_OK;
  // One mask image serves all ages and is rebuilt when the age changes. A pointer kept from a call
  // with another age then shows the new content.
  if (age != s->recentMotionAge) {
    const int W = s->changeRecency->width, H = s->changeRecency->height;
    // Age 15 gives the bound 65520, so the 15 values 65521 to 65535 count as recent.
    const uint16_t bound = static_cast<uint16_t>(65535 - age);
    for (int y = 0; y < H; ++y) {
      const uint16_t* cr = row16(s->changeRecency, y);
      uint8_t* out = row8(s->recentMotionMask, y);
      for (int x = 0; x < W; ++x) out[x] = cr[x] > bound ? 255 : 0;
    }
    const int preset = data->inputData->videoScaleFactor;
    if (preset == 0 || preset == 1) {
      // Erosion first removes specks, then dilation gives the surviving areas their extent back.
      // The other way round, small gaps would be closed and the specks kept.
      zuErodeRepeat(s->recentMotionMask, data->commonData->work8U1, nullptr, 1);
      zuDilateRepeat(s->recentMotionMask, data->commonData->work8U1, nullptr, 1);
    } else {
      // Smoothing turns the 0 / 255 mask into grey values, and the threshold makes it binary
      // again. A result of 101 or more stays set, which is about 40 percent of full weight.
      zuCommonStorage_SmoothImage(data, s->recentMotionMask, s->recentMotionMask);
      cv::Mat m = mat(s->recentMotionMask);
      cv::threshold(m, m, 100, 255, cv::THRESH_BINARY);
    }
    s->recentMotionAge = age;
  }
  // updateCount counts updates, not steps of 10 ms, and starts again at 0 after a reset or with
  // new counter images.
  if (reached) *reached = s->updateCount >= age ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetDefaultMotionMask(zuAllData* data, ZuImage** image,
                                                    int* reached) {
  // Tested here and not left to the called routine, because the default age is read through data
  // before that routine runs.
  if (!storageOf(data)) return ZU_RESULT_NULL;
  return zuCommonStorage_GetRecentMotionMask(data, defaultMotionAge(data), image, reached);
}

// Hands out the storage's own four values: x, y, width and height. The pointer is set before the
// values are worked out, so they may be used only when the call succeeds.
zuEngineResult zuCommonStorage_GetMotionBoundingRect(zuAllData* data, const int32_t** rect) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !rect) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  *rect = e->motionRect;
  if (e->motionRectValid) return ZU_RESULT_OK;
  const int W = internalWidth(data), H = internalHeight(data);
  // The configured age plus one step with a block model, otherwise 15 steps or 150 ms.
  const int age = hasBlockModel(s) ? defaultMotionAge(data) + 1 : 15;
  ZuImage* mask = nullptr;
  const zuEngineResult r = zuCommonStorage_GetRecentMotionMask(data, age, &mask, nullptr);
  if (r != ZU_RESULT_OK) return r;
  // The extremes start inverted so that the first accepted contour replaces all four; maxX still
  // at -1 afterwards means that none was accepted.
  int minX = W, minY = H, maxX = -1, maxY = -1;
  try {
    std::vector<std::vector<cv::Point>> contours;
    // The contour search gets a copy, since some OpenCV releases write into their source image and
    // the mask is shared with other callers.
    cv::Mat copy = mat(mask).clone();
    cv::findContours(copy, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    // Two percent of each side, at least 1. At 640 x 480 the limits are 12 and 9, so a contour
    // must be at least 13 wide and 10 high to count.
    const int minH = std::max(static_cast<int>(0.02 * H), 1);
    const int minW = std::max(static_cast<int>(0.02 * W), 1);
    for (const auto& contour : contours) {
      const cv::Rect b = cv::boundingRect(contour);
      if (b.height <= minH || b.width <= minW) continue;
      minX = std::min(minX, b.x);
      minY = std::min(minY, b.y);
      maxX = std::max(maxX, b.x + b.width - 1);
      maxY = std::max(maxY, b.y + b.height - 1);
    }
  } catch (const cv::Exception&) {
    // Discards whatever was gathered before the exception, so the whole frame is used and not a
    // partial rectangle.
    maxX = -1;
  }
  // Without usable motion the rectangle covers the whole frame, so callers get an area to work on
  // and not an empty one.
  if (maxX < 0) {
    e->motionRect[0] = 0;
    e->motionRect[1] = 0;
    e->motionRect[2] = W;
    e->motionRect[3] = H;
  } else {
    // A margin of one tenth of the extent on each side. For columns 100 to 200 in a 640 wide image
    // mx is 10, so x becomes 90 and the width 210 - 90 = 120.
    const int mx = static_cast<int>((maxX - minX) * 0.2 * 0.5);
    const int my = static_cast<int>((maxY - minY) * 0.2 * 0.5);
    const int x0 = std::max(minX - mx, 0), y0 = std::max(minY - my, 0);
    const int x1 = maxX + mx, y1 = maxY + my;
    e->motionRect[0] = x0;
    e->motionRect[1] = y0;
    e->motionRect[2] = std::min(x1, W) - x0;
    e->motionRect[3] = std::min(y1, H) - y0;
  }
  e->motionRectValid = 1;
  return ZU_RESULT_OK;
}

// ---- motion cells ----------------------------------------------------------------------------

zuEngineResult zuSplitLength(int width, int height, int n, int32_t* widths, int32_t* heights) {
  if (!widths || !heights) return ZU_RESULT_NULL;
  if (n < 1) return ZU_RESULT_BAD_ARG;
  const int lengths[2] = {width, height};
  int32_t* parts[2] = {widths, heights};
  for (int t = 0; t < 2; ++t) {
    const float q = static_cast<float>(lengths[t]) / static_cast<float>(n);
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      // Differences of truncated multiples, so rounding does not pile up from part to part.
      // Splitting 10 into 4 has q = 2.5 and edges 0, 2, 5, 7, 10, which gives the parts 2, 3, 2,
      // 3.
      parts[t][i] = static_cast<int32_t>(static_cast<float>(i + 1) * q) -
                    static_cast<int32_t>(static_cast<float>(i) * q);
      sum += parts[t][i];
    }
    // Single-precision rounding can leave the last edge short of the length. The missing pixels go
    // one by one to the smallest part, and among equal ones to the last.
    for (; sum < lengths[t]; ++sum) {
      int smallest = n - 1;
      for (int i = n - 1; i >= 0; --i)
        if (parts[t][i] < parts[t][smallest]) smallest = i;
      ++parts[t][smallest];
    }
  }
  return ZU_RESULT_OK;
}

// Cells per side for a size in percent, rounded down: 30 gives 3. Size 0 gives 0 instead of a
// division by zero.
zuEngineResult zuPercentToCells(int n, int* out) {
  if (!out) return ZU_RESULT_NULL;
  *out = n == 0 ? 0 : 100 / n;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_CountMotionCells(zuAllData* data, const uint32_t** counts) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !counts) return ZU_RESULT_NULL;
  const int W = internalWidth(data), H = internalHeight(data);
  // Comes before the update, so a cell size outside 1..100 is refused without any work on the
  // images.
  zuEngineResult r = ensureCellTables(s, W, H, motionCellSize(data));
  if (r != ZU_RESULT_OK) return r;
  r = updateIfNeeded(data, s);
  if (r != ZU_RESULT_OK) return r;
  zuCommonStorageExt* e = s->ext;
  const int k = e->cellCountPerSide;
  // Without a block model a change within the last 10 steps, or 100 ms, counts. The comparison
  // below includes the bound itself, whereas the recent-motion mask leaves it out.
  const uint32_t bound =
      hasBlockModel(s) ? static_cast<uint32_t>(std::max(65535 - defaultMotionAge(data), 0)) : 65525u;
  int y = 0;
  for (int r0 = 0; r0 < k; ++r0) {
    // Each cell starts where the one before ended, so the cells neither overlap nor leave gaps;
    // the limit keeps the reads inside the counter image.
    const int yEnd = std::min(y + e->cellRowHeights[r0], H);
    int x = 0;
    for (int c0 = 0; c0 < k; ++c0) {
      const int xEnd = std::min(x + e->cellColumnWidths[c0], W);
      uint32_t count = 0;
      for (int yy = y; yy < yEnd; ++yy) {
        const uint16_t* cr = row16(s->changeRecency, yy);
        for (int xx = x; xx < xEnd; ++xx) count += cr[xx] >= bound;
      }
      // Row by row, k entries per row. Every entry is written anew, which also removes the marks
      // that zuCommonStorage_GetMotionCellMask leaves in this table.
      e->cellCounts[r0 * k + c0] = count;
      x = xEnd;
    }
    y = yEnd;
  }
  *counts = e->cellCounts;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetMotionCellMask(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int n = motionCellSize(data);
  if (n < 1 || n > 100) return ZU_RESULT_BAD_ARG;
  if (e->cellMaskValid) {
    *image = e->cellMask;
    return ZU_RESULT_OK;
  }
  const uint32_t* counts = nullptr;
  const zuEngineResult r = zuCommonStorage_CountMotionCells(data, &counts);
  if (r != ZU_RESULT_OK) return r;
  const int k = e->cellCountPerSide;
  // Two mask pixels per cell side, so the dilation at the end can work at a finer grain than whole
  // cells.
  if (ensureImage(&e->cellMask, 2 * k, 2 * k, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  cv::Mat m = mat(e->cellMask);
  m.setTo(0);
  const int64_t W = internalWidth(data), H = internalHeight(data);
  const int64_t side = 100 / k;
  // Smallest fill in pixels: side is the cell side in percent, hence the division by 100 x 100 for
  // the area and by 100 for the fill. At 640 x 480 with 10 cells per side, a cell has 3072 pixels
  // and t is 307, so 308 recent pixels are needed.
  const int64_t t = side * side * W * H * kMotionCellFill / 1000000;
  for (int r0 = 0; r0 < k; ++r0) {
    for (int c0 = 0; c0 < k; ++c0) {
      uint32_t& count = e->cellCounts[r0 * k + c0];
      if (static_cast<int64_t>(count) > t) {
        m(cv::Rect(2 * c0, 2 * r0, 2, 2)).setTo(1);
        // Marks the active cell in the shared table as well, so whoever holds the pointer from
        // zuCommonStorage_CountMotionCells finds this value in place of the pixel count.
        count = 2147483647u;
      }
    }
  }
  // Runs after all cells are painted and affects only the mask; the marks in the count table stay
  // limited to cells that passed the threshold.
  zuDilateRepeat(e->cellMask, nullptr, nullptr, 1);
  e->cellMaskValid = 1;
  *image = e->cellMask;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_IsMotionCellActive(zuAllData* data, int x, int y, int* active) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !active) return ZU_RESULT_NULL;
  const int W = internalWidth(data), H = internalHeight(data);
  // Positions outside the image are refused, which keeps the scaled indices below the mask's size.
  if (x < 0 || y < 0 || x >= W || y >= H) return ZU_RESULT_BAD_ARG;
  ZuImage* mask = nullptr;
  const zuEngineResult r = zuCommonStorage_GetMotionCellMask(data, &mask);
  if (r != ZU_RESULT_OK) return r;
  // Scales the position to the mask: with 20 mask columns and a width of 640, x = 639 gives 19,
  // the last column. Since the mask is dilated, a position beside an active cell can be reported
  // as active too.
  const int k2 = mask->width;
  *active = row8(mask, static_cast<int>(static_cast<int64_t>(k2) * y / H))
                    [static_cast<int64_t>(k2) * x / W] > 0 ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetMotionCellImage(zuAllData* data, ZuImage** image,
                                                  int durationMs) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int n = motionCellSize(data);
  if (n < 1 || n > 100) return ZU_RESULT_BAD_ARG;
  // The duration is part of the cache key, because it changes both the bound and the way a cell is
  // judged.
  if (e->cellImageValid && e->cellImageDuration == durationMs && e->cellImage) {
    *image = e->cellImage;
    return ZU_RESULT_OK;
  }
  const zuEngineResult r = updateIfNeeded(data, s);
  if (r != ZU_RESULT_OK) return r;
  const int k = 100 / n;
  if (e->cellImageSize != n) releaseImage(&e->cellImage);
  if (ensureImage(&e->cellImage, 2 * k, 2 * k, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  e->cellImageSize = n;
  e->cellImagePerSide = k;
  cv::Mat m = mat(e->cellImage);
  m.setTo(0);
  const int W = internalWidth(data), H = internalHeight(data);
  // Cell sides in 1/128 pixel, so the fraction is not lost at each cell: 640 / 3 gives 27306, and
  // the inner edges fall at 213 and 426.
  const int cw = (W * 128 / k), ch = (H * 128 / k);  // 7 fraction bits
  const int64_t side = 100 / k;
  const int64_t t = side * side * W * H * kMotionCellFill / 1000000;
  // Milliseconds become steps of 10: 200 ms gives 65515, and only counters above it are recent.
  const int64_t recentBound = 65535 - static_cast<int64_t>(durationMs) / 10;
  for (int r0 = 0; r0 < k; ++r0) {
    const int y0 = (r0 * ch) >> 7, y1 = std::min(((r0 + 1) * ch) >> 7, H);
    for (int c0 = 0; c0 < k; ++c0) {
      const int x0 = (c0 * cw) >> 7, x1 = std::min(((c0 + 1) * cw) >> 7, W);
      bool set = false;
      // For short durations the number of recent pixels decides. Longer ones could add up
      // unrelated changes from different moments, so there the pixels must also agree on when they
      // changed.
      if (durationMs <= 200) {
        int64_t recent = 0;
        for (int y = y0; y < y1; ++y) {
          const uint16_t* cr = row16(s->changeRecency, y);
          for (int x = x0; x < x1; ++x) recent += cr[x] > recentBound;
        }
        set = recent > t;
      } else {
        // Group the recent counters by value (at most four groups, within 300 of each other).
        int value[4] = {0, 0, 0, 0};
        int64_t count[4] = {0, 0, 0, 0};
        for (int y = y0; y < y1; ++y) {
          const uint16_t* cr = row16(s->changeRecency, y);
          for (int x = x0; x < x1; ++x) {
            if (cr[x] <= recentBound) continue;
            // Joins the first group whose value is at most 300 steps, or 3 s, away. After 65500
            // has opened a group, 65450 joins it, while 65100 is 400 away and opens another.
            int g = 0;
            for (; g < 4; ++g)
              if (std::abs(value[g] - cr[x]) < 301) break;
            if (g < 4) {
              ++count[g];
              continue;
            }
            // No group fits: the one with the lowest count is replaced and its count lost. Unused
            // groups have count 0, so they are taken first. The group's value stays that of the
            // pixel that opened it.
            int smallest = 0;
            for (int i = 1; i < 4; ++i)
              if (count[i] < count[smallest]) smallest = i;
            value[smallest] = cr[x];
            count[smallest] = 1;
          }
        }
        int top = 0;
        for (int i = 1; i < 4; ++i)
          if (count[i] > count[top]) top = i;
        // A cell without any recent pixel has no group and stays unset.
        if (count[top] > 0) {
          // A second pass over the cell with a tighter window, 100 steps or 1 s around the value
          // of the largest group. It counts all pixels in that window, whichever group they fell
          // into, so counts lost by replacement do not matter here.
          int64_t near = 0;
          for (int y = y0; y < y1; ++y) {
            const uint16_t* cr = row16(s->changeRecency, y);
            for (int x = x0; x < x1; ++x) near += std::abs(cr[x] - value[top]) <= 100;
          }
          set = near > t;
        }
      }
      if (set) m(cv::Rect(2 * c0, 2 * r0, 2, 2)).setTo(1);
    }
  }
  zuDilateRepeat(e->cellImage, nullptr, nullptr, 1);
  // Flag and duration are set together, once the image is complete.
  e->cellImageValid = 1;
  e->cellImageDuration = durationMs;
  *image = e->cellImage;
  return ZU_RESULT_OK;
}

// ---- region masks ----------------------------------------------------------------------------

zuEngineResult zuCommonStorage_GetMotionRegionMask(zuAllData* data, ZuImage** image,
                                                   int durationMs, int flag) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  // Zero is allowed; zuCommonStorage_GetRegionCellMask raises a negative setting to 0 before it
  // calls.
  if (durationMs < 0) return ZU_RESULT_BAD_ARG;
  zuCommonStorageExt* e = s->ext;
  // Cached by its arguments: a caller asking for another duration or flag gets its own mask.
  if (e->regionMaskValid && e->regionMask && e->regionMaskDuration == durationMs &&
      e->regionMaskFlag == flag) {
    if (image) *image = e->regionMask;
    return ZU_RESULT_OK;
  }
  // The cells come from the objDoubtMsec setting. The caller's durationMs goes to the state
  // painting further down and has no influence on them.
  ZuImage* cells = nullptr;
  const zuEngineResult r =
      zuCommonStorage_GetMotionCellImage(data, &cells, data->inputData->objDoubtMsec);
  if (r != ZU_RESULT_OK) return r;
  const int W = internalWidth(data), H = internalHeight(data);
  if (ensureImage(&e->regionMask, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  cv::Mat m = mat(e->regionMask);
  // Nearest neighbour keeps the cell borders hard; an interpolating resize would produce values
  // between set and unset.
  cv::resize(mat(cells), m, m.size(), 0, 0, cv::INTER_NEAREST);
  // Gives moving cells the value 1 as the ground layer. The object states are painted into the
  // same image afterwards, so this has to come first.
  cv::threshold(m, m, 0, 1, cv::THRESH_BINARY);
  // The setting is in seconds and the painting works in milliseconds; a negative setting is raised
  // to 0 in the call.
  const float stationaryMs = static_cast<float>(data->inputData->prop225) * 1000.0f;
  const zuEngineResult painted = zuObject_BuildStateMask(
      data, static_cast<float>(durationMs), std::max(stationaryMs, 0.0f), flag, e->regionMask);
  if (painted != ZU_RESULT_OK) return painted;
  e->regionMaskValid = 1;
  e->regionMaskDuration = durationMs;
  e->regionMaskFlag = flag;
  if (image) *image = e->regionMask;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetRegionCellMask(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  if (e->regionCellMaskValid && e->regionCellMask) {
    *image = e->regionCellMask;
    return ZU_RESULT_OK;
  }
  const int k = e->textureCellsPerSide;
  // Works on the texture cells, whose count and split tables must have been made beforehand.
  if (k < 1 || !e->textureColumnWidths || !e->textureRowHeights) return ZU_RESULT_FAIL;
  const int W = internalWidth(data), H = internalHeight(data);
  const int64_t seconds = data->inputData->bgLearnStatObjsSpeed;
  // Seconds to milliseconds in 64 bits, limited to the int range, so that neither a negative nor a
  // very large setting reaches the mask getter as a negative duration.
  const int64_t duration = std::min<int64_t>(std::max<int64_t>(seconds, 0) * 1000, 0x7fffffff);
  ZuImage* region = nullptr;
  zuEngineResult r =
      zuCommonStorage_GetMotionRegionMask(data, &region, static_cast<int>(duration), 1);
  if (r != ZU_RESULT_OK) return r;
  if (ensureImage(&e->regionCellMask, k, k, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  // One sum per cell (k x k).
  freeBlock(&e->regionCellSums);
  // Made anew on each rebuild, because k may differ from the one the old table was sized for.
  e->regionCellSums = static_cast<int32_t*>(zuMemAlloc(sizeof(int32_t) * k * k));
  if (!e->regionCellSums) return ZU_RESULT_NO_MEMORY;
  std::memset(e->regionCellSums, 0, sizeof(int32_t) * k * k);
  // Twice the shorter cell side: at 640 x 480 with k = 10 it is 2 x 48 = 96.
  const int32_t h = static_cast<int32_t>(
      2.0f * std::min(static_cast<float>(W) / static_cast<float>(k),
                      static_cast<float>(H) / static_cast<float>(k)));
  const bool stationary = data->inputData->bgLearnStationaryObjs != 0;
  int y = 0;
  for (int r0 = 0; r0 < k; ++r0) {
    const int yEnd = std::min(y + e->textureRowHeights[r0], H);
    int x = 0;
    for (int c0 = 0; c0 < k; ++c0) {
      const int xEnd = std::min(x + e->textureColumnWidths[c0], W);
      int64_t sum = 0;
      for (int yy = y; yy < yEnd; ++yy) {
        const uint8_t* rr = row8(region, yy);
        for (int xx = x; xx < xEnd; ++xx) {
          const int v = rr[xx];
          // With the stationary setting on, the values 1, 4 and 5 do not contribute at all.
          if (v == 0 || (stationary && (v == 1 || v == 4 || v == 5))) continue;
          // A pixel of value 1, 2, 3 or 6 weighs h and so marks its cell alone, unless the line
          // above left it out. Other values weigh 1, so h of them are needed, 96 in the example
          // above.
          sum += (v == 1 || v == 2 || v == 3 || v == 6) ? h : 1;
        }
      }
      // The table entry is limited to 32 bits, while the mask is decided on the full sum.
      e->regionCellSums[r0 * k + c0] = static_cast<int32_t>(std::min<int64_t>(sum, 0x7fffffff));
      row8(e->regionCellMask, r0)[c0] = sum >= h ? 255 : 0;
      x = xEnd;
    }
    y = yEnd;
  }
  e->regionCellMaskValid = 1;
  *image = e->regionCellMask;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_CheckRegionActivity(zuAllData* data, int p) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  if (p < 1) return ZU_RESULT_BAD_ARG;
  zuCommonData* c = data->commonData;
  zuCommonStorageExt* e = s->ext;
  const int W = internalWidth(data), H = internalHeight(data);
  const ZuImage* fg = c->fgMask;
  if (!isImage(fg, IPL_DEPTH_8U, 1) || fg->width != W || fg->height != H) return ZU_RESULT_NULL;
  if (ensureImage(&e->stationaryRegionMask, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK ||
      ensureImage(&e->stationaryTime, W, H, IPL_DEPTH_16U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  // Cleared on every call; pixels are set again only in a call that gets past the interval test
  // below.
  mat(e->stationaryRegionMask).setTo(0);
  const int64_t S = data->inputData->bgLearnStatObjsSpeed;
  const uint32_t now = engineNow(data);
  // More than p seconds must have passed. The limit of 4000000 keeps the product at 4000000000,
  // which still fits 32 bits.
  if (zuEngineClock_Diff(e->lastRegionCheckMs, now) > 1000u * static_cast<uint32_t>(std::min(p, 4000000))) {
    e->lastRegionCheckMs = now;
    ZuImage* motion = nullptr;
    // p seconds as an age: 100 steps of 10 ms each. From p = 655 on the age stays at 65500, inside
    // the range the mask getter accepts.
    const zuEngineResult r =
        zuCommonStorage_GetRecentMotionMask(data, std::min(100 * std::min(p, 655), 65535), &motion, nullptr);
    if (r != ZU_RESULT_OK) return r;
    const ZuImage* labels = c->blobLabels;
    int count = 0;
    // Without a usable blob list and a label image of frame size no blob is aged, but the lowering
    // at the end still runs.
    if (c->blobList && zuDynArray_GetCount(c->blobList, &count) == 1 &&
        c->blobList->elementSize >= static_cast<int32_t>(sizeof(zuBlob)) &&
        isImage(labels, IPL_DEPTH_8U, 1) && labels->width == W && labels->height == H) {
      // Blob i carries label i + 1 in an 8-bit image, so 255 blobs are the most that can be told
      // apart.
      for (int i = 0; i < count && i < 255; ++i) {
        void* at = nullptr;
        if (zuDynArray_GetAt(c->blobList, i, &at) != 1 || !at) continue;
        const ZuRect b = static_cast<const zuBlob*>(at)->box;
        if (b.width == 0 || b.height == 0) continue;
        // The box grows by one pixel on each side and is cut at the image, on the right and below
        // at the last column and row but one.
        const int x0 = std::max(b.x - 1, 0), y0 = std::max(b.y - 1, 0);
        const int x1 = std::min(b.x + b.width, W - 2), y1 = std::min(b.y + b.height, H - 2);
        if (x1 < x0 || y1 < y0) continue;
        const cv::Rect box(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
        // The motion mask holds 0 or 255, so a mean of 1 is one set pixel in 255. In a box of 5100
        // pixels, 20 recent pixels are enough for the blob to count as moving and be skipped.
        if (cv::sum(mat(motion)(box))[0] / box.area() >= 1.0) continue;
        const uint8_t label = static_cast<uint8_t>(i + 1);
        int64_t pixels = 0, old = 0;
        for (int y = y0; y <= y1; ++y) {
          const uint8_t* l = row8(labels, y);
          uint16_t* t = row16(e->stationaryTime, y);
          for (int x = x0; x <= x1; ++x) {
            if (l[x] != label) continue;
            // Adds the p seconds of the interval and stops once 2 S is reached, so a region that
            // stood for very long does not need equally long to fade.
            if (t[x] < 2 * S) t[x] = static_cast<uint16_t>(std::min<int64_t>(t[x] + p, 65535));
            ++pixels;
            old += t[x] > S;
          }
        }
        // True when more than 70 percent of the blob's pixels are older than S: of 100 pixels at
        // least 71. The whole blob is then painted, its younger pixels included.
        if (7 * pixels < 10 * old) {
          for (int y = y0; y <= y1; ++y) {
            const uint8_t* l = row8(labels, y);
            uint8_t* m = row8(e->stationaryRegionMask, y);
            for (int x = x0; x <= x1; ++x)
              if (l[x] == label) m[x] = 255;
          }
        }
      }
    }
  }
  // Background pixels lose 2 p (not below 0): every pixel is written, so the loop runs in
  // 16-bit lanes without a branch.
  const uint16_t fall = static_cast<uint16_t>(2 * std::min(p, 32767));
  for (int y = 0; y < H; ++y) {
    // The two rows belong to different images; __restrict states that they do not overlap, which
    // the compiler needs to know to use lanes.
    const uint8_t* __restrict f = row8(fg, y);
    uint16_t* __restrict t = row16(e->stationaryTime, y);
    for (int x = 0; x < W; ++x) {
      const uint16_t v = t[x];
      const uint16_t lowered = static_cast<uint16_t>(v > fall ? v - fall : 0);
      t[x] = f[x] == 0 ? lowered : v;
    }
  }
  return ZU_RESULT_OK;
}

// Computes nothing: the caller gets the mask as zuCommonStorage_CheckRegionActivity last left it,
// so that call has to come first.
zuEngineResult zuCommonStorage_GetStationaryRegionMask(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  *image = s->ext->stationaryRegionMask;
  return ZU_RESULT_OK;
}

// ---- small routines --------------------------------------------------------------------------

namespace {

// Index of the first set byte of row[x..w), or w; runs of zero bytes are skipped eight at a time.
inline int nextSet(const uint8_t* row, int x, int w) {
  for (; x + 8 <= w; x += 8) {
    uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    // The word holds a set byte somewhere; the byte loop below finds which. It also handles the
    // last w % 8 bytes, which the word loop must not read as a full word.
    if (word) break;
  }
  while (x < w && !row[x]) ++x;
  return x;
}

// Set pixels of columns x - 1 .. x + 1 of one row, clipped at the row's ends.
inline int setAround(const uint8_t* row, int x, int w) {
  return (x > 0 && row[x - 1] != 0) + (row[x] != 0) + (x + 1 < w && row[x + 1] != 0);
}

}  // namespace

// Clears, in place, set pixels whose window holds fewer than n + 2 set pixels, the pixel itself
// included. Cleared pixels no longer count for later ones: with radius 1 and n = 1 a one pixel
// thick horizontal line vanishes from its left end on, since each pixel finds only itself and its
// right neighbour, while a 2 x 2 block stays.
int zuRemoveSparsePixels(ZuImage* mask, int radius, int n) {
  if (!isImage(mask, IPL_DEPTH_8U, 1) || radius < 0) return 0;
  const int W = mask->width, H = mask->height;
  const int enough = n + 2;
  for (int y = 0; y < H; ++y) {
    uint8_t* row = row8(mask, y);
    if (radius == 1) {
      // The 3x3 window read directly: the row above is final, this row is final left of x.
      const uint8_t* up = y > 0 ? row8(mask, y - 1) : nullptr;
      const uint8_t* down = y + 1 < H ? row8(mask, y + 1) : nullptr;
      // Visiting only set pixels is enough, because the routine clears pixels and never sets one.
      // The search goes on at x + 1, so clearing x does not disturb it.
      for (int x = nextSet(row, 0, W); x < W; x = nextSet(row, x + 1, W)) {
        const int count = setAround(row, x, W) + (up ? setAround(up, x, W) : 0) +
                          (down ? setAround(down, x, W) : 0);
        if (count < enough) row[x] = 0;
      }
      continue;
    }
    for (int x = nextSet(row, 0, W); x < W; x = nextSet(row, x + 1, W)) {
      // Counting stops as soon as the window holds enough set pixels.
      int count = 0;
      // The window is cut at the image border, so pixels there have fewer neighbours to reach the
      // same number. The early stop is tested once per window row.
      for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, H - 1) && count < enough;
           ++yy) {
        const uint8_t* r = row8(mask, yy);
        for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, W - 1); ++xx)
          count += r[xx] != 0;
      }
      if (count < enough) row[x] = 0;
    }
  }
  return 1;
}

int zuHalfDifference(const ZuImage* a, const ZuImage* b, ZuImage* dst) {
  if (!isImage(a, IPL_DEPTH_8U, 1) || !isImage(b, IPL_DEPTH_8U, 1) ||
      !isImage(dst, IPL_DEPTH_8U, 1))
    return 0;
  // Only the area common to all three images is written; the rest of dst keeps its content.
  const int W = std::min({a->width, b->width, dst->width});
  const int H = std::min({a->height, b->height, dst->height});
  for (int y = 0; y < H; ++y) {
    const uint8_t* ra = row8(a, y);
    const uint8_t* rb = row8(b, y);
    uint8_t* out = row8(dst, y);
    // Each value is halved before subtracting, so the result stays within 1..255 and needs no
    // clamping: 0 against 255 gives 1, 255 against 0 gives 255. Equal pixels give 128, and so do
    // 101 and 100, because the lowest bit is lost.
    for (int x = 0; x < W; ++x) out[x] = static_cast<uint8_t>(128 + (ra[x] >> 1) - (rb[x] >> 1));
  }
  return 1;
}
