// The frame-difference evidence: the motion onset in the path and the look-back it gives, the
// crop with its margins, the canvas fit, the dead zone and strength gate, the one detector call on
// the padded canvas, and the classifier's handler that scales the vote by the outcome.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "ObjClassification/zuObjectClassifierFrameDiff.h"
#include "evidence_fixture.h"
#include "zuCommonStorage.h"

namespace {

// Builds small synthetic frames and objects whose correct result can be worked out by hand, then
// checks the frame-difference steps one by one and finally as a chain. Object path and frame
// history give a look-back, the look-back a difference image, that image a 24 x 64 patch, and the
// patch a detector answer that scales a vote. Expected images are rebuilt with OpenCV and must
// match to the last grey level. A return of 1 means the call completed, even without evidence; the
// outcome itself comes back through a pointer. Images made here are copies owned by the test,
// which releases them itself.
ZuImage* makeImage(const cv::Mat& content) {
  ZuImage* image = nullptr;
  EXPECT_EQ(zuImageAlloc_Create(&image, content.cols, content.rows, IPL_DEPTH_8U, 1), 1);
  content.copyTo(view(image));
  return image;
}

// Each edge shift is divided by the current box's own size in that direction, and the largest
// quotient is compared with the 0.05 threshold. For {96, 52, 20, 40} the left edge moves 4 / 20 =
// 0.2 and the top 2 / 40 = 0.05, so the amount is 0.2. The comparison is strict, and below it the
// amount is reported as 0, not as the small shift measured.
TEST(FrameDiffBoxMotion, EdgesMoveRelativeToTheBox) {
  const ZuRect box{100, 50, 20, 40};
  const struct {
    ZuRect pathBox;
    int moved;
    float amount;
    const char* why;
  } cases[] = {
      {{100, 50, 20, 40}, 0, 0.0f, "the same box"},
      {{101, 50, 20, 40}, 0, 0.0f, "1 of 20 columns is exactly 5 %: not more"},
      {{102, 50, 20, 40}, 1, 0.1f, "left and right edges 10 %"},
      {{100, 46, 20, 40}, 1, 0.1f, "top and bottom 4 of 40 rows"},
      {{100, 50, 20, 48}, 1, 0.2f, "only the bottom edge, 8 rows"},
      {{96, 52, 20, 40}, 1, 0.2f, "the largest edge change counts"},
      {{100, 50, 19, 40}, 0, 0.0f, "the right edge by 1 column"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // Starting from -1 proves that both outputs are written in the unmoved cases too, where 0 is
    // expected.
    int moved = -1;
    float amount = -1.0f;
    ASSERT_EQ(zuObjectClassifierFrameDiff_TestBoxMotion(&box, &k.pathBox, 0.05f, &moved, &amount),
              1);
    EXPECT_EQ(moved, k.moved);
    EXPECT_FLOAT_EQ(amount, k.amount);
  }
  // A box without width offers nothing to divide by, so it counts as not moved instead of failing.
  // The far box puts edges at INT_MIN, where a difference such as 100 - INT_MIN no longer fits an
  // int; the answer must still be "moved".
  const ZuRect empty{10, 10, 0, 40}, far{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  int moved = -1;
  float amount = -1.0f;
  EXPECT_EQ(zuObjectClassifierFrameDiff_TestBoxMotion(&empty, &box, 0.05f, &moved, &amount), 1);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(zuObjectClassifierFrameDiff_TestBoxMotion(&box, &far, 0.05f, &moved, &amount), 1);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(zuObjectClassifierFrameDiff_TestBoxMotion(nullptr, &box, 0.05f, &moved, &amount), -2);
  EXPECT_EQ(zuObjectClassifierFrameDiff_TestBoxMotion(&box, &box, 0.05f, nullptr, &amount), -2);
}

// The margin is a tenth of the box size, rounded down, on each side, and the far end is counted
// in. For {50, 40, 20, 40} the columns run from 50 - 2 = 48 to 50 + 20 + 2 = 72, which makes 25,
// and the rows from 36 to 84, which makes 49. Clipping comes after the margins: {150, 100, 10, 20}
// starts at 149 and stops at column 159, leaving 11.
TEST(FrameDiffCropRegion, TenPercentMarginsClippedToTheImage) {
  const struct {
    ZuRect box;
    ZuRect region;
    const char* why;
  } cases[] = {
      {{50, 40, 20, 40}, {48, 36, 25, 49}, "margins 2 and 4; the far end is inclusive"},
      {{0, 0, 20, 40}, {0, 0, 23, 45}, "clipped at the origin"},
      {{150, 100, 10, 20}, {149, 98, 11, 22}, "beyond the far edges: the last column and row"},
      {{5, 5, 5, 5}, {5, 5, 6, 6}, "a margin below one pixel is none"},
      {{200, 10, 10, 10}, {0, 0, 0, 0}, "right of the image"},
      {{-50, 10, 10, 10}, {0, 0, 0, 0}, "left of the image"},
      {{10, 10, 0, 10}, {0, 0, 0, 0}, "no width"},
      {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {0, 0, 0, 0}, "far outside"},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 160, 120}, "covering everything"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // The -1 values make sure that a box outside the image is answered with four written zeros and
    // a return of 1, not with an untouched region.
    ZuRect r{-1, -1, -1, -1};
    ASSERT_EQ(zuObjectClassifierFrameDiff_CropRegion(160, 120, &k.box, &r), 1);
    EXPECT_EQ(r.x, k.region.x);
    EXPECT_EQ(r.y, k.region.y);
    EXPECT_EQ(r.width, k.region.width);
    EXPECT_EQ(r.height, k.region.height);
  }
  // An image without pixels is treated like a box outside it: the call succeeds and the region is
  // empty. Only the missing box is an error here.
  ZuRect r{};
  const ZuRect box{1, 1, 5, 5};
  EXPECT_EQ(zuObjectClassifierFrameDiff_CropRegion(0, 0, &box, &r), 1);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(zuObjectClassifierFrameDiff_CropRegion(160, 120, nullptr, &r), -2);
}

// A region keeps its proportions inside the 24 x 64 canvas. One wider than 24:64 gets the full
// width and sits at the top: 48 x 8 becomes 24 x (24 * 8 / 48) = 24 x 4. A taller one gets the
// full height and is centred across: 12 x 64 starts at column (24 - 12) / 2 = 6. Sizes that would
// round down to 0 are raised to 1, as for 300 x 1, where 24 / 300 gives no row.
TEST(FrameDiffFitCanvas, WideRegionsFillTheTopTallOnesTheCentre) {
  const struct {
    int width, height;
    cv::Rect placed;
    const char* why;
  } cases[] = {
      {24, 24, {0, 0, 24, 24}, "square: width 24, height 24"},
      {48, 8, {0, 0, 24, 4}, "wide: height 24 / 6"},
      {12, 64, {6, 0, 12, 64}, "tall: width 12, centred"},
      {13, 64, {5, 0, 13, 64}, "odd width: (24 - 13) / 2 = 5"},
      {1, 100, {11, 0, 1, 64}, "a line: at least one column"},
      {300, 1, {0, 0, 24, 1}, "a row: at least one row"},
  };
  // The fixed seed gives the same noise on every run. Noise is used because a flat image would
  // hide a wrong scale or interpolation.
  cv::RNG rng(7);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    cv::Mat content(k.height, k.width, CV_8UC1);
    rng.fill(content, cv::RNG::UNIFORM, 0, 256);
    ZuImage* region = makeImage(content);
    ZuImage* canvas = nullptr;
    ASSERT_EQ(zuObjectClassifierFrameDiff_FitCanvas(region, &canvas), 1);
    ASSERT_NE(canvas, nullptr);
    ASSERT_EQ(canvas->width, 24);
    ASSERT_EQ(canvas->height, 64);
    // 128 is the grey that stands for "no difference", so the unused canvas around the region adds
    // no change of its own.
    cv::Mat want(64, 24, CV_8UC1, cv::Scalar(128));
    cv::Mat inner = want(k.placed);
    // The destination already has the requested size and type, so cv::resize writes through the
    // view into want instead of allocating a new image.
    cv::resize(content, inner, inner.size(), 0, 0, cv::INTER_CUBIC);
    EXPECT_EQ(cv::norm(view(canvas), want, cv::NORM_INF), 0.0);
    zuImageAlloc_Release(&canvas);
    zuImageAlloc_Release(&region);
  }
  ZuImage* canvas = nullptr;
  EXPECT_EQ(zuObjectClassifierFrameDiff_FitCanvas(nullptr, &canvas), -2);
  EXPECT_EQ(canvas, nullptr);
}

// Gives each test a fresh scene with frames of 160 x 120 and one common box of 20 x 40, for which
// a shift of one column is exactly 5 % of the width. Tests must load frames in time order before
// asking for a patch, since the difference needs an earlier frame as well as the current one.
class FrameDiff : public ::testing::Test {
 protected:
  void SetUp() override { scene.setUp(160, 120, 160, 120); }
  void TearDown() override { scene.tearDown(); }

