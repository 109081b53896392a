// The activity detector on synthetic 320x240 scenes: the per-frame storage over packed BGR frames
// of a still random texture, the engine clock driven by the test, objects put into the object
// list by hand, and the module bound to it. The texture scenes replace the texture of one window
// (kChanging) by a new one every frame; the NPD scenes add a still target (a bright square in a
// dark one) that a fixture model finds. Statuses are checked against zones placed on and off
// those windows; the geometry helpers against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FaceDetection/npd_fixture.h"
#include "FaceDetection/zuFaceDetectorNpd.h"
#include "ObjClassification/zuFullFramePerson.h"
#include "ObjectDetection/zuObject.h"
#include "storage_fixture.h"
#include "zuActivityDetector.h"
#include "zuCommonStorage.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kW = 320, kH = 240;
const cv::Rect kChanging(200, 110, 60, 100);  // its texture is new in every frame
const cv::Rect kFar(0, 0, 80, 60);            // never changes
const cv::Rect kTarget(210, 120, 40, 40);     // dark square of the NPD scenes, inside kChanging
const cv::Rect kCore(224, 134, 12, 12);       // its bright middle

// Random 4 x 4 blocks of grey values lo .. hi - 1: a texture that keeps its edges at half size.
cv::Mat texture(unsigned seed, int w, int h, int lo, int hi) {
  cv::Mat blocks((h + 3) / 4, (w + 3) / 4, CV_8UC1), noise;
  cv::RNG rng(seed);
  rng.fill(blocks, cv::RNG::UNIFORM, lo, hi);
  cv::resize(blocks, noise, cv::Size(blocks.cols * 4, blocks.rows * 4), 0, 0, cv::INTER_NEAREST);
  return noise(cv::Rect(0, 0, w, h)).clone();
}

struct ActivityScene {
  StorageInstance inst;
  zuActivityDetector* module = nullptr;
  uint32_t nowMs = 1000;
  int frameNo = 0;
  std::vector<cv::Mat> masks;
  cv::Mat background = texture(1, kW, kH, 60, 200);
  bool target = false;  // draw the NPD target

  void setUp() {
    inst.setUp(0, kW, kH, kW, kH, 1.0f);
    zuCommonData* c = inst.data->commonData;
    ASSERT_EQ(zuImageAlloc_Create(&c->work8U1, kW, kH, IPL_DEPTH_8U, 1), 1);
    if (c->objectList == nullptr) {
      ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    }
    ASSERT_EQ(zuActivityDetector_SetDefaults(settings()), 1);
    ASSERT_EQ(zuActivityDetector_Create(&module), 1);
    ASSERT_EQ(zuActivityDetector_SetVideoFormat(module, inst.data), 1);
    settings()->activityEnabled = 1;
  }
  void tearDown() {
    EXPECT_EQ(zuActivityDetector_Release(&module), 1);
    zuObjectList_Release(&inst.data->commonData->objectList);
    inst.tearDown();
  }
  zuInputData* settings() const { return inst.data->inputData; }

  // A zone over a rectangle (a mask of the frame's size), or the whole frame.
  int setZone(int key, const cv::Rect& r, int enable = 1) {
    masks.emplace_back(kH, kW, CV_8UC1, cv::Scalar(0));
    if (r.area() > 0) masks.back()(r).setTo(1);
    iActivityDetector z{};
    z.m_i_enableActivityDetector = enable;
    z.m_i_zoneMaskEnabled = r.area() > 0 ? 1 : 0;
    if (r.area() > 0) z.m_u_zoneMask = {masks.back().data, kW * kH, kW, kH, kW};
    return zuActivityDetector_CollectionProperty_SetElement(module, 2112, key, &z);
  }
  int status(int key) {
    iActivityDetectorData d{99};
    EXPECT_EQ(zuActivityDetector_CollectionProperty_GetElement(module, 2114, key, &d), 1) << key;
    return static_cast<int>(d.m_e_activityStatus);
  }

