// The property exports on a live instance: default reads over every scalar, the conversion
// classes, the special cases, texts, images, values, arrays, collections and work modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngine.h"
#include "zuPropertyValues.h"
#include "zuWorkerTeam.h"
#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_simd.h"
#include "zuengine/zuEngineManager.h"

namespace {

// A fresh instance per test with a 640x480 BGR format at the 160x120 preset.
class Properties : public ::testing::Test {
 protected:
  // Builds the state the tests start from. The last argument of SetVideoFormat is the scale
  // preset, which reads back as property 10006. Preset 2 turns 640x480 into 160x120, a factor of
  // 4, and many expected numbers below rest on that. The asserts stop a test here if the instance
  // or format cannot be made, since the helpers dereference engine without a check.
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 2), 1);
    simdBefore = zuSimd_GetEnabled();
  }
  // Runs even after a failed assert in SetUp or in a test body. The SIMD switch is read and
  // written without an engine argument, so releasing the instance does not bring it back, and a
  // test that turns it off would change the tests after it. Release takes the address of the
  // pointer and must report 1.
  void TearDown() override {
    zuSimd_SetEnabled(simdBefore);
    EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  }
  // Borrowed pointers into the instance, looked up again on each call. Tests use them to check a
  // stored field directly where the property exports would show only the converted value. Do not
  // keep the result across a call that replaces or clears the engine's data.
  zuInputData* live() const { return engine->allData->inputData; }
  zuCommonData* common() const { return engine->allData->commonData; }

  // The same value parameter takes float, int, image and text pointers in this suite, so the id
  // alone tells the export how to read the bytes. A caller must choose the helper that fits the
  // cell of the id: setI on a float cell would pass an integer bit pattern to be read as a float.
  int setF(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  int setI(int id, int32_t v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  // The start value of -777 makes a read that reports 1 without writing show up in the caller's
  // comparison. The check is an EXPECT because the fatal ASSERT form can be used only in functions
  // returning void. A failed read is therefore recorded and the test goes on with -777.
  float getF(int id) {
    float v = -777.0f;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), 1) << id;
    return v;
  }
  int32_t getI(int id) {
    int32_t v = -777;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), 1) << id;
    return v;
  }

  zuEngine* engine = nullptr;
  // TearDown writes this value back even when SetUp stopped before reading the real switch, so it
  // needs a usable start value.
  int simdBefore = 1;
};

// An 8-bit host image of its own.
struct HostImage {
  // Rows are packed, so step is width times channels and size is step times height. A 20x10 image
  // of 3 channels has step 60 and size 600. The first factor is widened to size_t so that the
  // product is not formed in 32 bits.
  HostImage(uint32_t w, uint32_t h, uint32_t channels, uint8_t fill = 0)
      : bytes(static_cast<size_t>(w) * h * channels, fill) {
    img.data = bytes.data();
    img.width = w;
    img.height = h;
    img.step = w * channels;
    img.size = static_cast<uint32_t>(bytes.size());
  }
  // Owns the pixels that img.data points at. Resizing it may move the buffer and leave img.data
  // dangling, and copying the struct would leave the copy's img pointing at the source's pixels.
  // Copying img alone shares the buffer, which several tests use to hand one image to a record.
  std::vector<uint8_t> bytes;
  iImage img{};
};

// --- defaults ------------------------------------------------------------------------------------

struct PublishedDefault {
  int id;
  char cell;          // 'F' float cell, 'I' int cell
  const char* value;  // as published; "-" none
};

// Each row drives one default read. The value text is a number, "-" where the read must be
// refused, or "scene model" for ids served by the model. The cell letter decides how the four
// returned bytes are compared, and it has to be right: the float 1 and the int 1 have different
// bit patterns, so a wrong letter fails even when the default is correct.
const PublishedDefault kDefaults[] = {
    {10006, 'I', "0"},
    {10019, 'F', "0"},
    {10008, 'F', "1"},
    {10003, 'F', "25"},
    {10000, 'F', "0"},
    {903, 'I', "16"},
    {904, 'I', "16"},
    {1105, 'I', "2"},
    {1118, 'I', "255"},
    {1119, 'F', "scene model"},
    {1120, 'F', "scene model"},
    {10010, 'I', "2"},
    {10013, 'I', "0"},
    {10014, 'I', "0"},
    {10015, 'F', "0"},
    {10016, 'F', "0"},
    {10018, 'F', "0"},
    {10021, 'I', "0"},
    {10024, 'I', "0"},
    {10300, 'I', "-"},
    {10301, 'I', "-"},
    {10302, 'I', "-"},
    {10303, 'I', "-"},
    {216, 'I', "1"},
    {900, 'I', "0"},
    {10030, 'I', "1"},
    {10031, 'I', "-"},
    {10101, 'F', "0"},
    {800, 'F', "0"},
    {801, 'F', "0"},
    {803, 'F', "1"},
    {2000, 'F', "0"},
    {2001, 'F', "0"},
    {10026, 'F', "0"},
    {101, 'F', "80"},
    {102, 'F', "0"},
    {103, 'I', "0"},
    {109, 'F', "0"},
    {114, 'F', "0"},
    {121, 'F', "0"},
    {122, 'F', "1"},
    {123, 'F', "60"},
    {155, 'F', "0"},
    {158, 'F', "1"},
    {159, 'F', "0"},
    {160, 'I', "0"},
    {161, 'F', "4"},
    {162, 'F', "2"},
    {201, 'F', "2000"},
    {202, 'I', "0"},
    {203, 'I', "1"},
    {204, 'F', "0"},
    {205, 'F', "2000"},
    {206, 'F', "2"},
    {209, 'I', "1"},
    {211, 'I', "1"},
    {213, 'I', "1"},
    {214, 'F', "60"},
    {215, 'F', "0"},
    {217, 'F', "0"},
    {218, 'F', "0"},
    {219, 'F', "1"},
    {220, 'F', "100"},
    {221, 'F', "0"},
    {222, 'F', "0"},
    {223, 'I', "0"},
    {224, 'F', "5000"},
    {225, 'F', "600"},
    {226, 'F', "0"},
    {228, 'F', "0"},
    {229, 'F', "10"},
    {230, 'F', "3000"},
    {231, 'F', "1"},
    {232, 'F', "3"},
    {233, 'F', "1"},
    {234, 'F', "500"},
    {10007, 'F', "-"},
    {10011, 'F', "0"},
    {128, 'I', "0"},
    {129, 'F', "50"},
    {130, 'F', "1"},
    {131, 'I', "1"},
    {132, 'I', "1"},
    {133, 'F', "1"},
    {134, 'I', "1"},
    {210, 'F', "60"},
    {212, 'I', "1"},
    {301, 'F', "0"},
    {302, 'F', "1"},
    {303, 'F', "1"},
    {304, 'F', "50"},
    {305, 'F', "20"},
    {311, 'F', "0"},
    {312, 'F', "0"},
    {313, 'F', "0"},
    {314, 'F', "0"},
    {317, 'F', "0"},
    {318, 'F', "1"},
    {402, 'F', "0"},
    {456, 'F', "0"},
    {476, 'F', "0"},
    {478, 'F', "1"},
    {403, 'F', "1"},
    {404, 'F', "0.6"},
    {405, 'F', "1"},
    {406, 'F', "6"},
    {407, 'F', "13"},
    {408, 'F', "0.2"},
    {421, 'F', "10"},
    {422, 'F', "100"},
    {423, 'F', "10"},
    {424, 'F', "100"},
    {429, 'F', "1"},
    {430, 'F', "0"},
    {431, 'F', "30"},
    {432, 'F', "15"},
    {433, 'F', "0"},
    {434, 'F', "35"},
    {435, 'F', "20"},
    {436, 'F', "0"},
    {437, 'F', "0"},
    {438, 'F', "0.001"},
    {439, 'F', "0"},
    {440, 'F', "0.1"},
    {441, 'F', "10"},
    {442, 'F', "0"},
    {443, 'F', "0"},
    {444, 'F', "0"},
    {445, 'F', "0"},
    {447, 'F', "0"},
    {448, 'F', "0"},
    {449, 'F', "90"},
    {450, 'F', "100"},
    {451, 'F', "0"},
    {452, 'F', "1"},
    {453, 'F', "100"},
    {454, 'F', "0"},
    {455, 'F', "0"},
    {462, 'F', "0"},
    {463, 'F', "0"},
    {464, 'F', "0"},
    {465, 'F', "1"},
    {467, 'I', "0"},
    {470, 'I', "0"},
    {471, 'F', "1"},
    {475, 'F', "0.1"},
    {477, 'F', "0"},
    {479, 'I', "1"},
    {480, 'I', "1"},
    {481, 'I', "1"},
    {482, 'I', "1"},
    {483, 'F', "0.45"},
    {484, 'F', "0.15"},
    {400, 'F', "0.5"},
    {401, 'F', "150"},
    {500, 'F', "1"},
    {501, 'F', "1"},
    {502, 'F', "1"},
    {504, 'F', "0.5"},
    {506, 'F', "2500"},
    {507, 'I', "1"},
    {508, 'F', "1"},
    {509, 'F', "0"},
    {510, 'F', "0"},
    {511, 'F', "1"},
    {512, 'F', "1"},
    {513, 'F', "250"},
    {516, 'F', "0"},
    {519, 'F', "0"},
    {520, 'F', "0"},
    {521, 'F', "0"},
    {522, 'F', "0"},
    {525, 'F', "0"},
    {526, 'F', "0"},
    {527, 'I', "-"},
    {1004, 'I', "1"},
    {1000, 'F', "0"},
    {1001, 'F', "1"},
    {1002, 'F', "3"},
    {1003, 'I', "0"},
    {1005, 'F', "3"},
    {600, 'F', "0"},
    {602, 'F', "0"},
    {604, 'F', "1"},
    {530, 'I', "0"},
    {534, 'I', "0"},
    {1100, 'I', "0"},
    {1101, 'F', "2"},
    {1102, 'F', "5"},
    {1103, 'F', "0"},
    {1104, 'F', "1"},
    {1114, 'I', "0"},
    {1115, 'I', "0"},
    {1117, 'F', "1.9"},
    {1203, 'F', "10"},
    {1204, 'I', "0"},
    {1205, 'I', "0"},
    {1332, 'I', "0"},
    {1500, 'F', "0"},
    {1503, 'I', "0"},
    {1504, 'F', "5 s (held as 5000 ms)"},
    {1505, 'F', "50"},
    {1506, 'F', "5"},
    {1700, 'I', "0"},
    {1706, 'I', "1"},
    {1801, 'I', "0"},
    {1901, 'F', "0"},
    {2200, 'I', "0"},
    {2400, 'I', "0"},
    {10200, 'I', "0"},
    {1401, 'I', "0"},
    {1406, 'I', "0"},
    {1407, 'I', "2"},
    {1408, 'I', "1"},
    {1409, 'I', "0"},
    {1410, 'I', "130"},
    {1411, 'I', "0"},
    {1412, 'F', "2147483"},
    {1413, 'F', "0.9"},
    {1416, 'F', "0"},
    {1417, 'F', "2"},
    {1418, 'F', "1.2"},
    {1419, 'F', "3"},
    {1420, 'F', "2.5"},
    {1423, 'F', "16"},
    {1424, 'F', "0"},
    {1426, 'F', "3"},
    {1427, 'I', "1"},
    {1428, 'F', "50"},
    {1429, 'F', "1"},
    {2300, 'I', "0"},
    {2301, 'I', "0"},
    {2303, 'I', "1"},
    {2305, 'F', "200"},
    {2306, 'F', "1"},
    {2307, 'F', "20"},
    {2310, 'F', "2"},
    {2311, 'F', "2"},
    {2312, 'F', "0"},
    {1600, 'I', "0"},
    {1602, 'F', "85"},
    {1605, 'I', "1"},
    {2100, 'I', "0"},
    {2101, 'I', "0"},
    {2103, 'I', "1"},
    {2104, 'F', "0.005"},
    {2105, 'F', "0.12"},
    {2106, 'F', "2"},
    {2107, 'F', "2"},
    {2108, 'F', "1200"},
    {2109, 'F', "1"},
    {2110, 'F', "0.9"},
    {2111, 'F', "0"},
    {2514, 'I', "0"},
    {2515, 'F', "0"},
    {2517, 'I', "0"},
    {2518, 'F', "0"},
    {2527, 'I', "0"},
    {2528, 'I', "5000"},
    {2529, 'F', "0"},
    {2530, 'F', "0.99"},
};

// Scalars the scene model keeps (1119, 1120): read live from the model, 0 until set.
const std::set<int> kServedByModel = {1119, 1120};

