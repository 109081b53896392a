/*
 * Checks the region and blob validation of zuValidateMgr on small painted images, and the settings
 * that steer it through the engine's property functions. Most tests call one check directly and
 * then the whole chain on the same box, so both have to agree. A return value of 1 means that a
 * check ran, while its answer comes back through an out parameter; 0 or a negative value reports
 * an error. Settings live in one input data block that the tests change between calls, so later
 * steps in a test depend on the settings and images left by earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "../storage_fixture.h"
#include "engine/ObjectDetection/validate_fixture.h"
#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuSceneModel.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "zuAllData.h"
#include "zuengine/zuEngineManager.h"

namespace {

// Holds a manager bound to its own data block, without images. The manager writes settings into
// that block, so TearDown releases the manager first, while the data it refers to still exists.
class ValidateMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    ASSERT_EQ(zuValidateMgr_Create(&manager), 1);
    ASSERT_EQ(zuValidateMgr_SetVideoFormat(manager, data), 1);
  }
  void TearDown() override {
    zuValidateMgr_Release(&manager);
    zuAllData_Release(&data);
  }
  // Reads the stored path straight from the input data, so the tests see what the setter really
  // left in the field and not just its return value.
  const char* path() const { return data->inputData->prop446; }
  zuAllData* data = nullptr;
  zuValidateMgr* manager = nullptr;
};

TEST_F(ValidateMgr, PathString) {
  const std::string tooLong = "C:" + std::string(254, 'x');  // 256 characters
  const std::string longest = "C:" + std::string(253, 'x');  // 255 characters fit
  // The rows run in order on one manager and build on each other. The refused text expects "x"
  // because the row before stored it: a refusal must leave the old path untouched. That "x" row
  // follows longer paths, so it also shows that the terminator is written and no old tail remains.
  const struct {
    const char* text;
    int expected;
    const char* stored;
    const char* why;
  } cases[] = {
      {"C:\\models\\valid.png", 1, "C:\\models\\valid.png", "a drive path is stored"},
      {"\\\\server\\share\\v.png", 1, "\\\\server\\share\\v.png", "a share path is stored"},
      {"/data/valid.png", 1, "/data/valid.png", "a POSIX path is stored"},
      {"x", 1, "x", "one character, nothing of the longer text left"},
      {tooLong.c_str(), -1, "x", "too long for the field: refused"},
      {longest.c_str(), 1, longest.c_str(), "255 characters fit"},
      {"", 1, "", "empty: cleared"},
      {"D:", 1, "D:", "a bare drive"},
      {nullptr, 1, "", "null: cleared"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zuValidateMgr_SetPathString(manager, c.text), c.expected) << c.why;
    EXPECT_STREQ(path(), c.stored) << c.why;
  }
  // A manager that was created but never given a video format has no data block to write to. It
  // answers -2, the same code as a null manager.
  zuValidateMgr* unbound = nullptr;
  ASSERT_EQ(zuValidateMgr_Create(&unbound), 1);
  EXPECT_EQ(zuValidateMgr_SetPathString(unbound, "C:\\x"), -2);
  EXPECT_EQ(zuValidateMgr_SetPathString(nullptr, "C:\\x"), -2);
  zuValidateMgr_Release(&unbound);
}

// Both boxes are 10 of 80 rows high, which is 12.5 % and above the 10 % minimum, so width alone
// decides between the two verdicts.
TEST_F(ValidateChain, DefaultsRunOnlyTheSizeTest) {
  // 12 % of 100 x 80 passes; 9 % wide does not.
  EXPECT_EQ(chain({10, 10, 12, 10}, 0), 1);
  EXPECT_EQ(chain({10, 10, 9, 10}, 0), 0);
}

TEST_F(ValidateChain, SizeTestTable) {
  s()->objOtherWidthMax = 40.0f;
  // Percentages come from a 100 x 80 frame, so 16 rows are 20 %. With soft scoring the result is
  // 100 x (1 - margin), where the margin is the distance past the limit divided by that limit.
  // Width 5 against a minimum of 10 gives (10 - 5) / 10 = 0.5 and so 50; width 80 against a
  // maximum of 40 gives (80 - 40) / 40 = 1 and so 0.
  const struct {
    int known, soft;
    ZuRect box;
    int32_t p;
    const char* why;
  } cases[] = {
      {0, 0, {0, 0, 20, 16}, 100, "20 % x 20 %: inside 10..40 and 10..100"},
      {0, 0, {0, 0, 50, 16}, 0, "50 % wide, new: too wide"},
      {1, 0, {0, 0, 50, 16}, 100, "50 % wide, known before: inside 1.5 x the limits"},
      {1, 0, {0, 0, 61, 16}, 0, "61 % wide, known before: beyond 1.5 x 40"},
      {1, 0, {0, 0, 10, 8}, 100, "10 % x 10 % sits on the minimum"},
      {0, 1, {0, 0, 5, 16}, 50, "half the minimum width, soft: 50"},
      {0, 1, {0, 0, 80, 16}, 0, "twice the maximum width, soft: margin 1 gives 0"},
      {0, 1, {0, 0, 1, 16}, 10, "1 % wide, soft: 1 - 0.9"},
      {0, 1, {0, 0, 100, 16}, 0, "100 % wide, soft: margin 1.5 gives 0"},
  };
  for (const auto& c : cases) {
    s()->prop454 = c.soft;
    int32_t p = -1;
    EXPECT_EQ(zuValidateMgr_TestSize(manager, c.known, &c.box, W, H, &p), 1) << c.why;
    EXPECT_EQ(p, c.p) << c.why;
  }
  // A zero minimum divides by zero: the infinite term gives 100.
  s()->prop454 = 1;
  s()->objOtherWidthMin = 0.0f;
  s()->objOtherWidthMax = 0.0f;
  int32_t p = -1;
  const ZuRect box{0, 0, 5, 16};
  EXPECT_EQ(zuValidateMgr_TestSize(manager, 0, &box, W, H, &p), 1);
  EXPECT_EQ(p, 100);
  s()->prop429 = 0;
  EXPECT_EQ(zuValidateMgr_TestSize(manager, 0, &box, W, H, &p), 1);
  EXPECT_EQ(p, 100) << "switched off: fits";
  // The size switch is still off here, so these two calls show that a zero frame width and a null
  // box are reported as errors even when the test itself would accept everything.
  EXPECT_EQ(zuValidateMgr_TestSize(manager, 0, &box, 0, H, &p), -1);
  EXPECT_EQ(zuValidateMgr_TestSize(manager, 0, nullptr, W, H, &p), -2);
}

// The first score slot belongs to the size test. A partial fit lowers it by a logarithmic step on
// each call until it meets the floor of 10, where the verdict turns to 0.
TEST_F(ValidateChain, SoftSizeScoresFallTowardsTheFloor) {
  s()->prop454 = 1;
  const ZuRect half{0, 0, 5, 16};  // p = 50: trunc(10 log10 0.5) = -3 per frame
  int32_t scores[2] = {100, 100};
  int expected = 100;
  // Steps of 3 from 100 give 97, 94 and so on; the 29th call leaves 13 and still passes, the 30th
  // reaches 100 - 90 = 10 and fails. The bound of 40 only keeps the loop finite if the score stops
  // falling.
  for (int frame = 0; frame < 40; ++frame) {
    const int before = scores[0];
    const int32_t verdict = chain(half, 0, scores, 1);
    expected = before - 3;
    if (expected <= 10) {
      EXPECT_EQ(verdict, 0) << frame;
      EXPECT_EQ(scores[0], 10);
      break;
    }
    EXPECT_EQ(verdict, 1) << frame;
    EXPECT_EQ(scores[0], expected);
  }
  // Repeated after the loop because the loop could also end by running out of frames, in which
  // case the check inside the break branch would never have run.
  EXPECT_EQ(scores[0], 10);
  EXPECT_EQ(chain(half, 0), 0) << "a new blob with p = 50 fails at once";
  EXPECT_EQ(chain({0, 0, 20, 16}, 0, scores, 1), 1);
  EXPECT_EQ(scores[0], 100) << "a full fit restores the score";
  // Zero height is a full margin below the 10 % minimum, (10 - 0) / 10 = 1, so p is 0. This writes
  // 0 into the score, below the floor of 10 at which the gradual fall stops.
  EXPECT_EQ(chain({0, 0, 20, 0}, 0, scores, 1), 0);
  EXPECT_EQ(scores[0], 0) << "p = 0 (height 0: margin 1) zeroes it";
}

TEST_F(ValidateChain, BackgroundColourTable) {
  only(&zuInputData::prop430);
  s()->bgLearnEmptyScene = 1;  // the colour test runs without a learned background
  const cv::Rect r(10, 10, 20, 20);
  // The colours are luminance first, then the two chroma channels. A luminance bin spans 8 levels,
  // so 200 falls in bin 25 and 40 in bin 5. A p of 100 means that the region differs fully from
  // the background, and 0 that it matches it.
  const struct {
    cv::Scalar frame, bg;
    int soft;
    int32_t p, verdict;
    const char* why;
  } cases[] = {
      {{200, 100, 160}, {40, 140, 110}, 0, 100, 1, "every channel in other bins: differs"},
      {{120, 128, 128}, {120, 128, 128}, 0, 0, 0, "the same colours: background"},
      {{120, 128, 128}, {120, 128, 128}, 1, 0, 0, "same colours, soft: full margins give 0"},
  };
  for (const auto& c : cases) {
    s()->prop454 = c.soft;
    paint(r, 1, c.frame, c.bg);
    int32_t p = -1;
    const ZuRect box{10, 10, 20, 20};
    EXPECT_EQ(zuValidateMgr_TestBackgroundColor(manager, &box, 0, common()->blobLabels, &p), 1)
        << c.why;
    EXPECT_EQ(p, c.p) << c.why;
    EXPECT_EQ(chain(box, 0), c.verdict) << c.why;
  }
}

TEST_F(ValidateChain, BackgroundColourGradedByHand) {
  // Half the region differs in luminance by a bin: n = 400, T = 4; Y has occ 2, big 2, sum
  // (200 + 200) / 800 = 0.5 > 0.35 but chroma equal. With lumaBinPct 100: t0 = 2, big 2 >= 2 and
  // sum 0.5 > s0: differs. With only 50 % of the region off by a bin, lower the luma share:
  s()->prop454 = 1;
  const ZuRect box{10, 10, 20, 20};
  paint(cv::Rect(10, 10, 20, 20), 1, {120, 128, 128}, {120, 128, 128});
  // Two of the 20 rows change, 40 of 400 pixels. Each moved pixel counts twice in the histogram
  // difference, once in the bin it left and once in the bin it entered, hence 80 over 800.
  view(color)(cv::Rect(10, 10, 20, 2)).setTo(cv::Scalar(200, 128, 128));  // 40 of 400 pixels
  // Y: bins 15 and 25 occupied -> occ 2; |hF - hB| = 40 in both bins -> big 2 (T = 4);
  // sum = 80 / 800 = 0.1. Cr, Cb: occ 1, big 0, sum 0.
  // t = {2 x 0.2, 1 x 0.15, 1 x 0.15} = {0.4, 0.15, 0.15}; big[0] >= 0.4 but no sum above its
  // limit, so graded: a: 1 - 2 / 0.4 < 0 -> max, then min with 1 - 0 / 0.15 = 1 -> 1;
  // s: 1 - 0.1 / 0.35 = 0.714..., chroma margins 1 -> 0.714...; p = trunc(100 (1 - 1)) = 0.
  int32_t p = -1;
  // The limits in the calculation above follow from the default settings: 20 % for luminance bins,
  // 15 % for chroma bins and 35 % for the luminance sum.
  ASSERT_EQ(zuValidateMgr_TestBackgroundColor(manager, &box, 0, common()->blobLabels, &p), 1);
  EXPECT_EQ(p, 0);
  // lumaBinPct 100: t0 = 2, a = 1 - 2 / 2 = 0; chroma margins 1 leave it; s = 0.714...:
  // p = trunc(100 x (1 - 0.714...)) = 28.
  s()->prop435 = 100;
  ASSERT_EQ(zuValidateMgr_TestBackgroundColor(manager, &box, 0, common()->blobLabels, &p), 1);
  // The expected value repeats the calculation in float and truncates it, 100 x 0.1 / 0.35 = 28.57
  // to 28, so that rounding close to a whole number cannot set the test apart from the code it
  // checks.
  const float sMargin = 1.0f - 0.1f / 0.35f;
  EXPECT_EQ(p, static_cast<int>(100.0f * (1.0f - sMargin)));
}

// The second score slot belongs to the colour test. It falls by the same logarithmic rule as the
// size score, but its floor is 50 instead of 10.
TEST_F(ValidateChain, ColourScoresInTheChain) {
  only(&zuInputData::prop430);
  s()->bgLearnEmptyScene = 1;
  s()->prop454 = 1;
  s()->prop435 = 100;
  const ZuRect box{10, 10, 20, 20};
  paint(cv::Rect(10, 10, 20, 20), 1, {120, 128, 128}, {120, 128, 128});
  view(color)(cv::Rect(10, 10, 20, 2)).setTo(cv::Scalar(200, 128, 128));
  int32_t p = -1;
  ASSERT_EQ(zuValidateMgr_TestBackgroundColor(manager, &box, 0, common()->blobLabels, &p), 1);
  // The step below needs a p above 0: log10 of 0 is minus infinity, and converting that to int is
  // undefined. A p of 100 would be a full pass and lower nothing.
  ASSERT_GT(p, 0);
  ASSERT_LT(p, 100);
  // With p = 28 this is trunc(10 x -0.553) = -5. The first call leaves 95, the while loop goes on
  // to 55, where 55 - 5 is no longer above 50, and the next call lands on 50 and fails.
  const int step = static_cast<int>(std::trunc(10.0 * std::log10(p / 100.0)));
  int32_t scores[2] = {100, 100};
  EXPECT_EQ(chain(box, 0, scores, 1), 1);
  EXPECT_EQ(scores[1], 100 + step);
  while (scores[1] + step > 50) EXPECT_EQ(chain(box, 0, scores, 1), 1);
  EXPECT_EQ(chain(box, 0, scores, 1), 0);
  EXPECT_EQ(scores[1], 50) << "the colour score stops at 50";
  EXPECT_EQ(chain(box, 0), 0) << "without scores a graded colour fails";
  // Camera view 1 with field of view 2 never runs it.
  s()->cameraView = 1;
  s()->cameraFieldOfView = 2;
  EXPECT_EQ(chain(box, 0), 1);
  // Leaves the camera combination that skips the colour test, so that the last check can only pass
  // because of the cleared background setting.
  s()->cameraView = 2;
  s()->cameraFieldOfView = 0;
  // Neither learned nor learn-empty-scene: skipped.
  s()->bgLearnEmptyScene = 0;
  EXPECT_EQ(chain(box, 0), 1);
}

TEST_F(ValidateChain, LumaHistogramTable) {
  only(&zuInputData::prop433);
  s()->prop435 = 0;  // any share of strongly differing bins
  const ZuRect box{10, 10, 20, 20};
  // Every pixel that changes bins adds 2 to the sum, which is divided by twice the pixel count.
  // All 400 pixels moving gives 800 / 800; the 100 pixels of the quarter case further down give
  // 200 / 800.
  const struct {
    int frameY, bgY;
    int32_t changed;
    const char* why;
  } cases[] = {
      {200, 50, 1, "all 400 pixels move bins: sum 800 / 800 = 1 > 0.45"},
      {90, 90, 0, "same luminance: sum 0"},
  };
  for (const auto& c : cases) {
    // The casts are required: brace initialisation of a cv::Scalar from a non-constant int would
    // be a narrowing conversion to double, which does not compile.
    paint(cv::Rect(10, 10, 20, 20), 1, {double(c.frameY), 128, 128}, {double(c.bgY), 128, 128});
    int32_t changed = -1;
    EXPECT_EQ(zuValidateMgr_TestLumaHistogram(manager, &box, 0, common()->blobLabels, &changed),
              1)
        << c.why;
    EXPECT_EQ(changed, c.changed) << c.why;
    EXPECT_EQ(chain(box, 0), c.changed) << c.why;
  }
  // A quarter of the pixels differ: sum 200 / 800 = 0.25 <= 0.45: unchanged.
  paint(cv::Rect(10, 10, 20, 20), 1, {90, 128, 128}, {90, 128, 128});
  view(gray)(cv::Rect(10, 10, 20, 5)).setTo(200);
  int32_t changed = -1;
  ASSERT_EQ(zuValidateMgr_TestLumaHistogram(manager, &box, 0, common()->blobLabels, &changed), 1);
  EXPECT_EQ(changed, 0);
  // Pixels of another label do not count.
  int32_t other = -1;
  // No pixel carries this label, so nothing is counted on either side. That is a valid answer of
  // "unchanged" with return value 1, not an error.
  ASSERT_EQ(zuValidateMgr_TestLumaHistogram(manager, &box, 3, common()->blobLabels, &other), 1);
  EXPECT_EQ(other, 0);
  // Without a foreground mask the test cannot run: the chain reports the error.
  ZuImage* fg = common()->fgMask;
  // The mask belongs to the common storage, so its pointer is kept in a local and put back at the
  // end of the test.
  common()->fgMask = nullptr;
  int result = -9;
  EXPECT_EQ(chain(box, 0, nullptr, 0, &result), 0);
  EXPECT_EQ(result, 0);
  // The failing call returns 0 but still sets the out parameter to 1; it held 0 before. Callers
  // must look at the return value before they trust the answer, as the chain does when it turns
  // this into verdict 0.
  EXPECT_EQ(zuValidateMgr_TestLumaHistogram(manager, &box, 0, common()->blobLabels, &changed), 0);
  EXPECT_EQ(changed, 1);
  common()->fgMask = fg;
}

TEST_F(ValidateChain, RecentMotionTable) {
  only(&zuInputData::prop436);
  ZuImage* motion = nullptr;
  ASSERT_EQ(zuCommonStorage_GetDefaultMotionMask(inst.data, &motion, nullptr), 1);
  ASSERT_NE(motion, nullptr);
  view(common()->fgMask)(cv::Rect(10, 10, 20, 20)).setTo(255);  // 400 foreground pixels
  const ZuRect box{10, 10, 20, 20};
  // Each row of the motion patch covers 20 of the 400 foreground pixels. The moved pixels must
  // exceed three quarters, which is 300: 16 rows give 320 and pass, 15 rows give exactly 300 and
  // fail because the comparison is strict.
  const struct {
    int movingRows;
    int32_t ok;
    const char* why;
  } cases[] = {
      {20, 1, "all 400 moved"},
      {16, 1, "320 of 400: 300 < 320"},
      {15, 0, "300 of 400: not more than three quarters"},
      {0, 0, "none moved"},
  };
  for (const auto& c : cases) {
    // Cleared for every case, because the patches shrink from row to row and motion left from a
    // taller patch would still be counted.
    view(motion).setTo(0);
    if (c.movingRows > 0) view(motion)(cv::Rect(10, 10, 20, c.movingRows)).setTo(255);
    int32_t ok = -1;
    EXPECT_EQ(zuValidateMgr_TestRecentMotion(manager, &box, &ok), 1) << c.why;
    EXPECT_EQ(ok, c.ok) << c.why;
    EXPECT_EQ(chain(box, 0), c.ok) << c.why;
  }
  const ZuRect outside{200, 10, 20, 20};
  int32_t ok = -1;
  EXPECT_EQ(zuValidateMgr_TestRecentMotion(manager, &outside, &ok), 1);
  EXPECT_EQ(ok, 0) << "a box off the frame is empty after clipping";
}

TEST_F(ValidateChain, AspectTable) {
  only(&zuInputData::prop439);
  // The ratio is height divided by width, with default limits of 0.1 and 10 that are themselves
  // accepted. Width 0 has no ratio and must be refused.
  const struct {
    ZuRect box;
    int32_t verdict;
    const char* why;
  } cases[] = {
      {{0, 0, 10, 30}, 1, "ratio 3"},
      {{0, 0, 0, 30}, 0, "width 0"},
      {{0, 0, 10, 0}, 0, "height 0: ratio 0 < 0.1"},
      {{0, 0, 1, 11}, 0, "ratio 11 > 10"},
      {{0, 0, 11, 1}, 0, "ratio 0.09 < 0.1"},
      {{0, 0, 10, 1}, 1, "ratio 0.1 on the limit"},
  };
  for (const auto& c : cases) EXPECT_EQ(chain(c.box, 0), c.verdict) << c.why;
}

TEST_F(ValidateChain, EdgeOrientationTable) {
  only(&zuInputData::prop442);
  const ZuRect box{10, 10, 40, 40};
  // The label image stores the label plus one, so the pixels set to 1 belong to label 0, which the
  // calls below pass.
  view(common()->blobLabels)(cv::Rect(10, 10, 40, 40)).setTo(1);
  // Flat frame and background: all histograms zero, d = 1.
  int32_t d = -1;
  // Both values of prop405 must give the same answers. A d of 1 stands for "differs from the
  // background", so a region without any edges is accepted and not taken for background.
  for (int sobel : {1, 0}) {
    s()->prop405 = sobel;
    EXPECT_EQ(zuValidateMgr_TestEdgeOrientation(manager, &box, 0, common()->blobLabels, &d), 1);
    EXPECT_EQ(d, 1) << "flat images, sobel " << sobel;
  }
  // The same vertical edge in frame and background: same histograms, d = 0.
  view(gray)(cv::Rect(30, 0, 70, H)).setTo(200);
  view(bgGray)(cv::Rect(30, 0, 70, H)).setTo(200);
  for (int sobel : {1, 0}) {
    s()->prop405 = sobel;
    EXPECT_EQ(zuValidateMgr_TestEdgeOrientation(manager, &box, 0, common()->blobLabels, &d), 1);
    EXPECT_EQ(d, 0) << "same edges, sobel " << sobel;
    EXPECT_EQ(chain(box, 0), 0);
  }
  // A horizontal edge in the frame only: orientations differ, d = 1.
  view(gray).setTo(0);
  // Only the frame was cleared. The background still holds its vertical step at column 30, so the
  // comparison is between a horizontal and a vertical edge, not between an edge and a flat image.
  view(gray)(cv::Rect(0, 30, W, 50)).setTo(200);
  for (int sobel : {1, 0}) {
    s()->prop405 = sobel;
    EXPECT_EQ(zuValidateMgr_TestEdgeOrientation(manager, &box, 0, common()->blobLabels, &d), 1);
    EXPECT_EQ(d, 1) << "other edges, sobel " << sobel;
    EXPECT_EQ(chain(box, 0), 1);
  }
  // A box that clips to nothing: d = 1 with result 1.
  const ZuRect off{-50, -50, 10, 10};
  EXPECT_EQ(zuValidateMgr_TestEdgeOrientation(manager, &off, 0, common()->blobLabels, &d), 1);
  EXPECT_EQ(d, 1);
  // Hostile boxes and settings stay inside the images.
  const ZuRect huge{std::numeric_limits<int>::max() - 1, 0, std::numeric_limits<int>::max(), 5};
  EXPECT_EQ(zuValidateMgr_TestEdgeOrientation(manager, &huge, 0, common()->blobLabels, &d), 1);
  // A cell size or bin count that yields no histogram behaves like the flat images: return value 1
  // and d = 1, so the region is accepted.
  s()->prop407 = 0;
  EXPECT_EQ(zuValidateMgr_TestEdgeOrientation(manager, &box, 0, common()->blobLabels, &d), 1);
  EXPECT_EQ(d, 1) << "no cell size: no histogram";
  // Back to the default cell size, so that the negative bin count is the only reason for the
  // missing histogram in the next call.
  s()->prop407 = 13;
  s()->prop406 = -3;
  EXPECT_EQ(zuValidateMgr_TestEdgeOrientation(manager, &box, 0, common()->blobLabels, &d), 1);
  EXPECT_EQ(d, 1) << "no bins: no histogram";
  s()->prop406 = 1;  // one bin: every angle, 2 pi included, falls in bin 0
  EXPECT_EQ(zuValidateMgr_TestEdgeOrientation(manager, &box, 0, common()->blobLabels, &d), 1);
}

TEST_F(ValidateChain, ExclusionMaskAndSceneSize) {
  const ZuRect box{10, 10, 20, 20};
  const struct {
    int mode;
    int32_t verdict;
    const char* why;
  } cases[] = {
      {0, 1, "off"},
      {1, 0, "mode 1: every region fails"},
      {2, 1, "mode 2 without a loaded mask: nothing excluded"},
      {3, 1, "mode 3 likewise"},
      {7, 1, "a stored value beyond 3 compares as well"},
  };
  for (const auto& c : cases) {
    s()->prop444 = c.mode;
    EXPECT_EQ(chain(box, 0), c.verdict) << c.why;
  }
  s()->prop444 = 0;
  s()->prop463 = 1;
  EXPECT_EQ(chain(box, 0), 0) << "scene size without a scene model fails";
  int32_t ok = -1;
  // A scene model that cannot give an expected size is a plain "no" with return value 1, not an
  // error, so the chain refuses the region instead of stopping with a failure.
  EXPECT_EQ(zuValidateMgr_TestSceneSize(manager, &box, &ok), 1);
  EXPECT_EQ(ok, 0);
}

TEST_F(ValidateChain, SceneSizeAgainstTheFittedModel) {
  // The built-in preset rows: a row model whose bottom grid gives the expected size.
  s()->perspective3dEnabled = 2;
  s()->cameraView = 2;
  s()->cameraFieldOfView = 0;
  zuSceneModel* model = st()->ext->sceneModel;
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(zuSceneModel_Fit(model), 1);
  const int xc = 50;
  const int yb = 70;
  // The grid holds width and height as two 16-bit values per cell and is indexed by row first, so
  // the bottom row comes before the centre column.
  const cv::Vec2w e = view(model->gridBottom).at<cv::Vec2w>(yb, xc);
  const int ew = e[0];
  const int eh = e[1];
  ASSERT_GT(ew, 2);
  ASSERT_GT(eh, 2);
  // Boxes keep their centre column and bottom row, so they meet the same expected size.
  auto boxOf = [&](int w, int h) { return ZuRect{xc - w / 2, yb - h + 1, w, h}; };
  // The expected size is only known at run time, so the rows are built from it. The + 1 makes up
  // for integer division: for eh = 5, 15 / 2 is 7, only 0.4 too tall and accepted, while 8 is 0.6
  // too tall and refused.
  const struct {
    int w, h;
    int32_t ok;
    const char* why;
  } cases[] = {
      {ew, eh, 1, "the expected size"},
      {ew, eh * 3 / 2 + 1, 0, "half as tall again: |h - eh| / eh >= 0.5"},
      {ew * 2, eh, 0, "twice as wide: |w - ew| / ew = 1"},
      {ew, 0, 0, "no height"},
  };
  // The plain size test is switched off so that its percentage limits cannot refuse a box before
  // the scene model decides.
  s()->prop429 = 0;
  s()->prop463 = 1;
  for (const auto& c : cases) {
    const ZuRect box = boxOf(c.w, c.h);
    int32_t ok = -1;
    EXPECT_EQ(zuValidateMgr_TestSceneSize(manager, &box, &ok), 1) << c.why;
    EXPECT_EQ(ok, c.ok) << c.why << " (" << ew << "x" << eh << ")";
    EXPECT_EQ(chain(box, 0), c.ok) << c.why;
  }
}

TEST_F(ValidateChain, FrameBorderAtTheEdges) {
  // 100 x 80: W / 100 = 1, 99 W / 100 = 99, H / 100 = 0, 99 H / 100 = 79.
  const struct {
    ZuRect box;
    int32_t atBorder;
  } cases[] = {
      {{1, 10, 10, 10}, 1},  {{2, 10, 10, 10}, 0},  {{2, 10, 97, 10}, 1},
      {{2, 10, 96, 10}, 0},  {{10, 0, 10, 10}, 1},  {{10, 1, 10, 10}, 0},
      {{10, 1, 10, 78}, 1},  {{10, 1, 10, 77}, 0},  {{-5, 10, 3, 3}, 1},
      {{10, 10, std::numeric_limits<int>::max(), 3}, 1},
  };
  for (const auto& c : cases) {
    int32_t at = -1;
    EXPECT_EQ(zuValidateMgr_IsAtFrameBorder(manager, &c.box, &at), 1);
    EXPECT_EQ(at, c.atBorder) << c.box.x << "," << c.box.y << " " << c.box.width << "x"
                              << c.box.height;
  }
  // 320 wide: x = 3 is at the border, x = 4 with x + w = 315 not, x + w = 316 is.
  common()->internalWidth = 320;
  common()->internalHeight = 240;
  const struct {
    ZuRect box;
    int32_t atBorder;
  } wide[] = {{{3, 50, 10, 10}, 1}, {{4, 50, 311, 10}, 0}, {{4, 50, 312, 10}, 1}};
  for (const auto& c : wide) {
    int32_t at = -1;
    EXPECT_EQ(zuValidateMgr_IsAtFrameBorder(manager, &c.box, &at), 1);
    EXPECT_EQ(at, c.atBorder) << c.box.x << " " << c.box.width;
  }
  int32_t at = 0;
  const ZuRect box{0, 0, 1, 1};
  EXPECT_EQ(zuValidateMgr_IsAtFrameBorder(nullptr, &box, &at), -2);
  EXPECT_EQ(zuValidateMgr_IsAtFrameBorder(manager, nullptr, &at), -2);
  EXPECT_EQ(zuValidateMgr_IsAtFrameBorder(manager, &box, nullptr), -2);
}

TEST_F(ValidateChain, BlobTestAndCentreWeight) {
  // minSizeEpsilon 0.001 of 8000 pixels: 8 pixels pass, 7 do not.
  const struct {
    ZuRect box;
    int32_t verdict;
  } cases[] = {{{50, 40, 4, 2}, 1}, {{50, 40, 7, 1}, 0}, {{0, 0, 0, 5}, 0}};
  for (const auto& c : cases) {
    int32_t v = -1;
    EXPECT_EQ(zuValidateMgr_ValidateBlob(manager, &c.box, &v), 1);
    EXPECT_EQ(v, c.verdict) << c.box.width << "x" << c.box.height;
  }
  // A wide view with objSizeScale 0.1: a blob at the edge needs less area than at the centre.
  s()->cameraView = 1;
  s()->cameraFieldOfView = 2;
  s()->minSizeEpsilon = 0.005f;  // 40 pixels at the centre
  // Both boxes have 30 pixels, so position alone explains why one is refused and the other
  // accepted.
  const ZuRect centre{45, 37, 5, 6};
  const ZuRect edge{0, 0, 5, 6};
  int32_t v = -1;
  EXPECT_EQ(zuValidateMgr_ValidateBlob(manager, &centre, &v), 1);
  EXPECT_EQ(v, 0) << "30 pixels refused at the centre";
  EXPECT_EQ(zuValidateMgr_ValidateBlob(manager, &edge, &v), 1);
  EXPECT_EQ(v, 1) << "and accepted at the edge";
  // objSizeScale outside 0.00001..1: weight 1 with -1, and the blob test falls back to 1.
  s()->prop475 = 2.0f;
  zuBBox b{};
  float weight = 0.0f;
  EXPECT_EQ(zuValidateMgr_GetCenterWeight(manager, &b, &weight), -1);
  EXPECT_EQ(weight, 1.0f);
  // With the weight back at 1 the edge blob needs the full 40 pixels as well, so the same box that
  // passed above is now refused.
  EXPECT_EQ(zuValidateMgr_ValidateBlob(manager, &edge, &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(zuValidateMgr_GetCenterWeight(manager, nullptr, &weight), -2);
  EXPECT_EQ(zuValidateMgr_ValidateBlob(manager, nullptr, &v), -2);
  // Without a frame width there is no frame area to measure the minimum against, so this is an
  // error and not a refusal.
  common()->internalWidth = 0;
  EXPECT_EQ(zuValidateMgr_ValidateBlob(manager, &edge, &v), -1);
}

TEST_F(ValidateChain, RefusalSorting) {
  s()->objOtherWidthMax = 40.0f;
  // The "too small" limit is half of the minimum and includes it: 5 of 100 columns is 5 % and so
  // is 4 of 80 rows. The codes are 0 for too small, -1 for too large and 1 for neither.
  const struct {
    ZuRect box;
    int32_t kind;
    const char* why;
  } cases[] = {
      {{0, 0, 5, 20}, 0, "5 % wide <= half of 10 %: too small"},
      {{0, 0, 6, 4}, 0, "5 % high: too small"},
      {{0, 0, 41, 20}, -1, "41 % wide > 40 %: too large"},
      {{0, 0, 6, 20}, 1, "between: refused for another reason"},
  };
  for (const auto& c : cases) {
    int32_t kind = 9;
    EXPECT_EQ(zuValidateMgr_ClassifyRefusal(manager, &c.box, W, H, &kind), 1) << c.why;
    EXPECT_EQ(kind, c.kind) << c.why;
  }
  int32_t kind = 9;
  const ZuRect box{0, 0, 6, 20};
  EXPECT_EQ(zuValidateMgr_ClassifyRefusal(manager, &box, 0, H, &kind), -1);
  EXPECT_EQ(zuValidateMgr_ClassifyRefusal(manager, &box, W, H, nullptr), -2);
}

TEST_F(ValidateChain, NewBlobTest) {
  zuBlob blob = blobWithBox({10, 10, 20, 20});
  int32_t verdict = -1;
  EXPECT_EQ(zuValidateMgr_ValidateNewBlob(manager, &blob, 0, &verdict), 1);
  EXPECT_EQ(verdict, 1);
  // Five columns are 5 % of the frame, below the 10 % minimum, so the size test refuses the blob
  // until the master switch is turned off.
  blob.box.width = 5;
  EXPECT_EQ(zuValidateMgr_ValidateNewBlob(manager, &blob, 0, &verdict), 1);
  EXPECT_EQ(verdict, 0);
  s()->prop403 = 0;
  EXPECT_EQ(zuValidateMgr_ValidateNewBlob(manager, &blob, 0, &verdict), 1);
  EXPECT_EQ(verdict, 1) << "validation off accepts";
  s()->prop403 = 1;
  // A value that is no verdict, so the check below can tell that the failing calls left the out
  // parameter alone. Here null arguments give 0, unlike the -2 of the other functions.
  verdict = 5;
  EXPECT_EQ(zuValidateMgr_ValidateNewBlob(nullptr, &blob, 0, &verdict), 0);
  EXPECT_EQ(zuValidateMgr_ValidateNewBlob(manager, nullptr, 0, &verdict), 0);
  EXPECT_EQ(verdict, 5);
  ZuImage* labels = common()->blobLabels;
  // The label image is required even though the default settings run no test that reads it.
  common()->blobLabels = nullptr;
  EXPECT_EQ(zuValidateMgr_ValidateNewBlob(manager, &blob, 0, &verdict), 0);
  common()->blobLabels = labels;
}

TEST_F(ValidateChain, BrightBlobFilter) {
  // A dark frame (mean 20) with a lamp of 20 x 10 at 255 (2.5 %) and a dim blob.
  view(gray).setTo(20);
  view(gray)(cv::Rect(10, 10, 20, 10)).setTo(255);
  const ZuRect lamp{10, 10, 20, 10};
  const ZuRect dim{50, 50, 10, 10};
  // Only a 5 x 5 corner of this box lies in the frame. Those 25 pixels are all bright but are few
  // against the full 400, so brightness must be judged on the clipped part.
  const ZuRect partly{95, 75, 20, 20};  // reaches past the frame corner
  for (const ZuRect& r : {lamp, dim, partly})
    ASSERT_EQ(zuBlobArray_AppendBox(common()->blobList, &r), 1);
  view(gray)(cv::Rect(95, 75, 5, 5)).setTo(255);
  ASSERT_EQ(zuValidateMgr_FilterBrightBlobs(manager), 1);
  // The pointer to element 0 also reaches the following blobs, which lie next to each other. It
  // must not be used after the array has been cleared.
  zuBlob* blobs = nullptr;
  ASSERT_EQ(zuDynArray_GetAt(common()->blobList, 0, reinterpret_cast<void**>(&blobs)), 1);
  // A filtered blob is marked by a zero-sized box and stays in the array, so the indices of the
  // other blobs do not move.
  EXPECT_EQ(blobs[0].box.width, 0);
  EXPECT_EQ(blobs[0].box.height, 0);
  EXPECT_EQ(blobs[1].box.width, 10) << "a dim blob stays";
  EXPECT_EQ(blobs[2].box.width, 0) << "the clipped part is bright";
  // A bright frame (mean 100 or more) leaves every blob alone.
  blobs[0].box = lamp;
  // The first box was just restored, since the earlier run had zeroed it. The frame mean is now at
  // least 120, which turns the filter off although the lamp is as bright as before.
  view(gray).setTo(120);
  view(gray)(cv::Rect(10, 10, 20, 10)).setTo(255);
  ASSERT_EQ(zuValidateMgr_FilterBrightBlobs(manager), 1);
  EXPECT_EQ(blobs[0].box.width, 20);
  // An empty array: nothing to do, 0.
  ASSERT_EQ(zuBlobArray_Clear(common()->blobList), 1);
  EXPECT_EQ(zuValidateMgr_FilterBrightBlobs(manager), 0);
  EXPECT_EQ(zuValidateMgr_FilterBrightBlobs(nullptr), -2);
}

TEST_F(ValidateChain, HostileInputs) {
  int32_t v = -1;
  // Position and size add up to -1 on both axes, so this box lies wholly outside the frame while
  // its fields sit at the ends of the int range.
  const ZuRect huge{std::numeric_limits<int>::min(), std::numeric_limits<int>::min(),
                    std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
  // Every test on: the chain reads nothing outside the images.
  for (int32_t zuInputData::*on :
       {&zuInputData::prop430, &zuInputData::prop433, &zuInputData::prop436,
        &zuInputData::prop439, &zuInputData::prop442, &zuInputData::prop444,
        &zuInputData::prop463})
    s()->*on = 1;
  s()->bgLearnEmptyScene = 1;
  s()->prop454 = 1;
  for (const ZuRect& box : {huge, ZuRect{-10, -10, 5, 5}, ZuRect{0, 0, -5, -5},
                            ZuRect{W - 1, H - 1, 1, 1}, ZuRect{0, 0, W, H}}) {
    // The stored value is label + 1, so these labels reach 0, 1, the top of 8 bits, the top of 16
    // bits and an int overflow. The return values are not checked: the loop passes if nothing
    // reads out of bounds or crashes.
    for (int label : {-1, 0, 254, 65534, std::numeric_limits<int>::max()}) {
      int32_t scores[2] = {100, 100};
      zuValidateMgr_ValidateRegion(manager, 1, &box, label, common()->blobLabels, &v, scores);
      zuValidateMgr_ValidateRegion(manager, 0, &box, label, common()->objectLabels, &v, nullptr);
    }
  }
  EXPECT_EQ(zuValidateMgr_ValidateRegion(manager, 0, nullptr, 0, nullptr, &v, nullptr), -2);
  const ZuRect box{0, 0, 10, 10};
  EXPECT_EQ(zuValidateMgr_ValidateRegion(manager, 0, &box, 0, nullptr, nullptr, nullptr), -2);
  // A label image of the wrong kind is an error of the tests that read it.
  s()->prop429 = 0;
  ZuImage* wrong = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&wrong, 10, 10, IPL_DEPTH_8U, 1), 1);
  int result = -9;
  v = 7;
  result = zuValidateMgr_ValidateRegion(manager, 0, &box, 0, wrong, &v, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(v, 0);
  zuImageAlloc_Release(&wrong);
  // Float settings that are NaN fail the comparisons rather than pass them.
  s()->prop429 = 1;
  // The aspect test stays on, but a 20 x 20 box has ratio 1 and passes it. The refusal at the end
  // therefore comes from the NaN minimum width.
  for (int32_t zuInputData::*on :
       {&zuInputData::prop430, &zuInputData::prop433, &zuInputData::prop436,
        &zuInputData::prop442, &zuInputData::prop444, &zuInputData::prop463})
    s()->*on = 0;
  s()->objOtherWidthMin = std::numeric_limits<float>::quiet_NaN();
  s()->prop454 = 0;
  EXPECT_EQ(chain({10, 10, 20, 20}, 0), 0);
}

// The validation group through the host's property functions: defaults, float cells truncated
// into integer fields, and values outside the offered ranges stored as given.
TEST(ValidateSettings, PropertyTable) {
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 2), 1);
  // Points at the engine's own settings, so each value can be checked both through the getter and
  // in the field it is stored in.
  const zuInputData* live = engine->allData->inputData;
  // Each row names exactly one field, float or integer, and leaves the other pointer null. Integer
  // fields drop the fraction toward zero, so -1.9 reads back as -1 and 0.99 as 0, which switches
  // the size test off.
  const struct {
    int id;
    float byDefault;
    float set;   // a float cell
    float read;  // read back
    float zuInputData::*floatField;
    int32_t zuInputData::*intField;
    const char* why;
  } cases[] = {
      {403, 1, 2.7f, 2, nullptr, &zuInputData::prop403, "master switch truncates; 2 stays 2"},
      {404, 0.6f, 12.5f, 12.5f, &zuInputData::prop404, nullptr, "edge distance above its range"},
      {405, 1, -1.9f, -1, nullptr, &zuInputData::prop405, "toward zero"},
      {406, 6, 50.9f, 50, nullptr, &zuInputData::prop406, "bins above 32 kept"},
      {407, 13, 0.5f, 0, nullptr, &zuInputData::prop407, "cell size 0 kept"},
      {408, 0.2f, 3.0f, 3.0f, &zuInputData::prop408, nullptr, "clip above 1"},
      {421, 10, 0.5f, 0.5f, &zuInputData::objOtherWidthMin, nullptr, "width min below 1"},
      {422, 100, 150, 150, &zuInputData::objOtherWidthMax, nullptr, "width max above 100"},
      {429, 1, 0.99f, 0, nullptr, &zuInputData::prop429, "size switch 0.99 is off"},
      {430, 0, 1, 1, nullptr, &zuInputData::prop430, "colour switch"},
      {431, 30, 70.2f, 70, nullptr, &zuInputData::prop431, "chroma sum above 60"},
      {432, 15, 15.8f, 15, nullptr, &zuInputData::prop432, "chroma bins"},
      {433, 0, 1, 1, nullptr, &zuInputData::prop433, "luma switch"},
      {434, 35, 51, 51, nullptr, &zuInputData::prop434, "luma sum above 50"},
      {435, 20, 20.5f, 20, nullptr, &zuInputData::prop435, "luma bins"},
      {436, 0, 1, 1, nullptr, &zuInputData::prop436, "motion switch"},
      {439, 0, 1, 1, nullptr, &zuInputData::prop439, "aspect switch"},
      {440, 0.1f, 0.001f, 0.001f, &zuInputData::prop440, nullptr, "aspect min below 0.01"},
      {441, 10, 200, 200, &zuInputData::prop441, nullptr, "aspect max above 100"},
      {442, 0, 1, 1, nullptr, &zuInputData::prop442, "edge switch"},
      {444, 0, 5, 5, nullptr, &zuInputData::prop444, "exclusion mode above 3"},
      {454, 0, 1.5f, 1, nullptr, &zuInputData::prop454, "soft scores"},
      {463, 0, 1, 1, nullptr, &zuInputData::prop463, "scene size switch"},
      {477, 0, 1, 1, nullptr, &zuInputData::prop477, "bright-blob filter"},
  };
  for (const auto& c : cases) {
    // The default arrives as four raw bytes holding a float. Copying them with memcpy reads the
    // value without breaking the aliasing rules.
    uint32_t cell = 0;
    ASSERT_EQ(zuEngineManager_Property_GetValueByDefault(engine, c.id, &cell), 1) << c.why;
    float byDefault = 0;
    std::memcpy(&byDefault, &cell, 4);
    EXPECT_FLOAT_EQ(byDefault, c.byDefault) << c.id << " " << c.why;
    float value = c.set;
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, c.id, &value), 1) << c.why;
    // A value no row expects, so a getter that returns 1 without writing anything would be
    // noticed.
    float back = -777;
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, c.id, &back), 1) << c.why;
    EXPECT_EQ(back, c.read) << c.id << " " << c.why;
    if (c.floatField != nullptr) {
      EXPECT_EQ(live->*c.floatField, c.read) << c.why;
    }
    if (c.intField != nullptr) {
      EXPECT_EQ(live->*c.intField, static_cast<int32_t>(c.read)) << c.why;
    }
  }
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
}

}  // namespace
