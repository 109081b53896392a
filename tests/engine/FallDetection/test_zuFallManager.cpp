// The fall manager: settings and re-initialisation, the method dispatch with the camera-view
// guard, the events of the poses, and the box-shape and object-speed methods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "CommonClasses/zuIdList.h"
#include "FallDetection/zuFallSpeedDetector.h"
#include "ObjectDetection/zuSceneModel.h"
#include "fall_fixture.h"

namespace {

using FallManagerTest = FallFixture;

int getInt(zuFallManager* m, int id) {
  int v = -99;
  EXPECT_EQ(zuFallManager_GetProperty(m, id, &v), 1);
  return v;
}

TEST_F(FallManagerTest, DefaultsAndScalarSettings) {
  EXPECT_EQ(getInt(fall, 1100), 0);
  EXPECT_EQ(getFloat(1101), 2.0f);
  EXPECT_EQ(getFloat(1102), 5.0f);
  EXPECT_EQ(getFloat(1103), 0.0f);
  EXPECT_EQ(getFloat(1104), 1.0f);
  EXPECT_EQ(getInt(fall, 1114), 0);
  EXPECT_EQ(getInt(fall, 1115), 0);
  EXPECT_FLOAT_EQ(getFloat(1117), 1.9f);

  EXPECT_EQ(setFloat(1101, 1.9f), 1);
  EXPECT_EQ(settings()->prop1101, 1) << "truncated";
  EXPECT_EQ(getFloat(1101), 1.0f);
  EXPECT_EQ(setFloat(1103, -2.7f), 1);
  EXPECT_EQ(getFloat(1103), -2.0f);
  EXPECT_EQ(setFloat(1104, 0.4f), 1);
  EXPECT_EQ(getFloat(1104), 0.0f);
  EXPECT_EQ(setFloat(1102, 12.5f), 1);
  EXPECT_EQ(getFloat(1102), 12.5f);
  EXPECT_EQ(setInt(1115, 1), 1);
  EXPECT_EQ(getInt(fall, 1115), 1);
  EXPECT_EQ(setFloat(1117, 3.0f), 1);
  EXPECT_EQ(getFloat(1117), 3.0f);
}

TEST_F(FallManagerTest, HostilePropertyCells) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int id;
    float value;
    int expected;
    const char* why;
  } cases[] = {
      {1101, nan, -1, "NaN method"},
      {1101, inf, -1, "infinite method"},
      {1101, 1e20f, -1, "method beyond int"},
      {1103, -1e20f, -1, "level beyond int"},
      {1104, nan, -1, "NaN border"},
      {1102, -0.5f, -1, "negative duration"},
      {1102, nan, -1, "NaN duration"},
      {1117, inf, -1, "infinite speed threshold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const float before = getFloat(c.id);
    EXPECT_EQ(setFloat(c.id, c.value), c.expected);
    EXPECT_EQ(getFloat(c.id), before) << "field unchanged";
  }
  // Ids of the range that are not the manager's own, and ids outside it.
  for (int id : {1099, 1105, 1106, 1110, 1113, 1116, 1118, -1, 1 << 30}) {
    SCOPED_TRACE(id);
    int v = 0;
    EXPECT_EQ(zuFallManager_SetProperty(fall, id, &v), -6);
    EXPECT_EQ(zuFallManager_GetProperty(fall, id, &v), -6);
  }
  // Null cells give 0 and change nothing; a null module -2; an unbound one -2.
  EXPECT_EQ(zuFallManager_SetProperty(fall, 1100, nullptr), 0);
  EXPECT_EQ(zuFallManager_GetProperty(fall, 1101, nullptr), 0);
  EXPECT_EQ(zuFallManager_SetProperty(fall, 9999, nullptr), 0);
  int v = 1;
  EXPECT_EQ(zuFallManager_SetProperty(nullptr, 1100, &v), -2);
  EXPECT_EQ(zuFallManager_GetProperty(nullptr, 1100, &v), -2);
  zuFallManager* unbound = nullptr;
  ASSERT_EQ(zuFallManager_Create(&unbound), 1);
  EXPECT_EQ(zuFallManager_SetProperty(unbound, 1100, &v), -2);
  EXPECT_EQ(zuFallManager_GetProperty(unbound, 1100, &v), -2);
  EXPECT_EQ(zuFallManager_Process(unbound), -2);
  EXPECT_EQ(zuFallManager_ProcessEvents(unbound), -2);
  ASSERT_EQ(zuFallManager_Release(&unbound), 1);
  EXPECT_EQ(unbound, nullptr);
  EXPECT_EQ(zuFallManager_Release(&unbound), 1) << "empty slot";
  EXPECT_EQ(zuFallManager_Release(nullptr), -2);
  EXPECT_EQ(zuFallManager_Process(nullptr), -2);
  EXPECT_EQ(zuFallManager_ProcessEvents(nullptr), -2);
  EXPECT_EQ(zuFallManager_SetVideoFormat(nullptr, inst.data), -2);
  EXPECT_EQ(zuFallManager_SetVideoFormat(fall, nullptr), -2);
  EXPECT_EQ(zuFallManager_Clear(nullptr), -2);
  EXPECT_EQ(zuFallManager_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuFallManager_Create(nullptr), -2);
}

