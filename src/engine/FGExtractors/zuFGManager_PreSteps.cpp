// The sudden-brightening detector and the object-size estimation.
#include "FGExtractors/zuFGManager_PreSteps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "zuCommonStorage.h"

namespace {

// Two independent estimators built on one idea: reduce the grey frame to block means, compare them
// with a running average, then pull the average halfway towards the new means. The first measures
// how much of the picture changed and starts a countdown on a sudden jump in a dark scene. The
// second records the largest changing region per call in a ring and derives object size limits
// from that history. Averages, counters and ring live in the shared engine data between calls, and
// missing or ill-fitting inputs end a call quietly with success.
bool isMask(const ZuImage* img) {
  return img && img->imageData && img->width > 0 && img->height > 0 &&
         img->depth == static_cast<int>(IPL_DEPTH_8U) && img->nChannels == 1 &&
         img->widthStep >= img->width;
}

uint8_t* rowOf(const ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}

// This wraps the image's pixels without copying, so the filters below work in place on the storage
// images.
cv::Mat matOf(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8UC1, img->imageData,
                 static_cast<size_t>(img->widthStep));
}

zuAllData* boundData(zuFGManager* m) {
  // The checks run from the outside in, so no pointer is followed before it has been tested.
  // Callers take null as nothing to do.
  if (!m || !m->allData || !m->allData->inputData || !m->allData->commonData ||
      !m->allData->commonData->storage)
    return nullptr;
  return m->allData;
}

// The k x k block means of the whole blocks of the grey frame into an image of W/k x H/k.
void blockMeans(const ZuImage* gray, int k, ZuImage* out) {
  const int area = k * k;
  // The loops follow the output size, so the caller must first make sure that the blocks fit.
  // Pixels right of or below the last whole block do not count.
  for (int by = 0; by < out->height; ++by) {
    uint8_t* o = rowOf(out, by);
    for (int bx = 0; bx < out->width; ++bx) {
      uint32_t sum = 0;
      for (int y = by * k; y < by * k + k; ++y) {
        const uint8_t* g = rowOf(gray, y) + bx * k;
        for (int x = 0; x < k; ++x) sum += g[x];
      }
      o[bx] = static_cast<uint8_t>(std::min<uint32_t>(sum / area, 255));
    }
  }
}

bool blocksFit(const ZuImage* gray, int k, const ZuImage* img) {
  return isMask(img) && img->width * k <= gray->width && img->height * k <= gray->height;
}

}  // namespace

