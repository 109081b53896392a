// The activity detector's properties through the engine's exported functions: the cell forms of
// 2100-2111, their hostile cells (NaN, infinities, huge values, null), the zone collections 2112
// and 2114 with broken records and masks, and the value records the host draws zones into.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "zuActivityDetector.h"
#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// Drives the detector from the host's side: a fixture holds one engine with a video format set,
// and the tests write and read properties by id, then look at the result code, the value read back
// and sometimes the stored field behind it. Scalars travel as raw 32-bit cells, so one pair of
// helpers serves int and float properties alike. Zones go in through collection 2112, and their
// computed statuses come out through 2114 under the same keys. Most of the tables depend on state
// left by earlier rows, so their order matters.
constexpr int kW = 320, kH = 240;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Cells are compared as bit patterns because a NaN is unequal even to itself, and because the int
// 2 and the float 2.0 (0x40000000) must count as different answers.
uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class ActivityProperties : public ::testing::Test {
 protected:
  // The format has to be set before a test body runs: zone statuses exist only inside a format, as
  // the last test shows.
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  }
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }
  int setCell(int id, uint32_t bits) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &bits); }
  uint32_t getCell(int id, int* result = nullptr) {
    // The start value matches no cell expected in these tests, so a getter that reports success
    // without writing still fails the comparison.
    uint32_t bits = 0xDEADBEEFu;
    const int r = zuEngineManager_ScalarProperty_GetValue(engine, id, &bits);
    if (result != nullptr) *result = r;
    return bits;
  }
  // The slot holds an untyped pointer, so the cast is right only while this slot index belongs to
  // the activity detector.
  zuActivityDetector* module() const {
    return static_cast<zuActivityDetector*>(engine->modules[ZU_SLOT_ACTIVITY_DETECTOR]);
  }
  zuEngine* engine = nullptr;
};

TEST_F(ActivityProperties, DefaultsInTheirCells) {
  // The plain numbers are int cells and the bitsOf entries are float cells; 2106 therefore reads
  // as the pattern of 2.0f although its field is an int.
  const struct {
    int id;
    uint32_t bits;
  } cases[] = {
      {2100, 0u},           {2101, 0u},           {2103, 1u},
      {2104, bitsOf(0.005f)}, {2105, bitsOf(0.12f)}, {2106, bitsOf(2.0f)},
      {2107, bitsOf(2.0f)},   {2108, bitsOf(1200.0f)}, {2109, bitsOf(1.0f)},
      {2110, bitsOf(0.9f)},   {2111, bitsOf(0.0f)},
  };
  for (const auto& c : cases) {
    int r = 0;
    EXPECT_EQ(getCell(c.id, &r), c.bits) << c.id;
    EXPECT_EQ(r, 1) << c.id;
  }
}

// 2101 and 2103 are read with the int cell they are set with.
TEST_F(ActivityProperties, ShapeRulesAndMethodMaskAreIntCellsBothWays) {
  ASSERT_EQ(setCell(2103, 8u), 1);
  EXPECT_EQ(getCell(2103), 8u) << "the int 8, not the float 8.0";
  ASSERT_EQ(setCell(2101, 1u), 1);
  EXPECT_EQ(getCell(2101), 1u);
  EXPECT_EQ(module() != nullptr ? engine->allData->inputData->prop2103 : -1, 8);
  // A work mode that writes 2101 writes the int 1, which reads back as the int 1.
  ASSERT_EQ(setCell(2101, 0u), 1);
  // 2101 was set to 0 just above, so the 1 read back can only come from the work mode.
  const int32_t mode = 2;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_WORK_MODE, &mode), 1);
  EXPECT_EQ(getCell(2101), 1u);
  EXPECT_EQ(engine->allData->inputData->prop2101, 1);
  // The same cell carried over a format change.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 0), 1);
  // The format changes from 320x240 to 640x480 here; 2103 must still hold the 8 written at the
  // start, which also shows that the work mode left it alone.
  EXPECT_EQ(getCell(2101), 1u);
  EXPECT_EQ(getCell(2103), 8u);
}

