// The left/removed-object detector: its properties and zones through the engine's exported
// functions, its rules one by one, and its per-frame step on a small synthetic scene (a floor
// with a strongly textured object) whose tracked objects the test places itself. Validation runs
// on tiny networks built here and saved in a model container of a scratch data directory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ObjClassification/cnn_fixture.h"
#include "CommonClasses/zuIdList.h"
#include "ObjClassification/zuObjectClassifierCNN.h"
#include "left_detector_fixture.h"
#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kEventLeft = 5, kEventRemoved = 6;

// --- through the engine ------------------------------------------------------------------------

class LeftEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 0), 1);
  }
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }

  zuLeftDetector* module() const {
    return static_cast<zuLeftDetector*>(engine->modules[ZU_SLOT_LEFT_DETECTOR]);
  }
  int setInt(int id, int32_t v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  int setFloat(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  float getFloat(int id, int* result = nullptr) {
    float v = -1.0f;
    const int r = zuEngineManager_ScalarProperty_GetValue(engine, id, &v);
    if (result != nullptr) *result = r;
    return v;
  }
  int32_t getInt(int id) {
    int32_t v = -1;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), 1) << id;
    return v;
  }

  zuEngine* engine = nullptr;
};

TEST_F(LeftEngine, ScalarDefaultsAndCellForms) {
  EXPECT_EQ(getInt(2514), 0);
  EXPECT_EQ(getFloat(2515), 0.0f);
  EXPECT_EQ(getFloat(2518), 0.0f);
  EXPECT_EQ(getInt(2517), 0);
  EXPECT_EQ(getInt(2527), 0);
  EXPECT_EQ(getInt(2528), 5000);
  EXPECT_EQ(getFloat(2530), 0.99f) << "the cell carries the float's bytes";
  EXPECT_EQ(getFloat(2529), 0.0f);
  // Minimum times are whole seconds, truncated toward zero.
  ASSERT_EQ(setFloat(2515, 2.9f), 1);
  EXPECT_EQ(getFloat(2515), 2.0f);
  ASSERT_EQ(setFloat(2518, 3.9f), 1);
  EXPECT_EQ(getFloat(2518), 3.0f);
  ASSERT_EQ(setFloat(2529, 0.25f), 1);
  EXPECT_EQ(getFloat(2529), 0.25f);
  // Ids of the range that no setting holds, and the zone collection as a scalar.
  for (int id : {2516, 2519, 2520, 2521, 2522, 2523, 2524, 2525, 2526}) {
    int r = 0;
    getFloat(id, &r);
    EXPECT_EQ(r, -6) << id;
    EXPECT_EQ(setInt(id, 1), -6) << id;
  }
}

TEST_F(LeftEngine, HostileCellsAreRefusedAndTheFieldKeepsItsValue) {
  ASSERT_EQ(setFloat(2515, 4.0f), 1);
  ASSERT_EQ(setFloat(2529, 0.5f), 1);
  ASSERT_EQ(setFloat(2530, 0.9f), 1);
  struct Case {
    int id;
    float value;
    const char* why;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {2515, std::nanf(""), "NaN seconds"},
      {2515, 1e20f, "seconds beyond the int range"},
      {2515, -inf, "minus infinity"},
      {2518, inf, "infinity"},
      {2529, std::nanf(""), "NaN margin"},
      {2530, inf, "infinite threshold"},
  };
  for (const Case& c : cases) EXPECT_EQ(setFloat(c.id, c.value), -1) << c.why;
  EXPECT_EQ(getFloat(2515), 4.0f);
  EXPECT_EQ(getFloat(2518), 0.0f);
  EXPECT_EQ(getFloat(2529), 0.5f);
  EXPECT_EQ(getFloat(2530), 0.9f);
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2514, nullptr), -1) << "null on set";
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 2514, nullptr), -2);
}

