// The advertising monitor on a fixture: objects with boxes inside or outside a zone of the right
// half of the frame, and the engine clock set by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "detector_fixture.h"
#include "zuAdMonitor.h"
#include "zuAllData.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// One raised event: type, object, zone, id3, state flag.
using Raised = std::tuple<int, int, int, int, int>;

// Used for the current box and for path entries alike. boxOf() turns the value into a rectangle,
// and anything other than kInside gives the outside one.
constexpr int kInside = 1, kOutside = 0;

struct Obj {
  int id;
  int where;  // kInside or kOutside
  // Objects are confirmed unless a test says otherwise. A test that passes kZuObjectFinished
  // replaces this value, so the object is then finished without the confirmed flag.
  uint32_t flags = kZuObjectConfirmed;
  // suspect 1 with prevSuspect 0 describes an object that became suspect in this very frame; with
  // both at 1 it already was suspect in the frame before.
  int suspect = 0;
  int prevSuspect = 0;
  std::vector<int> path = {};  // where of each path entry
};

// Each test adjusts rec, hands it over with setZone() and then plays frames at chosen clock times.
// frame() and run() return the events of that one call, while counters() and zone() show what the
// module keeps between calls.
class AdMonitor : public ::testing::Test {
 protected:
  static constexpr int W = 40, H = 30;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(makeDetectorData(&data, W, H));
    ASSERT_EQ(zuAdMonitor_Create(&module), 1);
    ASSERT_EQ(zuAdMonitor_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuAdMonitor_SetVideoFormat(module, data), 1);
    // Switched on after the defaults are written, so that they cannot overwrite it.
    data->inputData->adMonitorEnabled = 1;
    // The zone covers columns 20..39 over the full height. rec.m_u_adZoneMask points into this
    // vector, so the vector must not be resized while rec is in use.
    pixels.assign(W * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 20; x < W; ++x) pixels[y * W + x] = 255;
    rec.m_i_enableAdMonitor = 1;
    // The boxes of boxOf() lie either fully in the zone or fully out of it, so 50 % separates them
    // clearly. Partial overlaps are tested in AdMonitorShare.
    rec.m_i_minInsidePerc = 50;
    rec.m_f_minInsideSecs = 5.0f;
    rec.m_f_minInsideSecsLong = 20.0f;
    rec.m_f_minInsideSecsLoitering = 30.0f;
    rec.m_u_adZoneMask = {pixels.data(), W * H, W, H, W};
  }
  // The module goes first because it was given the data block in SetUp.
  void TearDown() override {
    EXPECT_EQ(zuAdMonitor_Release(&module), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  // Sends rec as it stands now, so a test must change its fields before this call. Calling it
  // again for the same key rebuilds the zone and restarts its totals.
  int setZone(int key = 1) {
    return zuAdMonitor_CollectionProperty_SetElement(module, 1701, key, &rec);
  }
  zuAdZoneState* zone(int key = 1) {
    return static_cast<zuAdZoneState*>(zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  }
  // The inside box spans columns 25..34 and the outside box columns 0..9, so neither touches the
  // zone's edge at column 20.
  static ZuRect boxOf(int where) {
    return where == kInside ? ZuRect{25, 5, 10, 10} : ZuRect{0, 5, 10, 10};
  }
  static zuObject make(const Obj& ob) {
    zuObject o;
    // Zeroing leaves the object ungrouped, without a member list and with an empty path; only the
    // fields set below differ from that.
    std::memset(&o, 0, sizeof(o));
    o.id = ob.id;
    o.flags = ob.flags;
    o.suspect = ob.suspect;
    o.prevSuspect = ob.prevSuspect;
    o.countWeight = 1;
    o.blob.box = boxOf(ob.where);
    o.pathCount = static_cast<int>(ob.path.size());
    for (size_t i = 0; i < ob.path.size(); ++i) {
      const ZuRect b = boxOf(ob.path[i]);
      o.path[i].boxX = b.x;
      o.path[i].boxY = b.y;
      o.path[i].boxWidth = b.width;
      o.path[i].boxHeight = b.height;
    }
    return o;
  }
  // Plays one frame at the absolute engine time now, in ms. The object list is replaced
  // completely, so objects are recognised from frame to frame by their id alone.
  std::vector<Raised> frame(uint32_t now, const std::vector<Obj>& objs) {
    zuCommonData* c = data->commonData;
    c->clock.nowMs = now;
    zuObjectList_RemoveAll(c->objectList);
    for (const Obj& ob : objs) {
      zuObject o = make(ob);
      EXPECT_EQ(zuObjectList_Add(c->objectList, &o), 1);
    }
    return run();
  }
  std::vector<Raised> run() {
    zuCommonData* c = data->commonData;
    // Emptied first, so that the result holds only what this call raises. Tests that build the
    // object list themselves, such as the group test, call run() directly.
    zuDynArray_SetCount(c->eventList, 0);
    EXPECT_EQ(zuAdMonitor_Process(module), 1);
    std::vector<Raised> raised;
    for (int i = 0; i < c->eventList->count; ++i) {
      void* p = nullptr;
      zuDynArray_GetAt(c->eventList, i, &p);
      const auto* e = static_cast<const zuEvent*>(p);
      raised.emplace_back(e->type, e->id1, e->id2, e->id3, e->isState);
    }
    return raised;
  }
  iAdMonitorData counters(int key = 1) {
    iAdMonitorData d{};
    EXPECT_EQ(zuAdMonitor_CollectionProperty_GetElement(module, 1702, key, &d), 1);
    return d;
  }
  zuAllData* data = nullptr;
  zuAdMonitor* module = nullptr;
  std::vector<uint8_t> pixels;
  iAdMonitor rec{};
};

const std::vector<Raised> kNone;
// Event 19 carries in id3 the clock time at which the object was first seen inside, not the time
// at which it was counted.
Raised counted(int id, uint32_t first) { return {19, id, 1, static_cast<int>(first), 0}; }
// Event 20 carries in id3 a duration: the ms from the first sight inside to the frame that ends
// the record.
Raised left(int id, int ms) { return {20, id, 1, ms, 0}; }

// All limits are exceeded strictly. With 5 s of viewing time T0 is 500 ms, so an object first seen
// at 1000 is counted at 1540 (540 ms) but not at 1500, and becomes a viewer at 6040 (5040 ms) but
// not at 6000.
TEST_F(AdMonitor, CountedAfterATenthOfTheViewingTimeThenViewer) {
  ASSERT_EQ(setZone(), 1);
  EXPECT_EQ(frame(1000, {{7, kInside}}), kNone);
  EXPECT_EQ(frame(1500, {{7, kInside}}), kNone);  // 500 ms: not more than T0
  EXPECT_EQ(counters().m_i_objCounter, 0);
  EXPECT_EQ(counters().m_i_objCurrent, 0);  // a record not yet counted is not current
  EXPECT_EQ(frame(1540, {{7, kInside}}), (std::vector<Raised>{counted(7, 1000)}));
  EXPECT_EQ(counters().m_i_objCounter, 1);
  EXPECT_EQ(counters().m_i_objCurrent, 1);
  EXPECT_EQ(frame(6000, {{7, kInside}}), kNone);  // 5000 ms: not yet a viewer
  EXPECT_EQ(counters().m_i_objCounterDwell, 0);
  EXPECT_EQ(frame(6040, {{7, kInside}}), kNone);
  const iAdMonitorData d = counters();
  EXPECT_EQ(d.m_i_objCounterDwell, 1);
  EXPECT_EQ(d.m_i_objCurrentDwell, 1);
  EXPECT_EQ(d.m_i_objCounterDwellLong, 0);
  // 21040 - 1000 = 20040 ms, just over the 20 s of the long viewing time.
  EXPECT_EQ(frame(21040, {{7, kInside}}), kNone);
  EXPECT_EQ(counters().m_i_objCounterDwellLong, 1);
  EXPECT_EQ(counters().m_i_objCurrentDwellLong, 1);
  // The object finishes: its record goes with its presence in ms.
  EXPECT_EQ(frame(22000, {{7, kInside, kZuObjectFinished}}),
            (std::vector<Raised>{left(7, 21000)}));
  EXPECT_EQ(counters().m_i_objCurrent, 0);
  EXPECT_EQ(counters().m_i_objCounter, 1);
}

// Absence runs from the first frame outside, not from the last one inside. At 2300 the object was
// last seen inside 700 ms ago, but it has been outside only since 2000, so its record stays.
TEST_F(AdMonitor, AwayForAMomentKeepsTheRecordLongerEndsIt) {
  ASSERT_EQ(setZone(), 1);
  frame(1000, {{7, kInside}});
  ASSERT_EQ(frame(1600, {{7, kInside}}), (std::vector<Raised>{counted(7, 1000)}));
  // Away 300 ms, then back: same record, nothing raised, counted once.
  EXPECT_EQ(frame(2000, {{7, kOutside}}), kNone);
  EXPECT_EQ(zone()->records->count, 1);
  EXPECT_EQ(frame(2300, {{7, kOutside}}), kNone);
  EXPECT_EQ(frame(2340, {{7, kInside}}), kNone);
  EXPECT_EQ(counters().m_i_objCounter, 1);
  EXPECT_EQ(counters().m_i_objCurrent, 1);
  // Away 600 ms: the record goes at the first frame past T0, with event 20.
  EXPECT_EQ(frame(3000, {{7, kOutside}}), kNone);
  // 3500 - 3000 = 500 ms is not more than T0, so the record survives this frame too.
  EXPECT_EQ(frame(3500, {{7, kOutside}}), kNone);
  // The reported presence includes the time away: 3600 - 1000 = 2600 ms.
  EXPECT_EQ(frame(3600, {{7, kOutside}}), (std::vector<Raised>{left(7, 2600)}));
  EXPECT_EQ(zone()->records->count, 0);
}

// The grace period belongs to counted objects. After only 200 ms this one is uncounted, so the
// first frame outside removes its record at once.
TEST_F(AdMonitor, UncountedObjectLeavingLosesItsRecordSilently) {
  ASSERT_EQ(setZone(), 1);
  frame(1000, {{7, kInside}});
  EXPECT_EQ(frame(1200, {{7, kOutside}}), kNone);
  EXPECT_EQ(zone()->records->count, 0);
}

// Object 7 has a path entirely inside and object 9 has no path at all; neither gets a record. Only
// object 8, whose path has an entry outside the zone, is admitted.
TEST_F(AdMonitor, PathCheckCountsOnlyObjectsThatCameFromOutside) {
  rec.m_i_enablePathCheck = 1;
  ASSERT_EQ(setZone(), 1);
  const std::vector<int> allInside = {kInside, kInside};
  const std::vector<int> cameIn = {kOutside, kInside};
  frame(1000, {{7, kInside, kZuObjectConfirmed, 0, 0, allInside},
               {8, kInside, kZuObjectConfirmed, 0, 0, cameIn},
               {9, kInside, kZuObjectConfirmed, 0, 0, {}}});
  EXPECT_EQ(zone()->records->count, 1);
  const auto raised = frame(1600, {{7, kInside, kZuObjectConfirmed, 0, 0, allInside},
                                   {8, kInside, kZuObjectConfirmed, 0, 0, cameIn},
                                   {9, kInside, kZuObjectConfirmed, 0, 0, {}}});
  EXPECT_EQ(raised, (std::vector<Raised>{counted(8, 1000)}));
  EXPECT_EQ(counters().m_i_objCounter, 1);
}

// A disabled zone still tracks its objects: after 600 ms the record shows up as current, yet no
// total rises. Even 6000 ms, beyond the viewing time, do not make it a current viewer.
TEST_F(AdMonitor, DisabledZoneKeepsRecordsWithoutEventsOrTotals) {
  rec.m_i_enableAdMonitor = 0;
  ASSERT_EQ(setZone(), 1);
  frame(1000, {{7, kInside}});
  EXPECT_EQ(frame(1600, {{7, kInside}}), kNone);
  EXPECT_EQ(frame(7000, {{7, kInside}}), kNone);
  const iAdMonitorData d = counters();
  EXPECT_EQ(d.m_i_objCounter, 0);
  EXPECT_EQ(d.m_i_objCounterDwell, 0);
  EXPECT_EQ(d.m_i_objCurrent, 1);
  EXPECT_EQ(d.m_i_objCurrentDwell, 0);
  EXPECT_EQ(zone()->records->count, 1);
  EXPECT_EQ(frame(8000, {{7, kInside, kZuObjectFinished}}), kNone);
  EXPECT_EQ(zone()->records->count, 0);
}

// The long time of 1 s lies below the viewing time of 5 s. At 6100 the presence is 5100 ms, which
// passes both limits, so one frame must raise both totals. It is still short of the 5500 ms for
// loitering.
TEST_F(AdMonitor, ShortLongTimeMakesViewerAndLongViewerInOneFrame) {
  rec.m_f_minInsideSecsLong = 1.0f;
  rec.m_i_enableLoitering = 1;
  rec.m_f_minInsideSecsLoitering = 5.5f;
  ASSERT_EQ(setZone(), 1);
  frame(1000, {{7, kInside}});
  frame(1600, {{7, kInside}});
  EXPECT_EQ(frame(6100, {{7, kInside}}), kNone);
  EXPECT_EQ(counters().m_i_objCounterDwell, 1);
  EXPECT_EQ(counters().m_i_objCounterDwellLong, 1);
  // Loitering after 5.5 s: a state event with the time.
  EXPECT_EQ(frame(6600, {{7, kInside}}), (std::vector<Raised>{{22, 7, 1, 6600, 1}}));
}

// Turning suspect ends the record immediately, although the box is still inside and no grace
// period has passed: 1700 - 1000 = 700 ms. While the object stays suspect, it is not admitted
// again.
TEST_F(AdMonitor, NewlySuspectObjectIsGoneAndGetsNoNewRecord) {
  ASSERT_EQ(setZone(), 1);
  frame(1000, {{7, kInside}});
  frame(1600, {{7, kInside}});
  EXPECT_EQ(frame(1700, {{7, kInside, kZuObjectConfirmed, 1, 0}}),
            (std::vector<Raised>{left(7, 700)}));
  EXPECT_EQ(frame(1800, {{7, kInside, kZuObjectConfirmed, 1, 1}}), kNone);
  EXPECT_EQ(zone()->records->count, 0);
}

// Group and member each get a record at 1000, but while the member is seen only within the group
// its counting is held back. The wait does not move its start, so event 19 still reports 1000 for
// it at 1700.
TEST_F(AdMonitor, GroupMemberRecordWaitsUntilTheMemberIsSeenAlone) {
  ASSERT_EQ(setZone(), 1);
  zuCommonData* c = data->commonData;
  zuObject group = make({20, kInside});
  group.isGroup = 1;
  // The group needs its member list before it enters the object list, which takes that list over.
  ASSERT_EQ(zuObjectList_Create(&group.members), 1);
  zuObject member = make({5, kInside});
  ASSERT_EQ(zuObjectList_Add(group.members, &member), 1);
  c->clock.nowMs = 1000;
  zuObjectList_RemoveAll(c->objectList);
  ASSERT_EQ(zuObjectList_Add(c->objectList, &group), 1);  // the list takes the members
  EXPECT_EQ(run(), kNone);
  EXPECT_EQ(zone()->records->count, 2);
  c->clock.nowMs = 1600;
  EXPECT_EQ(run(), (std::vector<Raised>{counted(20, 1000)}));  // the member is still pending
  // Seen alone: counted at once.
  EXPECT_EQ(frame(1700, {{5, kInside}, {20, kInside}}), (std::vector<Raised>{counted(5, 1000)}));
  EXPECT_EQ(counters().m_i_objCounter, 2);
}

// Reading an unknown key succeeds with zeros only as long as there is no zone at all; once one
// exists, the same read gives -1. Writing to an unknown key gives -1 in both situations.
TEST_F(AdMonitor, CounterRecordOnUnknownKeyAndRestoredTotals) {
  iAdMonitorData d{};
  // No zone state at all: a zeroed record.
  d.m_i_objCounter = 9;
  EXPECT_EQ(zuAdMonitor_CollectionProperty_GetElement(module, 1702, 4, &d), 1);
  EXPECT_EQ(d.m_i_objCounter, 0);
  EXPECT_EQ(zuAdMonitor_CollectionProperty_SetElement(module, 1702, 4, &d), -1);
  ASSERT_EQ(setZone(), 1);
  EXPECT_EQ(zuAdMonitor_CollectionProperty_GetElement(module, 1702, 4, &d), -1);
  EXPECT_EQ(zuAdMonitor_CollectionProperty_SetElement(module, 1702, 4, &d), -1);
  // Only the three totals at the front are restored. The 99s stand in the current counts and the
  // elapsed time, which the module works out itself, so they must not come back.
  const iAdMonitorData restored = {11, 6, 2, 99, 99, 99, 99};
  EXPECT_EQ(zuAdMonitor_CollectionProperty_SetElement(module, 1702, 1, &restored), 1);
  data->commonData->clock.nowMs = 2500;
  d = counters();
  EXPECT_EQ(d.m_i_objCounter, 11);
  EXPECT_EQ(d.m_i_objCounterDwell, 6);
  EXPECT_EQ(d.m_i_objCounterDwellLong, 2);
  EXPECT_EQ(d.m_i_objCurrent, 0);
  EXPECT_EQ(d.m_i_elapsedTime, 2500);  // built at engine time 0
  // A rebuild restarts the totals.
  ASSERT_EQ(setZone(), 1);
  EXPECT_EQ(counters().m_i_objCounter, 0);
}

// Each case spoils one property of an otherwise valid record and must leave no zone behind under
// key 3. Bad content gives -1, a null argument -2 and an unknown property number -6.
TEST_F(AdMonitor, HostileZoneRecordsAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Large enough for two channels with a matching stride, so that the channel count is the only
  // reason for the refusal.
  std::vector<uint8_t> two(W * H * 2, 255);
  const struct {
    const char* name;
    int field;  // 0 mask null, 1 mask empty size, 2 two channels, 3..5 seconds
    float value;
  } cases[] = {{"null mask", 0, 0},       {"empty mask", 1, 0},
               {"two channels", 2, 0},    {"NaN seconds", 3, nan},
               {"negative seconds", 3, -1}, {"infinite long", 4, inf},
               {"negative loitering", 5, -0.5f}};
  for (const auto& c : cases) {
    iAdMonitor r = rec;
    switch (c.field) {
      case 0: r.m_u_adZoneMask.data = nullptr; break;
      case 1: r.m_u_adZoneMask.width = 0; break;
      case 2: r.m_u_adZoneMask = {two.data(), W * H * 2, W, H, W * 2}; break;
      case 3: r.m_f_minInsideSecs = c.value; break;
      case 4: r.m_f_minInsideSecsLong = c.value; break;
      default: r.m_f_minInsideSecsLoitering = c.value; break;
    }
    EXPECT_EQ(zuAdMonitor_CollectionProperty_SetElement(module, 1701, 3, &r), -1) << c.name;
    EXPECT_EQ(zone(3), nullptr) << c.name;
  }
  EXPECT_EQ(zuAdMonitor_CollectionProperty_SetElement(module, 1701, 3, nullptr), -2);
  EXPECT_EQ(zuAdMonitor_CollectionProperty_SetElement(nullptr, 1701, 3, &rec), -2);
  EXPECT_EQ(zuAdMonitor_CollectionProperty_SetElement(module, 1705, 3, &rec), -6);
  EXPECT_EQ(zuAdMonitor_CollectionProperty_GetElement(module, 1702, 3, nullptr), -2);
  // Huge seconds saturate: the object is never counted, nothing overflows.
  rec.m_f_minInsideSecs = 3e38f;
  ASSERT_EQ(setZone(), 1);
  frame(1000, {{7, kInside}});
  EXPECT_EQ(frame(0xFFFFFF00u, {{7, kInside}}), kNone);
}

// The enable switch is looked at before the type: type 3 gives -6 while the monitor is on, but the
// same type passes with 1 once it is off.
TEST_F(AdMonitor, ProcessSwitchesAndTypes) {
  EXPECT_EQ(zuAdMonitor_Process(nullptr), -2);
  data->inputData->adMonitorType = 3;
  EXPECT_EQ(zuAdMonitor_Process(module), -6);
  data->inputData->adMonitorEnabled = 0;
  EXPECT_EQ(zuAdMonitor_Process(module), 1);
  data->inputData->adMonitorEnabled = 1;
  data->inputData->adMonitorType = 2;
  EXPECT_EQ(zuAdMonitor_Process(module), 1);
}

// The percentage is the zone pixels in the clipped box divided by the smaller of the two areas,
// box or zone. The zone has 100 pixels here, and its mask value 1 shows that any nonzero value
// would not need to be 255.
TEST(AdMonitorShare, ClippedBoxOverSmallerArea) {
  zuZoneMask zone{};
  std::vector<uint8_t> px(20 * 10, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 10; x < 20; ++x) px[y * 20 + x] = 1;
  const iImage host = {px.data(), 200, 20, 10, 20};
  ASSERT_EQ(zuZoneMask_Build(&host, 20, 10, &zone), 1);
  EXPECT_EQ(zuAdMonitor_InsidePercent(&zone, 10, 0, 5, 5), 100);
  // Columns 5..14 by 5 rows make 50 pixels, of which 25 lie in the zone.
  EXPECT_EQ(zuAdMonitor_InsidePercent(&zone, 5, 0, 10, 5), 50);
  EXPECT_EQ(zuAdMonitor_InsidePercent(&zone, 15, 5, 100, 100), 100);  // clipped to 5 x 5
  EXPECT_EQ(zuAdMonitor_InsidePercent(&zone, -50, -50, 10, 10), 0);   // one corner pixel
  // Clipping leaves the whole frame of 200 pixels. The zone is smaller with its 100, all of them
  // covered, so the result is 100 and not 50.
  EXPECT_EQ(zuAdMonitor_InsidePercent(&zone, 0, 0, 2147483647, 2147483647), 100);
  EXPECT_EQ(zuAdMonitor_InsidePercent(&zone, 0, 0, -5, -5), 0);
  EXPECT_EQ(zuAdMonitor_InsidePercent(nullptr, 0, 0, 5, 5), 0);
  zuZoneMask_Release(&zone);
}

}  // namespace