// Reads each table row through one raw 32-bit cell and compares it by the row's kind. The three
// live values set first differ from their defaults (33 against 80, 9 against 3, 5 against 0), so
// an export that answered from the live block would fail on those rows. The last two reads prove
// that fetching defaults did not disturb what was set.
TEST_F(Properties, DefaultReadsMatchThePublishedDefaults) {
  // Change live values so that a read of the live block would show.
  ASSERT_EQ(setF(101, 33.0f), 1);
  ASSERT_EQ(setF(1002, 9.0f), 1);
  ASSERT_EQ(setI(1406, 5), 1);
  for (const PublishedDefault& d : kDefaults) {
    const std::string text = d.value;
    // A recognisable pattern rather than zero, because so many defaults are 0: with a zeroed cell,
    // an export that returned 1 and wrote nothing would pass most rows.
    uint32_t cell = 0xDEADBEEFu;
    const int r = zuEngineManager_Property_GetValueByDefault(engine, d.id, &cell);
    // Tested before the text is looked at, because the text of these rows is not a number and
    // strtod would turn it into 0. The model has no value set yet, so all four bytes must be zero.
    if (kServedByModel.count(d.id) != 0) {
      EXPECT_EQ(r, 1) << d.id;
      EXPECT_EQ(cell, 0u) << d.id;
      continue;
    }
    if (text == "-") {
      // No default: computed values give -6; the input size reads the defaults block's plane
      // header, which does not exist (-2).
      EXPECT_EQ(r, d.id == 10302 || d.id == 10303 ? -2 : -6) << d.id;
      continue;
    }
    if (text == "scene model") continue;
    ASSERT_EQ(r, 1) << d.id;
    const double expected = std::strtod(text.c_str(), nullptr);  // "5 s (...)" reads 5
    if (d.cell == 'F') {
      float f;
      std::memcpy(&f, &cell, 4);
      // The comparison is exact. The decimal text goes through double to the nearest float, so a
      // default published as 0.6 must be stored as that float, and one computed in some other way
      // and off by a bit would fail.
      EXPECT_EQ(f, static_cast<float>(expected)) << d.id;
    } else {
      int32_t i;
      std::memcpy(&i, &cell, 4);
      EXPECT_EQ(i, static_cast<int32_t>(expected)) << d.id;
    }
  }
  // The live block is back in place.
  EXPECT_EQ(getF(101), 33.0f);
  EXPECT_EQ(getF(1002), 9.0f);
}

// Separates the two refusal codes of a default read. The answer is -6 when the id has no default
// to give, which covers views, computed values, typed but unserved ids and unknown ids. It is -2
// when something needed is absent: the engine, the destination, or the plane header behind 10302
// and 10303.
TEST_F(Properties, DefaultReadRefusals) {
  HostImage img(16, 12, 1);
  int32_t v = 0;
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 10001, &img.img), -6);
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 10020, &img.img), -6);
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 10002, &img.img), -6);
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 10025, &img.img), -6);
  // The defaults block has no plane headers.
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 10302, &v), -2);
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 10303, &v), -2);
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 99, &v), -6);
  // These ids mix computed scalars with record values, so the loop passes an image record instead
  // of a 4-byte cell as the destination. All of them must answer -6, whatever shape their value
  // has.
  for (int id : {10300, 10301, 10031, 10007, 1502, 1604, 1902, 10005})
    EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, id, &img.img), -6) << id;
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 527, &v), -6);
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 101, nullptr), -2);
  EXPECT_EQ(zuEngineManager_Property_GetValueByDefault(nullptr, 101, &v), -2);
  // Values a module keeps are read live.
  ASSERT_EQ(setI(1801, 1), 1);
  // The table expects 0 for 1801, and that holds only while nobody has set it. Here it was just
  // set to 1 and the default read returns 1, so for such an id the call reports the current value.
  // Setting 1801 before the table test's loop would break that test.
  ASSERT_EQ(zuEngineManager_Property_GetValueByDefault(engine, 1801, &v), 1);
  EXPECT_EQ(v, 1);
}

// --- conversion classes --------------------------------------------------------------------------

TEST_F(Properties, ScalarRoundTrips) {
  // Each row writes one cell and reads it back in the same kind of cell. Differences between
  // setValue and expected come from the field behind the property. An integer field drops the
  // fraction toward zero, so 55.9 gives 55 and -3.7 gives -3. A 16-bit field keeps the low 16
  // bits, so 40000 becomes 40000 - 65536 = -25536. The crowd duration loses its half second, so
  // 2.5 gives 2.
  const struct {
    int id;
    char cell;
    float setValue;  // as a float cell, or as an int cell of this value
    float expected;  // read back in the same kind of cell
    const char* why;
  } cases[] = {
      {101, 'F', 55.9f, 55.0f, "sensitivity truncates"},
      {304, 'F', -3.7f, -3.0f, "truncation toward zero"},
      {471, 'F', 1.0f, 1.0f, "float cell over an int field"},
      {401, 'F', 150.99f, 150.0f, "doubt time"},
      {311, 'F', 40000.0f, -25536.0f, "16-bit field keeps the low bits, sign-extended"},
      {312, 'F', -5.5f, -5.0f, "16-bit field, negative"},
      {10018, 'F', 1.0f, 0.0f, "any set stores 0"},
      {400, 'F', 0.37f, 0.37f, "float field copied"},
      {10000, 'F', 12.5f, 12.5f, "processing rate"},
      {467, 'I', 5, 5, "int field copied"},
      {903, 'I', 64, 64, "create-value width"},
      {10015, 'F', -45.5f, -45.0f, "camera angle truncates"},
      {1413, 'F', 0.5f, 0.5f, "classifier float"},
      {1412, 'F', 60.7f, 60.0f, "classifier float cell over an int field"},
      {2515, 'F', 7.9f, 7.0f, "left-object time"},
      {1406, 'I', 6, 6, "classifier mask"},
      {2103, 'I', 8, 8, "read with the int cell it is set with"},
      {2101, 'I', 1, 1, "shape rules: the int cell both ways"},
      {1504, 'F', 2.5f, 2.0f, "crowd duration in whole seconds"},
      {10101, 'F', 1.0f, 1.0f, "model-load log word copied"},
      {1203, 'F', 42.9f, 42.0f, "intrusion minimum inside"},
      {1105, 'I', 1, 1, "perspective"},
      {1105, 'I', 0, 0, "perspective off"},
      {2000, 'F', 1.9f, 1.0f, "equaliser switch truncates"},
      {2001, 'F', 1.0f, 1.0f, "equaliser method"},
  };
  // All rows run on one instance, so a row sees what earlier rows left behind. The two 1105 rows
  // depend on that order, switching perspective on and then off. Int rows keep their number in the
  // float column, which is exact for values this small.
  for (const auto& c : cases) {
    int r;
    if (c.cell == 'F')
      r = setF(c.id, c.setValue);
    else
      r = setI(c.id, static_cast<int32_t>(c.setValue));
    EXPECT_EQ(r, 1) << c.why;  // 1105 refits a model without rectangles: nothing to refuse
    if (c.cell == 'F')
      EXPECT_EQ(getF(c.id), c.expected) << c.why;
    else
      EXPECT_EQ(getI(c.id), static_cast<int32_t>(c.expected)) << c.why;
  }
}

TEST_F(Properties, ScalarRefusals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The value is read before the two bad sets and compared afterwards, which proves that a refusal
  // leaves the field alone. A stored NaN could not slip through, because NaN compares unequal to
  // everything. The list mixes float fields, integer fields behind float cells, and 10018, which
  // stores 0 for any accepted set but must still refuse these.
  for (int id : {101, 304, 311, 400, 421, 422, 10015, 10018, 10019, 2104, 1413, 2515}) {
    float before = 0;
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &before), 1) << id;
    EXPECT_EQ(setF(id, nan), -1) << id;
    EXPECT_EQ(setF(id, inf), -1) << id;
    EXPECT_EQ(getF(id), before) << id;
  }
  // 3e9 is finite, so a check for NaN and infinity alone would let it pass, yet it exceeds
  // 2147483647 and converting it to int32 is undefined in C++. Note 311: its 16-bit field accepts
  // 40000 and wraps it, but still refuses 3e9, so the limit applied is that of int32 and not that
  // of the field.
  for (int id : {101, 304, 311, 401, 1412}) {
    const float before = getF(id);
    EXPECT_EQ(setF(id, 3e9f), -1) << id;  // beyond the int32 field
    EXPECT_EQ(getF(id), before) << id;
  }
  int32_t v = 0;
  // The codes for null pointers are not symmetric: a null value gives -1 from the setter but -2
  // from the getter, while a null engine gives -2 from both.
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 101, nullptr), -1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(nullptr, 101, &v), -2);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 101, nullptr), -2);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(nullptr, 101, &v), -2);
  // Ids the scalar exports do not serve. Besides plainly unknown numbers, the list has zero, a
  // negative id and one far above the table, which a lookup indexed by id would have to bound. 527
  // belongs here although CreatePropertyValue can make a cell for it.
  for (int id : {99, 527, 10005, 0, -1, 20000}) {
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), -6) << id;
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, id, &v), -6) << id;
  }
  // Read-only values.
  for (int id : {10300, 10301, 10302, 10303, 10031, 10001, 10002, 10020, 10025})
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, id, &v), -6) << id;
  // 10007 is refused with 0, not with the -6 of the read-only group above, so a caller must not
  // treat -6 as the one sign of a failed set.
  EXPECT_EQ(setF(10007, 1.0f), 0);
  // The classifier's release switch is settable and reads back.
  EXPECT_EQ(setF(1424, 1.0f), 1);
  EXPECT_EQ(getF(1424), 1.0f);
}

// Two pairs of properties feed one derived field each. The minimum size is 421 x 0.00005 x 423
// held between 0 and 0.001, and the maximum area comes from 422 and 424. The tests set the halves
// one at a time and inspect the derived field, which must be recomputed on a set of either half,
// while the properties themselves read back unclamped.
TEST_F(Properties, MinimumSizeFractionAndMaximumArea) {
  ASSERT_EQ(setF(423, 10.0f), 1);
  ASSERT_EQ(setF(421, 30.0f), 1);  // 30 x 0.00005 x 10 = 0.015: capped
  EXPECT_FLOAT_EQ(live()->minSizeEpsilon, 0.001f);
  ASSERT_EQ(setF(421, 1.0f), 1);  // 0.0005
  EXPECT_FLOAT_EQ(live()->minSizeEpsilon, 1.0f * 0.00005f * 10.0f);
  // 1 x 0.00005 x -2 is -0.0001, which is raised to 0. The negative factor itself is accepted and
  // stays readable, as the two reads below show.
  ASSERT_EQ(setF(423, -2.0f), 1);  // negative product
  EXPECT_EQ(live()->minSizeEpsilon, 0.0f);
  EXPECT_EQ(getF(421), 1.0f);
  EXPECT_EQ(getF(423), -2.0f);
  ASSERT_EQ(setF(422, 50.7f), 1);
  ASSERT_EQ(setF(424, 40.2f), 1);
  // Both percentages are truncated before the product: 50.7 and 40.2 count as 50 and 40, so the
  // area is 50 x 40 / 100 + 5 = 25. The stored property keeps its fraction, so the truncation
  // belongs to the derived value only.
  EXPECT_EQ(common()->maxObjectArea, 50 * 40 / 100 + 5);
  EXPECT_EQ(getF(422), 50.7f);
  ASSERT_EQ(setF(422, 100.0f), 1);
  ASSERT_EQ(setF(424, 100.0f), 1);
  // 100 x 100 / 100 + 5 would be 105, so the result is capped at 100.
  EXPECT_EQ(common()->maxObjectArea, 100);
}

// Setting 101 has a side effect on 483. At 80 the threshold stays at its default of 0.45, and
// above 80 it drops by an amount that depends on how far the internal picture lies below 128000
// pixels.
TEST_F(Properties, SensitivityUpdatesTheValidationThreshold) {
  // 160x120 internal: below 128000 pixels, so sensitivities above 80 lower 483 from 0.45.
  ASSERT_EQ(setF(101, 80.0f), 1);
  EXPECT_FLOAT_EQ(getF(483), 0.45f);
  ASSERT_EQ(setF(101, 90.0f), 1);
  // The picture has 19200 pixels, 108800 below the limit, so k is about 0.0194 and its cap of 0.2
  // does not apply. Ten steps above 80 lower the threshold by about 0.194, from 0.45 to about
  // 0.256, which stays above the floor of 0.1.
  const float k = std::min(0.2f, (160.0f * 120.0f - 128000.0f) * -1.7857143e-7f);
  EXPECT_FLOAT_EQ(getF(483), std::max(0.1f, 0.45f - k * 10.0f));
}