TEST_F(LeftEngine, ZoneRecordsAreCheckedBeforeStoring) {
  std::vector<uint8_t> px(64 * 64, 1);
  iLeftRemovedDetector good{1, 0, 1, {px.data(), 16 * 16, 16, 16, 16}};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2523, 5, &good), 1);
  struct Case {
    iImage mask;
    int enabled;
    const char* why;
  };
  const Case cases[] = {
      {{nullptr, 0, 0, 0, 0}, 1, "mask switched on without pixels"},
      {{nullptr, 256, 16, 16, 16}, 1, "a size without pixels"},
      {{px.data(), 256, 16, 16, 8}, 1, "step below the width"},
      {{px.data(), 255, 16, 16, 16}, 1, "one byte short"},
      {{px.data(), 768, 16, 16, 0}, 1, "three bytes per pixel"},
      {{px.data(), 256, 0xFFFFFFFFu, 16, 16}, 1, "width far beyond the size"},
      {{px.data(), 256, 16, 0x10000001u, 16}, 1, "a row count whose product wraps 32 bits"},
      {{px.data(), 255, 16, 16, 16}, 0, "a malformed mask, even switched off"},
  };
  for (const Case& c : cases) {
    iLeftRemovedDetector z{0, 1, c.enabled, c.mask};
    EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2523, 5, &z), -1) << c.why;
    EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2523, 6, &z), -1) << c.why;
  }
  int size = 0;
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2523, &size), 1);
  EXPECT_EQ(size, 1) << "nothing stored";
  EXPECT_EQ(zuZoneStates_Count(&module()->zones), 1) << "no working mask either";
  std::vector<uint8_t> back(8 * 8, 9);
  iLeftRemovedDetector out{0, 0, 0, {back.data(), 64, 8, 8, 8}};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2523, 5, &out), 1);
  EXPECT_EQ(out.m_i_leftEventEnabled, 1) << "the earlier record stays";
  EXPECT_EQ(out.m_i_removedEventEnabled, 0);
  EXPECT_EQ(out.m_i_zoneMaskEnabled, 1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2523, 99, &out), -1);
  iLeftRemovedDetector whole{1, 1, 0, {nullptr, 0, 0, 0, 0}};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2523, 6, &whole), 1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2523, 7, nullptr), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2524, 7, &whole), -6);
  int keys[4] = {};
  int n = 0;
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2523, keys, 4, &n), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(keys[0], 5);
  EXPECT_EQ(keys[1], 6);
  // Hostile arguments of the other collection functions.
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2523, nullptr, 4, &n), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2523, keys, 4, nullptr), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2523, keys, -1, &n), -1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2523, nullptr), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2523, 5, nullptr), -2);
  std::vector<uint8_t> wide(8 * 8 * 3, 0);
  iLeftRemovedDetector threeChannels{0, 0, 0, {wide.data(), 8 * 8 * 3, 8, 8, 24}};
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2523, 5, &threeChannels), -1)
      << "the caller's mask must be one 8-bit channel";
  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 2523, 5), 1);
  EXPECT_EQ(zuZoneStates_Find(&module()->zones, 5), nullptr) << "the mask goes with its zone";
  EXPECT_EQ(zuEngineManager_CollectionProperty_ClearKeys(engine, 2523), 1);
  EXPECT_EQ(zuZoneStates_Count(&module()->zones), 0);
}

TEST_F(LeftEngine, DataDirectoryChangeKeepsTheZones) {
  // Zone 4: the left half of the frame (the host mask at a quarter of the size); zone 5: all.
  std::vector<uint8_t> px(80 * 60, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 40; ++x) px[static_cast<size_t>(y) * 80 + x] = 1;
  iLeftRemovedDetector half{1, 0, 1, {px.data(), 80 * 60, 80, 60, 80}};
  iLeftRemovedDetector whole{0, 1, 0, {nullptr, 0, 0, 0, 0}};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2523, 4, &half), 1);
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2523, 5, &whole), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, "/nonexistent/models", 64), 1);
  zuLeftDetector* m = module();
  ASSERT_EQ(zuZoneStates_Count(&m->zones), 2) << "the working masks are made again";
  const auto* z4 = static_cast<const zuLeftZoneState*>(zuZoneStates_Find(&m->zones, 4));
  const auto* z5 = static_cast<const zuLeftZoneState*>(zuZoneStates_Find(&m->zones, 5));
  ASSERT_NE(z4, nullptr);
  ASSERT_NE(z5, nullptr);
  const int W = engine->allData->commonData->internalWidth;
  const int H = engine->allData->commonData->internalHeight;
  EXPECT_EQ(z4->zone.area, (W / 2) * H) << "the left half at the internal size";
  EXPECT_EQ(z5->zone.area, W * H);
  EXPECT_EQ(m->allData, engine->allData) << "bound again";
  EXPECT_EQ(m->validator->modelFile, ZU_LEFT_VALIDATION_CONTAINER);
  EXPECT_EQ(m->validator->streamKey, ZU_LEFT_VALIDATION_KEY);
  EXPECT_NE(m->validator->failure, 0) << "loaded at once: the directory holds no container";
}

