// The fall features measured on the frame's images: the remembered downward motion above the
// head where the person was, the head-height match, the edge balance, the lower-half motion peak
// and the size against the expected person, with a table of hostile input for each step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "FallDetection/zuFallImageFeatures.h"
#include "ObjectDetection/zuSceneModel.h"
#include "fall_fixture.h"

namespace {

class FallImageFeatures : public FallFixture {
 protected:
  zuFallObjectState state = kZuFallNewRecord;
  float f[kZuFallFeatureCount] = {};

  void SetUp() override {
    FallFixture::SetUp();
    settings()->prop1101 = 2;
    ASSERT_EQ(setInt(1100, 1), 1);
    ASSERT_EQ(detector()->usable, 1);
    inst.startFrame();
    common()->clock.nowMs = 100000;
    // One quiet motion update creates the down-motion maps (10 x 10 cells of 32 x 24 pixels).
    ZuImage* history = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&history, W, H, IPL_DEPTH_16U, 1), 1);
    view(history).setTo(0);
    ASSERT_EQ(zuFallDetector_UpdateCellMotion(detector(), history, common()->clock.nowMs), 1);
    zuImageAlloc_Release(&history);
    view(detector()->downMotionMaskedMap).setTo(0);
  }
  uint32_t now() const { return inst.data->commonData->clock.nowMs; }
  cv::Mat labels() { return view(common()->objectLabels); }
  cv::Mat downMap() { return view(detector()->downMotionMaskedMap); }
  zuSceneModel* model() { return inst.storage->ext->sceneModel; }
  void dropModel() {
    settings()->perspective3dEnabled = 0;
    ASSERT_EQ(zuSceneModel_Fit(model()), 1);
    ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 0);
  }
  // The (width, height) a grid of the model holds at a point.
  static cv::Vec2w gridValue(const ZuImage* grid, int x, int y) {
    return view(grid).at<cv::Vec2w>(y, x);
  }
};

// ---- remembered downward motion above the head ---------------------------------------------

class MotionCover : public FallImageFeatures {
 protected:
  // A person box with a path of five entries 1 s apart, the newest now, whose boxes are pathBox
  // and whose points stand at the box's centre: the person has been still since its creation.
  int addPerson(ZuRect box, ZuRect pathBox, int pose = 0, uint32_t createdMsAgo = 4000) {
    const int i = addObject(4, box, kZuObjectConfirmed, 1.0f, 0, pose);
    zuObject* o = object(i);
    o->blob.centroidX = box.x + box.width / 2.0f;
    o->blob.centroidY = box.y + box.height / 2.0f;
    o->creationTime = now() - createdMsAgo;
    o->lastSeenTime = now();
    o->pathCount = 5;
    for (int k = 0; k < 5; ++k)
      o->path[k] = fallPathEntry(o, pathBox, now() - static_cast<uint32_t>(1000 * (4 - k)));
    return i;
  }
  // Cells (column c, row r) of the 10 x 10 map with value v.
  void cell(int c, int r, uint8_t v = 255) { downMap().at<uint8_t>(r, c) = v; }
  float cover(int i) {
    f[kZuFallFMotionCover] = -7.0f;
    EXPECT_EQ(zuFallDetector_FallMotionCover(detector(), object(i), &state, f), 1);
    return f[kZuFallFMotionCover];
  }
};

TEST_F(MotionCover, DownMotionAboveTheHeadOverThePath) {
  // Upright box 32 x 96 at (100, 100): k = 1, the region spans rows 4 .. 127, columns 100 .. 131.
  // The path box (100, 20, 32, 96) widened by 3 spans columns 97 .. 137 and rows 17 .. 121.
  const int i = addPerson({100, 100, 32, 96}, {100, 20, 32, 96});
  EXPECT_EQ(cover(i), 0.0f) << "no remembered motion";
  // Cells (3, 1) and (4, 1): columns 96 .. 159, rows 24 .. 47. Inside the region and the union:
  // 32 columns x 24 rows = 768 of the box's 3072 pixels; the identical path boxes count once.
  cell(3, 1);
  cell(4, 1);
  EXPECT_EQ(cover(i), 25.0f);
  // A cell below the region's last row adds nothing.
  cell(3, 6);
  EXPECT_EQ(cover(i), 25.0f);
}

