/*
 * Finds foreground blobs standing where the picture changed some periods ago and has been quiet
 * since, and keeps them as left-object candidates. Process gathers frame-to-frame colour changes
 * in a period mask; at the end of a period ClosePeriod reduces it to grid cells, shifts one bit
 * per pixel into a 32-bit history and labels the regions of older change. On a second timer
 * CheckBlobs scores the current blobs against these regions and selects the good ones.
 * UpdateCandidates then merges the selection into the candidate list and ages that list on each
 * completed frame. SetVideoFormat has to succeed first, since the steps refuse an unbound method.
 */
#include "zuLeftDetectorByMotion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuGrid.h"
#include "CommonClasses/zuIdList.h"
#include "ObjectDetection/zuBlob.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"
#include "zuImageUtils.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// --- image access -----------------------------------------------------------------------------

bool isImage(const ZuImage* img, int depth, int channels, int width, int height) {
  // An image with a region of interest is refused because the row access below starts at imageData
  // and would ignore the region.
  return img != nullptr && img->imageData != nullptr && img->depth == depth &&
         img->nChannels == channels && img->width == width && img->height == height &&
         img->roi == nullptr;
}

// The offset is counted in bytes, as widthStep is, before the cast to the pixel type. It is
// computed in pointer width so that a large image does not overflow an int. The returned row is
// writable even for a const image, so callers must respect the const themselves.
template <typename T = uint8_t>
T* rowOf(const ZuImage* img, int y) {
  return reinterpret_cast<T*>(img->imageData + static_cast<ptrdiff_t>(y) * img->widthStep);
}

// Distinguishes the three depths used here; another depth would be treated as 8-bit, so a new
// image type needs its own line.
int cvTypeOf(const ZuImage* img) {
  int depth = CV_8U;
  if (img->depth == IPL_DEPTH_16U) depth = CV_16U;
  if (img->depth == static_cast<int>(IPL_DEPTH_32S)) depth = CV_32S;
  return CV_MAKETYPE(depth, img->nChannels);
}