TEST_F(LeftEngine, CreatedValues) {
  void* v = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 2523, &v), 1);
  auto* z = static_cast<iLeftRemovedDetector*>(v);
  EXPECT_EQ(z->m_i_leftEventEnabled, 0);
  EXPECT_EQ(z->m_i_zoneMaskEnabled, 0);
  EXPECT_EQ(z->m_u_zoneMask.width, 16u);
  EXPECT_EQ(z->m_u_zoneMask.height, 16u);
  ASSERT_NE(z->m_u_zoneMask.data, nullptr);
  for (uint32_t i = 0; i < z->m_u_zoneMask.size; ++i) EXPECT_EQ(z->m_u_zoneMask.data[i], 0);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2523, &v), 1);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2523, &v), 0) << "nothing to release";
  EXPECT_EQ(zuLeftDetector_CreatePropertyValue(module(), 2514, &v), -6);
  EXPECT_EQ(zuLeftDetector_ReleasePropertyValue(2514, &v), -6);
  EXPECT_EQ(zuLeftDetector_CreatePropertyValue(module(), 2523, nullptr), -2);
}

// --- the rules -----------------------------------------------------------------------------------

constexpr int kW = 160, kH = 120;

class LeftModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rig.setUp(kW, kH));
    floor = leftSceneFloor(kW, kH);
  }
  void TearDown() override { rig.tearDown(); }

  // A frame of the picture over the floor background (no frame noise, nothing in the
  // foreground but the given box).
  void open(const cv::Mat& picture, cv::Rect fg = cv::Rect(), const cv::Mat& background = {}) {
    rig.scene.begin(picture, background.empty() ? floor : background, leftSceneMask(kW, kH, fg));
  }
  cv::Mat with(cv::Rect where) const { return leftScenePaste(floor, leftSceneObject(where.width, where.height), where); }

  // Opens a frame showing obj at box, tracks one object there and confirms it directly.
  zuObject* confirmAt(cv::Rect box, int id = 1) {
    open(with(box), box);
    zuObject o = leftTrackedObject(id, box, rig.scene.now - 2000, rig.scene.now);
    EXPECT_EQ(zuObjectList_Add(rig.objects(), &o), 1);
    zuObject* p = rig.object(id);
    EXPECT_EQ(zuLeftDetector_ConfirmObject(rig.m, p), 1);
    return p;
  }

  LeftRig rig;
  cv::Mat floor;
};

TEST_F(LeftModule, CountObjectsNearTakesTheSmallerWidthAndTheSmallerHeight) {
  // A wide, flat candidate and tall, narrow objects to its right. The reach is min(W / 10,
  // max(min(widths), min(heights))); with W = 160 the frame term is 16.
  struct Case {
    ZuRect candidate;
    ZuRect object;
    int near;
    const char* why;
  };
  const Case cases[] = {
      {{20, 40, 40, 10}, {69, 40, 10, 40}, 1, "gap 9 below the reach of 10"},
      {{20, 40, 40, 10}, {70, 40, 10, 40}, 0, "gap 10 is the reach: not below"},
      {{20, 40, 40, 10}, {72, 40, 10, 40}, 0, "gap 12: within the heights' 16, not the widths'"},
      {{20, 40, 60, 60}, {95, 40, 60, 60}, 1, "large boxes: the frame term 16, gap 15"},
      {{20, 40, 60, 60}, {96, 40, 60, 60}, 0, "gap 16"},
      {{20, 40, 40, 10}, {30, 45, 10, 40}, 1, "overlapping: both gaps 0"},
      {{20, 40, 40, 10}, {30, 64, 10, 40}, 0, "14 below: the vertical gap counts too"},
  };
  open(floor);
  for (const Case& c : cases) {
    ASSERT_EQ(zuObjectList_RemoveAll(rig.objects()), 1);
    zuObject o = leftTrackedObject(3, cv::Rect(c.object.x, c.object.y, c.object.width,
                                               c.object.height), 0, 0);
    ASSERT_EQ(zuObjectList_Add(rig.objects(), &o), 1);
    // The reach by the formula, and the gap, for the record of the case.
    const int reach = std::min(kW / 10, std::max(std::min(c.candidate.width, c.object.width),
                                                 std::min(c.candidate.height, c.object.height)));
    const int gx = std::max({0, c.object.x - (c.candidate.x + c.candidate.width),
                             c.candidate.x - (c.object.x + c.object.width)});
    const int gy = std::max({0, c.object.y - (c.candidate.y + c.candidate.height),
                             c.candidate.y - (c.object.y + c.object.height)});
    EXPECT_EQ(gx < reach && gy < reach ? 1 : 0, c.near) << c.why;
    EXPECT_EQ(zuLeftDetector_CountObjectsNear(rig.m, &c.candidate), c.near) << c.why;
  }
  rig.scene.end();
}

