// The per-frame storage's structure masks: edge masks from the 8-bit gradients, the gradient
// difference mask, and the texture grid that marks the cells whose gradients differ from the
// background's (texture mode 0).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "zuCommonStorage.h"
#include "zuCommonStorageUtil.h"
#include "zuEngine.h"
#include "zuImageUtils.h"
#include "zuWorkerTeam.h"
#include "zu_core/zu_memory_pool.h"

using namespace zu_storage;

namespace {

// zuMemFree takes the address of a void*, so the typed pointer goes through a local copy. The
// caller's pointer is then cleared, which makes a second call harmless and lets the null tests in
// the grid rebuild see the block as gone.
template <typename T>
void freeBlock(T** p) {
  void* v = *p;
  if (v) zuMemFree(&v);
  *p = nullptr;
}

// Limit for |dx| + |dy| between frame and background gradients at one pixel; the comparisons are
// strict, so a sum equal to the limit is unchanged.
int gradientThreshold(const zuAllData* d) { return d->inputData->bgPresetValues[1]; }
// Cut applied after smoothing, when the difference mask is turned back into 0 and 255.
int maskThreshold(const zuAllData* d) { return d->inputData->bgPresetValues[0]; }
// Cell side as a percentage of the frame side: callers accept 1 to 100 and use 100 / n cells per
// side.
int textureCellSize(const zuAllData* d) { return d->inputData->blockWords[1]; }

zuFGManager_BFG* blockModelOf(zuCommonStorage* s) {
  if (!s->engine) return nullptr;
  return zuFGManager_GetBlockModel(
      static_cast<const zuFGManager*>(s->engine->modules[ZU_SLOT_FG_MANAGER]));
}

// The background 8-bit gradient pair by the background-gradient source (property 206): 0 the
// storage's own, 1 or 2 the block model's. -6 for another source; -3 when the block model has no
// gradients.
zuEngineResult backgroundGradients(zuAllData* data, zuCommonStorage* s, bool useModel,
                                   ZuImage** gx, ZuImage** gy) {
  const int source = data->inputData->prop206;
  if (source < 0 || source > 2) return ZU_RESULT_NOT_SUPPORTED;
  // With useModel false, sources 1 and 2 also fall through to the storage's own background
  // gradients.
  if (source != 0 && useModel) {
    zuFGManager_BFG* model = blockModelOf(s);
    if (model && isImage(model->gradMeanX, IPL_DEPTH_8S, 1) && isImage(model->gradMeanY, IPL_DEPTH_8S, 1)) {
      *gx = model->gradMeanX;
      *gy = model->gradMeanY;
      return ZU_RESULT_OK;
    }
    return -3;
  }
  zuEngineResult r = zuCommonStorage_GetBackgroundGradientX8(data, gx);
  if (r != ZU_RESULT_OK) return r;
  return zuCommonStorage_GetBackgroundGradientY8(data, gy);
}

zuEngineResult frameGradients(zuAllData* data, ZuImage** gx, ZuImage** gy) {
  zuEngineResult r = zuCommonStorage_GetGradientX8(data, gx);
  if (r != ZU_RESULT_OK) return r;
  return zuCommonStorage_GetGradientY8(data, gy);
}

// Rows are reached through widthStep, as they may be padded beyond the width. The bytes must be
// read as signed, or negative gradients would turn into large positive ones.
const int8_t* row8s(const ZuImage* img, int y) {
  return reinterpret_cast<const int8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}
uint8_t* row8(const ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

// 255 where 2 (|gx| + |gy|) > 99 inside the rectangle; the rest of the mask 0.
void edgeMask(const ZuImage* gx, const ZuImage* gy, ZuImage* out, const cv::Rect& r) {
  mat(out).setTo(0);
  for (int y = r.y; y < r.y + r.height; ++y) {
    const int8_t* a = row8s(gx, y);
    const int8_t* b = row8s(gy, y);
    uint8_t* o = row8(out, y);
    // The doubled sum must exceed 99, so |gx| + |gy| has to reach 50: 49 gives 98 and stays 0, 50
    // gives 100 and becomes 255. The int8 values are promoted to int first, so -128 has a valid
    // absolute value.
    for (int x = r.x; x < r.x + r.width; ++x)
      o[x] = 2 * (std::abs(a[x]) + std::abs(b[x])) > 99 ? 255 : 0;
  }
}

// Input shared by the bands of one texture count. Bands read the same images but write separate
// rows of cells, so they need no locking. It is filled by position, so the field order must match
// the initializer in zuCommonStorage_CountTextureCells.
struct TextureCellJob {
  const ZuImage* gx;
  const ZuImage* gy;
  const ZuImage* bgx;
  const ZuImage* bgy;
  const ZuImage* ignore;  // null when the ignore mask does not apply
  ZuImage* cells;
  // Pixel widths of the k columns; with heights they define where each cell starts, as a running
  // sum.
  const int32_t* widths;
  const int32_t* heights;
  // base is the gradient threshold before any adjustment for the pixel's position.
  int k, W, H, base, cameraView, fieldOfView;
};

}  // namespace

int zuOrientationHistogram(const ZuImage* gx, const ZuImage* gy, int x0, int y0, int x1, int y1,
                           int bins, float* histogram, ZuImage* cache);
int zuHistogramCorrelation(const float* a, const float* b, int n, float* out);
int zuCorrelationThreshold(const float* histogram, int bins, int samples, float* out);

// ---- edge masks ------------------------------------------------------------------------------

zuEngineResult zuCommonStorage_GetEdgeMask(zuAllData* data, ZuImage** image, const ZuRect* rect) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int W = internalWidth(data), H = internalHeight(data);
  cv::Rect area(0, 0, W, H);
  // The cache serves whole-frame requests only; a rectangle is recomputed each time. It must lie
  // inside the frame, and an empty one is accepted and yields an all-zero mask.
  if (rect) {
    area = cv::Rect(rect->x, rect->y, rect->width, rect->height);
    if (area.x < 0 || area.y < 0 || area.width < 0 || area.height < 0 || area.x + area.width > W ||
        area.y + area.height > H)
      return ZU_RESULT_BAD_ARG;
  } else if (e->edgeMaskValid) {
    *image = e->edgeMask;
    return ZU_RESULT_OK;
  }
  ZuImage *gx = nullptr, *gy = nullptr;
  const zuEngineResult r = frameGradients(data, &gx, &gy);
  if (r != ZU_RESULT_OK) return r;
  if (ensureImage(&e->edgeMask, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  edgeMask(gx, gy, e->edgeMask, area);
  // A rectangle overwrites the same image that whole-frame callers share, so the flag is dropped
  // and the next whole-frame request rebuilds it. Leaving it set would hand out a mask that is
  // zero outside the rectangle.
  e->edgeMaskValid = rect ? 0 : 1;
  *image = e->edgeMask;
  return ZU_RESULT_OK;
}

// Applies the same edge rule to the background gradients over the whole frame and keeps the result
// until bgEdgeMaskValid is cleared. The flag is set last, so a failed gradient request or
// allocation is tried again on the next call.
zuEngineResult zuCommonStorage_GetBackgroundEdgeMask(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  if (e->bgEdgeMaskValid) {
    *image = e->bgEdgeMask;
    return ZU_RESULT_OK;
  }
  ZuImage *gx = nullptr, *gy = nullptr;
  const zuEngineResult r = backgroundGradients(data, s, true, &gx, &gy);
  if (r != ZU_RESULT_OK) return r;
  const int W = internalWidth(data), H = internalHeight(data);
  if (ensureImage(&e->bgEdgeMask, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  edgeMask(gx, gy, e->bgEdgeMask, cv::Rect(0, 0, W, H));
  e->bgEdgeMaskValid = 1;
  *image = e->bgEdgeMask;
  return ZU_RESULT_OK;
}

// Marks pixels by gradient difference alone, without the direction histograms. It shares the image
// and the valid flag with zuCommonStorage_GetTextureDifferenceMask, so whichever of the two builds
// the mask first decides what both return until the flag is cleared.
zuEngineResult zuCommonStorage_GetGradientDifferenceMask(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  if (e->differenceMaskValid) {
    *image = e->differenceMask;
    return ZU_RESULT_OK;
  }
  ZuImage *gx = nullptr, *gy = nullptr, *bgx = nullptr, *bgy = nullptr;
  zuEngineResult r = frameGradients(data, &gx, &gy);
  if (r != ZU_RESULT_OK) return r;
  r = backgroundGradients(data, s, true, &bgx, &bgy);
  if (r != ZU_RESULT_OK) return r;
  const int W = internalWidth(data), H = internalHeight(data);
  if (ensureImage(&e->differenceMask, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  const int t = gradientThreshold(data);
  for (int y = 0; y < H; ++y) {
    const int8_t *a = row8s(gx, y), *b = row8s(gy, y), *c = row8s(bgx, y), *d = row8s(bgy, y);
    uint8_t* o = row8(e->differenceMask, y);
    // Differences are taken in int, so they cannot wrap. With t = 20, frame (10, -5) against
    // background (-4, 2) gives 14 + 7 = 21 and is marked; a sum of 20 is not.
    for (int x = 0; x < W; ++x) o[x] = std::abs(a[x] - c[x]) + std::abs(b[x] - d[x]) > t ? 255 : 0;
  }
  // These three images serve the texture variant of the mask, which requests them again through
  // ensureImage before using them.
  releaseImage(&e->frameOrientationCache);
  releaseImage(&e->bgOrientationCache);
  releaseImage(&e->movingObjectBoxMask);
  // Smoothing leaves grey levels between 0 and 255, so the threshold must follow it to make the
  // mask binary again. Values equal to the threshold become 0.
  zuCommonStorage_SmoothImage(data, e->differenceMask, e->differenceMask);
  cv::Mat m = mat(e->differenceMask);
  cv::threshold(m, m, maskThreshold(data), 255, cv::THRESH_BINARY);
  e->differenceMaskValid = 1;
  *image = e->differenceMask;
  return ZU_RESULT_OK;
}

// ---- texture difference ----------------------------------------------------------------------

zuEngineResult zuCommonStorage_GetTextureDifferenceMask(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  // Checked before the cache, so a bad cell size is reported even when a mask exists; it also
  // protects the division by n below.
  const int n = textureCellSize(data);
  if (n < 1 || n > 100) return ZU_RESULT_BAD_ARG;
  if (e->differenceMaskValid) {
    *image = e->differenceMask;
    return ZU_RESULT_OK;
  }
  const int source = data->inputData->prop206;
  if (source < 0 || source > 2) return ZU_RESULT_NOT_SUPPORTED;
  const int W = internalWidth(data), H = internalHeight(data);
  ZuImage** made[] = {&e->differenceMask, &e->frameOrientationCache, &e->bgOrientationCache,
                      &e->movingObjectBoxMask};
  // All four images must start at zero: the pixel loop leaves unchanged pixels unwritten, and a
  // zero in an orientation cache means that the direction has not been worked out yet. Stale cache
  // bytes would give directions of earlier gradients.
  for (ZuImage** img : made) {
    if (ensureImage(img, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
    mat(*img).setTo(0);
  }
  ZuImage *gx = nullptr, *gy = nullptr, *bgx = nullptr, *bgy = nullptr;
  zuEngineResult r = frameGradients(data, &gx, &gy);
  if (r != ZU_RESULT_OK) return r;
  r = backgroundGradients(data, s, true, &bgx, &bgy);
  if (r != ZU_RESULT_OK) return r;
  // Moving confirmed objects count as changed texture over their whole (grown) box.
  r = zuCommonStorage_DrawMovingObjectBoxes(data, e->movingObjectBoxMask, 100 / n);
  if (r != ZU_RESULT_OK) return r;
  const int t = gradientThreshold(data);
  // This is the threshold learned from earlier calls. The one computed after the loop takes effect
  // with the next mask, so one frame is judged by a single value throughout.
  const float threshold = e->correlationThreshold;
  for (int y = 0; y < H; ++y) {
    const int8_t *a = row8s(gx, y), *b = row8s(gy, y), *c = row8s(bgx, y), *d = row8s(bgy, y);
    const uint8_t* box = row8(e->movingObjectBoxMask, y);
    uint8_t* out = row8(e->differenceMask, y);
    for (int x = 0; x < W; ++x) {
      // Pixels under a moving object skip the comparison, so they add nothing to the correlation
      // statistics either.
      if (box[x]) {
        out[x] = 255;
        continue;
      }
      // This cheap test comes first, so the two window histograms are built only for pixels whose
      // gradients moved enough.
      if (std::abs(a[x] - c[x]) + std::abs(b[x] - d[x]) <= t) continue;
      // The window is 21 by 21 pixels with inclusive ends. Near the left or top edge it shifts
      // inward: x = 3 gives 0 to 20. Near the right or bottom it shrinks: with W = 320, x = 315
      // gives 305 to 319.
      const int x0 = std::min(std::max(x - 10, 0), W - 1), x1 = std::min(std::max(x0 + 20, 0), W - 1);
      const int y0 = std::min(std::max(y - 10, 0), H - 1), y1 = std::min(std::max(y0 + 20, 0), H - 1);
      // Neighbouring windows overlap heavily, so the cache images keep each pixel's direction bin
      // from one call to the next.
      zuOrientationHistogram(gx, gy, x0, y0, x1, y1, 10, e->frameOrientationHistogram,
                             e->frameOrientationCache);
      zuOrientationHistogram(bgx, bgy, x0, y0, x1, y1, 10, e->bgOrientationHistogram,
                             e->bgOrientationCache);
      float corr = 0.0f;
      zuHistogramCorrelation(e->frameOrientationHistogram, e->bgOrientationHistogram, 10, &corr);
      // Zero, which also stands for a histogram without variation, and negative correlations are
      // kept out of the statistics, though they still take part in the test below.
      if (corr > FLT_MIN) {
        // Forty bins of width 0.025: a correlation of 0.5 falls in bin 20, while 1.0 would give 40
        // and is held at 39.
        e->correlationHistogram[std::min(static_cast<int>(40.0f * corr), 39)] += 1.0f;
        if (e->correlationSamples < 2147483647) ++e->correlationSamples;
      }
      // A low correlation means that the edge directions around the pixel differ from the
      // background's, so it counts as changed.
      if (threshold >= corr) out[x] = 255;
    }
  }
  // The histogram and sample count are not reset here, so the threshold is learned over successive
  // masks. Without samples it becomes 1, which lets correlations up to 1 count as changed next
  // time.
  if (e->correlationSamples != 0) {
    zuCorrelationThreshold(e->correlationHistogram, 40, e->correlationSamples,
                           &e->correlationThreshold);
  } else {
    e->correlationThreshold = 1.0f;
  }
  zuCommonStorage_SmoothImage(data, e->differenceMask, e->differenceMask);
  cv::Mat m = mat(e->differenceMask);
  cv::threshold(m, m, maskThreshold(data), 255, cv::THRESH_BINARY);
  e->differenceMaskValid = 1;
  *image = e->differenceMask;
  return ZU_RESULT_OK;
}

// ---- texture grid ----------------------------------------------------------------------------

int zuTextureThresholdAt(int W, int H, int x, int y, int base, int cameraView, int fieldOfView) {
  // Only the combination of view 1 and field of view 2 varies the threshold over the frame; other
  // settings, or an empty frame, get base unchanged. The fast path in
  // zuCommonStorage_TextureCellBand tests the same combination, so the two must change together.
  if (cameraView != 1 || fieldOfView != 2 || W < 1 || H < 1) return base;
  // Positions become percentages, so the falloff does not depend on the resolution. With base 40
  // the centre keeps 40, while the top left corner has distance 50 + 50 and gets 40 - 3 * 40 * 100
  // / 400 = 10.
  const int px = 100 * x / W, py = 100 * y / H;
  return base - static_cast<int>(3.0 * base * (std::abs(50 - px) + std::abs(50 - py)) / 400.0);
}

// Counts changed pixels for one band of cell rows; the signature is that of a worker team
// callback. It adds to the bytes already in the cell image, so the caller has to clear that image
// first.
int zuCommonStorage_TextureCellBand(void* arg, int index, int count) {
  const TextureCellJob* j = static_cast<const TextureCellJob*>(arg);
  if (count < 1) return 1;
  // The last band takes the remainder: 33 rows in 4 bands give 8, 8, 8 and 9. With more bands than
  // rows, per is 0 and the last band does all the work.
  const int per = j->k / count;
  const int first = index * per;
  const int last = index == count - 1 ? j->k : first + per;
  // Row heights may differ, so the band's first pixel row is the sum of the heights before it.
  int y0 = 0;
  for (int r = 0; r < first; ++r) y0 += j->heights[r];
  for (int r = first; r < last; ++r) {
    const int y1 = std::min(y0 + j->heights[r], j->H);
    uint8_t* cells = row8(j->cells, r);
    for (int y = y0; y < y1; ++y) {
      const int8_t *a = row8s(j->gx, y), *b = row8s(j->gy, y);
      const int8_t *c = row8s(j->bgx, y), *d = row8s(j->bgy, y);
      const uint8_t* ig = j->ignore ? row8(j->ignore, y) : nullptr;
      int x0 = 0;
      for (int cc = 0; cc < j->k; ++cc) {
        const int x1 = std::min(x0 + j->widths[cc], j->W);
        // Pixels are walked row by row across all columns, so each cell's count is picked up from
        // its byte and stored back on every pixel row.
        int count8 = cells[cc];
        if (!ig && (j->cameraView != 1 || j->fieldOfView != 2)) {
          // One threshold for the whole frame: count the segment at once (same saturation).
          int n = 0;
          // The comparison binds looser than the additions inside it, so each pixel adds 0 or 1 to
          // n, not its difference.
          for (int x = x0; x < x1; ++x) n += std::abs(a[x] - c[x]) + std::abs(b[x] - d[x]) > j->base;
          // The sum is held at 255 before it is narrowed: 250 + 9 would otherwise wrap to 3 and
          // make a busy cell look quiet.
          cells[cc] = static_cast<uint8_t>(std::min(255, count8 + n));
          x0 = x1;
          continue;
        }
        for (int x = x0; x < x1; ++x) {
          // Nonzero ignore pixels are left out of the count, while the cell's limit later on stays
          // the same.
          if (ig && ig[x]) continue;
          const int diff = std::abs(a[x] - c[x]) + std::abs(b[x] - d[x]);
          if (diff > zuTextureThresholdAt(j->W, j->H, x, y, j->base, j->cameraView, j->fieldOfView) &&
              count8 < 255)
            ++count8;
        }
        cells[cc] = static_cast<uint8_t>(count8);
        x0 = x1;
      }
    }
    y0 = y1;
  }
  return 1;
}

// Fills a k by k image with the number of changed pixels per cell, saturated at 255. The column
// widths and row heights must already exist, which zuCommonStorage_UpdateTextureGrid sees to;
// otherwise the call fails with ZU_RESULT_BAD_ARG.
zuEngineResult zuCommonStorage_CountTextureCells(zuAllData* data, ZuImage* cellImage) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  if (!cellImage) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int extractor = data->inputData->prop114;
  const int source = data->inputData->prop206;
  if ((extractor != 0 && extractor != 10) || source < 0 || source > 2)
    return ZU_RESULT_NOT_SUPPORTED;
  const int k = e->textureCellsPerSide;
  if (!e->textureColumnWidths || !e->textureRowHeights || k < 1 ||
      !isImage(cellImage, IPL_DEPTH_8U, 1) || cellImage->width != k || cellImage->height != k)
    return ZU_RESULT_BAD_ARG;
  ZuImage *gx = nullptr, *gy = nullptr, *bgx = nullptr, *bgy = nullptr;
  zuEngineResult r = frameGradients(data, &gx, &gy);
  if (r != ZU_RESULT_OK) return r;
  // Only extractor 0 may take its background from the block model; extractor 10 uses the storage's
  // own gradients whatever the source property says.
  r = backgroundGradients(data, s, extractor == 0, &bgx, &bgy);
  if (r != ZU_RESULT_OK) return r;
  const int W = internalWidth(data), H = internalHeight(data);
  const ZuImage* ignore = data->commonData->ignoreMask;
  // The mask applies only when it is enabled and has the expected format and the exact frame size;
  // otherwise counting goes on without it and no error is raised.
  const bool useIgnore = data->inputData->ignoreMaskEnabled && isImage(ignore, IPL_DEPTH_8U, 1) &&
                         ignore->width == W && ignore->height == H;
  mat(cellImage).setTo(0);
  TextureCellJob job{gx, gy, bgx, bgy, useIgnore ? ignore : nullptr, cellImage,
                     e->textureColumnWidths, e->textureRowHeights, k, W, H, gradientThreshold(data),
                     data->inputData->cameraView, data->inputData->cameraFieldOfView};
  zuWorkerTeam* team = data->commonData->workerTeam;
  // Without a team, or when the run reports failure, a single band with count 1 covers all k rows
  // on the calling thread.
  if (!team || zuWorkerTeam_Run(team, zuCommonStorage_TextureCellBand, &job) != ZU_RESULT_OK)
    zuCommonStorage_TextureCellBand(&job, 0, 1);
  return ZU_RESULT_OK;
}

zuEngineResult finishGrid(zuCommonStorageExt* e, ZuImage** out);

// Produces the raw cell map, the grown cell map and the changed cell count together, and
// textureGridValid covers all three. The getters below call it first and then read the result they
// need.
zuEngineResult zuCommonStorage_UpdateTextureGrid(zuAllData* data, ZuImage** out) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  if (!out) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  if (e->textureGridValid && e->cellMap) {
    *out = e->cellMap;
    return ZU_RESULT_OK;
  }
  *out = nullptr;
  const int n = textureCellSize(data);
  if (n < 1 || n > 100) return ZU_RESULT_BAD_ARG;
  const int W = internalWidth(data), H = internalHeight(data);
  // The images and split tables are kept from frame to frame and rebuilt only when one is missing
  // or the cell size changes.
  if (!e->cellMap || !e->textureColumnWidths || !e->textureRowHeights || e->textureCellSize != n) {
    releaseImage(&e->rawCellMap);
    releaseImage(&e->cellMap);
    releaseImage(&e->borderedCellMap);
    freeBlock(&e->textureColumnWidths);
    freeBlock(&e->textureRowHeights);
    // Zero never equals a valid n, so a failure part way through the rebuild makes the next call
    // start it again instead of using half a grid.
    e->textureCellSize = 0;
    // Integer division sets the count and the cells then stretch to fill the frame: n = 30 gives 3
    // cells per side, each a third of the side rather than 30 percent.
    const int k = 100 / n;
    // The bordered map has one extra cell on each side, the empty frame that finishGrid needs for
    // contour tracing.
    if (ensureImage(&e->rawCellMap, k, k, IPL_DEPTH_8U, 1) != ZU_RESULT_OK ||
        ensureImage(&e->cellMap, k, k, IPL_DEPTH_8U, 1) != ZU_RESULT_OK ||
        ensureImage(&e->borderedCellMap, k + 2, k + 2, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
    e->textureColumnWidths = static_cast<int32_t*>(zuMemAlloc(sizeof(int32_t) * (k + 1)));
    e->textureRowHeights = static_cast<int32_t*>(zuMemAlloc(sizeof(int32_t) * (k + 1)));
    if (!e->textureColumnWidths || !e->textureRowHeights) {
      freeBlock(&e->textureColumnWidths);
      freeBlock(&e->textureRowHeights);
      return ZU_RESULT_NO_MEMORY;
    }
    std::memset(e->textureColumnWidths, 0, sizeof(int32_t) * (k + 1));
    std::memset(e->textureRowHeights, 0, sizeof(int32_t) * (k + 1));
    zuSplitLength(W, H, k, e->textureColumnWidths, e->textureRowHeights);
    e->textureCellsPerSide = k;
    e->textureCellSize = n;
  }
  const int k = e->textureCellsPerSide;
  const float cw = static_cast<float>(W) / static_cast<float>(k);
  const float ch = static_cast<float>(H) / static_cast<float>(k);
  // finishGrid copies only into the interior, so the zero border has to come from this clear.
  mat(e->borderedCellMap).setTo(0);
  cv::Mat raw = mat(e->rawCellMap), cells = mat(e->cellMap);
  // A nonzero property 217 judges cells by the finished texture difference mask; zero counts raw
  // gradient differences through zuCommonStorage_CountTextureCells. Both paths end in finishGrid.
  if (data->inputData->prop217 != 0) {
    ZuImage* diff = nullptr;
    const zuEngineResult r = zuCommonStorage_GetTextureDifferenceMask(data, &diff);
    if (r != ZU_RESULT_OK) return r;
    raw.setTo(0);
    cells.setTo(0);
    // Cell sizes are truncated to whole pixels: a 320 by 240 frame with k = 33 gives 9 by 7 pixels
    // and a limit of 14, so 15 marked pixels switch a cell on.
    const int iw = static_cast<int>(cw), ih = static_cast<int>(ch);
    const int limit = 2 * std::min(iw, ih);
    const cv::Mat d = mat(diff);
    for (int y = 0; y < k; ++y) {
      for (int x = 0; x < k; ++x) {
        // Start positions are scaled from the untruncated size so that rounding does not add up
        // across the grid; the intersection keeps the cell inside the frame.
        const cv::Rect cell = cv::Rect(static_cast<int>(x * cw), static_cast<int>(y * ch), iw, ih) &
                              cv::Rect(0, 0, W, H);
        if (cv::countNonZero(d(cell)) > limit) raw.at<uint8_t>(y, x) = cells.at<uint8_t>(y, x) = 255;
      }
    }
    // Counted before finishGrid grows the map, so the number covers cells that really passed the
    // test.
    e->changedCellCount = cv::countNonZero(cells);
    return finishGrid(e, out);
  }
  raw.setTo(0);
  cells.setTo(0);
  // The cell map first serves as the counter image; the loop below replaces each count with 0 or
  // 255.
  const zuEngineResult r = zuCommonStorage_CountTextureCells(data, e->cellMap);
  if (r != ZU_RESULT_OK) return r;
  // The limit grows with the shorter cell side rather than the area: 240 / 33 = 7.27 gives 10, so
  // 11 changed pixels are needed.
  const int limit = static_cast<int>(1.5f * std::min(cw, ch));
  int changed = 0;
  for (int y = 0; y < k; ++y) {
    uint8_t* c = cells.ptr<uint8_t>(y);
    uint8_t* rr = raw.ptr<uint8_t>(y);
    for (int x = 0; x < k; ++x) {
      const bool on = c[x] > limit;
      // Both maps get the same decision here; finishGrid then alters only the cell map, which
      // keeps the raw one as the plain result of the test.
      c[x] = rr[x] = on ? 255 : 0;
      changed += on;
    }
  }
  e->changedCellCount = changed;
  return finishGrid(e, out);
}

// Dilates the cell map once and fills the bounding box of every region of it.
zuEngineResult finishGrid(zuCommonStorageExt* e, ZuImage** out) {
  const int k = e->textureCellsPerSide;
  cv::Mat cells = mat(e->cellMap);
  // An empty kernel means 3 by 3, so a lone cell grows to a block of nine and neighbours one cell
  // apart join. The constant zero border keeps the outside of the grid from adding cells.
  cv::dilate(cells, cells, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat bordered = mat(e->borderedCellMap);
  // Shifting by one cell leaves an empty frame around the map, so regions at the grid's edge are
  // traced clear of the image border.
  cells.copyTo(bordered(cv::Rect(1, 1, k, k)));
  try {
    std::vector<std::vector<cv::Point>> contours;
    // The offset of -1 undoes that shift, so contour points are in cell map coordinates again.
    // Tracing runs on a clone, which leaves the bordered map as it was copied.
    cv::findContours(bordered.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE,
                     cv::Point(-1, -1));
    for (const auto& contour : contours) {
      // Irregular regions become full rectangles: an L shape spanning columns 2 to 5 and rows 2 to
      // 4 fills all 12 cells. The contours were taken beforehand, so boxes that come to touch are
      // not merged.
      const cv::Rect b = cv::boundingRect(contour) & cv::Rect(0, 0, k, k);
      cells(b).setTo(255);
    }
  } catch (const cv::Exception&) {
    // Returns before the valid flag is set, so a failed trace is not cached as a finished grid.
    return ZU_RESULT_FAIL;
  }
  e->textureGridValid = 1;
  *out = e->cellMap;
  return ZU_RESULT_OK;
}

// Hands out the k by k map from before dilation and box filling. The grid update is called for its
// side effect; the cell map it returns is not used here.
zuEngineResult zuCommonStorage_GetTextureChangeMask(zuAllData* data, ZuImage** out) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !out) return ZU_RESULT_NULL;
  ZuImage* cells = nullptr;
  const zuEngineResult r = zuCommonStorage_UpdateTextureGrid(data, &cells);
  if (r != ZU_RESULT_OK) {
    *out = nullptr;
    return r;
  }
  *out = s->ext->rawCellMap;
  return ZU_RESULT_OK;
}

// Reports the number of cells that passed the test themselves, without those added by dilation or
// box filling. On failure the caller's count is left untouched.
zuEngineResult zuCommonStorage_GetTextureChangedCellCount(zuAllData* data, int* count) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !count) return ZU_RESULT_NULL;
  ZuImage* cells = nullptr;
  const zuEngineResult r = zuCommonStorage_UpdateTextureGrid(data, &cells);
  if (r != ZU_RESULT_OK) return r;
  *count = s->ext->changedCellCount;
  return ZU_RESULT_OK;
}

// ---- texture routines ------------------------------------------------------------------------

int zuOrientationHistogram(const ZuImage* gx, const ZuImage* gy, int x0, int y0, int x1, int y1,
                           int bins, float* histogram, ZuImage* cache) {
  if (!histogram || bins < 1) return 0;
  // Cleared before the image checks, so even a call rejected for its images leaves zeros instead
  // of the previous window's counts.
  std::fill(histogram, histogram + bins, 0.0f);
  if (!isImage(gx, IPL_DEPTH_8S, 1) || !isImage(gy, IPL_DEPTH_8S, 1) ||
      !isImage(cache, IPL_DEPTH_8U, 1) || !sameSize(gx, gy) || !sameSize(gx, cache))
    return 0;
  // The bounds are inclusive and clipped to the image; a window that ends up empty gives an
  // all-zero histogram and still returns 1.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, gx->width - 1);
  y1 = std::min(y1, gx->height - 1);
  const float pi = 3.1415927f;
  for (int y = y0; y <= y1; ++y) {
    const int8_t* a = row8s(gx, y);
    const int8_t* b = row8s(gy, y);
    uint8_t* c = row8(cache, y);
    for (int x = x0; x <= x1; ++x) {
      // Weak gradients have unreliable directions and are left out. The doubled sum must exceed
      // 100, so |gx| + |gy| starts at 51, one more than in edgeMask.
      const int ax = 2 * a[x], ay = 2 * b[x];
      if (std::abs(ax) + std::abs(ay) <= 100) continue;
      // Zero means not cached, but bin 0 is stored as zero too, so such pixels are simply worked
      // out again with the same result. The cache is tied to one gradient pair and one bin count
      // and must be cleared when either changes.
      int bin = c[x];
      if (bin == 0) {
        float angle = std::atan2(static_cast<float>(ay), static_cast<float>(ax));
        // Negative angles are turned by half a circle, so light-to-dark and dark-to-light edges
        // along the same line agree: (30, -40) and (-30, 40) both give about 2.21, which is bin 7
        // of 10. An angle of exactly pi would give index 10 and is clamped to 9.
        if (angle < 0.0f) angle += pi;
        bin = std::max(std::min(static_cast<int>(angle * static_cast<float>(bins) / pi), bins - 1), 0);
        c[x] = static_cast<uint8_t>(std::min(bin, 255));
      }
      histogram[std::min(bin, bins - 1)] += 1.0f;
    }
  }
  return 1;
}

// Pearson correlation in a single pass, with running means instead of a separate averaging loop.
// For {1, 3} and {2, 6} the sums become 2, 8 and 4, the deviations 1 and 2, and the result (4 / 2)
// / (1 * 2) = 1.
int zuHistogramCorrelation(const float* a, const float* b, int n, float* out) {
  if (!a || !b || !out) return 0;
  *out = 0.0f;
  if (n < 1) return 1;
  float meanA = a[0], meanB = b[0], sA = 0.0f, sB = 0.0f, sAB = 0.0f;
  for (int i = 1; i < n; ++i) {
    // The factor i / (i + 1) corrects for measuring the deviation from the mean before this value
    // has been added, so the means must be updated after the sums.
    const float weight = static_cast<float>(i) / static_cast<float>(i + 1);
    const float dA = a[i] - meanA, dB = b[i] - meanB;
    sA += dA * dA * weight;
    sB += dB * dB * weight;
    sAB += dA * dB * weight;
    meanA += dA / static_cast<float>(i + 1);
    meanB += dB / static_cast<float>(i + 1);
  }
  const float sdA = std::sqrt(sA / static_cast<float>(n));
  const float sdB = std::sqrt(sB / static_cast<float>(n));
  // A histogram without variation has no defined correlation; the result stays 0 and the call
  // still succeeds. The negated comparison also catches NaN.
  if (!(sdA > FLT_MIN) || !(sdB > FLT_MIN)) return 1;
  *out = (sAB / static_cast<float>(n)) / (sdA * sdB);
  return 1;
}

// Splits the correlation histogram in two where the weighted variance inside the parts is
// smallest, then puts the threshold one standard deviation below the mean of the upper part. At
// least 4 bins are needed for the loop to try one split.
int zuCorrelationThreshold(const float* histogram, int bins, int samples, float* out) {
  if (!histogram || !out || bins < 4 || samples < 1) return 0;
  double best = 0.0;
  bool found = false;
  double result = 0.0;
  for (int t = 2; t <= bins - 2; ++t) {
    double w[2] = {0, 0}, mu[2] = {0, 0}, var[2] = {0, 0};
    // Bin 0 belongs to neither part, though its samples still count in the total, so the two
    // weights may add up to less than 1.
    const int first[2] = {1, t + 1}, last[2] = {t, bins - 1};
    for (int c = 0; c < 2; ++c) {
      for (int j = first[c]; j <= last[c]; ++j) {
        const double p = histogram[j] / samples;
        w[c] += p;
        mu[c] += j * p;
      }
      // An empty part gets mean and variance 0 instead of a division by zero, and so adds nothing
      // to the score.
      if (w[c] > FLT_MIN) {
        mu[c] /= w[c];
        for (int j = first[c]; j <= last[c]; ++j) {
          const double p = histogram[j] / samples;
          var[c] += (j - mu[c]) * (j - mu[c]) * p;
        }
        var[c] /= w[c];
      } else {
        mu[c] = 0.0;
        var[c] = 0.0;
      }
    }
    const double score = w[0] * var[0] + w[1] * var[1];
    // The strict comparison keeps the lowest split on a tie. If all samples sit in bin 39 of 40,
    // the first split already scores 0 and the result is 39 / 40 = 0.975.
    if (!found || score < best) {
      found = true;
      best = score;
      // Dividing by the bin count turns a bin position back into a correlation: mean 30 and
      // variance 4 with 40 bins give (30 - 2) / 40 = 0.7.
      result = (mu[1] - std::sqrt(var[1])) / bins;
    }
  }
  *out = static_cast<float>(result);
  return 1;
}

// ---- contours --------------------------------------------------------------------------------

namespace {

// Corners are inclusive, so a single point is a box of width and height 1.
struct Box {
  int x0, y0, x1, y1;
  bool empty;
};

// A contour's points: read in place when the sequence is one block, else copied out.
struct PointSpan {
  // Points either into the sequence's own block or into copy, so the sequence must stay unchanged
  // while the span is in use, and the span itself should be passed by reference, not copied.
  const CvPoint* data = nullptr;
  size_t count = 0;
  std::vector<CvPoint> copy;
};

void spanOf(const CvSeq* c, PointSpan& s) {
  s.count = static_cast<size_t>(std::max(c->total, 0));
  if (s.count == 0) return;
  // When the first block holds every point, the points are contiguous and can be read without
  // copying.
  if (c->first != nullptr && c->first->count == c->total) {
    s.data = reinterpret_cast<const CvPoint*>(c->first->data);
  } else {
    s.copy.resize(s.count);
    cvCvtSeqToArray(c, s.copy.data());
    s.data = s.copy.data();
  }
}

Box boxOf(const PointSpan& s) {
  if (s.count == 0) return Box{0, 0, -1, -1, true};
  Box b{s.data[0].x, s.data[0].y, s.data[0].x, s.data[0].y, false};
  for (size_t i = 1; i < s.count; ++i) {
    b.x0 = std::min(b.x0, s.data[i].x);
    b.y0 = std::min(b.y0, s.data[i].y);
    b.x1 = std::max(b.x1, s.data[i].x);
    b.y1 = std::max(b.y1, s.data[i].y);
  }
  return b;
}

// The sides are inclusive, hence the + 1: x 10 to 19 and y 5 to 9 give 10 * 5 = 50.
int64_t areaOf(const Box& b) {
  return b.empty ? 0 : static_cast<int64_t>(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
}

// spanOf reinterprets the raw sequence memory as CvPoint, so both the element type and its size
// have to match.
bool isPointSeq(const CvSeq* c) {
  return c && CV_SEQ_ELTYPE(c) == CV_SEQ_ELTYPE_POINT && c->elem_size == sizeof(CvPoint);
}

// Rounds toward minus infinity for a positive divisor, where plain division rounds toward zero: -5
// by 4 gives -2, not -1. Points left of or above the grid need this to land in the right negative
// cell.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Squares a non-negative distance, saturating instead of overflowing.
int64_t squareOf(int64_t v) {
  // 3037000499 is the largest integer whose square fits in int64_t.
  return v > 3037000499 ? std::numeric_limits<int64_t>::max() : v * v;
}

// True when the squared distance from p to the box is below bound.
bool nearBox(CvPoint p, const Box& b, int64_t bound) {
  // The gap along an axis is 0 when p lies within the box's range there, and otherwise the
  // distance to the nearer side.
  const int64_t gx = std::max<int64_t>({0, int64_t{b.x0} - p.x, int64_t{p.x} - b.x1});
  const int64_t gy = std::max<int64_t>({0, int64_t{b.y0} - p.y, int64_t{p.y} - b.y1});
  const int64_t sx = squareOf(gx), sy = squareOf(gy);
  // The first two tests keep bound - sy positive, and the subtraction replaces sx + sy, which
  // could overflow for saturated squares.
  return sx < bound && sy < bound && sx < bound - sy;
}

// Inner points bucketed into square cells over their box (about one point a cell, at most 2^16
// cells), each cell's points in contour order.
struct PointGrid {
  int64_t x0 = 0, y0 = 0, cell = 1, cols = 0, rows = 0;
  std::vector<int> start;  // cols * rows + 1 offsets into order
  std::vector<int> order;  // point indices, cell by cell
};

// The grid of the listed points (indices into points, ascending).
void fillGrid(PointGrid& g, const CvPoint* points, const std::vector<int>& listed) {
  // The list must not be empty, as its first point seeds the box; the caller stops before this
  // point if it is.
  Box box{points[listed[0]].x, points[listed[0]].y, points[listed[0]].x, points[listed[0]].y, false};
  for (int j : listed) {
    box.x0 = std::min(box.x0, points[j].x);
    box.y0 = std::min(box.y0, points[j].y);
    box.x1 = std::max(box.x1, points[j].x);
    box.y1 = std::max(box.y1, points[j].y);
  }
  const int64_t w = int64_t{box.x1} - box.x0 + 1, h = int64_t{box.y1} - box.y0 + 1;
  // The side is the root of the area per point: 50 points in a 100 by 50 box give 100 pixels a
  // point, so cells of 10 and a grid of 10 by 5.
  const double perPoint = static_cast<double>(w) * static_cast<double>(h) /
                          static_cast<double>(listed.size());
  g.cell = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(perPoint))));
  // Long thin boxes can need far more cells than the estimate suggests. A row of 200000 points
  // starts with side 1 and 200000 cells, then doubles to 2 and to 4, where 50000 cells fit.
  for (;;) {
    g.cols = (w + g.cell - 1) / g.cell;
    g.rows = (h + g.cell - 1) / g.cell;
    if (g.cols * g.rows <= 65536) break;
    g.cell *= 2;
  }
  g.x0 = box.x0;
  g.y0 = box.y0;
  std::vector<int> cellOf(listed.size());
  g.start.assign(static_cast<size_t>(g.cols * g.rows + 1), 0);
  for (size_t k = 0; k < listed.size(); ++k) {
    const CvPoint q = points[listed[k]];
    cellOf[k] = static_cast<int>((q.y - g.y0) / g.cell * g.cols + (q.x - g.x0) / g.cell);
    // Counts go one slot late so that the running sum turns them into start offsets: cells with 2,
    // 0 and 1 points give 0, 2, 2, 3.
    ++g.start[static_cast<size_t>(cellOf[k]) + 1];
  }
  for (size_t c = 1; c < g.start.size(); ++c) g.start[c] += g.start[c - 1];
  g.order.resize(listed.size());
  std::vector<int> next(g.start.begin(), g.start.end() - 1);
  // Placing the points in list order keeps each cell's indices ascending, because the list itself
  // is ascending.
  for (size_t k = 0; k < listed.size(); ++k)
    g.order[static_cast<size_t>(next[static_cast<size_t>(cellOf[k])]++)] = listed[k];
}

// The gridded point closest to p among those below `bound` (squared), the first in contour
// order on a tie: the cells are searched in rings of growing distance around p's cell until no
// cell can hold a point closer than the best found. Returns the point's index, or -1.
int closestInGrid(const PointGrid& g, const CvPoint* points, CvPoint p, int64_t bound,
                  int64_t* squaredDistance) {
  // The cell of p may lie outside the grid, with negative or too large coordinates; the ring
  // search allows for that.
  const int64_t cx = floorDiv(p.x - g.x0, g.cell), cy = floorDiv(p.y - g.y0, g.cell);
  // Rings smaller than these distances contain no grid cell, so the search starts at the larger of
  // the two; last is the ring that reaches the farthest column or row.
  const int64_t rx = std::max<int64_t>({0, -cx, cx - (g.cols - 1)});
  const int64_t ry = std::max<int64_t>({0, -cy, cy - (g.rows - 1)});
  const int64_t last = std::max<int64_t>({cx, g.cols - 1 - cx, cy, g.rows - 1 - cy});
  int64_t best = bound;
  int found = -1;
  auto visit = [&](int64_t col, int64_t row) {
    const size_t c = static_cast<size_t>(row * g.cols + col);
    for (int k = g.start[c]; k < g.start[c + 1]; ++k) {
      const int j = g.order[static_cast<size_t>(k)];
      const int64_t ex = p.x - points[j].x, ey = p.y - points[j].y;
      const int64_t d = ex * ex + ey * ey;
      // Cells are not visited in contour order, so a tie needs the index comparison to keep the
      // earliest point. Before anything is found, a distance equal to the bound is not accepted.
      if (d < best || (found >= 0 && d == best && j < found)) {
        best = d;
        found = j;
      }
    }
  };
  for (int64_t r = std::max(rx, ry); r <= last; ++r) {
    // Every point of ring r lies at least (r - 1) cells and one pixel away along x or y.
    const int64_t nearest = r == 0 ? 0 : squareOf((r - 1) * g.cell + 1);
    // Once a point is found, a ring that could only tie is still searched, since it may hold a
    // lower index. Before that, a ring must be able to beat the bound.
    if (found >= 0 ? nearest > best : nearest >= best) break;
    const int64_t rowFirst = std::max<int64_t>(cy - r, 0), rowLast = std::min(cy + r, g.rows - 1);
    const int64_t colFirst = std::max<int64_t>(cx - r, 0), colLast = std::min(cx + r, g.cols - 1);
    for (int64_t row = rowFirst; row <= rowLast; ++row) {
      // The top and bottom rows of the ring are walked in full and the rows between only at their
      // two ends, so no cell is visited twice.
      if (row == cy - r || row == cy + r) {
        for (int64_t col = colFirst; col <= colLast; ++col) visit(col, row);
      } else {
        if (cx - r >= 0 && cx - r < g.cols) visit(cx - r, row);
        if (cx + r >= 0 && cx + r < g.cols) visit(cx + r, row);
      }
    }
  }
  if (found >= 0) *squaredDistance = best;
  return found;
}

}  // namespace

// Finds a close pair of contour points whose squared distance is below limit. It returns 0 only
// when an argument is not a point sequence; with an empty contour or no pair within the limit it
// returns 1, leaves the points untouched and reports 2147483647 as the distance.
int zuContoursClosestPointsWithin(const CvSeq* a, const CvSeq* b, int64_t limit, CvPoint* pointA,
                                  CvPoint* pointB, int* squaredDistance) {
  if (squaredDistance) *squaredDistance = 2147483647;
  if (!isPointSeq(a) || !isPointSeq(b)) return 0;
  PointSpan spanA, spanB;
  spanOf(a, spanA);
  spanOf(b, spanB);
  const Box boxA = boxOf(spanA), boxB = boxOf(spanB);
  // The contour with the smaller box drives the outer loop, and the other one is put into the
  // grid; equal areas keep a as the outer one.
  const bool swap = areaOf(boxB) < areaOf(boxA);
  const PointSpan& outer = swap ? spanB : spanA;
  const PointSpan& inner = swap ? spanA : spanB;
  if (outer.count == 0 || inner.count == 0) return 1;
  const Box& outerBox = swap ? boxB : boxA;
  const Box& innerBox = swap ? boxA : boxB;
  // Centres of A's and B's boxes; outer points on the far side of A's centre are skipped.
  const double cax = (boxA.x0 + boxA.x1 + 1) / 2.0, cay = (boxA.y0 + boxA.y1 + 1) / 2.0;
  const double dx = (boxB.x0 + boxB.x1 + 1) / 2.0 - cax, dy = (boxB.y0 + boxB.y1 + 1) / 2.0 - cay;
  // Pairs are taken in outer order, so a later outer point must come strictly closer.
  int64_t best = limit;
  int bestOuter = -1, bestInner = -1;
  PointGrid grid;
  bool gridded = false;
  for (size_t i = 0; i < outer.count; ++i) {
    const CvPoint p = outer.data[i];
    // The sign of the dot product with the line from A's centre to B's tells the side. After a
    // rejected point the loop also passes over the next two untested, i += 2 plus its own
    // increment. Boxes with the same centre give 0 for every point, so no pair is found.
    if ((p.x - cax) * dx + (p.y - cay) * dy <= 0.0) {
      i += 2;
      continue;
    }
    // No inner point lies closer than the inner box.
    if (!nearBox(p, innerBox, best)) continue;
    // The grid is built once, when the first outer point comes within reach, so contours that are
    // far apart cost no grid at all. It filters by limit rather than by best, since it has to
    // serve the later outer points too.
    if (!gridded) {
      // Only the inner points within reach of the outer box can pair below the limit.
      gridded = true;
      std::vector<int> listed;
      for (size_t j = 0; j < inner.count; ++j)
        if (nearBox(inner.data[j], outerBox, limit)) listed.push_back(static_cast<int>(j));
      // An empty list means that no pair can be below the limit, so the remaining outer points
      // need not be tried.
      if (listed.empty()) break;
      fillGrid(grid, inner.data, listed);
    }
    int64_t d = 0;
    const int j = closestInGrid(grid, inner.data, p, best, &d);
    if (j < 0) continue;
    // Each hit tightens the bound, so both the box test and the ring search reject later points
    // sooner.
    best = d;
    bestOuter = static_cast<int>(i);
    bestInner = j;
  }
  if (bestOuter >= 0) {
    // pointA receives the outer contour's point and pointB the inner one's; when b has the smaller
    // box, pointA therefore lies on b.
    if (pointA) *pointA = outer.data[bestOuter];
    if (pointB) *pointB = inner.data[bestInner];
    // The search works in 64 bits, so a larger squared distance is held at 2147483647, the same
    // value that is reported when there is no pair.
    if (squaredDistance) *squaredDistance = static_cast<int>(std::min<int64_t>(best, 2147483647));
  }
  return 1;
}

// The unlimited form: with the largest int64_t as limit, distance no longer rules out pairs, but
// the centre test and the skipping of outer points still apply.
int zuContoursClosestPoints(const CvSeq* a, const CvSeq* b, CvPoint* pointA, CvPoint* pointB,
                            int* squaredDistance) {
  return zuContoursClosestPointsWithin(a, b, std::numeric_limits<int64_t>::max(), pointA, pointB,
                                       squaredDistance);
}
