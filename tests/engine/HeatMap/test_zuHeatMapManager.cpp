// The heat map on a fixture: objects painted into the 16-bit label image of a 40 x 30 internal
// frame, an input frame of 80 x 60, and the engine clock set by the test.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "HeatMap/zuHeatMapManager.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

struct Obj {
  int id;
  ZuRect box;  // painted over rows y..y+h-1, columns x..x+w-1 (clipped)
  uint32_t flags = kZuObjectConfirmed;
};

// The two host buffers of a read, of any shape.
struct OutBuffers {
  OutBuffers(uint32_t w, uint32_t h, uint32_t step) : time(step * h, 0xEE), obj(step * h, 0xEE) {
    out.m_p_timeData = {time.data(), static_cast<uint32_t>(time.size()), w, h, step};
    out.m_p_objData = {obj.data(), static_cast<uint32_t>(obj.size()), w, h, step};
  }
  uint32_t timeAt(int x, int y) const { return cell(time, x, y); }
  uint32_t objAt(int x, int y) const { return cell(obj, x, y); }
  uint32_t cell(const std::vector<uint8_t>& b, int x, int y) const {
    uint32_t v;
    std::memcpy(&v, b.data() + y * out.m_p_timeData.step + x * 4, 4);
    return v;
  }
  std::vector<uint8_t> time, obj;
  iHeatMapOutData out{};
};

class HeatMap : public ::testing::Test {
 protected:
  static constexpr int W = 40, H = 30, IW = 80, IH = 60;
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    zuCommonData* c = data->commonData;
    c->internalWidth = W;
    c->internalHeight = H;
    data->inputData->width = IW;
    data->inputData->height = IH;
    data->inputData->prop10003 = 25;
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    ASSERT_EQ(zuHeatMapManager_Create(&module), 1);
    ASSERT_EQ(zuHeatMapManager_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuHeatMapManager_SetVideoFormat(module, data), 1);
    data->inputData->heatmapEnabled = 1;
  }
  void TearDown() override {
    EXPECT_EQ(zuHeatMapManager_Release(&module), 1);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  int setInput(int key, int interval, int enable = 1) {
    const iHeatMapInData in{enable, interval};
    return zuHeatMapManager_CollectionProperty_SetElement(module, 10201, key, &in);
  }
  zuHeatMapElement* element(int key = 1) {
    return static_cast<zuHeatMapElement*>(zuZoneStates_Find(&module->elements, key));
  }
  void frame(uint32_t now, const std::vector<Obj>& objs) {
    zuCommonData* c = data->commonData;
    c->clock.nowMs = now;
    zuObjectList_RemoveAll(c->objectList);
    std::memset(c->objectLabels->imageData, 0, static_cast<size_t>(c->objectLabels->widthStep) * H);
    for (const Obj& ob : objs) {
      zuObject o;
      std::memset(&o, 0, sizeof(o));
      o.id = ob.id;
      o.flags = ob.flags;
      o.blob.box = ob.box;
      for (int64_t y = ob.box.y; y < int64_t{ob.box.y} + ob.box.height; ++y)
        for (int64_t x = ob.box.x; x < int64_t{ob.box.x} + ob.box.width; ++x)
          if (x >= 0 && x < W && y >= 0 && y < H)
            reinterpret_cast<uint16_t*>(c->objectLabels->imageData +
                                        y * c->objectLabels->widthStep)[x] =
                static_cast<uint16_t>(ob.id + 1);
      EXPECT_EQ(zuObjectList_Add(c->objectList, &o), 1);
    }
    EXPECT_EQ(zuHeatMapManager_Process(module), 1);
  }
  uint32_t timeCell(int x, int y, int key = 1) { return element(key)->timeMap[y * W + x]; }
  uint32_t objCell(int x, int y, int key = 1) { return element(key)->objectMap[y * W + x]; }
  int read(OutBuffers* b, int key = 1) {
    return zuHeatMapManager_CollectionProperty_GetElement(module, 10202, key, &b->out);
  }
  zuAllData* data = nullptr;
  zuHeatMapManager* module = nullptr;
};

