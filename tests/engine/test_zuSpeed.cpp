// The speed zones on a fixture: a zone of the right half of the frame (and, per test, a few
// pixels left of it), objects with boxes, ages and paths set by the test.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <tuple>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "detector_fixture.h"
#include "zuAllData.h"
#include "zuEventManager.h"
#include "zuSpeed.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

using Raised = std::tuple<int, int, int, int, int>;  // type, object, zone, id3, state

struct PathPoint {
  int x, y;
  uint32_t age;  // ms before now
};

struct Obj {
  int id;
  ZuRect box = {25, 5, 10, 10};
  uint32_t age = 100000;  // ms since creation
  std::vector<PathPoint> path = {};
  uint32_t prevFlags = kZuObjectConfirmed;
};

class Speed : public ::testing::Test {
 protected:
  static constexpr int W = 40, H = 30;
  static constexpr uint32_t kNow = 200000;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(makeDetectorData(&data, W, H));
    ASSERT_EQ(zuSpeed_Create(&module), 1);
    ASSERT_EQ(zuSpeed_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuSpeed_SetVideoFormat(module, data), 1);
    data->inputData->speedEnabled = 1;
  }
  void TearDown() override {
    EXPECT_EQ(zuSpeed_Release(&module), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  // Columns 20..39, plus `extra` pixels down columns 19 then 18.
  int setZone(int key, int seconds, int extra = 0, int enable = 1) {
    pixels.assign(W * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 20; x < W; ++x) pixels[y * W + x] = 255;
    for (int i = 0; i < extra; ++i) pixels[(i % 10) * W + 19 - i / 10] = 255;
    iSpeedDetector rec{};
    rec.m_i_enableSpeed = enable;
    rec.m_i_timeBeforAlarmSec = seconds;
    rec.m_u_speedZoneMask = {pixels.data(), W * H, W, H, W};
    return zuSpeed_CollectionProperty_SetElement(module, 2201, key, &rec);
  }
  std::vector<Raised> frame(const std::vector<Obj>& objs) {
    zuCommonData* c = data->commonData;
    c->clock.nowMs = kNow;
    zuObjectList_RemoveAll(c->objectList);
    for (const Obj& ob : objs) {
      zuObject o;
      std::memset(&o, 0, sizeof(o));
      o.id = ob.id;
      o.flags = kZuObjectConfirmed;
      o.prevFlags = ob.prevFlags;
      o.blob.box = ob.box;
      o.creationTime = kNow - ob.age;
      o.pathCount = static_cast<int>(ob.path.size());
      for (size_t i = 0; i < ob.path.size(); ++i)
        o.path[i] = zuPathEntry{ob.path[i].x, ob.path[i].y, ob.box.x, ob.box.y, ob.box.width,
                                ob.box.height, kZuObjectConfirmed, 100, kNow - ob.path[i].age};
      EXPECT_EQ(zuObjectList_Add(c->objectList, &o), 1);
    }
    zuDynArray_SetCount(c->eventList, 0);
    EXPECT_EQ(zuSpeed_Process(module), 1);
    std::vector<Raised> raised;
    for (int i = 0; i < c->eventList->count; ++i) {
      void* p = nullptr;
      zuDynArray_GetAt(c->eventList, i, &p);
      const auto* e = static_cast<const zuEvent*>(p);
      raised.emplace_back(e->type, e->id1, e->id2, e->id3, e->isState);
    }
    return raised;
  }
  zuAllData* data = nullptr;
  zuSpeed* module = nullptr;
  std::vector<uint8_t> pixels;
};

const std::vector<Raised> kNone;
Raised stopped(int id, int key = 1) { return {16, id, key, -1, 1}; }

TEST_F(Speed, ObjectMustBeOldEnoughForTheStillTime) {
  // seconds, minimum age in ms: T + 3000 up to 3 s, 2 T up to 15 s, T + 15000 beyond.
  const struct {
    int seconds;
    uint32_t minAge;
  } cases[] = {{1, 4000}, {10, 20000}, {30, 45000}, {0, 3000}, {3, 6000}, {15, 30000}};
  for (const auto& c : cases) {
    EXPECT_EQ(zuSpeed_MinimumAge(c.seconds), c.minAge) << c.seconds;
    ASSERT_EQ(setZone(1, c.seconds), 1);
    Obj young{3};
    young.age = c.minAge - 1;
    Obj old{4};
    old.age = c.minAge;
    EXPECT_EQ(frame({young, old}), (std::vector<Raised>{stopped(4)})) << c.seconds;
  }
  EXPECT_EQ(zuSpeed_MinimumAge(INT_MAX), UINT32_MAX);
}

TEST_F(Speed, MoreThanTenPercentOfTheBoxInside) {
  const Obj edge{5, {10, 0, 10, 10}};  // columns 10..19: only the extra pixels are inside
  ASSERT_EQ(setZone(1, 1, 10), 1);
  EXPECT_EQ(frame({edge}), kNone);
  ASSERT_EQ(setZone(1, 1, 11), 1);
  EXPECT_EQ(frame({edge}), (std::vector<Raised>{stopped(5)}));
}

TEST_F(Speed, RecentPathMustStayNearTheCentre) {
  ASSERT_EQ(setZone(1, 1), 1);
  // Box 10 x 10: diagonal 14.1, limit 7.2 around the centre (30, 10).
  EXPECT_EQ(frame({{6, {25, 5, 10, 10}, 100000, {{30, 10, 0}, {35, 14, 500}}}}),
            (std::vector<Raised>{stopped(6)}));
  EXPECT_EQ(frame({{6, {25, 5, 10, 10}, 100000, {{30, 10, 0}, {40, 20, 500}}}}), kNone);
  // A far point older than the still time does not count.
  EXPECT_EQ(frame({{6, {25, 5, 10, 10}, 100000, {{30, 10, 0}, {0, 0, 1001}}}}),
            (std::vector<Raised>{stopped(6)}));
}

TEST_F(Speed, OnlyObjectsConfirmedNowAndBeforeInEnabledZones) {
  ASSERT_EQ(setZone(1, 1), 1);
  Obj fresh{7};
  fresh.prevFlags = 0;
  EXPECT_EQ(frame({fresh}), kNone);
  ASSERT_EQ(setZone(2, 1), 1);
  EXPECT_EQ(frame({{8}}), (std::vector<Raised>{stopped(8, 1), stopped(8, 2)}));
  ASSERT_EQ(setZone(2, 1, 0, 0), 1);  // disabled: not analysed
  EXPECT_EQ(frame({{8}}), (std::vector<Raised>{stopped(8, 1)}));
  data->inputData->speedEnabled = 0;
  EXPECT_EQ(frame({{8}}), kNone);
}

TEST_F(Speed, HostileCalls) {
  EXPECT_EQ(setZone(1, -1), -1);
  EXPECT_EQ(setZone(1, INT_MIN), -1);
  EXPECT_EQ(zuZoneStates_Count(&module->zones), 0);
  iSpeedDetector rec{};
  EXPECT_EQ(zuSpeed_CollectionProperty_SetElement(module, 2201, 1, &rec), -1);  // no mask
  EXPECT_EQ(zuSpeed_CollectionProperty_SetElement(module, 2201, 1, nullptr), -2);
  EXPECT_EQ(zuSpeed_CollectionProperty_SetElement(module, 2202, 1, &rec), -6);
  EXPECT_EQ(zuSpeed_CollectionProperty_GetElement(module, 2202, 1, &rec), -6);
  int keys[2];
  EXPECT_EQ(zuSpeed_CollectionProperty_GetKeys(module, 2201, keys, 2, nullptr), -2);
  EXPECT_EQ(zuSpeed_Process(nullptr), -2);
  // The longest still time: nothing overflows, a young object stays quiet.
  ASSERT_EQ(setZone(1, INT_MAX), 1);
  EXPECT_EQ(frame({{9}}), kNone);
  // Boxes far outside the image are clipped to one edge pixel.
  ASSERT_EQ(setZone(1, 1), 1);
  EXPECT_EQ(frame({{9, {INT_MAX - 5, INT_MAX - 5, 10, 10}}}), (std::vector<Raised>{stopped(9)}));
  EXPECT_EQ(frame({{9, {INT_MIN, 0, -10, 10}}}), kNone);
}

}  // namespace