// Counts of 9 and 0 are refused without touching the running team, which the unchanged pointer
// proves along with the unchanged count. An accepted count may replace the team object, so after
// the first successful set the test fetches it again through common() and no longer uses the saved
// pointer.
TEST_F(Properties, WorkerTeam) {
  zuWorkerTeam* team = common()->workerTeam;
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(setI(216, 9), -1);
  EXPECT_EQ(setI(216, 0), -1);
  EXPECT_EQ(common()->workerTeam, team);
  EXPECT_EQ(getI(216), 1);
  ASSERT_EQ(setI(216, 3), 1);
  EXPECT_EQ(getI(216), 3);
  ASSERT_NE(common()->workerTeam, nullptr);
  EXPECT_EQ(common()->workerTeam->count, 3);
  ASSERT_EQ(setI(216, 1), 1);
  EXPECT_EQ(common()->workerTeam->count, 1);
}

TEST_F(Properties, SimdSwitchAndCapability) {
  // Property 10030 writes the same switch that zuSimd_GetEnabled reports, which lives outside the
  // instance. This is the reason the fixture saves and restores it.
  ASSERT_EQ(setI(10030, 0), 1);
  EXPECT_EQ(getI(10030), 0);
  EXPECT_EQ(zuSimd_GetEnabled(), 0);
  ASSERT_EQ(setI(10030, 5), 1);
  // The set accepts 5 but keeps only whether it is non-zero, so a host cannot use this id to get
  // its own number back.
  EXPECT_EQ(getI(10030), 1);  // reads back 0 or 1
  // The capability depends on the machine running the test, so it is compared with what the SIMD
  // layer reports and not with a fixed number.
  EXPECT_EQ(getI(10031), static_cast<int32_t>(zuSimd_IsAvailable()));
}

// Walks through the ways the internal size can change, and the order matters because each step
// starts from the format the previous one left. The preset gives 160x120 and then 80x60, a fixed
// factor overrides it, and a factor of 0 hands control back to the preset. Changing the preset
// also re-runs the format, which has an effect on the work mode.
TEST_F(Properties, FormatValues) {
  EXPECT_EQ(getI(10300), 160);
  EXPECT_EQ(getI(10301), 120);
  EXPECT_EQ(getI(10302), 640);
  EXPECT_EQ(getI(10303), 480);
  EXPECT_EQ(getI(10006), 2);
  // The scale preset re-runs the video format: 80x60.
  ASSERT_EQ(setI(10006, 4), 1);
  EXPECT_EQ(getI(10006), 4);
  EXPECT_EQ(getI(10300), 80);
  EXPECT_EQ(getI(10301), 60);
  // A fixed factor below one stores 0.
  ASSERT_EQ(setF(10019, 0.5f), 1);
  // The set reports 1 although the value is not kept. Reading 0 means that no fixed factor is in
  // force, so the width stays at the 80 of preset 4.
  EXPECT_EQ(getF(10019), 0.0f);
  EXPECT_EQ(getI(10300), 80);
  // A fixed factor replaces the preset: 640 / 4.
  ASSERT_EQ(setF(10019, 4.0f), 1);
  EXPECT_EQ(getI(10300), 160);
  ASSERT_EQ(setF(10019, 0.0f), 1);
  // The earlier preset was remembered while the fixed factor was in force: clearing the factor
  // gives 80 again, not the 160 it had a step before.
  EXPECT_EQ(getI(10300), 80);
  // A format re-run sets the work-mode word back to 0.
  ASSERT_EQ(setI(900, 6), 1);
  ASSERT_EQ(setI(10006, 2), 1);
  EXPECT_EQ(getI(900), 0);
  // A preset the format refuses: 0, and the instance waits for a format that applies.
  EXPECT_EQ(setI(10006, 99), 0);
  EXPECT_EQ(setF(10000, 5.0f), 1);  // settings are still served
  // A fixed factor replaces the refused preset.
  EXPECT_EQ(setF(10019, 2.0f), 1);
  // The factor comes from 10019 alone, 640 / 2 = 320, so a refused preset can be left without
  // setting another preset first.
  EXPECT_EQ(getI(10300), 320);
}

// Clear drops the frame data that holds the input size, and reads that need it then give -2
// instead of an old number. Setting a format on the same instance makes them work again, so Clear
// does not end its life.
TEST_F(Properties, InputSizeNeedsFrameData) {
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);
  int32_t v = 0;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10302, &v), -2);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10303, &v), -2);
  char text[64];
  int length = 0;
  EXPECT_EQ(zuEngineManager_StringProperty_GetValue(engine, 10304, text, 64, &length), -2);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 320, 240, 5), 1);
  EXPECT_EQ(getI(10302), 320);
  ASSERT_EQ(zuEngineManager_StringProperty_GetValue(engine, 10304, text, 64, &length), 1);
  // Compares the first six characters and nothing after them, so the test does not depend on the
  // rest of the text or its length.
  EXPECT_EQ(std::string(text, 6), "ZUEDBG");
}

// For these ids a set stores the value and then refits the scene model, and the result reports the
// refit. The first half shows sets whose refit succeeds. The second half builds a combination that
// cannot be fitted, and the last part removes the model altogether.
TEST_F(Properties, SceneModelSettings) {
  // The default preset mode fits the row model or asks for none: every refit reports 1.
  EXPECT_EQ(setI(10010, 1), 1);
  EXPECT_EQ(getI(10010), 1);
  EXPECT_EQ(setI(10021, 2), 1);
  EXPECT_EQ(getI(10021), 2);
  EXPECT_EQ(setI(1118, 7), 1);
  EXPECT_EQ(getI(1118), 7);
  // Mode 1 under the constant model (camera view 0) refuses two rectangles, keeping the value.
  EXPECT_EQ(setI(1105, 1), 1);
  // Perspective and view are switched while there are no rectangles, when the refit has nothing to
  // object to. If the rectangles came first, these sets could be the ones to report 0.
  EXPECT_EQ(setI(10010, 0), 1);
  const iRegion two[2] = {{50.0f, 40.0f, 60.0f, 30.0f}, {70.0f, 60.0f, 90.0f, 70.0f}};
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(engine, 1116, two, 2), 0);
  // A result of 0 here does not mean that the value was rejected. The refit still fails because of
  // the two rectangles, so the set reports 0, yet the next read returns the new 5. A caller that
  // retries or rolls back on 0 has to know this.
  EXPECT_EQ(setI(1118, 5), 0);
  EXPECT_EQ(getI(1118), 5);
  ASSERT_EQ(zuEngineManager_Clear(engine), 1);  // no scene model until the next format
  int32_t v = 0;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1118, &v), -2);
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1118, &v), -2);
  // Without a model 10010 answers 0 where 1118 answers -2, so the code for a missing model depends
  // on the id.
  EXPECT_EQ(setI(10010, 0), 0);
}

// --- texts ---------------------------------------------------------------------------------------

TEST_F(Properties, DataDirectory) {
  // The directory is stored with a closing slash so that file names can be appended to it. The
  // setter adds one unless the text is empty or already ends in one, and maxLength limits how much
  // of the host's text is read. The reported length leaves out the terminator: the 12 characters
  // of /data/models plus the slash give 13.
  int length = -1;
  char buf[300];
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, "/data/models", 256), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, sizeof(buf), &length), 1);
  EXPECT_STREQ(buf, "/data/models/");
  EXPECT_EQ(length, 13);
  // Fills the buffer so that bytes the next call leaves alone can be told from bytes it writes.
  // With a size of 10 the text is cut to nine characters and a terminator, and the byte after them
  // must still be z.
  std::memset(buf, 'z', sizeof(buf));
  ASSERT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, 10, &length), 1);
  // Building the expected string with an explicit length keeps the terminator in the comparison,
  // so all ten bytes are checked and a text cut without a terminator would fail.
  EXPECT_EQ(std::string(buf, 10), std::string("/data/mod\0", 10));
  EXPECT_EQ(length, 9);
  EXPECT_EQ(buf[10], 'z');  // nothing past the given size
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, "/opt/", 256), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, sizeof(buf), &length), 1);
  EXPECT_STREQ(buf, "/opt/");
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, "", 256), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, sizeof(buf), &length), 1);
  // An empty directory stays empty. Adding the slash here would turn "no directory" into the root
  // of the file system.
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, "/data", 1), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, sizeof(buf), &length), 1);
  EXPECT_STREQ(buf, "");  // a maximum length of 1 leaves room for the terminator only
  // maxLength counts the terminator, so 4 admits three characters, and the slash comes on top of
  // them: /data is read as /da and stored as /da/.
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, "/data", 4), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, sizeof(buf), &length), 1);
  EXPECT_STREQ(buf, "/da/");
  // 254 characters, the added slash and the terminator come to 256 bytes, and this text must be
  // kept whole. The maxLength of 1000 makes sure that the length of the text, and not the host's
  // limit, decides the outcome here and in the refusal that follows.
  const std::string longest(254, 'd');
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, longest.c_str(), 1000), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, sizeof(buf), &length), 1);
  EXPECT_EQ(std::string(buf), longest + "/");
  const std::string tooLong(256, 'e');
  EXPECT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, tooLong.c_str(), 1000), -1);
  EXPECT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, nullptr, 256), -2);
  // A length of zero gives 0 from both directions, while null pointers give -2 and an overlong
  // text -1. Callers can therefore tell an empty request from a bad one.
  EXPECT_EQ(zuEngineManager_StringProperty_SetValue(engine, 901, "/x", 0), 0);
  EXPECT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, 0, &length), 0);
  EXPECT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, 10, nullptr), -2);
  EXPECT_EQ(zuEngineManager_StringProperty_GetValue(nullptr, 901, buf, 10, &length), -2);
}

// The four ids differ in which export serves them. 11000 is set through the string export but read
// through the scalar one, and 11003 uses the scalar export both ways. The scalar export takes no
// length, so the caller's buffer must be large enough for a stored text; the test passes 256
// bytes.
TEST_F(Properties, StoredTexts) {
  char buf[256];
  const char* text = "camera 7, hall";
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 11000, text, 256), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 11000, buf), 1);
  EXPECT_STREQ(buf, text);
  int length = 0;
  EXPECT_EQ(zuEngineManager_StringProperty_GetValue(engine, 11000, buf, 256, &length), -6);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 11003, "second"), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 11003, buf), 1);
  EXPECT_STREQ(buf, "second");
  EXPECT_EQ(zuEngineManager_StringProperty_SetValue(engine, 11003, "x", 256), -6);
  // A text of 300 characters is refused as a whole and not shortened, in both exports. The string
  // call passes a maxLength of 400 so that the full text counts. Reading 11003 afterwards shows
  // that the earlier text survived the refusal.
  const std::string tooLong(300, 't');
  for (int id : {446, 802, 11000, 11003})
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, id, tooLong.c_str()), -1) << id;
  EXPECT_EQ(zuEngineManager_StringProperty_SetValue(engine, 11000, tooLong.c_str(), 400), -1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 11003, buf), 1);
  EXPECT_STREQ(buf, "second");
  // The path settings store any text that fits, POSIX paths included.
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 446, "/var/zu/valid.png"), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 446, buf), 1);
  EXPECT_STREQ(buf, "/var/zu/valid.png");
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 802, "C:\\masks\\m.bmp"), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 802, buf), 1);
  EXPECT_STREQ(buf, "C:\\masks\\m.bmp");
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 802, ""), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 802, buf), 1);
  EXPECT_STREQ(buf, "");
}

// These two prefixes can be set but not read: the getter answers -6. The test therefore looks into
// the storage module behind the engine's slot to see what arrived.
TEST_F(Properties, DumpPrefixes) {
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 11001, "/tmp/raw_", 256), 1);
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, 11002, "/tmp/out_", 256), 1);
  // The slots hold untyped module pointers, so the index and the cast must belong together;
  // nothing would report a mismatch.
  const zuCommonStorage* storage =
      static_cast<const zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
  EXPECT_STREQ(storage->ext->rawDumpPrefix, "/tmp/raw_");
  EXPECT_STREQ(storage->ext->processedDumpPrefix, "/tmp/out_");
  // Longer than the prefix may be, while maxLength is 300 so that the host's limit does not cut it
  // first. The earlier prefix has to stay in place.
  const std::string tooLong(256, 'p');
  EXPECT_EQ(zuEngineManager_StringProperty_SetValue(engine, 11001, tooLong.c_str(), 300), -1);
  EXPECT_STREQ(storage->ext->rawDumpPrefix, "/tmp/raw_");
  int length = 0;
  char buf[16];
  EXPECT_EQ(zuEngineManager_StringProperty_GetValue(engine, 11001, buf, 16, &length), -6);
  EXPECT_EQ(zuEngineManager_StringProperty_SetValue(engine, 99, "x", 16), -6);
}