TEST_F(HeatMap, TimeAccumulatesOverFramesAndAfterAClockStep) {
  ASSERT_EQ(setInput(1, 0), 1);
  const Obj a{3, {10, 10, 5, 5}};
  frame(1000, {a});  // the first update starts the clock
  EXPECT_EQ(timeCell(12, 12), 0u);
  frame(1040, {a});
  frame(1080, {a});
  EXPECT_EQ(timeCell(12, 12), 80u);
  EXPECT_EQ(timeCell(14, 14), 80u);
  EXPECT_EQ(timeCell(15, 15), 0u);  // not the object's pixel
  EXPECT_EQ(timeCell(0, 0), 0u);
  // A jump of the clock adds one frame interval (1000 / 25).
  frame(60000, {a});
  EXPECT_EQ(timeCell(12, 12), 120u);
  // Backwards too.
  frame(500, {a});
  EXPECT_EQ(timeCell(12, 12), 160u);
}

TEST_F(HeatMap, UpdatesAreGatedByTheInterval) {
  ASSERT_EQ(setInput(1, 100), 1);
  const Obj a{3, {10, 10, 5, 5}};
  frame(1000, {a});
  frame(1040, {a});
  frame(1100, {a});  // 100 ms: not more than the interval
  EXPECT_EQ(timeCell(12, 12), 0u);
  frame(1120, {a});
  EXPECT_EQ(timeCell(12, 12), 120u);
  frame(1200, {a});
  EXPECT_EQ(timeCell(12, 12), 120u);
  // A long interval counts its own length, not one frame interval.
  ASSERT_EQ(setInput(2, 60000), 1);
  frame(2000, {a});
  frame(62040, {a});
  EXPECT_EQ(timeCell(12, 12, 2), 60000u);
  // Disabled elements are not updated.
  ASSERT_EQ(setInput(3, 0, 0), 1);
  frame(63000, {a});
  frame(63040, {a});
  EXPECT_EQ(timeCell(12, 12, 3), 0u);
}

TEST_F(HeatMap, CellsSaturateAndBoxesAreClipped) {
  ASSERT_EQ(setInput(1, 0), 1);
  element()->timeMap[12 * W + 12] = 2147483600u;
  const Obj a{3, {10, 10, 5, 5}};
  frame(1000, {a});
  frame(1040, {a});
  frame(1080, {a});
  EXPECT_EQ(timeCell(12, 12), 2147483647u);
  // A box touching the right and bottom edges still counts its pixels inside.
  const Obj edge{4, {35, 25, 5, 5}};
  frame(1120, {edge});
  frame(1160, {edge});
  EXPECT_EQ(timeCell(39, 29), 80u);
  const Obj outside{5, {INT_MAX - 3, -100, 50, 50}};
  frame(1200, {outside});  // nothing inside: no crash, nothing added
  EXPECT_EQ(timeCell(39, 0), 0u);
}

TEST_F(HeatMap, FinishedTracksAddOnceToTheObjectMap) {
  ASSERT_EQ(setInput(1, 0), 1);
  frame(1000, {{3, {10, 10, 16, 16}}});
  frame(1040, {{3, {10, 10, 16, 16}}});
  // Moved by one column: overlap 15 x 16 = 240 > 7/8 of 256: no new box.
  frame(1080, {{3, {11, 10, 16, 16}}});
  EXPECT_EQ(element()->tracks->count, 1);
  zuHeatMapTrack* t = reinterpret_cast<zuHeatMapTrack*>(element()->tracks->data);
  EXPECT_EQ(t->boxes->count, 1);
  frame(1120, {{3, {20, 10, 16, 16}}});
  EXPECT_EQ(t->boxes->count, 2);
  OutBuffers b(IW, IH, IW * 4);
  ASSERT_EQ(read(&b), 1);
  EXPECT_EQ(b.objAt(24, 24), 0u);  // not finished yet
  frame(1160, {{3, {20, 10, 16, 16}, kZuObjectFinished}});
  ASSERT_EQ(read(&b), 1);
  // Input (2x, 2y) is internal (x, y): (12, 12) lies in the first box only, (30, 12) in the
  // second only, (22, 12) in both and still counts once.
  EXPECT_EQ(b.objAt(24, 24), 1u);
  EXPECT_EQ(b.objAt(60, 24), 1u);
  EXPECT_EQ(b.objAt(44, 24), 1u);
  EXPECT_EQ(b.objAt(0, 0), 0u);
  EXPECT_EQ(element()->tracks->count, 0);
  ASSERT_EQ(read(&b), 1);  // a second read: same map
  EXPECT_EQ(b.objAt(24, 24), 1u);
  // The time map, resized by nearest neighbour: input (25, 25) is internal (12, 12).
  EXPECT_EQ(b.timeAt(25, 25), timeCell(12, 12));
  EXPECT_EQ(b.timeAt(79, 59), timeCell(39, 29));
}

