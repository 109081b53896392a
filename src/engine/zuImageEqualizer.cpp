/*
 * Rewrites channel 0, the luminance, of the stored colour frame. SetVideoFormat must come first:
 * it clears the module, binds the instance data and makes the six working images. Process then
 * extracts the luminance, lets the chosen method write to the equalised image, and only on success
 * puts that back into the colour frame. Both methods carry state between frames, a mapping table
 * or a pair of stretch limits, which a clear drops. The settings live in the instance data and so
 * outlast it.
 */
#include "zuImageEqualizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuCommonStorageUtil.h"
#include "zuImageUtils.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

using zu_storage::isImage;
using zu_storage::mat;
using zu_storage::releaseImage;
using zu_storage::sameSize;

namespace {

enum { kPropEnabled = 2000, kPropMethod = 2001 };

// Counters at or below this value changed more than 300 steps (three seconds) ago.
constexpr uint16_t kStatCounterLimit = 65235;

// The order matters: SetVideoFormat makes the first two 8-bit and the rest float by index alone.
// An image left out here would be neither created nor released.
ZuImage** images(zuImageEqualizer* m, int i) {
  ZuImage** all[6] = {&m->statMask, &m->equalised, &m->floatLuma,
                      &m->normalised, &m->meanScratch, &m->varScratch};
  return all[i];
}

bool isBound(const zuImageEqualizer* m) {
  return m->allData && m->allData->inputData && m->allData->commonData;
}

// statMask = 255 where the change-recency counter is at most kStatCounterLimit, 0 above; all 255
// when the storage has no counters of this size.
void buildStatMask(zuImageEqualizer* m) {
  cv::Mat out = mat(m->statMask);
  const zuCommonStorage* s = m->allData->commonData->storage;
  const ZuImage* counters = s ? s->changeRecency : nullptr;
  if (!isImage(counters, IPL_DEPTH_16U, 1) || !sameSize(counters, m->statMask)) {
    out.setTo(255);
    return;
  }
  const cv::Mat c = mat(counters);
  for (int y = 0; y < out.rows; ++y) {
    const uint16_t* cr = c.ptr<uint16_t>(y);
    uint8_t* o = out.ptr<uint8_t>(y);
    for (int x = 0; x < out.cols; ++x) o[x] = cr[x] <= kStatCounterLimit ? 255 : 0;
  }
}

}  // namespace