TEST_F(MotionCover, PoseChoosesTheAspectBounds) {
  // A square 64 x 64 box at (100, 150), a = 1: k = 1.6 upright (region from row 48), k = 2.0
  // lying (region from row 22, 147 rows). Motion in cell row 1 (rows 24 .. 47) only.
  for (int c = 3; c <= 5; ++c) cell(c, 1);
  const int upright = addPerson({100, 150, 64, 64}, {100, 20, 64, 150}, 0);
  EXPECT_EQ(cover(upright), 0.0f) << "the motion lies above the upright region";
  object(upright)->pose = 2;
  // Columns 100 .. 163 x rows 24 .. 47 = 1536 of 4096 pixels.
  EXPECT_EQ(cover(upright), 37.0f);
}

TEST_F(MotionCover, AgeWindowAndPath) {
  // Motion of value v is trunc(58 (255 - v)) ms old; the object must have moved within 5 s of it.
  const struct {
    uint32_t stillMs;
    int pathCount;
    uint8_t value;
    float expected;
    const char* why;
  } cases[] = {
      {4000, 5, 255, 25.0f, "fresh motion, still for 4 s"},
      {9000, 5, 255, 0.0f, "still for 9 s, longer than fresh motion plus 5 s"},
      {9000, 5, 100, 25.0f, "motion 8990 ms old, still for 9 s"},
      {20000, 5, 100, 0.0f, "still for 20 s"},
      {4000, 1, 255, 0.0f, "a single path entry"},
      {4000, 0, 255, 0.0f, "no path"},
      {4000, 5, 0, 0.0f, "no motion"},
  };
  for (const auto& c : cases) {
    zuObjectList_RemoveAll(common()->objectList);
    const int i = addPerson({100, 100, 32, 96}, {100, 20, 32, 96}, 0, c.stillMs);
    object(i)->pathCount = c.pathCount;
    cell(3, 1, c.value);
    cell(4, 1, c.value);
    EXPECT_EQ(cover(i), c.expected) << c.why;
  }
}

TEST_F(MotionCover, HostileInput) {
  for (int c = 0; c < 10; ++c)
    for (int r = 0; r < 10; ++r) cell(c, r);
  const int big = std::numeric_limits<int32_t>::max();
  const struct {
    ZuRect box;
    float expected;
    const char* why;
  } cases[] = {
      {{100, 100, 0, 96}, 0.0f, "no width"},
      {{100, 100, 32, 0}, 0.0f, "no height"},
      {{100, 100, -32, 96}, 0.0f, "negative width"},
      {{100, -500, 32, 96}, 0.0f, "region above the frame"},
      {{100, 400, 32, 96}, 0.0f, "below the frame"},
      {{-500, 100, 32, 96}, 0.0f, "left of the frame"},
      {{0, 0, big, big}, 0.0f, "huge box: region of no rows"},
      {{-big, -big, big, big}, 0.0f, "huge box at the far corner"},
  };
  for (const auto& c : cases) {
    zuObjectList_RemoveAll(common()->objectList);
    const int i = addPerson(c.box, {100, 20, 32, 96});
    EXPECT_EQ(cover(i), c.expected) << c.why;
  }
  // Path entries with broken boxes are passed over.
  zuObjectList_RemoveAll(common()->objectList);
  int i = addPerson({100, 100, 32, 96}, {-big, -big, -5, big});
  EXPECT_EQ(cover(i), 0.0f);
  object(i)->path[3].boxX = big;
  object(i)->path[3].boxWidth = big;
  EXPECT_EQ(cover(i), 0.0f);

  // Not-a-number or crossed aspect bounds.
  zuObjectList_RemoveAll(common()->objectList);
  i = addPerson({100, 100, 32, 48}, {100, 20, 32, 96});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  detector()->aspectBounds[0] = nan;
  detector()->aspectBounds[1] = nan;
  EXPECT_EQ(cover(i), 0.0f) << "no region without bounds";
  detector()->aspectBounds[0] = 2.0f;
  detector()->aspectBounds[1] = 1.0f;
  EXPECT_TRUE(std::isfinite(cover(i)));

}

