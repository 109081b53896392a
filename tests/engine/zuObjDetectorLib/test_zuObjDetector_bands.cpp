// Detector type 10: moments of the deviation from mid-grey, the sixteen band features, the lookup
// through fixture rows and the weighted decision.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "zuObjDetectorLib/zuObjDetector.h"

namespace {

// Checks the band detector stage by stage: raw moments, the sixteen features, the table lookup,
// and then the whole chain through Detect. Synthetic grey images go in, and the results are
// compared with a slow double-precision reference or with values worked out by hand. A fixture
// model whose tables hold easily recognised values replaces the built-in one, which has no rows.
// Outputs are often preset to odd values such as -1 or 7, so that a call that must leave them
// alone can be told from one that writes them.
struct Grey {
  int width, height;
  std::vector<uint8_t> px;
  IplImage header;
  Grey(int w, int h, uint8_t v = 128) : width(w), height(h), px(size_t(w) * h, v) {
    cvInitImageHeader(&header, cvSize(w, h), IPL_DEPTH_8U, 1);
    // The row step is exactly w, without padding, which is what at() and the Detect calls that
    // pass the width as step rely on. The header only points into px, so px must not be resized
    // afterwards.
    cvSetData(&header, px.data(), w);
  }
  uint8_t& at(int x, int y) { return px[size_t(y) * width + x]; }
};

// Pixels lie in 128 - spread to 128 + spread, so a spread of 90 gives 38 to 218; above 127 the
// values would wrap in uint8_t. The standard fixes the output of mt19937, and a plain modulo keeps
// the image the same with every standard library.
Grey noise(int w, int h, uint32_t seed, int spread) {
  Grey g(w, h);
  std::mt19937 rng(seed);
  for (uint8_t& p : g.px) p = uint8_t(128 - spread + int(rng() % uint32_t(2 * spread + 1)));
  // Returning by move or elision keeps the vector's buffer, so the header still points at the
  // right pixels. A copied Grey would have a header pointing into the source's pixels.
  return g;
}

// Moments of a rectangle in double precision, straight from the definition.
std::vector<double> referenceMoments(const Grey& g, int x, int y, int w, int h, double T,
                                     int order, bool absolute) {
  // Entry j * (order + 1) + i holds the moment u^i v^j; for order 3, u^2 v^1 is at 1 * 4 + 2 = 6.
  // Entries with i + j above the order stay 0.
  std::vector<double> m(size_t((order + 1) * (order + 1)), 0.0);
  double d2 = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const double d = g.px[size_t(y + r) * g.width + x + c] - 128.0;
      d2 += d * d;
    }
  // An empty or all-128 rectangle has nothing to normalise; returning here also avoids dividing by
  // zero.
  if (w == 0 || h == 0 || d2 == 0) return m;
  // The deviation is taken from 128, not from the rectangle's mean, so a uniform image of 200 has
  // sigma 72.
  const double sigma = std::sqrt(d2 / (double(w) * h));
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // u runs from -1 at the left column to 1 at the right, v from 1 at the top row to -1 at the
      // bottom. A single column or row is placed at 0, as w - 1 or h - 1 would be a zero divisor.
      const double u = w == 1 ? 0 : -1.0 + 2.0 * c / (w - 1);
      const double v = h == 1 ? 0 : 1.0 - 2.0 * r / (h - 1);
      double d = g.px[size_t(y + r) * g.width + x + c] - 128.0;
      if (absolute) d = std::fabs(d);
      for (int j = 0; j <= order; ++j)
        for (int i = 0; i + j <= order; ++i)
          m[size_t(j * (order + 1) + i)] += std::pow(u, i) * std::pow(v, j) * d;
    }
  // T is a floor for the divisor, so weak contrast is not amplified: with sigma 11 and T 22 the
  // sums are divided by 22 times the area.
  for (double& v : m) v /= std::max(sigma, T) * w * h;
  return m;
}

