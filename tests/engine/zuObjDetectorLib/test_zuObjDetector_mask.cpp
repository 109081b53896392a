// Detector type 8: the shape test on a foreground mask, its size gate and the centre strip.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "zuObjDetectorLib/zuObjDetector.h"

namespace {

struct Mask {
  int width, height;
  std::vector<uint8_t> px;
  Mask(int w, int h, uint8_t v = 0) : width(w), height(h), px(size_t(w) * h, v) {}
  // Columns c0..c1 by rows r0..r1, both inclusive.
  void fill(int c0, int c1, int r0, int r1, uint8_t v = 255) {
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) px[size_t(r) * width + c] = v;
  }
};

// The upright figure of 40 x 120: a head, a body and two legs.
Mask figure(int width = 40, int offset = 0) {
  Mask m(width, 120);
  m.fill(offset + 17, offset + 22, 0, 23);
  m.fill(offset + 3, offset + 36, 24, 73, 1);  // any non-zero byte is foreground
  m.fill(offset + 14, offset + 17, 74, 119);
  m.fill(offset + 22, offset + 25, 74, 119, 77);
  return m;
}

// X, Y and Q of the foreground of a mask, computed directly in 64 bits.
void moments(const Mask& m, int64_t* X, int64_t* Y, int64_t* Q) {
  int64_t n = 0, sx = 0, sy = 0;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.px[size_t(y) * m.width + x]) ++n, sx += x, sy += y;
  const int64_t cx = sx / n, cy = sy / n;
  int64_t xx = 0, yy = 0, xy = 0;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.px[size_t(y) * m.width + x])
        xx += (x - cx) * (x - cx), yy += (y - cy) * (y - cy), xy += (x - cx) * (y - cy);
  const int64_t k = 172800 / n;
  *X = k * (xx / n);
  *Y = k * (yy / n);
  *Q = k * (xy / n);
}

void expectRecord(const zuObjDetectorResult& r, int x, int y, int width, int height) {
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.width, width);
  EXPECT_EQ(r.height, height);
  EXPECT_EQ(r.type, 8);
}

class MaskShape : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zuObjDetector_Create(&handle, 0), 0); }
  void TearDown() override { zuObjDetector_Release(&handle); }
  int detect(const Mask& m, int* count, int maxResults = 4) {
    return zuObjDetector_Detect(handle, 8, 0, m.px.data(), m.width, m.height, m.width, 1, out,
                                maxResults, count);
  }
  zuObjDetectorHandle handle = nullptr;
  zuObjDetectorResult out[4] = {};
};

TEST_F(MaskShape, UprightFigureIsAccepted) {
  const Mask m = figure();
  int64_t X, Y, Q;
  moments(m, &X, &Y, &Q);
  EXPECT_EQ(X, 6006);
  EXPECT_EQ(Y, 49374);
  EXPECT_EQ(Q, 0);
  ASSERT_EQ(zuObjDetector_SetSizeLimits(handle, 352, 288), 0);
  int count = -1;
  ASSERT_EQ(detect(m, &count), 0);
  ASSERT_EQ(count, 1);
  expectRecord(out[0], 0, 0, 40, 120);
  // The same mask inside a wider row step.
  std::vector<uint8_t> wide(size_t(64) * 120, 0);
  for (int r = 0; r < 120; ++r)
    for (int c = 0; c < 40; ++c) wide[size_t(r) * 64 + c] = m.px[size_t(r) * 40 + c];
  count = -1;
  ASSERT_EQ(zuObjDetector_Detect(handle, 8, 5, wide.data(), 40, 120, 64, 3, out, 1, &count), 0);
  EXPECT_EQ(count, 1);
}