TEST_F(LeftModule, GrowRectKeepsTheGrownBoxInTheFrame) {
  struct Case {
    ZuRect in;
    float margin;
    ZuRect out;
    const char* why;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{40, 30, 20, 10}, 0.0f, {40, 30, 20, 10}, "no margin"},
      {{40, 30, 20, 10}, 0.5f, {35, 28, 30, 15}, "half: 5 and 2 on the left and top"},
      {{4, 2, 20, 10}, 1.0f, {0, 0, 40, 20}, "held at the top-left corner"},
      {{100, 80, 100, 80}, 1.0f, {50, 40, 160, 120}, "width and height held to the frame"},
      {{40, 30, 20, 10}, 1e30f, {0, 0, 160, 120}, "a huge margin"},
      {{40, 30, 20, 10}, nan, {40, 30, 20, 10}, "NaN is no margin"},
      {{40, 30, 20, 10}, -0.5f, {45, 32, 10, 5}, "a negative margin shrinks"},
  };
  for (const Case& c : cases) {
    const ZuRect g = zuLeftDetector_GrowRect(&c.in, c.margin, kW, kH);
    EXPECT_EQ(g.x, c.out.x) << c.why;
    EXPECT_EQ(g.y, c.out.y) << c.why;
    EXPECT_EQ(g.width, c.out.width) << c.why;
    EXPECT_EQ(g.height, c.out.height) << c.why;
  }
}

TEST_F(LeftModule, ZonesAdmitFromFifteenPercentAndOnlyTheirKinds) {
  const cv::Rect box(60, 40, 20, 20);  // 400 pixels: 15 % are 60
  struct Case {
    std::vector<cv::Rect> zone;
    int left, removed;
    bool admitted;
    const char* why;
  };
  const Case cases[] = {
      {{cv::Rect(60, 40, 20, 3)}, 1, 0, true, "60 pixels: 15 %"},
      {{cv::Rect(60, 40, 19, 3)}, 1, 0, false, "57 pixels: 14.25 %"},
      {{cv::Rect(0, 0, 60, 120)}, 1, 1, false, "beside the box"},
      {{}, 1, 0, true, "a zone without mask is the whole frame"},
      {{}, 0, 1, false, "the zone takes removed objects only"},
      {{}, 0, 0, false, "the zone takes nothing"},
  };
  int key = 10;
  for (const Case& c : cases) {
    ASSERT_EQ(zuLeftDetector_CollectionProperty_ClearKeys(rig.m, 2523), 1);
    ASSERT_EQ(rig.setZone(++key, c.left, c.removed, c.zone), 1) << c.why;
    ASSERT_EQ(zuIdList_Clear(rig.m->confirmed), 1);
    ASSERT_EQ(zuObjectList_RemoveAll(rig.objects()), 1);
    confirmAt(box);
    ASSERT_EQ(rig.m->confirmed->count, c.admitted ? 1 : 0) << c.why;
    if (c.admitted) {
      const auto* rec = reinterpret_cast<const zuLeftCandidate*>(rig.m->confirmed->data);
      EXPECT_EQ(rec->type, ZU_LEFT_TYPE_LEFT) << "the frame shows the object's edges";
      EXPECT_EQ(rec->zoneKey, key) << c.why;
      EXPECT_EQ(rec->timeout, 5000u);
      EXPECT_EQ(rec->life, 1);
    }
    rig.scene.end();
  }
}