// A cv::Mat header over an image's pixels (no copy).
cv::Mat matOf(const ZuImage* img) {
  // The header does not own the pixels, so the image must outlive it. Passing widthStep keeps rows
  // apart that have padding at their end.
  return cv::Mat(img->height, img->width, cvTypeOf(img), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// The part of a box inside a width x height frame (64-bit edges, so no box overflows); width or
// height 0 when nothing is inside.
ZuRect clipToFrame(const ZuRect& box, int width, int height) {
  // A box at x = -5 with width 20 in a frame 100 wide becomes x = 0 with width 15: the part
  // outside is cut off and the box is not moved.
  const int64_t x0 = std::max<int64_t>(0, box.x);
  const int64_t y0 = std::max<int64_t>(0, box.y);
  const int64_t x1 = std::min<int64_t>(width, int64_t(box.x) + box.width);
  const int64_t y1 = std::min<int64_t>(height, int64_t(box.y) + box.height);
  // All four values become 0 together, which is why callers need to test the width alone.
  if (x1 <= x0 || y1 <= y0) return ZuRect{0, 0, 0, 0};
  return ZuRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

cv::Rect cvRectOf(const ZuRect& r) { return cv::Rect(r.x, r.y, r.width, r.height); }

int widthOf(const zuLeftDetectorByMotion* m) { return m->allData->commonData->internalWidth; }
int heightOf(const zuLeftDetectorByMotion* m) { return m->allData->commonData->internalHeight; }

// Testing one image is enough: SetVideoFormat either makes the whole set or clears the method
// again.
bool bound(const zuLeftDetectorByMotion* m) {
  return m != nullptr && m->allData != nullptr && m->allData->commonData != nullptr &&
         m->history != nullptr;
}

// Every image the method keeps, in one list for set-up and release.
struct ImageSpec {
  // A pointer to member lets set-up and release walk the same table, so an image added to it is
  // both created and freed without further code.
  ZuImage* zuLeftDetectorByMotion::*field;
  int depth;
  int channels;
};
// These images have the internal frame size. The cell mask is not listed because its size comes
// from the grid.
const ImageSpec kImages[] = {
    {&zuLeftDetectorByMotion::history, static_cast<int>(IPL_DEPTH_32S), 1},
    {&zuLeftDetectorByMotion::changedCells, IPL_DEPTH_8U, 1},
    {&zuLeftDetectorByMotion::labelsA, IPL_DEPTH_8U, 1},
    {&zuLeftDetectorByMotion::labelsB, IPL_DEPTH_8U, 1},
    {&zuLeftDetectorByMotion::oldChangeA, IPL_DEPTH_8U, 1},
    {&zuLeftDetectorByMotion::oldChangeB, IPL_DEPTH_8U, 1},
    {&zuLeftDetectorByMotion::stableMask, IPL_DEPTH_8U, 1},
    {&zuLeftDetectorByMotion::settledSnapshot, IPL_DEPTH_8U, 3},
    {&zuLeftDetectorByMotion::fineChange, IPL_DEPTH_8U, 1},
    {&zuLeftDetectorByMotion::periodChange, IPL_DEPTH_8U, 1},
    {&zuLeftDetectorByMotion::candidateReference, IPL_DEPTH_8U, 1},
};

// The byte count is width x channels, so this suits 8-bit images only; on the 32-bit history it
// would clear just a quarter of each row.
void zeroImage(ZuImage* img) {
  for (int y = 0; y < img->height; ++y)
    std::memset(rowOf(img, y), 0, static_cast<size_t>(img->width) * img->nChannels);
}

// --- scoring helpers --------------------------------------------------------------------------

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// min(1, v), with 0 for a negative value.
float capAtOne(float v) { return v < 0.0f ? 0.0f : std::min(1.0f, v); }

// min(1, 2 S / R): 1 when the ratio is not a number (no region touched), 0 when negative.
float compactness(float sum, float rectArea) {
  // With no region touched this is 0 / 0, the not-a-number case tested next. Regions of 300 pixels
  // in a joint box of 1000 give 0.6; from half the box upwards the value is 1.
  const float ratio = 2.0f * sum / rectArea;
  if (std::isnan(ratio)) return 1.0f;
  return capAtOne(ratio);
}

// Labels the outer contours of one old-change mask into its label image.
void labelMask(zuLeftDetectorByMotion* m, const ZuImage* mask, ZuImage* labels,
               zuLeftMotionRegions* regions, ZuImage* scratch, CvMemStorage* storage,
               int64_t* sum, int* count) {
  const int W = widthOf(m), H = heightOf(m);
  // Contours under a thousandth of the frame are dropped as too small: at 352 x 288 the limit is
  // 101376 / 1000 = 101 pixels.
  const int64_t minArea = (int64_t(H) * W) / 1000;
  cvClearMemStorage(storage);
  // The contour search overwrites its input, and the mask is still needed, so it works on a copy.
  for (int y = 0; y < H; ++y)
    std::memcpy(rowOf(scratch, y), rowOf(mask, y), static_cast<size_t>(W));
  try {
    CvSeq* first = nullptr;
    cvFindContours(scratch, storage, &first, sizeof(CvContour), CV_RETR_EXTERNAL,
                   CV_CHAIN_APPROX_SIMPLE, cvPoint(0, 0));
    // The search ends when the region arrays are full, which also keeps the labels within the
    // range that ScoreBlob's tables are sized for.
    for (CvSeq* c = first; c != nullptr && regions->count < kZuMotionMaxRegions; c = c->h_next) {
      const double a = std::fabs(cvContourArea(c, CV_WHOLE_SEQ, 0));
      const int64_t area = std::llround(a);
      if (area < minArea) continue;
      // Labels start at 1 because 0 in the label image means no region; the arrays are therefore
      // indexed with label - 1.
      const int label = ++regions->count;
      const CvRect r = cvBoundingRect(c, 0);
      regions->rect[label - 1] = ZuRect{r.x, r.y, r.width, r.height};
      regions->area[label - 1] = static_cast<int32_t>(std::min<int64_t>(area, INT32_MAX));
      *sum += area;
      ++*count;
      zuDrawContoursFilled(labels, c, label, 0, 1);
    }
  } catch (...) {
    // Out of contour memory: the regions found so far stay labelled.
  }
  // Runs after a failed search as well. The contours live in this storage, so none of them may be
  // used past this point; what is kept was copied into the region arrays.
  cvClearMemStorage(storage);
}

// Row kernels with unaliased rows, so that the compiler runs them on whole vectors.

// fine = 255 where a plane changed by 7 or more, else 0; period |= 255 where one changed by more
// than t.
void changeRow(const uint8_t* __restrict c0, const uint8_t* __restrict c1,
               const uint8_t* __restrict c2, const uint8_t* __restrict p0,
               const uint8_t* __restrict p1, const uint8_t* __restrict p2,
               uint8_t* __restrict fine, uint8_t* __restrict period, int width, uint8_t t) {
  for (int x = 0; x < width; ++x) {
    // Subtracting the smaller from the larger value keeps the difference within 8 bits, with no
    // wrap and no widening.
    const uint8_t d0 = c0[x] > p0[x] ? uint8_t(c0[x] - p0[x]) : uint8_t(p0[x] - c0[x]);
    const uint8_t d1 = c1[x] > p1[x] ? uint8_t(c1[x] - p1[x]) : uint8_t(p1[x] - c1[x]);
    const uint8_t d2 = c2[x] > p2[x] ? uint8_t(c2[x] - p2[x]) : uint8_t(p2[x] - c2[x]);
    const uint8_t d = std::max(std::max(d0, d1), d2);
    fine[x] = d > 6 ? 255 : 0;
    // The period mask is joined with OR, so one strong change in a frame stays recorded until
    // ClosePeriod clears the mask.
    period[x] = uint8_t(period[x] | (d > t ? 255 : 0));  // never cleared here
  }
}

// Pixels 1..width-2 of the middle row whose 3 x 3 neighbourhood holds one or two set pixels.
int32_t isolatedRow(const uint8_t* __restrict r0, const uint8_t* __restrict r1,
                    const uint8_t* __restrict r2, int width) {
  int32_t count = 0;
  for (int x = 1; x + 1 < width; ++x) {
    // Set pixels are 255 and clear ones 0, so the lowest bit of each is a ready count of 0 or 1.
    const unsigned sum = (r0[x - 1] & 1u) + (r0[x] & 1u) + (r0[x + 1] & 1u) + (r1[x - 1] & 1u) +
                         (r1[x] & 1u) + (r1[x + 1] & 1u) + (r2[x - 1] & 1u) + (r2[x] & 1u) +
                         (r2[x + 1] & 1u);
    // One unsigned comparison tests for 1 or 2: a sum of 0 wraps to a huge number and fails, 1 and
    // 2 give 0 and 1 and pass, 3 gives 2 and fails.
    count += sum - 1u <= 1u ? 1 : 0;
  }
  return count;
}

// The history shift of one row with masks A and B and the stable mask; 255 in the result when a
// pixel of the row is stable with mask A set.
uint8_t shiftRow(uint32_t* __restrict hist, const uint8_t* __restrict cells, uint8_t* __restrict a,
                 uint8_t* __restrict b, uint8_t* __restrict stable, int width) {
  uint8_t settled = 0;
  for (int x = 0; x < width; ++x) {
    const uint32_t h = hist[x];
    // The newest period enters at bit 0 and older ones move up, so a bit's position tells how many
    // periods ago the change happened. After 32 shifts a change is forgotten.
    const uint32_t shifted = (h << 1) | (cells[x] & 1u);
    hist[x] = shifted;
    // Mask A is tested on the history before the shift, mask B and the stable bits on the shifted
    // one. Swapping the words would move a mask by one period.
    const uint8_t old = (h & kZuMotionMaskABits) != 0 ? 255 : 0;
    // A pixel counts as quiet only if the period just closed had no change either, whatever the
    // stable bits cover.
    const uint8_t quiet = ((shifted & kZuMotionStableBits) == 0 && cells[x] == 0) ? 255 : 0;
    a[x] = old;
    b[x] = (shifted & kZuMotionMaskBBits) != 0 ? 255 : 0;
    stable[x] = quiet;
    // Gathers the row's result so that the caller can skip the snapshot copy for a row without any
    // settled pixel.
    settled |= uint8_t(old & quiet);
  }
  return settled;
}

zuLeftMotionRegion* regionAt(zuDynArray* history, int i) {
  void* p = nullptr;
  return zuDynArray_GetAt(history, i, &p) == 1 ? static_cast<zuLeftMotionRegion*>(p) : nullptr;
}

zuLeftCandidate* candidateAt(zuDynArray* list, int i) {
  void* p = nullptr;
  return zuDynArray_GetAt(list, i, &p) == 1 ? static_cast<zuLeftCandidate*>(p) : nullptr;
}

int countOf(const zuDynArray* a) {
  int n = 0;
  zuDynArray_GetCount(a, &n);
  return n;
}

// Copies the luminance inside box (inside the frame) into the candidate reference image.
void copyReference(zuLeftDetectorByMotion* m, const ZuImage* gray, const ZuRect& box) {
  // The candidates share one frame-sized reference image, each using the area of its own box. The
  // box must be clipped beforehand, as nothing here checks it.
  for (int y = box.y; y < box.y + box.height; ++y)
    std::memcpy(rowOf(m->candidateReference, y) + box.x, rowOf(gray, y) + box.x,
                static_cast<size_t>(box.width));
}

}  // namespace

// --- life cycle -------------------------------------------------------------------------------

zuEngineResult zuLeftDetectorByMotion_Create(zuLeftDetectorByMotion** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuLeftDetectorByMotion));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroing makes the pointers null, so Clear and Release also work on a record that was never
  // given a video format. The caller should pass an empty slot, since its previous value is simply
  // overwritten.
  std::memset(record, 0, sizeof(zuLeftDetectorByMotion));
  *slot = static_cast<zuLeftDetectorByMotion*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByMotion_Release(zuLeftDetectorByMotion** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuLeftDetectorByMotion* m = *slot;
  // Clear only empties the candidate list, so the list itself has to be released separately before
  // the record is freed.
  zuLeftDetectorByMotion_Clear(m);
  zuIdList_Release(&m->candidates);
  void* record = m;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByMotion_Clear(zuLeftDetectorByMotion* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  // Dropping the block is what makes bound() fail until the next successful SetVideoFormat. The
  // noise level and average area are not touched here; SetVideoFormat resets them.
  m->allData = nullptr;
  m->periodStartMs = 0;
  m->blobCheckMs = 0;
  m->frameCount = 0;
  m->selectedCount = 0;
  std::memset(m->selected, 0, sizeof(m->selected));
  for (const ImageSpec& spec : kImages) zuImageAlloc_Release(&(m->*spec.field));
  zuImageAlloc_Release(&m->cellMask);
  zuGrid_Release(&m->grid);
  if (m->candidates != nullptr) zuIdList_Clear(m->candidates);
  if (m->regionHistory != nullptr) zuDynArray_Release(&m->regionHistory);
  m->regionsA.count = 0;
  m->regionsB.count = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByMotion_SetVideoFormat(zuLeftDetectorByMotion* m,
                                                     zuAllData* allData) {
  if (m == nullptr || allData == nullptr || allData->commonData == nullptr ||
      allData->inputData == nullptr)
    return ZU_RESULT_NULL;
  // Clearing comes before the size check, so a format with an unusable size leaves the method
  // unbound instead of running on images of the former size.
  zuLeftDetectorByMotion_Clear(m);
  const int W = allData->commonData->internalWidth, H = allData->commonData->internalHeight;
  if (W < 1 || H < 1) return ZU_RESULT_BAD_ARG;
  m->allData = allData;
  bool ok = true;
  // Once one creation fails, ok short-circuits the remaining ones, and the common failure branch
  // below releases whatever had been made.
  for (const ImageSpec& spec : kImages)
    ok = ok && zuImageAlloc_Create(&(m->*spec.field), W, H, spec.depth, spec.channels) ==
                   ZU_RESULT_OK;
  // Rounding up makes kZuMotionGridCells cells cover the full width and height; rounding down
  // could leave a strip at the right or bottom edge outside them.
  const int cellW = (W + kZuMotionGridCells - 1) / kZuMotionGridCells;
  const int cellH = (H + kZuMotionGridCells - 1) / kZuMotionGridCells;
  if (ok) m->grid = zuGrid_Create(W, H, IPL_DEPTH_8U, std::max(1, cellW), std::max(1, cellH),
                                  ZU_GRID_MEAN, IPL_DEPTH_16U);
  // The mask takes its size from the grid's own image, because UpdateCellMask converts the cell
  // means straight into it.
  ok = ok && m->grid != nullptr &&
       zuImageAlloc_Create(&m->cellMask, m->grid->image->width, m->grid->image->height,
                           IPL_DEPTH_8U, 1) == ZU_RESULT_OK;
  ok = ok && zuDynArray_Create(&m->regionHistory, static_cast<int>(sizeof(zuLeftMotionRegion)),
                               kZuMotionRegionHistoryCapacity, 2) == 1;
  // The candidate list survives Clear, so it is made at the first format only and reused
  // afterwards.
  if (ok && m->candidates == nullptr)
    ok = zuIdList_Create(&m->candidates, static_cast<int>(sizeof(zuLeftCandidate))) == 1;
  if (!ok) {
    zuLeftDetectorByMotion_Clear(m);
    return ZU_RESULT_NO_MEMORY;
  }
  // Both values are markers for "not measured yet": noise 0 makes the next measurement count in
  // full, and a negative average area is replaced by the first region mean.
  m->noise = 0.0f;
  m->averageArea = -1;
  return ZU_RESULT_OK;
}

// --- geometry ---------------------------------------------------------------------------------

float zuLeftDetectorByMotion_OverlapRatio(const ZuRect* a, const ZuRect* b) {
  // The overlap is divided by the area of the box enclosing both, not by the area they cover
  // together. Two 10 x 10 boxes shifted by 5 in x give 50 / 150 = 0.33; shifted by 5 in both
  // directions they give 25 / 225 = 0.11. Boxes that merely touch give 0.
  if (a == nullptr || b == nullptr) return 0.0f;
  const int64_t ix0 = std::max<int64_t>(a->x, b->x), iy0 = std::max<int64_t>(a->y, b->y);
  const int64_t ix1 = std::min<int64_t>(int64_t(a->x) + a->width, int64_t(b->x) + b->width);
  const int64_t iy1 = std::min<int64_t>(int64_t(a->y) + a->height, int64_t(b->y) + b->height);
  if (ix1 - ix0 < 1 || iy1 - iy0 < 1) return 0.0f;
  const int64_t ux0 = std::min<int64_t>(a->x, b->x), uy0 = std::min<int64_t>(a->y, b->y);
  const int64_t ux1 = std::max<int64_t>(int64_t(a->x) + a->width, int64_t(b->x) + b->width);
  const int64_t uy1 = std::max<int64_t>(int64_t(a->y) + a->height, int64_t(b->y) + b->height);
  const double inter = double(ix1 - ix0) * double(iy1 - iy0);
  const double uni = std::max(1.0, double(ux1 - ux0) * double(uy1 - uy0));
  return static_cast<float>(inter / uni);
}

void zuLeftDetectorByMotion_UnionRect(const ZuRect* in, ZuRect* out) {
  if (in == nullptr || out == nullptr) return;
  // An empty target is the starting value when boxes are accumulated. Joining with it as a real
  // box would stretch the result to the frame's origin.
  if (out->width == 0 || out->height == 0) {
    *out = *in;
    return;
  }
  *out = zuRect_Union(*in, *out);
}

zuEngineResult zuLeftDetectorByMotion_MarkReported(zuLeftDetectorByMotion* m,
                                                   const ZuRect* box) {
  if (m == nullptr || box == nullptr) return ZU_RESULT_NULL;
  if (m->regionHistory == nullptr) return ZU_RESULT_OK;
  const int n = countOf(m->regionHistory);
  for (int i = 0; i < n; ++i) {
    zuLeftMotionRegion* r = regionAt(m->regionHistory, i);
    // A reported entry makes CheckBlobs pass over blobs at this place until the entry reaches its
    // maximum age.
    if (r != nullptr && zuLeftDetectorByMotion_OverlapRatio(&r->box, box) > 0.5f) r->reported = 1;
  }
  return ZU_RESULT_OK;
}

// --- change -----------------------------------------------------------------------------------

int zuLeftDetectorByMotion_Threshold(float noise) {
  // Without noise the threshold is its minimum of 16, which holds up to a noise of about 0.042; a
  // noise of 0.1 gives 38.4, rounded to 38. The upper limit is applied before rounding so that an
  // infinite value does not reach it.
  const float t = noise * 384.0f;
  if (!(t > 16.0f)) return 16;  // also a noise that is not a number
  if (t >= 65536.0f) return 65536;
  return static_cast<int>(std::lround(t));
}

zuEngineResult zuLeftDetectorByMotion_ComputeChange(zuLeftDetectorByMotion* m,
                                                    ZuImage* const current[3],
                                                    ZuImage* const previous[3]) {
  if (!bound(m) || current == nullptr || previous == nullptr) return ZU_RESULT_NULL;
  const int W = widthOf(m), H = heightOf(m);
  for (int k = 0; k < 3; ++k)
    if (!isImage(current[k], IPL_DEPTH_8U, 1, W, H) || !isImage(previous[k], IPL_DEPTH_8U, 1, W, H))
      return ZU_RESULT_BAD_ARG;
  // In 8 bits (so that the loop runs on whole vectors): a threshold of 255 or more is never
  // exceeded by an 8-bit difference.
  const uint8_t t = static_cast<uint8_t>(std::min(zuLeftDetectorByMotion_Threshold(m->noise), 255));
  // The threshold rests on the noise of earlier frames; this frame's noise is measured afterwards,
  // from the fine mask these rows fill.
  for (int y = 0; y < H; ++y)
    changeRow(rowOf(current[0], y), rowOf(current[1], y), rowOf(current[2], y),
              rowOf(previous[0], y), rowOf(previous[1], y), rowOf(previous[2], y),
              rowOf(m->fineChange, y), rowOf(m->periodChange, y), W, t);
  // Isolated fine changes: pixels whose 3 x 3 neighbourhood holds one or two changed pixels.
  int64_t isolated = 0;
  // Needs the finished fine mask, since row y + 1 is read. Border rows are left out because their
  // neighbourhood is incomplete.
  for (int y = 1; y + 1 < H; ++y)
    isolated += isolatedRow(rowOf(m->fineChange, y - 1), rowOf(m->fineChange, y),
                            rowOf(m->fineChange, y + 1), W);
  const float ratio = static_cast<float>(isolated) / static_cast<float>(W) / static_cast<float>(H);
  // A noise level of practically zero takes the measurement directly, so the first frame is not
  // damped. Later a measurement moves it by a twentieth: from 0.02, a ratio of 0.10 leads to 0.005
  // + 0.019 = 0.024.
  if (m->noise < 1.1920929e-07f)
    m->noise = ratio;
  else
    m->noise = ratio * 0.050000012f + m->noise * 0.95f;
  return ZU_RESULT_OK;
}

// --- period close -----------------------------------------------------------------------------

zuEngineResult zuLeftDetectorByMotion_UpdateCellMask(zuLeftDetectorByMotion* m) {
  if (!bound(m) || m->grid == nullptr || m->cellMask == nullptr) return ZU_RESULT_NULL;
  if (zuGrid_Process(m->grid, m->periodChange) != ZU_RESULT_OK) return ZU_RESULT_FAIL;
  ZuImage* means = nullptr;
  zuGrid_GetImage(m->grid, &means);
  if (means == nullptr || means->width != m->cellMask->width ||
      means->height != m->cellMask->height || means->width < 1 || means->height < 1)
    return ZU_RESULT_FAIL;
  // The header already has the size and type of the result, so OpenCV writes into the cell mask
  // itself. With another size it would allocate its own buffer and the mask would stay unchanged;
  // the check above rules that out.
  cv::Mat cells = matOf(m->cellMask);
  matOf(means).convertTo(cells, CV_8U);
  // The period mask holds 0 or 255, so a mean above 64 stands for a cell with more than about a
  // quarter of its pixels changed.
  cv::threshold(cells, cells, 64, 255, cv::THRESH_BINARY);
  // The empty kernel means 3 x 3: changed cells grow by one cell in all directions, which covers
  // the edges of a moving thing that filled its border cells only thinly.
  cv::dilate(cells, cells, cv::Mat());
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByMotion_ShiftHistory(zuLeftDetectorByMotion* m,
                                                   const ZuImage* frame) {
  if (!bound(m) || frame == nullptr) return ZU_RESULT_NULL;
  const int W = widthOf(m), H = heightOf(m);
  if (!isImage(frame, IPL_DEPTH_8U, 3, W, H)) return ZU_RESULT_BAD_ARG;
  cv::Mat changed = matOf(m->changedCells);
  // Nearest-neighbour scaling keeps the values at 0 and 255. Interpolated ones in between would
  // make the test of the lowest bit in shiftRow arbitrary.
  cv::resize(matOf(m->cellMask), changed, changed.size(), 0, 0, cv::INTER_NEAREST);
  for (int y = 0; y < H; ++y) {
    const uint8_t* a = rowOf(m->oldChangeA, y);
    const uint8_t* stable = rowOf(m->stableMask, y);
    const uint8_t settled = shiftRow(rowOf<uint32_t>(m->history, y), rowOf(m->changedCells, y),
                                     rowOf(m->oldChangeA, y), rowOf(m->oldChangeB, y),
                                     rowOf(m->stableMask, y), W);
    if (settled == 0) continue;
    // The snapshot takes the colour frame where the pixel is stable with mask A set.
    const uint8_t* src = rowOf(frame, y);
    uint8_t* snap = rowOf(m->settledSnapshot, y);
    // Pixels that are not settled keep their earlier snapshot colour, so the snapshot collects its
    // content over many periods.
    for (int x = 0; x < W; ++x)
      if ((a[x] & stable[x]) != 0) std::memcpy(snap + 3 * x, src + 3 * x, 3);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByMotion_LabelSettled(zuLeftDetectorByMotion* m) {
  if (!bound(m)) return ZU_RESULT_NULL;
  const int W = widthOf(m), H = heightOf(m);
  // Counts and label images are reset before the early return, so missing contour storage leaves
  // no regions instead of those of an earlier period.
  m->regionsA.count = 0;
  m->regionsB.count = 0;
  zeroImage(m->labelsA);
  zeroImage(m->labelsB);
  zuCommonData* c = m->allData->commonData;
  ZuImage* scratch = c->work8U1;
  CvMemStorage* storage = c->storage != nullptr ? c->storage->memStorage : nullptr;
  if (storage == nullptr || !isImage(scratch, IPL_DEPTH_8U, 1, W, H) || W < 3 || H < 3)
    return ZU_RESULT_OK;
  int64_t sum = 0;
  int count = 0;
  labelMask(m, m->oldChangeA, m->labelsA, &m->regionsA, scratch, storage, &sum, &count);
  labelMask(m, m->oldChangeB, m->labelsB, &m->regionsB, scratch, storage, &sum, &count);
  if (count > 0) {
    const int64_t q = sum / count;
    // New means enter with a weight of 1/64: an average of 6400 and a mean of 12800 give (403200 +
    // 12800) / 64 = 6500. Regions of both masks feed the same average.
    const int64_t avg = m->averageArea < 0 ? q : (63 * int64_t(m->averageArea) + q) / 64;
    m->averageArea = static_cast<int32_t>(std::min<int64_t>(avg, INT32_MAX));
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByMotion_ClosePeriod(zuLeftDetectorByMotion* m, const ZuImage* frame,
                                                  uint32_t now) {
  if (!bound(m) || frame == nullptr) return ZU_RESULT_NULL;
  if (!isImage(frame, IPL_DEPTH_8U, 3, widthOf(m), heightOf(m))) return ZU_RESULT_BAD_ARG;
  // The period restarts before the work is done, so a failed close is not repeated on the next
  // frame but waits for a full period.
  m->periodStartMs = now;
  // The order is fixed: the cell mask is made from the period mask, the history takes its bit from
  // the cell mask, and the labels come from the masks the history shift writes.
  zuEngineResult r = zuLeftDetectorByMotion_UpdateCellMask(m);
  if (r == ZU_RESULT_OK) r = zuLeftDetectorByMotion_ShiftHistory(m, frame);
  if (r == ZU_RESULT_OK) r = zuLeftDetectorByMotion_LabelSettled(m);
  // Without stable pixels a blob scores 0, so nothing can be selected while the history is still
  // too short.
  if (m->frameCount < kZuMotionWarmupFrames) zeroImage(m->stableMask);
  // Must follow UpdateCellMask, which reads this mask. It is cleared after a failure too, so
  // changes do not leak into the next period.
  zeroImage(m->periodChange);
  return r;
}

// --- blob check -------------------------------------------------------------------------------

zuEngineResult zuLeftDetectorByMotion_ColourConsistency(zuLeftDetectorByMotion* m,
                                                        const ZuImage* frame,
                                                        const ZuImage* snapshot, const ZuRect* box,
                                                        float* value) {
  if (!bound(m) || frame == nullptr || snapshot == nullptr || box == nullptr || value == nullptr)
    return ZU_RESULT_NULL;
  const int W = widthOf(m), H = heightOf(m);
  if (!isImage(frame, IPL_DEPTH_8U, 3, W, H) || !isImage(snapshot, IPL_DEPTH_8U, 3, W, H))
    return ZU_RESULT_BAD_ARG;
  const ZuRect in = clipToFrame(*box, W, H);
  // A box with nothing to compare gives the neutral factor 1, which leaves the blob's score
  // unchanged.
  if (in.width == 0 || box->width <= 0 || box->height <= 0) {
    *value = 1.0f;
    return ZU_RESULT_OK;
  }
  const int t = zuLeftDetectorByMotion_Threshold(m->noise);
  int64_t count = 0;
  for (int y = in.y; y < in.y + in.height; ++y) {
    const uint8_t* f = rowOf(frame, y) + 3 * in.x;
    const uint8_t* s = rowOf(snapshot, y) + 3 * in.x;
    for (int x = 0; x < in.width; ++x, f += 3, s += 3) {
      // Pure black in either image is passed over; in the snapshot it is also the value of pixels
      // that have not settled so far.
      if ((f[0] | f[1] | f[2]) == 0 || (s[0] | s[1] | s[2]) == 0) continue;
      const int d = std::abs(f[0] - s[0]) + std::abs(f[1] - s[1]) + std::abs(f[2] - s[2]);
      if (d > t) ++count;
    }
  }
  // The share refers to the whole box, including skipped pixels and parts outside the frame. In a
  // 100 x 50 box, 500 differing pixels give 0.1 and a result of 0.6; from a quarter of the box
  // upwards the result is 0.
  const float share =
      static_cast<float>(count) / static_cast<float>(box->width) / static_cast<float>(box->height);
  *value = share < 0.0f ? 1.0f : share >= 0.25f ? 0.0f : 1.0f - 4.0f * share;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByMotion_ScoreBlob(zuLeftDetectorByMotion* m, const ZuImage* frame,
                                                const ZuImage* blobLabels, int index,
                                                const ZuRect* box, float* score) {
  if (!bound(m) || frame == nullptr || blobLabels == nullptr || box == nullptr ||
      score == nullptr)
    return ZU_RESULT_NULL;
  const int W = widthOf(m), H = heightOf(m);
  if (!isImage(blobLabels, IPL_DEPTH_8U, 1, W, H) || !isImage(frame, IPL_DEPTH_8U, 3, W, H))
    return ZU_RESULT_BAD_ARG;
  *score = 0.0f;
  const ZuRect& b = *box;
  // The scan reaches about one percent of the frame beyond the blob, so a region lying just beside
  // it is still found.
  const int64_t mx = std::llround(W * 0.01), my = std::llround(H * 0.01);
  const int64_t x0 = std::max<int64_t>(0, b.x - mx);
  const int64_t x1 = std::min<int64_t>(W, int64_t(b.x) + b.width + 2 * mx);
  const int64_t y0 = std::max<int64_t>(0, b.y - my);
  const int64_t y1 = std::min<int64_t>(H, int64_t(b.y) + b.height + 2 * my);
  // Blob labels are the list index plus 1, as 0 marks pixels without a blob. In 64 bits the
  // addition cannot overflow, and an index beyond the 8-bit label range just matches no pixel.
  const int64_t label = int64_t(index) + 1;

  // These flags make a region add its area and box once, however many of its pixels the scan
  // meets.
  bool touchedA[kZuMotionMaxRegions + 1] = {};
  bool touchedB[kZuMotionMaxRegions + 1] = {};
  ZuRect rectA{0, 0, 0, 0}, rectB{0, 0, 0, 0};
  int64_t sumA = 0, sumB = 0, n = 0, s = 0;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* bl = rowOf(blobLabels, int(y));
    const uint8_t* st = rowOf(m->stableMask, int(y));
    const uint8_t* la = rowOf(m->labelsA, int(y));
    const uint8_t* lb = rowOf(m->labelsB, int(y));
    for (int64_t x = x0; x < x1; ++x) {
      // Only the blob's own pixels enter n and s, whereas regions are collected from all scanned
      // pixels, the margin included.
      if (bl[x] == label) {
        ++n;
        if (st[x] != 0) ++s;
      }
      const int a = la[x];
      if (a != 0 && !touchedA[a] && a <= m->regionsA.count) {
        touchedA[a] = true;
        sumA += m->regionsA.area[a - 1];
        zuLeftDetectorByMotion_UnionRect(&m->regionsA.rect[a - 1], &rectA);
      }
      const int c = lb[x];
      if (c != 0 && !touchedB[c] && c <= m->regionsB.count) {
        touchedB[c] = true;
        sumB += m->regionsB.area[c - 1];
        zuLeftDetectorByMotion_UnionRect(&m->regionsB.rect[c - 1], &rectB);
      }
    }
  }
  if (n < 1) return ZU_RESULT_OK;

  const float SA = float(sumA), SB = float(sumB), fn = float(n), fs = float(s);
  const float RA = float(rectA.width) * float(rectA.height);
  const float RB = float(rectB.width) * float(rectB.height);
  // The score is a product of factors between 0 and 1, so a single 0 rejects the blob. These two
  // demand old change under both masks, of about the blob's size: 600 region pixels for a blob of
  // 800 give 0.75.
  const float fA = clamp01(SA / fn), fB = clamp01(SB / fn);
  const double boxArea = double(b.width) * double(b.height);
  // Reaches 1 when half of the blob's box is stable.
  const float fS = boxArea > 0.0 ? capAtOne(float(2.0 * fs / boxArea)) : 0.0f;
  const float largest = std::max(SA, SB);
  // Stable pixels relative to the larger region sum, ramping up to 1 at one percent: 3 stable
  // pixels against 600 give 0.005 and thus 0.5. Tiny sums are not used as a divisor, which avoids
  // dividing by 0.
  const float q = largest >= 2.0f ? fs / largest : fs;
  const float fR = q < 0.0f ? 0.0f : q < 0.01f ? q / 0.01f : 1.0f;
  const float gA = compactness(SA, RA), gB = compactness(SB, RB);
  float fC = 1.0f;
  // fC keeps its neutral 1 if the comparison fails, hence the ignored result.
  zuLeftDetectorByMotion_ColourConsistency(m, frame, m->settledSnapshot, box, &fC);
  float fZ = 1.0f;
  // Penalises regions under a quarter of the usual size. With an average of 400, SA = 50 gives 0.5
  // and SB = 200 gives 1, so the factor is 0.75. Until an average exists the factor stays 1.
  if (m->averageArea >= 1) {
    const float avg = float(m->averageArea);
    fZ = (capAtOne(4.0f * SA / avg) + capAtOne(4.0f * SB / avg)) / 2.0f;
  }
  *score = fA * fB * fS * fR * fZ * (gA + gB) / 2.0f * fC;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByMotion_CheckBlobs(zuLeftDetectorByMotion* m, const ZuImage* frame,
                                                 uint32_t now) {
  if (!bound(m) || frame == nullptr || m->regionHistory == nullptr) return ZU_RESULT_NULL;
  zuCommonData* c = m->allData->commonData;
  const int W = widthOf(m), H = heightOf(m);
  if (c->blobList == nullptr || !isImage(c->blobLabels, IPL_DEPTH_8U, 1, W, H))
    return ZU_RESULT_FAIL;
  m->blobCheckMs = now;
  const int blobs = countOf(c->blobList);
  for (int i = 0; i < blobs; ++i) {
    void* p = nullptr;
    if (zuDynArray_GetAt(c->blobList, i, &p) != 1) continue;
    const ZuRect box = static_cast<const zuBlob*>(p)->box;
    float score = 0.0f;
    // As no factor exceeds 1, passing 0.65 requires each of them to be above it; for the stable
    // pixels that means more than 32.5 percent of the box area.
    if (zuLeftDetectorByMotion_ScoreBlob(m, frame, c->blobLabels, i, &box, &score) !=
            ZU_RESULT_OK ||
        !(score > 0.65f))
      continue;
    const int regions = countOf(m->regionHistory);
    zuLeftMotionRegion* match = nullptr;
    for (int k = 0; k < regions && match == nullptr; ++k) {
      zuLeftMotionRegion* r = regionAt(m->regionHistory, k);
      if (r != nullptr && zuLeftDetectorByMotion_OverlapRatio(&r->box, &box) > 0.5f) match = r;
    }
    // A known but unreported place is selected again at each check, which keeps its candidate
    // refreshed until MarkReported ends it.
    if (match != nullptr && match->reported != 0) continue;
    // The stored index is valid only with the current blob list, so UpdateCandidates has to use it
    // within the same frame.
    if (m->selectedCount < kZuMotionMaxSelected) m->selected[m->selectedCount++] = i;
    if (match == nullptr) {
      // The creation time is not renewed by later matches, so the entry expires at a fixed age.
      // After that a blob still standing there is entered as new, with the reported flag clear.
      const zuLeftMotionRegion entry{box, now, 0};
      zuDynArray_Append(m->regionHistory, &entry);
    }
  }
  // Running backwards keeps a removal from shifting entries that are still to be visited.
  for (int k = countOf(m->regionHistory) - 1; k >= 0; --k) {
    const zuLeftMotionRegion* r = regionAt(m->regionHistory, k);
    if (r != nullptr && zuEngineClock_Diff(r->created, now) > kZuMotionRegionLifeMs)
      zuDynArray_Remove(m->regionHistory, k);
  }
  return ZU_RESULT_OK;
}

// --- candidates -------------------------------------------------------------------------------

zuEngineResult zuLeftDetectorByMotion_UpdateCandidates(zuLeftDetectorByMotion* m,
                                                       const ZuImage* gray, uint32_t now) {
  if (!bound(m) || gray == nullptr || m->candidates == nullptr) return ZU_RESULT_NULL;
  const int W = widthOf(m), H = heightOf(m);
  if (!isImage(gray, IPL_DEPTH_8U, 1, W, H)) return ZU_RESULT_BAD_ARG;
  zuCommonData* c = m->allData->commonData;

  // Selected blobs refresh the candidates they overlap, or become new ones.
  for (int k = 0; k < m->selectedCount; ++k) {
    void* p = nullptr;
    if (c->blobList == nullptr || zuDynArray_GetAt(c->blobList, m->selected[k], &p) != 1) continue;
    const ZuRect b = clipToFrame(static_cast<const zuBlob*>(p)->box, W, H);
    if (b.width == 0) continue;
    bool overlapped = false;
    // There is no early exit: a blob touching several candidates enlarges and refreshes them all,
    // and no new candidate is added for it.
    for (int j = countOf(m->candidates) - 1; j >= 0; --j) {
      zuLeftCandidate* cand = candidateAt(m->candidates, j);
      if (cand == nullptr || zuRect_Overlaps(&cand->box, &b) == 0) continue;
      cand->box = clipToFrame(zuRect_Union(cand->box, b), W, H);
      // The snapshot is renewed over the whole enlarged box. Otherwise the added part would be
      // compared with whatever the shared reference image held there.
      copyReference(m, gray, cand->box);
      cand->lastSeen = now;
      overlapped = true;
    }
    if (!overlapped) {
      zuLeftCandidate fresh{};
      fresh.id = -1;
      fresh.life = 2;
      fresh.box = b;
      fresh.timeout = kZuMotionCandidateTimeoutMs;
      fresh.created = now;
      fresh.lastSeen = now;
      // The snapshot is written only if the record was stored, so a full or failed list does not
      // alter the reference of other candidates.
      if (zuDynArray_Append(m->candidates, &fresh) == 1) copyReference(m, gray, b);
    }
  }
  // The selection is used up; its indices would point to other blobs in the next frame.
  m->selectedCount = 0;

  // Candidates live while their box is foreground and still looks like its snapshot.
  const ZuImage* fg = isImage(c->fgMask, IPL_DEPTH_8U, 1, W, H) ? c->fgMask : nullptr;
  const cv::Mat luma = matOf(gray), reference = matOf(m->candidateReference);
  for (int j = countOf(m->candidates) - 1; j >= 0; --j) {
    zuLeftCandidate* cand = candidateAt(m->candidates, j);
    if (cand == nullptr) continue;
    const ZuRect box = clipToFrame(cand->box, W, H);
    if (box.width == 0) {
      zuDynArray_Remove(m->candidates, j);
      continue;
    }
    const cv::Rect roi = cvRectOf(box);
    const int64_t area = int64_t(box.width) * box.height;
    // Without a usable foreground mask the count is 0, the keeping time below becomes 0, and
    // candidates go as soon as any time has passed since they were last seen.
    const int64_t foreground = fg != nullptr ? cv::countNonZero(matOf(fg)(roi)) : 0;
    const int64_t f = foreground * 100 / area;
    const double d = cv::norm(luma(roi), reference(roi), cv::NORM_L2);
    // The norm grows with the square root of the area, so dividing by the area makes large boxes
    // more tolerant. A uniform difference of 10 gives 200 / 400 = 0.5 in a 20 x 20 box, which is
    // no longer a match, but 400 / 1600 = 0.25 in a 40 x 40 box.
    const double r = d / double(area);
    if (r < 0.5 && f > 10) cand->lastSeen = now;
    const uint32_t e = zuEngineClock_Diff(cand->lastSeen, now);
    // The grace time shrinks with less foreground and a poorer match: f = 40 and r = 0.25 allow
    // 200 x 40 x 0.75 = 6000 ms, limited by the candidate's timeout. From r = 1 on nothing
    // remains.
    const double keep = std::min(double(cand->timeout), 200.0 * double(f) * (1.0 - r));
    if (keep < double(e)) {
      // The header shares its pixels with the reference image, so this erases the candidate's
      // snapshot there; it has to use the box before the record is removed.
      reference(roi).setTo(0);
      zuDynArray_Remove(m->candidates, j);
    }
  }
  return ZU_RESULT_OK;
}

// --- the per-frame step -----------------------------------------------------------------------

zuEngineResult zuLeftDetectorByMotion_Process(zuLeftDetectorByMotion* m) {
  if (!bound(m) || m->allData->commonData->storage == nullptr) return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;
  const int W = widthOf(m), H = heightOf(m);
  // Drops a selection left by a frame that failed between the blob check and the candidate update.
  m->selectedCount = 0;
  try {
    ZuImage* frame = nullptr;
    zuCommonStorage_GetBgrImage(data, &frame);
    if (!isImage(frame, IPL_DEPTH_8U, 3, W, H)) return ZU_RESULT_FAIL;
    uint32_t now = 0;
    zuEngineClock_GetNow(&c->clock, &now);

    // A start time of 0 means no period is running. The first frame only starts the timer and
    // compares nothing.
    if (m->periodStartMs == 0) {
      m->periodStartMs = now;
    } else {
      ZuImage* cur[3] = {nullptr, nullptr, nullptr};
      ZuImage* prev[3] = {nullptr, nullptr, nullptr};
      zuCommonStorage_GetColorPlanes(data, &cur[0], &cur[1], &cur[2]);
      zuCommonStorage_GetPreviousColorPlanes(data, &prev[0], &prev[1], &prev[2]);
      if (zuLeftDetectorByMotion_ComputeChange(m, cur, prev) != ZU_RESULT_OK)
        return ZU_RESULT_FAIL;
    }
    // Both elapsed times are taken before the steps below, which restart their timers.
    const uint32_t sincePeriod = zuEngineClock_Diff(m->periodStartMs, now);
    if (m->blobCheckMs == 0) m->blobCheckMs = now;
    const uint32_t sinceCheck = zuEngineClock_Diff(m->blobCheckMs, now);
    // Stops at the largest value, so a long run cannot overflow into a negative count and fall
    // back into the warm-up.
    if (m->frameCount < INT32_MAX) ++m->frameCount;

    // Closing the period comes before the blob check, so when both are due the blobs are scored
    // with the freshly made labels and stable mask.
    if (sincePeriod >= kZuMotionPeriodMs) {
      const zuEngineResult r = zuLeftDetectorByMotion_ClosePeriod(m, frame, now);
      if (r != ZU_RESULT_OK) return ZU_RESULT_FAIL;
    }
    if (sinceCheck >= kZuMotionPeriodMs) {
      const zuEngineResult r = zuLeftDetectorByMotion_CheckBlobs(m, frame, now);
      if (r != ZU_RESULT_OK) return r == ZU_RESULT_NULL ? r : ZU_RESULT_FAIL;
    }
    ZuImage* gray = nullptr;
    zuCommonStorage_GetGrayImage(data, &gray);
    // Runs without a new selection too, because existing candidates must be compared and aged
    // between the blob checks.
    if (zuLeftDetectorByMotion_UpdateCandidates(m, gray, now) != ZU_RESULT_OK)
      return ZU_RESULT_FAIL;
  } catch (...) {
    // An OpenCV call that ran out of memory.
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}