  // Installs a cascade for one detector type that passes or rejects everything, so a test decides
  // the detector's answer without needing real image content. Its window has the size of the
  // canvas. Calling it again for the same type replaces the former answer. Success is 0 here,
  // unlike the 1 of the functions under test.
  void useCascade(int type, bool passAll) {
    const CascadeFixture c = constantCascade(24, 64, passAll);
    const zuObjCascadeDesc d = c.desc();
    ASSERT_EQ(zuObjDetector_UseCascade(scene.detector(), type, &d), 0);
  }
  void loadUniform(int value, uint32_t ms) {
    scene.loadFrame(cv::Mat(120, 160, CV_8UC1, cv::Scalar(value)), ms);
  }
  // The current frame: 200 inside the box, 100 elsewhere.
  void loadWithBox(const ZuRect& box, uint32_t ms) {
    cv::Mat f(120, 160, CV_8UC1, cv::Scalar(100));
    f(cv::Rect(box.x, box.y, box.width, box.height)).setTo(200);
    scene.loadFrame(f, ms);
  }
  // A confirmed object at the box whose path moved in: one entry shifted by `shift` columns at
  // `shiftedAt`, then the current box at `settledAt`.
  zuObject* walker(const ZuRect& box, int shift, uint32_t shiftedAt, uint32_t settledAt) {
    // The entries go in from oldest to newest. The settled one equals the current box, so the
    // onset can only come from entry 0, and a shift of 0 gives an object that never moved.
    zuObject* o = scene.addObject(1, box);
    o->path[0] = zuPathEntry{0, 0, box.x - shift, box.y, box.width, box.height, 0, 0, shiftedAt};
    o->path[1] = zuPathEntry{0, 0, box.x, box.y, box.width, box.height, 0, 0, settledAt};
    o->pathCount = 2;
    return o;
  }