  // Frame n: the background, the changing window's texture of the frame when changing.
  cv::Mat frame(bool changing) const {
    cv::Mat gray = background.clone();
    if (changing) texture(100 + frameNo, kChanging.width, kChanging.height, 60, 200).copyTo(gray(kChanging));
    if (target) {
      gray(kTarget).setTo(20);
      gray(kCore).setTo(250);
    }
    return gray;
  }
  // Loads a frame, runs the step between frame start and frame end; the clock moves 40 ms.
  int step(bool changing) {
    zuCommonData* c = inst.data->commonData;
    c->clock.initialised = 1;
    c->clock.prevNowMs = c->clock.nowMs;
    c->clock.nowMs = nowMs;
    cv::Mat bgr;
    cv::cvtColor(frame(changing), bgr, cv::COLOR_GRAY2BGR);
    cv::Mat(kH, kW * 3, CV_8UC1, bgr.data).copyTo(inst.planes[0]);
    inst.startFrame();
    const int r = zuActivityDetector_Process(module);
    zuCommonStorage_FrameEnd(inst.data);
    nowMs += 40;
    ++frameNo;
    return r;
  }
  int run(int frames, bool changing) {
    int r = 1;
    for (int i = 0; i < frames; ++i) r = step(changing);
    return r;
  }

  void addObject(const ZuRect& box, int objClass, uint32_t flags = kZuObjectConfirmed,
                 int suspect = 0) {
    zuObjectList* list = inst.data->commonData->objectList;
    int index = -1;
    ASSERT_EQ(zuObjectList_Append(list, nullptr, &index, nullptr), 1);
    zuObject* o = nullptr;
    ASSERT_EQ(zuObjectList_GetAt(list, index, &o), 1);
    o->id = index;
    o->flags = flags;
    o->suspect = suspect;
    o->blob.box = box;
    o->objClass = objClass;
  }
  void clearObjects() { zuObjectList_RemoveAll(inst.data->commonData->objectList); }
};

class Activity : public ::testing::Test {
 protected:
  void SetUp() override { scene.setUp(); }
  void TearDown() override { scene.tearDown(); }
  ActivityScene scene;
};

// --- geometry ------------------------------------------------------------------------------------