// Enabling, re-enabling and changing the method while enabled rebuild the detectors: every fall
// record is lost; the initialised detector follows the method.
TEST_F(FallManagerTest, ReinitialisationOnEnableAndMethod) {
  EXPECT_EQ(detector()->usable, 0) << "disabled at the format: nothing initialised";
  EXPECT_EQ(setFloat(1101, 0.0f), 1);
  EXPECT_EQ(detector()->usable, 0) << "method change while disabled does not initialise";
  EXPECT_EQ(setInt(1100, 1), 1);
  EXPECT_EQ(detector()->usable, 1);
  EXPECT_EQ(detector()->data, inst.data);

  addObject(3, ZuRect{10, 10, 20, 50});
  tick(40);
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  ASSERT_EQ(recordCount(), 1);
  EXPECT_EQ(setInt(1100, 1), 1) << "the same value";
  EXPECT_EQ(recordCount(), 0) << "re-initialised: the fall history is gone";

  tick(40);
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  ASSERT_EQ(recordCount(), 1);
  EXPECT_EQ(setFloat(1101, 1.0f), 1);
  EXPECT_EQ(recordCount(), 0);
  EXPECT_EQ(detector()->usable, 0) << "method 1 initialises the speed detector only";
  EXPECT_EQ(fall->speedDetector->data, inst.data);
  EXPECT_EQ(setFloat(1101, 2.0f), 1);
  EXPECT_EQ(detector()->usable, 1);
  EXPECT_EQ(fall->speedDetector->data, nullptr);
  EXPECT_EQ(setFloat(1101, 5.0f), 1);
  EXPECT_EQ(detector()->usable, 0) << "no method: nothing initialised";

  ASSERT_EQ(setFloat(1101, 2.0f), 1);
  ASSERT_EQ(zuFallManager_Clear(fall), 1);
  EXPECT_EQ(detector()->usable, 0);
  EXPECT_EQ(detector()->data, nullptr);
  EXPECT_EQ(zuFallManager_Process(fall), -2) << "a cleared detector is not usable";
}

// Method 5 (no method) only turns the stored poses into events.
TEST_F(FallManagerTest, EventsOfStoredPoses) {
  struct Case {
    int pose;
    int abnormal, running;
    uint32_t flags;
    float confidence;
    int suspect;
    std::vector<int> expected;
    const char* why;
  } cases[] = {
      {0, 1, 1, kZuObjectConfirmed, 1.0f, 0, {}, "not judged"},
      {1, 1, 1, kZuObjectConfirmed, 1.0f, 0, {}, "upright"},
      {2, 0, 0, kZuObjectConfirmed, 1.0f, 0, {0}, "fall"},
      {3, 0, 0, kZuObjectConfirmed, 1.0f, 0, {1}, "fallen"},
      {4, 1, 0, kZuObjectConfirmed, 1.0f, 0, {14}, "abnormal, enabled"},
      {4, 0, 1, kZuObjectConfirmed, 1.0f, 0, {}, "abnormal, disabled"},
      {5, 0, 1, kZuObjectConfirmed, 1.0f, 0, {17}, "running, enabled"},
      {5, 1, 0, kZuObjectConfirmed, 1.0f, 0, {}, "running, disabled"},
      {7, 1, 1, kZuObjectConfirmed, 1.0f, 0, {}, "unknown pose"},
      {2, 0, 0, kZuObjectNew, 1.0f, 0, {}, "not confirmed"},
      {2, 0, 0, kZuObjectConfirmed | kZuObjectNotMeasured, 1.0f, 0, {0}, "confirmed, predicted"},
      {3, 0, 0, kZuObjectConfirmed, 1.0f, 1, {}, "suspect"},
      {3, 0, 0, kZuObjectConfirmed, 0.69f, 0, {}, "below the confidence bound"},
      {3, 0, 0, kZuObjectConfirmed, std::numeric_limits<float>::quiet_NaN(), 0, {},
       "NaN confidence"},
  };
  ASSERT_EQ(setFloat(1101, 5.0f), 1);
  ASSERT_EQ(setInt(1100, 1), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zuObjectList_RemoveAll(common()->objectList);
    clearEvents();
    settings()->fallDetectorAbnormalEnabled = c.abnormal;
    settings()->fallDetectorRunningEnabled = c.running;
    addObject(9, ZuRect{10, 10, 20, 50}, c.flags, c.confidence, c.suspect, c.pose);
    tick(40);
    ASSERT_EQ(zuFallManager_Process(fall), 1);
    EXPECT_EQ(eventTypes(9), c.expected);
    EXPECT_EQ(object(0)->pose, c.pose);
    if (!c.expected.empty()) {
      const zuEvent* e = reinterpret_cast<const zuEvent*>(common()->eventList->data);
      EXPECT_EQ(e->id2, -1);
      EXPECT_EQ(e->id3, -1);
      EXPECT_EQ(e->isState, 1);
    }
  }
}