TEST_F(FallImageFeatures, NullOrUnboundArguments) {
  using Step = zuEngineResult (*)(zuFallDetector*, zuObject*, zuFallObjectState*, float*);
  const struct {
    Step step;
    const char* name;
  } steps[] = {
      {[](zuFallDetector* d, zuObject* o, zuFallObjectState* s, float* v) {
         return zuFallDetector_FallMotionCover(d, o, s, v);
       },
       "motion cover"},
      {zuFallDetector_HeadShape, "head shape"},
      {[](zuFallDetector* d, zuObject* o, zuFallObjectState* s, float* v) {
         return zuFallDetector_EdgeBalance(d, o, s, v);
       },
       "edge balance"},
      {[](zuFallDetector* d, zuObject* o, zuFallObjectState* s, float* v) {
         return zuFallDetector_MotionSplit(d, o, s, v);
       },
       "motion split"},
      {[](zuFallDetector* d, zuObject* o, zuFallObjectState* s, float* v) {
         return zuFallDetector_SizePercent(d, o, s, v);
       },
       "size percent"},
  };
  zuObject* o = object(addObject(1, {10, 10, 20, 40}));
  zuFallDetector unbound{};
  zuFallDetector uninitialised = *detector();
  uninitialised.usable = 0;
  for (const auto& c : steps) {
    EXPECT_EQ(c.step(nullptr, o, &state, f), -2) << c.name;
    EXPECT_EQ(c.step(detector(), nullptr, &state, f), -2) << c.name;
    EXPECT_EQ(c.step(detector(), o, nullptr, f), -2) << c.name;
    EXPECT_EQ(c.step(detector(), o, &state, nullptr), -2) << c.name;
    EXPECT_EQ(c.step(&unbound, o, &state, f), -2) << c.name;
    EXPECT_EQ(c.step(&uninitialised, o, &state, f), -2) << c.name;
    EXPECT_EQ(c.step(detector(), o, &state, f), 1) << c.name;
  }
}

// ---- head-height match --------------------------------------------------------------------

class HeadShape : public FallImageFeatures {
 protected:
  // A silhouette of a column band starting at headRow, hs rows high; the measured box starts
  // 5 rows above it and ends with it.
  int addSilhouette(int x, int headRow, int hs) {
    const ZuRect box{x, headRow - 5, 20, hs + 5};
    const int i = addObject(7, box);
    object(i)->measuredBlob.box = box;
    labels().setTo(0);
    labels()(cv::Rect(x + 5, headRow, 10, hs)) = cv::Scalar(8);
    return i;
  }
  float match(int i) {
    EXPECT_EQ(zuFallDetector_HeadShape(detector(), object(i), &state, f), 1);
    EXPECT_EQ(f[kZuFallFHeadMatch], object(i)->headShape[0]);
    return f[kZuFallFHeadMatch];
  }
};

TEST_F(HeadShape, SilhouetteHeightAgainstTheExpectedHeight) {
  ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 1);
  const int x = 150, headRow = 40, c = x + 5 + 10 / 2 - 1;  // mean of columns 155 .. 164 = 159.5
  const cv::Vec2w e = gridValue(model()->gridBottom, c, headRow);
  ASSERT_GT(e[0], 0);
  ASSERT_GT(e[1], 10);
  ASSERT_LT(headRow + 3 * e[1], H) << "the fixture's silhouettes fit in the frame";
  const int E = e[1];
  const struct {
    int hs;
    const char* why;
  } cases[] = {
      {E, "the expected height"},
      {E + E / 10, "a tenth taller"},
      {E - E / 4, "a quarter shorter"},
      {3 * E, "far too tall"},
      {1, "a sliver"},
  };
  for (const auto& k : cases) {
    const int i = addSilhouette(x, headRow, k.hs);
    const double d = std::fabs(std::trunc(100.0 * (k.hs - E) / E));
    EXPECT_EQ(match(i), d < 100.0 ? static_cast<float>(100.0 - d) : 0.0f) << k.why;
    zuObjectList_RemoveAll(common()->objectList);
  }
  EXPECT_EQ(match(addSilhouette(x, headRow, E)), 100.0f);
  EXPECT_EQ(match(addSilhouette(x, headRow, 3 * E)), 0.0f);
}