zuEngineResult zuImageEqualizer_Create(zuImageEqualizer** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuImageEqualizer));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuImageEqualizer));
  *slot = static_cast<zuImageEqualizer*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_Release(zuImageEqualizer** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuImageEqualizer_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop2000 = 0;
  s->prop2001 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_SetVideoFormat(zuImageEqualizer* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr || allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  // Clear zero-fills the record, so the binding has to be set after it. It also releases the
  // previous format's images before their pointers are overwritten.
  zuImageEqualizer_Clear(module);
  module->allData = allData;
  const int w = allData->commonData->internalWidth, h = allData->commonData->internalHeight;
  for (int i = 0; i < 6; ++i) {
    const int depth = i < 2 ? IPL_DEPTH_8U : IPL_DEPTH_32F;
    if (zuImageAlloc_Create(images(module, i), w, h, depth, 1) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
  }
  module->initialised = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_Clear(zuImageEqualizer* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The images go first, because the zero-fill wipes the record's pointers to them.
  for (int i = 0; i < 6; ++i) releaseImage(images(module, i));
  std::memset(module, 0, sizeof(*module));
  return ZU_RESULT_OK;
}

// Counts the masked pixels per level, then walks in from each end until 1 % of them is reached.
// With 1000 counted pixels the threshold is 10. When all of them share level 50, low is 51 and
// high 49, so a caller must test for low >= high before using the limits.
int zuImageEqualizer_MaskedRange(const ZuImage* image, const ZuImage* mask, int* low, int* high,
                                 int* histogram) {
  if (!low || !high) return 0;
  *low = *high = 0;
  if (!isImage(image, IPL_DEPTH_8U, 1) || !isImage(mask, IPL_DEPTH_8U, 1) ||
      !sameSize(image, mask))
    return 0;
  int hist[256] = {};
  long n = 0;
  const cv::Mat im = mat(image), mk = mat(mask);
  for (int y = 0; y < im.rows; ++y) {
    const uint8_t* p = im.ptr<uint8_t>(y);
    const uint8_t* m = mk.ptr<uint8_t>(y);
    for (int x = 0; x < im.cols; ++x) {
      if (m[x]) {
        ++hist[p[x]];
        ++n;
      }
    }
  }
  // With nothing counted the threshold would be 0, which an empty count meets at once, giving a
  // false range of 1 to 254.
  if (n == 0) return 0;
  const double t = 0.01 * static_cast<double>(n);
  long cum = 0;
  for (int l = 0; l < 256; ++l) {
    cum += hist[l];
    if (static_cast<double>(cum) >= t) {
      *low = l + 1;
      break;
    }
  }
  cum = 0;
  for (int l = 255; l >= 0; --l) {
    cum += hist[l];
    if (static_cast<double>(cum) >= t) {
      *high = l - 1;
      break;
    }
  }
  if (histogram) std::memcpy(histogram, hist, sizeof(hist));
  return 1;
}

int zuImageEqualizer_EqualizeBands(zuImageEqualizer* m, const ZuImage* luminance) {
  if (!m || !isBound(m) || !isImage(m->statMask, IPL_DEPTH_8U, 1) ||
      !isImage(m->equalised, IPL_DEPTH_8U, 1) || !isImage(luminance, IPL_DEPTH_8U, 1) ||
      !sameSize(luminance, m->statMask))
    return 0;
  buildStatMask(m);
  int low = 0, high = 0;
  int hist[256];
  if (zuImageEqualizer_MaskedRange(luminance, m->statMask, &low, &high, hist) != 1) return 0;
  // Also catches limits outside the histogram, such as 256 or -1. The table stays as it was, so
  // the filter resumes from it on the next usable frame.
  if (low >= high) return 0;

  // Mass bands: from level low + 7 on, a band closes where its running count exceeds an eighth
  // of the counted pixels (or at level 255).
  long total = 0;
  for (int l = low; l <= high; ++l) total += hist[l];
  const long target = total / 8;
  int ends[8];
  int bands = 0;
  long running = hist[low];
  for (int l = low + 1; l <= high; ++l) {
    running += hist[l];
    // Only the first band must span eight levels; a later one may close after a single level. With
    // 800 pixels between the limits, a band closes once it holds 101.
    if (l >= low + 7 && bands < 8 && (running > target || l == 255)) {
      ends[bands++] = l;
      running = 0;
    }
  }

  if (bands > 0) {
    // Unevenness of each band's counts: the truncated standard deviation in integers.
    long long u[8];
    long long largest = 0;
    for (int k = 0; k < bands; ++k) {
      const int first = k == 0 ? low : ends[k - 1] + 1;
      const int last = std::min(ends[k], high);
      const long long n = last - first + 1;
      u[k] = 0;
      if (n > 0) {
        long long s = 0, q = 0;
        for (int l = first; l <= last; ++l) {
          s += hist[l];
          q += static_cast<long long>(hist[l]) * hist[l];
        }
        // Mean of the squares minus square of the mean, each quotient truncated: counts 10 and 30
        // give 1000 / 2 - 1600 / 4 = 100, so an unevenness of 10.
        const long long var = q / n - (s * s) / (n * n);
        u[k] = var > 0 ? static_cast<long long>(std::sqrt(static_cast<double>(var))) : 0;
      }
      largest = std::max(largest, u[k]);
    }
    long long weights[8];
    long long weightSum = 0;
    // The floor keeps an even band from losing nearly all its output levels. Unevenness 100, 10
    // and 50 gives weights 100, 33 and 50, which sum to 183 and become shares of 139, 46 and 69.
    const long long floorWeight = static_cast<long long>(0.33 * static_cast<double>(largest));
    for (int k = 0; k < bands; ++k) {
      weights[k] = std::max(u[k], floorWeight);
      weightSum += weights[k];
    }
    // Mapping over equal-width input bands, each taking its share of the output range.
    const int range = high - low;
    int outStart = 0;
    for (int k = 0; k < bands; ++k) {
      const int share = weightSum < 1 ? 256 / bands : static_cast<int>(weights[k] * 256 / weightSum);
      // The mass bands lend only their number and weights here, not their edges. Low 20, high 220
      // and three bands give inputs 20 to 85, 86 to 152 and 153 to 219; level 220 falls to the
      // loop that starts at 255.
      const int inStart = low + k * range / bands;
      const int inEnd = std::min(low + (k + 1) * range / bands - 1, 255);
      const int outEnd = std::min(outStart + share - 1, 255);
      const int span = outEnd - outStart;
      const int width = inEnd - inStart;
      for (int l = inStart; l <= inEnd; ++l) {
        // A straight line from outStart to outEnd; a band of one level would divide by zero and
        // takes outStart. With inputs 20 to 85 and outputs 0 to 138, level 50 maps to 106 - 42 =
        // 64.
        const int v = width <= 0 ? outStart : span * l / width + outStart - span * inStart / width;
        // Entries are levels times 1024, so 10 * v is the new level at weight 10/1024. An entry of
        // 102400 (level 100) meeting v = 200 becomes 2000 + 101400 = 103400, still level 100 once
        // divided.
        m->table[l] = m->initialised ? 10 * v + 1014 * m->table[l] / 1024 : v * 1024;
      }
      outStart = outEnd + 1;
    }
  }

  // Below low toward 0, from high up toward 255.
  for (int l = 0; l <= low; ++l) m->table[l] = m->initialised ? 1014 * m->table[l] / 1024 : 0;
  for (int l = 255; l >= high; --l)
    m->table[l] = m->initialised ? 1014 * m->table[l] / 1024 + 2550 : 255 * 1024;
  m->initialised = 1;

  cv::Mat lut(1, 256, CV_8U);
  for (int l = 0; l < 256; ++l)
    lut.at<uint8_t>(l) = static_cast<uint8_t>(std::min(std::max(m->table[l] / 1024, 0), 255));
  // The mapping applies to every pixel, including those the mask kept out of the statistics.
  cv::LUT(mat(luminance), lut, mat(m->equalised));
  return 1;
}

int zuImageEqualizer_Stretch(zuImageEqualizer* m, const ZuImage* luminance, ZuImage* output) {
  if (!m || !isBound(m) || !isImage(luminance, IPL_DEPTH_8U, 1) ||
      !isImage(output, IPL_DEPTH_8U, 1) || !sameSize(luminance, output))
    return 0;
  ZuImage* work[4] = {m->floatLuma, m->normalised, m->meanScratch, m->varScratch};
  for (ZuImage* w : work)
    if (!isImage(w, IPL_DEPTH_32F, 1) || !sameSize(w, luminance)) return 0;
  mat(m->meanScratch).setTo(0);
  mat(m->varScratch).setTo(0);
  mat(m->normalised).setTo(0);
  mat(luminance).convertTo(mat(m->floatLuma), CV_32F, 1.0, 0.0);
  zuLocalNormalize(m->floatLuma, luminance->width / 2, m->normalised, m->meanScratch,
                   m->varScratch);
  double lo = 0.0, hi = 0.0;
  cv::minMaxLoc(mat(m->normalised), &lo, &hi);
  // While no frame has been processed there are no earlier limits to blend with. Afterwards a new
  // frame counts for 1 %: a carried minimum of -2 and a new one of -3 give -2.01.
  if (m->allData->commonData->processedFrames != 0) {
    lo = 0.01 * lo + 0.99 * m->smoothedMin;
    hi = 0.01 * hi + 0.99 * m->smoothedMax;
  }
  m->smoothedMin = lo;
  m->smoothedMax = hi;
  const double range = hi - lo;
  double scale, shift;
  // Limits of -2 and 3 give scale 51 and shift 102, taking -2 to 0 and 3 to 255. At a range of 1
  // or less the scale stays at 255, so a nearly flat frame is not amplified without bound.
  if (range > 1.0) {
    scale = 255.0 / range;
    shift = -lo * scale;
  } else {
    scale = 255.0;
    shift = -255.0 * lo;
  }
  mat(m->normalised).convertTo(mat(output), CV_8U, scale, shift);
  return 1;
}

namespace {

zuEngineResult equalizeFrame(zuImageEqualizer* module);

}  // namespace

zuEngineResult zuImageEqualizer_Process(zuImageEqualizer* module) {
  zuDbgTrace_Enter("zuImageEqualizer_Process", 1);
  const zuEngineResult result = equalizeFrame(module);
  zuDbgTrace_Leave("zuImageEqualizer_Process", 1, result);
  return result;
}

namespace {

zuEngineResult equalizeFrame(zuImageEqualizer* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (!isBound(module)) return ZU_RESULT_NULL;
  zuAllData* data = module->allData;
  if (data->inputData->prop2000 == 0) return ZU_RESULT_OK;
  ZuImage* color = nullptr;
  if (zuCommonStorage_GetColorImage(data, &color) != ZU_RESULT_OK ||
      !isImage(color, IPL_DEPTH_8U, 3))
    return ZU_RESULT_FAIL;
  ZuImage* luma = data->commonData->work8U1;
  if (!isImage(luma, IPL_DEPTH_8U, 1) || !sameSize(luma, color) ||
      !isImage(module->equalised, IPL_DEPTH_8U, 1) || !sameSize(module->equalised, color))
    return ZU_RESULT_NULL;
  cv::extractChannel(mat(color), mat(luma), 0);

  int result = 0;
  switch (static_cast<uint32_t>(data->inputData->prop2001)) {
    case 0: result = zuImageEqualizer_EqualizeBands(module, luma); break;
    case 1: result = zuImageEqualizer_Stretch(module, luma, module->equalised); break;
    default: result = 0; break;
  }
  // This function writes the colour pixels only below this point, so a failed or unknown method
  // does not alter them.
  if (result != 1) return ZU_RESULT_FAIL;

  cv::Mat colorMat = mat(color);
  cv::insertChannel(mat(module->equalised), colorMat, 0);
  const int fmt = data->inputData->pixelFormat;
  if (fmt == 0 || fmt == 7) {
    ZuImage* bgr = nullptr;
    // Without a matching BGR image the step is skipped and the result is still 1. The checks also
    // make cvtColor write into the existing pixels instead of allocating a new matrix.
    if (zuCommonStorage_GetBgrImage(data, &bgr) == ZU_RESULT_OK && isImage(bgr, IPL_DEPTH_8U, 3) &&
        sameSize(bgr, color)) {
      cv::Mat bgrMat = mat(bgr);
      cv::cvtColor(colorMat, bgrMat, cv::COLOR_YCrCb2BGR);
    }
  }
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuImageEqualizer_SetProperty(zuImageEqualizer* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id != kPropEnabled && id != kPropMethod) return ZU_RESULT_NOT_SUPPORTED;
  if (cell == nullptr) return ZU_RESULT_FAIL;
  if (!isBound(module)) return ZU_RESULT_NULL;
  float v;
  std::memcpy(&v, cell, sizeof(v));
  if (!std::isfinite(v)) return ZU_RESULT_BAD_ARG;
  if (id == kPropEnabled) {
    int32_t enabled = 0;
    if (zuPropertyCell_FloatToInt(v, &enabled) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
    module->allData->inputData->prop2000 = enabled;
  } else {
    // Truncation is towards zero, so -0.5 is stored as method 0 while -1 is refused. A float
    // outside this range has no defined conversion to uint32_t.
    if (!(v > -1.0f && v < 4294967296.0f)) return ZU_RESULT_BAD_ARG;
    const uint32_t method = static_cast<uint32_t>(v);
    std::memcpy(&module->allData->inputData->prop2001, &method, sizeof(method));
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_GetProperty(zuImageEqualizer* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id != kPropEnabled && id != kPropMethod) return ZU_RESULT_NOT_SUPPORTED;
  if (cell == nullptr) return ZU_RESULT_FAIL;
  if (!isBound(module)) return ZU_RESULT_NULL;
  float v;
  if (id == kPropEnabled) {
    v = static_cast<float>(module->allData->inputData->prop2000);
  } else {
    uint32_t method;
    std::memcpy(&method, &module->allData->inputData->prop2001, sizeof(method));
    // A float holds every whole number exactly only up to 16777216, so a larger method may read
    // back rounded.
    v = static_cast<float>(method);
  }
  std::memcpy(cell, &v, sizeof(v));
  return ZU_RESULT_OK;
}