// The guard of the box-shape and speed methods, and the disabled and unfitted states.
TEST_F(FallManagerTest, GuardAndDisabledStates) {
  struct Case {
    int method, abnormal, view, fov;
    bool judged;
    const char* why;
  } cases[] = {
      {0, 1, 0, 0, false, "box shape, abnormal on, camera view 0"},
      {0, 1, 2, 1, false, "box shape, abnormal on, wide field of view"},
      {0, 1, 2, 0, true, "box shape, abnormal on, side view"},
      {0, 0, 0, 3, true, "box shape, abnormal off"},
      {1, 1, 1, 0, false, "speed, abnormal on, camera view 1"},
      {1, 0, 1, 0, true, "speed, abnormal off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    settings()->fallDetectorEnabled = 0;
    ASSERT_EQ(setFloat(1101, static_cast<float>(c.method)), 1);
    ASSERT_EQ(setInt(1100, 1), 1);
    settings()->fallDetectorAbnormalEnabled = c.abnormal;
    settings()->cameraView = c.view;
    settings()->cameraFieldOfView = c.fov;
    zuObjectList_RemoveAll(common()->objectList);
    clearEvents();
    // A stored fall on a flat box: the box-shape method keeps it and raises 0, the speed method
    // clears it; a blocked method does neither.
    addObject(4, ZuRect{10, 10, 50, 20}, kZuObjectConfirmed, 1.0f, 0, 2);
    tick(40);
    ASSERT_EQ(zuFallManager_Process(fall), 1);
    if (!c.judged) {
      EXPECT_EQ(object(0)->pose, 2);
      EXPECT_EQ(object(0)->poseAux, 0) << "not touched";
      EXPECT_TRUE(eventTypes(4).empty()) << "not even the stored pose raises its event";
    } else {
      EXPECT_EQ(object(0)->poseAux, 2);
      EXPECT_EQ(eventTypes(4), c.method == 0 ? std::vector<int>{0} : std::vector<int>{});
    }
  }
  // The image-based method is not held by the guard (its frame step runs: records are made).
  settings()->fallDetectorEnabled = 0;
  ASSERT_EQ(setFloat(1101, 2.0f), 1);
  ASSERT_EQ(setInt(1100, 1), 1);
  settings()->fallDetectorAbnormalEnabled = 1;
  settings()->cameraView = 0;
  clearEvents();
  ASSERT_EQ(zuImageAlloc_Create(&inst.storage->changeRecency, W, H, IPL_DEPTH_16U, 1), 1);
  inst.storage->motionUpdated = 1;
  object(0)->pose = 2;
  tick(40);
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  EXPECT_EQ(recordCount(), 1);
  EXPECT_EQ(eventTypes(4), std::vector<int>{0});

  // Disabled: no events from stored poses.
  ASSERT_EQ(setInt(1100, 0), 1);
  clearEvents();
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  EXPECT_TRUE(eventTypes(4).empty());
  EXPECT_EQ(zuFallManager_ProcessEvents(fall), 1);
  EXPECT_TRUE(eventTypes(4).empty());

  // An unfitted scene model: nothing is judged, nothing raised.
  ASSERT_EQ(setFloat(1101, 1.0f), 1);
  ASSERT_EQ(setInt(1100, 1), 1);
  settings()->fallDetectorAbnormalEnabled = 0;
  settings()->perspective3dEnabled = 0;
  ASSERT_EQ(zuSceneModel_Fit(inst.storage->ext->sceneModel), 1);
  ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 0);
  object(0)->pose = 2;
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  EXPECT_EQ(object(0)->pose, 2) << "the speed method would have cleared it";
  EXPECT_TRUE(eventTypes(4).empty());
}