TEST_F(HeadShape, KeptWithoutAFittedModel) {
  const int i = addSilhouette(150, 40, 60);
  for (int k = 0; k < 5; ++k) object(i)->headShape[k] = 42.0f + k;
  dropModel();
  EXPECT_EQ(zuFallDetector_HeadShape(detector(), object(i), &state, f), 1);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(f[kZuFallFHeadMatch + k], 42.0f + k) << k;
  EXPECT_EQ(object(i)->headShape[0], 42.0f);
}

TEST_F(HeadShape, HostileInput) {
  const int big = std::numeric_limits<int32_t>::max();
  const struct {
    ZuRect box;
    int id;
    const char* why;
  } cases[] = {
      {{150, 35, 0, 65}, 7, "no width"},
      {{150, 35, 20, -65}, 7, "negative height"},
      {{400, 35, 20, 65}, 7, "right of the frame"},
      {{150, -400, 20, 65}, 7, "above the frame"},
      {{150, 35, 20, 65}, 70000, "an id beyond the label range"},
      {{150, 35, 20, 65}, 9, "no pixel of its own"},
  };
  for (const auto& c : cases) {
    const int i = addSilhouette(150, 40, 60);
    object(i)->headShape[0] = 55.0f;
    object(i)->measuredBlob.box = c.box;
    object(i)->id = c.id;
    EXPECT_EQ(match(i), 0.0f) << c.why;
    zuObjectList_RemoveAll(common()->objectList);
  }
  // A record without an id claims no background pixel, even where the background has the
  // expected height: columns 150 .. 169 (mean 159) from row 40.
  const int E = gridValue(model()->gridBottom, 159, 40)[1];
  ASSERT_GT(E, 0);
  int i = addSilhouette(150, 40, 60);
  labels().setTo(0);
  object(i)->id = -1;
  object(i)->measuredBlob.box = {150, 40, 20, E};
  EXPECT_EQ(match(i), 0.0f) << "no id";
  zuObjectList_RemoveAll(common()->objectList);

  i = addSilhouette(150, 40, 60);
  object(i)->measuredBlob.box = {-big, -big, big, big};
  EXPECT_EQ(match(i), 0.0f) << "huge box";
  object(i)->measuredBlob.box = {0, 0, big, big};
  EXPECT_GE(match(i), 0.0f) << "huge box over the frame";
}

// ---- edge balance ---------------------------------------------------------------------------

class EdgeBalance : public FallImageFeatures {
 protected:
  static constexpr int kId = 3;
  const ZuRect box{98, 58, 64, 64};
  int addBlob() {
    const int i = addObject(kId, box);
    labels().setTo(0);
    labels()(cv::Rect(box.x, box.y, box.width, box.height)) = cv::Scalar(kId + 1);
    return i;
  }
  float balance(int i) {
    state.ringIndex = 7;
    EXPECT_EQ(zuFallDetector_EdgeBalance(detector(), object(i), &state, f), 1);
    EXPECT_EQ(state.edgeBalance, f[kZuFallFEdgeBalance]);
    EXPECT_EQ(state.edgeBalanceRing[7], f[kZuFallFEdgeBalance]);
    return f[kZuFallFEdgeBalance];
  }
  // The luminance plane: mid grey with 60 x 60 stripes of 4 pixels at (100, 60).
  void stripes(bool horizontal) {
    cv::Mat& y = inst.planes[0];
    y.setTo(128);
    for (int r = 0; r < 60; ++r)
      for (int c = 0; c < 60; ++c)
        y.at<uint8_t>(60 + r, 100 + c) = ((horizontal ? r : c) / 4) % 2 ? 255 : 0;
    inst.startFrame();
  }
};

