// Type 10 of the object detector library: the three-band texture test. The texture of three
// horizontal bands and of the whole grey image is measured by moments of the absolute deviation
// from mid-grey over normalised coordinates; the sixteen measurements go through the model's lookup
// rows, and their weighted sum is compared with a threshold. Single-precision arithmetic throughout.
#include <cmath>
#include <cstdint>

#include "zuObjDetectorLib/zuObjDetector.h"

namespace {

// Four moments from each of three bands plus four from the whole image make the 16 features, so a
// different order would break the layout the model's rows expect.
constexpr int kOrder = 3;
constexpr int kSide = kOrder + 1;  // moments are a kSide x kSide array

const zuObjBandModel* modelOr(const zuObjBandModel* model) {
  return model != nullptr ? model : &kZuObjBandModel;
}

}  // namespace

// Two passes over the rectangle: the first measures the deviation from 128, the second sums the
// weighted moments. The moments are zeroed once the arguments pass, so an empty or flat rectangle
// returns 0 with zero moments.
int zuObjDetector_BandMoments(const ZuImage* image, int x, int y, int width, int height,
                              float threshold, int* flag, float* moments, int order,
                              float* deviation, int absolute) {
  if (moments == nullptr || image == nullptr || image->imageData == nullptr) return -1;
  if (!std::isfinite(threshold) || threshold < 0.0f) return -1;
  if (x < 0 || y < 0 || width < 0 || height < 0) return -1;
  // Added in 64 bits so that a large x or y cannot overflow past the bounds test.
  if (int64_t(x) + width > image->width || int64_t(y) + height > image->height) return -1;
  // Order 4 is the most that the power arrays and the 5 x 5 sums can hold.
  if (order < 0 || order > 4 || (absolute != 0 && absolute != 1)) return -1;
  if (image->widthStep < image->width) return -1;
  const int side = order + 1;
  for (int k = 0; k < side * side; ++k) moments[k] = 0.0f;
  if (width == 0 || height == 0) return 0;
  const float area = float(int64_t(width) * height);
  float d2 = 0.0f;
  for (int r = 0; r < height; ++r) {
    const uint8_t* row =
        reinterpret_cast<const uint8_t*>(image->imageData) + int64_t(y + r) * image->widthStep + x;
    for (int c = 0; c < width; ++c) {
      const float d = float(int(row[c]) - 128);
      d2 += d * d;
    }
  }
  // Every pixel is exactly 128. Neither *flag nor *deviation is written here, so the caller must
  // initialise them.
  if (d2 == 0.0f) return 0;
  // Root mean square distance from 128, not from the mean: a uniform image of value 100 gives 28
  // and counts as textured.
  const float sigma = std::sqrt(d2 / area);
  if (deviation != nullptr) *deviation = sigma;
  if (flag != nullptr) {
    if (sigma >= threshold) {
      *flag = 1;
    } else {
      *flag = 0;
      return 0;
    }
  }
  float sums[5][5] = {};
  for (int r = 0; r < height; ++r) {
    const uint8_t* row =
        reinterpret_cast<const uint8_t*>(image->imageData) + int64_t(y + r) * image->widthStep + x;
    // Rows run from +1 at the top to -1 at the bottom; five rows give 1, 0.5, 0, -0.5, -1. A
    // single row sits at 0, which avoids dividing by zero.
    const float v = height == 1 ? 0.0f : 1.0f - float(r) * 2.0f / float(height - 1);
    const float vv = v * v;
    const float vp[5] = {1.0f, v, vv, v * vv, vv * vv};
    for (int c = 0; c < width; ++c) {
      const float u = width == 1 ? 0.0f : -1.0f + float(c) * 2.0f / float(width - 1);
      const float uu = u * u;
      const float up[5] = {1.0f, u, uu, u * uu, uu * uu};
      float d = float(int(row[c]) - 128);
      if (absolute != 0) d = std::fabs(d);
      for (int j = 0; j <= order; ++j)
        for (int i = 0; i + j <= order; ++i) sums[j][i] += up[i] * vp[j] * d;
    }
  }
  // The threshold is a floor for the divisor: with threshold 12, a band of deviation 3 is divided
  // by 12, so faint texture stays small.
  const float norm = std::fmax(sigma, threshold) * float(width) * float(height);
  for (int j = 0; j <= order; ++j)
    for (int i = 0; i + j <= order; ++i) moments[j * side + i] = sums[j][i] / norm;
  return 0;
}

