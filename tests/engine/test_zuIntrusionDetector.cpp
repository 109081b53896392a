// The intrusion detector on a fixture: an object list whose objects are painted into the 16-bit
// label image, one zone of the right quarter of the frame, and the engine clock set by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "detector_fixture.h"
#include "zuAllData.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zuIntrusionDetector.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// One raised event: type, object, zone, state flag.
using Raised = std::tuple<int, int, int, int>;

// An object of the script: k of its label pixels lie inside the zone, and its pixel count is
// 100, so its inside percentage is k.
struct Obj {
  int id;
  int k;
  uint32_t flags = kZuObjectConfirmed;
  int suspect = 0;
  int objClass = 1;
  float dx = 0.0f, dy = 0.0f;  // smoothed motion, pixels per ms
};

class Intrusion : public ::testing::Test {
 protected:
  static constexpr int W = 40, H = 30;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(makeDetectorData(&data, W, H));
    ASSERT_EQ(zuImageAlloc_Create(&data->commonData->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuIntrusionDetector_Create(&module), 1);
    ASSERT_EQ(zuIntrusionDetector_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuIntrusionDetector_SetVideoFormat(module, data), 1);
    data->inputData->intrusionDetectorEnabled = 1;
    addZone(1);
  }
  void TearDown() override {
    EXPECT_EQ(zuIntrusionDetector_Release(&module), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  // A zone of columns 30..39 at the internal size (area 300).
  int addZone(int key, int classMask = 0xFF, int enable = 1, float dirX = 0.0f, float dirY = 0.0f) {
    std::vector<uint8_t> pixels(W * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 30; x < W; ++x) pixels[y * W + x] = 255;
    iIntrusionDetector zone{};
    zone.m_i_enable = enable;
    zone.m_i_objClassBitMask = classMask;
    zone.m_i_enableDirection = dirX != 0.0f || dirY != 0.0f;
    zone.m_f_directionX = dirX;
    zone.m_f_directionY = dirY;
    zone.m_u_intrusionMask = {pixels.data(), W * H, W, H, W};
    return zuIntrusionDetector_CollectionProperty_SetElement(module, 1201, key, &zone);
  }
  zuIntrusionZoneState* zone(int key) {
    return static_cast<zuIntrusionZoneState*>(
        zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  }
  // One frame at time now with these objects (object j in rows 10j .. 10j + 9, box 20..39).
  std::vector<Raised> frame(uint32_t now, const std::vector<Obj>& objs) {
    zuCommonData* c = data->commonData;
    c->clock.nowMs = now;
    zuObjectList_RemoveAll(c->objectList);
    std::memset(c->objectLabels->imageData, 0,
                static_cast<size_t>(c->objectLabels->widthStep) * H);
    for (size_t j = 0; j < objs.size(); ++j) {
      zuObject o;
      std::memset(&o, 0, sizeof(o));
      o.id = objs[j].id;
      o.flags = objs[j].flags;
      o.suspect = objs[j].suspect;
      o.objClass = objs[j].objClass;
      o.smoothDirection[0] = objs[j].dx;
      o.smoothDirection[1] = objs[j].dy;
      o.linkedId = -1;
      const int row0 = static_cast<int>(j % 3) * 10;
      o.measuredBlob.box = {20, row0, 20, 10};
      o.blob = o.measuredBlob;
      o.pixelCount = objs[j].k > 0 ? 100 : 0;
      for (int i = 0; i < objs[j].k; ++i) {
        auto* row = reinterpret_cast<uint16_t*>(c->objectLabels->imageData +
                                                (row0 + i / 10) * c->objectLabels->widthStep);
        row[30 + i % 10] = static_cast<uint16_t>(o.id + 1);
      }
      EXPECT_EQ(zuObjectList_Add(c->objectList, &o), 1);
    }
    zuDynArray_SetCount(c->eventList, 0);
    EXPECT_EQ(zuIntrusionDetector_Process(module), 1);
    std::vector<Raised> raised;
    for (int i = 0; i < c->eventList->count; ++i) {
      void* p = nullptr;
      zuDynArray_GetAt(c->eventList, i, &p);
      const auto* e = static_cast<const zuEvent*>(p);
      EXPECT_EQ(e->id3, -1);
      raised.emplace_back(e->type, e->id1, e->id2, e->isState);
    }
    return raised;
  }
  zuAllData* data = nullptr;
  zuIntrusionDetector* module = nullptr;
};

const std::vector<Raised> kNone;
Raised in(int id, int key = 1) { return {26, id, key, 0}; }
Raised intrusion(int id, int key = 1) { return {2, id, key, 1}; }
Raised out(int id, int key = 1) { return {27, id, key, 0}; }

TEST_F(Intrusion, WhollyInsideObjectEntersAndAlarmsInTheSameFrame) {
  EXPECT_EQ(frame(1000, {{4, 100}}), (std::vector<Raised>{in(4), intrusion(4)}));
  EXPECT_EQ(frame(1040, {{4, 100}}), (std::vector<Raised>{intrusion(4)}));
  EXPECT_EQ(zone(1)->alarmState, 2);
  // The object is gone: it leaves, and the flag drops.
  EXPECT_EQ(frame(1080, {}), (std::vector<Raised>{out(4)}));
  EXPECT_EQ(zone(1)->intrusion, 0);
}

TEST_F(Intrusion, AlarmTakesTwiceTheMissingPercentInMilliseconds) {
  // 50 percent inside: 2 x (100 - 50) = 100 ms of a qualified object.
  EXPECT_EQ(frame(1000, {{4, 50}}), (std::vector<Raised>{in(4)}));
  EXPECT_EQ(zone(1)->alarmState, 1);
  EXPECT_EQ(frame(1040, {{4, 50}}), kNone);
  EXPECT_EQ(frame(1080, {{4, 50}}), kNone);
  EXPECT_EQ(frame(1100, {{4, 50}}), (std::vector<Raised>{intrusion(4)}));
  // Across the wrap of the engine clock the elapsed time stays small.
  ASSERT_EQ(addZone(1), 1);  // restarts the zone
  EXPECT_EQ(frame(0xFFFFFFF0u, {{4, 50}}), (std::vector<Raised>{in(4)}));
  EXPECT_EQ(frame(0x00000050u, {{4, 50}}), kNone);  // 96 ms later
  EXPECT_EQ(frame(0x00000060u, {{4, 50}}), (std::vector<Raised>{intrusion(4)}));  // 112 ms
}

TEST_F(Intrusion, HysteresisAtTheMinimumAndAtHalfOfIt) {
  // MIN = 10 (the default), HALF = 5.
  struct Step {
    int k;
    std::vector<Raised> expected;
    const char* why;
  } steps[] = {
      {9, kNone, "below MIN: not inside"},
      {10, {in(4)}, "at MIN: enters"},
      {7, kNone, "between HALF and MIN: stays inside"},
      {6, kNone, "just above HALF: stays inside"},
      {5, {out(4)}, "at HALF: leaves"},
      {7, kNone, "between HALF and MIN from outside: stays outside"},
      {10, {in(4)}, "at MIN again: enters again"},
      {0, {out(4)}, "only predicted (no label pixels): leaves"},
      {12, {in(4)}, "measured again: enters"},
  };
  uint32_t t = 1000;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    EXPECT_EQ(frame(t, {{4, s.k}}), s.expected);
    t += 10;  // too short for the alarm: 2 x (100 - p) >= 176 ms
  }
  // MIN = 0: any positive share is inside.
  const float zero = 0.0f;
  ASSERT_EQ(zuIntrusionDetector_SetProperty(module, 1203, &zero), 1);
  EXPECT_EQ(frame(t, {{4, 1}, {5, 1}}), (std::vector<Raised>{in(5)}));
  EXPECT_EQ(frame(t + 10, {{4, 0}, {5, 1}}), (std::vector<Raised>{out(4)}));
}

// A minimum below 0 would put every object with no pixel inside the zone into it: it is refused,
// the default stays, and such an object raises nothing.
TEST_F(Intrusion, MinimumOutsideZeroToHundredIsRefused) {
  for (float bad : {-20.0f, 150.0f}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(zuIntrusionDetector_SetProperty(module, 1203, &bad), -1);
    float back = -1.0f;
    ASSERT_EQ(zuIntrusionDetector_GetProperty(module, 1203, &back), 1);
    EXPECT_EQ(back, 10.0f);
  }
  for (uint32_t t = 1000; t <= 1400; t += 40) EXPECT_EQ(frame(t, {{4, 0}}), kNone) << t;
}

TEST_F(Intrusion, ReleaseWaitsOneHundredMsPlusThePercentage) {
  EXPECT_EQ(frame(1000, {{4, 100}}), (std::vector<Raised>{in(4), intrusion(4)}));
  // At HALF the object leaves; the alarm stays on until more than 100 + 5 ms passed since the
  // last refresh.
  EXPECT_EQ(frame(1050, {{4, 5}}), (std::vector<Raised>{out(4)}));
  EXPECT_EQ(zone(1)->alarmState, 2);
  EXPECT_EQ(zone(1)->intrusion, 0);  // nobody inside
  EXPECT_EQ(frame(1105, {{4, 5}}), kNone);
  EXPECT_EQ(zone(1)->alarmState, 2);  // 105 ms: not more than 105
  // Back in while the alarm is still on: refreshed at once.
  EXPECT_EQ(frame(1100 + 5, {{4, 60}}), (std::vector<Raised>{in(4), intrusion(4)}));
  EXPECT_EQ(frame(1150, {{4, 5}}), (std::vector<Raised>{out(4)}));
  EXPECT_EQ(frame(1210, {{4, 5}}), kNone);
  EXPECT_EQ(zone(1)->alarmState, 2);  // 105 ms after the refresh at 1105
  EXPECT_EQ(frame(1211, {{4, 5}}), kNone);
  EXPECT_EQ(zone(1)->alarmState, 0);  // 106 ms
  // Now a new alarm takes its time again: 2 x (100 - 60) = 80 ms.
  EXPECT_EQ(frame(1215, {{4, 60}}), (std::vector<Raised>{in(4)}));
  EXPECT_EQ(frame(1255, {{4, 60}}), kNone);
  EXPECT_EQ(frame(1295, {{4, 60}}), (std::vector<Raised>{intrusion(4)}));
}

TEST_F(Intrusion, SuspectAndUnconfirmedObjectsNeitherEnterNorStartTheAlarm) {
  Obj suspect{4, 100};
  suspect.suspect = 1;
  Obj young{5, 100};
  young.flags = kZuObjectNew;
  EXPECT_EQ(frame(1000, {suspect, young}), kNone);
  EXPECT_EQ(frame(1500, {suspect, young}), kNone);
  EXPECT_EQ(zone(1)->alarmState, 0);

  // A qualified object raises the alarm; the one that turns suspect leaves at once, holds the
  // alarm while above HALF, and enters anew once it is no longer suspect.
  EXPECT_EQ(frame(2000, {{4, 100}, {6, 100}}),
            (std::vector<Raised>{in(4), in(6), intrusion(4), intrusion(6)}));
  EXPECT_EQ(frame(2040, {suspect, {6, 3}}), (std::vector<Raised>{out(4), out(6)}));
  EXPECT_EQ(zone(1)->alarmState, 2);  // held by the suspect object above HALF
  EXPECT_EQ(frame(2400, {suspect, {6, 3}}), kNone);
  EXPECT_EQ(zone(1)->alarmState, 2);
  EXPECT_EQ(frame(2440, {{4, 100}}), (std::vector<Raised>{in(4), intrusion(4)}));
}

TEST_F(Intrusion, ClassFilterKeepsOtherClassesOut) {
  data->inputData->objClassEnabled = 1;
  ASSERT_EQ(addZone(1, 0x4), 1);
  Obj car{4, 100};
  car.objClass = 0x4;
  Obj person{5, 100};
  person.objClass = 0x2;
  EXPECT_EQ(frame(1000, {car, person}), (std::vector<Raised>{in(4), intrusion(4)}));
  // The object changes class while inside: it leaves.
  car.objClass = 0x2;
  EXPECT_EQ(frame(1040, {car, person}), (std::vector<Raised>{out(4)}));
  // With classification off the zone's classes do not matter.
  data->inputData->objClassEnabled = 0;
  EXPECT_EQ(frame(1080, {car, person}),
            (std::vector<Raised>{in(4), in(5), intrusion(4), intrusion(5)}));
}

TEST_F(Intrusion, DirectionFilterNeedsFifteenFramesAlongTheZoneDirection) {
  ASSERT_EQ(addZone(1, 0xFF, 1, 1.0f, 0.0f), 1);
  data->commonData->processedFrames = 1;  // the direction rings skip the first frame
  Obj along{4, 100};
  along.dx = 0.01f;  // 10 pixels per second to the right: 0.25 widths per second
  Obj against{5, 100};
  against.dx = -0.01f;
  Obj slow{6, 100};
  slow.dx = 0.0005f;  // 0.0125 widths per second: too slow to count
  Obj steep{7, 100};
  steep.dx = 0.01f;
  steep.dy = 0.011f;  // more than 45 degrees off the direction
  for (int k = 0; k < 14; ++k) EXPECT_EQ(frame(1000 + 40 * k, {along, against, slow}), kNone) << k;
  EXPECT_EQ(frame(1560, {along, against, slow}), (std::vector<Raised>{in(4), intrusion(4)}));
  EXPECT_EQ(zone(1)->direction.enable, 1);
  const auto* d = static_cast<const iWrongDirectionDetector*>(nullptr);
  void* p = nullptr;
  ASSERT_EQ(zuCollection_GetElementPtr(zone(1)->direction.zones, 0, &p), 1);
  d = static_cast<const iWrongDirectionDetector*>(p);
  EXPECT_EQ(d->m_i_directionX, 100);
  EXPECT_EQ(d->m_i_acceptanceAngle, 90);
  // A steep mover never enters (it still refreshes the alarm that is on, as any qualified
  // object above half the minimum does); switching the filter off (a new set) drops the rings.
  EXPECT_EQ(frame(1600, {steep}), (std::vector<Raised>{out(4)}));
  for (int k = 1; k < 20; ++k) EXPECT_EQ(frame(1600 + 40 * k, {steep}), kNone) << k;
  EXPECT_EQ(zone(1)->intrusion, 0);
  ASSERT_EQ(addZone(1), 1);
  EXPECT_EQ(frame(3000, {steep}), (std::vector<Raised>{in(7), intrusion(7)}));
  EXPECT_EQ(zone(1)->directionDetector, nullptr);
}

TEST_F(Intrusion, EmptyListAndFinishedRecordsLeave) {
  EXPECT_EQ(frame(1000, {{4, 100}, {5, 100}, {6, 100}}).size(), 6u);
  Obj finished{5, 100};
  finished.flags = kZuObjectFinished;
  EXPECT_EQ(frame(1040, {{4, 100}, finished, {6, 100}}),
            (std::vector<Raised>{intrusion(4), intrusion(6), out(5)}));
  EXPECT_EQ(frame(1080, {}), (std::vector<Raised>{out(4), out(6)}));
  EXPECT_EQ(zone(1)->alarmState, 2);  // an empty list leaves the alarm state alone
  EXPECT_EQ(zone(1)->intrusion, 0);
}

TEST_F(Intrusion, ZonesAreWalkedInKeyOrderAndDisabledZonesStayQuiet) {
  ASSERT_EQ(addZone(9), 1);
  ASSERT_EQ(addZone(3), 1);
  EXPECT_EQ(frame(1000, {{4, 100}}),
            (std::vector<Raised>{in(4, 1), intrusion(4, 1), in(4, 9), intrusion(4, 9), in(4, 3),
                                 intrusion(4, 3)}));
  ASSERT_EQ(addZone(9, 0xFF, 0), 1);  // switched off: restarted, stays in its place
  EXPECT_EQ(frame(1040, {{4, 100}}), (std::vector<Raised>{intrusion(4, 1), intrusion(4, 3)}));
  EXPECT_EQ(zone(9)->intrusion, 0);
  // The detector switched off does nothing at all.
  data->inputData->intrusionDetectorEnabled = 0;
  EXPECT_EQ(frame(1080, {}), kNone);
}

TEST_F(Intrusion, ResultRecordMapsTheFirstThirtyTwoIdsInside) {
  zuIntrusionZoneState* z = zone(1);
  for (int id = 0; id < 40; ++id) zuDynArray_AppendInt(z->inside, id);
  z->intrusion = 1;
  // Even ids have a reported id (1000 + id); odd ones were never reported.
  zuDynArray* idMap = data->outputData->idMap;
  for (int id = 0; id < 40; id += 2) {
    const int32_t pair[2] = {id, 1000 + id};
    ASSERT_EQ(zuDynArray_Append(idMap, pair), 1);
  }
  iIntrusionDetectorData r;
  std::memset(&r, 0x77, sizeof(r));
  ASSERT_EQ(zuIntrusionDetector_CollectionProperty_GetElement(module, 1202, 1, &r), 1);
  EXPECT_EQ(r.m_i_intrusion, 1);
  ASSERT_EQ(r.m_i_numObjects, 16);  // the even ids among the first 32
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.m_pi_objectIds[i], 1000 + 2 * i) << i;
  EXPECT_EQ(r.m_pi_objectIds[16], 0x77777777);  // left as it was
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_GetElement(module, 1202, 2, &r), -1);
  // Without any working zone the record is zeroed.
  ASSERT_EQ(zuIntrusionDetector_Clear(module), 1);
  ASSERT_EQ(zuIntrusionDetector_CollectionProperty_GetElement(module, 1202, 2, &r), 1);
  EXPECT_EQ(r.m_i_numObjects, 0);
  EXPECT_EQ(r.m_pi_objectIds[16], 0);
}