// --- images --------------------------------------------------------------------------------------

TEST_F(Properties, MaskRecordsAreChecked) {
  // Sets a valid mask, reads it back and then breaks the record one way at a time. The output
  // starts at 7, a value the mask does not hold, and has the mask's own size, so the pixels can be
  // compared one to one with no scaling involved.
  HostImage mask(32, 24, 1, 255);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 10012, &mask.img), 1);
  ASSERT_NE(common()->ignoreMask, nullptr);
  HostImage out(32, 24, 1, 7);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10012, &out.img), 1);
  EXPECT_EQ(out.bytes, mask.bytes);
  // A valid record for these pixels is 32 wide, 24 high, step 32 and size 768. Each row departs
  // from that in one field. In the last one 24 x 30 is 720, which does not match the size of 768.
  const struct {
    uint8_t* data;
    uint32_t size, width, height, step;
    const char* why;
  } bad[] = {
      {nullptr, 768, 32, 24, 32, "no pixels"},
      {mask.bytes.data(), 0, 32, 24, 32, "no size"},
      {mask.bytes.data(), 768, 0, 24, 32, "no width"},
      {mask.bytes.data(), 768, 32, 0, 32, "no height"},
      {mask.bytes.data(), 768, 32, 24, 30, "size is not height x step"},
  };
  for (const auto& b : bad) {
    iImage img{b.data, b.size, b.width, b.height, b.step};
    // The refusal code for an image property is 0, unlike the -1 that malformed zone and crowd
    // masks get. Both ids take the same check.
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 10012, &img), 0) << b.why;
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 227, &img), 0) << b.why;
  }
}

// The mask is filled with one constant, so whatever scaling the view applies to reach 80x60 must
// give 255 in every pixel. The output starts at 3 so that a view left unwritten would fail.
TEST_F(Properties, ForegroundMaskView) {
  // The foreground mask of the current format, set to a known pattern.
  ZuImage* fg = common()->fgMask;
  ASSERT_NE(fg, nullptr);
  cvSet(fg, cvScalarAll(255));
  HostImage out(80, 60, 1, 3);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10001, &out.img), 1);
  for (uint8_t b : out.bytes) ASSERT_EQ(b, 255);
  HostImage colour(80, 60, 3);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10001, &colour.img), -1);
  iImage empty{};
  // Accepts either refusal code for an empty record; what matters is that the call does not report
  // success.
  EXPECT_LE(zuEngineManager_ScalarProperty_GetValue(engine, 10001, &empty), 0);
  // Wrong channel counts of the other views give 0.
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10020, &out.img), 0);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10002, &out.img), 0);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10025, &colour.img), 0);
}

// Plants two frames in the history by hand, so that the time gap and the expected difference are
// known exactly, and reads the difference view through the scalar export. The real entries are set
// aside and put back, since the storage belongs to the engine and the images to the test.
TEST_F(Properties, FrameDifferenceView) {
  zuCommonStorage* storage = static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
  // Two frames of the history, 200 ms apart (more than the 50 to 119 ms asked for).
  IplImage* newest = cvCreateImage(cvSize(160, 120), IPL_DEPTH_8U, 1);
  IplImage* older = cvCreateImage(cvSize(160, 120), IPL_DEPTH_8U, 1);
  cvSet(newest, cvScalarAll(200));
  cvSet(older, cvScalarAll(50));
  // Entry 0 is the newest. Both entries and the count must be saved together, because the count
  // decides how many entries the view may look at.
  const zuHistoryEntry saved0 = storage->history[0], saved1 = storage->history[1];
  const int savedCount = storage->historyCount;
  storage->history[0] = {1200u, newest, nullptr};
  storage->history[1] = {1000u, older, nullptr};
  storage->historyCount = 2;
  HostImage out(40, 30, 1, 9);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10025, &out.img), 1);
  // Both frames are constant, so the difference is 200 - 50 = 150 everywhere and scaling from
  // 160x120 down to 40x30 cannot change it.
  for (uint8_t b : out.bytes) ASSERT_EQ(b, 150);
  // Only a frame too recent to compare with: the view is zero.
  storage->history[1].timeMs = 1190u;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10025, &out.img), 1);
  // With the older frame at 1190 the gap is 10 ms, below the 50 ms minimum. The view still reports
  // 1 but is written as zero, which replaces the 150 left in the buffer by the read before.
  for (uint8_t b : out.bytes) ASSERT_EQ(b, 0);
  // The history has to be restored before the two images are released. Otherwise the storage would
  // keep pointers to freed images, and its own saved ones would be lost.
  storage->history[0] = saved0;
  storage->history[1] = saved1;
  storage->historyCount = savedCount;
  cvReleaseImage(&newest);
  cvReleaseImage(&older);
  // Back on the engine's real history the result depends on whether it held a frame: an empty
  // history gives 0, which is not the same as the zeroed view with result 1 above.
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 10025, &out.img),
            savedCount > 0 ? 1 : 0);
}

// --- values --------------------------------------------------------------------------------------

TEST_F(Properties, CreateAndReleaseValues) {
  // The pool's count of live blocks is taken first and compared in the last line. A value that is
  // created and not released, or a mask buffer left behind inside a released record, makes the
  // test fail.
  const uint32_t before = zuMemLiveBlocks();
  // A marker that is neither null nor a real address, never dereferenced. It separates the two
  // kinds of refusal: a text id leaves the pointer alone, while an unknown id sets it to null.
  void* v = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(zuEngineManager_CreatePropertyValue(engine, 901, &v), -6);
  EXPECT_EQ(v, reinterpret_cast<void*>(0x1));  // texts leave the pointer as it was
  EXPECT_EQ(zuEngineManager_CreatePropertyValue(engine, 99, &v), -6);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(zuEngineManager_CreatePropertyValue(engine, 101, nullptr), -2);
  EXPECT_EQ(zuEngineManager_CreatePropertyValue(nullptr, 101, &v), -2);

  // Cells, including the typed id that access refuses.
  for (int id : {101, 527, 10030, 900}) {
    ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, id, &v), 1) << id;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(v), 0u);
    // Release gets no engine, so the id is its only hint about the record behind the pointer. Pass
    // the id that the value was created with. The pointer is taken by address and set to null,
    // which guards against a second use.
    EXPECT_EQ(zuEngineManager_ReleasePropertyValue(id, &v), 1);
    EXPECT_EQ(v, nullptr);
  }
  // An image value at the create-value size, which the host may change.
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1604, &v), 1);
  // 16x16 comes from the defaults of 903 and 904, not from the video format.
  EXPECT_EQ(static_cast<iImage*>(v)->width, 16u);
  EXPECT_EQ(static_cast<iImage*>(v)->height, 16u);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1604, &v), 1);
  ASSERT_EQ(setI(903, 64), 1);
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 10012, &v), 1);
  const iImage* img = static_cast<iImage*>(v);
  EXPECT_EQ(img->width, 64u);
  EXPECT_EQ(img->step, 64u);
  // Only the width was changed, so the value is 64 wide and still 16 high: step 64, size 1024. The
  // size is read when a value is created, so values made earlier keep theirs.
  EXPECT_EQ(img->size, 64u * 16u);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(10012, &v), 1);
  // A zone record: zeroed fields, its mask a zeroed one-channel image.
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 2112, &v), 1);
  const iActivityDetector* zone = static_cast<iActivityDetector*>(v);
  EXPECT_EQ(zone->m_i_enableActivityDetector, 0);
  ASSERT_NE(zone->m_u_zoneMask.data, nullptr);
  EXPECT_EQ(zone->m_u_zoneMask.width, 64u);
  EXPECT_EQ(zone->m_u_zoneMask.height, 16u);
  // An ASSERT inside the loop stops at the first wrong pixel; an EXPECT would print one failure
  // for each of the 1024.
  for (uint32_t i = 0; i < zone->m_u_zoneMask.size; ++i) ASSERT_EQ(zone->m_u_zoneMask.data[i], 0);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2112, &v), 1);
  // Two masks, and the heat-map result's 4-byte cells.
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1802, &v), 1);
  EXPECT_NE(static_cast<iQueueDetector*>(v)->m_u_zoneMask2.data, nullptr);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1802, &v), 1);
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 10202, &v), 1);
  // 2560 bytes per row, although the create-value width is 64 at this point. Heat-map results
  // follow the video input and ignore 903 and 904.
  EXPECT_EQ(static_cast<iHeatMapOutData*>(v)->m_p_objData.step, 640u * 4u);  // the input size
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(10202, &v), 1);
  // Plain records and regions.
  for (int id : {1202, 1311, 1502, 1608, 1702, 1803, 2114, 2402, 10201, 1116, 2304,
                 2302, 2308, 535,  1201, 1310, 1501, 1607, 1701, 2201,  2401, 2523}) {
    ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, id, &v), 1) << id;
    ASSERT_NE(v, nullptr) << id;
    EXPECT_EQ(zuEngineManager_ReleasePropertyValue(id, &v), 1) << id;
    EXPECT_EQ(v, nullptr);
  }
  // The create-value size is 1 to 16384 on each side: others are refused and the size kept.
  for (int32_t side : {0, -1, 16385, std::numeric_limits<int32_t>::min()}) {
    EXPECT_EQ(setI(903, side), -1) << side;
    EXPECT_EQ(setI(904, side), -1) << side;
  }
  // The refused sides left 64 and 16 in place. Were a side of 0 or a negative one stored, later
  // mask sizes would be computed from it.
  EXPECT_EQ(getI(903), 64);
  EXPECT_EQ(getI(904), 16);
  // Tries the largest height together with the smallest width: 16384 rows of one byte give a mask
  // of 16384 bytes, while two sides at the limit would need 256 MiB for each mask.
  ASSERT_EQ(setI(904, 16384), 1);
  ASSERT_EQ(setI(903, 1), 1);
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1201, &v), 1);
  EXPECT_EQ(static_cast<iIntrusionDetector*>(v)->m_u_intrusionMask.size, 16384u);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1201, &v), 1);

  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(101, nullptr), -2);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(99, &v), -6);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(901, &v), -6);
  EXPECT_EQ(zuMemLiveBlocks(), before);
}

// Follows the crowd mask through its whole life: not set, set and copied, read into another
// buffer, kept after a bad set, and removed by an empty one. The results record at the end can be
// read but not set.
TEST_F(Properties, CrowdRecords) {
  void* v = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1501, &v), 1);
  iCrowdDetectorInData* in = static_cast<iCrowdDetectorInData*>(v);
  // No crowd mask yet: the caller's mask is zeroed.
  std::memset(in->m_u_crowdMask.data, 5, in->m_u_crowdMask.size);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1501, in), 1);
  for (uint32_t i = 0; i < in->m_u_crowdMask.size; ++i) ASSERT_EQ(in->m_u_crowdMask.data[i], 0);
  // A ramp over the 256 pixels gives each one its own value, so a copy with shifted rows or a
  // wrong step cannot match by chance.
  for (uint32_t i = 0; i < in->m_u_crowdMask.size; ++i) in->m_u_crowdMask.data[i] = i & 0xFF;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1501, in), 1);
  ASSERT_NE(live()->crowdDetectorInData, nullptr);
  EXPECT_NE(live()->crowdDetectorInData->data, in->m_u_crowdMask.data);  // an own copy
  HostImage out(16, 16, 1, 9);
  // The record copies the image header, and its data pointer still leads to the bytes of out. The
  // read therefore fills out.bytes, where the loop looks for the ramp.
  iCrowdDetectorInData back{out.img};
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1501, &back), 1);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(out.bytes[i], i & 0xFF);
  // A malformed mask is refused and the stored one kept; an empty one removes it.
  iCrowdDetectorInData bad{};
  // 16 rows of 16 bytes need 256 bytes, but the record claims 100.
  bad.m_u_crowdMask = {out.bytes.data(), 100, 16, 16, 16};
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1501, &bad), -1);
  EXPECT_NE(live()->crowdDetectorInData, nullptr);
  // An all-zero record is a request to remove the mask, not a malformed one. The difference
  // matters to a host that clears a mask by sending an empty image.
  iCrowdDetectorInData none{};
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1501, &none), 1);
  EXPECT_EQ(live()->crowdDetectorInData, nullptr);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1501, &v), 1);

  iCrowdDetectorOutData result;
  // Filled with a pattern so that the zero checked below must have been written by the read.
  std::memset(&result, 0x5A, sizeof(result));
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1502, &result), 1);
  EXPECT_EQ(result.m_i_crowdDetected, 0);
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1502, &result), -6);
}

// --- arrays and collections ----------------------------------------------------------------------