// The whole image fails; the strip of columns width / 6 to 5 width / 6 holds the figure.
TEST_F(MaskShape, CentreStripIsTestedWhenTheWholeFails) {
  Mask m = figure(60, 10);  // strip columns 10..50
  m.fill(0, 4, 100, 119);   // clutter left of the strip
  int verdict = 0;
  ASSERT_EQ(zuObjDetector_TestMaskShape(m.px.data(), 60, 120, 60, 0, 59, 0, 119, &verdict), 0);
  ASSERT_EQ(verdict, 2);
  ASSERT_EQ(zuObjDetector_TestMaskShape(m.px.data(), 60, 120, 60, 10, 50, 0, 119, &verdict), 0);
  ASSERT_EQ(verdict, 1);
  ASSERT_EQ(zuObjDetector_SetSizeLimits(handle, 100, 160), 0);  // q / 2 = 20 <= 40
  int count = -1;
  ASSERT_EQ(detect(m, &count), 0);
  ASSERT_EQ(count, 1);
  expectRecord(out[0], 10, 0, 40, 120);
  // q = 82: q / 2 = 41 is larger than 2 x 60 / 3 = 40, so the strip is not tried.
  ASSERT_EQ(zuObjDetector_SetSizeLimits(handle, 100, 328), 0);
  count = -1;
  ASSERT_EQ(detect(m, &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(zuObjDetector_SetSizeLimits(handle, 100, 327), 0);  // q = 81, q / 2 = 40
  ASSERT_EQ(detect(m, &count), 0);
  EXPECT_EQ(count, 1);
}

TEST_F(MaskShape, RejectedMasksGiveCountZero) {
  struct Case {
    const char* why;
    Mask mask;
  };
  Mask nine(40, 120);
  nine.fill(20, 20, 10, 18);
  Mask ten(40, 120);
  ten.fill(20, 20, 0, 119);  // a thin line: the top box is a line too, all filled
  Mask wideShape(120, 40);   // the figure lying down
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 120; ++c) wideShape.px[size_t(r) * 120 + c] = figure().px[size_t(c) * 40 + r];
  Mask solidTop = figure();
  solidTop.fill(3, 36, 0, 58);  // the upper half one filled block
  const Case cases[] = {
      {"all foreground 100 x 100", Mask(100, 100, 255)},
      {"all foreground 480 x 360", Mask(480, 360, 1)},
      {"all foreground 40 x 120", Mask(40, 120, 255)},
      {"empty", Mask(40, 120)},
      {"nine pixels", nine},
      {"a vertical line", ten},
      {"lying figure", wideShape},
      {"solid upper half", solidTop},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    int count = -1;
    ASSERT_EQ(detect(k.mask, &count), 0);
    EXPECT_EQ(count, 0);
  }
}

// A pole on a block: its moments fall in the window, but the upper half fills its bounding box.
TEST_F(MaskShape, SolidUpperHalfIsRejected) {
  Mask m(40, 120);
  m.fill(18, 21, 0, 58);
  m.fill(4, 35, 59, 119);
  int64_t X, Y, Q;
  moments(m, &X, &Y, &Q);
  EXPECT_EQ(X, 5928);
  EXPECT_EQ(Y, 51012);
  EXPECT_EQ(Q, 0);
  int count = -1;
  ASSERT_EQ(detect(m, &count), 0);
  EXPECT_EQ(count, 0);
  // Thinning the pole's top rows to a comb brings the fill to 100 x 176 / 236 = 74 %: accepted.
  for (int r = 0; r < 59; r += 2) m.fill(19, 20, r, r, 0);
  int verdict = 0;
  ASSERT_EQ(zuObjDetector_TestMaskShape(m.px.data(), 40, 120, 40, 0, 39, 0, 119, &verdict), 0);
  EXPECT_EQ(verdict, 1);
}

TEST_F(MaskShape, SizeGate) {
  struct Case {
    int width, height, limitB, result;
  };
  const Case cases[] = {
      {481, 100, 0, 1}, {100, 361, 0, 1}, {480, 360, 0, 0}, {60, 99, 400, 1},
      {49, 100, 400, 1}, {50, 100, 400, 0}, {1, 1, 0, 0},   {1, 1, 4, 0},
      {1, 1, 8, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width * 10000 + k.height);
    if (k.limitB > 0) {
      ASSERT_EQ(zuObjDetector_SetSizeLimits(handle, 1, k.limitB), 0);
    } else {
      handle->limitB = 0;  // not set
    }
    const Mask m(k.width, k.height, 255);
    int count = -1;
    EXPECT_EQ(detect(m, &count), k.result);
    EXPECT_EQ(count, k.result == 0 ? 0 : -1) << "a failure leaves the count";
  }
}

TEST_F(MaskShape, HostileInput) {
  const Mask m = figure();
  const uint8_t* px = m.px.data();
  int count = -1;
  for (int maxResults : {0, -1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(detect(m, &count, maxResults), 1) << maxResults;
    EXPECT_EQ(count, -1);
  }
  struct Image {
    const char* why;
    int width, height, rowStep;
  };
  const Image bad[] = {{"width 0", 0, 120, 40},     {"height 0", 40, 0, 40},
                       {"negative", -40, -120, 40}, {"row step short", 40, 120, 39},
                       {"negative step", 40, 120, -40}, {"huge", INT_MAX, INT_MAX, INT_MAX}};
  for (const Image& k : bad) {
    SCOPED_TRACE(k.why);
    EXPECT_EQ(zuObjDetector_Detect(handle, 8, 0, px, k.width, k.height, k.rowStep, 1, out, 4,
                                   &count),
              1);
    EXPECT_EQ(count, -1);
  }
  int verdict = -1;
  struct Region {
    int x0, x1, y0, y1;
  };
  for (const Region r : {Region{-1, 10, 0, 10}, Region{0, 40, 0, 10}, Region{5, 4, 0, 10},
                         Region{0, 10, -1, 10}, Region{0, 10, 0, 120}, Region{0, 10, 9, 8}}) {
    EXPECT_EQ(zuObjDetector_TestMaskShape(px, 40, 120, 40, r.x0, r.x1, r.y0, r.y1, &verdict), 1);
    EXPECT_EQ(verdict, -1);
  }
  EXPECT_EQ(zuObjDetector_TestMaskShape(nullptr, 40, 120, 40, 0, 1, 0, 1, &verdict), 1);
  EXPECT_EQ(zuObjDetector_TestMaskShape(px, 40, 120, 40, 0, 1, 0, 1, nullptr), 1);
  EXPECT_EQ(zuObjDetector_TestMaskShape(px, 40, 120, 20, 0, 1, 0, 1, &verdict), 1);
  ZuRect rects[2];
  EXPECT_EQ(zuObjDetector_DetectMaskShape(px, 40, 120, 40, 0, rects, 0, &count), -2);
  EXPECT_EQ(zuObjDetector_DetectMaskShape(px, 40, 120, 40, 0, nullptr, 2, &count), -2);
  EXPECT_EQ(zuObjDetector_DetectMaskShape(px, 40, 120, 40, 0, rects, 2, nullptr), -2);
  EXPECT_EQ(zuObjDetector_DetectMaskShape(nullptr, 40, 120, 40, 0, rects, 2, &count), -1);
  EXPECT_EQ(zuObjDetector_DetectMaskShape(px, 40, 120, 40, 0, rects, 2, &count), 1);
  EXPECT_EQ(count, 1);
}

}  // namespace