TEST_F(Intrusion, PropertiesAndNullHandles) {
  struct Case {
    int id;
    float value;
    int expected;
    int stored;
    const char* why;
  } cases[] = {
      {1203, 40.0f, 1, 40, "minimum inside percentage"},
      {1203, 37.9f, 1, 37, "truncated"},
      {1203, 101.0f, -1, 37, "above 100: refused, the value stays"},
      {1203, -20.0f, -1, 37, "below 0: refused, the value stays"},
      {1203, -1.0f, -1, 37, "just below 0"},
      {1203, 3.0e9f, -1, 37, "beyond any int"},
      {1203, 100.0f, 1, 100, "the top of the range"},
      {1203, 0.0f, 1, 0, "the bottom of the range"},
      {1203, 100.9f, 1, 100, "truncated to 100"},
      {1203, -0.9f, 1, 0, "truncated to 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(zuIntrusionDetector_SetProperty(module, c.id, &c.value), c.expected);
    EXPECT_EQ(data->inputData->intrusionDetectorMinInsidePerc, c.stored);
  }
  const int mode = 2;
  EXPECT_EQ(zuIntrusionDetector_SetProperty(module, 1205, &mode), 1);
  EXPECT_EQ(zuIntrusionDetector_SetProperty(module, 1310, &mode), -6);
  EXPECT_EQ(zuIntrusionDetector_Process(nullptr), -2);
  EXPECT_EQ(zuIntrusionDetector_InsidePercent(module, nullptr, zone(1)), 0);
  void* v = nullptr;
  EXPECT_EQ(zuIntrusionDetector_CreatePropertyValue(module, 1310, &v), -6);
  ASSERT_EQ(zuIntrusionDetector_CreatePropertyValue(module, 1202, &v), 1);
  EXPECT_EQ(static_cast<iIntrusionDetectorData*>(v)->m_i_numObjects, 0);
  EXPECT_EQ(zuIntrusionDetector_ReleasePropertyValue(1202, &v), 1);
}

}  // namespace

