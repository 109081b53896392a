/*
 * Turns the recent change inside a moving object's box into a small grey patch and asks one
 * detector whether it recognises anything there. Classify drives the chain: BuildPatch uses
 * LookBack and TestBoxMotion to choose how old the comparison frame should be, differences the two
 * frames, and hands the result to CropPatch, which cuts, scales and filters it before Detect runs.
 * A missing precondition ends the chain early with a null patch and an OK result, so callers must
 * test the patch as well as the result.
 */
#include "ObjClassification/zuObjectClassifierFrameDiff.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"

namespace {

// 24 x 64 gives 1536 pixels, the divisor of the mean change in CropPatch.
constexpr int kCanvasArea = kZuFrameDiffCanvasWidth * kZuFrameDiffCanvasHeight;
constexpr uint8_t kNoChange = 128;

// Guards viewOf, which does no checking itself. A widthStep smaller than the width would make rows
// overlap, so such an image is refused too.
bool isGray8(const ZuImage* image) {
  return image != nullptr && image->imageData != nullptr && image->depth == IPL_DEPTH_8U &&
         image->nChannels == 1 && image->width > 0 && image->height > 0 &&
         image->widthStep >= image->width;
}

// A cv::Mat over a rectangle of an 8-bit one-channel image (the rectangle lies inside it).
cv::Mat viewOf(const ZuImage* image, int x, int y, int width, int height) {
  // The Mat only borrows the pixels: it must not outlive the image, and writes through it change
  // the image. Passing widthStep as the step keeps row padding out of the view.
  uint8_t* base = reinterpret_cast<uint8_t*>(image->imageData);
  return cv::Mat(height, width, CV_8UC1, base + static_cast<size_t>(y) * image->widthStep + x,
                 static_cast<size_t>(image->widthStep));
}

cv::Mat viewOf(const ZuImage* image) { return viewOf(image, 0, 0, image->width, image->height); }

// A one-channel 8-bit image filled with value. 1; -4.
zuEngineResult createFilled(ZuImage** image, int width, int height, uint8_t value) {
  if (zuImageAlloc_Create(image, width, height, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) {
    *image = nullptr;
    return ZU_RESULT_NO_MEMORY;
  }
  viewOf(*image).setTo(cv::Scalar(value));
  return ZU_RESULT_OK;
}

// Bounds the stored count to the array, so that loops over path cannot index outside it even when
// the count is negative or too large.
int clampPathCount(const zuObject* object) {
  return std::clamp(object->pathCount, 0, static_cast<int>(kZuObjectPathLength));
}

}  // namespace

zuEngineResult zuObjectClassifierFrameDiff_TestBoxMotion(const ZuRect* box, const ZuRect* pathBox,
                                                         float threshold, int* moved,
                                                         float* amount) {
  // Outputs are cleared before the null check, so a caller that ignores the result still reads
  // "not moved".
  if (moved != nullptr) *moved = 0;
  if (amount != nullptr) *amount = 0.0f;
  if (box == nullptr || pathBox == nullptr || moved == nullptr || amount == nullptr)
    return ZU_RESULT_NULL;
  // The edge changes below are divided by the width and height, so an empty box has to leave here.
  if (box->width <= 0 || box->height <= 0) return ZU_RESULT_OK;
  const double w = box->width, h = box->height;
  // A box at y 100 with height 40 against a path box at y 97 of the same height gives 3 / 40 =
  // 0.075 for top and bottom, above a threshold of 0.05. Doubles keep the edge sums from
  // overflowing int.
  const double edges[4] = {
      std::fabs(double(box->y) - pathBox->y) / h,
      std::fabs((double(box->y) + box->height) - (double(pathBox->y) + pathBox->height)) / h,
      std::fabs(double(box->x) - pathBox->x) / w,
      std::fabs((double(box->x) + box->width) - (double(pathBox->x) + pathBox->width)) / w,
  };
  float largest = 0.0f;
  for (double e : edges) {
    // The comparison is made in float, the type of the threshold, and is strict: a change equal to
    // the threshold does not count as motion.
    const float v = static_cast<float>(e);
    if (v > threshold) {
      *moved = 1;
      largest = std::max(largest, v);
    }
  }
  *amount = largest;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierFrameDiff_LookBack(zuAllData* data, const zuObject* object,
                                                    int* found, uint32_t* ageMs) {
  if (found != nullptr) *found = 0;
  if (ageMs != nullptr) *ageMs = 0;
  if (data == nullptr || data->commonData == nullptr || object == nullptr || found == nullptr ||
      ageMs == nullptr)
    return ZU_RESULT_NULL;
  const ZuRect box = object->blob.box;
  // Walks from the end of the path, where the newest entry sits, and stops at the first box that
  // differs enough. Older entries are not considered even if they differ more.
  for (int k = clampPathCount(object) - 1; k >= 0; --k) {
    const zuPathEntry& e = object->path[k];
    const ZuRect pathBox{e.boxX, e.boxY, e.boxWidth, e.boxHeight};
    int moved = 0;
    float amount = 0.0f;
    zuObjectClassifierFrameDiff_TestBoxMotion(&box, &pathBox, kZuFrameDiffMotionThreshold, &moved,
                                              &amount);
    if (moved == 0) continue;
    uint32_t age = 0;
    zuEngineClock_GetElapsed(&data->commonData->clock, e.time, &age);
    // Assumes even motion over the age. An entry 400 ms old with an amount of 0.2 gives 0.05 * 400
    // / 0.2 = 100 ms.
    if (amount > kZuFrameDiffMotionThreshold && amount > 0.001f) {
      // Look back only as far as a displacement of about 5 % of the box.
      age = static_cast<uint32_t>(double(kZuFrameDiffMotionThreshold) * age / amount);
    }
    *found = 1;
    *ageMs = age;
    return ZU_RESULT_OK;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierFrameDiff_CropRegion(int width, int height, const ZuRect* box,
                                                      ZuRect* region) {
  if (region != nullptr) *region = ZuRect{0, 0, 0, 0};
  if (box == nullptr || region == nullptr) return ZU_RESULT_NULL;
  if (width <= 0 || height <= 0 || box->width <= 0 || box->height <= 0) return ZU_RESULT_OK;
  // The margin is truncated to whole pixels: a width of 35 gives 3, and a width below 10 gives
  // none. The 64-bit type keeps the sums below from overflowing for extreme boxes.
  const int64_t mx = static_cast<int64_t>(0.1 * box->width);
  const int64_t my = static_cast<int64_t>(0.1 * box->height);
  const int64_t x0 = std::max<int64_t>(int64_t{box->x} - mx, 0);
  const int64_t y0 = std::max<int64_t>(int64_t{box->y} - my, 0);
  const int64_t xEnd = int64_t{box->x} + box->width + mx;
  const int64_t yEnd = int64_t{box->y} + box->height + my;
  // x1 and y1 are inclusive, hence the + 1 in the sizes. A box at x 10 with width 20 in an image
  // 100 wide has margin 2 and yields columns 8 to 32, a region 25 wide.
  const int64_t x1 = xEnd < width ? xEnd : width - 1;
  const int64_t y1 = yEnd < height ? yEnd : height - 1;
  if (x0 > x1 || y0 > y1) return ZU_RESULT_OK;  // nothing of the box lies in the image
  *region = ZuRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                   static_cast<int32_t>(x1 - x0 + 1), static_cast<int32_t>(y1 - y0 + 1)};
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierFrameDiff_FitCanvas(const ZuImage* region, ZuImage** canvas) {
  if (canvas != nullptr) *canvas = nullptr;
  if (canvas == nullptr || !isGray8(region)) return ZU_RESULT_NULL;
  ZuImage* out = nullptr;
  if (createFilled(&out, kZuFrameDiffCanvasWidth, kZuFrameDiffCanvasHeight, kNoChange) !=
      ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  // The aspect is compared with 24 / 64 = 0.375. A 48 x 32 region (1.5) becomes 24 x 16 at the
  // top; a 20 x 80 region (0.25) becomes 16 x 64 starting at column 4.
  const double a = double(region->width) / region->height;
  int w = 0, h = 0, x = 0;
  if (a >= double(kZuFrameDiffCanvasWidth) / kZuFrameDiffCanvasHeight) {
    w = kZuFrameDiffCanvasWidth;
    // The lower bound of 1 matters for extreme shapes: a 100 x 1 region would otherwise get height
    // 0, which cv::resize rejects.
    h = std::clamp(static_cast<int>(kZuFrameDiffCanvasWidth / a), 1, int{kZuFrameDiffCanvasHeight});
  } else {
    w = std::clamp(static_cast<int>(kZuFrameDiffCanvasHeight * a), 1, int{kZuFrameDiffCanvasWidth});
    h = kZuFrameDiffCanvasHeight;
    x = (kZuFrameDiffCanvasWidth - w) / 2;
  }
  try {
    // The target already has the requested size and type, so cv::resize writes straight into the
    // canvas instead of allocating a new buffer.
    cv::Mat target = viewOf(out, x, 0, w, h);
    cv::resize(viewOf(region), target, target.size(), 0.0, 0.0, cv::INTER_CUBIC);
  } catch (...) {
    // OpenCV reports failures by throwing; the canvas is not yet handed to the caller and must be
    // released here.
    zuImageAlloc_Release(&out);
    return ZU_RESULT_NO_MEMORY;
  }
  *canvas = out;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierFrameDiff_CropPatch(zuAllData* data, const ZuImage* difference,
                                                     const ZuRect* box, ZuImage** patch) {
  if (patch != nullptr) *patch = nullptr;
  if (data == nullptr || data->commonData == nullptr || box == nullptr || patch == nullptr ||
      !isGray8(difference))
    return ZU_RESULT_NULL;
  // The region is clipped to the smaller of the internal size and the real image, so the view
  // taken from the difference image cannot run past its pixels.
  const int W = std::min(data->commonData->internalWidth, difference->width);
  const int H = std::min(data->commonData->internalHeight, difference->height);
  ZuRect r{};
  zuObjectClassifierFrameDiff_CropRegion(W, H, box, &r);
  if (r.width <= 0 || r.height <= 0) return ZU_RESULT_OK;
  ZuImage* region = nullptr;
  if (zuImageAlloc_Create(&region, r.width, r.height, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  viewOf(difference, r.x, r.y, r.width, r.height).copyTo(viewOf(region));
  ZuImage* canvas = nullptr;
  const zuEngineResult fitted = zuObjectClassifierFrameDiff_FitCanvas(region, &canvas);
  // The cut-out is needed only for scaling and is released before the result is tested, which
  // covers both outcomes.
  zuImageAlloc_Release(&region);
  if (fitted != ZU_RESULT_OK) return fitted;
  // Dead zone: changes within 4 grey levels (half-difference units) are noise.
  int64_t sum = 0;
  for (int y = 0; y < canvas->height; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(canvas->imageData) + y * canvas->widthStep;
    for (int x = 0; x < canvas->width; ++x) {
      const int p = row[x];
      if (p >= 124 && p <= 132) {
        row[x] = kNoChange;
      } else {
        // Adds up the distance from 128 in either direction, so brightening and darkening do not
        // cancel. Pixels in the dead zone add nothing.
        sum += p > kNoChange ? p - kNoChange : kNoChange - p;
      }
    }
  }
  // With 1536 pixels and a minimum of 2.0 the sum must reach 3072. The mean covers the whole
  // canvas, including the filled part beside or below the scaled region.
  if (double(sum) / kCanvasArea < kZuFrameDiffMinStrength) {
    zuImageAlloc_Release(&canvas);
    return ZU_RESULT_OK;
  }
  *patch = canvas;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierFrameDiff_BuildPatch(zuAllData* data, const zuObject* object,
                                                      ZuImage** patch) {
  if (patch != nullptr) *patch = nullptr;
  if (data == nullptr || data->inputData == nullptr || data->commonData == nullptr ||
      object == nullptr || patch == nullptr)
    return ZU_RESULT_NULL;
  // Only a confirmed object with at least one path entry can have a look-back; for others there is
  // no patch, which is not an error.
  if (data->inputData->objClassEnabled == 0 || (object->flags & kZuObjectConfirmed) == 0 ||
      clampPathCount(object) == 0)
    return ZU_RESULT_OK;
  int found = 0;
  uint32_t age = 0;
  zuObjectClassifierFrameDiff_LookBack(data, object, &found, &age);
  if (found == 0) return ZU_RESULT_OK;
  // The current and history images come from the common storage and are not released here; only
  // the difference image belongs to this function.
  ZuImage* current = nullptr;
  if (zuCommonStorage_GetGrayImage(data, &current) != ZU_RESULT_OK || !isGray8(current))
    return ZU_RESULT_OK;
  ZuImage* history = nullptr;
  uint32_t historyAge = 0;
  if (zuCommonStorage_GetHistoryImage(data, 0, age, &history, &historyAge) != ZU_RESULT_OK ||
      !isGray8(history))
    return ZU_RESULT_OK;
  ZuImage* difference = nullptr;
  if (zuImageAlloc_Create(&difference, current->width, current->height, IPL_DEPTH_8U, 1) !=
      ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  // Pixels beyond a smaller history frame stay "no change".
  viewOf(difference).setTo(cv::Scalar(kNoChange));
  zuHalfDifference(current, history, difference);
  const ZuRect box = object->blob.box;
  const zuEngineResult r = zuObjectClassifierFrameDiff_CropPatch(data, difference, &box, patch);
  zuImageAlloc_Release(&difference);
  return r;
}

zuEngineResult zuObjectClassifierFrameDiff_Detect(zuAllData*, zuObjDetectorHandle detector,
                                                  int detectorType, const ZuImage* canvas,
                                                  int* found) {
  if (found == nullptr || detector == nullptr || !isGray8(canvas)) return ZU_RESULT_NULL;
  ZuImage* padded = nullptr;
  // The extra row and column lie at the bottom and right, so the canvas keeps its coordinates
  // within the padded image.
  if (createFilled(&padded, canvas->width + 1, canvas->height + 1, kNoChange) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  viewOf(canvas).copyTo(viewOf(padded, 0, 0, canvas->width, canvas->height));
  // Room for one result is enough, since only the presence of a detection is reported.
  zuObjDetectorResult result{};
  int count = 0;
  const int failed = zuObjDetector_Detect(
      detector, detectorType, 0, reinterpret_cast<const uint8_t*>(padded->imageData),
      padded->width, padded->height, padded->widthStep, 1, &result, 1, &count);
  zuImageAlloc_Release(&padded);
  // On failure *found keeps the caller's value, so callers must initialise it.
  if (failed != 0) return ZU_RESULT_FAIL;
  *found = count >= 1 ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifierFrameDiff_Classify(zuAllData* data, zuObjDetectorHandle detector,
                                                    int detectorType, const zuObject* object,
                                                    int* result) {
  if (result == nullptr) return ZU_RESULT_NULL;
  *result = kZuFrameDiffNoPatch;
  ZuImage* patch = nullptr;
  if (data == nullptr || object == nullptr) return ZU_RESULT_OK;
  // A patch that cannot be built (no memory included) is simply no evidence.
  zuObjectClassifierFrameDiff_BuildPatch(data, object, &patch);
  if (patch == nullptr) return ZU_RESULT_OK;
  int found = 0;
  // The result is deliberately not tested: found stays 0 on a failure or a null detector, which
  // then reads as kZuFrameDiffNothingFound.
  zuObjectClassifierFrameDiff_Detect(data, detector, detectorType, patch, &found);
  *result = found != 0 ? kZuFrameDiffFound : kZuFrameDiffNothingFound;
  zuImageAlloc_Release(&patch);
  return ZU_RESULT_OK;
}