TEST(ActivityGeometry, CoverageCountsZonePixelsOverTheRectangleArea) {
  // One zone pixel at (100, 50); rectangles of 1000 pixels and more around it.
  cv::Mat m(kH, kW, CV_8UC1, cv::Scalar(0));
  m.at<uint8_t>(50, 100) = 1;
  iImage host{m.data, kW * kH, kW, kH, kW};
  zuZoneMask zone{};
  ASSERT_EQ(zuZoneMask_BuildZone(1, &host, kW, kH, &zone), 1);
  struct Case {
    int x, y, w, h, covers;
    const char* why;
  };
  const Case cases[] = {
      {90, 40, 40, 25, 1, "1 of 1000 pixels is 0.1 %"},
      {90, 40, 40, 26, 0, "1 of 1040 is below 0.1 %"},
      {100, 50, 1, 1, 1, "the pixel alone"},
      {101, 50, 1, 1, 0, "next to it"},
      {100, 50, 1000, 1, 1, "1 of 1000 in a row running out of the frame"},
      {100, 50, 1001, 1, 0, "the area counts the part outside the frame"},
      {100, 50, 40, 0, 0, "no rows"},
      {100, 50, 0, 40, 0, "no columns"},
      {100, 50, -5, 40, 0, "negative width"},
      {-1000, -1000, 2000, 2000, 0, "the whole frame and far beyond"},
      {2147483000, 50, 1000, 1, 0, "far to the right, no overflow"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zuActivityDetector_CoverageTest(&zone, c.x, c.y, c.w, c.h, 0.1), c.covers) << c.why;
  zuZoneMask_Release(&zone);
}

TEST(ActivityGeometry, IntersectAndWiden) {
  const struct {
    ZuRect a, b, out;
    const char* why;
  } cuts[] = {
      {{10, 20, 30, 40}, {0, 0, 320, 240}, {10, 20, 30, 40}, "inside"},
      {{-5, -6, 30, 40}, {0, 0, 320, 240}, {0, 0, 25, 34}, "cut at the top left"},
      {{300, 230, 30, 40}, {0, 0, 320, 240}, {300, 230, 20, 10}, "cut at the bottom right"},
      {{400, 10, 5, 5}, {0, 0, 320, 240}, {400, 10, -80, 5}, "outside: a negative width"},
  };
  for (const auto& c : cuts) {
    const ZuRect r = zuActivityDetector_IntersectRect(c.a, c.b);
    EXPECT_EQ(r.x, c.out.x) << c.why;
    EXPECT_EQ(r.y, c.out.y) << c.why;
    EXPECT_EQ(r.width, c.out.width) << c.why;
    EXPECT_EQ(r.height, c.out.height) << c.why;
  }
  // {100, 100, 40, 80}: h' = min(80, 60) = 60; x0 = 92, y0 = 82; width 40 - 1 + 8 + 8 + 1 = 56,
  // height 159 - 82 + 1 = 78.
  ZuRect w = zuActivityDetector_WidenRect(ZuRect{100, 100, 40, 80}, kW, kH);
  EXPECT_EQ(w.x, 92);
  EXPECT_EQ(w.y, 82);
  EXPECT_EQ(w.width, 56);
  EXPECT_EQ(w.height, 78);
  // Near the top left corner: x0 = -2, y0 = -4.5 truncate to -2 and -4, then the cut.
  w = zuActivityDetector_WidenRect(ZuRect{2, 5, 20, 30}, kW, kH);
  EXPECT_EQ(w.x, 0);
  EXPECT_EQ(w.y, 0);
  // {-2, -4, 28, 39} cut: columns 0..25, rows 0..34.
  EXPECT_EQ(w.width, 26);
  EXPECT_EQ(w.height, 35);
}

TEST(ActivityGeometry, ShapeRulesByBottomRowAspectAndShare) {
  // H = 240: marked from bottom row 180 on, never above 120; in between by aspect a and share q
  // of the 76800-pixel frame.
  const struct {
    ZuRect box;
    bool marks;
    const char* why;
  } cases[] = {
      {{0, 175, 4, 5}, true, "bottom 180: anything"},
      {{0, 100, 200, 19}, false, "bottom 119: nothing, however large"},
      {{0, 100, 100, 20}, false, "bottom 120, a = 5, q = 0.026 < 0.25"},
      {{0, 0, 320, 160}, true, "a = 2, q = 0.67"},
      {{0, 100, 30, 30}, false, "a = 1, q = 0.0117 < 0.0225"},
      {{0, 90, 42, 42}, true, "a = 1, q = 0.023"},
      {{0, 100, 10, 30}, false, "a = 0.33, q = 0.0039 < 0.005"},
      {{0, 70, 15, 60}, true, "a = 0.25, q = 0.0117"},
      {{0, 100, 27, 30}, true, "a = 0.9 exactly takes the tall rule: q = 0.0105 >= 0.005"},
  };
  for (const auto& c : cases) EXPECT_EQ(zuActivityDetector_ShapeAccepts(c.box, kW, kH), c.marks) << c.why;
}

TEST(ActivityGeometry, RegionScoreOfHandComputedRegions) {
  // Reduced frame 160 x 120.
  const struct {
    ZuRect box;
    int changed;
    float score;
    const char* why;
  } cases[] = {
      // Fh 0.6, Ff 1 (half filled), Fb 0.92, Fa 0.2 + 0.8 sqrt(0.6), Fc 1.
      {{40, 30, 40, 60}, 1200, 0.6f * 1.0f * 0.92f * (0.2f + 0.8f * std::sqrt(0.6f)), "a standing region"},
      // Fh 0.2 + 0.8 / 6, Ff 0.1 + 0.9 x (0.25 - 0.1) / 0.3, Fb 0.2 + 0.8 x 2 x (60/120 - 0.3),
      // Fa 0.2 + 0.8 sqrt(0.2) (r = 2 / 0.4 = 5, inverted), Fc (200 / 19200 - 0.005) / 0.025.
      {{10, 40, 40, 20}, 200,
       (0.2f + 0.8f / 6.0f) * (0.1f + 0.9f * 0.5f) * (0.2f + 0.8f * 0.4f) *
           (0.2f + 0.8f * std::sqrt(0.2f)) *
           ((200.0f / 19200.0f - 0.005f) / 0.025f),
       "a wide half-filled region high in the frame"},
      {{10, 10, 20, 20}, 96, 0.0f, "0.5 % of the frame changed: Fc 0"},
      {{10, 10, 0, 0}, 0, 0.0f, "an empty box"},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(zuActivityDetector_RegionScore(c.box, c.changed, 160, 120), c.score, 1e-5f) << c.why;
}

TEST(ActivityGeometry, ChangeRegionIsTheCentroidWidenedByTwiceTheMeanDeviation) {
  ZuImage* m = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&m, 160, 120, IPL_DEPTH_8U, 1), 1);
  ZuRect box{};
  int changed = -1;
  EXPECT_FALSE(zuActivityDetector_ChangeRegion(m, &box, &changed)) << "an empty mask";
  // Columns 10..29, rows 20..59: centroid (19, 39) after integer division, mean deviations
  // 100 / 20 = 5 and 400 / 40 = 10: box {9, 19, 20, 40}; it holds columns 10..28 and rows
  // 20..58 of the rectangle.
  view(m)(cv::Rect(10, 20, 20, 40)).setTo(255);
  ASSERT_TRUE(zuActivityDetector_ChangeRegion(m, &box, &changed));
  EXPECT_EQ(box.x, 9);
  EXPECT_EQ(box.y, 19);
  EXPECT_EQ(box.width, 20);
  EXPECT_EQ(box.height, 40);
  EXPECT_EQ(changed, 19 * 39);
  zuImageAlloc_Release(&m);
}