// Fixture rows: row i spans [lo_i, hi_i] with lo_i = -1 - i / 8 and hi_i = 2 + i / 4; pair k has
// value k + 1 (so a zero value means "outside").
struct Rows {
  zuObjBandPair rows[kZuObjBandFeatures][kZuObjBandPairs];
  float weights[kZuObjBandFeatures];
  // Points at the arrays of this same object. Later edits to rows or weights therefore show
  // through the model, and a copied Rows would still refer to the source's arrays.
  zuObjBandModel model;
  Rows() {
    for (int i = 0; i < kZuObjBandFeatures; ++i) {
      const float lo = lower(i), hi = upper(i);
      for (int k = 0; k < kZuObjBandPairs; ++k)
        rows[i][k] = zuObjBandPair{lo + (hi - lo) * float(k) / 99.0f, float(k + 1)};
      // The interpolation may round to a neighbour of hi; storing hi itself makes the row's
      // maximum exact for the boundary tests.
      rows[i][99].edge = hi;
      weights[i] = 0.0f;
    }
    model = zuObjBandModel{rows, weights, kZuObjBandFeatures};
  }
  // Both limits are multiples of 1/8, which a float holds exactly: row 3 spans -1.375 to 2.75.
  static float lower(int i) { return -1.0f - float(i) / 8.0f; }
  static float upper(int i) { return 2.0f + float(i) / 4.0f; }
};

// The cases include a single column, a single row, orders 0 to 4, and a threshold of 500 that no
// 8-bit deviation can reach, so the threshold becomes the divisor there.
TEST(Bands, MomentsFollowTheDefinition) {
  const Grey g = noise(37, 29, 4, 60);
  struct Case {
    int x, y, w, h, order, absolute;
    float threshold;
  };
  const Case cases[] = {
      {0, 0, 37, 29, 3, 1, 12.0f}, {3, 5, 20, 9, 4, 1, 12.0f}, {1, 2, 1, 7, 2, 0, 0.0f},
      {4, 4, 9, 1, 3, 0, 500.0f},  {0, 0, 37, 29, 0, 1, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x * 1000 + k.y * 100 + k.w);
    // Filled with -9 so that the zeros expected above the order prove that the call writes those
    // entries too.
    std::vector<float> m(size_t((k.order + 1) * (k.order + 1)), -9.0f);
    float sigma = -1.0f;
    ASSERT_EQ(zuObjDetector_BandMoments(&g.header, k.x, k.y, k.w, k.h, k.threshold, nullptr,
                                        m.data(), k.order, &sigma, k.absolute),
              0);
    const std::vector<double> ref =
        referenceMoments(g, k.x, k.y, k.w, k.h, k.threshold, k.order, k.absolute != 0);
    for (int j = 0; j <= k.order; ++j)
      for (int i = 0; i <= k.order; ++i) {
        const size_t at = size_t(j * (k.order + 1) + i);
        if (i + j > k.order) {
          EXPECT_EQ(m[at], 0.0f);
        } else {
          // The tolerance is absolute near zero and relative for large moments, to allow for
          // single-precision sums.
          EXPECT_NEAR(m[at], ref[at], 1e-4 * (1.0 + std::fabs(ref[at]))) << j << "," << i;
        }
      }
  }
}

