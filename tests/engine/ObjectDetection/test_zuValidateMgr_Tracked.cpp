/*
 * Checks the per-object validation functions against hand-built object records and small painted
 * images. A typical test fills a record, paints the label, motion, history or background pixels,
 * changes the settings it needs, calls one zuValidateMgr function and compares two results: the
 * return code and the verdict written through a pointer. These are separate: a call that ran
 * returns 1 whether it accepts or refuses the object, while 0 or a negative value reports a
 * failure. The fixtures build on each other and share the clock, settings and images. Score,
 * travel maxima and suspect value live in the object record, so the order of calls on one record
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "Trackers/zuTrackerManager.h"
#include "engine/ObjectDetection/validate_fixture.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"

namespace {

// The validation fixture with an object list: objects are hand-built records whose pixels are
// painted into the 16-bit object label image (id + 1).
class ValidateTracked : public ValidateChain {
 protected:
  void SetUp() override {
    ValidateChain::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be asked for here before common() is used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(zuObjectList_Create(&common()->objectList), 1);
    // Now and previous time lie 40 ms apart, the default time step of the motion score. Now also
    // equals the lastSeenTime that objectAt() gives, so a fresh object counts as seen in the
    // current frame.
    clock().nowMs = 1040;
    clock().prevNowMs = 1000;
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the list goes first, while the common data that
    // holds its pointer is still there.
    zuObjectList_Release(&common()->objectList);
    ValidateChain::TearDown();
  }
  zuEngineClock& clock() { return common()->clock; }
  cv::Mat objectLabels() { return view(common()->objectLabels); }

  // An object with the id whose blob, measured, previous and entry boxes are the box, painted
  // as a whole into the object label image; created at 500 and last seen at 1040.
  static zuObject objectAt(int id, const ZuRect& box) {
    zuObject o;
    // Fields not set below start at zero. The tests rely on it for the validation score,
    // direction, box history, path, travel maxima and suspect value.
    std::memset(&o, 0, sizeof(o));
    o.id = id;
    o.blob.box = box;
    o.measuredBlob.box = box;
    o.prevBlob.box = box;
    o.entryBlob.box = box;
    // The creation time differs from lastSeenTime, so the object is past its creation frame and
    // the history shortcut of the motion score does not apply. firstConfirmTime equals
    // creationTime, which the validation reads as never confirmed.
    o.creationTime = 500;
    o.lastSeenTime = 1040;
    o.firstConfirmTime = 500;
    o.objClass = 1;
    o.validationScores[0] = 100;
    o.validationScores[1] = 100;
    return o;
  }
  void paintObject(const zuObject& o, const ZuRect& r) {
    // The label is id + 1 because 0 marks pixels without an object. The rectangle must lie inside
    // the image, as OpenCV throws on a region that leaves it.
    objectLabels()(cv::Rect(r.x, r.y, r.width, r.height)).setTo(o.id + 1);
  }
  // Appends the object to the list and returns the list's record.
  zuObject* add(const zuObject& o) {
    int index = -1;
    // EXPECT is used because ASSERT needs a function returning void. After a failed append the
    // index stays -1, and the caller may then get a null record.
    EXPECT_EQ(zuObjectList_Append(common()->objectList, &o, &index, nullptr), 1);
    zuObject* record = nullptr;
    // Later changes must go through this record and not through the caller's object: the
    // classifier looks the object up in the list by its id and updates its travel maxima there.
    EXPECT_EQ(zuObjectList_GetAt(common()->objectList, index, &record), 1);
    return record;
  }
  ZuImage* motionMask() {
    ZuImage* motion = nullptr;
    EXPECT_EQ(zuCommonStorage_GetDefaultMotionMask(inst.data, &motion, nullptr), 1);
    return motion;
  }
  ZuImage* historyImage() {
    ZuImage* history = nullptr;
    EXPECT_EQ(zuCommonStorage_GetObjectHistoryImage(inst.data, &history), 1);
    return history;
  }
};

// --- motion score ---

// The score's step for a share f of moving pixels over dt ms: log10(1 + 1000 f / 23) scaled by
// dt / (1000 / 23); below 0.2 it lowers the score by what it lacks of 0.2.
double scoreAfter(double s, double f, double dt) {
  // Without motion the score falls by 0.2 and stops at 0. A score of 0 or below is returned as it
  // is, which keeps the -1 that means valid at once.
  if (f == 0.0) return s > 0.0 ? std::max(0.0, s - 0.2) : s;
  // With every pixel moving for 40 ms this gives log10(44.48) * 0.92, about 1.516. With a step of
  // 5 ms the factor is 0.115 and the result only 0.1895.
  const double inc = std::log10(1.0 + f * 1000.0 / 23.0) * dt * 23.0 / 1000.0;
  // For that 5 ms step the shortfall is 0.2 - 0.1895 = 0.0105, so a score of 1.0 drops to about
  // 0.9895 although every pixel moves.
  return inc >= 0.2 ? s + inc : std::max(0.0, s - (0.2 - inc));
}

TEST_F(ValidateTracked, MotionScoreTable) {
  const ZuRect box{20, 20, 20, 20};  // 400 pixels
  const struct {
    double score;
    int movingRows;  // of 20
    uint32_t dt;
    double expected;
    const char* why;
  } cases[] = {
      {0.0, 20, 40, scoreAfter(0.0, 1.0, 40), "all pixels moving for 40 ms: about 1.5"},
      {3.0, 10, 40, scoreAfter(3.0, 0.5, 40), "half moving"},
      {3.0, 20, 120, scoreAfter(3.0, 1.0, 120), "three times the time step"},
      {1.0, 0, 40, 0.8, "standing still: 0.2 less"},
      {0.1, 0, 40, 0.0, "standing still: not below 0"},
      {0.0, 0, 40, 0.0, "0 stays 0"},
      {1.0, 20, 5, scoreAfter(1.0, 1.0, 5), "a small step lowers the score by its shortfall"},
      {10.5, 0, 40, 10.5, "above 10: frozen"},
      {-1.0, 20, 40, -1.0, "valid at once: frozen"},
  };
  ZuImage* motion = motionMask();
  ASSERT_NE(motion, nullptr);
  for (const auto& c : cases) {
    // Both images are cleared for each case, since a region painted by an earlier case would
    // change the share of moving pixels.
    objectLabels().setTo(0);
    view(motion).setTo(0);
    zuObject o = objectAt(3, box);
    paintObject(o, box);
    // The rows start at the top of the box, so the share is movingRows / 20: 10 rows are 200 of
    // 400 pixels, a share of 0.5.
    if (c.movingRows > 0) view(motion)(cv::Rect(20, 20, 20, c.movingRows)).setTo(255);
    o.validationScore = c.score;
    // The time step is set by moving the previous time back. nowMs stays at 1040, so the object's
    // own times keep their meaning.
    clock().prevNowMs = clock().nowMs - c.dt;
    EXPECT_EQ(zuValidateMgr_UpdateMotionScore(manager, &o), 1) << c.why;
    EXPECT_NEAR(o.validationScore, c.expected, 1e-9) << c.why;
  }
  clock().prevNowMs = clock().nowMs - 40;
}

// Each frame of full motion over 40 ms adds about 1.516: six frames reach 9.10 and the seventh
// 10.61, the first value above 10. The limit is checked before each update, so the loop also
// proves that the sixth frame does not pass it.
TEST_F(ValidateTracked, MotionScorePassesTenAfterSevenFramesOfMotion) {
  const ZuRect box{20, 20, 20, 20};
  zuObject o = objectAt(1, box);
  paintObject(o, box);
  ZuImage* motion = motionMask();
  ASSERT_NE(motion, nullptr);
  view(motion).setTo(255);
  for (int frame = 1; frame <= 7; ++frame) {
    EXPECT_LE(o.validationScore, 10.0) << "frame " << frame;
    ASSERT_EQ(zuValidateMgr_UpdateMotionScore(manager, &o), 1);
  }
  EXPECT_GT(o.validationScore, 10.0);
  const double frozen = o.validationScore;
  // With an empty motion mask a live score would drop by 0.2. The exact comparison below shows
  // that a score above 10 is no longer touched.
  view(motion).setTo(0);
  ASSERT_EQ(zuValidateMgr_UpdateMotionScore(manager, &o), 1);
  EXPECT_EQ(o.validationScore, frozen);
}

TEST_F(ValidateTracked, MotionScoreOfANewObjectOnTheHistoryImage) {
  const ZuRect box{20, 20, 20, 20};
  const struct {
    // One row is 20 of the 400 pixels. 12 rows make 240 pixels or 60 %, which is enough; 11 rows
    // make 220 pixels or 55 %, which is not.
    int historyRows;  // of 20, painted into the object history image
    bool inCreationFrame;
    double expected;
    const char* why;
  } cases[] = {
      {12, true, -1.0, "60 % on the history: valid at once"},
      {20, true, -1.0, "all on the history"},
      {11, true, 0.0, "55 %: the score as usual"},
      {20, false, 0.0, "measured since its creation frame: no shortcut"},
  };
  ZuImage* history = historyImage();
  ASSERT_NE(history, nullptr);
  for (const auto& c : cases) {
    objectLabels().setTo(0);
    view(history).setTo(0);
    view(history)(cv::Rect(20, 20, 20, c.historyRows)).setTo(255);
    zuObject o = objectAt(2, box);
    paintObject(o, box);
    // Equal creation and last-seen times mark the creation frame. Only then can the history image
    // make the object valid at once.
    if (c.inCreationFrame) o.lastSeenTime = o.creationTime;
    EXPECT_EQ(zuValidateMgr_UpdateMotionScore(manager, &o), 1) << c.why;
    // No motion is painted here, so a score of 0 that takes the usual path stays 0, and -1 can
    // only come from the history shortcut.
    EXPECT_EQ(o.validationScore, c.expected) << c.why;
  }
}

TEST_F(ValidateTracked, MotionScoreHostileInput) {
  zuObject o = objectAt(1, {20, 20, 20, 20});
  EXPECT_EQ(zuValidateMgr_UpdateMotionScore(nullptr, &o), -2);
  EXPECT_EQ(zuValidateMgr_UpdateMotionScore(manager, nullptr), -2);
  // Boxes off the frame or of huge extent read nothing outside the frame.
  for (const ZuRect box : {ZuRect{-50, -50, 10, 10}, ZuRect{90, 70, INT32_MAX, INT32_MAX},
                           ZuRect{INT32_MIN, INT32_MIN, -5, -5}}) {
    // The object is not painted and these boxes count no moving pixel, so the call still succeeds
    // and treats the object as standing still: 1.0 falls to 0.8. In the second box x + width is
    // beyond the range of a 32-bit integer.
    o.measuredBlob.box = box;
    o.validationScore = 1.0;
    EXPECT_EQ(zuValidateMgr_UpdateMotionScore(manager, &o), 1);
    EXPECT_NEAR(o.validationScore, 0.8, 1e-12);
  }
  ZuImage* labels = common()->objectLabels;
  // Only the pointer is taken away. The image stays allocated and is put back below, so nothing is
  // leaked.
  common()->objectLabels = nullptr;
  EXPECT_EQ(zuValidateMgr_UpdateMotionScore(manager, &o), 0) << "no object label image";
  common()->objectLabels = labels;
}

// --- per-object validation ---

TEST_F(ValidateTracked, ValidateObjectMotionScoreStep) {
  // The objects of this test are not in the object list, and the suspect step fails for such an
  // object, so it has to be off.
  s()->prop479 = 0;  // the suspect step is tested on its own
  const ZuRect box{20, 20, 20, 20};
  const struct {
    double score;
    int32_t verdict;
    const char* why;
  } cases[] = {
      {5.0, 0, "5: not yet"},
      {10.0, 0, "10: not yet"},
      {10.5, 1, "above 10"},
      {-1.0, 1, "valid at once"},
      {0.0, 0, "no motion yet"},
  };
  for (const auto& c : cases) {
    zuObject o = objectAt(4, box);
    paintObject(o, box);
    o.validationScore = c.score;
    // -7 is neither verdict, so a call that returns without writing one is noticed.
    int32_t verdict = -7;
    EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, &verdict), 1) << c.why;
    EXPECT_EQ(verdict, c.verdict) << c.why;
  }
  // With the motion-score check off a chain pass is enough.
  s()->prop465 = 0;
  // This object's score is 0, which the table above refuses. It passes only because the score is
  // no longer asked for.
  zuObject o = objectAt(4, box);
  int32_t verdict = -7;
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 1);
}

TEST_F(ValidateTracked, ValidateObjectChainAndSwitches) {
  s()->prop479 = 0;
  const ZuRect big{40, 30, 20, 20};
  const ZuRect small{48, 38, 2, 2};  // 2 % of the frame: the size test refuses it
  int32_t verdict = -7;
  zuObject o = objectAt(5, small);
  // A score above 10 satisfies the motion step, so the refusal can only come from the tests on the
  // box.
  o.validationScore = 11.0;
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 0) << "the chain refuses the measured box";

  // The wide view gives an object confirmed before a second try on its previous box.
  s()->cameraView = 1;
  s()->cameraFieldOfView = 2;
  o.prevBlob.box = big;
  // A confirm time other than the creation time of 500 marks the object as confirmed before, which
  // opens the second try. The measured box is still the small one, so the pass comes from
  // prevBlob.
  o.firstConfirmTime = 900;
  verdict = -7;
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 1) << "the previous box passes";
  o.firstConfirmTime = o.creationTime;
  verdict = -7;
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 0) << "never confirmed: no second try";
  // The camera settings go back to 0 so that the cases below get no second try.
  s()->cameraView = 0;
  s()->cameraFieldOfView = 0;

  // Validation off: nothing is written.
  s()->prop403 = 0;
  verdict = -7;
  // With validation off the call returns 1 and still leaves the verdict alone, so a caller has to
  // initialise the verdict itself.
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, -7);
  s()->prop403 = 1;

  // Without the object label image, or with null arguments, no verdict.
  ZuImage* labels = common()->objectLabels;
  common()->objectLabels = nullptr;
  verdict = -7;
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, &verdict), 0);
  EXPECT_EQ(verdict, -7);
  common()->objectLabels = labels;
  // Null arguments give 0 here, while most of the single tests report them with -2 or -1.
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, nullptr), 0);
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, nullptr, &verdict), 0);
  EXPECT_EQ(zuValidateMgr_ValidateObject(nullptr, &o, &verdict), 0);

  // The direction check refuses a fast object heading the wrong way.
  s()->prop447 = 1;
  // Heading 0 is allowed, with 45 degrees to either side. Heading 270 is 90 degrees away and is
  // refused.
  s()->prop448 = 0;
  s()->prop449 = 45;
  zuObject fast = objectAt(6, big);
  fast.validationScore = 11.0;
  // The heading is atan2(dx, dy), measured from +y towards +x, so (-0.1, 0) is 270 degrees and (0,
  // 0.1) is 0. Directions are in pixels per ms.
  fast.direction[0] = -0.1f;  // 100 px/s to the left: heading 270 degrees
  verdict = -7;
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &fast, &verdict), 1);
  EXPECT_EQ(verdict, 0);
  fast.direction[0] = 0.0f;
  fast.direction[1] = 0.1f;  // heading 0 degrees
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &fast, &verdict), 1);
  EXPECT_EQ(verdict, 1);
}

// --- suspect classifier ---

// Given cells of the tables (bin: suspect, genuine) for fill, contrast and travel.
struct Cell {
  int bin;
  // Natural logarithms of probabilities: the classifier adds them up, and their exponentials sum
  // to 1 over the 256 bins of a table.
  double suspect, genuine;
};
// The first index is the feature: 0 fill, 1 contrast, 2 travel. Only these six bins per feature
// can be used by the decision table, so its images are built to land exactly on them.
constexpr Cell kGiven[3][6] = {
    {{0, -8.109, -9.624},
     {8, -7.753, -10.215},
     {32, -5.249, -7.406},
     {64, -4.313, -5.084},
     {128, -5.799, -4.709},
     {255, -12.438, -16.339}},
    {{0, -5.381, -8.035},
     {8, -4.489, -6.355},
     {32, -3.972, -4.104},
     {64, -5.298, -4.373},
     {128, -7.994, -9.409},
     {255, -230.25850929940458, -230.25850929940458}},
    {{0, -3.801, -5.343},
     {8, -3.364, -4.416},
     {32, -4.974, -4.866},
     {64, -5.934, -5.177},
     {128, -6.949, -5.549},
     {255, -27.284, -30.771}},
};
// The bin with the highest probability per feature, suspect first and then genuine. For fill it is
// 63 against 103, so a suspect object typically fills less of its box.
constexpr int kMostLikely[3][2] = {{63, 103}, {38, 43}, {5, 9}};

const Cell& given(int feature, int bin) {
  for (const Cell& c : kGiven[feature])
    if (c.bin == bin) return c;
  // A bin that is not listed fails the test but still returns a cell, since a function returning a
  // reference cannot use ASSERT. The first cell only keeps the test running.
  ADD_FAILURE() << "bin " << bin << " is not a given cell";
  return kGiven[feature][0];
}

TEST(SuspectTables, HoldTheGivenCellsAndAreDistributions) {
  for (int f = 0; f < 3; ++f) {
    for (int c = 0; c < 2; ++c) {
      // The second index is the class: 0 suspect, 1 genuine. The tables are constant data that
      // needs no manager, so this test runs without a fixture.
      const double* t = zuValidateMgr_SuspectLogTable(f, c);
      ASSERT_NE(t, nullptr);
      for (const Cell& cell : kGiven[f])
        EXPECT_DOUBLE_EQ(t[cell.bin], c == 0 ? cell.suspect : cell.genuine) << f << c;
      EXPECT_EQ(std::max_element(t, t + 256) - t, kMostLikely[f][c]) << f << c;
      double sum = 0.0;
      for (int b = 0; b < 256; ++b) sum += std::exp(t[b]);
      // The stored values are logarithms, so exp() turns them back before they are added. The
      // tolerance allows for their rounding.
      EXPECT_NEAR(sum, 1.0, 1e-6) << f << c;
    }
  }
  // A feature outside 0 to 2 or a class outside 0 to 1 gives null instead of reading past the
  // tables.
  EXPECT_EQ(zuValidateMgr_SuspectLogTable(3, 0), nullptr);
  EXPECT_EQ(zuValidateMgr_SuspectLogTable(0, 2), nullptr);
  EXPECT_EQ(zuValidateMgr_SuspectLogTable(-1, 0), nullptr);
}

// The object of the classifier tests: a 30 x 17 box (510 pixels, so fill = labelled pixels / 2)
// whose first `count` pixels in row order carry the label; their luminance differs from the
// background by 0 and `gap` alternately (contrast gap / 2); the box centre lies `travelX`
// columns right of the entry box's centre.
class SuspectClassifier : public ValidateTracked {
 protected:
  // The pixels of this object carry label 12 in the label image.
  static constexpr int kId = 11;
  const ZuRect box{40, 30, 30, 17};
  // The count must not exceed 510, or the painting leaves the box, and the gap must not exceed
  // 155, as 100 + gap has to fit in 8 bits. With an even count the mean luminance difference is
  // exactly gap / 2.
  zuObject* makeObject(int count, int gap, int travelX, int travelY) {
    zuObject templ = objectAt(kId, box);
    // The entry box moves and the object stays, so the painted pixels are the same for any travel.
    // The entry box may lie outside the frame, as with travelX 64 where x is -24; nothing is
    // painted there.
    templ.entryBlob.box = ZuRect{box.x - travelX, box.y - travelY, box.width, box.height};
    objectLabels().setTo(0);
    // Frame and background start out equal, so the contrast comes only from the pixels changed in
    // the loop.
    view(color).setTo(cv::Scalar(100, 128, 128));
    view(background).setTo(cv::Scalar(100, 128, 128));
    for (int i = 0; i < count; ++i) {
      const int x = box.x + i % box.width;
      const int y = box.y + i / box.width;
      objectLabels().at<uint16_t>(y, x) = kId + 1;
      if (i % 2 == 1) view(color).at<cv::Vec3b>(y, x)[0] = static_cast<uint8_t>(100 + gap);
    }
    // A test may call this several times with the same id. Emptying the list first leaves one
    // record per id, with its travel maxima back at 0. A pointer from an earlier call must not be
    // used afterwards.
    zuObjectList_RemoveAll(common()->objectList);
    return add(templ);
  }
};

TEST_F(SuspectClassifier, FeaturesFromHandMadeImages) {
  const struct {
    // Fill is 255 * count / 510, so 128 pixels give 64. Travel is 255 * distance / 128.06,
    // rounded: 16 columns give 31.9 and so 32.
    int count, gap, travelX, travelY;
    int32_t fill, contrast, travel;
  } cases[] = {
      {128, 64, 16, 0, 64, 32, 32},  // 128 of 510 pixels; d in {0, 64}; 16 of a 128.06 diagonal
      {256, 16, 4, 0, 128, 8, 8},
      {510, 128, 32, 0, 255, 64, 64},
      {16, 0, 64, 5, 8, 0, 128},
      {0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    zuObject* o = makeObject(c.count, c.gap, c.travelX, c.travelY);
    int32_t fill = -1, contrast = -1, travel = -1;
    EXPECT_EQ(zuValidateMgr_GetFillAndContrast(manager, &box, kId, common()->objectLabels, &fill,
                                               &contrast),
              1);
    EXPECT_EQ(zuValidateMgr_GetTravel(manager, o, &travel), 1);
    EXPECT_EQ(fill, c.fill) << c.count;
    EXPECT_EQ(contrast, c.contrast) << c.count;
    EXPECT_EQ(travel, c.travel) << c.count;
  }
}

TEST_F(SuspectClassifier, TravelOnlyGrows) {
  zuObject* o = makeObject(10, 0, 32, 0);
  int32_t travel = -1;
  ASSERT_EQ(zuValidateMgr_GetTravel(manager, o, &travel), 1);
  EXPECT_EQ(travel, 64);
  // Travel is measured from entryBlob to blob, so the current distance is now 0, and only the
  // maxima stored in the record can still give 64.
  o->blob.box = o->entryBlob.box;  // back at the entry point
  ASSERT_EQ(zuValidateMgr_GetTravel(manager, o, &travel), 1);
  EXPECT_EQ(travel, 64) << "the largest distance is kept";
  // The record keeps the maxima in pixels, one per axis. The value of 64 is the scaled length made
  // from both.
  EXPECT_EQ(o->maxTravelX, 32u);
  EXPECT_EQ(o->maxTravelY, 0u);
}

TEST_F(SuspectClassifier, DecisionRuleTable) {
  // Features on given bins only; the sums are computed here from the given cells and the class
  // weights, and the expected decision was worked out by hand from them.
  const struct {
    int count, gap, travelX, travelY;  // fill, contrast, travel bins as in the features test
    int fillBin, contrastBin, travelBin;
    // The previous decision shifts the prior and so gives hysteresis: near the border an object
    // keeps the class it had.
    int32_t before;        // suspect value before the call (the prior leans towards it)
    int useTravel;         // travel feature switch
    int leftRemoved;       // left/removed-object detection
    int32_t expected;
    const char* why;
  } cases[] = {
      {128, 64, 4, 0, 64, 32, 8, 0, 1, 0, 1, "little fill, no travel: suspect"},
      {256, 128, 64, 5, 128, 64, 128, 0, 1, 0, 0, "full, contrasted, travelled: genuine"},
      {128, 64, 16, 0, 64, 32, 32, 0, 1, 0, 0, "borderline: genuine while it was genuine"},
      {128, 64, 16, 0, 64, 32, 32, 1, 1, 0, 1, "borderline: suspect while it was suspect"},
      {128, 64, 32, 0, 64, 32, 64, 1, 1, 0, 0, "travel 64 tips a suspect object to genuine"},
      {128, 64, 32, 0, 64, 32, 64, 1, 0, 0, 1, "travel switched off: it stays suspect"},
      {128, 64, 32, 0, 64, 32, 64, 1, 1, 1, 1, "left/removed detection on: travel ignored"},
  };
  for (const auto& c : cases) {
    s()->prop482 = c.useTravel;
    s()->enableObjectLeftRemoved = c.leftRemoved;
    // The returned record is not needed, because the classifier finds the object in the list by
    // its id. A fresh record also keeps the travel of one case out of the next.
    makeObject(c.count, c.gap, c.travelX, c.travelY);
    const bool travelOn = c.useTravel != 0 && c.leftRemoved == 0;
    // The prior for suspect is 0.525 after a suspect decision and 0.375 after a genuine one. For
    // bins 64, 32, 32 the sums are S = -15.15 and G = -15.04 when the object was genuine, but S =
    // -14.82 and G = -15.31 when it was suspect, so the same features give both decisions.
    const double p = 0.45 + (c.before != 0 ? 0.075 : -0.075);
    double S = std::log(p * 0.40062718514320195);
    double G = std::log((1.0 - p) * 0.599372814856798);
    for (const auto& [feature, bin, on] : {std::tuple{0, c.fillBin, true},
                                           std::tuple{1, c.contrastBin, true},
                                           std::tuple{2, c.travelBin, travelOn}}) {
      // A feature that is switched off is left out of both sums, so it favours neither class.
      if (!on) continue;
      S += given(feature, bin).suspect;
      G += given(feature, bin).genuine;
    }
    // The table's expected value is checked against the formula first. A wrong table entry then
    // stops the test here and is not taken for a fault of the classifier.
    ASSERT_EQ(S > G ? 1 : 0, c.expected) << "hand-worked case: " << c.why;
    // The argument is read and written: it brings in the previous decision and takes the new one.
    int32_t suspect = c.before;
    EXPECT_EQ(zuValidateMgr_ClassifySuspect(manager, &box, kId, common()->objectLabels, &suspect),
              1)
        << c.why;
    EXPECT_EQ(suspect, c.expected) << c.why;
  }
}

TEST_F(SuspectClassifier, ValidateObjectRunsTheSuspectStep) {
  // Half filled, contrasted, travelled far: genuine; its validation time follows.
  zuObject* o = makeObject(256, 128, 64, 5);
  // The score must be above 10, or the validation ends at the motion step and never reaches the
  // classifier.
  o->validationScore = 11.0;
  o->validationTime = 7;
  int32_t verdict = -7;
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, o, &verdict), 1);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(o->suspect, 0);
  // 1040 is the current clock time, which replaces the 7 set above. Only a genuine result moves
  // this time.
  EXPECT_EQ(o->validationTime, 1040u);
  EXPECT_EQ(o->maxTravelX, 64u) << "the travel feature grows the object's own record";
  // Little fill, no travel: suspect, yet still valid for the tracker; the time stays.
  o = makeObject(128, 64, 4, 0);
  // makeObject() has replaced the record, so score and time have to be set again.
  o->validationScore = 11.0;
  o->validationTime = 7;
  verdict = -7;
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, o, &verdict), 1);
  // Suspect is a property of its own and does not turn a valid verdict into a refusal. Callers
  // that care have to read the field.
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(o->suspect, 1);
  EXPECT_EQ(o->validationTime, 7u);
  // An object that ends at an earlier step keeps its suspect value.
  o->validationScore = 3.0;
  // A score of 3 stops the validation before the classifier, so the field still holds the 1 from
  // the call above.
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, o, &verdict), 1);
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(o->suspect, 1);
  // An object not in the list cannot be classified: the step fails, the verdict stays.
  zuObject stray = objectAt(kId + 5, box);
  stray.validationScore = 11.0;
  stray.suspect = 1;
  verdict = -7;
  // The verdict is written before the suspect step runs, so a return value of 0 can come together
  // with a verdict of 1.
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &stray, &verdict), 0);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(stray.suspect, 0) << "a failing classifier leaves suspect at 0";
}

TEST_F(SuspectClassifier, FailuresLeaveSuspectAtZero) {
  makeObject(128, 64, 4, 0);
  // Starting at 1 makes the reset to 0 visible, which takes place even when the call fails.
  int32_t suspect = 1;
  EXPECT_EQ(zuValidateMgr_ClassifySuspect(manager, &box, kId + 1, common()->objectLabels,
                                          &suspect),
            0)
      << "no object with that id";
  EXPECT_EQ(suspect, 0);
  suspect = 1;
  // The contrast needs the current frame and the background, and both are reached through the
  // storage. The pointer is restored below for the remaining checks.
  common()->storage = nullptr;
  EXPECT_EQ(zuValidateMgr_ClassifySuspect(manager, &box, kId, common()->objectLabels, &suspect),
            0)
      << "no frame or background image";
  EXPECT_EQ(suspect, 0);
  common()->storage = st();
  // Null arguments give -2, while a missing object or image gives 0.
  EXPECT_EQ(zuValidateMgr_ClassifySuspect(nullptr, &box, kId, common()->objectLabels, &suspect),
            -2);
  EXPECT_EQ(zuValidateMgr_ClassifySuspect(manager, nullptr, kId, common()->objectLabels,
                                          &suspect),
            -2);
  EXPECT_EQ(zuValidateMgr_ClassifySuspect(manager, &box, kId, common()->objectLabels, nullptr),
            -2);
  int32_t fill = -1, contrast = -1;
  // Without a label image the call fails, but it still sets both outputs to 0, so no old values
  // are left in them.
  EXPECT_EQ(zuValidateMgr_GetFillAndContrast(manager, &box, kId, nullptr, &fill, &contrast), 0);
  EXPECT_EQ(fill, 0);
  EXPECT_EQ(contrast, 0);
  // A huge travel (hostile history words) is above 255: the classifier refuses the object.
  zuObject* o = makeObject(128, 64, 4, 0);
  // The features index tables of 256 bins. A travel above 255 has no bin, so the call has to
  // refuse it before the lookup.
  o->maxTravelX = UINT32_MAX;
  EXPECT_EQ(zuValidateMgr_ClassifySuspect(manager, &box, kId, common()->objectLabels, &suspect),
            0);
  // Boxes off the frame read nothing.
  for (const ZuRect b : {ZuRect{-100, -100, 10, 10}, ZuRect{INT32_MAX, 0, INT32_MAX, 5}}) {
    EXPECT_EQ(zuValidateMgr_GetFillAndContrast(manager, &b, kId, common()->objectLabels, &fill,
                                               &contrast),
              1);
    EXPECT_EQ(fill, 0);
    EXPECT_EQ(contrast, 0);
  }
}

// --- direction and gradient change ---

TEST_F(ValidateTracked, DirectionTable) {
  // The tolerance counts to both sides, so headings from 60 to 120 degrees pass. (0.01, 0.005)
  // heads 63.4 degrees and passes; (0.01, 0.01) heads 45 and does not.
  s()->prop448 = 90;   // allowed heading: +x
  s()->prop449 = 30;
  const struct {
    float dx, dy;  // pixels per ms
    int32_t verdict;
    const char* why;
  } cases[] = {
      {0.0f, 0.0f, 1, "standing"},
      {-0.0014f, 0.0014f, 1, "under 2 px/s in the wrong direction: too slow to judge"},
      {-0.01f, 0.0f, 0, "10 px/s the wrong way"},
      {0.01f, 0.0f, 1, "10 px/s the allowed way"},
      {0.01f, 0.01f, 0, "45 degrees off"},
      {0.01f, 0.005f, 1, "about 27 degrees off"},
      {0.0f, -0.01f, 0, "heading 180"},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0, "no finite direction"},
      {std::numeric_limits<float>::infinity(), 0.0f, 0, "no finite direction"},
  };
  for (const auto& c : cases) {
    zuObject o = objectAt(1, {20, 20, 20, 20});
    o.direction[0] = c.dx;
    o.direction[1] = c.dy;
    int32_t verdict = -7;
    EXPECT_EQ(zuValidateMgr_TestDirection(manager, &o, &verdict), 1) << c.why;
    EXPECT_EQ(verdict, c.verdict) << c.why;
  }
  // The allowed direction wraps: 350 degrees allowed, heading 10.
  s()->prop448 = 350;
  zuObject o = objectAt(1, {20, 20, 20, 20});
  // The plain difference of 350 and 9.6 is 340.4 degrees. Taken around the circle it is 19.6,
  // within the tolerance of 30.
  o.direction[0] = 0.0017f;  // atan2(0.0017, 0.01) ~ 9.6 degrees
  o.direction[1] = 0.01f;
  int32_t verdict = -7;
  EXPECT_EQ(zuValidateMgr_TestDirection(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(zuValidateMgr_TestDirection(manager, nullptr, &verdict), -2);
  EXPECT_EQ(zuValidateMgr_TestDirection(manager, &o, nullptr), -2);
}

TEST_F(ValidateTracked, GradientChangeTable) {
  zuTrackerManager tracker{};
  ASSERT_EQ(zuImageAlloc_Create(&tracker.gradientChangeMask, W, H, IPL_DEPTH_8U, 1), 1);
  // The change mask is reached through the engine's module slot. The tracker manager is a local
  // variable here, so the slot must be emptied before the test ends.
  inst.engine.modules[ZU_SLOT_TRACKER_MANAGER] = &tracker;
  const ZuRect box{20, 20, 20, 20};  // 400 pixels
  const struct {
    int changedPixels;  // in the first row(s) of the box
    int32_t before;
    int32_t pct, verdict;
    const char* why;
  } cases[] = {
      {20, 0, 5, 0, "5 %: not above 5"},
      {24, 0, 6, 1, "6 %"},
      {0, 8, 8, 1, "the highest share is kept"},
      {4, 2, 2, 0, "1 % leaves 2"},
  };
  for (const auto& c : cases) {
    view(tracker.gradientChangeMask).setTo(0);
    for (int i = 0; i < c.changedPixels; ++i)
      view(tracker.gradientChangeMask).at<uint8_t>(20 + i / 20, 20 + i % 20) = 255;
    objectLabels().setTo(0);
    zuObject o = objectAt(2, box);
    paintObject(o, box);
    // The share from earlier frames is set by hand, in whole percent.
    o.gradientChangePct = c.before;
    int32_t verdict = -7;
    EXPECT_EQ(zuValidateMgr_TestGradientChange(manager, &o, common()->objectLabels, &verdict), 1)
        << c.why;
    EXPECT_EQ(o.gradientChangePct, c.pct) << c.why;
    EXPECT_EQ(verdict, c.verdict) << c.why;
  }
  // In the per-object validation the check refuses an object without gradient change.
  s()->prop479 = 0;
  s()->prop464 = 1;
  view(tracker.gradientChangeMask).setTo(0);
  // The object is not in the list, which works only because the suspect step was switched off
  // above.
  zuObject o = objectAt(2, box);
  o.validationScore = 11.0;
  int32_t verdict = -7;
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 0);
  // This takes away the only source of the change mask and also removes the pointer to the local
  // variable.
  inst.engine.modules[ZU_SLOT_TRACKER_MANAGER] = nullptr;
  verdict = -7;
  EXPECT_EQ(zuValidateMgr_TestGradientChange(manager, &o, common()->objectLabels, &verdict), 0)
      << "no tracker manager";
  // A failure here writes 0 as the verdict, unlike a validation without label image, which leaves
  // it untouched.
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(zuValidateMgr_ValidateObject(manager, &o, &verdict), 0);
  // The mask was created by this test and hangs on a local variable, so it is released by hand.
  zuImageAlloc_Release(&tracker.gradientChangeMask);
}

// --- object class, quality ---

TEST_F(ValidateTracked, ObjectClassTable) {
  const struct {
    // A class is a single bit that is tested against the mask: 0x36 is 2 + 4 + 16 + 32, so class 1
    // fails and class 2 passes.
    int32_t byClass, mask, objClass, verdict;
    const char* why;
  } cases[] = {
      {0, 0, 1, 1, "test off"},
      {1, 0x36, 1, 0, "not classified"},
      {1, 0x36, 2, 1, "class 2 in the mask"},
      {1, 0x04, 2, 0, "class 2 not in the mask"},
      {1, 0x36, 16, 1, "class 16"},
      {1, 0x36, 32, 1, "class 32"},
      {1, 0xFF, 8, 0, "8 is no reported class"},
      {1, -1, 64, 0, "64 is no reported class"},
      {1, -1, -1, 0, "a hostile class word"},
  };
  for (const auto& c : cases) {
    s()->objValidByObjClass = c.byClass;
    s()->objClassMask = c.mask;
    zuObject o = objectAt(1, {20, 20, 20, 20});
    o.objClass = c.objClass;
    int32_t verdict = -7;
    EXPECT_EQ(zuValidateMgr_TestObjectClass(manager, &o, &verdict), 1) << c.why;
    EXPECT_EQ(verdict, c.verdict) << c.why;
  }
  zuObject o = objectAt(1, {20, 20, 20, 20});
  int32_t verdict = -7;
  // Null arguments give -1 here, not the -2 of the neighbouring tests.
  EXPECT_EQ(zuValidateMgr_TestObjectClass(nullptr, &o, &verdict), -1);
  EXPECT_EQ(zuValidateMgr_TestObjectClass(manager, nullptr, &verdict), -1);
  EXPECT_EQ(zuValidateMgr_TestObjectClass(manager, &o, nullptr), -1);
}

TEST(QualityFactors, SizeStability) {
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  // Four boxes: widths 10, 10, 20, 20 (mean 15, deviation 5: cv 33.3 %), heights all 30.
  const int widths[4] = {10, 10, 20, 20};
  for (int i = 0; i < 4; ++i) o.boxHistory[i] = ZuRect{0, 0, widths[i], 30};
  // The index names the slot to be written next, so the newest box lies one slot before it, here
  // in slot 3.
  o.boxHistoryIndex = 4;
  o.ageFrames = 4;
  float q = -1.0f;
  // The two factors ask for 50 frames, but the object is only 4 frames old, so four boxes count.
  ASSERT_EQ(zuValidateMgr_GetSizeStability(&o, 2.0f, 25.0f, &q), 1);
  const double cvW = 100.0 * 5.0 / 15.0;
  // Each side scores 1 / (1 + 0.01 * cv^2) and the two are averaged. The widths give 1 / 12.11 =
  // 0.083, the steady heights 1, together about 0.541.
  EXPECT_NEAR(q, 0.5 * (1.0 / (1.0 + 0.01 * cvW * cvW) + 1.0), 1e-6);
  // The newest two only (rate x seconds = 2): both 20 wide, a still size.
  ASSERT_EQ(zuValidateMgr_GetSizeStability(&o, 1.0f, 2.0f, &q), 1);
  EXPECT_NEAR(q, 1.0, 1e-6);
  // The walk wraps from slot 0 to slot 49.
  std::memset(o.boxHistory, 0, sizeof(o.boxHistory));
  o.boxHistory[0] = ZuRect{0, 0, 20, 30};
  o.boxHistory[49] = ZuRect{0, 0, 10, 30};
  // The newest box is in slot 0 and the one before it in slot 49. The widths 20 and 10 again have
  // mean 15 and deviation 5, so the expected value is the same as for the four boxes.
  o.boxHistoryIndex = 1;
  o.ageFrames = 2;
  ASSERT_EQ(zuValidateMgr_GetSizeStability(&o, 2.0f, 25.0f, &q), 1);
  EXPECT_NEAR(q, 0.5 * (1.0 / (1.0 + 0.01 * cvW * cvW) + 1.0), 1e-6);
  o.ageFrames = 0;
  // An age of 0 is a valid input with a score of 0, while a rate or time span that is zero,
  // negative or not a number is an error.
  ASSERT_EQ(zuValidateMgr_GetSizeStability(&o, 2.0f, 25.0f, &q), 1);
  EXPECT_EQ(q, 0.0f) << "no frames";
  EXPECT_EQ(zuValidateMgr_GetSizeStability(&o, 0.0f, 25.0f, &q), -1);
  EXPECT_EQ(zuValidateMgr_GetSizeStability(&o, 2.0f, -1.0f, &q), -1);
  EXPECT_EQ(zuValidateMgr_GetSizeStability(&o, std::nanf(""), 25.0f, &q), -1);
  EXPECT_EQ(zuValidateMgr_GetSizeStability(nullptr, 2.0f, 25.0f, &q), -2);
  o.ageFrames = INT32_MAX;
  // The product of the two factors exceeds the range of a float and the age is the largest
  // integer, so the walk has to be limited to the 50 slots of the history.
  o.boxHistoryIndex = -40;  // a hostile index starts at the last slot
  EXPECT_EQ(zuValidateMgr_GetSizeStability(&o, 1e30f, 1e30f, &q), 1);
}

TEST(QualityFactors, CalmnessEntryDistanceAndAge) {
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  float q = -1.0f;
  o.smoothDirection[0] = 0.5f;
  o.smoothDirection[1] = 0.0f;
  ASSERT_EQ(zuValidateMgr_GetDirectionCalmness(&o, &q), 1);
  // Each axis scores 1 / (1 + |d|): 0.667 for 0.5 and 1 for 0, on average 0.833.
  EXPECT_NEAR(q, 0.5 * (1.0 / 1.5 + 1.0), 1e-6);

  o.blob.box = ZuRect{0, 0, 3, 4};  // diagonal 5
  o.blob.centroidX = 10.0f;
  // The distance is divided by three box diagonals and squared: (6 / 15)^2 = 0.16.
  o.entryBlob.centroidX = 4.0f;  // 6 away: (6 / 15)^2
  ASSERT_EQ(zuValidateMgr_GetEntryDistanceScore(&o, &q), 1);
  EXPECT_NEAR(q, 0.16, 1e-6);
  // 50 pixels away would give (50 / 15)^2 = 11.1, which is cut to 1.
  o.entryBlob.centroidX = -40.0f;
  ASSERT_EQ(zuValidateMgr_GetEntryDistanceScore(&o, &q), 1);
  EXPECT_EQ(q, 1.0f);
  // An empty box has a diagonal of 0, which cannot serve as a divisor, so the score is 0.
  o.blob.box = ZuRect{0, 0, 0, 0};
  ASSERT_EQ(zuValidateMgr_GetEntryDistanceScore(&o, &q), 1);
  EXPECT_EQ(q, 0.0f) << "no box";

  // The score is k times the age in seconds, cut at 1, with k depending on the sensitivity. At 70,
  // k is 1 / 3.5, so one second gives 0.286.
  const struct {
    int ageFrames, sensitivity;
    float rate;
    double expected;
  } ages[] = {
      {75, 80, 25.0f, 1.0},                        // 3 s at 80: k = 1/3
      {25, 80, 25.0f, 1.0 / 3.0},                  // 1 s
      {25, 70, 25.0f, 1.0 / (7.0 - 3.5)},          // k = 1 / (7 - 0.05 v)
      {25, 90, 25.0f, 1.0},                        // k = 31 / 3
      {1, 10, 25.0f, 1.0},                         // below 60: k = 999.99994
      {0, 80, 25.0f, 0.0},                         // younger than one frame
  };
  for (const auto& a : ages) {
    o.ageFrames = a.ageFrames;
    ASSERT_EQ(zuValidateMgr_GetAgeScore(&o, a.sensitivity, a.rate, &q), 1);
    EXPECT_NEAR(q, a.expected, 1e-6) << a.ageFrames << " " << a.sensitivity;
  }
  // A sensitivity of 101 or -1 is refused with -1, as is a frame rate that is zero or not a
  // number.
  EXPECT_EQ(zuValidateMgr_GetAgeScore(&o, 101, 25.0f, &q), -1);
  EXPECT_EQ(zuValidateMgr_GetAgeScore(&o, -1, 25.0f, &q), -1);
  EXPECT_EQ(zuValidateMgr_GetAgeScore(&o, 80, 0.0f, &q), -1);
  EXPECT_EQ(zuValidateMgr_GetAgeScore(&o, 80, std::nanf(""), &q), -1);
  EXPECT_EQ(zuValidateMgr_GetAgeScore(nullptr, 80, 25.0f, &q), -2);
  EXPECT_EQ(zuValidateMgr_GetDirectionCalmness(&o, nullptr), -2);
  EXPECT_EQ(zuValidateMgr_GetEntryDistanceScore(nullptr, &q), -2);
}

TEST_F(ValidateTracked, QualityVerdict) {
  // A steady object, 3 s old, far from its entry point, moving calmly: every factor near 1.
  zuObject o = objectAt(1, {40, 30, 10, 20});
  for (ZuRect& r : o.boxHistory) r = ZuRect{40, 30, 10, 20};
  o.boxHistoryIndex = 0;
  o.ageFrames = 75;
  o.blob.centroidX = 45.0f;
  // 200 pixels are more than three box diagonals (67.1), so the entry distance score reaches its
  // maximum of 1.
  o.entryBlob.centroidX = 45.0f - 200.0f;
  int32_t verdict = -7;
  EXPECT_EQ(zuValidateMgr_TestQuality(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 1);
  o.ageFrames = 0;  // younger than one frame: the age score is 0
  EXPECT_EQ(zuValidateMgr_TestQuality(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 0);
  // A group counts as size-stable even without a box history.
  o.ageFrames = 75;
  std::memset(o.boxHistory, 0, sizeof(o.boxHistory));
  EXPECT_EQ(zuValidateMgr_TestQuality(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 0) << "no sizes: stability 0";
  // Only this flag changes between the two calls, so it alone replaces the missing stability
  // score. The other factors still have to be good.
  o.isGroup = 1;
  EXPECT_EQ(zuValidateMgr_TestQuality(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 1);
  // A frame-rate cell of 0 or a sensitivity out of range: a factor fails.
  s()->prop10003 = 0;
  // The error of a single factor makes the whole test fail with 0, which is different from a
  // refusal with return value 1.
  EXPECT_EQ(zuValidateMgr_TestQuality(manager, &o, &verdict), 0);
  s()->prop10003 = 25;
  s()->sensitivity = 200;
  EXPECT_EQ(zuValidateMgr_TestQuality(manager, &o, &verdict), 0);
  EXPECT_EQ(zuValidateMgr_TestQuality(manager, nullptr, &verdict), -2);
  EXPECT_EQ(zuValidateMgr_TestQuality(manager, &o, nullptr), -2);
}

// --- trajectory and entry distance ---

TEST_F(ValidateTracked, EntryDistanceTable) {
  s()->prop450 = 100.0f;
  const struct {
    // The threshold is the factor in percent of the box width, capped at 25 pixels, and the
    // distance must be greater than it. At factor 50 a 10 pixel wide box needs more than 5 pixels.
    ZuRect entry, now;
    float factor;
    int32_t verdict;
    const char* why;
  } cases[] = {
      {{10, 10, 10, 10}, {10, 10, 10, 10}, 100.0f, 0, "not moved"},
      {{10, 10, 10, 10}, {21, 10, 10, 10}, 100.0f, 1, "11 right: more than a box width"},
      {{10, 10, 10, 10}, {20, 10, 10, 10}, 100.0f, 0, "10 right: not more than a box width"},
      {{10, 10, 10, 10}, {15, 10, 10, 10}, 50.0f, 0, "5 right at half the factor: not above 5"},
      {{10, 10, 10, 10}, {16, 10, 10, 10}, 50.0f, 1, "6 right at half the factor"},
      {{10, 10, 60, 10}, {10, 40, 60, 10}, 100.0f, 1, "30 down: the threshold is capped at 25"},
      {{10, 10, 10, 10}, {60, 60, 10, 10}, 0.0f, 1, "factor 0: any move passes"},
  };
  for (const auto& c : cases) {
    s()->prop450 = c.factor;
    zuObject o = objectAt(1, c.now);
    // The entry box is replaced after objectAt(), which had set it to the current box and so to a
    // distance of 0.
    o.entryBlob.box = c.entry;
    o.prevBlob.box = c.now;
    int32_t verdict = -7;
    EXPECT_EQ(zuValidateMgr_TestEntryDistance(manager, &o, 0, &verdict), 1) << c.why;
    EXPECT_EQ(verdict, c.verdict) << c.why;
  }
  zuObject o = objectAt(1, {0, 0, 10, 10});
  int32_t verdict = -7;
  // The fourth argument must be 0 here; 1 is refused with -1.
  EXPECT_EQ(zuValidateMgr_TestEntryDistance(manager, &o, 1, &verdict), -1);
  EXPECT_EQ(zuValidateMgr_TestEntryDistance(manager, nullptr, 0, &verdict), -2);
  // The corners lie almost 2^32 apart, more than a 32-bit integer can hold, so the distance has to
  // be computed in a wider type.
  o.blob.box = ZuRect{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  o.entryBlob.box = ZuRect{INT32_MIN, INT32_MIN, 0, 0};
  EXPECT_EQ(zuValidateMgr_TestEntryDistance(manager, &o, 0, &verdict), 1) << "no overflow";
}

class Trajectory : public ValidateTracked {
 protected:
  void SetUp() override {
    ValidateTracked::SetUp();
    if (HasFatalFailure()) return;
    // The mask is created only when the storage has none, as a second create would overwrite the
    // pointer to an existing image.
    if (st()->stableMotionMask == nullptr) {
      ASSERT_EQ(zuImageAlloc_Create(&st()->stableMotionMask, W, H, IPL_DEPTH_8U, 1), 1);
    }
    view(st()->stableMotionMask).setTo(0);
  }
  // A path of n points, 100 ms apart, step pixels right per point; sizes from the tables.
  static void setPath(zuObject* o, int n, int step, const int* widths, const int* counts) {
    // n must not exceed the 30 entries of the path, because the loop writes without a check.
    o->pathCount = n;
    for (int i = 0; i < n; ++i) {
      zuPathEntry& e = o->path[i];
      // The whole displacement is step * (n - 1): six points with step 5 end 25 pixels from the
      // first. Path points are not used for painting here, so they may lie beyond the frame.
      e.x = 20 + step * i;
      e.y = 40;
      // Widths and counts repeat every four points. Alternating values make the size noise against
      // which the displacement is measured.
      e.boxWidth = widths[i % 4];
      e.boxHeight = 20;
      e.pixelCount = counts[i % 4];
      e.time = 1000 + 100 * static_cast<uint32_t>(i);
    }
  }
};

TEST_F(Trajectory, Table) {
  const int steady[4] = {10, 10, 10, 10};
  const int steadyCount[4] = {200, 200, 200, 200};
  const int noisy[4] = {10, 50, 10, 50};
  const int noisyCount[4] = {100, 900, 100, 900};
  const ZuRect inside{40, 30, 10, 20};
  const struct {
    int n, step;
    const int* widths;
    const int* counts;
    float factor;
    int32_t verdict;
    const char* why;
  } cases[] = {
      {6, 5, steady, steadyCount, 0.0f, 1, "steady sizes: any displacement beats T = 0"},
      {6, 0, steady, steadyCount, 0.0f, 0, "no displacement"},
      {6, 1, noisy, noisyCount, 0.0f, 0, "size noise explains 5 pixels"},
      {6, 40, noisy, noisyCount, 0.0f, 1, "200 pixels are more than the noise"},
      {6, 5, steady, steadyCount, 100.0f, 0, "then the entry distance: not moved from the entry"},
      {2, 5, steady, steadyCount, 0.0f, 0, "two points and no entry-distance check"},
  };
  for (const auto& c : cases) {
    s()->prop450 = c.factor;
    zuObject o = objectAt(1, inside);
    setPath(&o, c.n, c.step, c.widths, c.counts);
    int32_t verdict = -7;
    EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 0, &verdict), 1) << c.why;
    EXPECT_EQ(verdict, c.verdict) << c.why;
  }
  // Two path points with the default factor: the entry distance decides alone.
  s()->prop450 = 100.0f;
  zuObject o = objectAt(1, inside);
  setPath(&o, 2, 5, steady, steadyCount);
  // The object has moved 30 pixels from its entry, more than its width of 10 at factor 100, so it
  // passes although the path is too short.
  o.entryBlob.box = ZuRect{inside.x - 30, inside.y, inside.width, inside.height};
  int32_t verdict = -7;
  EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 0, &verdict), 1);
  EXPECT_EQ(verdict, 1);
}

TEST_F(Trajectory, ChangedPixelsOffTheObjectRaiseTheBar) {
  // Noisy sizes, a displacement that beats the noise alone, and many changed pixels in the box
  // that are not the object's: away from the border the bar rises above the displacement.
  const int noisy[4] = {10, 50, 10, 50};
  const int noisyCount[4] = {100, 900, 100, 900};
  s()->prop450 = 0.0f;
  // The object is not painted into the label image, so changed pixels in its box are not counted
  // as its own.
  zuObject o = objectAt(1, {30, 20, 40, 40});
  setPath(&o, 6, 5, noisy, noisyCount);
  int32_t verdict = -7;
  // This first call proves that 25 pixels beat the size noise alone. Without it the refusal below
  // could have another cause.
  ASSERT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 0, &verdict), 1);
  ASSERT_EQ(verdict, 1);
  view(st()->stableMotionMask)(cv::Rect(30, 20, 40, 40)).setTo(255);
  EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 0, &verdict), 1);
  EXPECT_EQ(verdict, 0);
  // At the frame border the changed pixels do not count.
  o.measuredBlob.box = ZuRect{0, 20, 40, 40};
  // The box now touches the left border. It still holds 400 of the changed pixels, so the pass
  // does not come from an empty mask.
  EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 0, &verdict), 1);
  EXPECT_EQ(verdict, 1);
}

TEST_F(Trajectory, HostileInput) {
  const int steady[4] = {10, 10, 10, 10};
  const int counts[4] = {200, 200, 200, 200};
  zuObject o = objectAt(1, {40, 30, 10, 20});
  setPath(&o, 6, 5, steady, counts);
  int32_t verdict = -7;
  EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 1, &verdict), -1);
  EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, nullptr, 0, &verdict), -2);
  EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 0, nullptr), -2);
  // Path times that stand still or run backwards make no steps: no verdict from the path.
  for (int i = 0; i < 6; ++i) o.path[i].time = 1000;
  // Factor 0 switches off the entry distance, which could otherwise accept the object in place of
  // the path.
  s()->prop450 = 0.0f;
  EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 0, &verdict), 1);
  EXPECT_EQ(verdict, 0);
  // A hostile path count reads only the path's 30 entries; boxes off the frame read nothing.
  o.pathCount = INT32_MAX;
  o.measuredBlob.box = ZuRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 0, &verdict), 1);
  // Without the frame-change mask the test cannot run.
  zuImageAlloc_Release(&st()->stableMotionMask);
  // The path is made usable again. The call above returned 1 with this same box, so the -2 is due
  // to the missing mask.
  setPath(&o, 6, 5, steady, counts);
  EXPECT_EQ(zuValidateMgr_TestTrajectory(manager, &o, 0, &verdict), -2);
}

// --- reference mask, speed, motion consistency ---

TEST_F(ValidateTracked, ReferenceMask) {
  zuObject o = objectAt(1, {10, 10, 20, 20});
  int32_t verdict = 1;
  EXPECT_EQ(zuValidateMgr_TestReferenceMask(manager, &o, &verdict), 0) << "no mask loaded";
  // A test that cannot run leaves the verdict as the caller set it.
  EXPECT_EQ(verdict, 1);
  // A mask set by hand: 100 pixels, 60 of them inside the box.
  ASSERT_EQ(zuImageAlloc_Create(&manager->referenceMask, W, H, IPL_DEPTH_8U, 1), 1);
  view(manager->referenceMask).setTo(0);
  view(manager->referenceMask)(cv::Rect(24, 10, 10, 10)).setTo(255);
  // The count is kept beside the mask and must match the painted pixels, because the share is
  // taken from it: here 10 * 10.
  manager->referencePixelCount = 100;
  // The box covers columns 10 to 29 and the mask 24 to 33, so six columns of ten pixels overlap:
  // 60 of 100.
  EXPECT_EQ(zuValidateMgr_TestReferenceMask(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 1);
  // One column less leaves exactly half of the mask, which is not enough.
  o.blob.box = ZuRect{10, 10, 19, 20};  // 50 of them
  EXPECT_EQ(zuValidateMgr_TestReferenceMask(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(zuValidateMgr_TestReferenceMask(manager, nullptr, &verdict), -2);
}

TEST_F(ValidateTracked, SpeedTable) {
  s()->prop452 = 10.0f;   // 10 % of the larger side per second
  s()->prop453 = 100.0f;  // one larger side per second
  const struct {
    float speed;
    int32_t verdict;
    const char* why;
  } cases[] = {
      {2.0f, 0, "at the lowest speed: not above"},
      {2.1f, 1, "above the lowest"},
      {19.9f, 1, "below the highest"},
      {20.0f, 0, "at the highest"},
      {std::numeric_limits<float>::quiet_NaN(), 0, "no speed"},
  };
  for (const auto& c : cases) {
    zuObject o = objectAt(1, {10, 10, 20, 12});  // larger side 20
    // The larger side is 20, so the limits are 2 and 20 pixels per second. Both are exclusive.
    o.recentSpeed = c.speed;
    int32_t verdict = -7;
    EXPECT_EQ(zuValidateMgr_TestSpeed(manager, &o, &verdict), 1) << c.why;
    EXPECT_EQ(verdict, c.verdict) << c.why;
  }
  int32_t verdict = -7;
  EXPECT_EQ(zuValidateMgr_TestSpeed(manager, nullptr, &verdict), -2);
}

TEST_F(ValidateTracked, ConsistentMotionTable) {
  // Boxes from the oldest to the newest; the newest is at boxHistoryIndex - 1.
  const struct {
    std::vector<ZuRect> boxes;
    int32_t verdict;
    const char* why;
  } cases[] = {
      {{{30, 30, 10, 10}, {31, 30, 10, 10}}, 1, "one previous box, 10 % moved"},
      {{{30, 30, 10, 10}, {30, 30, 10, 10}, {30, 30, 10, 11}}, 0,
       "the boxes before overlap the newest by 95 % or more"},
      {{{30, 30, 10, 10}, {30, 30, 10, 10}}, 1, "equal boxes end the walk: no older box"},
      {{{30, 30, 10, 10}, {30, 30, 20, 20}}, 0, "the size changed fourfold"},
      {{{30, 30, 10, 10}, {36, 30, 10, 10}}, 1, "moved 6 pixels"},
      {{{1, 1, 10, 10}, {2, 1, 10, 10}}, 1, "inside the margin: not judged"},
      {{{30, 30, 10, 10}, {70, 30, 10, 10}}, 1, "no overlap"},
      {{{30, 30, 10, 10}}, 1, "no history before"},
      {{{31, 30, 10, 10}, {31, 30, 10, 10}, {31, 30, 10, 10}, {31, 30, 10, 10},
        {31, 30, 10, 10}, {31, 30, 10, 10}, {31, 30, 10, 10}, {30, 30, 10, 10}, {30, 30, 10, 10}},
       1, "the walk stops at the first box equal to the newest"},
      {{{70, 30, 10, 10}, {30, 30, 10, 10}, {30, 30, 10, 10}, {30, 30, 10, 10}, {30, 30, 10, 10},
        {30, 30, 10, 10}, {30, 30, 10, 10}, {30, 30, 10, 10}, {30, 30, 10, 11}},
       0, "at most seven boxes back: the eighth (no overlap) is not reached"},
  };
  for (const auto& c : cases) {
    zuObject o = objectAt(1, {30, 30, 10, 10});
    const int n = static_cast<int>(c.boxes.size());
    // Writing starts at slot 45, so histories of more than five boxes run past the end of the ring
    // and test the wrap.
    for (int i = 0; i < n; ++i) o.boxHistory[(45 + i) % kZuObjectBoxHistory] = c.boxes[i];
    o.boxHistoryIndex = (45 + n) % kZuObjectBoxHistory;  // wraps past slot 49
    int32_t verdict = -7;
    EXPECT_EQ(zuValidateMgr_TestConsistentMotion(manager, &o, &verdict), 1) << c.why;
    EXPECT_EQ(verdict, c.verdict) << c.why;
  }
  zuObject o = objectAt(1, {30, 30, 10, 10});
  o.boxHistoryIndex = -100;
  // An index below 0 makes the walk start at the last slot, so the box of extreme values is put
  // there. Adding its position and size would overflow 32 bits.
  o.boxHistory[49] = ZuRect{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  int32_t verdict = -7;
  EXPECT_EQ(zuValidateMgr_TestConsistentMotion(manager, &o, &verdict), 1);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(zuValidateMgr_TestConsistentMotion(manager, nullptr, &verdict), -2);
}

}  // namespace