// --- zones and marking ---------------------------------------------------------------------------

TEST_F(Activity, MarkingRaisesSwitchedOnZonesItCovers) {
  ASSERT_EQ(scene.setZone(1, kFar), 1);
  ASSERT_EQ(scene.setZone(2, kFar, 0), 1);         // switched off
  ASSERT_EQ(scene.setZone(3, cv::Rect()), 1);      // the whole frame
  ASSERT_EQ(scene.setZone(4, kChanging), 1);
  const ZuRect inFar{10, 10, 20, 20};
  zuActivityDetector_MarkZones(scene.module, inFar, 1);
  EXPECT_EQ(scene.status(1), 1);
  EXPECT_EQ(scene.status(2), 0) << "a zone switched off keeps 0";
  EXPECT_EQ(scene.status(3), 1);
  EXPECT_EQ(scene.status(4), 0);
  zuActivityDetector_MarkZones(scene.module, inFar, 2);
  zuActivityDetector_MarkZones(scene.module, inFar, 1);
  EXPECT_EQ(scene.status(1), 2) << "a lower status never lowers a zone";
  zuActivityDetector_ResetZoneStatus(scene.module);
  for (int key : {1, 2, 3, 4}) EXPECT_EQ(scene.status(key), 0) << key;
}

TEST_F(Activity, ObjectMethodMarksByClassAndSkipsUnconfirmedAndSuspectObjects) {
  ASSERT_EQ(scene.setZone(1, kFar), 1);
  ASSERT_EQ(scene.setZone(2, kChanging), 1);
  ASSERT_EQ(scene.setZone(3, cv::Rect(0, 180, 60, 60)), 1);
  ASSERT_EQ(scene.setZone(4, cv::Rect(100, 180, 60, 60)), 1);
  scene.addObject(ZuRect{10, 10, 20, 30}, 2);                       // class 2 in zone 1
  scene.addObject(ZuRect{210, 120, 20, 40}, 4);                     // class 4 in zone 2
  scene.addObject(ZuRect{10, 190, 20, 40}, 2, kZuObjectNew);        // not confirmed, zone 3
  scene.addObject(ZuRect{110, 190, 20, 40}, 2, kZuObjectConfirmed, 1);  // suspect, zone 4
  EXPECT_EQ(scene.step(false), 1);
  EXPECT_EQ(scene.status(1), 2);
  EXPECT_EQ(scene.status(2), 1);
  EXPECT_EQ(scene.status(3), 0);
  EXPECT_EQ(scene.status(4), 0);
  // The next frame starts from 0: an object gone takes its mark with it.
  scene.clearObjects();
  EXPECT_EQ(scene.step(false), 1);
  EXPECT_EQ(scene.status(1), 0);
  EXPECT_EQ(scene.status(2), 0);
}

