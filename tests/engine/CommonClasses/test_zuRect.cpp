/*
 * Checks the rectangle helpers, in which a rectangle is an origin plus a size and its right and
 * bottom edges are the first column and row outside. The pair tests push one table through the
 * variants that return a ZuRect, write a zuBlob or take optional operands, so these have to agree.
 * The functions that write a zuBlob must also reset its colour code to 0, and the tests set it to
 * something else beforehand. The remaining tables pin the rounding and range behaviour of
 * inflating and scaling and the conversion from a zuBBox with inclusive edges.
 */
#include "CommonClasses/zuRect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>

#include <opencv2/core/types_c.h>

#include "CommonClasses/zuBBox.h"
#include "ObjectDetection/zuBlob.h"

namespace {

bool sameRect(const ZuRect& a, const ZuRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

::testing::AssertionResult rectIs(const ZuRect& got, const ZuRect& want) {
  if (sameRect(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got {" << got.x << ", " << got.y << ", " << got.width
                                       << ", " << got.height << "}, want {" << want.x << ", "
                                       << want.y << ", " << want.width << ", " << want.height
                                       << "}";
}

TEST(ZuRectLayout, MatchesOpenCvRectAndPoint) {
  EXPECT_EQ(sizeof(ZuRect), sizeof(CvRect));
  EXPECT_EQ(offsetof(ZuRect, x), offsetof(CvRect, x));
  EXPECT_EQ(offsetof(ZuRect, y), offsetof(CvRect, y));
  EXPECT_EQ(offsetof(ZuRect, width), offsetof(CvRect, width));
  EXPECT_EQ(offsetof(ZuRect, height), offsetof(CvRect, height));
  EXPECT_EQ(sizeof(ZuPoint), sizeof(CvPoint));
  EXPECT_EQ(offsetof(ZuPoint, y), offsetof(CvPoint, y));
  // With the box at offset 0, a blob and its box have the same address.
  EXPECT_EQ(offsetof(zuBlob, box), 0u);
}

TEST(ZuRectCorners, TopLeftBottomRightAndBack) {
  const ZuRect r{3, -4, 10, 7};
  const ZuPoint tl = zuRect_TopLeft(r);
  const ZuPoint br = zuRect_BottomRight(r);
  EXPECT_EQ(tl.x, 3);
  EXPECT_EQ(tl.y, -4);
  // 3 + 10 = 13 and -4 + 7 = 3; no 1 is subtracted, so FromPoints gets the size back by plain
  // subtraction.
  EXPECT_EQ(br.x, 13);  // first column outside
  EXPECT_EQ(br.y, 3);
  EXPECT_TRUE(rectIs(zuRect_FromPoints(tl, br), r));

  ZuPoint p{0, 0};
  zuRect_GetTopLeft(&p, &r);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, -4);
  zuRect_GetBottomRight(&p, &r);
  EXPECT_EQ(p.x, 13);
  EXPECT_EQ(p.y, 3);

  ZuRect copy{0, 0, 0, 0};
  zuRect_Copy(&r, &copy);
  EXPECT_TRUE(rectIs(copy, r));
}

// Expected results for a and b; all of them must hold with the operands of the intersection and
// overlap tests swapped as well.
struct PairCase {
  ZuRect a, b;
  ZuRect intersection;
  int overlaps;
  ZuRect unionRect;
  const char* why;
};

// Touching rectangles keep a position with one zero size: for columns, x = max(0, 10) = 10 and
// width = min(10, 15) - 10 = 0. With a gap the width would be min(10, 16) - 11 = -1, and the
// result is all zeroes instead. Neither counts as an overlap.
const PairCase kPairCases[] = {
    {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, 1, {0, 0, 15, 15}, "partial overlap"},
    {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, 1, {0, 0, 10, 10}, "b inside a"},
    {{0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5}, 0, {0, 0, 15, 10}, "touching columns"},
    {{0, 0, 10, 10}, {0, 10, 5, 5}, {0, 10, 5, 0}, 0, {0, 0, 10, 15}, "touching rows"},
    {{0, 0, 10, 10}, {11, 0, 5, 5}, {0, 0, 0, 0}, 0, {0, 0, 16, 10}, "one column apart"},
    {{20, 20, 5, 5}, {0, 0, 3, 3}, {0, 0, 0, 0}, 0, {0, 0, 25, 25}, "b up-left of a"},
    {{-5, -5, 10, 10}, {0, 0, 10, 10}, {0, 0, 5, 5}, 1, {-5, -5, 15, 15}, "negative origin"},
    {{4, 4, 1, 1}, {4, 4, 1, 1}, {4, 4, 1, 1}, 1, {4, 4, 1, 1}, "same pixel"},
};

TEST(ZuRectPairs, IntersectionOverlapAndUnion) {
  for (const PairCase& c : kPairCases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(rectIs(zuRect_Intersect(c.a, c.b), c.intersection));
    EXPECT_TRUE(rectIs(zuRect_Intersect(c.b, c.a), c.intersection));
    EXPECT_EQ(zuRect_Overlaps(&c.a, &c.b), c.overlaps);
    EXPECT_EQ(zuRect_Overlaps(&c.b, &c.a), c.overlaps);
    EXPECT_TRUE(rectIs(zuRect_Union(c.a, c.b), c.unionRect));

    zuBlob blob{};
    // The output starts with values that occur in no expected result, so a field left unwritten
    // fails the comparison.
    blob.box = {99, 99, 99, 99};
    blob.color.colorCode = 0x7eadbeef;
    zuRect_GetIntersection(&c.a, &c.b, &blob);
    EXPECT_TRUE(rectIs(blob.box, c.intersection));
    EXPECT_EQ(blob.color.colorCode, 0);

    blob.color.colorCode = 7;
    zuRect_GetUnion(&c.a, &c.b, &blob);
    EXPECT_TRUE(rectIs(blob.box, c.unionRect));
    EXPECT_EQ(blob.color.colorCode, 0);

    ZuRect out{1, 2, 3, 4};
    EXPECT_EQ(zuRect_UnionOpt(&out, &c.a, &c.b), &out);
    EXPECT_TRUE(rectIs(out, c.unionRect));
  }
}

TEST(ZuRectPairs, IntersectionInPlaceOfFirstOperand) {
  zuBlob blob{};
  blob.box = {0, 0, 10, 10};
  blob.color.colorCode = 5;
  const ZuRect b{5, 5, 10, 10};
  // The output is also the first operand, so both operands must be read before anything is
  // written. If x became 5 first, the right edge would be taken as 5 + 10 = 15 and the width would
  // come out as 10 instead of 5.
  zuRect_GetIntersection(&blob.box, &b, &blob);
  EXPECT_TRUE(rectIs(blob.box, ZuRect{5, 5, 5, 5}));
  EXPECT_EQ(blob.color.colorCode, 0);

  zuBlob other{};
  other.box = {0, 0, 4, 4};
  other.color.colorCode = 5;
  const ZuRect a{2, 2, 4, 4};
  zuRect_GetUnion(&a, &other.box, &other);  // second operand in place
  EXPECT_TRUE(rectIs(other.box, ZuRect{0, 0, 6, 6}));
}

TEST(ZuRectPairs, UnionOptWithMissingOperands) {
  const ZuRect a{1, 2, 3, 4};
  const ZuRect b{-1, 0, 2, 2};
  ZuRect out{9, 9, 9, 9};
  // A missing operand leaves the other one unchanged; it does not count as an empty rectangle at
  // the origin, which would pull the union to {0, 0, 4, 6}.
  EXPECT_EQ(zuRect_UnionOpt(&out, &a, nullptr), &out);
  EXPECT_TRUE(rectIs(out, a));
  EXPECT_EQ(zuRect_UnionOpt(&out, nullptr, &b), &out);
  EXPECT_TRUE(rectIs(out, b));
  EXPECT_EQ(zuRect_UnionOpt(&out, nullptr, nullptr), &out);
  EXPECT_TRUE(rectIs(out, ZuRect{0, 0, 0, 0}));
  EXPECT_EQ(zuRect_UnionOpt(nullptr, &a, &b), nullptr);
}

TEST(ZuRectInflate, OddGrowthGoesRightAndDown) {
  // The origin moves by half the growth, truncated toward zero, and the size takes all of it. For
  // 3 the origin moves 3 / 2 = 1 to 9 and the width becomes 23, so the right edge goes from 30 to
  // 32. The size is not clamped at 0.
  struct Case {
    ZuRect in;
    int dw, dh;
    ZuRect out;
    const char* why;
  } cases[] = {
      {{10, 10, 20, 20}, 3, 3, {9, 9, 23, 23}, "odd growth: one left, two right"},
      {{10, 10, 20, 20}, 4, 6, {8, 7, 24, 26}, "even growth: symmetric"},
      {{10, 10, 20, 20}, -2, -2, {11, 11, 18, 18}, "shrink symmetric"},
      {{10, 10, 20, 20}, -3, -3, {11, 11, 17, 17}, "odd shrink: half truncated toward zero"},
      {{0, 0, 1, 1}, -4, 0, {2, 0, -3, 1}, "width may go negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ZuRect r = c.in;
    zuRect_Inflate(&r, c.dw, c.dh);
    EXPECT_TRUE(rectIs(r, c.out));
  }
}

TEST(ZuRectScale, TruncatesTowardZeroAndStaysInRange) {
  // Each of the four fields is scaled and truncated alone, so {3, 3, 5, 5} at 0.5 ends at column 3
  // although its scaled right edge is 4. Converting an out-of-range or NaN float to int is
  // undefined in C++, so these rows require the limits of int and 0.
  struct Case {
    ZuRect in;
    float sx, sy;
    ZuRect out;
    const char* why;
  } cases[] = {
      {{10, 20, 30, 40}, 0.5f, 1.5f, {5, 30, 15, 60}, "exact products"},
      {{3, 3, 5, 5}, 0.5f, 0.5f, {1, 1, 2, 2}, "halves truncated down"},
      {{-3, -5, 7, 7}, 0.5f, 0.5f, {-1, -2, 3, 3}, "negatives truncated toward zero"},
      {{7, 9, 11, 13}, 2.0f, 0.0f, {14, 0, 22, 0}, "zero factor"},
      {{1, 1, -1, 1}, 1e30f, 1e30f, {INT_MAX, INT_MAX, INT_MIN, INT_MAX}, "beyond int range"},
      {{1, 2, 3, 4}, std::numeric_limits<float>::quiet_NaN(), 1.0f, {0, 2, 0, 4}, "NaN factor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ZuRect r = c.in;
    zuRect_Scale(&r, c.sx, c.sy);
    EXPECT_TRUE(rectIs(r, c.out));
  }
}

TEST(ZuRectFromBBox, UsesLeftColumnFirstRowAndBoxSize) {
  zuBBox box;
  // Both edges belong to the box: the width is 14 - 10 + 1 = 5, the height 29 - 20 + 1 = 10, and y
  // comes from bRow.
  zuBBox_Set(&box, /*tRow=*/29, /*bRow=*/20, /*lCol=*/10, /*rCol=*/14);
  zuBlob blob{};
  blob.color.colorCode = 3;
  zuRect_FromBBox(&blob, &box);
  EXPECT_TRUE(rectIs(blob.box, ZuRect{10, 20, 5, 10}));
  EXPECT_EQ(blob.color.colorCode, 0);

  zuBBox_Set(&box, /*tRow=*/20, /*bRow=*/29, /*lCol=*/14, /*rCol=*/10);  // both pairs swapped
  zuRect_FromBBox(&blob, &box);
  // The origin is still lCol and bRow as given. The swapped rows keep the height of 10, while the
  // swapped columns give a width of 0.
  EXPECT_TRUE(rectIs(blob.box, ZuRect{14, 29, 0, 10}));
}

}  // namespace