  EvidenceScene scene;
  const ZuRect box{60, 30, 20, 40};
};

// The look-back is the age of the moved entry times 0.05 / amount, that is, the time in which the
// object moved about 5 % of its size at that speed. A shift of 4 columns is 0.2, so an age of
// 10000 - 6000 = 4000 ms gives 4000 * 0.05 / 0.2 = 1000 ms. A shift of 20 columns 10 ms ago gives
// 0.5 ms, cut to 0, yet still counts as found.
TEST_F(FrameDiff, LookBackReachesTheMotionOnsetScaledToFivePercent) {
  scene.setNow(10000);
  const struct {
    std::vector<std::pair<int, uint32_t>> shifts;  // column shift of each path box, its time
    int found;
    uint32_t age;
    const char* why;
  } cases[] = {
      {{{4, 6000}, {0, 9000}}, 1, 1000, "20 % four seconds ago: a quarter of the time"},
      {{{4, 6000}, {2, 8000}}, 1, 1000, "the newest moved entry counts: 10 %, half of 2 s"},
      {{{0, 6000}, {0, 9000}}, 0, 0, "never moved"},
      {{{1, 6000}}, 0, 0, "exactly 5 % is no move"},
      {{{20, 9990}}, 1, 0, "a jump: the look-back shrinks to nothing"},
      {{}, 0, 0, "no path"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    zuObject o{};
    o.blob.box = box;
    for (const auto& [shift, t] : k.shifts) {
      o.path[o.pathCount++] =
          zuPathEntry{0, 0, box.x - shift, box.y, box.width, box.height, 0, 0, t};
    }
    int found = -1;
    // 77 is an arbitrary start value: without an onset the age must be overwritten with 0.
    uint32_t age = 77;
    ASSERT_EQ(zuObjectClassifierFrameDiff_LookBack(scene.inst.data, &o, &found, &age), 1);
    EXPECT_EQ(found, k.found);
    EXPECT_EQ(age, k.age);
  }
}

// The history frame the patch is made from: with an onset 20 % away 800 ms ago the look-back is
// 200 ms, so of the frames 1000 (60), 1500 (100) and 1900 (140) the one of 1500 is taken.
TEST_F(FrameDiff, PatchIsTheHalfDifferenceToTheLookedBackFrame) {
  // The look-back of 200 ms from 2000 points at 1800. The frame of 1900 is nearer to that time but
  // too young, so the one of 1500 is used. The three grey levels differ so that a wrong choice
  // shows: with 140 the background would come out as 128 + 50 - 70 = 108 instead of 128.
  loadUniform(60, 1000);
  loadUniform(100, 1500);
  loadUniform(140, 1900);
  cv::Mat current(120, 160, CV_8UC1, cv::Scalar(100));
  current(cv::Rect(60, 30, 20, 40)).setTo(200);
  scene.loadFrame(current, 2000);
  zuObject* o = walker(box, 4, 1200, 1900);
  ZuImage* patch = nullptr;
  ASSERT_EQ(zuObjectClassifierFrameDiff_BuildPatch(scene.inst.data, o, &patch), 1);
  ASSERT_NE(patch, nullptr);
  // Reference: the half difference over the region (58, 26) .. (82, 74), 25 x 49, scaled in.
  cv::Mat diff(120, 160, CV_8UC1);
  // Both values are halved before subtracting, which keeps the result between 128 - 127 = 1 and
  // 128 + 127 = 255, so it fits a byte without clipping.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      diff.at<uint8_t>(y, x) = uint8_t(128 + (current.at<uint8_t>(y, x) >> 1) - (100 >> 1));
  // 25 / 49 is wider than 24 / 64: the region fills the width, 24 x 49 / 25 = 47 rows.
  cv::Mat want(64, 24, CV_8UC1, cv::Scalar(128));
  cv::Mat inner = want(cv::Rect(0, 0, 24, 47));
  cv::resize(diff(cv::Rect(58, 26, 25, 49)), inner, inner.size(), 0, 0, cv::INTER_CUBIC);
  // The dead zone is applied after scaling, because interpolation at the box edge creates new
  // values close to 128. The Mat_ header shares its pixels with want, so the loop changes want
  // itself.
  for (uint8_t& p : cv::Mat_<uint8_t>(want))
    if (p >= 124 && p <= 132) p = 128;
  EXPECT_EQ(cv::norm(view(patch), want, cv::NORM_INF), 0.0);
  EXPECT_EQ(view(patch).at<uint8_t>(20, 12), 178);  // 128 + 100 - 50
  zuImageAlloc_Release(&patch);
}

// A square region (25 x 25 with its margins) fills 24 x 24 of the 24 x 64 canvas: a uniform
// change of c gives a mean of 0.375 c, which must reach 2.0 once the dead zone is applied.
TEST_F(FrameDiff, DeadZoneAndStrengthGate) {
  const ZuRect square{50, 40, 20, 20};  // margins 2: region (48, 38) .. (72, 62)
  const struct {
    int value;
    bool patch;
    const char* why;
  } cases[] = {
      {128, false, "no change"},       {132, false, "inside the dead zone"},
      {124, false, "inside the dead zone"}, {133, false, "5 x 0.375 = 1.875"},
      {134, true, "6 x 0.375 = 2.25"}, {123, false, "5 below"},
      {122, true, "6 below"},          {255, true, "the strongest change"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    cv::Mat d(120, 160, CV_8UC1, cv::Scalar(128));
    d(cv::Rect(48, 38, 25, 25)).setTo(k.value);
    ZuImage* difference = makeImage(d);
    ZuImage* patch = nullptr;
    ASSERT_EQ(zuObjectClassifierFrameDiff_CropPatch(scene.inst.data, difference, &square, &patch),
              1);
    // Too weak a change is a normal outcome: the call returns 1 and leaves the patch null. Callers
    // have to test the pointer and not just the return value.
    EXPECT_EQ(patch != nullptr, k.patch);
    if (patch != nullptr) {
      cv::Mat want(64, 24, CV_8UC1, cv::Scalar(128));
      want(cv::Rect(0, 0, 24, 24)).setTo(k.value);
      EXPECT_EQ(cv::norm(view(patch), want, cv::NORM_INF), 0.0);
    }
    zuImageAlloc_Release(&patch);
    zuImageAlloc_Release(&difference);
  }
  // Small changes are cleared, strong ones kept, in a mixed region.
  cv::Mat d(120, 160, CV_8UC1, cv::Scalar(128));
  cv::RNG rng(3);
  cv::Mat region = d(cv::Rect(48, 38, 25, 25));
  // The upper bound is exclusive, so the values run from 100 to 156, up to 28 on either side of
  // 128. That mixes pixels inside and outside the dead zone and keeps the mean well above the
  // gate.
  rng.fill(region, cv::RNG::UNIFORM, 100, 157);
  ZuImage* difference = makeImage(d);
  ZuImage* patch = nullptr;
  ASSERT_EQ(zuObjectClassifierFrameDiff_CropPatch(scene.inst.data, difference, &square, &patch), 1);
  ASSERT_NE(patch, nullptr);
  cv::Mat want(64, 24, CV_8UC1, cv::Scalar(128));
  cv::Mat inner = want(cv::Rect(0, 0, 24, 24));
  cv::resize(region, inner, inner.size(), 0, 0, cv::INTER_CUBIC);
  for (uint8_t& p : cv::Mat_<uint8_t>(want))
    if (p >= 124 && p <= 132) p = 128;
  EXPECT_EQ(cv::norm(view(patch), want, cv::NORM_INF), 0.0);
  zuImageAlloc_Release(&patch);
  zuImageAlloc_Release(&difference);
}

// Keeps three answers apart: 1 with found set to 0 or 1 when the detector ran, 0 when the detector
// itself failed, and -2 when an argument is missing.
TEST_F(FrameDiff, OneDetectorCallOnThePaddedCanvas) {
  ZuImage* canvas = makeImage(cv::Mat(64, 24, CV_8UC1, cv::Scalar(200)));
  const struct {
    int type;
    bool passAll;
    int result, found;
    const char* why;
  } cases[] = {
      {6, true, 1, 1, "the 24 x 64 window fits once into the padded 25 x 65 image"},
      {6, false, 1, 0, "nothing passes"},
      {7, true, 1, 1, "the type given is the one run"},
      {9, true, 0, 0, "type 9 is refused: a detector failure"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // Type 9 gets no cascade, since its case expects the refusal.
    if (k.type < 8) useCascade(k.type, k.passAll);
    int found = -1;
    EXPECT_EQ(zuObjectClassifierFrameDiff_Detect(scene.inst.data, scene.detector(), k.type, canvas,
                                                 &found),
              k.result);
    // After a failure found carries no promised value, so it is compared only when the detector
    // ran.
    if (k.result == 1) {
      EXPECT_EQ(found, k.found);
    }
  }
  // Type 6 is only asked: type 7 passing does not make a type-6 call find anything.
  useCascade(6, false);
  useCascade(7, true);
  int found = -1;
  EXPECT_EQ(zuObjectClassifierFrameDiff_Detect(scene.inst.data, scene.detector(), 6, canvas, &found),
            1);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(zuObjectClassifierFrameDiff_Detect(scene.inst.data, nullptr, 6, canvas, &found), -2);
  EXPECT_EQ(zuObjectClassifierFrameDiff_Detect(scene.inst.data, scene.detector(), 6, nullptr,
                                               &found),
            -2);
  zuImageAlloc_Release(&canvas);
}

// The onset is 800 ms old at 20 %, so the look-back of 200 ms leads to the frame of 1500, and the
// box stands out by (200 - 100) / 2 = 50 levels. Each no-patch case takes away one condition from
// this working setup, which ties the outcome to that condition.
TEST_F(FrameDiff, ClassifyReportsNoPatchPatchOrDetection) {
  loadUniform(100, 1000);
  loadUniform(100, 1500);
  loadWithBox(box, 2000);
  useCascade(6, true);
  const struct {
    int enabled, confirmed, shift, pathCount;
    bool passAll;
    int result;
    const char* why;
  } cases[] = {
      {1, 1, 4, 2, true, kZuFrameDiffFound, "a moving object and a detection"},
      {1, 1, 4, 2, false, kZuFrameDiffNothingFound, "a patch without detection"},
      {1, 1, 0, 2, true, kZuFrameDiffNoPatch, "standing still: no onset"},
      {0, 1, 4, 2, true, kZuFrameDiffNoPatch, "classification disabled"},
      {1, 0, 4, 2, true, kZuFrameDiffNoPatch, "not confirmed"},
      {1, 1, 4, 0, true, kZuFrameDiffNoPatch, "empty path"},
      {1, 1, 4, -3, true, kZuFrameDiffNoPatch, "a negative path count"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // The list is emptied so that objects from earlier cases do not pile up in the scene.
    zuObjectList_RemoveAll(scene.common()->objectList);
    useCascade(6, k.passAll);
    scene.settings()->objClassEnabled = k.enabled;
    zuObject* o = walker(box, k.shift, 1200, 1900);
    o->flags = k.confirmed ? kZuObjectConfirmed : 0;
    // Set after walker, which itself writes a count of 2.
    o->pathCount = k.pathCount;
    int result = -1;
    ASSERT_EQ(zuObjectClassifierFrameDiff_Classify(scene.inst.data, scene.detector(), 6, o, &result),
              1);
    EXPECT_EQ(result, k.result);
  }
  // Hostile objects: outside the frame, empty, huge, a path count beyond the path.
  scene.settings()->objClassEnabled = 1;
  // INT_MIN + 100 leaves room for the subtraction of the shift in walker; at INT_MIN itself the
  // test's own arithmetic would overflow.
  const ZuRect hostile[] = {{500, 500, 20, 40}, {60, 30, 0, 0},
                            {INT_MIN + 100, INT_MIN + 100, INT_MAX, INT_MAX}, {-30, -30, 20, 20}};
  for (const ZuRect& b : hostile) {
    zuObjectList_RemoveAll(scene.common()->objectList);
    zuObject* o = walker(b, 4, 1200, 1900);
    o->path[0].boxWidth = b.width / 2;  // an onset for every box with a width
    int result = -1;
    EXPECT_EQ(zuObjectClassifierFrameDiff_Classify(scene.inst.data, scene.detector(), 6, o, &result),
              1);
    // Which outcome is reported is left open; the result must merely have been replaced by a valid
    // one.
    EXPECT_GE(result, 0);
    // The count is far larger than the path array, so the look-back must limit it before indexing.
    o->pathCount = INT_MAX;
    EXPECT_EQ(zuObjectClassifierFrameDiff_Classify(scene.inst.data, scene.detector(), 6, o, &result),
              1);
  }
  int result = -1;
  // A missing instance or object means no evidence, with a return of 1. The one argument Classify
  // rejects with -2 here is the result pointer, without which it cannot answer.
  EXPECT_EQ(zuObjectClassifierFrameDiff_Classify(nullptr, scene.detector(), 6, nullptr, &result), 1);
  EXPECT_EQ(result, kZuFrameDiffNoPatch);
  EXPECT_EQ(zuObjectClassifierFrameDiff_Classify(scene.inst.data, scene.detector(), 6,
                                                 scene.objectAt(0), nullptr),
            -2);
  // No detector: a patch, but the detection fails.
  zuObjectList_RemoveAll(scene.common()->objectList);
  zuObject* o = walker(box, 4, 1200, 1900);
  EXPECT_EQ(zuObjectClassifierFrameDiff_Classify(scene.inst.data, nullptr, 6, o, &result), 1);
  EXPECT_EQ(result, kZuFrameDiffNothingFound);
}

// The onset at 200 is 800 ms old and asks for a frame 200 ms back, at 800, but the history starts
// at 1000. There is nothing to subtract, so even a cascade that passes everything finds no patch
// to work on.
TEST_F(FrameDiff, WithoutTwoHistoryFramesThereIsNoPatch) {
  loadWithBox(box, 1000);  // the first frame: one history entry
  useCascade(6, true);
  zuObject* o = walker(box, 4, 200, 900);
  int result = -1;
  ASSERT_EQ(zuObjectClassifierFrameDiff_Classify(scene.inst.data, scene.detector(), 6, o, &result),
            1);
  EXPECT_EQ(result, kZuFrameDiffNoPatch);
}

// Runs the chain from the classifier's side: a detection multiplies the class 2 vote by the hit
// factor, a patch without detection by the miss factor, and no patch leaves it alone. Standing
// still is therefore not held against the object.
TEST_F(FrameDiff, ADetectionInTheDifferencePatchRaisesTheWalkerVote) {
  loadUniform(100, 1000);
  loadUniform(100, 1500);
  loadWithBox(box, 2000);
  scene.settings()->prop1423 = 8;
  scene.settings()->objClassMask = 2;
  scene.settings()->cameraView = 0;
  // Called after the three settings are written, so that the rows are selected with them in place.
  ASSERT_EQ(zuObjectClassifierHOG_SelectRows(&scene.cls), 1);
  const struct {
    bool passAll;
    int shift;
    float vote;
  } cases[] = {
      {true, 4, 0.05f * kZuFrameDiffHitFactor},
      {false, 4, 0.05f * kZuFrameDiffMissFactor},
      {true, 0, 0.05f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.vote);
    zuObjectList_RemoveAll(scene.common()->objectList);
    useCascade(6, k.passAll);
    const zuObject* o = walker(box, k.shift, 1200, 1900);
    zuObjClassRecord rec{};
    // All votes start equal and above zero, so a factor applied to the wrong class would show; a
    // zero vote would hide it.
    for (float& v : rec.votes) v = 0.05f;
    EXPECT_EQ(zuObjectClassifierHOG_RunFrameDiff(&scene.cls, 4, o, &rec), 1);
    EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass2], k.vote);
    EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass4], 0.05f);
  }
  // The vote checks above use the constants themselves, so their direction is pinned here: a hit
  // must raise the vote and a miss must lower it.
  EXPECT_GT(kZuFrameDiffHitFactor, 1.0f);
  EXPECT_LT(kZuFrameDiffMissFactor, 1.0f);
  // Rows 5 and 10 are never selected; other groups are not this handler's.
  const zuObject* o = walker(box, 4, 1200, 1900);
  zuObjClassRecord rec{};
  rec.votes[kZuVoteClass2] = 0.2f;
  // The last cascade installed passes everything and the object has an onset, so an unchanged vote
  // is due to the row alone. The record is shared by all rows, and a factor applied by one of them
  // would still show in the next.
  for (int row : {5, 10, 3, 6, 0, 12}) {
    EXPECT_EQ(zuObjectClassifierHOG_RunFrameDiff(&scene.cls, row, o, &rec), 1);
    EXPECT_FLOAT_EQ(rec.votes[kZuVoteClass2], 0.2f);
  }
  EXPECT_EQ(zuObjectClassifierHOG_RunFrameDiff(&scene.cls, 4, nullptr, &rec), -2);
  EXPECT_EQ(zuObjectClassifierHOG_RunFrameDiff(nullptr, 4, o, &rec), -2);
}

TEST_F(FrameDiff, HostileImagesNeverCrash) {
  // A non-null marker that must never be dereferenced or released. It shows that a rejected call
  // still resets the output to null.
  ZuImage* patch = reinterpret_cast<ZuImage*>(1);
  ZuImage* tiny = makeImage(cv::Mat(1, 1, CV_8UC1, cv::Scalar(255)));
  ZuImage header{};  // a header without pixels
  cvInitImageHeader(&header, cvSize(0, 0), IPL_DEPTH_8U, 1);
  const ZuRect b{0, 0, 20, 40};
  EXPECT_EQ(zuObjectClassifierFrameDiff_CropPatch(scene.inst.data, &header, &b, &patch), -2);
  EXPECT_EQ(patch, nullptr);
  EXPECT_EQ(zuObjectClassifierFrameDiff_CropPatch(scene.inst.data, nullptr, &b, &patch), -2);
  EXPECT_EQ(zuObjectClassifierFrameDiff_CropPatch(nullptr, tiny, &b, &patch), -2);
  EXPECT_EQ(zuObjectClassifierFrameDiff_CropPatch(scene.inst.data, tiny, nullptr, &patch), -2);
  // A difference image smaller than the frame is cut within its own size.
  ASSERT_EQ(zuObjectClassifierFrameDiff_CropPatch(scene.inst.data, tiny, &b, &patch), 1);
  ASSERT_NE(patch, nullptr);  // one changed pixel fills the canvas top
  // The box is cut to the single pixel, and a 1 x 1 region scales to 24 x 24 at the top. Row 0
  // therefore holds the pixel's 255, while row 30 lies below the region and keeps the neutral 128.
  EXPECT_EQ(view(patch).at<uint8_t>(0, 0), 255);
  EXPECT_EQ(view(patch).at<uint8_t>(30, 0), 128);
  zuImageAlloc_Release(&patch);
  ZuImage* canvas = nullptr;
  EXPECT_EQ(zuObjectClassifierFrameDiff_FitCanvas(&header, &canvas), -2);
  int found = -1;
  EXPECT_EQ(zuObjectClassifierFrameDiff_Detect(scene.inst.data, scene.detector(), 6, &header,
                                               &found),
            -2);
  EXPECT_EQ(zuObjectClassifierFrameDiff_Detect(scene.inst.data, scene.detector(), 6, tiny,
                                               nullptr),
            -2);
  // Any detector type on a tiny canvas: an answer, never a crash.
  for (int type : {-1, 0, 6, 8, 10, 11, INT_MAX}) {
    found = -1;
    const int r = zuObjectClassifierFrameDiff_Detect(scene.inst.data, scene.detector(), type, tiny,
                                                     &found);
    // No cascade was installed in this test and the types include values out of range, so both a
    // run and a refusal are acceptable.
    EXPECT_TRUE(r == 0 || r == 1);
  }
  zuImageAlloc_Release(&tiny);
  // An instance without per-frame storage: no luminance, no patch.
  zuAllData* bare = nullptr;
  ASSERT_EQ(zuAllData_Create(&bare), 1);
  // Classification is switched on so that the missing frames, and not the disabled setting, are
  // what leads to no patch.
  bare->inputData->objClassEnabled = 1;
  zuObject* o = walker(box, 4, 1200, 1900);
  // The marker is set again because the release above concerned another image; BuildPatch must
  // replace it with null although it returns 1.
  patch = reinterpret_cast<ZuImage*>(1);
  EXPECT_EQ(zuObjectClassifierFrameDiff_BuildPatch(bare, o, &patch), 1);
  EXPECT_EQ(patch, nullptr);
  int result = -1;
  EXPECT_EQ(zuObjectClassifierFrameDiff_Classify(bare, scene.detector(), 6, o, &result), 1);
  EXPECT_EQ(result, kZuFrameDiffNoPatch);
  zuAllData_Release(&bare);
}

}  // namespace