TEST_F(ActivityProperties, HostileScalarCells) {
  // Both 3.0e9 values lie outside the int range of about +/-2.147e9 yet are finite, so they test
  // clamping apart from the NaN and infinity refusals. The one called tiny is large and negative.
  const uint32_t huge = bitsOf(3.0e9f), tiny = bitsOf(-3.0e9f), big = bitsOf(1.0e30f);
  // Rows of one id build on each other, because a refused cell must leave the previous value in
  // place. For 2106: NaN keeps the default 2, -2.9 stores -2, 3.0e9 clamps to the top, and
  // infinity is then refused with the clamped value still there. Moving a row changes the expected
  // value of those after it.
  const struct {
    int id;
    uint32_t cell;
    int result;
    uint32_t after;  // the cell read back
    const char* why;
  } cases[] = {
      // Int cells take every 32 bits.
      {2100, bitsOf(kNaN), 1, bitsOf(kNaN), "2100: any int"},
      {2101, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, "2101: -1 is on"},
      {2103, 0x7FFFFFFFu, 1, 0x7FFFFFFFu, "2103: every bit"},
      // Floats: not finite refused, finite kept.
      {2104, bitsOf(kNaN), -1, bitsOf(0.005f), "2104 NaN"},
      {2104, big, 1, big, "2104 huge but finite"},
      {2105, bitsOf(kInf), -1, bitsOf(0.12f), "2105 inf"},
      {2105, bitsOf(-kInf), -1, bitsOf(0.12f), "2105 -inf"},
      {2105, bitsOf(-0.5f), 1, bitsOf(-0.5f), "2105 negative: every region marks"},
      {2110, bitsOf(kNaN), -1, bitsOf(0.9f), "2110 NaN"},
      // Float cells over ints, clamped: 2106-2108.
      {2106, bitsOf(kNaN), -1, bitsOf(2.0f), "2106 NaN"},
      {2106, bitsOf(-2.9f), 1, bitsOf(-2.0f), "2106 toward zero"},
      {2106, huge, 1, bitsOf(2147483648.0f), "2106 above the int range: clamped"},
      {2106, bitsOf(kInf), -1, bitsOf(2147483648.0f), "2106 inf"},
      {2107, tiny, 1, bitsOf(-2147483648.0f), "2107 below the int range: clamped"},
      {2107, bitsOf(-kInf), -1, bitsOf(-2147483648.0f), "2107 -inf"},
      {2108, big, 1, bitsOf(2147483648.0f), "2108 1e30: clamped"},
      {2108, bitsOf(kInf), -1, bitsOf(2147483648.0f), "2108 inf"},
      {2108, bitsOf(300.7f), 1, bitsOf(300.0f), "2108 truncated"},
      // Float cells over ints, refused beyond the range: 2109, 2111.
      {2109, huge, -1, bitsOf(1.0f), "2109 huge"},
      {2109, bitsOf(kNaN), -1, bitsOf(1.0f), "2109 NaN"},
      {2111, bitsOf(-kInf), -1, bitsOf(0.0f), "2111 -inf"},
      {2111, bitsOf(1.5f), 1, bitsOf(1.0f), "2111 truncated"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setCell(c.id, c.cell), c.result) << c.why;
    EXPECT_EQ(getCell(c.id), c.after) << c.why;
  }
  // The clamped fields hold the ends of the int range.
  EXPECT_EQ(engine->allData->inputData->prop2106, INT32_MAX);
  // The fields are checked as ints because the float cell hides the exact value: INT32_MAX needs
  // 31 significant bits and a float has 24, so it reads back as 2147483648.0f. INT32_MIN is a
  // power of two and converts exactly.
  EXPECT_EQ(engine->allData->inputData->prop2107, INT32_MIN);
  // Ids without a property, and null cells.
  for (int id : {2102, 2113, 2099, 2115}) {
    EXPECT_EQ(setCell(id, 1u), -6) << id;
    int r = 0;
    getCell(id, &r);
    EXPECT_EQ(r, -6) << id;
  }
  for (int id = 2100; id <= 2111; ++id) {
    if (id == 2102) continue;
    // A null cell gives different codes by direction: -1 when setting, -2 when getting.
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, id, nullptr), -1) << id;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, nullptr), -2) << id;
  }
  for (int id = 2100; id <= 2114; ++id) {
    float lo = 0, hi = 0;
    // No id in the range has limits to report, neither the scalars nor the collections nor the
    // gaps.
    EXPECT_EQ(zuEngineManager_Property_GetValueMinMax(id, &lo, &hi), -6) << id;
  }
}