TEST_F(LeftModule, FirstAdmittingZoneGivesTheKeyAndTheHoldSparesTakenPixels) {
  ASSERT_EQ(rig.setZone(8, 0, 1), 1);  // removed only: passed over
  ASSERT_EQ(rig.setZone(9, 1, 0, {cv::Rect(50, 30, 40, 40)}), 1);
  ASSERT_EQ(rig.setZone(3, 1, 1), 1);
  const cv::Rect box(60, 40, 20, 20);
  open(with(box), box);
  view(rig.scene.common()->work8U2)(cv::Rect(60, 40, 5, 20)).setTo(255);  // taken over already
  zuObject o = leftTrackedObject(1, box, rig.scene.now - 2000, rig.scene.now);
  ASSERT_EQ(zuObjectList_Add(rig.objects(), &o), 1);
  ASSERT_EQ(zuLeftDetector_ConfirmObject(rig.m, rig.object(1)), 1);
  ASSERT_EQ(rig.m->confirmed->count, 1);
  EXPECT_EQ(reinterpret_cast<const zuLeftCandidate*>(rig.m->confirmed->data)->zoneKey, 9);
  const cv::Mat hold = view(rig.scene.common()->work8U5);
  EXPECT_EQ(cv::countNonZero(hold), 15 * 20) << "the box but its taken-over columns";
  EXPECT_EQ(cv::countNonZero(hold(cv::Rect(65, 40, 15, 20))), 15 * 20);
  // A second confirmation of the same object only refreshes its record.
  ASSERT_EQ(zuLeftDetector_ConfirmObject(rig.m, rig.object(1)), 1);
  EXPECT_EQ(rig.m->confirmed->count, 1);
  rig.scene.end();
}

TEST_F(LeftModule, VideoFormatEmptiesTheConfirmedRecordsAndLiftsTheirHold) {
  ASSERT_EQ(rig.setZone(1, 1, 1), 1);
  confirmAt(cv::Rect(60, 40, 20, 20));
  rig.scene.end();
  ASSERT_EQ(rig.m->confirmed->count, 1);
  ASSERT_EQ(cv::countNonZero(view(rig.scene.common()->work8U5)), 400);
  ASSERT_EQ(zuLeftDetector_SetVideoFormat(rig.m, rig.data()), 1);
  EXPECT_EQ(rig.m->confirmed->count, 0);
  EXPECT_EQ(cv::countNonZero(view(rig.scene.common()->work8U5)), 0);
  EXPECT_EQ(zuZoneStates_Count(&rig.m->zones), 1) << "the zone is made again";
}

// --- the process step ------------------------------------------------------------------------------

TEST_F(LeftModule, SwitchedOffStepChangesNothingAndTheFirstFrameOnlyBuildsHistories) {
  const cv::Rect box(60, 40, 20, 20);
  zuObject o = leftTrackedObject(1, box, 0, rig.scene.now);
  o.splitState = 1;
  rig.add(o);
  rig.settings()->enableObjectLeftRemoved = 0;
  open(with(box), box);
  rig.step();
  EXPECT_EQ(rig.m->histories->count, 0) << "not even the histories";
  rig.settings()->enableObjectLeftRemoved = 1;
  rig.scene.common()->processedFrames = 0;
  open(with(box), box);
  rig.step();
  EXPECT_EQ(rig.m->histories->count, 1);
  EXPECT_EQ(rig.m->candidates->count, 0) << "no candidate on the first processed frame";
  open(with(box), box);
  rig.step();
  EXPECT_EQ(rig.m->candidates->count, 1) << "the split, still object becomes a candidate";
  const zuLeftObjectHistory* h = reinterpret_cast<const zuLeftObjectHistory*>(rig.m->histories->data);
  EXPECT_EQ(h->anchorX, 70);
  EXPECT_EQ(h->anchorY, 50);
  EXPECT_EQ(zuLeftDetector_Process(nullptr), -2);
}