int zuObjDetector_BandFeatures(const ZuImage* image, float features[kZuObjBandFeatures],
                               int* flag) {
  if (image == nullptr || features == nullptr || flag == nullptr) return 1;
  for (int i = 0; i < kZuObjBandFeatures; ++i) features[i] = 0.0f;
  const int W = image->width, H = image->height;
  float whole[kSide * kSide];
  // Must start at 0, because an all-128 image returns without setting it.
  int wholeFlag = 0;
  if (zuObjDetector_BandMoments(image, 0, 0, W, H, kZuObjBandDeviation, &wholeFlag, whole, kOrder,
                                nullptr, 1) != 0)
    return 1;
  if (wholeFlag != 1) {
    *flag = 0;
    return 0;
  }
  const int top = int(double(H) * kZuObjBandTop);
  const int middle = int(double(H) * kZuObjBandMiddle);
  // The last band takes the rounding remainder: height 48 gives 9, 14 and 25 rows. Below height 5
  // the top band is empty and its features stay 0.
  const int bands[3][2] = {{0, top}, {top, middle}, {top + middle, H - top - middle}};
  for (int b = 0; b < 3; ++b) {
    float m[kSide * kSide];
    // The null flag turns off the flatness exit, so a faint band is still measured.
    if (zuObjDetector_BandMoments(image, 0, bands[b][0], W, bands[b][1], kZuObjBandDeviation,
                                  nullptr, m, kOrder, nullptr, 1) != 0)
      return 1;
    for (int i = 0; i < kSide; ++i) features[4 * b + i] = m[i];  // M[0][i]: horizontal
  }
  for (int j = 0; j < kSide; ++j) features[12 + j] = whole[j * kSide];  // M[j][0]: vertical
  *flag = 1;
  return 0;
}

int zuObjDetector_BandLookup(const float features[kZuObjBandFeatures],
                             float values[kZuObjBandFeatures], const zuObjBandModel* model) {
  const zuObjBandModel* m = modelOr(model);
  if (features == nullptr || values == nullptr) return 1;
  if (m->rowCount != kZuObjBandFeatures || m->rows == nullptr) return 1;
  for (int i = 0; i < kZuObjBandFeatures; ++i) {
    const zuObjBandPair* row = m->rows[i];
    const float f = features[i];
    // A NaN would pass both range comparisons below and reach the integer conversion.
    if (std::isnan(f)) return 1;
    const float lo = row[0].edge, hi = row[kZuObjBandPairs - 1].edge;
    // Outside the row's range the feature adds nothing to the score.
    if (f < lo || f > hi) {
      values[i] = 0.0f;
      continue;
    }
    // Only the two end edges are read. With edges 0 to 99 the step is 1, and 2.5 selects pair 2
    // without interpolation.
    const float step = (hi - lo) / float(kZuObjBandPairs - 1);
    if (!(step > 0.0f) || !std::isfinite(step)) return 1;
    int bin = kZuObjBandPairs - 1;
    if (f != hi) {
      const float at = (f - lo) / step;
      // Rounding can lift a value just below the maximum to 99, hence the clamp.
      bin = at >= float(kZuObjBandPairs - 1) ? kZuObjBandPairs - 1 : int(at);
    }
    values[i] = row[bin].value;
  }
  return 0;
}

int zuObjDetector_DetectBands(const ZuImage* image, int* count, const zuObjBandModel* model) {
  if (image == nullptr || count == nullptr) return 1;
  const zuObjBandModel* m = modelOr(model);
  float features[kZuObjBandFeatures];
  int flag = 0;
  // Measured before the model is checked, so a bad image fails even with an empty model. On
  // failure *count is left unwritten.
  if (zuObjDetector_BandFeatures(image, features, &flag) != 0) return 1;
  // A model without rows (the built-in one carries none) judges nothing.
  if (flag == 0 || m->rowCount == 0) {
    *count = 0;
    return 0;
  }
  float values[kZuObjBandFeatures];
  if (zuObjDetector_BandLookup(features, values, m) != 0) return 1;
  if (m->weights == nullptr) return 1;
  float score = 0.0f;
  for (int i = 0; i < kZuObjBandFeatures; ++i) score += m->weights[i] * values[i];
  *count = score > kZuObjBandDecision ? 1 : 0;
  return 0;
}