// A module that ran with the clamped extremes: the grouping threshold of 2106 x 3 and a tree
// limit far above the tree count must neither overflow nor crash.
TEST_F(ActivityProperties, ExtremeSettingsRunWithoutFault) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3, 90);
  // The image only points at the vector's storage, so the loop below may rewrite the bytes but
  // must not resize the vector. One row takes 320 x 3 = 960 bytes.
  iImage plane{pixels.data(), static_cast<uint32_t>(pixels.size()), kW, kH, kW * 3};
  ASSERT_EQ(setCell(2100, 1u), 1);
  // The mask is 41: the object, texture and NPD methods together. A bit without a method would
  // make the step return -6.
  ASSERT_EQ(setCell(2103, 1u | 8u | 32u), 1);
  iActivityDetector zone{};
  zone.m_i_enableActivityDetector = 1;
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2112, 5, &zone), 1);
  // The first round clamps both settings to INT32_MAX, the second to INT32_MIN.
  for (uint32_t cell : {bitsOf(3.0e9f), bitsOf(-3.0e9f)}) {
    ASSERT_EQ(setCell(2106, cell), 1);
    ASSERT_EQ(setCell(2108, cell), 1);
    // Finite, so it is accepted, and so low that the score threshold holds back no region; the
    // later stages then get whatever the texture method finds.
    ASSERT_EQ(setCell(2105, bitsOf(-1.0e30f)), 1);
    uint32_t t = 0;
    for (int i = 0; i < 15; ++i) {
      // Each frame adds 31 to every byte modulo 256, so the whole picture changes: byte 0 goes 0,
      // 31, 62 and reaches 279 & 255 = 23 in frame 9.
      for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<uint8_t>((p * 7 + i * 31) & 255);
      t += 40;
      ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
    }
    // Starting at 9, outside the statuses 0 to 2, makes an unwritten record fail the range check.
    iActivityDetectorData d{9};
    EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, 5, &d), 1);
    EXPECT_LE(d.m_e_activityStatus, 2u);
  }
}

TEST_F(ActivityProperties, HostileZoneRecords) {
  std::vector<uint8_t> maskPixels(static_cast<size_t>(16) * 12, 0);
  maskPixels[4] = 1;
  struct Case {
    iActivityDetector zone;
    int result;
    const char* why;
  };
  const iImage good{maskPixels.data(), 16 * 12, 16, 12, 16};
  // Each broken mask differs from the good one in what its text names. The good one needs 16 x 12
  // = 192 bytes, so 191 is one short; a width of 8 with a step of 16 implies two bytes per pixel.
  const Case cases[] = {
      {{1, 0, {}}, 1, "no mask: the whole frame"},
      {{1, 1, good}, 1, "a 16 x 12 mask"},
      {{1, 1, {}}, -1, "mask switched on but empty"},
      {{1, 1, {nullptr, 16 * 12, 16, 12, 16}}, -1, "no pixels"},
      {{1, 1, {maskPixels.data(), 16 * 12 - 1, 16, 12, 16}}, -1, "size below width x height"},
      {{1, 1, {maskPixels.data(), 16 * 12, 16, 12, 8}}, -1, "step below the width"},
      {{1, 1, {maskPixels.data(), 16 * 12, 0xFFFFFFFFu, 12, 16}}, -1, "a huge width"},
      {{1, 1, {maskPixels.data(), 16 * 12, 8, 12, 16}}, -1, "two bytes per pixel"},
      {{1, 1, {maskPixels.data(), 16 * 12, 16, 0, 16}}, -1, "no rows"},
      {{0, 1, good}, 1, "switched off: stored all the same"},
      {{-7, -3, good}, 1, "any non-zero int switches on"},
  };
  // The key advances for refused rows too, so it is 100 plus the row index. The accepted rows end
  // up under 100, 101, 109 and 110, which the later checks rely on.
  int key = 100;
  for (const Case& c : cases) {
    EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2112, key, &c.zone), c.result)
        << c.why;
    iActivityDetectorData d{9};
    // A refused zone must leave no status entry either, so its key answers -1 like one that was
    // never set.
    EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, key, &d),
              c.result == 1 ? 1 : -1)
        << c.why;
    if (c.result == 1) {
      EXPECT_EQ(d.m_e_activityStatus, 0u) << c.why;
    }
    ++key;
  }
  int size = -1;
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2112, &size), 1);
  EXPECT_EQ(size, 4) << "refused records are not stored";
  // A stored zone reads back with its mask resized into the caller's.
  std::vector<uint8_t> back(8 * 6, 7);
  // The caller supplies the buffer and its size. It is filled with 7 beforehand, so the 0 expected
  // at index 0 proves that the background was written as well as the marked pixel.
  iActivityDetector out{0, 0, {back.data(), 8 * 6, 8, 6, 8}};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2112, 101, &out), 1);
  EXPECT_EQ(out.m_i_enableActivityDetector, 1);
  EXPECT_EQ(out.m_i_zoneMaskEnabled, 1);
  EXPECT_EQ(back[2], 1) << "pixel 4 of 16 lands on pixel 2 of 8 (nearest: 2 x 16 / 8)";
  EXPECT_EQ(back[0], 0);
  // Records and ids the collections refuse.
  const iActivityDetector zone{1, 0, {}};
  const iActivityDetectorData data{2};
  // A missing record gives -2, whereas a record with bad contents gave -1 above.
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2112, 1, nullptr), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2114, 1, &data), -6)
      << "statuses are computed";
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2113, 1, &zone), -6);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2112, 999, &out), -1)
      << "absent key";
  iActivityDetectorData d{9};
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, 999, &d), -1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, 1, nullptr), -2);
  std::vector<uint8_t> wide(8 * 6 * 2, 0);
  iActivityDetector twoBytes{0, 0, {wide.data(), 8 * 6 * 2, 8, 6, 16}};
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2112, 101, &twoBytes), -1)
      << "a caller mask of two bytes per pixel";
  int keys[8] = {};
  int n = -1;
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2112, keys, 8, &n), 1);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(keys[0], 100);
  EXPECT_EQ(keys[3], 110);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2112, keys, -1, &n), -1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2112, nullptr, 8, &n), -2);
  // 2114 has no keys of its own to remove; its entries come and go with the zones of 2112.
  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 2114, 100), -6);
  EXPECT_EQ(zuEngineManager_CollectionProperty_ClearKeys(engine, 2114), -6);
  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 2112, 12345), 1) << "absent";
  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 2112, 100), 1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, 100, &d), -1)
      << "the state goes with its zone";
  EXPECT_EQ(zuEngineManager_CollectionProperty_ClearKeys(engine, 2112), 1);
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2112, &size), 1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, 101, &d), -1);
}