// The split-object route with no candidate method (value 2): the object stays, its candidate
// is promoted once its centre has not jumped for 10 s, its still time exceeds 25/6 s and it is
// older than 5 s; the left event comes once, and the category falls back half a second after
// the object stops showing the record.
TEST_F(LeftModule, SplitObjectRaisesOneLeftEventAndItsCategoryFallsBack) {
  rig.settings()->leftRemovedSensitivity = 2;
  ASSERT_EQ(rig.setZone(2, 0, 1), 1);
  ASSERT_EQ(rig.setZone(7, 1, 0), 1);
  const cv::Rect box(60, 40, 20, 20);
  zuObject o = leftTrackedObject(4, box, rig.scene.now - 3000, rig.scene.now);
  o.splitState = 1;
  rig.add(o);
  const uint32_t start = rig.scene.now + 40;
  int firstCategory = -1, lastReport = -1, fellBack = -1;
  for (int i = 0; i < 340; ++i) {
    const bool shown = i < 300;
    const cv::Rect at = shown ? box : cv::Rect(20, 70, 20, 20);  // walks off afterwards
    open(with(at), at);
    zuObject* p = rig.object(4);
    p->blob.box = ZuRect{at.x, at.y, at.width, at.height};
    p->blob.centroidX = at.x + 10.0f;
    p->blob.centroidY = at.y + 10.0f;
    p->lastSeenTime = rig.scene.now;
    rig.step();
    if (p->category == 1 && firstCategory < 0) firstCategory = i;
    if (p->category == 1 && p->leftEventTime == rig.scene.now) lastReport = i;
    if (lastReport >= 0 && p->category == 0 && fellBack < 0) fellBack = i;
  }
  ASSERT_EQ(rig.countEvents(kEventLeft), 1);
  EXPECT_EQ(rig.countEvents(kEventRemoved), 0);
  const zuEvent& e = rig.events[0];
  EXPECT_EQ(e.id1, 4);
  EXPECT_EQ(e.id2, 7) << "the zone that takes left objects";
  EXPECT_EQ(e.id3, -1);
  EXPECT_EQ(e.isState, 0);
  // The jump time is the first frame's (the centre moved from the history's origin); the
  // promotion waits for more than 10 s since then.
  const int due = static_cast<int>((10000 + 40) / 40);
  EXPECT_GE(rig.eventFrames[0], due - 1);
  EXPECT_LE(rig.eventFrames[0], due + 2);
  EXPECT_EQ(firstCategory, rig.eventFrames[0]);
  EXPECT_EQ(lastReport, 299) << "reported in every frame that shows the record";
  // The category holds while the last confirmation is at most 500 ms old: 13 frames of 40 ms.
  EXPECT_EQ(fellBack, 299 + (500 + 40) / 40);
  EXPECT_EQ(rig.object(4)->leftEventTime, start + 299 * 40) << "the confirmation time stays";
}