TEST(Bands, FlagAndFlatRectangles) {
  Grey g(10, 10);
  // 117 and 139 both lie 11 from 128, so the root mean square deviation is exactly 11.
  for (int i = 0; i < 100; ++i) g.px[size_t(i)] = uint8_t(i % 2 ? 139 : 117);  // sigma 11
  float m[16];
  int flag = 7;
  float sigma = -1.0f;
  // With a flag passed, sigma 11 below the threshold 12 gives flag 0 and cleared moments, yet the
  // call succeeds and still reports sigma.
  ASSERT_EQ(zuObjDetector_BandMoments(&g.header, 0, 0, 10, 10, 12.0f, &flag, m, 3, &sigma, 1), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_FLOAT_EQ(sigma, 11.0f);
  for (float v : m) EXPECT_EQ(v, 0.0f);
  ASSERT_EQ(zuObjDetector_BandMoments(&g.header, 0, 0, 10, 10, 11.0f, &flag, m, 3, nullptr, 1), 0);
  EXPECT_EQ(flag, 1) << "sigma equal to the threshold passes";
  EXPECT_FLOAT_EQ(m[0], 1.0f) << "|d| = 11 everywhere over 11 x 100";
  // Without a flag a rectangle below the threshold is measured, divided by the threshold.
  ASSERT_EQ(zuObjDetector_BandMoments(&g.header, 0, 0, 10, 10, 22.0f, nullptr, m, 3, nullptr, 1),
            0);
  // The absolute deviations sum to 1100, and 1100 / (22 x 100) = 0.5.
  EXPECT_FLOAT_EQ(m[0], 0.5f);
  // All 128 and empty rectangles leave moments 0 and the flag as it was.
  const Grey flat(8, 8);
  flag = 7;
  ASSERT_EQ(zuObjDetector_BandMoments(&flat.header, 0, 0, 8, 8, 12.0f, &flag, m, 3, nullptr, 1), 0);
  EXPECT_EQ(flag, 7);
  ASSERT_EQ(zuObjDetector_BandMoments(&g.header, 2, 2, 0, 5, 12.0f, &flag, m, 3, nullptr, 1), 0);
  EXPECT_EQ(flag, 7);
  for (float v : m) EXPECT_EQ(v, 0.0f);
}

// Each case spoils one aspect of an otherwise valid call on a 10 x 8 image, so a refusal can be
// traced to that check.
TEST(Bands, MomentsRefuseInvalidArguments) {
  Grey g(10, 8);
  // Room for order 4, the highest order used successfully here: 5 x 5 entries. Order 5 would need
  // 36.
  float m[25];
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* why;
    const IplImage* image;
    float* out;
    int x, y, w, h;
    float threshold;
    int order, absolute;
  };
  // In the overflow case x + width wraps to -2 in 32-bit arithmetic, so a plain comparison of the
  // sum with the image width would let it through.
  const Case cases[] = {
      {"no output", &g.header, nullptr, 0, 0, 10, 8, 12.0f, 3, 1},
      {"no image", nullptr, m, 0, 0, 10, 8, 12.0f, 3, 1},
      {"negative threshold", &g.header, m, 0, 0, 10, 8, -1.0f, 3, 1},
      {"NaN threshold", &g.header, m, 0, 0, 10, 8, nan, 3, 1},
      {"infinite threshold", &g.header, m, 0, 0, 10, 8, inf, 3, 1},
      {"negative x", &g.header, m, -1, 0, 5, 8, 12.0f, 3, 1},
      {"negative y", &g.header, m, 0, -1, 10, 5, 12.0f, 3, 1},
      {"negative width", &g.header, m, 0, 0, -1, 8, 12.0f, 3, 1},
      {"negative height", &g.header, m, 0, 0, 10, -8, 12.0f, 3, 1},
      {"beyond the width", &g.header, m, 1, 0, 10, 8, 12.0f, 3, 1},
      {"beyond the height", &g.header, m, 0, 1, 10, 8, 12.0f, 3, 1},
      {"x + width overflows", &g.header, m, INT_MAX, 0, INT_MAX, 8, 12.0f, 3, 1},
      {"order 5", &g.header, m, 0, 0, 10, 8, 12.0f, 5, 1},
      {"negative order", &g.header, m, 0, 0, 10, 8, 12.0f, -1, 1},
      {"absolute 2", &g.header, m, 0, 0, 10, 8, 12.0f, 3, 2},
  };
  for (const Case& k : cases)
    EXPECT_EQ(zuObjDetector_BandMoments(k.image, k.x, k.y, k.w, k.h, k.threshold, nullptr, k.out,
                                        k.order, nullptr, k.absolute),
              -1)
        << k.why;
}