TEST_F(HeatMap, TracksOfVanishedObjectsAreFoldedAtTheNextUpdate) {
  ASSERT_EQ(setInput(1, 0), 1);
  for (int i = 0; i < 500; ++i)
    frame(1000 + 40 * static_cast<uint32_t>(i), {{i % 60000, {i % 30, 5, 4, 4}}});
  EXPECT_LE(element()->tracks->count, 1);  // every earlier object vanished
  // Column 1 lies in the inclusive boxes of x = 0 and 1; the first frame only starts the
  // clock and the last object is still listed.
  uint32_t expected = 0;
  for (int i = 1; i < 499; ++i) expected += (i % 30) <= 1 ? 1 : 0;
  EXPECT_EQ(objCell(1, 6), expected);
}

TEST_F(HeatMap, ReadsRefuseBuffersThatDoNotFit) {
  ASSERT_EQ(setInput(1, 0), 1);
  frame(1000, {{3, {10, 10, 5, 5}}});
  frame(1040, {{3, {10, 10, 5, 5}}});
  const struct {
    const char* name;
    uint32_t w, h, step;
    int shrink;  // bytes taken off the size
    bool nullData;
  } cases[] = {{"narrow", IW - 1, IH, IW * 4, 0, false}, {"short", IW, IH - 1, IW * 4, 0, false},
               {"wide", IW + 1, IH, (IW + 1) * 4, 0, false}, {"small step", IW, IH, IW * 4 - 1, 0, false},
               {"small size", IW, IH, IW * 4, 1, false},   {"null", IW, IH, IW * 4, 0, true}};
  for (const auto& c : cases) {
    OutBuffers b(c.w, c.h, c.step);
    b.out.m_p_objData.size -= c.shrink;
    if (c.nullData) b.out.m_p_timeData.data = nullptr;
    EXPECT_EQ(read(&b), -1) << c.name;
    for (uint8_t v : b.obj) ASSERT_EQ(v, 0xEE) << c.name;
  }
  OutBuffers padded(IW, IH, IW * 4 + 12);
  EXPECT_EQ(read(&padded), 1);
  EXPECT_EQ(padded.cell(padded.time, 24, 24), 40u);
  // Buffers at an odd address get the same cells.
  OutBuffers odd(IW, IH + 1, IW * 4);
  odd.out.m_p_timeData.data += 1;
  odd.out.m_p_timeData.height = IH;
  odd.out.m_p_timeData.size -= 1;
  odd.out.m_p_objData.height = IH;
  EXPECT_EQ(read(&odd), 1);
  for (int y = 0; y < IH; ++y)
    for (int x = 0; x < IW; ++x) {
      uint32_t v;
      std::memcpy(&v, odd.time.data() + 1 + y * IW * 4 + x * 4, 4);
      ASSERT_EQ(v, padded.cell(padded.time, x, y)) << x << "," << y;
    }
  OutBuffers none(IW, IH, IW * 4);
  EXPECT_EQ(read(&none, 9), 0);  // a key without element: zero maps, the buffers stay the host's
  EXPECT_EQ(none.out.m_p_timeData.data, none.time.data());
  EXPECT_EQ(none.objAt(5, 5), 0u);
  EXPECT_EQ(zuHeatMapManager_CollectionProperty_GetElement(module, 10202, 1, nullptr), -2);
  const iHeatMapInData negative{1, -1};
  EXPECT_EQ(zuHeatMapManager_CollectionProperty_SetElement(module, 10201, 1, &negative), -1);
  EXPECT_NE(element(), nullptr);  // the element stays
  EXPECT_EQ(zuHeatMapManager_CollectionProperty_SetElement(module, 10202, 1, &negative), -6);
  EXPECT_EQ(zuHeatMapManager_Process(nullptr), -2);
}

}  // namespace