// A record confirmed directly is reported once its minimum time has passed (the object's
// centre has not jumped for as long, since its history begins at the confirmation).
TEST_F(LeftModule, MinimumTimesDelayTheEvents) {
  struct Case {
    bool removed;
    float minimum;
    int frames;  // after the confirming frame
  };
  const Case cases[] = {{false, 0.0f, 1}, {false, 3.0f, 76}, {true, 2.0f, 51}, {true, 0.0f, 1}};
  for (const Case& c : cases) {
    LeftRig r;
    ASSERT_NO_FATAL_FAILURE(r.setUp(kW, kH));
    r.settings()->leftRemovedSensitivity = 2;
    r.settings()->minTimeForLeftEvent = c.removed ? 100 : static_cast<int>(c.minimum);
    r.settings()->minTimeForRemovedEvent = c.removed ? static_cast<int>(c.minimum) : 100;
    ASSERT_EQ(r.setZone(1, 1, 1), 1);
    const cv::Rect box(60, 40, 20, 20);
    // Left: the object on the floor. Removed: the floor where the background shows the object.
    const cv::Mat frame = c.removed ? floor : with(box);
    const cv::Mat background = c.removed ? with(box) : floor;
    r.scene.begin(frame, background, leftSceneMask(kW, kH, box));
    zuObject o = leftTrackedObject(1, box, r.scene.now - 2000, r.scene.now);
    ASSERT_EQ(zuObjectList_Add(r.objects(), &o), 1);
    ASSERT_EQ(zuLeftDetector_ConfirmObject(r.m, r.object(1)), 1);
    ASSERT_EQ(r.m->confirmed->count, 1);
    EXPECT_EQ(reinterpret_cast<const zuLeftCandidate*>(r.m->confirmed->data)->type,
              c.removed ? ZU_LEFT_TYPE_REMOVED : ZU_LEFT_TYPE_LEFT);
    r.step();
    for (int i = 0; i < 120; ++i) {
      r.scene.begin(frame, background, leftSceneMask(kW, kH, box));
      r.object(1)->lastSeenTime = r.scene.now;
      r.step();
    }
    ASSERT_EQ(r.events.size(), 1u) << c.minimum;
    EXPECT_EQ(r.events[0].type, c.removed ? kEventRemoved : kEventLeft);
    // More than the minimum: the first 40 ms frame after minimum x 1000 ms.
    EXPECT_EQ(r.eventFrames[0], static_cast<int>(c.minimum * 1000.0f) / 40 + 1) << c.minimum;
    EXPECT_EQ(r.eventFrames[0], c.frames);
    EXPECT_EQ(cv::countNonZero(view(r.scene.common()->work8U5)), 0) << "hold lifted at the report";
    r.tearDown();
  }
}

// --- validation ----------------------------------------------------------------------------------

// Two outputs on a 3-channel 8 x 8 input: output 0 (class 2) is the mean input value / 255 plus
// bias0, output 1 (class 0x40000000) the constant bias1.
zutest::TinyNet brightnessNet(float bias0, float bias1) {
  zutest::TinyNet t;
  t.outputs = 2;
  t.weights.assign(t.weightCount(), 0.0f);
  for (uint32_t c = 0; c < t.channels; ++c)
    for (uint32_t y = 0; y < t.height; ++y)
      for (uint32_t x = 0; x < t.width; ++x) t.weights[t.at(0, c, y, x)] = 1.0f / (192.0f * 255.0f);
  t.bias = {bias0, bias1};
  return t;
}

class LeftValidation : public LeftModule {
 protected:
  // Saves the network in the container of the scratch directory and loads it.
  void useNetwork(const zutest::TinyNet& net) {
    zutest::saveInContainer(dir.file(ZU_LEFT_VALIDATION_CONTAINER), {{ZU_LEFT_VALIDATION_KEY, net}});
    pointAtScratch();
  }
  void pointAtScratch() {
    std::strncpy(rig.settings()->dataDirectoryString, dir.path.c_str(), 255);
    ASSERT_EQ(zuLeftDetector_SetVideoFormat(rig.m, rig.data()), 1);
  }
  // A dark striped square on the floor, confirmed at the first frame, then shown for the
  // given frames; the lastValidation time of its record after each frame.
  std::vector<uint32_t> run(int frames) {
    std::vector<uint32_t> checks;
    rig.settings()->leftRemovedSensitivity = 2;
    rig.settings()->leftRemovedAdvancedValidationEnabled = 1;
    EXPECT_EQ(rig.setZone(1, 1, 1), 1);
    // The square (mean about 52) in a bright frame (240) as wide as the square on every side; the
    // background shows the frame without the square.
    cv::Mat frame = floor.clone();
    frame(cv::Rect(kBox.x - kBox.width, kBox.y - kBox.height, 3 * kBox.width, 3 * kBox.height))
        .setTo(240);
    const cv::Mat background = frame.clone();
    frame(kBox).setTo(30);
    for (int x = kBox.x; x < kBox.x + kBox.width; x += 4)
      frame(cv::Rect(x, kBox.y, 1, kBox.height)).setTo(120);
    for (int i = 0; i < frames; ++i) {
      rig.scene.begin(frame, background, leftSceneMask(kW, kH, kBox));
      if (i == 0) {
        zuObject o = leftTrackedObject(1, kBox, rig.scene.now - 2000, rig.scene.now);
        EXPECT_EQ(zuObjectList_Add(rig.objects(), &o), 1);
        EXPECT_EQ(zuLeftDetector_ConfirmObject(rig.m, rig.object(1)), 1);
        EXPECT_EQ(rig.m->confirmed->count, 1);
      }
      rig.object(1)->lastSeenTime = rig.scene.now;
      rig.step();
      checks.push_back(rig.m->confirmed->count > 0
                           ? reinterpret_cast<const zuLeftCandidate*>(rig.m->confirmed->data)->lastValidation
                           : 0);
    }
    return checks;
  }
  // The distinct check times of a run.
  static std::vector<uint32_t> distinct(const std::vector<uint32_t>& v) {
    std::vector<uint32_t> out;
    for (uint32_t t : v)
      if (t != 0 && (out.empty() || out.back() != t)) out.push_back(t);
    return out;
  }