TEST_F(Properties, ModelRectangles) {
  // Twelve rectangles with different first and last members, so that each one can be told apart
  // after storage. The refit result and the number kept are separate: the set reports 1 although
  // two rectangles are dropped.
  iRegion rects[12];
  // The first member is right and the fourth is top, as the reads below show: rectangle 3 comes
  // back with right 53 and top 33.
  for (int i = 0; i < 12; ++i) rects[i] = {50.0f + i, 40.0f, 60.0f, 30.0f + i};
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(engine, 1116, rects, -1), -1);
  // The default preset model ignores the rectangles: the refit succeeds.
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(engine, 1116, rects, 12), 1);
  int size = -1;
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 1116, &size), 1);
  EXPECT_EQ(size, 10);  // at most ten are kept
  iRegion out[4];
  int count = -1;
  ASSERT_EQ(zuEngineManager_ArrayProperty_Get(engine, 1116, out, 4, &count), 1);
  // Ten are stored but the caller has room for four, so count reports what was copied and not what
  // exists. GetSize gives the full number.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(out[3].right, 53.0f);
  EXPECT_EQ(out[3].top, 33.0f);
  iRegion one{};
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 1116, 9, &one), 1);
  EXPECT_EQ(one.right, 59.0f);
  // Index 9 is the last one kept, so 10 and -1 fall just outside on either side. Both give 0 here,
  // while a bad capacity gives -1.
  EXPECT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 1116, 10, &one), 0);
  EXPECT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 1116, -1, &one), 0);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Get(engine, 1116, out, -1, &count), -1);
  // The failed call sets count to 0, so a caller that loops over count without checking the result
  // reads nothing.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(engine, 1116, nullptr, 1), -2);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(nullptr, 1116, rects, 1), -2);
}

// The list is output that a host can read but not set, so the test appends raw records to it
// inside the engine. It then checks how a six-word record turns into the public struct, and after
// that the two other read-only arrays, debug images and faces.
TEST_F(Properties, SeparatedInfoAndDebugImages) {
  zuDynArray* list = engine->allData->outputData->separatedInfo;
  ASSERT_NE(list, nullptr);
  int32_t record[6] = {11, 22, 33, 44, 55, 66};
  ASSERT_EQ(zuDynArray_Append(list, record), 1);
  // The same local array is changed and appended again. The first element must still read 11
  // afterwards, which holds only if appending copies the six words.
  record[0] = 12;
  ASSERT_EQ(zuDynArray_Append(list, record), 1);
  int size = -1;
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 2308, &size), 1);
  EXPECT_EQ(size, 2);
  zuSeparatedInfo infos[3];
  int count = 0;
  ASSERT_EQ(zuEngineManager_ArrayProperty_Get(engine, 2308, infos, 3, &count), 1);
  ASSERT_EQ(count, 2);
  // Words 0, 5, 2 and 3 of the list record.
  EXPECT_EQ(infos[0].linkedId, 11);
  EXPECT_EQ(infos[0].outputId, 66);
  EXPECT_EQ(infos[0].linkedOutputId, 33);
  EXPECT_EQ(infos[0].timeDiffMs, 44u);
  EXPECT_EQ(infos[1].linkedId, 12);
  zuSeparatedInfo one{};
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 2308, 1, &one), 1);
  EXPECT_EQ(one.linkedId, 12);
  EXPECT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 2308, 2, &one), 0);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(engine, 2308, infos, 1), -6);
  // Empties the list so that the hand-made records are not left in the engine's output for the
  // rest of the test.
  zuDynArray_Clear(list);

  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 10100, &size), 1);
  // Four images at indices 0 to 3. They are fetched one at a time by index into a buffer of the
  // caller's; asking for several at once gives -6, as shown below.
  EXPECT_EQ(size, 4);
  HostImage dbg(20, 10, 3, 9);
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 10100, 0, &dbg.img), 1);
  for (uint8_t b : dbg.bytes) ASSERT_EQ(b, 0);  // no debug image yet: zeroed
  EXPECT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 10100, 4, &dbg.img), 0);
  iImage empty{};
  EXPECT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 10100, 0, &empty), 0);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Get(engine, 10100, &dbg.img, 1, &count), -6);
  EXPECT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 99, &size), -6);
  // Face detection is off: the face list is empty; it is read only.
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 2302, &size), 1);
  EXPECT_EQ(size, 0);
  iFace faces[2];
  ASSERT_EQ(zuEngineManager_ArrayProperty_Get(engine, 2302, faces, 2, &count), 1);
  EXPECT_EQ(count, 0);
  // An index outside the face list gives -1, where the rectangles, the separated records and the
  // debug images give 0.
  EXPECT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 2302, 0, faces), -1);
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(engine, 2302, faces, 1), -6);
}

TEST_F(Properties, CollectionCodes) {
  // The codes are not uniform across the collection exports. For an id that is no collection
  // GetSize answers 0, while GetElement and SetElement answer -6. Null arguments give -2
  // throughout.
  int size = -1;
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 1116, &size), 0);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 101, &size), 0);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2112, nullptr), -2);
  int keys[4];
  int count = -1;
  // Room for zero keys is a valid request that succeeds with a count of 0, unlike the negative
  // room below. count is reset to -1 between the two calls so that each zero must have been
  // written by its own call.
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2112, keys, 0, &count), 1);
  EXPECT_EQ(count, 0);
  count = -1;
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2112, keys, -3, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2112, nullptr, 4, &count), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2112, keys, 4, nullptr), -2);
  iActivityDetector zone{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2112, 0, nullptr), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(nullptr, 2112, 0, &zone), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(nullptr, 2112, 0), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_ClearKeys(nullptr, 2112), -2);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 101, 0, &zone), -6);
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 101, 0, &zone), -6);
}

// Plants an error text and then makes a call that is itself refused, since 99 is unknown. The
// empty text afterwards shows that the export clears the error at entry and that this refusal
// leaves no message of its own. A host must read the last error before its next call.
TEST_F(Properties, ExportsClearTheLastError) {
  zuEngine_SetLastError(engine, "earlier failure");
  int32_t v = 0;
  zuEngineManager_ScalarProperty_GetValue(engine, 99, &v);
  char buf[32];
  int length = -1;
  ASSERT_EQ(zuEngineManager_GetLastError(engine, buf, sizeof(buf), &length), 1);
  EXPECT_EQ(length, 0);
}

// Takes a zone through the whole collection interface: store under two keys, read back, read into
// a mask of another size, look up results, delete and clear. The half-filled mask lets each copy
// be checked by position, and changing the host's record after the set shows whether the engine
// kept a copy.
TEST_F(Properties, ZoneCollectionRoundTrip) {
  void* v = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 2112, &v), 1);
  iActivityDetector* zone = static_cast<iActivityDetector*>(v);
  zone->m_i_enableActivityDetector = 1;
  zone->m_i_zoneMaskEnabled = 1;
  // Left half of the 16x16 mask set.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 8; ++x) zone->m_u_zoneMask.data[y * 16 + x] = 255;
  // Keys are the host's own numbers and may be negative. They come back in the order in which they
  // were added, 7 and then -3, not sorted.
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2112, 7, zone), 1);
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2112, -3, zone), 1);
  // The stored record has its own pixels.
  std::memset(zone->m_u_zoneMask.data, 9, zone->m_u_zoneMask.size);
  // Changes a plain field as well as the pixels, so the read below proves that both parts of the
  // stored record are separate from the host's.
  zone->m_i_zoneMaskEnabled = 0;

  int size = -1;
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2112, &size), 1);
  EXPECT_EQ(size, 2);
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2114, &size), 1);
  EXPECT_EQ(size, 2);  // the results share the zones' keys
  int keys[4] = {0, 0, 0, 0};
  int count = 0;
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2112, keys, 4, &count), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(keys[0], 7);
  EXPECT_EQ(keys[1], -3);
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 2114, keys, 1, &count), 1);
  // One slot was offered for two keys, so one is returned and the call still succeeds.
  EXPECT_EQ(count, 1);

  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2112, 7, zone), 1);
  EXPECT_EQ(zone->m_i_enableActivityDetector, 1);
  EXPECT_EQ(zone->m_i_zoneMaskEnabled, 1);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      ASSERT_EQ(zone->m_u_zoneMask.data[y * 16 + x], x < 8 ? 255 : 0) << x << "," << y;
  // Into a larger mask of the caller's: resized, nearest neighbour.
  HostImage big(32, 8, 1, 77);
  // The original header is put back further down. ReleasePropertyValue frees the mask it finds in
  // the record, and it must be the buffer made by CreatePropertyValue, not the bytes that big
  // owns.
  const iImage own = zone->m_u_zoneMask;
  zone->m_u_zoneMask = big.img;
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2112, -3, zone), 1);
  EXPECT_EQ(zone->m_u_zoneMask.data, big.bytes.data());  // the caller's buffer stays
  // Width doubles from 16 to 32, so the boundary moves from column 8 to column 16. The pattern is
  // the same in each row of the source, so checking a single row is enough.
  for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(big.bytes[3 * 32 + x], x < 16 ? 255 : 0) << x;
  zone->m_u_zoneMask = own;

  iActivityDetectorData state;
  std::memset(&state, 0xAB, sizeof(state));
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, 7, &state), 1);
  // The zone has not been evaluated on a frame, yet its result exists as soon as the zone does and
  // reads as zero over the 0xAB filling.
  EXPECT_EQ(state.m_e_activityStatus, 0u);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2114, 8, &state), -1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2112, 8, zone), -1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2114, 7, &state), -6);

  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 2112, 7), 1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 2112, 7), 1);  // absent: 1
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2112, &size), 1);
  EXPECT_EQ(size, 1);
  // The computed states are read-only: clearing them is refused like setting one, and the
  // zones stay.
  EXPECT_EQ(zuEngineManager_CollectionProperty_ClearKeys(engine, 2114), -6);
  // Key 8 does not exist, and deleting a missing key from the zones gives 1. The -6 here shows
  // that the read-only check comes before the key is considered.
  EXPECT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 2114, 8), -6);
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2112, &size), 1);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_ClearKeys(engine, 2112), 1);
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, 2112, &size), 1);
  EXPECT_EQ(size, 0);
  // A zone left stored is released with the instance (the pool check of the test main).
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2112, 1, zone), 1);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(2112, &v), 1);
}

// Records that can be stored in form but make no sense to their module. Two codes have to be kept
// apart: the counter lines and a full intrusion list answer 0, while a missing mask or a negative
// interval answers -1. Each refused record is followed by the smallest change that makes it
// acceptable.
TEST_F(Properties, ZoneRecordsTheModulesRefuse) {
  iCounterLine line{};
  line.m_i_x1 = 10;
  line.m_i_y1 = 50;
  line.m_i_x2 = 90;
  line.m_i_y2 = 50;
  line.m_i_directionInY = 1;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1310, 1, &line), 1);
  iCounterLine bad = line;
  // Coordinates end at 100, so 101 lies just outside; another test stores a line that reaches 100.
  bad.m_i_x2 = 101;
  // A refused line gives 0 and stores nothing.
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1310, 2, &bad), 0);
  bad = line;
  // Clears the one direction the line had. With no direction left, in and out could not be told
  // apart.
  bad.m_i_directionInY = 0;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1310, 2, &bad), 0);
  bad = line;
  bad.m_i_enableAreaBased = 1;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1310, 2, &bad), 0);
  // bad still has area-based counting switched on, so the missing camera height was the only thing
  // wrong with it. It now goes in under key 2, where the earlier attempts stored nothing.
  bad.m_i_cameraHeight = 1;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1310, 2, &bad), 1);
  iCounterLineData counts{};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 1311, 1, &counts), 1);
  EXPECT_EQ(counts.m_i_countIn, 0);

  iServiceMonitor service{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2401, 1, &service), -1);
  HostImage mask(8, 8, 1, 255);
  service.m_u_serviceZoneMask = mask.img;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2401, 1, &service), 1);

  iHeatMapInData heat{1, -5};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 10201, 1, &heat), -1);
  heat.m_i_updateIntervalMs = 1000;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 10201, 1, &heat), 1);

  iIntrusionDetector zone{};
  zone.m_i_enable = 1;
  // Keys 0 to 31 fill the 32 places. A new key is then refused, but replacing key 5 still works
  // because it does not add a zone. The array below has room for 40 keys, so the count of 32 is
  // the real number and not the limit of the array.
  for (int key = 0; key < 32; ++key)
    ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1201, key, &zone), 1) << key;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1201, 32, &zone), 0);  // refused
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1201, 5, &zone), 1);  // replace
  int keys[40];
  int count = 0;
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, 1201, keys, 40, &count), 1);
  EXPECT_EQ(count, 32);
  // Every other family accepts its records under any key.
  iWrongDirectionDetector wd{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 535, 4, &wd), 1);
  iLeftRemovedDetector lr{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2523, 4, &lr), 1);
  iSpeedDetector sp{};
  HostImage spMask(8, 8, 1, 255);  // a speed zone needs a mask
  sp.m_u_speedZoneMask = spMask.img;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2201, 4, &sp), 1);
  iMotionDetector md{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1607, 4, &md), 1);
  iAdMonitor ad{};
  HostImage adMask(8, 8, 1, 255);  // an advertising zone needs a mask
  ad.m_u_adZoneMask = adMask.img;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1701, 4, &ad), 1);
  // A queue zone needs both areas drawn.
  iQueueDetector q{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1802, 4, &q), -1);
  HostImage areas(8, 8, 1, 255);
  // Both masks may point at the same pixels in the host's record.
  q.m_u_zoneMask1 = areas.img;
  q.m_u_zoneMask2 = areas.img;
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1802, 4, &q), 1);
  // A result collection that is only computed refuses a set.
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1608, 4, &zone), -6);
}

