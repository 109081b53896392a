// The NPD detector on small models built here: the node test, the integer window score with its
// thresholds and tree limit, the offset table, the scan geometry and the built-in empty models.
#include "FaceDetection/zuFaceDetectorNpd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "npd_fixture.h"

namespace {

// --- the node test ---------------------------------------------------------------------------

TEST(NpdDetector, NodeTestComparesTheRatioWithTheCutPoints) {
  // One node with cut points (lower, upper): the right child when
  // lower <= value < upper + 1, value = 256 p1 / (p1 + p2), 255 when p2 = 0, 128 when both are 0.
  const struct {
    int lower, upper, p1, p2;
    int left;
    const char* why;
  } cases[] = {
      {100, 150, 0, 0, 0, "both black: 128, inside 100..150"},
      {130, 200, 0, 0, 1, "both black: 128, below 130"},
      {0, 127, 0, 0, 1, "both black: 128, above 127"},
      {0, 255, 10, 0, 0, "p2 = 0: 255, below 256"},
      {0, 254, 10, 0, 1, "p2 = 0: 255, not below 255"},
      {255, 255, 10, 0, 0, "p2 = 0: 255 reaches the lower cut 255"},
      {0, 0, 0, 50, 0, "p1 = 0: value 0, inside 0..0"},
      {1, 255, 0, 50, 1, "p1 = 0: value 0, below 1"},
      {128, 255, 100, 100, 0, "equal pixels: exactly 128"},
      {129, 255, 100, 100, 1, "equal pixels: below 129"},
      {0, 192, 150, 50, 0, "192 is inside 0..192"},
      {0, 191, 150, 50, 1, "192 is not below 192"},
      {64, 64, 1, 3, 0, "256 / 4 = 64 exactly"},
      {0, 63, 1, 3, 1, "64 is not below 64"},
      {0, 255, 255, 255, 0, "white on white: 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    NpdModelBuilder b;
    b.addStump(0, 1, static_cast<uint8_t>(c.lower), static_cast<uint8_t>(c.upper), 1.0, 1.0, 0.0);
    const zuNpdModel m = b.model();
    EXPECT_EQ(zuFaceDetectorNpd_GoesLeft(&m, 0, c.p1, c.p2), c.left);
  }
}

// --- the window score ------------------------------------------------------------------------

class NpdWindow : public ::testing::Test {
 protected:
  static constexpr int kStep = 32;  // row step of the window buffer
  void SetUp() override {
    zuFaceDetectorNpd_Init(&detector);
    window.assign(kStep * 20, 0);
  }
  void TearDown() override { zuFaceDetectorNpd_Release(&detector); }
  void attach(const zuNpdModel* m) {
    zuFaceDetectorNpd_SetModel(&detector, m);
    ASSERT_EQ(zuFaceDetectorNpd_Prepare(&detector, kStep, 20, 20), 1);
  }
  // Grey value v at column c, row r of the window.
  void put(int c, int r, uint8_t v) { window[r * kStep + c] = v; }

  zuFaceDetectorNpd detector{};
  std::vector<uint8_t> window;
};

TEST_F(NpdWindow, OffsetTableCountsTheWindowColumnByColumn) {
  NpdModelBuilder b;
  b.addStump(0, 1, 0, 255, 1.0, 1.0, 0.0);
  const zuNpdModel m = b.model();
  attach(&m);
  for (int c = 0; c < 20; ++c)
    for (int r = 0; r < 20; ++r) ASSERT_EQ(detector.offsets[c * 20 + r], r * kStep + c);
  // Leaves and thresholds in millionths, rounded by adding one half and truncating toward zero.
  NpdModelBuilder conv;
  conv.addStump(0, 1, 0, 255, 0.25, -0.3, -0.1);
  const zuNpdModel mc = conv.model();
  attach(&mc);
  EXPECT_EQ(detector.leafValues[0], 250000);
  EXPECT_EQ(detector.leafValues[1], -299999);  // -299999.5 truncated
  EXPECT_EQ(detector.thresholds[0], -99999);
}

TEST_F(NpdWindow, ThePointIndexIsColumnTimesBasePlusRow) {
  // The node compares pixel index 3 x 20 + 7 (column 3, row 7) with index 0: a bright first
  // point sends the window to the left leaf (+1), a dark one to the right leaf (-1).
  NpdModelBuilder b;
  b.addStump(3 * 20 + 7, 0, 0, 200, 1.0, -1.0, 0.0);
  const zuNpdModel m = b.model();
  attach(&m);
  put(0, 0, 10);
  int64_t score = 0;
  put(3, 7, 250);  // 256 x 250 / 260 = 246 >= 201: left
  EXPECT_EQ(zuFaceDetectorNpd_ScoreWindow(&detector, window.data(), 1, &score), 1);
  EXPECT_EQ(score, 1000000);
  put(3, 7, 0);
  put(7, 3, 250);  // the transposed pixel does not count
  EXPECT_EQ(zuFaceDetectorNpd_ScoreWindow(&detector, window.data(), 1, &score), 0);
}

TEST_F(NpdWindow, IntegerScoreThresholdsAndTreeLimit) {
  // Tree 0 always takes its left leaf (+0.25, threshold -0.1); tree 1 its right leaf (-0.5,
  // threshold -0.2). Both black pixels give 128: below the lower cut 200 of the first stump
  // (left), inside the cut points 0..200 of the second (right).
  NpdModelBuilder b;
  b.addStump(0, 1, 200, 255, 0.25, 9.0, -0.1);
  b.addStump(0, 1, 0, 200, 9.0, -0.5, -0.2);
  const zuNpdModel m = b.model();
  attach(&m);
  int64_t score = 0;
  ASSERT_EQ(zuFaceDetectorNpd_ScoreWindow(&detector, window.data(), 1, &score), 1);
  EXPECT_EQ(score, 250000 + 99999) << "running score minus the first threshold";
  // After tree 1 the sum is -250000, below -199999: rejected.
  EXPECT_EQ(zuFaceDetectorNpd_ScoreWindow(&detector, window.data(), 2, &score), 0);

  // With tree 1 at -0.3 (-299999) the sum -49999 passes -199999: score -49999 + 199999.
  NpdModelBuilder pass;
  pass.addStump(0, 1, 200, 255, 0.25, 9.0, -0.1);
  pass.addStump(0, 1, 0, 200, 9.0, -0.3, -0.2);
  const zuNpdModel mp = pass.model();
  attach(&mp);
  ASSERT_EQ(zuFaceDetectorNpd_ScoreWindow(&detector, window.data(), 2, &score), 1);
  EXPECT_EQ(score, -49999 + 199999);
}

TEST_F(NpdWindow, ATreeWalksItsSplitNodesToALeaf) {
  // Root node 0: left to node 1, right to leaf 2. Node 1: left leaf 0, right leaf 1.
  NpdModelBuilder b;
  b.beginTree(0.0);
  b.addNode(0, 1, 0, 127, 1, ~2);   // p(0) vs p(1)
  b.addNode(2, 3, 0, 127, ~0, ~1);  // p(2) vs p(3)
  b.addLeaf(3.0);
  b.addLeaf(2.0);
  b.addLeaf(1.0);
  const zuNpdModel m = b.model();
  attach(&m);
  const struct {
    uint8_t p0, p1, p2, p3;
    int64_t score;
  } cases[] = {
      {200, 10, 200, 10, 3000000},  // 251 > 128: left, left
      {200, 10, 10, 200, 2000000},  // left, then 12 < 128: right
      {10, 200, 200, 10, 1000000},  // right at the root: leaf 2
  };
  for (const auto& c : cases) {
    put(0, 0, c.p0);  // index 0: column 0, row 0
    put(0, 1, c.p1);  // index 1: column 0, row 1
    put(0, 2, c.p2);
    put(0, 3, c.p3);
    int64_t score = 0;
    ASSERT_EQ(zuFaceDetectorNpd_ScoreWindow(&detector, window.data(), 1, &score), 1);
    EXPECT_EQ(score, c.score);
  }
}

// --- the scan ----------------------------------------------------------------------------------

struct ScanCase {
  int width, height, minSize, maxSize;
  double stepFactor;
  int stepRule;
  size_t count;
  const char* why;
};

TEST(NpdDetector, ScanGeometryOfAModelThatAcceptsEveryWindow) {
  NpdModelBuilder b;
  b.addStump(0, 1, 0, 255, 1.0, 1.0, 0.0);  // every window passes with score 1
  const zuNpdModel m = b.model();
  // Counts by hand: scales s0, s0 x 1.2, ... below s1; positions 0, p, ... up to the scaled side
  // minus 20; p = 2, or 1 above scale 2 (rule 0) or from the third scale on (rule 1).
  const ScanCase cases[] = {
      {30, 30, 0, 30, 1.0, 0, 36 + 9 + 1, "scales 1, 1.2, 1.44: sides 30, 25, 20"},
      {30, 40, 0, 100, 1.0, 0, 6 * 11 + 3 * 7 + 1 * 4, "maximum cut to the smaller side"},
      {60, 60, 45, 60, 1.0, 0, 49 + 9, "scales 2.25 and 2.7 step by 1"},
      {60, 60, 45, 60, 1.0, 1, 16 + 4, "rule 1: the first two scales step by 2"},
      {30, 30, 20, 24, 0.1, 0, 121, "a step of 0.2 pixel scans every pixel"},
      {30, 30, 20, 24, std::numeric_limits<double>::quiet_NaN(), 0, 121, "NaN step factor"},
      {30, 30, 20, 24, 1e300, 0, 1, "a huge step: the first position only"},
      {30, 30, 31, 40, 1.0, 0, 0, "minimum above the smaller side"},
      {30, 30, 10, 20, 1.0, 0, 0, "minimum and maximum at most 20: no scan"},
      {19, 30, 0, 30, 1.0, 0, 0, "narrower than the window"},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> image(static_cast<size_t>(c.width) * c.height, 90);
    std::vector<zuNpdDetection> out(3, zuNpdDetection{1, 2, 3, 4.0});
    npdScan(&m, image.data(), c.width, c.height, c.width, &out, c.minSize, c.maxSize, 0,
            c.stepFactor, c.stepRule);
    EXPECT_EQ(out.size(), c.count);
  }
}

TEST(NpdDetector, DetectionRecordsAreInInputPixelsInScanOrder) {
  NpdModelBuilder b;
  b.addStump(0, 1, 0, 255, 0.5, 0.5, 0.25);
  const zuNpdModel m = b.model();
  const int step = 48;  // rows wider than the image
  std::vector<uint8_t> image(static_cast<size_t>(step) * 30, 77);
  std::vector<zuNpdDetection> out;
  npdScan(&m, image.data(), 30, 30, step, &out, 0, 30);
  ASSERT_EQ(out.size(), 46u);
  // Scale 1: 6 x 6 windows of side 20 at 0, 2, .., 10, rows first then columns.
  EXPECT_EQ(out[0].x, 0);
  EXPECT_EQ(out[1].x, 2);
  EXPECT_EQ(out[6].y, 2);
  EXPECT_EQ(out[35].x, 10);
  EXPECT_EQ(out[35].y, 10);
  EXPECT_EQ(out[35].size, 20);
  // Scale 1.2: positions 0, 2, 4 of the 25 x 25 copy at (int)(x x 1.2): 0, 2, 4; side 24.
  EXPECT_EQ(out[37].x, 2);
  EXPECT_EQ(out[38].x, 4);
  EXPECT_EQ(out[44].y, 4);
  EXPECT_EQ(out[44].size, 24);
  // Scale 1.44: one window of side (int)28.8.
  EXPECT_EQ(out[45].x, 0);
  EXPECT_EQ(out[45].size, 28);
  for (const zuNpdDetection& r : out) EXPECT_DOUBLE_EQ(r.score, 0.25);  // 0.5 - 0.25
}

TEST(NpdDetector, FindsTheWindowsOfABrightSquareOnTheScaledCopies) {
  // Column 10, row 10 of the window (index 210) bright against column 0, row 0 (index 0).
  NpdModelBuilder b;
  b.addStump(210, 0, 0, 200, 1.0, -1.0, 0.0);
  const zuNpdModel m = b.model();
  std::vector<uint8_t> image(40 * 40, 20);
  for (int y = 20; y < 24; ++y)
    for (int x = 16; x < 20; ++x) image[y * 40 + x] = 250;
  std::vector<zuNpdDetection> out;
  npdScan(&m, image.data(), 40, 40, 40, &out, 0, 24);
  // Scale 1 only (24 / 20 = 1.2 is the end scale): windows whose pixel (10, 10) is inside
  // x 16..19, y 20..23 at even positions: x in {6, 8}, y in {10, 12}.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].x, 6);
  EXPECT_EQ(out[0].y, 10);
  EXPECT_EQ(out[3].x, 8);
  EXPECT_EQ(out[3].y, 12);
}

TEST(NpdDetector, TreeLimitZeroOrOutsideTheCountUsesEveryTree) {
  // Tree 0 passes every window, tree 1 rejects every window.
  NpdModelBuilder b;
  b.addStump(0, 1, 0, 255, 1.0, 1.0, 0.0);
  b.addStump(0, 1, 0, 255, -5.0, -5.0, 0.0);
  const zuNpdModel m = b.model();
  const struct {
    int limit;
    size_t count;
  } cases[] = {{1, 36}, {2, 0}, {0, 0}, {-3, 0}, {7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::vector<uint8_t> image(30 * 30, 60);
    std::vector<zuNpdDetection> out;
    npdScan(&m, image.data(), 30, 30, 30, &out, 20, 24, c.limit);
    EXPECT_EQ(out.size(), c.count);
  }
}

TEST(NpdDetector, WithoutAModelTheOutputIsUntouched) {
  std::vector<uint8_t> image(30 * 30, 60);
  std::vector<zuNpdDetection> out(2, zuNpdDetection{5, 6, 7, 0.5});
  npdScan(nullptr, image.data(), 30, 30, 30, &out, 0, 30);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].x, 5);
}

TEST(NpdDetector, HostileImagesAndModelsFindNothing) {
  NpdModelBuilder b;
  b.addStump(0, 1, 0, 255, 1.0, 1.0, 0.0);
  const zuNpdModel good = b.model();
  NpdModelBuilder outside;
  outside.addStump(400, 1, 0, 255, 1.0, 1.0, 0.0);  // index 400 lies outside 20 x 20
  const zuNpdModel badPoint = outside.model();
  NpdModelBuilder child;
  child.addStump(0, 1, 0, 255, 1.0, 1.0, 0.0);
  child.leftChildren[0] = 5;  // no node 5
  const zuNpdModel badChild = child.model();
  std::vector<uint8_t> image(64 * 64, 60);
  const struct {
    const zuNpdModel* model;
    const uint8_t* pixels;
    int width, height, step;
    const char* why;
  } cases[] = {
      {&good, nullptr, 30, 30, 30, "null pixels"},
      {&good, image.data(), 30, 30, 29, "row step below the width"},
      {&good, image.data(), 0, 30, 30, "zero width"},
      {&good, image.data(), 30, -4, 30, "negative height"},
      {&badPoint, image.data(), 30, 30, 30, "a point outside the window"},
      {&badChild, image.data(), 30, 30, 30, "a child outside the node table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<zuNpdDetection> out(1, zuNpdDetection{1, 1, 1, 1.0});
    npdScan(c.model, c.pixels, c.width, c.height, c.step, &out, 0, 64);
    EXPECT_TRUE(out.empty());
  }
  EXPECT_EQ(zuFaceDetectorNpd_Init(nullptr), -2);
  EXPECT_EQ(zuFaceDetectorNpd_SetModel(nullptr, &good), -2);
  EXPECT_EQ(zuFaceDetectorNpd_Prepare(nullptr, 30, 0, 0), -2);
  zuFaceDetectorNpd_Detect(nullptr, image.data(), 30, 30, 30, nullptr, 0, 30, 0, 1.0, 0);
}

TEST(NpdDetector, PreparationIsKeptUntilTheRowStepOrTheModelChanges) {
  NpdModelBuilder b;
  b.addStump(0, 1, 0, 255, 1.0, 1.0, 0.0);
  const zuNpdModel m = b.model();
  zuFaceDetectorNpd d{};
  zuFaceDetectorNpd_Init(&d);
  EXPECT_EQ(zuFaceDetectorNpd_Prepare(&d, 40, 0, 0), 1) << "nothing to prepare without a model";
  EXPECT_EQ(d.offsets, nullptr);
  zuFaceDetectorNpd_SetModel(&d, &m);
  ASSERT_EQ(zuFaceDetectorNpd_Prepare(&d, 40, 20, 30), 1);
  EXPECT_EQ(d.stale, 0);
  EXPECT_EQ(d.offsets[1], 40) << "column 0, row 1";
  ASSERT_EQ(zuFaceDetectorNpd_Prepare(&d, 40, 25, 35), 1);
  EXPECT_EQ(d.minSize, 20) << "same row step, same model: nothing happens";
  ASSERT_EQ(zuFaceDetectorNpd_Prepare(&d, 64, 25, 35), 1);
  EXPECT_EQ(d.offsets[1], 64);
  EXPECT_EQ(d.minSize, 25);
  zuFaceDetectorNpd_SetModel(&d, &m);
  EXPECT_EQ(d.stale, 1);
  EXPECT_EQ(zuFaceDetectorNpd_Prepare(&d, 0, 0, 0), -1);
  zuFaceDetectorNpd_Release(&d);
}

// --- the built-in models -----------------------------------------------------------------------

TEST(NpdDetector, BuiltInModelsAreEmptyAndFindNothing) {
  const zuNpdModel* models[] = {&kZuNpdFaceModel1, &kZuNpdFaceModel2, &kZuNpdActivityModel};
  const int32_t sizes[] = {20, 24, 29, 35, 41, 50};
  std::vector<uint8_t> image(120 * 90);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37 % 251);
  for (const zuNpdModel* m : models) {
    ASSERT_EQ(m->scaleCount, 30);
    EXPECT_EQ(m->treeCount, 0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m->windowSizes[k], sizes[k]);
    for (int k = 1; k < 30; ++k)
      EXPECT_NEAR(m->windowSizes[k], 20.0 * std::pow(1.2, k), 0.5) << k;
    std::vector<zuNpdDetection> out(1, zuNpdDetection{1, 1, 1, 1.0});
    npdScan(m, image.data(), 120, 90, 120, &out, 0, 90);
    EXPECT_TRUE(out.empty()) << "emptied, and nothing found";
  }
}

}  // namespace