// Box-shape method: an object standing (20 x 50) then lying (12 x 10, narrower than two thirds
// of its widest box) falls after ten flat frames and is fallen once the fall has lasted the
// minimum duration of engine time, at 10 and at 25 frames per second; ten upright frames bring
// it back to upright.
TEST_F(FallManagerTest, BoxShapeTimelineInEngineTime) {
  for (uint32_t stepMs : {100u, 40u}) {
    SCOPED_TRACE(stepMs);
    settings()->fallDetectorEnabled = 0;
    ASSERT_EQ(setFloat(1101, 0.0f), 1);
    ASSERT_EQ(setInt(1100, 1), 1);
    zuObjectList_RemoveAll(common()->objectList);
    addObject(1, ZuRect{100, 100, 20, 50});
    auto frame = [&]() {
      tick(stepMs);
      ASSERT_EQ(zuFallManager_Process(fall), 1);
    };
    for (int i = 1; i <= 10; ++i) {
      frame();
      EXPECT_EQ(object(0)->pose, i < 10 ? 0 : 1) << "upright on the tenth upright frame " << i;
    }
    object(0)->blob.box = ZuRect{100, 140, 12, 10};
    for (int i = 1; i <= 10; ++i) {
      frame();
      EXPECT_EQ(object(0)->pose, i < 10 ? 1 : 2) << "flat frame " << i;
    }
    const uint32_t fellAt = common()->clock.nowMs;
    clearEvents();
    frame();
    EXPECT_EQ(eventTypes(1), std::vector<int>{0}) << "the fall event";
    while (object(0)->pose == 2 && common()->clock.nowMs - fellAt < 20000) frame();
    EXPECT_EQ(object(0)->pose, 3);
    EXPECT_EQ(common()->clock.nowMs - fellAt, 5000u) << "fallen after 5 s of engine time";
    EXPECT_EQ(object(0)->poseAux, 2);
    clearEvents();
    frame();
    EXPECT_EQ(eventTypes(1), std::vector<int>{1}) << "the fallen event";
    object(0)->blob.box = ZuRect{100, 100, 20, 50};
    for (int i = 1; i <= 10; ++i) {
      frame();
      EXPECT_EQ(object(0)->pose, i < 10 ? 3 : 1) << "upright frame " << i;
    }
  }
}

TEST_F(FallManagerTest, BoxShapeCountersAndSelection) {
  ASSERT_EQ(setFloat(1101, 0.0f), 1);
  ASSERT_EQ(setInt(1100, 1), 1);
  // Flat but as wide as ever: never a fall.
  addObject(1, ZuRect{10, 10, 40, 20}, kZuObjectConfirmed, 1.0f, 0, 1);
  // Below the confidence bound and suspect: left alone.
  addObject(2, ZuRect{100, 10, 12, 10}, kZuObjectConfirmed, 0.5f, 0, 1);
  addObject(3, ZuRect{200, 10, 12, 10}, kZuObjectConfirmed, 1.0f, 1, 1);
  // Pose 5 is not the box method's: only poseAux follows.
  addObject(4, ZuRect{250, 10, 12, 10}, kZuObjectConfirmed, 1.0f, 0, 5);
  for (int i = 0; i < 30; ++i) {
    tick(40);
    ASSERT_EQ(zuFallManager_Process(fall), 1);
  }
  EXPECT_EQ(object(0)->pose, 1);
  EXPECT_EQ(object(1)->pose, 1);
  EXPECT_EQ(object(1)->poseAux, 0);
  EXPECT_EQ(object(2)->poseAux, 0);
  EXPECT_EQ(object(3)->pose, 5);
  EXPECT_EQ(object(3)->poseAux, 5);
  EXPECT_EQ(recordCount(), 2);

  // A minimum duration under one second: a not-upright object is fallen at once.
  ASSERT_EQ(setFloat(1102, 0.9f), 1);
  addObject(5, ZuRect{10, 100, 40, 20});
  tick(40);
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  EXPECT_EQ(object(4)->pose, 3);
  // A huge duration never overflows the counters.
  ASSERT_EQ(setFloat(1102, 1e30f), 1);
  object(4)->pose = 2;
  tick(10000);
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  EXPECT_EQ(object(4)->pose, 2);
}