TEST_F(ActivityProperties, ValueRecordsOfTheCollections) {
  const int32_t w = 40, h = 30;
  // These sizes must be set before the record is created, since they give its mask the 40x30 shape
  // instead of the frame's 320x240.
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_CREATE_VALUE_IMAGE_WIDTH, &w), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_CREATE_VALUE_IMAGE_HEIGHT, &h), 1);
  void* value = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 2112, &value), 1);
  auto* zone = static_cast<iActivityDetector*>(value);
  EXPECT_EQ(zone->m_i_enableActivityDetector, 0);
  EXPECT_EQ(zone->m_i_zoneMaskEnabled, 0);
  ASSERT_NE(zone->m_u_zoneMask.data, nullptr);
  EXPECT_EQ(zone->m_u_zoneMask.width, 40u);
  EXPECT_EQ(zone->m_u_zoneMask.height, 30u);
  EXPECT_GE(zone->m_u_zoneMask.size, 40u * 30u);
  for (uint32_t i = 0; i < 40u * 30u; ++i) ASSERT_EQ(zone->m_u_zoneMask.data[i], 0) << i;
  // The host draws its zone into the record and sets it.
  zone->m_i_enableActivityDetector = 1;
  zone->m_i_zoneMaskEnabled = 1;
  zone->m_u_zoneMask.data[0] = 255;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2112, 1, zone), 1);
  // Release takes the address of the pointer and nulls it, but the typed alias zone keeps the old
  // address and must not be used from here on.
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2112, &value), 1);
  EXPECT_EQ(value, nullptr);
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 2114, &value), 1);
  EXPECT_EQ(static_cast<iActivityDetectorData*>(value)->m_e_activityStatus, 0u);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2114, &value), 1);
  // An empty slot answers 0, while a null address of the slot answers -2.
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2114, &value), 0) << "already released";
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2114, nullptr), -2);
  EXPECT_EQ(zuEngineManager_CreatePropertyValue(engine, 2112, nullptr), -2);
  EXPECT_EQ(zuEngineManager_CreatePropertyValue(nullptr, 2112, &value), -2);
  EXPECT_EQ(zuActivityDetector_CreatePropertyValue(module(), 2113, &value), -6);
  EXPECT_EQ(zuActivityDetector_ReleasePropertyValue(2113, &value), -6);
}

// After the engine's Clear the settings stay and come back with the next format.
TEST_F(ActivityProperties, SettingsAndZonesOutliveClear) {
  ASSERT_EQ(setCell(2100, 1u), 1);
  ASSERT_EQ(setCell(2108, bitsOf(77.0f)), 1);
  const iActivityDetector zone{1, 0, {}};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2112, 3, &zone), 1);
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);
  EXPECT_EQ(getCell(2108), bitsOf(77.0f));
  iActivityDetectorData d{9};
  // The record starts at 9 and the code is 0, not the -1 of an absent key, so a host can tell a
  // missing format from a missing zone.
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, 3, &d), 0)
      << "no zone state outside a format";
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  EXPECT_EQ(getCell(2100), 1u);
  EXPECT_EQ(getCell(2108), bitsOf(77.0f));
  // Only the format was set again, not the zone, so finding key 3 shows that the zone's settings
  // were kept through Clear and its state rebuilt.
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, 3, &d), 1)
      << "the zone is set again with the format";
}

}  // namespace