// Some results can be written back, for example to continue counting after a restart. The test
// shows the conditions: the zone or line must exist first, only counters are taken over, and
// results disappear together with their zone.
TEST_F(Properties, RestoredResults) {
  iCounterLine line{};
  line.m_i_x2 = 100;
  line.m_i_directionInX = 1;
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1310, 1, &line), 1);
  iCounterLineData counts{5, 7};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1311, 1, &counts), 1);
  iCounterLineData back{};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 1311, 1, &back), 1);
  EXPECT_EQ(back.m_i_countIn, 5);
  EXPECT_EQ(back.m_i_countOut, 7);
  // Key 9 has no counter line to hold the counts, so the set gives 0. The ad monitor below answers
  // the same situation with -1.
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1311, 9, &counts), 0);  // no line
  // The line's counts go with it.
  ASSERT_EQ(zuEngineManager_CollectionProperty_DeleteKey(engine, 1310, 1), 1);
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1310, 1, &line), 1);
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 1311, 1, &back), 1);
  // A line added again under an old key starts at zero instead of taking up the 5 that was
  // restored before.
  EXPECT_EQ(back.m_i_countIn, 0);

  // The ad monitor takes its three counters only.
  iAdMonitor ad{};
  HostImage adMask(8, 8, 1, 255);
  ad.m_u_adZoneMask = adMask.img;
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1701, 4, &ad), 1);
  // Seven different numbers show which fields are accepted. The first three come back as 1, 2 and
  // 3, while the current count and the elapsed time stay at the module's own 0.
  const iAdMonitorData in{1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1702, 4, &in), 1);
  iAdMonitorData out;
  std::memset(&out, 0x33, sizeof(out));
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 1702, 4, &out), 1);
  EXPECT_EQ(out.m_i_objCounter, 1);
  EXPECT_EQ(out.m_i_objCounterDwell, 2);
  EXPECT_EQ(out.m_i_objCounterDwellLong, 3);
  EXPECT_EQ(out.m_i_objCurrent, 0);
  EXPECT_EQ(out.m_i_elapsedTime, 0);
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1702, 5, &in), -1);

  HostImage mask(8, 8, 1, 255);
  iServiceMonitor service{};
  service.m_u_serviceZoneMask = mask.img;
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2401, 2, &service), 1);
  const iServiceMonitorData served{1, 12, 3.5f};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 2402, 2, &served), 1);
  iServiceMonitorData sback{};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2402, 2, &sback), 1);
  EXPECT_EQ(sback.m_i_serviceCounter, 12);
  EXPECT_EQ(sback.m_f_avgServiceTimeSecs, 3.5f);
  ASSERT_EQ(zuEngineManager_CollectionProperty_ClearKeys(engine, 2401), 1);
  // Clearing the service zones takes their results with them, so a restored counter cannot outlive
  // its zone.
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2402, 2, &sback), -1);
  // Results that are only computed cannot be set.
  iIntrusionDetector zone{};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1201, 1, &zone), 1);
  iIntrusionDetectorData result{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1202, 1, &result), -6);
}

// --- work modes ----------------------------------------------------------------------------------

// One value a preset leaves behind: read back as a float or an int cell.
struct Left {
  int id;
  char cell;
  float value;
};

// One row per work mode. The list names values to verify, not necessarily everything that the mode
// writes.
struct ModeCase {
  int mode;
  std::vector<Left> values;  // the preset's values after its last scale-factor write
  int internalWidth;         // 0: the format stays as it was (160x120). 640 pixels over the
                             // preset's factor snapped to 1, 2, 3, 4, 6 or 8: preset 6 (120)
                             // 640 / 6 = 106, preset 1 (240) 640 / 3 = 213, preset 0 320.
};

// Applies each mode to a freshly formatted instance, then checks the mode word, the internal width
// and each listed value in the cell kind of its id. Two formats in a row are needed for a fresh
// start, because settings made under a real format survive a change to another real one.
TEST_F(Properties, WorkModesApplyTheirLists) {
  const ModeCase cases[] = {
      {1, {{10000, 'F', 10}, {1401, 'I', 1}, {1406, 'I', 2}}, 106},
      {2,
       {{10000, 'F', 10},
        {2100, 'I', 1},
        {2101, 'I', 1},
        {160, 'I', 1},
        {161, 'F', 2},
        {421, 'F', 10},
        {423, 'F', 10},
        {128, 'I', 0},
        {212, 'I', 0},
        {201, 'F', 0},
        {214, 'F', 60},
        {479, 'I', 0},
        {1401, 'I', 1},
        {1412, 'F', 60},
        {1423, 'F', 14},
        {1406, 'I', 2},
        {522, 'F', 1},
        {1424, 'F', 1}},
       160},
      {3, {{10000, 'F', 10}, {1401, 'I', 1}, {1412, 'F', 100}, {1406, 'I', 2}}, 106},
      {4,
       {{103, 'I', 0},
        {10014, 'I', 0},
        {10010, 'I', 0},
        {10000, 'F', 10},
        {2100, 'I', 1},
        {2101, 'I', 1},
        {421, 'F', 3},
        {423, 'F', 10},
        {128, 'I', 0},
        {210, 'F', 80},
        {201, 'F', 5000},
        {480, 'I', 0},
        {1401, 'I', 1},
        {1406, 'I', 2},
        {522, 'F', 1}},
       160},
      {5,
       {{10000, 'F', 10},
        {2100, 'I', 1},
        {421, 'F', 3},
        {423, 'F', 5},
        {128, 'I', 0},
        {212, 'I', 1},
        {210, 'F', 60},
        {201, 'F', 10000},
        {1401, 'I', 1},
        {1406, 'I', 2}},
       106},
      {6, {{1423, 'F', 11}}, 0},
      {7,
       {{10000, 'F', 10},
        {421, 'F', 2},
        {423, 'F', 3},
        {128, 'I', 1},
        {212, 'I', 1},
        {211, 'I', 0},
        {209, 'I', 0},
        {201, 'F', 5000},
        {1004, 'I', 0},
        {1003, 'I', 1}},
       213},
      {8, {{10000, 'F', 10}, {212, 'I', 0}, {122, 'F', 0}, {2100, 'I', 1}, {2103, 'I', 8}}, 160},
      {9,
       {{10000, 'F', 5},
        {212, 'I', 0},
        {128, 'I', 0},
        {122, 'F', 0},
        {2100, 'I', 1},
        {2103, 'I', 32}},
       320},
      {10,
       {{421, 'F', 6},
        {423, 'F', 6},
        {1401, 'I', 1},
        {1406, 'I', 2},
        {2300, 'I', 1},
        {2301, 'I', 0},
        {2303, 'I', 1},
        {1105, 'I', 1},
        {1004, 'I', 0}},
       0},
      // The adaptive block model (user mode 2): it accepts 201 but keeps its learning period.
      {14,
       {{103, 'I', 2},
        {10014, 'I', 0},
        {10010, 'I', 0},
        {10000, 'F', 10},
        {2100, 'I', 1},
        {2101, 'I', 1},
        {421, 'F', 3},
        {423, 'F', 10},
        {128, 'I', 0},
        {210, 'F', 80},
        {201, 'F', 2000},
        {480, 'I', 0},
        {1401, 'I', 1},
        {1406, 'I', 2},
        {522, 'F', 1}},
       106},
      {18,
       {{10024, 'I', 1},
        {421, 'F', 1},
        {423, 'F', 1},
        {128, 'I', 1},
        {212, 'I', 1},
        {211, 'I', 0},
        {475, 'F', 0.01f},
        {479, 'I', 0},
        {101, 'F', 85},
        {465, 'F', 0},
        {215, 'F', 8},
        {304, 'F', 60}},
       0},
      {19,
       {{421, 'F', 1},
        {423, 'F', 1},
        {128, 'I', 1},
        {212, 'I', 1},
        {211, 'I', 0},
        {475, 'F', 0.01f},
        {479, 'I', 0},
        {101, 'F', 100},
        {465, 'F', 0},
        {215, 'F', 9},
        {205, 'F', 5000},
        {304, 'F', 100}},
       0},
      {20, {{1427, 'I', 3}, {1429, 'F', 0}, {1411, 'I', 2}}, 0},
      {22,
       {{10024, 'I', 1},
        {211, 'I', 0},
        {465, 'F', 0},
        {158, 'F', 0},
        {162, 'F', 0},
        {481, 'I', 0},
        {480, 'I', 0}},
       0},
      {23, {{103, 'I', 1}, {161, 'F', 2}, {481, 'I', 0}}, 0},
  };
  for (const ModeCase& c : cases) {
    // Each mode from a fresh format, so that earlier modes leave nothing behind: a placeholder
    // format first, as settings made under a real format are carried over.
    zuEngineManager_SetVideoFormat(engine, 0, 1, 1, 2);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 2), 1);
    ASSERT_EQ(setI(900, c.mode), 1) << c.mode;
    // A format re-run sets this word to 0, and modes such as 1 change the internal width and so
    // re-run the format. Reading the mode number here shows that the word is written after those
    // changes.
    EXPECT_EQ(getI(900), c.mode);
    EXPECT_EQ(getI(10300), c.internalWidth != 0 ? c.internalWidth : 160) << c.mode;
    for (const Left& l : c.values) {
      if (l.cell == 'F')
        EXPECT_FLOAT_EQ(getF(l.id), l.value) << "mode " << c.mode << " id " << l.id;
      else
        EXPECT_EQ(getI(l.id), static_cast<int32_t>(l.value)) << "mode " << c.mode << " id " << l.id;
    }
  }
}

// Checks what modes leave outside the scalars: a detection zone, the face region and the model
// rectangles. It then shows that an unknown mode number changes nothing.
TEST_F(Properties, WorkModeRegionsAndRefusals) {
  ASSERT_EQ(setI(900, 4), 1);
  // The record has no mask buffer, and the read still succeeds. A host that needs only the plain
  // fields can ask this way; the width stays 0.
  iActivityDetector zone{};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2112, 0, &zone), 1);
  EXPECT_EQ(zone.m_i_enableActivityDetector, 1);
  EXPECT_EQ(zone.m_i_zoneMaskEnabled, 0);
  EXPECT_EQ(zone.m_u_zoneMask.width, 0u);

  // Applied on top of mode 4 without a new format, which is allowed because modes add to what is
  // already set.
  ASSERT_EQ(setI(900, 10), 1);
  iRegion region{};
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 2304, &region), 1);
  EXPECT_EQ(region.right, 100.0f);
  EXPECT_EQ(region.left, 0.0f);
  EXPECT_EQ(region.bottom, 50.0f);
  EXPECT_EQ(region.top, 0.0f);
  int size = 0;
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSize(engine, 1116, &size), 1);
  EXPECT_EQ(size, 2);
  iRegion second{};
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 1116, 1, &second), 1);
  EXPECT_EQ(second.right, 70.0f);
  EXPECT_EQ(second.top, 1.0f);

  const float classifierParam = getF(1423);
  // Gaps in the mode numbering, a number above it and a negative one. The word must keep the last
  // valid mode, 10, and the classifier value must not move, which shows that the refusal comes
  // before the preset starts writing.
  for (int mode : {11, 12, 13, 15, 16, 17, 21, 24, 100, -1}) {
    EXPECT_EQ(setI(900, mode), 0) << mode;
    EXPECT_EQ(getI(900), 10) << mode;
  }
  EXPECT_EQ(getF(1423), classifierParam);
  // Mode 0 writes nothing and reads back 0.
  ASSERT_EQ(setI(900, 0), 1);
  EXPECT_EQ(getI(900), 0);
  EXPECT_EQ(getF(1423), classifierParam);
}