TEST_F(Activity, ShapeRulesDropASmallObjectAboveHalfTheFrame) {
  ASSERT_EQ(scene.setZone(1, kFar), 1);
  ASSERT_EQ(scene.setZone(2, cv::Rect(0, 150, 80, 90)), 1);
  scene.addObject(ZuRect{10, 10, 10, 30}, 2);    // bottom row 40, above half the frame
  scene.addObject(ZuRect{10, 200, 10, 30}, 2);   // bottom row 230: always marks
  EXPECT_EQ(scene.step(false), 1);
  EXPECT_EQ(scene.status(1), 2) << "without shape rules every box marks";
  EXPECT_EQ(scene.status(2), 2);
  const int32_t on = 1;
  ASSERT_EQ(zuActivityDetector_SetProperty(scene.module, 2101, &on), 1);
  EXPECT_EQ(scene.step(false), 1);
  EXPECT_EQ(scene.status(1), 0);
  EXPECT_EQ(scene.status(2), 2);
}

// --- texture method ------------------------------------------------------------------------------

TEST_F(Activity, TextureMethodMarksTheZoneWhereTheTextureChanges) {
  scene.settings()->prop2103 = 8;
  ASSERT_EQ(scene.setZone(1, kChanging), 1);
  ASSERT_EQ(scene.setZone(2, kFar), 1);
  // One frame stored: nothing to compare with.
  EXPECT_EQ(scene.step(true), 1);
  EXPECT_EQ(scene.status(1), 0) << "fewer than two history frames";
  EXPECT_EQ(scene.run(15, true), 1);
  EXPECT_EQ(scene.status(1), 2);
  EXPECT_EQ(scene.status(2), 0);
  // The region itself: around the changing window, in internal pixels.
  std::vector<zuActivityRegion> regions;
  ASSERT_EQ(zuActivityDetector_ProcessTexture(scene.module, &regions), 1);
  ASSERT_EQ(regions.size(), 1u);
  const ZuRect& b = regions[0].box;
  EXPECT_NEAR(b.x, kChanging.x, 10);
  EXPECT_NEAR(b.y, kChanging.y, 12);
  EXPECT_NEAR(b.x + b.width, kChanging.x + kChanging.width, 10);
  EXPECT_NEAR(b.y + b.height, kChanging.y + kChanging.height, 12);
  EXPECT_GT(regions[0].score, 0.3f);
  // A threshold above every score of the scene: no mark.
  scene.settings()->prop2105 = 0.9f;
  EXPECT_EQ(scene.step(true), 1);
  EXPECT_EQ(scene.status(1), 0);
  // A still scene: nothing changes, nothing is found.
  scene.settings()->prop2105 = 0.12f;
  EXPECT_EQ(scene.run(15, false), 1);
  EXPECT_EQ(scene.status(1), 0);
  ASSERT_EQ(zuActivityDetector_ProcessTexture(scene.module, &regions), 1);
  EXPECT_TRUE(regions.empty());
}