// The split-person pre-pass joins two halves of one person inside the detector's entries only.
TEST_F(FallManagerTest, SplitPersonJoinedInsideTheDetector) {
  ASSERT_EQ(setFloat(1101, 0.0f), 1);
  ASSERT_EQ(setInt(1100, 1), 1);
  struct Case {
    ZuRect a, b;
    int poseA, poseB;
    bool joined;
    const char* why;
  } cases[] = {
      {{10, 10, 20, 25}, {10, 35, 20, 25}, 0, 0, true, "upper and lower half"},
      {{10, 10, 20, 25}, {10, 35, 20, 25}, 1, 0, true, "one not judged yet"},
      {{10, 10, 20, 25}, {10, 35, 20, 25}, 1, 3, false, "both judged"},
      {{10, 10, 20, 30}, {10, 40, 20, 30}, 0, 0, false, "both upright alone"},
      {{10, 10, 20, 25}, {60, 35, 20, 25}, 0, 0, false, "side by side: too wide"},
      {{10, 10, 20, 25}, {10, 100, 20, 25}, 0, 0, false, "far apart: too high"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zuObjectList_RemoveAll(common()->objectList);
    addObject(1, c.a, kZuObjectConfirmed, 1.0f, 0, c.poseA);
    addObject(2, c.b, kZuObjectConfirmed, 1.0f, 0, c.poseB);
    cv::Mat labels = view(common()->objectLabels);
    labels.setTo(0);
    labels(cv::Rect(c.b.x, c.b.y, c.b.width, c.b.height)).setTo(3);
    ASSERT_EQ(zuFallDetector_MergeSplitPersons(detector()), 1);
    const zuFallShapeEntry* e = detector()->shapes;
    EXPECT_EQ(e[1].joined, c.joined ? 1 : 0);
    EXPECT_EQ(e[0].joined, 0);
    if (c.joined) {
      EXPECT_EQ(e[0].box.y, c.a.y);
      EXPECT_EQ(e[0].box.height, c.b.y + c.b.height - c.a.y);
    } else {
      EXPECT_EQ(e[0].box.height, c.a.height);
    }
    // The object list and the label image are the tracker's: untouched.
    EXPECT_EQ(object(1)->flags, kZuObjectConfirmed);
    EXPECT_EQ(object(0)->blob.box.height, c.a.height);
    EXPECT_EQ(cv::countNonZero(labels == 3), c.b.width * c.b.height);
  }
  // Over frames the joined person turns upright; the lower half sits the test out.
  zuObjectList_RemoveAll(common()->objectList);
  addObject(1, ZuRect{10, 10, 20, 25});
  addObject(2, ZuRect{10, 35, 20, 25});
  for (int i = 0; i < 10; ++i) {
    tick(40);
    ASSERT_EQ(zuFallManager_Process(fall), 1);
  }
  EXPECT_EQ(object(0)->pose, 1);
  EXPECT_EQ(object(1)->pose, 0);
  EXPECT_EQ(object(1)->poseAux, 0);
  EXPECT_EQ(zuFallDetector_MergeSplitPersons(nullptr), -2);
  EXPECT_EQ(zuFallDetector_ProcessBoxShape(nullptr), -2);
}

// Object-speed method: pose 0 for every confirmed genuine object unless more than ten fast, long,
// live tracks of it are listed and its box is flat.
TEST_F(FallManagerTest, SpeedMethod) {
  ASSERT_EQ(setFloat(1101, 1.0f), 1);
  ASSERT_EQ(setInt(1100, 1), 1);
  addObject(1, ZuRect{10, 10, 40, 20}, kZuObjectConfirmed, 0.1f, 0, 2);  // flat
  addObject(2, ZuRect{100, 10, 20, 50}, kZuObjectConfirmed, 1.0f, 0, 2);  // upright
  addObject(3, ZuRect{200, 10, 40, 20}, kZuObjectConfirmed, 1.0f, 1, 2);  // suspect
  tick(40);
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  EXPECT_EQ(object(0)->pose, 0) << "no tracks: not judged";
  EXPECT_EQ(object(0)->poseAux, 2);
  EXPECT_EQ(object(1)->pose, 0);
  EXPECT_EQ(object(2)->pose, 2) << "suspect: left alone";
  EXPECT_TRUE(eventTypes(1).empty());

  // Tracks: 5 s = 5000 ms must be exceeded, a step above 5 px, a live count.
  auto addTrack = [&](int id, int lengthMs, float dx, float dy, int active) {
    uint8_t record[kZuRegionRecordSize] = {};
    const zuFallMotionTrack t{id, lengthMs, dx, dy, active};
    std::memcpy(record, &t, sizeof(t));
    ASSERT_EQ(zuDynArray_Append(common()->regionList, record), 1);
  };
  for (int k = 0; k < 10; ++k) {
    addTrack(1, 6000, 6.0f, 0.0f, 1);
    addTrack(2, 6000, 0.0f, -6.0f, 1);
  }
  addTrack(1, 5000, 9.0f, 0.0f, 1);  // not longer than the minimum
  addTrack(1, 9000, 5.0f, 5.0f, 1);  // not faster than 5 px
  addTrack(1, 9000, 9.0f, 0.0f, 0);  // not live
  addTrack(2, 9000, 9.0f, 0.0f, 1);
  addTrack(77, 9000, 9.0f, 0.0f, 1);  // no such object
  object(0)->pose = 2;
  object(1)->pose = 2;
  tick(40);
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  EXPECT_EQ(object(0)->fallValue, 10);
  EXPECT_EQ(object(0)->pose, 0) << "ten tracks are not enough";
  EXPECT_EQ(object(1)->fallValue, 11);
  EXPECT_EQ(object(1)->pose, 2) << "upright box: pose kept";
  addTrack(1, 6000, 0.0f, 5.5f, 1);
  tick(40);
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  EXPECT_EQ(object(0)->fallValue, 11);
  EXPECT_EQ(object(0)->pose, 3);
  EXPECT_EQ(eventTypes(1), std::vector<int>{}) << "below the confidence bound: no event";
  object(0)->confidence = 1.0f;
  tick(40);
  ASSERT_EQ(zuFallManager_Process(fall), 1);
  EXPECT_EQ(eventTypes(1), std::vector<int>{1});

  EXPECT_EQ(zuFallSpeedDetector_Process(nullptr), -2);
  zuFallSpeedDetector* unbound = nullptr;
  ASSERT_EQ(zuFallSpeedDetector_Create(&unbound), 1);
  EXPECT_EQ(zuFallSpeedDetector_Process(unbound), -2);
  EXPECT_EQ(zuFallSpeedDetector_Release(&unbound), 1);
  EXPECT_EQ(zuFallSpeedDetector_Release(&unbound), 1);
  EXPECT_EQ(zuFallSpeedDetector_Release(nullptr), 1);
}

}  // namespace