// The list for mode 6 sets only the classifier value checked here and leaves the format alone. The
// rate, the two classifier settings and the width of 106 from mode 1 therefore remain, so the word
// names the last mode applied and not the whole configuration.
TEST_F(Properties, WorkModesStackOnEarlierSettings) {
  ASSERT_EQ(setI(900, 1), 1);
  ASSERT_EQ(setI(900, 6), 1);
  EXPECT_EQ(getI(900), 6);
  EXPECT_EQ(getF(1423), 11.0f);
  EXPECT_EQ(getF(10000), 10.0f);  // mode 1's values stay
  EXPECT_EQ(getI(1401), 1);
  EXPECT_EQ(getI(1406), 2);
  EXPECT_EQ(getI(10300), 106);
}

}  // namespace

namespace {

// --- hostile input at the exports -----------------------------------------------------------

// The mask member a zone value of id carries (the first of the queue zone's two).
iImage* maskOf(int id, void* value) {
  // The queue zone carries two masks and is handled before the lookup, which returns one mask per
  // type. The result points into the value passed in and is valid as long as that value. An id
  // without a type gives null, so callers check before using it.
  if (id == 1802) return &static_cast<iQueueDetector*>(value)->m_u_zoneMask1;
  int type = -1, kind = -1, readOnly = -1;
  if (zuEngineManager_GetPropertyType(id, &type, &kind, &readOnly) != 1) return nullptr;
  return zuPropertyValues_ZoneMask(type, value);
}

// A mask of 16 x 16 made malformed in one way; the pixels stay the value's own.
struct BadMask {
  // Set to true, the pixel pointer is replaced by null; otherwise the record keeps its own valid
  // buffer, so only the header is wrong.
  const char* why;
  bool noData;
  uint32_t size, width, height, step;
};
// Each row gets past a careless check. Step 8 with size 128 is consistent over 16 rows, so only
// comparing step with width finds it. 65536 x 65536 is 2 to the 32nd and wraps to 0 in 32 bits,
// and 65537 x 65536 wraps to 65536, so both match their size unless the product is formed in a
// wider type.
const BadMask kBadMasks[] = {
    {"no pixels with a size", true, 256, 16, 16, 16},
    {"row step below the width", false, 128, 16, 16, 8},
    {"size is not step x height", false, 255, 16, 16, 16},
    {"step x height wraps to a size of 0", false, 0, 65536, 65536, 65536},
    {"step x height wraps to a small size", false, 65536, 65536, 65537, 65536},
    {"packed rows that do not add up", false, 250, 16, 16, 0},
};

}  // namespace

// Every zone collection and the crowd record refuse malformed masks with -1 and keep what they
// stored; the document export still writes every stored value afterwards.
TEST_F(Properties, HostileMasksAreRefusedAndNothingIsStored) {
  // For each family one good zone is stored under key 1. Each bad mask is then tried on key 1,
  // which would replace it, and on key 2, which would add one. The size must stay 1, and at the
  // end the stored pixels must still be the original 0x5A.
  for (int id : {535, 1201, 1607, 1701, 1802, 2112, 2201, 2523, 2401}) {
    SCOPED_TRACE(id);
    void* good = nullptr;
    ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, id, &good), 1);
    iImage* mask = maskOf(id, good);
    ASSERT_NE(mask, nullptr);
    std::memset(mask->data, 0x5A, mask->size);
    if (id == 1802) {
      iImage* second = &static_cast<iQueueDetector*>(good)->m_u_zoneMask2;
      std::memset(second->data, 0x5A, second->size);
    }
    ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, id, 1, good), 1);
    // Keeps the valid header. It supplies the pixel pointer for the bad rows and is put back
    // before the release, which needs the original buffer and sizes.
    const iImage kept = *mask;
    for (const BadMask& b : kBadMasks) {
      SCOPED_TRACE(b.why);
      *mask = iImage{b.noData ? nullptr : kept.data, b.size, b.width, b.height, b.step};
      EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, id, 1, good), -1);
      EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, id, 2, good), -1);
      int size = -1;
      ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, id, &size), 1);
      EXPECT_EQ(size, 1);
    }
    *mask = kept;
    void* back = nullptr;
    ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, id, &back), 1);
    ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, id, 1, back), 1);
    const iImage* stored = maskOf(id, back);
    // Read into a second value whose mask starts zeroed, so 0x5A can only come from the stored
    // record.
    for (uint32_t i = 0; i < stored->size; ++i) ASSERT_EQ(stored->data[i], 0x5A) << i;
    EXPECT_EQ(zuEngineManager_ReleasePropertyValue(id, &back), 1);
    EXPECT_EQ(zuEngineManager_ReleasePropertyValue(id, &good), 1);
  }
  // The crowd mask record.
  HostImage crowd(16, 16, 1, 0x33);
  iCrowdDetectorInData in{crowd.img};
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1501, &in), 1);
  for (const BadMask& b : kBadMasks) {
    SCOPED_TRACE(b.why);
    // Only the header is malformed; the pixels belong to crowd and stay unchanged, so the 0x33
    // checked below is the stored copy's first pixel.
    iCrowdDetectorInData bad{{b.noData ? nullptr : crowd.bytes.data(), b.size, b.width, b.height,
                              b.step}};
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1501, &bad), -1);
    ASSERT_NE(live()->crowdDetectorInData, nullptr);
    EXPECT_EQ(live()->crowdDetectorInData->data[0], 0x33);
  }
  // 4 MiB for the whole document, on the heap because it would be too large for a typical stack.
  // The export must report 1 after all the refusals above.
  std::vector<char> json(4u << 20);
  unsigned length = 0;
  EXPECT_EQ(zuEngineManager_GetAllProperties(engine, json.data(),
                                             static_cast<unsigned>(json.size()), &length),
            1);
}

namespace {

// The zone families whose records carry masks.
constexpr int kMaskZoneIds[] = {535, 1201, 1607, 1701, 1802, 2112, 2201, 2401, 2523};

// Every mask member of a zone value of id: the queue zone's two, the others' one.
std::vector<iImage*> masksOf(int id, void* value) {
  // The pointers lead into the value's own record, so a test can swap a mask header in place and
  // put it back. They are invalid once the value is released.
  if (id == 1802) {
    auto* q = static_cast<iQueueDetector*>(value);
    return {&q->m_u_zoneMask1, &q->m_u_zoneMask2};
  }
  return {maskOf(id, value)};
}

// Bytes of the value record of id.
size_t recordSizeOf(int id) {
  // Needed for comparing a record byte by byte, as the families have different structs. An unknown
  // id gives 0, which the caller rejects before allocating.
  int type = -1, kind = -1, readOnly = -1;
  if (zuEngineManager_GetPropertyType(id, &type, &kind, &readOnly) != 1) return 0;
  return zuPropertyValues_RecordSize(type);
}

}  // namespace

// A zone mask is an 8-bit image of one channel in every family: a mask of 2 to 5 bytes per
// pixel (row step = 16 x that over 16 columns) is refused with -1, under a stored key and a new
// one, in either of the queue zone's two masks, and the stored record stays as it was set.
TEST_F(Properties, EveryZoneFamilyRefusesMasksOfSeveralBytesPerPixel) {
  // Each wide image is consistent in itself: at 3 bytes per pixel the step is 48 and the size 48 x
  // 16 = 768. Size and step checks therefore pass, and the only sign of extra channels is a step
  // that is a multiple of the width. Trying each mask on its own shows that the queue zone's
  // second mask is checked as well.
  for (int id : kMaskZoneIds) {
    SCOPED_TRACE(id);
    void* good = nullptr;
    ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, id, &good), 1);
    const std::vector<iImage*> masks = masksOf(id, good);
    for (iImage* m : masks) {
      ASSERT_NE(m->data, nullptr);
      std::memset(m->data, 0x5A, m->size);
    }
    ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, id, 1, good), 1);
    for (size_t which = 0; which < masks.size(); ++which) {
      for (uint32_t bytesPerPixel : {2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(testing::Message() << "mask " << which << ", " << bytesPerPixel
                                        << " bytes per pixel");
        HostImage wide(16, 16, bytesPerPixel, 0x77);
        // wide goes out of scope at the end of each round, so the saved header has to be back in
        // the record before that.
        const iImage kept = *masks[which];
        *masks[which] = wide.img;
        EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, id, 1, good), -1);
        EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, id, 2, good), -1);
        *masks[which] = kept;
        int size = -1;
        ASSERT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, id, &size), 1);
        EXPECT_EQ(size, 1);
      }
    }
    void* back = nullptr;
    ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, id, &back), 1);
    ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, id, 1, back), 1);
    // Both masks of a queue zone are compared, so a refused set that had already replaced the
    // first mask before finding the second one bad would show here.
    for (const iImage* m : masksOf(id, back))
      for (uint32_t i = 0; i < m->size; ++i) ASSERT_EQ(m->data[i], 0x5A) << i;
    EXPECT_EQ(zuEngineManager_ReleasePropertyValue(id, &back), 1);
    EXPECT_EQ(zuEngineManager_ReleasePropertyValue(id, &good), 1);
  }
}

// A get copies a stored zone into the caller's own mask buffers: a caller mask that is
// malformed or holds more than one channel (either of the queue zone's two) is refused with -1
// in every family, and nothing of the caller's record or its pixels is written.
TEST_F(Properties, EveryZoneFamilyRefusesAGetIntoAMalformedMask) {
  const struct {
    const char* why;
    uint32_t size, width, height, step;
  } kBad[] = {
      {"row step below the width", 128, 16, 16, 8},
      {"size is not step x height", 255, 16, 16, 16},
      {"three channels", 768, 16, 16, 48},
  };
  // The stored masks hold 0x5A and the caller's hold 0x11, so any pixel that leaks into the
  // caller's buffers can be seen. Each round replaces one mask header by a bad one, asks for the
  // stored zone and checks that the record and all the pixels are as they were.
  for (int id : kMaskZoneIds) {
    SCOPED_TRACE(id);
    void* good = nullptr;
    ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, id, &good), 1);
    for (iImage* m : masksOf(id, good)) std::memset(m->data, 0x5A, m->size);
    ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, id, 1, good), 1);
    const size_t recordSize = recordSizeOf(id);
    ASSERT_GT(recordSize, 0u);
    void* back = nullptr;
    ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, id, &back), 1);
    const std::vector<iImage*> masks = masksOf(id, back);
    for (size_t which = 0; which < masks.size(); ++which) {
      for (const auto& b : kBad) {
        SCOPED_TRACE(testing::Message() << "mask " << which << ": " << b.why);
        // 768 bytes is the largest size claimed by a bad row, so a get that wrongly trusted the
        // header would still write inside this buffer and be reported by the check, not by a
        // crash.
        std::vector<uint8_t> pixels(768, 0x11);
        for (iImage* m : masks) std::memset(m->data, 0x11, m->size);
        const iImage kept = *masks[which];
        *masks[which] = iImage{pixels.data(), b.size, b.width, b.height, b.step};
        std::vector<uint8_t> before(recordSize);
        // The snapshot is taken after the bad header went in, because the record must stay exactly
        // as the caller passed it. Comparing raw bytes also covers the plain fields ahead of and
        // behind the mask.
        std::memcpy(before.data(), back, recordSize);
        EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, id, 1, back), -1);
        EXPECT_EQ(std::memcmp(before.data(), back, recordSize), 0) << "record written";
        for (uint8_t p : pixels) ASSERT_EQ(p, 0x11);
        *masks[which] = kept;
        // Covers the masks that were valid as well. For a queue zone with a bad second mask, the
        // first must not have been filled already, so both have to be checked before any copy
        // begins.
        for (const iImage* m : masks)
          for (uint32_t i = 0; i < m->size; ++i) ASSERT_EQ(m->data[i], 0x11) << i;
      }
    }
    EXPECT_EQ(zuEngineManager_ReleasePropertyValue(id, &back), 1);
    EXPECT_EQ(zuEngineManager_ReleasePropertyValue(id, &good), 1);
  }
}