TEST_F(EdgeBalance, StripesThroughTheStorageGradients) {
  const int i = addBlob();
  stripes(true);
  const float horizontal = balance(i);
  stripes(false);
  const float vertical = balance(i);
  EXPECT_GT(horizontal, 1.0f) << "horizontal stripes: mostly horizontal edges";
  EXPECT_LT(vertical, -1.0f) << "vertical stripes: mostly vertical edges";
}

TEST_F(EdgeBalance, BinCountsGiveTheBalance) {
  const int i = addBlob();
  ZuImage *gxImg = nullptr, *gyImg = nullptr;
  ASSERT_EQ(zuCommonStorage_GetGradientX8(inst.data, &gxImg), 1);
  ASSERT_EQ(zuCommonStorage_GetGradientY8(inst.data, &gyImg), 1);
  cv::Mat gx = view(gxImg), gy = view(gyImg);
  // Gradient pairs of each bin (angle from the horizontal gradient): 0 below 22.5 degrees,
  // 1 up to 45, 2 up to 67.5, 3 above; a weak pair (m = 800 <= 1000) counts nowhere.
  const int pair[5][2] = {{50, 0}, {50, 25}, {30, 50}, {0, 50}, {20, 20}};
  const struct {
    int counts[5];  // pixels of bins 0..3 and weak pixels
    float expected;
    const char* why;
  } cases[] = {
      {{10, 5, 4, 30, 0}, 64.0f / 25.0f - 1.0f, "V = 5 + 20 < Hz = 4 + 60"},
      {{10, 5, 4, 30, 200}, 64.0f / 25.0f - 1.0f, "weak gradients do not count"},
      {{30, 5, 0, 10, 0}, 1.0f - 65.0f / 20.0f, "V = 65 > Hz = 20"},
      {{10, 5, 10, 0, 0}, 1.0f - 25.0f / 10.0f, "V = 25 > Hz = 10 from bin 2 only"},
      {{0, 5, 4, 30, 0}, 0.0f, "bin 0 empty"},
      {{10, 0, 4, 30, 0}, 0.0f, "bin 1 empty"},
      {{10, 5, 0, 0, 0}, 0.0f, "no horizontal edge: no reference"},
      {{0, 0, 0, 0, 0}, 0.0f, "flat"},
  };
  for (const auto& c : cases) {
    gx.setTo(0);
    gy.setTo(0);
    int n = 0;
    for (int b = 0; b < 5; ++b)
      for (int k = 0; k < c.counts[b]; ++k, ++n) {
        const int x = box.x + n % box.width, y = box.y + n / box.width;
        gx.at<int8_t>(y, x) = static_cast<int8_t>((n % 2 ? -1 : 1) * pair[b][0]);
        gy.at<int8_t>(y, x) = static_cast<int8_t>(pair[b][1]);
      }
    // Strong horizontal edges of another object and outside the box count nowhere.
    labels()(cv::Rect(box.x, box.y + 60, box.width, 4)) = cv::Scalar(kId + 2);
    gy(cv::Rect(box.x, box.y + 60, box.width, 4)).setTo(100);
    gy(cv::Rect(box.x + box.width, box.y, 10, box.height)).setTo(100);
    labels()(cv::Rect(box.x + box.width, box.y, 10, box.height)) = cv::Scalar(kId + 1);
    EXPECT_FLOAT_EQ(balance(i), c.expected) << c.why;
  }
}

TEST_F(EdgeBalance, HostileInput) {
  const int i = addBlob();
  stripes(true);
  const int big = std::numeric_limits<int32_t>::max();
  const ZuRect boxes[] = {{98, 58, 0, 64}, {98, 58, -64, 64}, {400, 58, 64, 64},
                          {98, -300, 64, 64}, {-big, -big, big, big}};
  for (const ZuRect& b : boxes) {
    object(i)->blob.box = b;
    state.edgeBalanceRing[7] = 9.0f;
    EXPECT_EQ(balance(i), 0.0f) << b.x << " " << b.y << " " << b.width << " " << b.height;
  }
  object(i)->blob.box = {0, 0, big, big};
  EXPECT_GT(balance(i), 0.0f) << "a huge box covers the whole silhouette";
  object(i)->id = -1;
  EXPECT_EQ(balance(i), 0.0f) << "no id: no pixel";
  state.ringIndex = kZuFallRingSize;
  EXPECT_EQ(zuFallDetector_EdgeBalance(detector(), object(i), &state, f), 1) << "ring left alone";
  state.ringIndex = -1;
  EXPECT_EQ(zuFallDetector_EdgeBalance(detector(), object(i), &state, f), 1);
}

