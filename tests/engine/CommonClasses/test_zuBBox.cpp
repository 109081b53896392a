/*
 * Checks the inclusive 16-bit box helpers against expected results worked out by hand. Most tests
 * walk a table of cases and call the helper once or more per row, with boxes written as brace
 * lists in the field order right, left, first row, last row. That order is itself pinned by the
 * layout test, so every table depends on it. Box results are compared through boxIs, plain numbers
 * directly, and the centre weight partly against a separate reference formula.
 */
#include "CommonClasses/zuBBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

::testing::AssertionResult boxIs(const zuBBox& got, const zuBBox& want) {
  // A byte comparison is enough because the four 16-bit fields fill the box without padding, which
  // the layout test confirms.
  if (std::memcmp(&got, &want, sizeof(zuBBox)) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got {r " << got.m_i_rCol << ", l " << got.m_i_lCol << ", b " << got.m_i_bRow
         << ", t " << got.m_i_tRow << "}, want {r " << want.m_i_rCol << ", l " << want.m_i_lCol
         << ", b " << want.m_i_bRow << ", t " << want.m_i_tRow << "}";
}

// Four different values make any swap of two fields visible; the brace-initialised boxes below
// would silently change meaning if the order moved.
TEST(ZuBBoxLayout, FieldsSitRightLeftFirstRowLastRow) {
  zuBBox box;
  zuBBox_Set(&box, /*tRow=*/4, /*bRow=*/3, /*lCol=*/2, /*rCol=*/1);
  int16_t words[4];
  // This has to stop the test on a mismatch, since the copy below reads exactly eight bytes from
  // the box.
  ASSERT_EQ(sizeof(box), sizeof(words));
  std::memcpy(words, &box, sizeof(words));
  EXPECT_EQ(words[0], 1);  // right column
  EXPECT_EQ(words[1], 2);  // left column
  EXPECT_EQ(words[2], 3);  // first row
  EXPECT_EQ(words[3], 4);  // last row
}

// The last column is x + width - 1, so x 10 with width 30 ends at 39. Width 0 at x 0 ends at -1,
// and 40000 is stored as 40000 - 65536 = -25536.
TEST(ZuBBoxFromRect, InclusiveBoundsTruncatedTo16Bits) {
  struct Case {
    ZuRect rect;
    zuBBox box;
    int width, height;
    const char* why;
  } cases[] = {
      {{5, 7, 1, 1}, {5, 5, 7, 7}, 1, 1, "one pixel"},
      {{10, 20, 30, 40}, {39, 10, 20, 59}, 30, 40, "ordinary"},
      {{0, 0, 0, 0}, {-1, 0, 0, -1}, 0, 2, "empty rectangle: width 0, rows swapped"},
      {{40000, 0, 1, 1}, {-25536, -25536, 0, 0}, 1, 1, "column beyond 16 bits wraps"},
  };
  for (const Case& c : cases) {
    // Adds the row's description to any failure reported in this iteration.
    SCOPED_TRACE(c.why);
    // The 9s expose a field that the conversion leaves unwritten.
    zuBBox b{9, 9, 9, 9};
    zuBBox_FromRect(&b, &c.rect);
    EXPECT_TRUE(boxIs(b, c.box));
    EXPECT_EQ(zuBBox_Width(&b), c.width);
    EXPECT_EQ(zuBBox_Height(&b), c.height);
  }
}

// Width stops at 0 when the columns are swapped (10 - 14 + 1 = -3), while height uses the distance
// between the rows, so 20 and 29 give 10 in either order. A span of 65536 no longer fits 16 bits
// and becomes 0.
TEST(ZuBBoxSize, WidthHeightAreaAndCentre) {
  struct Case {
    zuBBox box;  // {rCol, lCol, bRow, tRow}
    int width, height, area, centerCol;
    const char* why;
  } cases[] = {
      {{14, 10, 20, 29}, 5, 10, 50, 12, "ordinary"},
      {{14, 10, 29, 20}, 5, 10, 50, 12, "rows swapped: height forgiven"},
      {{10, 11, 0, 0}, 0, 1, 0, 10, "left = right + 1: width 0"},
      {{10, 14, 0, 3}, 0, 4, 0, 12, "columns swapped: width 0, area 0"},
      {{0, -3, 0, 0}, 4, 1, 4, -1, "centre truncated toward zero"},
      {{32767, -32768, 0, 0}, 0, 1, 0, 0, "full 16-bit span wraps to 0 width"},
      {{200, 100, -32768, 32767}, 101, 0, 0, 150, "height 65536 truncates to 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(zuBBox_Width(&c.box), c.width);
    EXPECT_EQ(zuBBox_Height(&c.box), c.height);
    EXPECT_EQ(zuBBox_Area(&c.box), c.area);
    EXPECT_EQ(zuBBox_CenterCol(&c.box), c.centerCol);
  }
}

// Bounds are inclusive, so boxes that share only pixel (10, 10) intersect in a one-pixel box.
// Without a common pixel the result is 0 and the output is zeroed, not left at its earlier 1s.
TEST(ZuBBoxPairs, UnionMergeAndIntersect) {
  struct Case {
    zuBBox a, b;
    zuBBox unionBox;
    int intersects;
    zuBBox common;
    const char* why;
  } cases[] = {
      // {rCol, lCol, bRow, tRow}
      {{10, 0, 0, 10}, {15, 5, 5, 15}, {15, 0, 0, 15}, 1, {10, 5, 5, 10}, "overlap"},
      {{10, 0, 0, 10}, {20, 10, 10, 20}, {20, 0, 0, 20}, 1, {10, 10, 10, 10}, "share a corner"},
      {{10, 0, 0, 10}, {20, 11, 0, 10}, {20, 0, 0, 10}, 0, {0, 0, 0, 0}, "b right of a"},
      {{10, 0, 0, 10}, {10, 0, 11, 20}, {10, 0, 0, 20}, 0, {0, 0, 0, 0}, "b below a"},
      {{10, 5, 5, 10}, {4, 0, 5, 10}, {10, 0, 5, 10}, 0, {0, 0, 0, 0}, "b left of a"},
      {{10, 5, 5, 10}, {10, 5, 0, 4}, {10, 5, 0, 10}, 0, {0, 0, 0, 0}, "b above a"},
      {{20, 0, 0, 20}, {8, 4, 6, 9}, {20, 0, 0, 20}, 1, {8, 4, 6, 9}, "b inside a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zuBBox u{1, 1, 1, 1};
    zuBBox_Union(&c.a, &c.b, &u);
    EXPECT_TRUE(boxIs(u, c.unionBox));
    // Merge grows its first argument in place, so it works on a copy and the row stays intact for
    // the intersections below.
    zuBBox m = c.a;
    zuBBox_Merge(&m, &c.b);
    EXPECT_TRUE(boxIs(m, c.unionBox));

    zuBBox out{1, 1, 1, 1};
    EXPECT_EQ(zuBBox_Intersect(&c.a, &c.b, &out), c.intersects);
    EXPECT_TRUE(boxIs(out, c.common));
    // Swapping the operands must change neither the result nor the common box.
    EXPECT_EQ(zuBBox_Intersect(&c.b, &c.a, &out), c.intersects);
    EXPECT_TRUE(boxIs(out, c.common));
  }
}

// The output may be the first operand itself: its left column and first row rise from 0 to 5, the
// other two bounds stay.
TEST(ZuBBoxPairs, IntersectIntoAnOperand) {
  zuBBox a{10, 0, 0, 10};
  const zuBBox b{15, 5, 5, 15};
  EXPECT_EQ(zuBBox_Intersect(&a, &b, &a), 1);
  EXPECT_TRUE(boxIs(a, zuBBox{10, 5, 5, 10}));
}

// With a column margin of 5, columns 10..20 grow to 5..25, so a box starting at 25 is near and one
// starting at 26 is not. A margin of 50 stops at 0 instead of reaching -40, which keeps a box
// ending at -3 out.
TEST(ZuBBoxNear, MarginsGrowTheFirstBoxClampedAtZero) {
  const zuBBox a{20, 10, 10, 20};  // columns 10..20, rows 10..20
  struct Case {
    zuBBox b;
    int colMargin, rowMargin;
    int near;
    const char* why;
  } cases[] = {
      {{30, 25, 12, 14}, 5, 0, 1, "reaches the grown right column"},
      {{30, 26, 12, 14}, 5, 0, 0, "one past the grown right column"},
      {{5, 0, 12, 14}, 5, 0, 1, "reaches the grown left column"},
      {{4, 0, 12, 14}, 5, 0, 0, "one short of the grown left column"},
      {{15, 12, 23, 30}, 0, 3, 1, "reaches the grown last row"},
      {{15, 12, 24, 30}, 0, 3, 0, "below the grown last row"},
      {{15, 12, 0, 6}, 0, 4, 1, "reaches the grown first row"},
      {{15, 12, 0, 5}, 0, 4, 0, "above the grown first row"},
      {{-3, -8, 12, 14}, 50, 0, 0, "grown left column stops at 0"},
      {{15, 12, -9, -1}, 0, 50, 0, "grown first row stops at 0"},
      {{15, 12, 0, 0}, 0, 50, 1, "row 0 is reached"},
      {{15, 12, 14, 16}, 0, 0, 1, "overlap without margins"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(zuBBox_IsNear(&a, &c.b, c.colMargin, c.rowMargin), c.near);
  }
}

TEST(ZuBBoxContains, InclusiveAllowsSharedEdgesStrictNeedsMargin) {
  const zuBBox a{20, 10, 10, 20};
  struct Case {
    zuBBox b;
    int inclusive, strict;
    const char* why;
  } cases[] = {
      {{20, 10, 10, 20}, 1, 0, "the box itself"},
      {{19, 11, 11, 19}, 1, 1, "one pixel margin all round"},
      {{19, 11, 11, 20}, 1, 0, "shares the last row"},
      {{21, 11, 11, 19}, 0, 0, "sticks out on the right"},
      {{19, 9, 11, 19}, 0, 0, "sticks out on the left"},
      {{19, 11, 9, 19}, 0, 0, "sticks out above"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A last argument of 1 accepts shared edges; 0 demands a free pixel on every side, so a box
    // equal to the outer one passes only the first call.
    EXPECT_EQ(zuBBox_Contains(&a, &c.b, 1), c.inclusive);
    EXPECT_EQ(zuBBox_Contains(&a, &c.b, 0), c.strict);
  }
}

// Reference weight straight from the definition, for a box whose centre is (cx, cy).
float referenceWeight(int fw, int fh, int cx, int cy, float minWeight) {
  // Offsets are fractions of the frame size, so the distance limits hold for any resolution; fw /
  // 2 is an integer division.
  const double dx = double(fw / 2 - cx) / fw;
  const double dy = double(fh / 2 - cy) / fh;
  const double d = std::hypot(dx, dy);
  if (d < 0.15) return 1.0f;
  if (d > 0.5) return minWeight;
  // At d = 0.325 half of the 0.35 wide slope is used up: 1 - 0.5 * 0.8 = 0.6 for a minimum weight
  // of 0.2.
  return float(1.0 - (d - 0.15) / 0.35 * (1.0 - minWeight));
}

TEST(ZuBBoxCenterWeight, FallsLinearlyFromCentreToBorder) {
  const float minW = 0.2f;
  struct Case {
    int fw, fh;
    zuBBox box;
    float want;
    const char* why;
  } cases[] = {
      {1000, 1000, {510, 490, 490, 510}, 1.0f, "centred"},
      {1000, 1000, {100, 0, 0, 100}, minW, "corner (d about 0.64)"},
      {1000, 1000, {0, 0, 0, 0}, minW, "top-left pixel (d about 0.707)"},
      {1000, 1000, {175, 175, 500, 500}, 0.6f, "d = 0.325: halfway"},
      {1000, 1000, {350, 350, 500, 500}, 1.0f, "d = 0.15 exactly: still full weight"},
      {1000, 1000, {0, 0, 500, 500}, minW, "d = 0.5 exactly: minWeight"},
      {640, 480, {300, 200, 100, 140}, referenceWeight(640, 480, 250, 120, minW), "off-centre"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The slope meets both plateaus without a jump, so rounding at exactly 0.15 or 0.5 stays
    // within the tolerance whichever branch is taken.
    EXPECT_NEAR(zuBBox_CenterWeight(c.fw, c.fh, &c.box, minW), c.want, 1e-5f);
  }
}

TEST(ZuBBoxCenterWeight, FrameWithoutAreaGivesMinWeight) {
  const zuBBox box{10, 0, 0, 10};
  for (int fw : {0, -4, 100}) {
    // Both heights are unusable, so even width 100 has no area. The pair -4 and -1 has a positive
    // product and must still give the minimum weight.
    for (int fh : {0, -1}) {
      const float w = zuBBox_CenterWeight(fw, fh, &box, 0.3f);
      EXPECT_FALSE(std::isnan(w));
      EXPECT_FLOAT_EQ(w, 0.3f);
    }
  }
  // Covers a zero width with a valid height, a pair the loops do not reach.
  EXPECT_FLOAT_EQ(zuBBox_CenterWeight(0, 100, &box, 0.3f), 0.3f);
}

}  // namespace