// Several method bits: one reset per frame, and each method only raises statuses.
TEST_F(Activity, EveryMethodOfTheMaskKeepsItsMarks) {
  ASSERT_EQ(scene.setZone(1, kChanging), 1);
  ASSERT_EQ(scene.setZone(2, kFar), 1);
  scene.addObject(ZuRect{10, 10, 20, 30}, 2);  // in zone 2 only
  scene.settings()->prop2103 = 1 | 8;
  EXPECT_EQ(scene.run(16, true), 1);
  EXPECT_EQ(scene.status(1), 2) << "the texture method";
  EXPECT_EQ(scene.status(2), 2) << "the object method's mark stays after the texture method";
  scene.clearObjects();
  scene.addObject(ZuRect{210, 120, 20, 40}, 4);  // class 4 in zone 1: 1, raised to 2
  EXPECT_EQ(scene.step(true), 1);
  EXPECT_EQ(scene.status(1), 2);
  EXPECT_EQ(scene.status(2), 0);
  scene.settings()->prop2103 = 1;
  EXPECT_EQ(scene.step(true), 1);
  EXPECT_EQ(scene.status(1), 1) << "the object method alone";
}

TEST_F(Activity, MethodBitsWithoutAMethodStopTheStepAfterTheLowerBits) {
  ASSERT_EQ(scene.setZone(1, kFar), 1);
  scene.addObject(ZuRect{10, 10, 20, 30}, 2);
  const struct {
    int mask;
    int result, status;
  } cases[] = {
      {1 | 2, -6, 2}, {1 | 4, -6, 2}, {1 | 16, -6, 2}, {1 | 64, -6, 2},
      {2, -6, 0},     {1 | 128, 1, 2}, {0, 1, 0},
  };
  for (const auto& c : cases) {
    scene.settings()->prop2103 = c.mask;
    EXPECT_EQ(scene.step(false), c.result) << c.mask;
    EXPECT_EQ(scene.status(1), c.status) << c.mask;
  }
}

TEST_F(Activity, ADisabledModuleKeepsTheLastStatuses) {
  ASSERT_EQ(scene.setZone(1, kFar), 1);
  scene.addObject(ZuRect{10, 10, 20, 30}, 2);
  EXPECT_EQ(scene.step(false), 1);
  EXPECT_EQ(scene.status(1), 2);
  scene.clearObjects();
  scene.settings()->activityEnabled = 0;
  EXPECT_EQ(scene.step(false), 1);
  EXPECT_EQ(scene.status(1), 2);
  scene.settings()->activityEnabled = 1;
  EXPECT_EQ(scene.step(false), 1);
  EXPECT_EQ(scene.status(1), 0);
}

// --- NPD method ----------------------------------------------------------------------------------

// Pixel (10, 10) of the window (index 210) at least 3.65 times as bright as pixel (0, 0): the
// target's bright middle against its dark square; the background's texture (60..140) never is.
struct TargetModel {
  NpdModelBuilder b;
  zuNpdModel model;
  TargetModel() {
    b.addStump(210, 0, 0, 200, 1.0, -1.0, 0.0);
    model = b.model();
  }
};

TEST_F(Activity, NpdMethodMarksTheZoneOfTheDetectionsInTheChangingRegion) {
  TargetModel target;
  ASSERT_NE(scene.module->npd, nullptr);
  ASSERT_EQ(zuFaceDetectorNpd_SetModel(scene.module->npd, &target.model), 1);
  scene.target = true;
  scene.settings()->prop2103 = 32;
  ASSERT_EQ(scene.setZone(1, kCore), 1);
  ASSERT_EQ(scene.setZone(2, cv::Rect(200, 185, 60, 25)), 1);  // the changing window's bottom
  ASSERT_EQ(scene.setZone(3, kFar), 1);
  EXPECT_EQ(scene.run(16, true), 1);
  EXPECT_EQ(scene.status(1), 2) << "the target is found";
  EXPECT_EQ(scene.status(2), 0) << "the texture region alone marks nothing with bit 5 only";
  EXPECT_EQ(scene.status(3), 0);
  // A grouping threshold above every group's size keeps nothing.
  scene.settings()->prop2106 = 100000;
  EXPECT_EQ(scene.step(true), 1);
  EXPECT_EQ(scene.status(1), 0);
  // Without a changing region nothing is searched.
  scene.settings()->prop2106 = 2;
  EXPECT_EQ(scene.run(15, false), 1);
  EXPECT_EQ(scene.status(1), 0);
}