// ---- lower-half motion peak -----------------------------------------------------------------

class MotionSplit : public FallImageFeatures {
 protected:
  // Box 40 x 100 at (100, 60): upper half rows 60 .. 109, lower half rows 110 .. 159.
  const ZuRect box{100, 60, 40, 100};
  // The frame's motion mask with the first rows of each half moving (of 50 rows each).
  void motion(int upperRows, int lowerRows) {
    ZuImage* mask = nullptr;
    ASSERT_EQ(zuCommonStorage_GetDefaultMotionMask(inst.data, &mask, nullptr), 1);
    view(mask).setTo(0);
    if (upperRows > 0) view(mask)(cv::Rect(box.x, 60, box.width, upperRows)).setTo(255);
    if (lowerRows > 0) view(mask)(cv::Rect(box.x, 110, box.width, lowerRows)).setTo(255);
  }
  void split(int i) {
    f[kZuFallFSplitAge] = -3.0f;
    EXPECT_EQ(zuFallDetector_MotionSplit(detector(), object(i), &state, f), 1);
  }
  static float ratio(double lower, double upper) {
    if (lower < 0.01) lower = 0.1;
    if (upper < 0.01) upper = 0.1;
    return static_cast<float>(lower <= upper ? 1.0 - upper / lower : lower / upper - 1.0);
  }
};

TEST_F(MotionSplit, LatchAndPeakWithMotionInTheLowerHalf) {
  const int i = addObject(5, box);
  tick(100);
  motion(25, 25);
  split(i);
  EXPECT_EQ(f[kZuFallFSplitPeak], 0.0f) << "balanced motion";
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFSplitAge), 0);

  // Half the lower half moving, none above: the peak starts.
  tick(100);
  const uint32_t start = now();
  motion(0, 25);
  split(i);
  EXPECT_EQ(state.motionSplitLatch, 1);
  EXPECT_FLOAT_EQ(f[kZuFallFSplitPeak], ratio(127.5, 0.0));
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFSplitAge), 0);

  // All of the lower half: a higher peak, the same start.
  tick(400);
  motion(0, 50);
  split(i);
  EXPECT_FLOAT_EQ(f[kZuFallFSplitPeak], ratio(255.0, 0.0));
  EXPECT_EQ(state.motionSplitTime, start);
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFSplitAge), 400);

  // Motion above: the peak holds and its age goes on.
  tick(300);
  motion(50, 0);
  split(i);
  EXPECT_FLOAT_EQ(f[kZuFallFSplitPeak], ratio(255.0, 0.0));
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFSplitAge), 700);

  // A later, smaller peak does not restart it.
  tick(300);
  motion(0, 10);
  split(i);
  EXPECT_FLOAT_EQ(f[kZuFallFSplitPeak], ratio(255.0, 0.0));
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFSplitAge), 1000);
}

TEST_F(MotionSplit, AgeIsZeroWhilePeakBelowOne) {
  const int i = addObject(5, box);
  tick(100);
  // 50 of 50 lower rows against 10 upper rows: r = 255 / 51 - 1 = 4, below the peak bound.
  motion(10, 50);
  state.motionSplitTime = now() - 5000;
  split(i);
  EXPECT_EQ(state.motionSplitLatch, 0);
  EXPECT_EQ(f[kZuFallFSplitPeak], 0.0f);
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFSplitAge), 0);
  state.motionSplitPeak = 0.5f;
  split(i);
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFSplitAge), 0);
  state.motionSplitPeak = 1.0f;
  split(i);
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFSplitAge), 5000);
}