#include "../Trackers/tracker_fixture.h"

namespace {

// The whole pipeline: a person drawn standing, then lying, is tracked; with the box-shape method
// switched on through the engine's property interface the host sees the poses and the fall and
// fallen events.
TEST_F(TrackerScene, BoxShapeFallThroughTheEngine) {
  const float method = 0.0f;
  const int on = 1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1101, &method), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1100, &on), 1);
  const cv::Scalar colour(40, 40, 220);
  int uprightFrame = -1, fallFrame = -1, fallenFrame = -1;
  for (int i = 0; i < 40; ++i) {
    step({{cv::Rect(100, 90, 20, 50), colour}});
    for (const zuObjectOutput& o : objects)
      if (o.m_e_pose == 1 && uprightFrame < 0) uprightFrame = frames;
  }
  ASSERT_GT(uprightFrame, 0) << "the standing person is judged upright";
  for (int i = 0; i < 200 && fallenFrame < 0; ++i) {
    step({{cv::Rect(96, 126, 12, 10), colour}});
    for (const zuObjectOutput& o : objects) {
      if (o.m_e_pose == 2 && fallFrame < 0) fallFrame = frames;
      if (o.m_e_pose == 3 && fallenFrame < 0) fallenFrame = frames;
    }
  }
  ASSERT_GT(fallFrame, 0);
  ASSERT_GT(fallenFrame, fallFrame);
  // Frames are 40 ms apart: fallen 5 s of engine time after the fall.
  EXPECT_NEAR((fallenFrame - fallFrame) * 40, 5000, 80);
  EXPECT_GE(eventCounts[ZU_EVENT_FALL], 1);
  EXPECT_GE(eventCounts[ZU_EVENT_FALLEN], 1);
}

}  // namespace