zuEngineResult zuFGManager_CheckBrightening(zuFGManager* manager) {
  zuAllData* d = boundData(manager);
  if (!d) return ZU_RESULT_OK;
  zuCommonStorage* st = d->commonData->storage;
  ZuImage *gray = nullptr, *q1 = nullptr, *q2 = nullptr, *q3 = nullptr;
  if (zuCommonStorage_GetGrayImage(d, &gray) != ZU_RESULT_OK || !isMask(gray) ||
      zuCommonStorage_GetQuarterImage1(d, &q1) != ZU_RESULT_OK ||
      zuCommonStorage_GetQuarterImage2(d, &q2) != ZU_RESULT_OK ||
      zuCommonStorage_GetQuarterImage3(d, &q3) != ZU_RESULT_OK)
    return ZU_RESULT_OK;
  // The first quarter image takes the new means, the second holds the running averages and the
  // third a per-block counter; they are walked in parallel and must agree in size.
  if (!blocksFit(gray, 4, q1) || !blocksFit(gray, 4, q2) || !blocksFit(gray, 4, q3) ||
      q2->width != q1->width || q3->width != q1->width || q2->height != q1->height ||
      q3->height != q1->height)
    return ZU_RESULT_OK;
  const int64_t W = gray->width, H = gray->height;
  uint64_t total = 0;
  for (int y = 0; y < H; ++y) {
    const uint8_t* g = rowOf(gray, y);
    for (int x = 0; x < W; ++x) total += g[x];
  }
  const int64_t mean = static_cast<int64_t>(total / static_cast<uint64_t>(W * H));
  blockMeans(gray, 4, q1);
  int64_t changed = 0, fresh = 0, freshSum = 0;
  for (int by = 0; by < q1->height; ++by) {
    const uint8_t* a = rowOf(q1, by);
    uint8_t* avg = rowOf(q2, by);
    uint8_t* count = rowOf(q3, by);
    for (int bx = 0; bx < q1->width; ++bx) {
      // A changed block gets count 5 and loses 1 on each quiet call, so it counts as fresh again
      // only after five quiet calls.
      if (std::abs(a[bx] - avg[bx]) <= 5) {
        if (count[bx] > 0) --count[bx];
      } else {
        ++changed;
        if (count[bx] == 0) {
          ++fresh;
          freshSum += a[bx];
        }
        count[bx] = 5;
      }
      // Updating after the comparison matters, as the test needs the old average. An average of
      // 100 against a steady 140 goes to 120, then 130.
      avg[bx] = static_cast<uint8_t>((avg[bx] + a[bx]) >> 1);
    }
  }
  // A block covers 16 pixels, hence 1600 for a percentage: 4800 changed blocks at 640 x 480 give
  // 25.
  const int32_t percent = static_cast<int32_t>(1600 * changed / (W * H));
  // All conditions must hold: some history, a dark frame, a changed share that moved by at least
  // 20 points in either direction, and fresh blocks with a mean above 70. With no fresh block the
  // divisor becomes 1 and the quotient 0, so the test fails.
  if (d->commonData->processedFrames > 5 && mean <= 94 &&
      std::abs(static_cast<int64_t>(st->brighteningPrevPercent) - percent) > 19 &&
      freshSum / std::max<int64_t>(fresh, 1) > 70) {
    st->brighteningCountdown = 60;
  } else if (st->brighteningCountdown > 0) {
    --st->brighteningCountdown;
  }
  st->brighteningPrevPercent = percent;
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_EstimateObjectSize(zuFGManager* manager) {
  zuAllData* d = boundData(manager);
  if (!d) return ZU_RESULT_OK;
  zuInputData* s = d->inputData;
  zuCommonData* c = d->commonData;
  ZuImage *gray = nullptr, *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
  if (zuCommonStorage_GetGrayImage(d, &gray) != ZU_RESULT_OK || !isMask(gray) ||
      zuCommonStorage_GetReducedImage1(d, &r1) != ZU_RESULT_OK ||
      zuCommonStorage_GetReducedImage2(d, &r2) != ZU_RESULT_OK ||
      zuCommonStorage_GetReducedImage3(d, &r3) != ZU_RESULT_OK || !isMask(r1))
    return ZU_RESULT_OK;
  const int k = c->internalWidth < 160 || c->internalHeight < 120 ? 2 : 4;
  if (!blocksFit(gray, k, r1) || !isMask(r2) || !isMask(r3) || r2->width != r1->width ||
      r3->width != r1->width || r2->height != r1->height || r3->height != r1->height)
    return ZU_RESULT_OK;
  const int w1 = r1->width, h1 = r1->height;
  const int64_t cells = static_cast<int64_t>(w1) * h1;
  blockMeans(gray, k, r1);
  try {
    cv::Mat m1 = matOf(r1), m2 = matOf(r2), m3 = matOf(r3);
    // The third image is scratch: the difference to the old average is blurred to damp
    // single-block noise, made binary, and dilated so that nearby pieces join.
    cv::absdiff(m2, m1, m3);
    cv::GaussianBlur(m3, m3, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    cv::threshold(m3, m3, 10, 255, cv::THRESH_BINARY);  // 255 from 11 up
    cv::dilate(m3, m3, cv::Mat());
    // The largest bounding box of the 8-connected changing regions.
    int64_t best = 0;
    bool found = false;
    for (int y = 0; y < h1; ++y) {
      for (int x = 0; x < w1; ++x) {
        if (m3.at<uint8_t>(y, x) != 255) continue;
        cv::Rect box;
        // Filling with 0 erases the region, so the scan meets each region once.
        cv::floodFill(m3, cv::Point(x, y), cv::Scalar(0), &box, cv::Scalar(), cv::Scalar(), 8);
        found = true;
        const int64_t area = static_cast<int64_t>(box.width) * box.height;
        if (area > best) {
          best = area;
          // The slot stays the same during the scan, so a larger box overwrites a smaller one. The
          // percentage truncates: 240 of 19200 cells stores 1, and a box under one percent stores
          // 0.
          c->objSizeRing[c->objSizeCount % 1000] = static_cast<uint8_t>(area * 100 / cells);
        }
      }
    }
    // The ring advances at most once per call, after the largest box is known.
    if (found) ++c->objSizeCount;
    // R2 follows the block means.
    for (int y = 0; y < h1; ++y) {
      const uint8_t* a = rowOf(r1, y);
      uint8_t* avg = rowOf(r2, y);
      for (int x = 0; x < w1; ++x) avg[x] = static_cast<uint8_t>((avg[x] + a[x]) >> 1);
    }
  } catch (const cv::Exception&) {
    return ZU_RESULT_OK;
  }

  int histogram[101] = {0};
  int n = 0;
  for (uint8_t v : c->objSizeRing) {
    // Zero stands for an unused slot as well as a tiny box, so neither enters the statistics.
    if (v == 0 || v > 100) continue;
    ++histogram[v];
    ++n;
  }
  // With fewer than 100 usable samples the settings stay as they are.
  if (n < 100) return ZU_RESULT_OK;
  int64_t A = 0, B = 0, cumulative = 0;
  // Counting down from the top finds the size that more than 10 percent of the samples reach; with
  // 200 samples that takes 21. The loop below finds the small end the same way, with more than 20
  // percent.
  for (int p = 100; p >= 1; --p) {
    cumulative += histogram[p];
    if (100 * cumulative > 10 * static_cast<int64_t>(n)) {
      A = cells * p / 100;
      break;
    }
  }
  cumulative = 0;
  for (int q = 1; q <= 100; ++q) {
    cumulative += histogram[q];
    if (100 * cumulative > 20 * static_cast<int64_t>(n)) {
      B = cells * q / 100;
      break;
    }
  }
  const float a = static_cast<float>(A), b = static_cast<float>(B);
  const float fw = static_cast<float>(w1), fh = static_cast<float>(h1);
  // The width limit assumes a box twice as wide as high, so its width is the root of 2 a; the
  // height limit below assumes one three times as high as wide. On 160 x 120 cells a size of 6
  // percent is 1152 cells, and the root of 2304 is 48, or 30 percent of the width.
  s->objOtherWidthMax = 100.0f * std::sqrt(2.0f * a) / fw;
  zuAllData_UpdateMaxObjectArea(s, d);
  // The minima use the opposite shapes: the narrowest width comes from a box three times as high
  // as wide, the lowest height from one twice as wide as high.
  s->objOtherWidthMin = 100.0f * std::sqrt(b / 3.0f) / fw;
  zuFGManager_UpdateParams(s);
  s->objOtherHeightMax = 100.0f * std::sqrt(3.0f * a) / fh;
  zuAllData_UpdateMaxObjectArea(s, d);
  s->objOtherHeightMin = 100.0f * std::sqrt(b / 2.0f) / fh;
  zuFGManager_UpdateParams(s);
  return ZU_RESULT_OK;
}