// Mode 2 through the whole engine: a flickering patch covers a zone while tracking is off, so
// no object is ever inside.
#include "frame_fixture.h"

namespace {

class IntrusionEngine : public FrameEngine {
 protected:
  // The zone's flags over 40 frames (the patch flickers from frame 20) and the events 2 seen.
  std::vector<int> run(int mode, int* intrusionEvents) {
    EXPECT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 5), 1);
    live()->trackerType = 0;
    const int one = 1;
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1204, &one), 1);
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1205, &mode), 1);
    std::vector<uint8_t> pixels(320 * 240, 0);
    cv::Mat(240, 320, CV_8U, pixels.data())(cv::Rect(100, 100, 40, 40)).setTo(255);
    iIntrusionDetector zone{};
    zone.m_i_enable = 1;
    zone.m_u_intrusionMask = {pixels.data(), 320 * 240, 320, 240, 320};
    EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1201, 5, &zone), 1);
    std::vector<int> flags;
    *intrusionEvents = 0;
    for (int k = 0; k < 40; ++k) {
      HostFrame f(0, 320, 240, 60);
      if (k >= 20 && k % 2 == 0) f.planes[0].mat(CV_8UC3)(cv::Rect(100, 100, 40, 40)).setTo(cv::Scalar::all(220));
      EXPECT_EQ(process(f, 1000 + 40 * static_cast<uint32_t>(k)), 1);
      iIntrusionDetectorData d{};
      EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 1202, 5, &d), 1);
      flags.push_back(d.m_i_intrusion);
      int n = 0;
      zuEngineManager_GetEventsCount(engine, &n);
      std::vector<zuEventOutput> events(static_cast<size_t>(n) + 1);
      int got = 0;
      if (n > 0) zuEngineManager_GetEvents(engine, events.data(), n, &got);
      for (int i = 0; i < got; ++i) *intrusionEvents += events[static_cast<size_t>(i)].m_e_type == 2;
    }
    return flags;
  }
};

TEST_F(IntrusionEngine, ModeTwoRaisesTheFlagFromMotionWithoutEvents) {
  int events = 0;
  const std::vector<int> flags = run(2, &events);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(flags[static_cast<size_t>(k)], 0) << k;  // still scene
  int raised = 0;
  for (int k = 20; k < 40; ++k) raised += flags[static_cast<size_t>(k)];
  EXPECT_GT(raised, 0) << "the patch that starts to flicker covers the zone";
  EXPECT_EQ(events, 0) << "nobody is inside: no intrusion event";
}

TEST_F(IntrusionEngine, ModeZeroIgnoresMotion) {
  int events = 0;
  for (int f : run(0, &events)) EXPECT_EQ(f, 0);
  EXPECT_EQ(events, 0);
}

}  // namespace