TEST(Bands, FeaturesAreTheBandAndWholeImageMoments) {
  const Grey g = noise(23, 31, 9, 90);  // bands: rows 0-5, 6-14, 15-30
  float f[16];
  int flag = -1;
  ASSERT_EQ(zuObjDetector_BandFeatures(&g.header, f, &flag), 0);
  ASSERT_EQ(flag, 1);
  // First row and row count of each band. For 31 rows the borders 6 and 15 agree with the integer
  // quotients 31 / 5 and 31 / 2.
  const int bands[3][2] = {{0, 6}, {6, 9}, {15, 16}};
  for (int b = 0; b < 3; ++b) {
    // The first four entries of the order 3 table are the powers of u alone, so each band
    // contributes four horizontal moments at f[4 * b].
    const std::vector<double> ref = referenceMoments(g, 0, bands[b][0], 23, bands[b][1], 12, 3, true);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(f[4 * b + i], ref[size_t(i)], 1e-4 * (1 + std::fabs(ref[size_t(i)])))
          << "band " << b << " moment " << i;
  }
  // The last four features are the powers of v over the whole image; they start the table's rows,
  // hence index 4 * j.
  const std::vector<double> whole = referenceMoments(g, 0, 0, 23, 31, 12, 3, true);
  for (int j = 0; j < 4; ++j)
    EXPECT_NEAR(f[12 + j], whole[size_t(4 * j)], 1e-4 * (1 + std::fabs(whole[size_t(4 * j)])))
        << "vertical " << j;

  // Four rows: the top band is empty and its features stay 0.
  const Grey low = noise(30, 4, 3, 90);
  ASSERT_EQ(zuObjDetector_BandFeatures(&low.header, f, &flag), 0);
  ASSERT_EQ(flag, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i], 0.0f);
  EXPECT_NE(f[4], 0.0f);

  // With a spread of 5 sigma cannot exceed 5, below the threshold of 12: the call succeeds but
  // sets the flag to 0.
  const Grey dull = noise(30, 30, 3, 5);
  flag = -1;
  ASSERT_EQ(zuObjDetector_BandFeatures(&dull.header, f, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(zuObjDetector_BandFeatures(nullptr, f, &flag), 1);
  EXPECT_EQ(zuObjDetector_BandFeatures(&dull.header, nullptr, &flag), 1);
  EXPECT_EQ(zuObjDetector_BandFeatures(&dull.header, f, nullptr), 1);
}

TEST(Bands, LookupThroughFixtureRows) {
  const Rows r;
  struct Case {
    const char* why;
    float feature;
    int row;
    float value;
  };
  // Adjacent floats from nextafter test the limits as tightly as possible, while 41.5 steps aims
  // at the middle of a bin, away from rounding at its edges.
  const float lo3 = Rows::lower(3), hi3 = Rows::upper(3);
  const float step3 = (hi3 - lo3) / 99.0f;
  const Case cases[] = {
      {"the minimum takes pair 0", lo3, 3, 1.0f},
      {"the maximum takes pair 99", hi3, 3, 100.0f},
      {"below the minimum", std::nextafter(lo3, -10.0f), 3, 0.0f},
      {"above the maximum", std::nextafter(hi3, 10.0f), 3, 0.0f},
      {"inside bin 41", lo3 + 41.5f * step3, 3, 42.0f},
      {"zero in row 0 (minimum -1, maximum 2): bin 33", 0.0f, 0, 34.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    // The other fifteen features stay 0, which lies inside every fixture row, so they cannot make
    // the lookup fail.
    float f[16] = {}, v[16];
    f[k.row] = k.feature;
    ASSERT_EQ(zuObjDetector_BandLookup(f, v, &r.model), 0);
    EXPECT_EQ(v[k.row], k.value);
    // The value of a feature inside its row is that of bin floor((f - minimum) / step), computed
    // here in double precision.
    if (k.value != 0.0f && k.feature != Rows::upper(k.row)) {
      // The maximum is left out of this check because its quotient is 99 only up to rounding, and
      // floor could give 98.
      const double lo = Rows::lower(k.row), hi = Rows::upper(k.row);
      EXPECT_EQ(int(std::floor((double(k.feature) - lo) / ((hi - lo) / 99.0))) + 1, int(k.value));
    }
  }
  // A row whose span over its step is just below 99 in single precision: the maximum still
  // takes pair 99, not pair 98.
  Rows tight;
  const float hi = -1.0f + 8.0f * 0.0137f;
  // Confirms the premise: if this quotient did not fall below 99 in single precision, the case
  // would no longer exercise the rounding.
  ASSERT_LT((hi + 1.0f) / ((hi + 1.0f) / 99.0f), 99.0f);
  for (int k = 0; k < 100; ++k) tight.rows[2][k].edge = -1.0f + (hi + 1.0f) * float(k) / 99.0f;
  tight.rows[2][99].edge = hi;
  {
    float f[16] = {}, v[16];
    f[2] = hi;
    ASSERT_EQ(zuObjDetector_BandLookup(f, v, &tight.model), 0);
    EXPECT_EQ(v[2], 100.0f);
  }
  float f[16] = {}, v[16];
  // NaN compares false with both limits, so it must be refused explicitly instead of passing as
  // inside or outside.
  f[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(zuObjDetector_BandLookup(f, v, &r.model), 1);
  Rows flatRow;
  for (int k = 0; k < 100; ++k) flatRow.rows[7][k].edge = 0.5f;
  // Clears the NaN, which would otherwise fail the call and hide the effect of the flat row.
  f[5] = 0.0f;
  f[7] = 0.5f;
  EXPECT_EQ(zuObjDetector_BandLookup(f, v, &flatRow.model), 1) << "a row of step 0";
  f[7] = 0.6f;
  EXPECT_EQ(zuObjDetector_BandLookup(f, v, &flatRow.model), 0) << "outside a flat row is 0";
  EXPECT_EQ(v[7], 0.0f);
  EXPECT_EQ(zuObjDetector_BandLookup(f, v, nullptr), 1) << "the built-in model has no rows";
  EXPECT_EQ(zuObjDetector_BandLookup(nullptr, v, &r.model), 1);
  EXPECT_EQ(zuObjDetector_BandLookup(f, nullptr, &r.model), 1);
}

// The score is the weighted sum of the looked-up values; it must be strictly above 5.427169.
TEST(Bands, DecisionThroughDetect) {
  const Grey g = noise(40, 30, 12, 100);
  float f[16];
  int flag = 0;
  ASSERT_EQ(zuObjDetector_BandFeatures(&g.header, f, &flag), 0);
  ASSERT_EQ(flag, 1);
  Rows r;
  float v[16];
  ASSERT_EQ(zuObjDetector_BandLookup(f, v, &r.model), 0);
  // Only a feature inside its row has a non-zero value, and a weight can steer the score only
  // through such a feature.
  int inside = -1;
  for (int i = 0; i < 16 && inside < 0; ++i)
    if (v[i] != 0.0f) inside = i;
  ASSERT_GE(inside, 0) << "some feature falls inside its row";

  zuObjDetectorHandle h = nullptr;
  ASSERT_EQ(zuObjDetector_Create(&h, 0), 0);
  ASSERT_EQ(zuObjDetector_UseBandModel(h, &r.model), 0);
  struct Case {
    float score;
    int count;
  };
  for (const Case k : {Case{5.427169f, 0}, Case{std::nextafter(5.427169f, 9.0f), 1},
                       Case{-3.0f, 0}, Case{100.0f, 1}}) {
    SCOPED_TRACE(k.score);
    for (float& w : r.weights) w = 0.0f;
    // With the other weights at 0 the score is this one product: for score 100 and value 50 the
    // weight would be 2.
    r.weights[inside] = k.score / v[inside];
    // Division and multiplication both round; unless the product gives back the exact score, the
    // two cases next to the limit would test other numbers.
    ASSERT_EQ(r.weights[inside] * v[inside], k.score);
    zuObjDetectorResult out[2] = {};
    int count = -1;
    ASSERT_EQ(zuObjDetector_Detect(h, 10, 3, g.px.data(), 40, 30, 40, 1, out, 2, &count), 0);
    EXPECT_EQ(count, k.count);
    if (k.count == 1) {
      EXPECT_EQ(out[0].x, 0);
      EXPECT_EQ(out[0].y, 0);
      EXPECT_EQ(out[0].width, 40);
      EXPECT_EQ(out[0].height, 30);
      EXPECT_EQ(out[0].type, 10);
      count = -1;
      out[0].type = -1;
      // A capacity of 0 is valid for this type: the detection is still counted, and the result
      // array is not written.
      ASSERT_EQ(zuObjDetector_Detect(h, 10, 3, g.px.data(), 40, 30, 40, 1, out, 0, &count), 0);
      EXPECT_EQ(count, 1) << "no room: the count alone";
      EXPECT_EQ(out[0].type, -1);
    }
    int direct = -1;
    ASSERT_EQ(zuObjDetector_DetectBands(&g.header, &direct, &r.model), 0);
    EXPECT_EQ(direct, k.count);
  }

  // Flat images are not judged, whatever the model says.
  r.weights[inside] = 1000.0f;
  // Flat features are all 0 and so inside their rows; at weight 1000 they would score at least
  // 1000 if judged. Count 0 therefore shows that the contrast test comes before the decision.
  const Grey flat(40, 30);
  const Grey dull = noise(40, 30, 5, 6);
  for (const Grey* img : {&flat, &dull}) {
    int count = -1;
    zuObjDetectorResult out[1];
    ASSERT_EQ(zuObjDetector_Detect(h, 10, 0, img->px.data(), 40, 30, 40, 1, out, 1, &count), 0);
    EXPECT_EQ(count, 0);
  }
  // A row of step 0 that the feature falls on fails the call and leaves the count.
  for (auto& p : r.rows[inside]) p.edge = f[inside];
  {
    // The row's edges were set to the feature computed from this same image, so Detect must arrive
    // at the identical float to hit the zero step.
    int count = -1;
    zuObjDetectorResult out[1];
    EXPECT_EQ(zuObjDetector_Detect(h, 10, 0, g.px.data(), 40, 30, 40, 1, out, 1, &count), 1);
    EXPECT_EQ(count, -1);
  }
  // The built-in model has no rows: count 0 on any image.
  ASSERT_EQ(zuObjDetector_UseBandModel(h, nullptr), 0);
  // BandLookup returns 1 for the built-in model, whereas Detect treats it as a success with
  // nothing found.
  int count = -1;
  zuObjDetectorResult out[1];
  ASSERT_EQ(zuObjDetector_Detect(h, 10, 0, g.px.data(), 40, 30, 40, 1, out, 1, &count), 0);
  EXPECT_EQ(count, 0);
  zuObjDetector_Release(&h);
}

TEST(Bands, DetectRefusesBadImages) {
  zuObjDetectorHandle h = nullptr;
  ASSERT_EQ(zuObjDetector_Create(&h, 0), 0);
  std::vector<uint8_t> px(64 * 64, 200);
  zuObjDetectorResult out[1];
  struct Case {
    const char* why;
    int width, height, rowStep, channels;
  };
  // Each image fails one check: three channels of 10 pixels need 30 bytes per row, not 29, while
  // five channels have a sufficient step and fail on the channel count. The huge image has a
  // consistent step, but its size overflows an int and far exceeds the 4096 bytes supplied.
  const Case cases[] = {
      {"width 0", 0, 10, 10, 1},        {"negative height", 10, -1, 10, 1},
      {"row step short", 10, 10, 9, 1}, {"three channels, step short", 10, 10, 29, 3},
      {"no channels", 10, 10, 10, 0},   {"five channels", 10, 10, 50, 5},
      {"huge", INT_MAX, INT_MAX, INT_MAX, 1},
  };
  for (const Case& k : cases) {
    int count = -1;
    EXPECT_EQ(zuObjDetector_Detect(h, 10, 0, px.data(), k.width, k.height, k.rowStep, k.channels,
                                   out, 1, &count),
              1)
        << k.why;
    // A refused image must leave the count alone, so a caller cannot mistake the failure for zero
    // detections.
    EXPECT_EQ(count, -1) << k.why;
  }
  int count = -1;
  EXPECT_EQ(zuObjDetector_DetectBands(nullptr, &count), 1);
  Grey g(4, 4);
  EXPECT_EQ(zuObjDetector_DetectBands(&g.header, nullptr), 1);
  zuObjDetector_Release(&h);
}

}  // namespace
