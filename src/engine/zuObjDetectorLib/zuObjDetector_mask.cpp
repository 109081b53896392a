// Type 8 of the object detector library: the foreground-shape test on a binary mask (any non-zero
// byte is foreground). An upright shape is accepted when its normalised second moments fall in a
// fixed window and its upper half is not a solid block; the whole image is tested, then its centre
// strip. All arithmetic is integer.
#include <cstdint>

#include "zuObjDetectorLib/zuObjDetector.h"

namespace {

constexpr int kGateWidth = 480;
constexpr int kGateHeight = 360;
constexpr int64_t kGateArea = int64_t(kGateWidth) * kGateHeight;  // 172800
constexpr int kTopFillPercent = 85;

}  // namespace

int zuObjDetector_TestMaskShape(const uint8_t* pixels, int width, int height, int rowStep, int x0,
                                int x1, int y0, int y1, int* verdict) {
  if (pixels == nullptr || verdict == nullptr || width < 1 || height < 1 || rowStep < width)
    return 1;
  if (x0 < 0 || x1 < x0 || x1 >= width || y0 < 0 || y1 < y0 || y1 >= height) return 1;
  *verdict = 2;
  const int topEnd = (y1 - y0) / 2;  // rows above this one are the upper part
  int64_t n = 0, sumX = 0, sumY = 0, nTop = 0;
  int64_t minCol = width - 1, minRow = height - 1, maxCol = 0, maxRow = 0;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* row = pixels + int64_t(y) * rowStep;
    for (int x = x0; x <= x1; ++x) {
      if (row[x] == 0) continue;
      ++n;
      sumX += x;
      sumY += y;
      if (y < topEnd) {
        ++nTop;
        if (x < minCol) minCol = x;
        if (x > maxCol) maxCol = x;
        if (y < minRow) minRow = y;
        if (y > maxRow) maxRow = y;
      }
    }
  }
  if (n <= 9) return 0;
  const int64_t area = (maxCol - minCol + 1) * (maxRow - minRow + 1);
  if (area < 0) return 0;
  if (area != 0 && 100 * nTop / area > kTopFillPercent) return 0;
  const int64_t cx = sumX / n, cy = sumY / n;
  // The second-moment sums wrap as 32-bit words: unsigned for the variances, signed for the
  // covariance.
  uint32_t sxx = 0, syy = 0, sxy = 0;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* row = pixels + int64_t(y) * rowStep;
    const int64_t dy = y - cy;
    for (int x = x0; x <= x1; ++x) {
      if (row[x] == 0) continue;
      const int64_t dx = x - cx;
      sxx += uint32_t(dx * dx);
      syy += uint32_t(dy * dy);
      sxy += uint32_t(dx * dy);
    }
  }
  const int64_t k = kGateArea / n;
  const int64_t X = k * int64_t(sxx / uint32_t(n));
  const int64_t Y = k * int64_t(syy / uint32_t(n));
  const int64_t Q = k * (int64_t(int32_t(sxy)) / n);
  if (X > 5184 && X < 6912 && Y > 36288 && Y < 60480 && Q > -8640 && Q < 8640) *verdict = 1;
  return 0;
}

int zuObjDetector_DetectMaskShape(const uint8_t* pixels, int width, int height, int rowStep,
                                  int limitB, ZuRect* rects, int maxRects, int* count) {
  if (count == nullptr) return -2;
  *count = 0;
  if (maxRects < 1 || rects == nullptr) return -2;
  const int q = limitB / 4;
  if (height < q || width < q / 2) return -1;
  if (height > kGateHeight || width > kGateWidth) return -1;
  if (pixels == nullptr || width < 1 || height < 1 || rowStep < width) return -1;
  int verdict = 2;
  if (zuObjDetector_TestMaskShape(pixels, width, height, rowStep, 0, width - 1, 0, height - 1,
                                  &verdict) != 0)
    return -1;
  if (verdict == 1) {
    rects[0] = ZuRect{0, 0, width, height};
    *count = 1;
    return 1;
  }
  if (q / 2 > (2 * width) / 3) return 1;
  if (zuObjDetector_TestMaskShape(pixels, width, height, rowStep, width / 6, (5 * width) / 6, 0,
                                  height - 1, &verdict) != 0)
    return -1;
  if (verdict == 1) {
    rects[0] = ZuRect{width / 6, 0, (2 * width) / 3, height};
    *count = 1;
  }
  return 1;
}