  const cv::Rect kBox{60, 40, 24, 24};
  zutest::ScratchDir dir;
};

TEST_F(LeftValidation, WithoutANetworkNothingIsReported) {
  pointAtScratch();  // an empty directory
  rig.settings()->prop2528 = 1000;
  const std::vector<uint32_t> checks = run(100);
  EXPECT_EQ(rig.events.size(), 0u) << "a region the network did not classify stays unvalidated";
  EXPECT_GE(distinct(checks).size(), 2u) << "it was tried, once per period";
}

TEST_F(LeftValidation, AcceptedRegionIsReportedAtTheFirstCheck) {
  useNetwork(brightnessNet(0.0f, 1.0f));  // class 0x40000000 always wins
  rig.settings()->prop2528 = 500;  // the engine time is past 500 ms from the start
  const std::vector<uint32_t> checks = run(30);
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events[0].type, kEventLeft);
  EXPECT_EQ(rig.eventFrames[0], 1) << "due at the frame after the confirmation";
  EXPECT_EQ(distinct(checks).size(), 1u) << "validated once, never checked again";
}

TEST_F(LeftValidation, RefusedRegionIsCheckedOncePerPeriod) {
  useNetwork(brightnessNet(2.0f, 0.0f));  // class 2 with a score above 2: refused
  rig.settings()->prop2528 = 1000;
  const std::vector<uint32_t> checks = run(160);
  EXPECT_EQ(rig.events.size(), 0u);
  const std::vector<uint32_t> times = distinct(checks);
  ASSERT_GE(times.size(), 5u);
  // Checked when more than 1000 ms passed since the last check: every 1040 ms at 40 ms frames.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1040u) << i;
}

TEST_F(LeftValidation, ScoreBelowTheThresholdPasses) {
  // Class 2 wins with a score of about 0.4 + 0.2 (the dark square with its stripes).
  useNetwork(brightnessNet(0.4f, 0.0f));
  rig.settings()->prop2528 = 500;
  run(10);
  EXPECT_EQ(rig.events.size(), 1u) << "a score below 0.99 passes";
}

TEST_F(LeftValidation, ThresholdBelowTheScoreRefuses) {
  useNetwork(brightnessNet(0.4f, 0.0f));
  rig.settings()->prop2528 = 500;
  rig.settings()->prop2530 = 0.55f;
  run(10);
  EXPECT_EQ(rig.events.size(), 0u);
}

TEST_F(LeftValidation, MarginTakesTheSurroundingsIn) {
  // Output 1 is 0.5: the dark square alone (about 0.2) lets class 0x40000000 win; grown by a
  // margin of 2 the region is mostly the bright frame, class 2 wins with about 0.86.
  useNetwork(brightnessNet(0.0f, 0.5f));
  rig.settings()->prop2528 = 500;
  rig.settings()->prop2530 = 0.5f;
  rig.settings()->prop2529 = 2.0f;
  run(10);
  EXPECT_EQ(rig.events.size(), 0u) << "the grown region is mostly the bright frame";
}

TEST_F(LeftValidation, NoMarginClassifiesTheSquareAlone) {
  useNetwork(brightnessNet(0.0f, 0.5f));
  rig.settings()->prop2528 = 500;
  rig.settings()->prop2530 = 0.5f;
  run(10);
  EXPECT_EQ(rig.events.size(), 1u);
}

}  // namespace