// Bad input at the scalar, string, array and collection exports: each row is refused with its
// code and leaves the stored value as it was, so the document export never fails afterwards.
TEST_F(Properties, HostileValuesAreRefusedAndTheExportStillWrites) {
  // Stores one good value for each kind of input, then runs a table of calls against them. After
  // each call it checks the return code, the stored value and the full document export. The export
  // is repeated per row because one stored NaN or infinity, which JSON cannot express, would spoil
  // the whole document.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const iRegion goodRect{60.0f, 40.0f, 70.0f, 30.0f};
  ASSERT_EQ(zuEngineManager_ArrayProperty_Set(engine, 1116, &goodRect, 1), 1);
  const iRegion goodRegion{90.0f, 10.0f, 80.0f, 20.0f};
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 2304, &goodRegion), 1);
  ASSERT_EQ(setF(1203, 40.0f), 1);
  // Lives until the end of the test, because the table's lambdas refer to it by reference and pass
  // it to several calls.
  void* zone = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1201, &zone), 1);
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1201, 3, zone), 1);
  iIntrusionDetector* intrusion = static_cast<iIntrusionDetector*>(zone);
  for (int id : {1607, 1802, 2112, 2401}) {
    void* v = nullptr;
    ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, id, &v), 1);
    if (id == 1802) {
      // A queue zone must hold a pixel: the zeroed value is refused; one drawn pixel will do.
      ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, id, 4, v), -1);
      // Drawn in the first mask only; the second is present but blank, and the zone is accepted.
      // The refusal above was therefore about a record with no drawn pixel at all.
      static_cast<iQueueDetector*>(v)->m_u_zoneMask1.data[0] = 255;
    }
    ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, id, 4, v), 1);
    EXPECT_EQ(zuEngineManager_ReleasePropertyValue(id, &v), 1);
  }
  const auto sizeOf = [&](int id) {
    int n = -1;
    EXPECT_EQ(zuEngineManager_CollectionProperty_GetSize(engine, id, &n), 1);
    return n;
  };
  const auto rectAt0 = [&] {
    iRegion r{};
    EXPECT_EQ(zuEngineManager_ArrayProperty_GetById(engine, 1116, 0, &r), 1);
    return r.right;
  };
  // Texts without a terminator inside maxLength, in buffers of exactly maxLength bytes (the
  // sanitizer build catches any read past them).
  const auto unterminated = [](size_t n) {
    // The returned owner is a temporary in the calling expression and lives until the export has
    // returned, so get() stays valid for the whole call. No byte after the n written ones is
    // reserved.
    std::unique_ptr<char[]> text(new char[n]);
    std::memset(text.get(), 'k', n);
    return text;
  };
  // call performs the set and returns its code, check looks at what is stored afterwards. They are
  // separate so that the loop can report a wrong code and a changed value on their own. The
  // functions capture locals by reference and must not outlive this test.
  struct Case {
    const char* why;
    std::function<int()> call;
    int expected;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"901 without a terminator within maxLength",
       [&] { return zuEngineManager_StringProperty_SetValue(engine, 901, unterminated(10).get(), 10); },
       1,
       [&] {
         char buf[300];
         int length = 0;
         ASSERT_EQ(zuEngineManager_StringProperty_GetValue(engine, 901, buf, 300, &length), 1);
         // Nine of the ten characters are kept plus the slash, since 901 counts a terminator
         // within maxLength. The other text ids below keep all the characters they are given: 7 of
         // 7, 5 of 5 and 3 of 3.
         EXPECT_STREQ(buf, "kkkkkkkkk/");
       }},
      {"11000 without a terminator within maxLength",
       [&] { return zuEngineManager_StringProperty_SetValue(engine, 11000, unterminated(7).get(), 7); },
       1,
       [&] {
         char buf[256];
         ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 11000, buf), 1);
         EXPECT_STREQ(buf, "kkkkkkk");
       }},
      {"11001 without a terminator within maxLength",
       [&] { return zuEngineManager_StringProperty_SetValue(engine, 11001, unterminated(5).get(), 5); },
       1,
       [&] {
         const auto* storage =
             static_cast<const zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
         EXPECT_STREQ(storage->ext->rawDumpPrefix, "kkkkk");
       }},
      {"11002 without a terminator within maxLength",
       [&] { return zuEngineManager_StringProperty_SetValue(engine, 11002, unterminated(3).get(), 3); },
       1,
       [&] {
         const auto* storage =
             static_cast<const zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]);
         EXPECT_STREQ(storage->ext->processedDumpPrefix, "kkk");
       }},
      {"11000 of 256 unterminated bytes", [&] {
         return zuEngineManager_StringProperty_SetValue(engine, 11000, unterminated(256).get(), 256);
       }, -1, [] {}},
      {"a NaN direction in an intrusion zone",
       [&] {
         // The bad member is put back to 0 after the call, because later rows use the same record
         // and would otherwise be refused for the wrong reason.
         intrusion->m_f_directionX = nan;
         const int r = zuEngineManager_CollectionProperty_SetElement(engine, 1201, 3, zone);
         intrusion->m_f_directionX = 0.0f;
         return r;
       },
       -1, [&] { EXPECT_EQ(sizeOf(1201), 1); }},
      {"an infinite direction in a new intrusion zone",
       [&] {
         intrusion->m_f_directionY = -inf;
         const int r = zuEngineManager_CollectionProperty_SetElement(engine, 1201, 9, zone);
         intrusion->m_f_directionY = 0.0f;
         return r;
       },
       -1, [&] { EXPECT_EQ(sizeOf(1201), 1); }},
      {"a NaN model rectangle",
       [&] {
         // The first rectangle is good and only the second holds a NaN, yet the array is refused
         // as a whole.
         const iRegion r[2] = {goodRect, {nan, 1.0f, 2.0f, 3.0f}};
         return zuEngineManager_ArrayProperty_Set(engine, 1116, r, 2);
       },
       -1, [&] { EXPECT_EQ(rectAt0(), goodRect.right); }},
      {"a model rectangle of 1e30 percent",
       [&] {
         // A finite number, so this row needs a range check in addition to the test for NaN and
         // infinity.
         const iRegion r{1e30f, 1.0f, 2.0f, 3.0f};
         return zuEngineManager_ArrayProperty_Set(engine, 1116, &r, 1);
       },
       -1, [&] { EXPECT_EQ(rectAt0(), goodRect.right); }},
      {"a NaN face region",
       [&] {
         const iRegion r{90.0f, nan, 80.0f, 20.0f};
         return zuEngineManager_ScalarProperty_SetValue(engine, 2304, &r);
       },
       -1,
       [&] {
         iRegion back{};
         ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 2304, &back), 1);
         EXPECT_EQ(back.left, goodRegion.left);
       }},
      {"+inf as the minimum inside percentage", [&] { return setF(1203, inf); }, -1,
       [&] { EXPECT_EQ(getF(1203), 40.0f); }},
      {"NaN as the minimum inside percentage", [&] { return setF(1203, nan); }, -1,
       [&] { EXPECT_EQ(getF(1203), 40.0f); }},
      {"-20 as the minimum inside percentage", [&] { return setF(1203, -20.0f); }, -1,
       [&] { EXPECT_EQ(getF(1203), 40.0f); }},
      {"101 as the minimum inside percentage", [&] { return setF(1203, 101.0f); }, -1,
       [&] { EXPECT_EQ(getF(1203), 40.0f); }},
      {"create-value width 0", [&] { return setI(903, 0); }, -1,
       [&] { EXPECT_EQ(getI(903), 16); }},
      {"create-value height above 16384", [&] { return setI(904, 16385); }, -1,
       [&] { EXPECT_EQ(getI(904), 16); }},
      {"a NaN average service time restored",
       [&] {
         // Key 4 is the service zone stored in the loop at the top, so the refusal is about the
         // NaN and not about a missing zone.
         const iServiceMonitorData restored{1, 2, nan};
         return zuEngineManager_CollectionProperty_SetElement(engine, 2402, 4, &restored);
       },
       -1,
       [&] {
         iServiceMonitorData back{};
         ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 2402, 4, &back), 1);
         EXPECT_EQ(back.m_f_avgServiceTimeSecs, 0.0f);
       }},
      {"clearing the computed intrusion states",
       [&] { return zuEngineManager_CollectionProperty_ClearKeys(engine, 1202); }, -6,
       [&] { EXPECT_EQ(sizeOf(1201), 1); }},
      {"clearing the computed motion levels",
       [&] { return zuEngineManager_CollectionProperty_ClearKeys(engine, 1608); }, -6,
       [&] { EXPECT_EQ(sizeOf(1607), 1); }},
      {"clearing the computed queue states",
       [&] { return zuEngineManager_CollectionProperty_ClearKeys(engine, 1803); }, -6,
       [&] { EXPECT_EQ(sizeOf(1802), 1); }},
      {"clearing the computed activity states",
       [&] { return zuEngineManager_CollectionProperty_ClearKeys(engine, 2114); }, -6,
       [&] { EXPECT_EQ(sizeOf(2112), 1); }},
  };
  std::vector<char> json(4u << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The code is compared first and the value second, then the export runs. A failed ASSERT
    // inside check leaves only that lambda, so the remaining rows still run.
    EXPECT_EQ(c.call(), c.expected);
    c.check();
    unsigned length = 0;
    EXPECT_EQ(zuEngineManager_GetAllProperties(engine, json.data(),
                                               static_cast<unsigned>(json.size()), &length),
              1);
  }
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1201, &zone), 1);
}

namespace {

// Reads the statistics record as plain words, then tests what an advertising zone accepts. Its
// three time limits must be finite and not negative, and its mask must be there. The results under
// 1702 use the zone's key, so they can be read for key 2 once the zone is stored and are refused
// for key 3.
TEST_F(Properties, AudienceStatisticsRecordAndAdvertisingZones) {
  void* value = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1902, &value), 1);
  ASSERT_NE(value, nullptr);
  std::memset(value, 0x5A, sizeof(zuEventStatisticsData));  // the whole 244 bytes are ours
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1902, value), 1);
  const auto* words = static_cast<const int32_t*>(value);
  for (int i = 0; i < ZU_EVENT_STATISTICS_WORDS; ++i) EXPECT_EQ(words[i], 0) << i;
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1902, &value), 1);
  EXPECT_EQ(value, nullptr);
  EXPECT_NE(zuEngineManager_ScalarProperty_SetValue(engine, 1902, words), 1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 1902, nullptr), -2);

  HostImage mask(8, 8, 1, 255);
  iAdMonitor ad{};
  ad.m_u_adZoneMask = mask.img;
  ad.m_f_minInsideSecs = 5;
  struct Bad {
    const char* name;
    // A pointer to member lets one loop damage a different time limit in each row, so all three
    // fields are covered, each with another kind of bad number.
    float iAdMonitor::*field;
    float value;
  };
  const Bad bad[] = {{"NaN", &iAdMonitor::m_f_minInsideSecs, std::nanf("")},
                     {"negative", &iAdMonitor::m_f_minInsideSecsLong, -3.0f},
                     {"infinite", &iAdMonitor::m_f_minInsideSecsLoitering, INFINITY}};
  for (const Bad& b : bad) {
    // Works on a copy so that the damage of one row does not carry over to the next and ad stays
    // valid for the final set. The copy shares the mask's pixels, which are not changed.
    iAdMonitor r = ad;
    r.*b.field = b.value;
    EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1701, 2, &r), -1) << b.name;
  }
  iAdMonitor empty = ad;
  empty.m_u_adZoneMask = iImage{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1701, 2, &empty), -1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1701, 2, nullptr), -2);
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1701, 2, &ad), 1);
  iAdMonitorData d{};
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 1702, 2, &d), 1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 1702, 3, &d), -1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 1702, 3, &d), -1);
  void* created = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 1702, &created), 1);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(1702, &created), 1);
}

}  // namespace

namespace {

// Heat maps are delivered at the size of the video input, not at the internal size.
// CreatePropertyValue makes fitting buffers by itself, and a host that brings its own must match
// 640x480 exactly, as there is no scaling here like the one for zone masks.
TEST_F(Properties, HeatMapsComeAtTheInputSize) {
  ASSERT_EQ(setI(10200, 1), 1);
  // The second member is the update interval. 0 is accepted here, while another test shows that a
  // negative one is refused.
  const iHeatMapInData in{1, 0};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 10201, 1, &in), 1);
  void* value = nullptr;
  ASSERT_EQ(zuEngineManager_CreatePropertyValue(engine, 10202, &value), 1);
  auto* out = static_cast<iHeatMapOutData*>(value);
  EXPECT_EQ(out->m_p_timeData.width, 640u);
  EXPECT_EQ(out->m_p_objData.height, 480u);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 10202, 1, value), 1);
  // No zone was stored under key 2. The answer is 0, whereas the wrong buffer size below gives -1,
  // so a host can tell a missing key from a bad buffer.
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 10202, 2, value), 0);
  EXPECT_EQ(zuEngineManager_ReleasePropertyValue(10202, &value), 1);
  // A buffer of another size is refused.
  std::vector<uint8_t> small(16 * 16 * 4);
  iHeatMapOutData wrong{};
  // The header is consistent, with 16 cells of 4 bytes making a step of 64 and 16 rows making 1024
  // bytes. The refusal can therefore only be about the size not being that of the input.
  wrong.m_p_timeData = {small.data(), static_cast<uint32_t>(small.size()), 16, 16, 64};
  wrong.m_p_objData = wrong.m_p_timeData;
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, 10201, 1, &in), 1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 10202, 1, &wrong), -1);
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, 10202, 1, nullptr), -2);
}

}  // namespace
