// The image tests of the fall classifier: the orientation gate on hand-set gradients and on
// frames run through the per-frame storage, the object-below veto around each of its bounds,
// the outline circle fit and the head-circle veto on synthetic outlines, the silhouette grid on
// a table of silhouettes, and hostile input for every function.
#include "FallDetection/zuFallVetoes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fall_fixture.h"

namespace {

class FallVetoTest : public FallFixture {
 protected:
  void SetUp() override {
    FallFixture::SetUp();
    ready();
  }
  void ready() {
    settings()->prop1101 = 2;
    ASSERT_EQ(setInt(1100, 1), 1);
    ASSERT_EQ(detector()->usable, 1);
    ASSERT_NE(detector()->accumulator, nullptr);
  }
  cv::Mat labels() { return view(common()->objectLabels); }
  // Appends an object whose blob and measured blob have the box, with the label's pixels counted
  // in the label image; returns its index.
  int addPainted(int id, ZuRect box) {
    const int i = addObject(id, box);
    zuObject* o = object(i);
    o->measuredBlob.box = box;
    o->blob.pixelCount = cv::countNonZero(labels() == id + 1);
    o->measuredBlob.pixelCount = o->blob.pixelCount;
    return i;
  }
  int gate(int i) { return zuFallDetector_OrientationGate(detector(), object(i)); }
  int below(int i) { return zuFallDetector_ObjectBelowVeto(detector(), object(i)); }
  int head(int i) { return zuFallDetector_HeadCircleVeto(detector(), object(i)); }
  int grid(int i) { return zuFallDetector_SilhouetteGridVeto(detector(), object(i)); }
};

ZuRect rectOf(const cv::Rect& r) { return ZuRect{r.x, r.y, r.width, r.height}; }

// ---- orientation gate -----------------------------------------------------------------------

// The gradient images of the frame, cleared, for cases that set their pixels by hand.
class OrientationGateTest : public FallVetoTest {
 protected:
  ZuImage *gx = nullptr, *gy = nullptr;
  void SetUp() override {
    FallVetoTest::SetUp();
    inst.startFrame();
    ASSERT_EQ(zuCommonStorage_GetGradientX8(inst.data, &gx), 1);
    ASSERT_EQ(zuCommonStorage_GetGradientY8(inst.data, &gy), 1);
    view(gx).setTo(0);
    view(gy).setTo(0);
  }
  // Pixels of the object of id 7 along row 20, one per gradient pair.
  int objectWith(const std::vector<std::pair<int, int>>& grads) {
    for (size_t k = 0; k < grads.size(); ++k) {
      const int col = 10 + static_cast<int>(k);
      view(gx).at<int8_t>(20, col) = static_cast<int8_t>(grads[k].first);
      view(gy).at<int8_t>(20, col) = static_cast<int8_t>(grads[k].second);
      labels().at<uint16_t>(20, col) = 8;
    }
    return addPainted(7, ZuRect{0, 0, 200, 100});
  }
  static std::vector<std::pair<int, int>> times(int n, std::pair<int, int> g) {
    return std::vector<std::pair<int, int>>(static_cast<size_t>(n), g);
  }
  static std::vector<std::pair<int, int>> join(std::vector<std::vector<std::pair<int, int>>> v) {
    std::vector<std::pair<int, int>> out;
    for (auto& p : v) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(OrientationGateTest, ThreeStrongestDirectionsAgainstEightyPercent) {
  // Bins by hand: (0, 80) and (80, 0) fall into bin 16 of the two histograms; (-53, 80) gives
  // 64 x -53 / 80 = -42.4, truncated -42, (86 >> 3) = bin 10; (-51, 80) gives -40.8, truncated
  // -40, bin 11 (rounding down would put it in bin 10 with the previous one); (-64, 65) gives
  // bin 8; (40, 40) and (-50, 50) are diagonal.
  struct Case {
    std::vector<std::pair<int, int>> grads;
    int pass;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{}, 1, "no strong edge at all"},
      {times(5, {32, 0}), 1, "32^2 + 0 = 1024 is not strong"},
      {times(5, {0, 80}), 0, "one direction"},
      {join({times(3, {0, 80}), times(3, {80, 0}), times(3, {40, 40})}), 0,
       "vertical, horizontal and diagonal: three directions"},
      {join({times(2, {0, 80}), times(2, {80, 0}), times(2, {40, 40}), times(2, {-64, 65}),
             times(2, {-53, 80})}),
       1, "five directions of 2: 6 of 10"},
      {join({times(3, {-51, 80}), times(3, {-53, 80}), times(2, {0, 80}), times(2, {80, 0})}), 1,
       "truncating division: bins 11, 10, 16 hold 8 of 10"},
      {join({times(3, {-51, 80}), times(3, {-53, 80}), times(2, {0, 80}), times(2, {80, 0}),
             times(1, {-64, 65})}),
       1, "the same with one more pixel: 8 of 11"},
      {join({times(4, {-51, 80}), times(3, {-53, 80}), times(2, {0, 80}), times(1, {80, 0})}), 0,
       "4 + 3 + 2 of 10"},
      {join({times(3, {40, 40}), times(3, {0, 80}), times(3, {80, 0}), times(1, {-64, 65})}), 0,
       "the diagonal count is a direction: 3 + 3 + 3 of 10"},
      {join({times(2, {40, -40}), times(2, {-50, 50}), times(2, {0, 80}), times(2, {80, 0}),
             times(2, {-64, 65}), times(2, {-53, 80})}),
       1, "mixed-sign diagonals count together: 4 + 2 + 2 of 12"},
      {join({times(2, {0, -80}), times(2, {0, 80}), times(2, {-80, 0}), times(2, {100, -1}),
             times(2, {-64, 65})}),
       0, "signs of the larger component do not matter: bins 16, 16, 8"},
  };
  for (const Case& c : cases) {
    view(gx).setTo(0);
    view(gy).setTo(0);
    labels().setTo(0);
    zuObjectList_RemoveAll(common()->objectList);
    const int i = objectWith(c.grads);
    EXPECT_EQ(gate(i), c.pass) << c.why;
  }
}

TEST_F(OrientationGateTest, OnlyTheObjectsLabelInsideItsBoxCounts) {
  // Strong vertical edges everywhere; the object's own pixels carry a spread of directions.
  view(gx).setTo(80);
  const int i = objectWith(join({times(2, {0, 80}), times(2, {80, 0}), times(2, {40, 40}),
                                 times(2, {-64, 65}), times(2, {-53, 80})}));
  EXPECT_EQ(gate(i), 1);
  labels()(cv::Rect(100, 50, 30, 30)).setTo(99);  // another object's pixels
  EXPECT_EQ(gate(i), 1);
  labels()(cv::Rect(250, 150, 30, 30)).setTo(8);  // its label outside its box
  EXPECT_EQ(gate(i), 1);
  labels()(cv::Rect(150, 50, 30, 30)).setTo(8);  // inside: 900 pixels of one direction
  EXPECT_EQ(gate(i), 0);
}

// Frames run through the per-frame storage: the gradients come from the smoothed luminance.
class OrientationGateFrameTest : public FallVetoTest {
 protected:
  cv::Mat luma() { return inst.planes[0]; }
  int run(const cv::Mat& silhouette, ZuRect box) {
    labels().setTo(0);
    labels().setTo(5, silhouette);
    inst.startFrame();
    zuObjectList_RemoveAll(common()->objectList);
    return gate(addPainted(4, box));
  }
};

TEST_F(OrientationGateFrameTest, FewEdgeDirectionsFailManyPass) {
  cv::Mat mask(H, W, CV_8U, cv::Scalar(0));
  const cv::Rect body(120, 60, 60, 120);
  mask(cv::Rect(110, 50, 80, 140)).setTo(255);  // the silhouette, a little beyond the body
  const ZuRect box{110, 50, 80, 140};

  luma().setTo(60);
  EXPECT_EQ(run(mask, box), 1) << "a flat frame has no strong edge";

  luma()(body).setTo(200);  // an upright box: vertical and horizontal edges only
  EXPECT_EQ(run(mask, box), 0);

  luma().setTo(60);
  for (int x = body.x; x < body.x + body.width; x += 12)  // vertical stripes: one direction
    luma()(cv::Rect(x, body.y, 6, body.height)).setTo(200);
  EXPECT_EQ(run(mask, box), 0);

  luma().setTo(60);
  cv::circle(luma(), cv::Point(150, 120), 45, cv::Scalar(120), cv::FILLED);  // every direction
  EXPECT_EQ(run(mask, box), 1);

  luma().setTo(60);  // a soft texture of blobs in many directions
  for (int k = 0; k < 12; ++k)
    cv::circle(luma(), cv::Point(125 + (k % 3) * 25, 65 + (k / 3) * 30), 9, cv::Scalar(110),
               cv::FILLED);
  EXPECT_EQ(run(mask, box), 1);
}

// ---- object-below veto ----------------------------------------------------------------------

TEST_F(FallVetoTest, ObjectBelowVetoBounds) {
  // The object: box (100, 50, 40, 40), 1000 pixels, centroid row 70. The other object by default
  // lies just below it: box (100, 80, 40, 40), 1200 pixels, centroid row 100. Column overlap
  // min(140, 140) - 1 - 100 = 39 > 28; rows: 80 <= min(90, 120) - 1 + 8 = 97.
  struct Case {
    ZuRect box, other;
    int otherPixels;
    float otherCentroidY;
    int veto;
    const char* why;
  };
  const ZuRect me{100, 50, 40, 40};
  const ZuRect low{100, 80, 40, 40};
  const std::vector<Case> cases = {
      {me, low, 1200, 100, 1, "a person just below"},
      {me, {110, 80, 40, 40}, 1200, 100, 1, "columns 110..139: overlap 29 > 28"},
      {me, {111, 80, 40, 40}, 1200, 100, 0, "columns 111..139: overlap 28"},
      {me, {70, 80, 41, 40}, 1200, 100, 0, "from the left: 110 - 1 - 100 = 9"},
      {me, low, 1112, 100, 1, "0.9 x 1112 = 1000.8"},
      {me, low, 1111, 100, 0, "0.9 x 1111 = 999.9"},
      {me, low, 1200, 70, 1, "centroid on the same row"},
      {me, low, 1200, 69.5f, 0, "centroid above"},
      {me, {100, 97, 40, 40}, 1200, 110, 1, "97 <= 89 + 8"},
      {me, {100, 98, 40, 40}, 1200, 110, 0, "98 > 89 + 8"},
      {me, {100, 30, 40, 100}, 1200, 80, 1, "a taller one around it"},
      {{100, 50, 50, 30}, {100, 70, 50, 40}, 1200, 90, 0, "h / w = 0.6"},
      {{100, 50, 50, 31}, {100, 70, 50, 40}, 1200, 90, 1, "h / w = 0.62"},
      {{100, 50, 40, 55}, {100, 90, 40, 40}, 1200, 110, 1, "h / w = 1.375"},
      {{100, 50, 40, 56}, {100, 90, 40, 40}, 1200, 110, 0, "h / w = 1.4"},
      {me, low, 1200, std::numeric_limits<float>::quiet_NaN(), 0, "NaN centroid"},
      {me, {INT_MAX - 5, 80, INT_MAX, INT_MAX}, INT_MAX, 100, 0, "huge box far right"},
      {me, {-1000000, -1000000, INT_MAX, INT_MAX}, INT_MAX, 100, 1, "huge box around it"},
  };
  for (const Case& c : cases) {
    zuObjectList_RemoveAll(common()->objectList);
    const int i = addObject(3, c.box);
    object(i)->blob.pixelCount = 1000;
    object(i)->blob.centroidY = 70;
    const int j = addObject(9, c.other);
    object(j)->blob.pixelCount = c.otherPixels;
    object(j)->blob.centroidY = c.otherCentroidY;
    EXPECT_EQ(below(i), c.veto) << c.why;
  }
}

TEST_F(FallVetoTest, ObjectBelowIgnoresTheObjectItself) {
  const int i = addObject(3, ZuRect{100, 50, 40, 40});
  object(i)->blob.pixelCount = 0;  // 0.9 x 0 >= 0 would veto against itself
  object(i)->blob.centroidY = 70;
  EXPECT_EQ(below(i), 0);
  zuObject copy = *object(i);  // a copy of the record is the same object
  EXPECT_EQ(zuFallDetector_ObjectBelowVeto(detector(), &copy), 0);
  const int j = addObject(4, ZuRect{100, 80, 40, 40});
  object(j)->blob.centroidY = 100;
  EXPECT_EQ(below(i), 1);
  EXPECT_EQ(below(j), 0) << "the lower one has nobody below it";
}

// ---- head-circle veto -----------------------------------------------------------------------

class HeadCircleTest : public FallVetoTest {
 protected:
  struct Fit {
    int ok, x, y, r;
  };
  Fit fit(int i) {
    Fit f{-9, -9, -9, -9};
    f.ok = zuFallDetector_FitOutlineCircle(detector(), object(i), &f.x, &f.y, &f.r);
    return f;
  }
  int disc(int id, cv::Point centre, int radius) {
    cv::circle(labels(), centre, radius, cv::Scalar(id + 1), cv::FILLED);
    return addPainted(id, ZuRect{centre.x - radius, centre.y - radius, 2 * radius + 1,
                                 2 * radius + 1});
  }
};

TEST_F(HeadCircleTest, DiscHighInTheFrameGivesItsCircleAndVetoes) {
  // Discs whose bottom row lies at most at H / 3 = 80.
  struct Case {
    cv::Point centre;
    int radius;
  };
  for (const Case& c : {Case{{160, 40}, 20}, Case{{90, 50}, 16}, Case{{250, 34}, 24},
                        Case{{200, 30}, 12}}) {
    labels().setTo(0);
    zuObjectList_RemoveAll(common()->objectList);
    const int i = disc(2, c.centre, c.radius);
    const Fit f = fit(i);
    const std::string where = "centre " + std::to_string(c.centre.x) + "," +
                              std::to_string(c.centre.y) + " radius " + std::to_string(c.radius);
    ASSERT_EQ(f.ok, 1) << where;
    EXPECT_NEAR(f.x, c.centre.x, 6) << where;
    EXPECT_NEAR(f.y, c.centre.y, 6) << where;
    EXPECT_GE(f.r, c.radius - 6) << where;
    EXPECT_LE(f.r, c.radius + 6) << where;
    EXPECT_EQ(head(i), 1) << where;
  }
}

TEST_F(HeadCircleTest, OnlyObjectsInTheTopThirdAreTested) {
  int i = disc(2, cv::Point(160, 60), 20);  // bottom row 80 = H / 3
  EXPECT_EQ(object(i)->measuredBlob.box.y + object(i)->measuredBlob.box.height, 81);
  object(i)->measuredBlob.box.height = 40;  // y + h = 80
  EXPECT_EQ(head(i), 1);
  object(i)->measuredBlob.box.height = 41;  // y + h = 81
  EXPECT_EQ(head(i), 0);

  labels().setTo(0);
  zuObjectList_RemoveAll(common()->objectList);
  i = disc(2, cv::Point(160, 150), 20);  // the same head low in the frame
  const Fit f = fit(i);
  ASSERT_EQ(f.ok, 1);
  EXPECT_NEAR(f.x, 160, 6);
  EXPECT_NEAR(f.y, 150, 6) << "the fit itself has no gate";
  EXPECT_EQ(head(i), 0);
}

TEST_F(HeadCircleTest, CircleLargerThanASixthOfTheFrameDoesNotVeto) {
  const int i = disc(2, cv::Point(160, 34), 46);  // cut by the frame top; bottom row 80
  object(i)->measuredBlob.box = ZuRect{114, 0, 93, 81};
  object(i)->measuredBlob.box.height = 80;
  const Fit f = fit(i);
  ASSERT_EQ(f.ok, 1);
  EXPECT_GT(f.r, H / 6);
  EXPECT_LE(f.r, 52);
  EXPECT_EQ(head(i), 0);
}

TEST_F(HeadCircleTest, RingIsFoundButHoldsTooFewLabelPixels) {
  // A ring of radius 20 and width 3: the last run of each row is its right arc, so the left
  // points trace the inner edge and the right points the outer one; both have the centre.
  cv::circle(labels(), cv::Point(160, 40), 19, cv::Scalar(3), 3);
  const int i = addPainted(2, ZuRect{139, 19, 43, 43});
  const Fit f = fit(i);
  ASSERT_EQ(f.ok, 1);
  EXPECT_NEAR(f.x, 160, 6);
  EXPECT_NEAR(f.y, 40, 6);
  EXPECT_GT(f.r, 0);
  // The ring's share of the disc: about (20^2 - 17^2) / 20^2 = 28 % < 39 %.
  EXPECT_EQ(head(i), 0);
}

TEST_F(HeadCircleTest, TallThinRectangleGivesNoHeadInsideItsOutline) {
  const cv::Rect body(150, 8, 12, 70);  // bottom row 77
  labels()(body).setTo(3);
  const int i = addPainted(2, rectOf(body));
  const Fit f = fit(i);
  ASSERT_EQ(f.ok, 1);
  // A circle inside the outline would have a radius of at most half the width (6).
  const bool inside = f.r > 0 && f.r <= body.width / 2 && f.x - f.r >= body.x &&
                      f.x + f.r <= body.x + body.width;
  EXPECT_FALSE(inside) << f.x << "," << f.y << " r " << f.r;
}

TEST_F(HeadCircleTest, NoOutlineGivesRadiusZero) {
  // Labels that touch column 0 and the last column give no outline point at all.
  labels()(cv::Rect(0, 0, W, 40)).setTo(3);
  int i = addPainted(2, ZuRect{0, 0, W, 40});
  Fit f = fit(i);
  EXPECT_EQ(f.ok, 1);
  EXPECT_EQ(f.r, 0);
  EXPECT_EQ(head(i), 0);
  // One row of outline has no pair to vote.
  labels().setTo(0);
  labels()(cv::Rect(100, 4, 20, 1)).setTo(3);
  f = fit(i);
  EXPECT_EQ(f.ok, 1);
  EXPECT_EQ(f.r, 0);
  EXPECT_EQ(head(i), 0);
}

TEST_F(HeadCircleTest, WorksOnSmallAndOddFrames) {
  // Tiny and odd sizes: every walk stays inside the accumulator and ends.
  for (cv::Size size : {cv::Size(8, 6), cv::Size(34, 18), cv::Size(2, 2), cv::Size(162, 10)}) {
    TearDown();
    start(size.width, size.height);
    ready();
    labels().setTo(3);
    labels()(cv::Rect(0, 0, 1, size.height)).setTo(0);
    const int i = addPainted(2, ZuRect{0, 0, size.width, size.height});
    const Fit f = fit(i);
    EXPECT_EQ(f.ok, 1) << size;
    EXPECT_GE(f.r, 0) << size;
    EXPECT_GE(head(i), 0);
  }
}

// ---- silhouette-grid veto -------------------------------------------------------------------

TEST_F(FallVetoTest, SilhouetteGridTable) {
  // A box of 90 x 60 at (100, 150) (shape 66, height 25 % of 240) unless the case says other;
  // its thirds are columns 100..129, 130..159, 160..189 and rows 150..169, 170..189, 190..209.
  struct Case {
    const char* name;
    ZuRect box;
    std::vector<cv::Rect> fill;  // label pixels
    int veto;
  };
  const ZuRect b{100, 150, 90, 60};
  const std::vector<Case> cases = {
      {"a lying body below an empty top strip", b, {cv::Rect(100, 175, 90, 35)}, 0},
      {"a full box: top 255", b, {cv::Rect(100, 150, 90, 60)}, 1},
      {"a full top row on a thin post", b,
       {cv::Rect(100, 150, 90, 20), cv::Rect(140, 170, 10, 40)}, 1},
      {"top 90 %, sides below empty", b, {cv::Rect(100, 150, 90, 18), cv::Rect(130, 170, 30, 40)},
       1},
      {"top 90 %, sides below 30 % full", b,
       {cv::Rect(100, 150, 90, 18), cv::Rect(130, 170, 30, 40), cv::Rect(100, 198, 30, 12),
        cv::Rect(160, 198, 30, 12)},
       0},
      {"a pedestal: middle column full below, nothing beside it (feet lower: see below)", b,
       {cv::Rect(130, 170, 30, 40)}, 1},
      {"the pedestal with 25 % feet on both sides", b,
       {cv::Rect(130, 170, 30, 40), cv::Rect(100, 195, 30, 10), cv::Rect(160, 195, 30, 10)}, 0},
      {"upper two rows 95 %", b, {cv::Rect(100, 152, 90, 38)}, 1},
      {"bottom-middle full, bottom corners 15 %", b,
       {cv::Rect(130, 190, 30, 20), cv::Rect(100, 207, 30, 3), cv::Rect(160, 207, 30, 3),
        cv::Rect(100, 175, 30, 15), cv::Rect(160, 175, 30, 15)},
       1},
      {"bottom-middle full, bottom corners 25 %", b,
       {cv::Rect(130, 190, 30, 20), cv::Rect(100, 205, 30, 5), cv::Rect(160, 205, 30, 5),
        cv::Rect(100, 175, 30, 15), cv::Rect(160, 175, 30, 15)},
       0},
      {"upper two rows 72 %, bottom-middle 90 %, bottom-left empty", b,
       {cv::Rect(100, 161, 90, 9), cv::Rect(100, 170, 90, 20), cv::Rect(130, 190, 30, 18),
        cv::Rect(160, 190, 30, 10)},
       1},
      {"the same with half of the bottom-left filled", b,
       {cv::Rect(100, 161, 90, 9), cv::Rect(100, 170, 90, 20), cv::Rect(130, 190, 30, 18),
        cv::Rect(160, 190, 30, 10), cv::Rect(100, 190, 30, 10)},
       0},
      {"shape 50: not tested", ZuRect{100, 150, 120, 60}, {cv::Rect(100, 150, 120, 60)}, 0},
      {"shape 51", ZuRect{100, 150, 117, 60}, {cv::Rect(100, 150, 117, 60)}, 1},
      {"shape 98", ZuRect{100, 100, 61, 60}, {cv::Rect(100, 100, 61, 60)}, 1},
      {"shape 100: not tested", ZuRect{100, 100, 60, 60}, {cv::Rect(100, 100, 60, 60)}, 0},
      {"height 95: 39 %", ZuRect{10, 100, 150, 95}, {cv::Rect(10, 100, 150, 95)}, 1},
      {"height 96: 40 %, not tested", ZuRect{10, 100, 150, 96}, {cv::Rect(10, 100, 150, 96)}, 0},
      {"box past the right and bottom edges: cells clipped", ZuRect{260, 210, 90, 60},
       {cv::Rect(260, 210, 60, 30)}, 1},
      {"box left of column 0: the cells that start there count 0", ZuRect{-30, 150, 90, 60},
       {cv::Rect(0, 150, 60, 60)}, 1},
      {"box wholly outside", ZuRect{400, 300, 90, 60}, {}, 0},
      {"an empty box", b, {}, 0},
  };
  for (const Case& c : cases) {
    labels().setTo(0);
    for (const cv::Rect& r : c.fill) labels()(r).setTo(6);
    zuObjectList_RemoveAll(common()->objectList);
    const int i = addObject(5, c.box);
    EXPECT_EQ(grid(i), c.veto) << c.name;
  }
}

TEST_F(FallVetoTest, SilhouetteGridCountsOnlyTheObjectsLabel) {
  const ZuRect b{100, 150, 90, 60};
  labels()(cv::Rect(100, 150, 90, 60)).setTo(9);  // another object fills the box
  labels()(cv::Rect(100, 175, 90, 35)).setTo(6);  // this one lies in its lower part
  const int i = addObject(5, b);
  EXPECT_EQ(grid(i), 0);
  labels()(cv::Rect(100, 150, 90, 20)).setTo(6);
  EXPECT_EQ(grid(i), 1);
}

TEST_F(FallVetoTest, LyingEllipseIsNotVetoed) {
  cv::ellipse(labels(), cv::Point(145, 180), cv::Size(45, 30), 0, 0, 360, cv::Scalar(6),
              cv::FILLED);
  const int i = addObject(5, ZuRect{100, 150, 91, 61});
  EXPECT_EQ(grid(i), 0);
}

// ---- hostile input --------------------------------------------------------------------------

TEST_F(FallVetoTest, HostileInputForEveryFunction) {
  labels()(cv::Rect(100, 20, 40, 40)).setTo(3);
  inst.startFrame();
  const int i = addPainted(2, ZuRect{100, 20, 40, 40});
  zuObject base = *object(i);
  int x = 0, y = 0, r = 0;
  auto fitOf = [&](zuFallDetector* d, const zuObject* o) {
    return zuFallDetector_FitOutlineCircle(d, o, &x, &y, &r);
  };
  auto all = [&](zuFallDetector* d, const zuObject* o) {
    return std::vector<int>{zuFallDetector_OrientationGate(d, o),
                            zuFallDetector_ObjectBelowVeto(d, o),
                            zuFallDetector_HeadCircleVeto(d, o),
                            zuFallDetector_SilhouetteGridVeto(d, o), fitOf(d, o)};
  };
  const std::vector<int> none = {0, 0, 0, 0, 0};
  EXPECT_EQ(all(nullptr, &base), none);
  EXPECT_EQ(all(detector(), nullptr), none);
  zuFallDetector unbound{};
  EXPECT_EQ(all(&unbound, &base), none);
  zuFallDetector notReady = *detector();
  notReady.usable = 0;
  EXPECT_EQ(all(&notReady, &base), none);
  EXPECT_EQ(zuFallDetector_FitOutlineCircle(detector(), &base, nullptr, &y, &r), 0);
  EXPECT_EQ(zuFallDetector_FitOutlineCircle(detector(), &base, &x, nullptr, &r), 0);
  EXPECT_EQ(zuFallDetector_FitOutlineCircle(detector(), &base, &x, &y, nullptr), 0);

  // Objects of no paintable id.
  for (int id : {-1, 65535, INT_MAX, INT_MIN}) {
    zuObject o = base;
    o.id = id;
    EXPECT_EQ(zuFallDetector_OrientationGate(detector(), &o), 0) << id;
    EXPECT_EQ(zuFallDetector_HeadCircleVeto(detector(), &o), 0) << id;
    EXPECT_EQ(zuFallDetector_SilhouetteGridVeto(detector(), &o), 0) << id;
    EXPECT_EQ(fitOf(detector(), &o), 0) << id;
  }

  // Boxes outside the frame, empty, negative or huge: no pixels, no veto; the fit still runs
  // over the label image.
  const std::vector<ZuRect> boxes = {
      {-100, -100, 50, 50}, {W, H, 40, 40},       {100, 20, 0, 40},
      {100, 20, 40, 0},     {100, 20, -40, -40},   {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},       {0, 0, INT_MAX, INT_MAX},
      {-5, -5, W + 10, 30},
  };
  for (const ZuRect& box : boxes) {
    zuObject o = base;
    o.blob.box = box;
    o.measuredBlob.box = box;
    const std::string what = std::to_string(box.x) + "," + std::to_string(box.y) + " " +
                             std::to_string(box.width) + "x" + std::to_string(box.height);
    const int g = zuFallDetector_OrientationGate(detector(), &o);
    EXPECT_TRUE(g == 0 || g == 1) << what;
    EXPECT_EQ(zuFallDetector_ObjectBelowVeto(detector(), &o), 0) << what;
    const int hc = zuFallDetector_HeadCircleVeto(detector(), &o);
    EXPECT_TRUE(hc == 0 || hc == 1) << what;
    const int sg = zuFallDetector_SilhouetteGridVeto(detector(), &o);
    EXPECT_TRUE(sg == 0 || sg == 1) << what;
    EXPECT_EQ(fitOf(detector(), &o), 1) << what;
    EXPECT_GE(r, 0) << what;
  }

  // A missing or unfit label image.
  ZuImage* saved = common()->objectLabels;
  ZuImage* wrong = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&wrong, W, H, IPL_DEPTH_8U, 1), 1);
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W / 2, H, IPL_DEPTH_16U, 1), 1);
  for (ZuImage* img : {static_cast<ZuImage*>(nullptr), wrong, small}) {
    common()->objectLabels = img;
    EXPECT_EQ(zuFallDetector_OrientationGate(detector(), &base), 0);
    EXPECT_EQ(zuFallDetector_HeadCircleVeto(detector(), &base), 0);
    EXPECT_EQ(zuFallDetector_SilhouetteGridVeto(detector(), &base), 0);
    EXPECT_EQ(fitOf(detector(), &base), 0);
  }
  common()->objectLabels = saved;
  zuImageAlloc_Release(&wrong);
  zuImageAlloc_Release(&small);

  // A missing or short accumulator.
  zuFallDetector noAcc = *detector();
  noAcc.accumulator = nullptr;
  EXPECT_EQ(fitOf(&noAcc, &base), 0);
  EXPECT_EQ(zuFallDetector_HeadCircleVeto(&noAcc, &base), 0);
  noAcc = *detector();
  noAcc.accumulatorSize = W * H - 1;
  EXPECT_EQ(fitOf(&noAcc, &base), 0);

  // A missing object list: nobody below.
  zuObjectList* list = common()->objectList;
  common()->objectList = nullptr;
  EXPECT_EQ(zuFallDetector_ObjectBelowVeto(detector(), &base), 0);
  common()->objectList = list;

  // Unavailable gradients: the per-frame storage missing.
  zuCommonStorage* storage = common()->storage;
  common()->storage = nullptr;
  EXPECT_EQ(zuFallDetector_OrientationGate(detector(), &base), 0);
  common()->storage = storage;
  EXPECT_EQ(zuFallDetector_OrientationGate(detector(), &base), 1);
}

}  // namespace