TEST_F(Activity, NpdMethodWithTheBuiltInModelFindsNothing) {
  ASSERT_NE(scene.module->npd, nullptr);
  EXPECT_EQ(scene.module->npd->model, zuActivityDetector_BuiltInModel());
  EXPECT_EQ(zuActivityDetector_BuiltInModel()->treeCount, 0) << "the activity model is not shipped";
  scene.target = true;
  scene.settings()->prop2103 = 32;
  ASSERT_EQ(scene.setZone(1, kCore), 1);
  EXPECT_EQ(scene.run(16, true), 1);
  EXPECT_EQ(scene.status(1), 0);
}

// --- life cycle ----------------------------------------------------------------------------------

TEST_F(Activity, ClearReleasesTheWorkingPartsAndStopsTheStep) {
  ASSERT_EQ(scene.setZone(1, kFar), 1);
  scene.addObject(ZuRect{10, 10, 20, 30}, 2);
  EXPECT_EQ(scene.step(false), 1);
  ASSERT_EQ(zuActivityDetector_Clear(scene.module), 1);
  EXPECT_EQ(scene.module->npd, nullptr);
  EXPECT_EQ(scene.module->person, nullptr);
  EXPECT_EQ(scene.step(false), -2) << "no step outside a format";
  iActivityDetectorData d{7};
  EXPECT_EQ(zuActivityDetector_CollectionProperty_GetElement(scene.module, 2114, 1, &d), 0)
      << "the zone state went with Clear";
  int32_t v = 0;
  EXPECT_EQ(zuActivityDetector_GetProperty(scene.module, 2100, &v), 1) << "settings stay reachable";
  EXPECT_EQ(v, 1);
  EXPECT_EQ(zuActivityDetector_ProcessNpd(scene.module), -2);
  ASSERT_EQ(zuActivityDetector_SetVideoFormat(scene.module, scene.inst.data), 1);
  EXPECT_NE(scene.module->npd, nullptr);
  EXPECT_NE(scene.module->person, nullptr);
  ASSERT_EQ(scene.setZone(1, kFar), 1);
  EXPECT_EQ(scene.step(false), 1);
  EXPECT_EQ(scene.status(1), 2);
}

TEST(ActivityModule, UnboundAndNullArguments) {
  zuActivityDetector* m = nullptr;
  EXPECT_EQ(zuActivityDetector_Create(nullptr), -2);
  ASSERT_EQ(zuActivityDetector_Create(&m), 1);
  int32_t v = 0;
  iActivityDetector z{};
  iActivityDetectorData d{};
  int keys[4] = {};
  int n = 0;
  EXPECT_EQ(zuActivityDetector_Process(m), -2);
  EXPECT_EQ(zuActivityDetector_SetProperty(m, 2100, &v), -2);
  EXPECT_EQ(zuActivityDetector_GetProperty(m, 2100, &v), -2);
  EXPECT_EQ(zuActivityDetector_CollectionProperty_SetElement(m, 2112, 1, &z), -2);
  EXPECT_EQ(zuActivityDetector_CollectionProperty_GetElement(m, 2114, 1, &d), -2);
  EXPECT_EQ(zuActivityDetector_CollectionProperty_GetKeys(m, 2112, keys, 4, &n), -2);
  EXPECT_EQ(zuActivityDetector_CollectionProperty_GetKeys(m, 2112, nullptr, 4, &n), 0);
  EXPECT_EQ(zuActivityDetector_CollectionProperty_GetKeys(m, 2112, keys, 4, nullptr), 0);
  EXPECT_EQ(zuActivityDetector_SetVideoFormat(m, nullptr), -2);
  EXPECT_EQ(zuActivityDetector_SetVideoFormat(nullptr, nullptr), -2);
  EXPECT_EQ(zuActivityDetector_Clear(nullptr), -2);
  EXPECT_EQ(zuActivityDetector_Process(nullptr), -2);
  EXPECT_EQ(zuActivityDetector_Release(&m), 1);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(zuActivityDetector_Release(&m), 1) << "an empty slot";
  EXPECT_EQ(zuActivityDetector_Release(nullptr), -2);
}

}  // namespace
