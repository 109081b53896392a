// The service monitor on a fixture: an object list with measured boxes, the 8-bit foreground
// mask painted by the test, one zone of columns 20..29 and rows 0..9 of a 40 x 30 frame (area
// 100), and the engine clock set by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "detector_fixture.h"
#include "zuAllData.h"
#include "zuEventManager.h"
#include "zuImageAlloc.h"
#include "zuServiceMonitor.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// One raised event: type, object, zone, value, state flag.
// One raised event: type, object, zone, value, state flag.
using Raised = std::tuple<int, int, int, int, int>;

struct Obj {
  int id;
  ZuRect box;      // measured box
  bool fg = true;  // foreground painted over the box
};

class Service : public ::testing::Test {
 protected:
  static constexpr int W = 40, H = 30;
  void SetUp() override {
    makeDetectorData(&data, W, H);
    zuCommonData* c = data->commonData;
    ASSERT_EQ(zuImageAlloc_Create(&c->fgMask, W, H, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuServiceMonitor_Create(&module), 1);
    ASSERT_EQ(zuServiceMonitor_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuServiceMonitor_SetVideoFormat(module, data), 1);
    data->inputData->serviceMonitorEnabled = 1;
  }
  void TearDown() override {
    EXPECT_EQ(zuServiceMonitor_Release(&module), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  // A zone over columns x0..x1-1 and rows y0..y1-1 drawn at the internal size.
  int addZone(int key, int minPerc, int enable = 1, int x0 = 20, int y0 = 0, int x1 = 30,
              int y1 = 10) {
    std::vector<uint8_t> pixels(W * H, 0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) pixels[y * W + x] = 255;
    iServiceMonitor zone{};
    zone.m_i_enableServiceMonitor = enable;
    zone.m_i_minZoneOccupationAreaPerc = minPerc;
    zone.m_u_serviceZoneMask = {pixels.data(), W * H, W, H, W};
    return zuServiceMonitor_CollectionProperty_SetElement(module, 2401, key, &zone);
  }
  zuServiceZone* zone(int key) {
    return static_cast<zuServiceZone*>(zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  }
  iServiceMonitorData results(int key) {
    iServiceMonitorData d{-7, -7, -7.0f};
    EXPECT_EQ(zuServiceMonitor_CollectionProperty_GetElement(module, 2402, key, &d), 1);
    return d;
  }
  // One frame at time now with these objects.
  std::vector<Raised> frame(uint32_t now, const std::vector<Obj>& objs) {
    zuCommonData* c = data->commonData;
    c->clock.nowMs = now;
    zuObjectList_RemoveAll(c->objectList);
    std::memset(c->fgMask->imageData, 0, static_cast<size_t>(c->fgMask->imageSize));
    for (const Obj& ob : objs) {
      zuObject o;
      std::memset(&o, 0, sizeof(o));
      o.id = ob.id;
      o.flags = kZuObjectConfirmed;
      o.linkedId = -1;
      o.measuredBlob.box = ob.box;
      o.blob = o.measuredBlob;
      if (ob.fg)
        for (int y = ob.box.y; y < ob.box.y + ob.box.height; ++y)
          for (int x = ob.box.x; x < ob.box.x + ob.box.width; ++x)
            if (x >= 0 && y >= 0 && x < W && y < H)
              reinterpret_cast<uint8_t*>(c->fgMask->imageData)[y * c->fgMask->widthStep + x] = 255;
      EXPECT_EQ(zuObjectList_Add(c->objectList, &o), 1);
    }
    zuDynArray_SetCount(c->eventList, 0);
    EXPECT_EQ(zuServiceMonitor_Process(module), 1);
    std::vector<Raised> raised;
    for (const zuEvent& e : takeEvents(data)) raised.emplace_back(e.type, e.id1, e.id2, e.id3, e.isState);
    return raised;
  }
  zuAllData* data = nullptr;
  zuServiceMonitor* module = nullptr;
};

const std::vector<Raised> kNone;

// A 5 x 10 box over the left half of the zone (50 percent of it).
const ZuRect kHalf{20, 0, 5, 10};

TEST_F(Service, ServiceStartsAtTheShareAndEndsWithTheEvent) {
  ASSERT_EQ(addZone(1, 40), 1);
  EXPECT_EQ(frame(1000, {{3, kHalf}}), kNone);
  EXPECT_EQ(results(1).m_i_isOccupied, 1);
  EXPECT_EQ(zone(1)->objectId, 3);
  // Occupied: a still object without foreground keeps the zone by its box.
  EXPECT_EQ(frame(1500, {{3, kHalf, false}}), kNone);
  EXPECT_EQ(results(1).m_i_isOccupied, 1);
  // Gone: the service ends, 2500 ms long; the object of the start is reported.
  EXPECT_EQ(frame(3500, {}), (std::vector<Raised>{{32, 3, 1, 2500, 0}}));
  iServiceMonitorData d = results(1);
  EXPECT_EQ(d.m_i_isOccupied, 0);
  EXPECT_EQ(d.m_i_serviceCounter, 1);
  EXPECT_FLOAT_EQ(d.m_f_avgServiceTimeSecs, 2.5f);
  // A second service of 1.5 s: the average over both.
  frame(4000, {{4, kHalf}});
  EXPECT_EQ(frame(5500, {}), (std::vector<Raised>{{32, 4, 1, 1500, 0}}));
  d = results(1);
  EXPECT_EQ(d.m_i_serviceCounter, 2);
  EXPECT_FLOAT_EQ(d.m_f_avgServiceTimeSecs, 2.0f);
}

TEST_F(Service, SharesBelowTheMinimumAndTheBoxFootprint) {
  ASSERT_EQ(addZone(1, 60), 1);
  EXPECT_EQ(frame(100, {{1, kHalf}}), kNone);
  EXPECT_EQ(results(1).m_i_isOccupied, 0) << "50 percent is below 60";
  // Two overlapping objects count once: 20..26 and 23..29 cover 20..29 (100 percent); the
  // larger own share (the second, 70 percent) decides the reported object.
  frame(200, {{1, {20, 0, 7, 10}}, {2, {23, 0, 7, 10}}});
  EXPECT_EQ(results(1).m_i_isOccupied, 1);
  EXPECT_EQ(zone(1)->objectId, 1) << "equal shares: the first object";
  // Occupied, the box is one pixel larger right and bottom: 5 x 10 box gives columns 20..25,
  // 60 percent inside, enough to hold the zone without foreground.
  EXPECT_EQ(frame(300, {{1, kHalf, false}}), kNone);
  EXPECT_EQ(results(1).m_i_isOccupied, 1);
  // A box of width 4 (columns 20..24 occupied): 50 percent, the service ends.
  EXPECT_EQ(frame(400, {{1, {20, 0, 4, 10}, false}}), (std::vector<Raised>{{32, 1, 1, 200, 0}}));
}

TEST_F(Service, UnevenOwnSharesPickTheLargest) {
  ASSERT_EQ(addZone(1, 90), 1);
  frame(10, {{1, {20, 0, 3, 10}}, {2, {22, 0, 8, 10}}});
  EXPECT_EQ(zone(1)->objectId, 2) << "80 percent over 30 percent";
}

TEST_F(Service, ZeroMinimumOccupiesAtOnceAndNeverEnds) {
  ASSERT_EQ(addZone(1, 0), 1);
  EXPECT_EQ(frame(10, {}), kNone);
  EXPECT_EQ(results(1).m_i_isOccupied, 1);
  EXPECT_EQ(zone(1)->objectId, -1);
  for (uint32_t t = 20; t < 100; t += 10) EXPECT_EQ(frame(t, {}), kNone);
  EXPECT_EQ(results(1).m_i_serviceCounter, 0);
}

TEST_F(Service, RestoredServiceEndedByAnEmptyFrameCountsWithoutEvent) {
  ASSERT_EQ(addZone(1, 30), 1);
  data->commonData->clock.nowMs = 1000;
  const iServiceMonitorData restored{1, -5, 4.0f};
  ASSERT_EQ(zuServiceMonitor_CollectionProperty_SetElement(module, 2402, 1, &restored), 1);
  EXPECT_EQ(zone(1)->objectId, -1);
  EXPECT_EQ(zone(1)->serviceStartMs, 1000u);
  EXPECT_FLOAT_EQ(zone(1)->totalServiceTimeSecs, -20.0f);
  // Ends without any object: ids -1, so no event; a negative counter restarts at 1.
  EXPECT_EQ(frame(3000, {}), kNone);
  const iServiceMonitorData d = results(1);
  EXPECT_EQ(d.m_i_isOccupied, 0);
  EXPECT_EQ(d.m_i_serviceCounter, 1);
  EXPECT_FLOAT_EQ(d.m_f_avgServiceTimeSecs, -18.0f) << "(-20 + 2) / 1";
}

// A counter restored near the int limit: the service that ends counts up to the limit and
// stays there; the average is the total over the held count, and the event is raised as ever.
TEST_F(Service, RestoredCounterSaturatesAtTheIntLimit) {
  const struct {
    int32_t restored;
    int32_t after;
    const char* why;
  } cases[] = {
      {INT32_MAX - 1, INT32_MAX, "reaches the limit"},
      {INT32_MAX, INT32_MAX, "stays at the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(addZone(1, 40), 1);
    const iServiceMonitorData restored{0, c.restored, 2.0f};
    ASSERT_EQ(zuServiceMonitor_CollectionProperty_SetElement(module, 2402, 1, &restored), 1);
    EXPECT_EQ(frame(1000, {{3, kHalf}}), kNone);
    ASSERT_EQ(results(1).m_i_isOccupied, 1);
    EXPECT_EQ(frame(1500, {}), (std::vector<Raised>{{32, 3, 1, 500, 0}}));
    iServiceMonitorData d = results(1);
    EXPECT_EQ(d.m_i_isOccupied, 0);
    EXPECT_EQ(d.m_i_serviceCounter, c.after);
    // 2 s x the restored count plus 0.5 s, over the held count: 2 s within float precision.
    EXPECT_NEAR(d.m_f_avgServiceTimeSecs, 2.0f, 1e-3f);
    // A further service holds the limit too.
    frame(2000, {{4, kHalf}});
    EXPECT_EQ(frame(2100, {}), (std::vector<Raised>{{32, 4, 1, 100, 0}}));
    d = results(1);
    EXPECT_EQ(d.m_i_serviceCounter, INT32_MAX);
    EXPECT_TRUE(std::isfinite(d.m_f_avgServiceTimeSecs));
    EXPECT_GT(d.m_f_avgServiceTimeSecs, 0.0f);
  }
}

TEST_F(Service, ResultsRoundTripAndUnknownKeys) {
  ASSERT_EQ(addZone(2, 30), 1);
  const iServiceMonitorData restored{0, 12, 3.5f};
  ASSERT_EQ(zuServiceMonitor_CollectionProperty_SetElement(module, 2402, 2, &restored), 1);
  const iServiceMonitorData d = results(2);
  EXPECT_EQ(d.m_i_serviceCounter, 12);
  EXPECT_EQ(d.m_f_avgServiceTimeSecs, 3.5f);
  EXPECT_FLOAT_EQ(zone(2)->totalServiceTimeSecs, 42.0f);
  iServiceMonitorData back{};
  EXPECT_EQ(zuServiceMonitor_CollectionProperty_GetElement(module, 2402, 9, &back), -1);
  EXPECT_EQ(zuServiceMonitor_CollectionProperty_SetElement(module, 2402, 9, &restored), -1);
  // Setting the zone again restarts its results.
  ASSERT_EQ(addZone(2, 30), 1);
  EXPECT_EQ(results(2).m_i_serviceCounter, 0);
  // Deleting the zone removes its results.
  ASSERT_EQ(zuServiceMonitor_CollectionProperty_DeleteKey(module, 2401, 2), 1);
  EXPECT_EQ(zuServiceMonitor_CollectionProperty_GetElement(module, 2402, 2, &back), -1);
}

TEST_F(Service, EnabledRoundTripReadsZeroOrOne) {
  const struct {
    int32_t set;
    int32_t read;
  } cases[] = {{0, 0}, {1, 1}, {7, 1}, {-1, 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(zuServiceMonitor_SetProperty(module, 2400, &c.set), 1);
    EXPECT_EQ(data->inputData->serviceMonitorEnabled, c.set);
    int32_t back = -9;
    ASSERT_EQ(zuServiceMonitor_GetProperty(module, 2400, &back), 1);
    EXPECT_EQ(back, c.read) << c.set;
  }
}

TEST_F(Service, OffDisabledAndEmptyZonesAreNotEvaluated) {
  ASSERT_EQ(addZone(1, 0, 0), 1);
  ASSERT_EQ(addZone(2, 0, 1, 0, 0, 0, 0), 1) << "a mask without pixels is stored";
  frame(10, {{1, {0, 0, 40, 30}}});
  EXPECT_EQ(results(1).m_i_isOccupied, 0);
  EXPECT_EQ(results(2).m_i_isOccupied, 0);
  ASSERT_EQ(addZone(3, 0), 1);
  data->inputData->serviceMonitorEnabled = 0;
  frame(20, {});
  EXPECT_EQ(results(3).m_i_isOccupied, 0);
}

TEST_F(Service, HostileBoxesAreClipped) {
  ASSERT_EQ(addZone(1, 50), 1);
  const ZuRect boxes[] = {{-100, -100, 200, 200},
                          {INT32_MAX - 2, 0, INT32_MAX, 10},
                          {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                          {25, 5, -30, -30},
                          {0, 0, 0, 0}};
  for (const ZuRect& b : boxes) {
    frame(10, {{1, b, false}});
    zone(1)->isOccupied = 1;  // also the box footprint
    frame(20, {{1, b, false}});
    zone(1)->isOccupied = 0;
  }
  // The frame-wide box with foreground covers the whole zone.
  frame(30, {{1, {-100, -100, 200, 200}}});
  EXPECT_EQ(results(1).m_i_isOccupied, 1);
}

TEST_F(Service, VideoFormatAndClearDropStatesAndImages) {
  ASSERT_EQ(addZone(1, 30), 1);
  EXPECT_EQ(zuServiceMonitor_SetVideoFormat(module, data), 1);
  EXPECT_EQ(zone(1), nullptr);
  EXPECT_NE(module->footprintImage, nullptr);
  EXPECT_NE(module->occupiedImage, nullptr);
  ASSERT_EQ(addZone(1, 30), 1);
  EXPECT_EQ(zuServiceMonitor_Clear(module), 1);
  EXPECT_EQ(zone(1), nullptr);
  EXPECT_EQ(module->footprintImage, nullptr);
  int size = 0;
  EXPECT_EQ(zuServiceMonitor_CollectionProperty_GetSize(module, 2401, &size), 1);
  EXPECT_EQ(size, 1) << "the stored zone stays";
  EXPECT_EQ(zuServiceMonitor_Process(module), 1);
}

TEST(ServiceMonitorHostile, ExportedFunctions) {
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  data->commonData->internalWidth = 16;
  data->commonData->internalHeight = 12;
  data->inputData->createValueImageWidth = 16;
  data->inputData->createValueImageHeight = 16;
  zuServiceMonitor* m = nullptr;
  ASSERT_EQ(zuServiceMonitor_Create(&m), 1);
  ASSERT_EQ(zuServiceMonitor_SetVideoFormat(m, data), 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  uint8_t pixels[16 * 12] = {};
  std::memset(pixels, 255, sizeof(pixels));
  iServiceMonitorData d{};
  const int32_t one = 1;
  struct Case {
    const char* why;
    int (*call)(zuServiceMonitor*, zuAllData*, void*);
    int expected;
  };
  static iServiceMonitor good, threeChannel, badStep, noData;
  good = {1, 50, {pixels, 192, 16, 12, 16}};
  threeChannel = {1, 50, {pixels, 192, 8, 8, 24}};
  badStep = {1, 50, {pixels, 100, 16, 12, 16}};
  noData = {1, 50, {nullptr, 192, 16, 12, 16}};
  const Case cases[] = {
      {"null module process", [](zuServiceMonitor*, zuAllData*, void*) { return (int)zuServiceMonitor_Process(nullptr); }, -2},
      {"null cell set", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_SetProperty(m, 2400, nullptr); }, -2},
      {"null cell get", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_GetProperty(m, 2400, nullptr); }, -2},
      {"foreign scalar id", [](zuServiceMonitor* m, zuAllData*, void* c) { return (int)zuServiceMonitor_SetProperty(m, 2401, c); }, -6},
      {"foreign scalar get", [](zuServiceMonitor* m, zuAllData*, void* c) { return (int)zuServiceMonitor_GetProperty(m, 1203, c); }, -6},
      {"null zone record", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_CollectionProperty_SetElement(m, 2401, 1, nullptr); }, -2},
      {"null result record", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_CollectionProperty_GetElement(m, 2402, 1, nullptr); }, -2},
      {"zone without mask", [](zuServiceMonitor* m, zuAllData*, void*) { iServiceMonitor z{}; return (int)zuServiceMonitor_CollectionProperty_SetElement(m, 2401, 1, &z); }, -1},
      {"mask pixels missing", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_CollectionProperty_SetElement(m, 2401, 1, &noData); }, -1},
      {"three-channel mask", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_CollectionProperty_SetElement(m, 2401, 1, &threeChannel); }, -1},
      {"size not step x height", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_CollectionProperty_SetElement(m, 2401, 1, &badStep); }, -1},
      {"foreign collection id", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_CollectionProperty_SetElement(m, 1201, 1, &good); }, -6},
      {"good zone", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_CollectionProperty_SetElement(m, 2401, 1, &good); }, 1},
      {"negative capacity keys", [](zuServiceMonitor* m, zuAllData*, void*) { int k[2]; int n = 0; return (int)zuServiceMonitor_CollectionProperty_GetKeys(m, 2401, k, -1, &n); }, -1},
      {"delete absent key", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_CollectionProperty_DeleteKey(m, 2401, 77); }, 1},
      {"create value foreign id", [](zuServiceMonitor* m, zuAllData*, void*) { void* v = nullptr; return (int)zuServiceMonitor_CreatePropertyValue(m, 1201, &v); }, -6},
      {"create value null address", [](zuServiceMonitor* m, zuAllData*, void*) { return (int)zuServiceMonitor_CreatePropertyValue(m, 2401, nullptr); }, -2},
      {"release null value", [](zuServiceMonitor*, zuAllData*, void*) { void* v = nullptr; return (int)zuServiceMonitor_ReleasePropertyValue(2401, &v); }, 0},
      {"release null address", [](zuServiceMonitor*, zuAllData*, void*) { return (int)zuServiceMonitor_ReleasePropertyValue(2401, nullptr); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(m, data, const_cast<int32_t*>(&one)), c.expected) << c.why;
  // Results that are not numbers are refused and change nothing.
  for (float bad : {nan, inf, -inf}) {
    const iServiceMonitorData r{1, 3, bad};
    EXPECT_EQ(zuServiceMonitor_CollectionProperty_SetElement(m, 2402, 1, &r), -1);
    ASSERT_EQ(zuServiceMonitor_CollectionProperty_GetElement(m, 2402, 1, &d), 1);
    EXPECT_EQ(d.m_i_serviceCounter, 0);
    EXPECT_EQ(d.m_i_isOccupied, 0);
  }
  // Values made and released in pairs; a zone made this way is accepted.
  void* v = nullptr;
  ASSERT_EQ(zuServiceMonitor_CreatePropertyValue(m, 2401, &v), 1);
  auto* made = static_cast<iServiceMonitor*>(v);
  EXPECT_EQ(made->m_u_serviceZoneMask.size, 16u * 16u);
  EXPECT_EQ(zuServiceMonitor_CollectionProperty_GetElement(m, 2401, 1, made), 1);
  EXPECT_EQ(made->m_i_minZoneOccupationAreaPerc, 50);
  EXPECT_EQ(zuServiceMonitor_ReleasePropertyValue(2401, &v), 1);
  EXPECT_EQ(v, nullptr);
  ASSERT_EQ(zuServiceMonitor_CreatePropertyValue(m, 2402, &v), 1);
  EXPECT_EQ(zuServiceMonitor_ReleasePropertyValue(1201, &v), -6);
  EXPECT_EQ(zuServiceMonitor_ReleasePropertyValue(2402, &v), 1);
  EXPECT_EQ(zuServiceMonitor_Release(&m), 1);
  EXPECT_EQ(zuAllData_Release(&data), 1);
}

}  // namespace