TEST_F(MotionSplit, HostileInput) {
  const int big = std::numeric_limits<int32_t>::max();
  const ZuRect boxes[] = {{100, 60, 0, 100},   {100, 60, -40, 100}, {400, 60, 40, 100},
                          {100, -150, 40, 100}, {100, 200, 40, 100}, {-big, -big, big, big},
                          {0, 0, big, big},     {100, 110, 40, 0},   {100, 110, 40, -100}};
  const int i = addObject(5, box);
  tick(100);
  motion(0, 50);
  for (const ZuRect& b : boxes) {
    object(i)->blob.box = b;
    split(i);
    EXPECT_TRUE(std::isfinite(f[kZuFallFSplitPeak]));
  }
  // The boxes at (100, -150) and (-big, -big) have no upper half in the frame, those at
  // (100, 200) and (0, 0) none of their lower half; the rest see no motion below. A box of height
  // 0 or less has halves of one row: (100, 110) and (100, 111), both moving.
  EXPECT_EQ(state.motionSplitLatch, 0);
}

// ---- size against the expected person -------------------------------------------------------

class SizePercent : public FallImageFeatures {
 protected:
  float size(ZuRect b) {
    zuObjectList_RemoveAll(common()->objectList);
    const int i = addObject(6, b);
    f[kZuFallFSizePercent] = -9.0f;
    EXPECT_EQ(zuFallDetector_SizePercent(detector(), object(i), &state, f), 1);
    return f[kZuFallFSizePercent];
  }
};

TEST_F(SizePercent, AgainstTheExpectedArea) {
  ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 1);
  const ZuRect boxes[] = {{150, 60, 20, 60}, {150, 120, 30, 90}, {10, 10, 5, 5}};
  for (const ZuRect& b : boxes) {
    float ew = 0.0f, eh = 0.0f;
    ASSERT_EQ(zuSceneModel_GetExpectedSize(model(), &b, &ew, &eh), 1);
    ASSERT_GT(ew * eh, 0.0f);
    EXPECT_EQ(size(b), static_cast<float>(std::trunc(100.0 * b.width * b.height /
                                                      (static_cast<double>(ew) * eh))))
        << b.y;
  }
  // A box of the expected size is about 100 %.
  const ZuRect probe{150, 120, 30, 90};
  float ew = 0.0f, eh = 0.0f;
  ASSERT_EQ(zuSceneModel_GetExpectedSize(model(), &probe, &ew, &eh), 1);
  const ZuRect expected{150, 120, static_cast<int>(ew), static_cast<int>(eh)};
  ASSERT_EQ(zuSceneModel_GetExpectedSize(model(), &expected, &ew, &eh), 1);
  EXPECT_NEAR(size({150, 120, static_cast<int>(ew), static_cast<int>(eh)}), 100.0f, 10.0f);
}

TEST_F(SizePercent, ConstantViewReadsTheTopGrid) {
  settings()->cameraView = 0;
  settings()->perspective3dEnabled = 1;
  const iRegion r{30.0f, 20.0f, 60.0f, 20.0f};  // right, left, bottom, top
  ASSERT_EQ(zuSceneModel_ArrayProperty_Set(model(), &r, 1), 1);
  ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 1);
  const cv::Vec2w e = gridValue(model()->gridTop, 160, 50);
  ASSERT_GT(e[0] * e[1], 0);
  EXPECT_EQ(size({150, 50, 20, 60}),
            static_cast<float>(std::trunc(100.0 * 20 * 60 / (e[0] * e[1]))));
  EXPECT_EQ(size({150, 50, 0, 60}), 0.0f) << "no width";
  EXPECT_EQ(size({150, 50, -20, 60}), 0.0f) << "negative width";
  const int big = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(size({-big, -big, big, big}),
            static_cast<float>(std::trunc(100.0 * big * big / (e[0] * e[1]))))
      << "clamped to the grid";
}

TEST_F(SizePercent, MinusOneWithoutAModel) {
  dropModel();
  EXPECT_EQ(size({150, 60, 20, 60}), -1.0f);
  EXPECT_EQ(size({150, 60, 0, 0}), -1.0f);
}

}  // namespace
