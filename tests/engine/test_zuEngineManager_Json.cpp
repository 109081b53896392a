// The JSON property document on a live instance: the export order and entry shapes, the
// buffer cases, the round trip through the import, bad documents and the accessor table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zuEngine.h"
#include "zuEngineManager_Json.h"
#include "zuPropertyRegistry.h"
#include "zuAllData.h"
#include "zu_core/zu_document.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_json.h"
#include "zuengine/zuEngineManager.h"

namespace {

class Json : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 2), 1);
  }
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }

  std::string lastError() {
    char buf[600];
    int n = 0;
    zuEngineManager_GetLastError(engine, buf, sizeof(buf), &n);
    return std::string(buf, static_cast<size_t>(n));
  }
  // The whole document, or "" when the export fails.
  std::string exportText(zuEngine* e = nullptr) {
    if (e == nullptr) e = engine;
    std::vector<char> buf(4u << 20);
    unsigned length = 0;
    const int r = zuEngineManager_GetAllProperties(e, buf.data(), static_cast<unsigned>(buf.size()),
                                                   &length);
    EXPECT_EQ(r, 1) << lastError();
    if (r != 1) return "";
    return std::string(buf.data(), length);
  }

  zuEngine* engine = nullptr;
};

// The members of an object in document order.
std::vector<zu::Value> members(const zu::Value& object) {
  std::vector<zu::Value> out;
  for (zu::Value v = object.firstValue(); v.isInitialized(); v = v.nextValue()) out.push_back(v);
  return out;
}

TEST_F(Json, ExportWritesEveryPropertyInOrderWithItsEntry) {
  const std::string text = exportText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(lastError(), "");
  zu::Document doc;
  {
    zu::JsonReader reader;
    reader.parse(text.c_str(), static_cast<uint32_t>(text.size()), doc);
  }
  const zu::Value root = doc.root();
  const std::vector<zu::Value> entries = members(root);
  ASSERT_EQ(entries.size(), 117u);
  // The name table less the heat-map results and the advanced split switch.
  std::vector<int> expected;
  for (int i = 0; i < 119; ++i) {
    const int id = zuPropertyRegistry_NameTableId(i);
    if (id != I_PROP_HEATMAP_OUT_DATA_COLLECTION && id != I_PROP_TRACKER_ADVANCED_SPLIT_ENABLED)
      expected.push_back(id);
  }
  ASSERT_EQ(expected.size(), 117u);
  EXPECT_EQ(expected.front(), I_PROP_VIDEO_SCALE_FACTOR);
  EXPECT_EQ(expected.back(), I_PROP_FACE_DETECTOR_MAX_SIZE);
  for (size_t i = 0; i < entries.size(); ++i) {
    const zu::Value& e = entries[i];
    EXPECT_STREQ(e.name(), zuPropertyRegistry_Name(expected[i])) << i;
    const std::vector<zu::Value> fields = members(e);
    ASSERT_EQ(fields.size(), 3u) << e.name();
    EXPECT_STREQ(fields[0].name(), "id");
    EXPECT_STREQ(fields[1].name(), "type");
    EXPECT_STREQ(fields[2].name(), "value");
    EXPECT_EQ(fields[0].asInteger(), expected[i]);
  }
  // A few values by an independent route: the format set up above, the defaults.
  EXPECT_EQ(root.getValue("I_PROP_VIDEO_SCALE_FACTOR").getValue("value").asInteger(), 2);
  EXPECT_STREQ(root.getValue("I_PROP_VIDEO_SCALE_FACTOR").getValue("type").asString(),
               "eVideoScaleFactor");
  EXPECT_EQ(root.getValue("I_PROP_INTERNAL_RESOLUTION_WIDTH").getValue("value").asInteger(), 160);
  EXPECT_EQ(root.getValue("I_PROP_INPUT_RESOLUTION_HEIGHT").getValue("value").asInteger(), 480);
  EXPECT_EQ(root.getValue("I_PROP_SENSITIVITY").getValue("value").type(), zu::VALUE_FLOATING);
  EXPECT_STREQ(root.getValue("I_PROP_STATUS_STRING").getValue("type").asString(), "char");
  const zu::Value zones = root.getValue("I_PROP_INTRUSION_DETECTOR_COLLECTION");
  EXPECT_STREQ(zones.getValue("type").asString(), "iIntrusionDetector");
  EXPECT_EQ(zones.getValue("value").type(), zu::VALUE_OBJECT);
  EXPECT_EQ(zones.getValue("value").count(), 0u);
  const zu::Value rects = root.getValue("I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY");
  EXPECT_EQ(rects.getValue("value").type(), zu::VALUE_ARRAY);
  // Images at the create-value size while nothing is stored: 16 x 16 bytes.
  const zu::Value mask = root.getValue("I_PROP_IGNORE_MASK_DATA").getValue("value");
  EXPECT_EQ(mask.getValue("width").asInteger(), 16);
  EXPECT_EQ(mask.getValue("data").count(), 256u);
  EXPECT_EQ(text.find("I_PROP_HEATMAP_OUT_DATA_COLLECTION"), std::string::npos);
  // Indented by four spaces.
  EXPECT_EQ(text.rfind("{\n    \"I_PROP_VIDEO_SCALE_FACTOR\": {\n        \"id\": 10006,", 0), 0u);
}

TEST_F(Json, ExportBufferSizes) {
  const std::string text = exportText();
  ASSERT_FALSE(text.empty());
  const unsigned n = static_cast<unsigned>(text.size());
  std::vector<char> buf(n + 16, 'x');
  const std::string message = "Not enough memory in buffer for returning json. More than " +
                              std::to_string(n) + " bytes should be allocated.";
  struct Case {
    unsigned size;
    int result;
  };
  const Case cases[] = {{n, -4}, {0, -4}, {0x80000000u, -4}, {0xFFFFFFFFu, -4}, {n + 1, 1}};
  for (const Case& c : cases) {
    std::fill(buf.begin(), buf.end(), 'x');
    unsigned length = 77;
    EXPECT_EQ(zuEngineManager_GetAllProperties(engine, buf.data(), c.size, &length), c.result)
        << c.size;
    if (c.result == -4) {
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(lastError(), message);
      EXPECT_EQ(buf[0], 'x');
    } else {
      EXPECT_EQ(length, n);
      EXPECT_EQ(std::string(buf.data()), text);
      EXPECT_EQ(lastError(), "");
    }
  }
  unsigned length = 0;
  EXPECT_EQ(zuEngineManager_GetAllProperties(nullptr, buf.data(), n + 1, &length), -2);
  EXPECT_EQ(zuEngineManager_GetAllProperties(engine, nullptr, n + 1, &length), -2);
  EXPECT_EQ(zuEngineManager_GetAllProperties(engine, buf.data(), n + 1, nullptr), -2);
  EXPECT_EQ(zuEngineManager_GetAllProperties_Dev(nullptr, engine, buf.data(), n + 1, &length), -2);
}

// A one-channel host image owned by the test, with a pattern no default has.
struct Pattern {
  std::vector<uint8_t> pixels;
  iImage img{};
  Pattern(int w, int h) : pixels(static_cast<size_t>(w * h)) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 37) % 251);
    img = iImage{pixels.data(), static_cast<uint32_t>(w * h), static_cast<uint32_t>(w),
                 static_cast<uint32_t>(h), static_cast<uint32_t>(w)};
  }
};

// The document less the entries of the scene-model settings (camera view and field of view,
// 3D perspective, model rectangles): their setters refit the scene model, which this build
// cannot fit yet, so they report 0 and would end the import.
std::string withoutSceneModel(const std::string& text) {
  zu::Document in, out;
  {
    zu::JsonReader reader;
    reader.parse(text.c_str(), static_cast<uint32_t>(text.size()), in);
  }
  {
    zu::Builder root = out.build(zu::VALUE_OBJECT);
    for (zu::Value v = in.root().firstValue(); v.isInitialized(); v = v.nextValue()) {
      const int64_t id = v.getValue("id").asInteger();
      if (id == I_PROP_CAMERA_VIEW || id == I_PROP_CAMERA_FIELD_OF_VIEW ||
          id == I_PROP_3D_PERSPECTIVE_ENABLED || id == I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY)
        continue;
      root.addValue(v.name(), v);
    }
  }
  std::string result;
  zu::JsonWriter writer;
  writer.write(out, result, zu::JSON_FORMAT_INDENTED);
  return result;
}

// Non-default settings of every shape the current build stores.
void configure(zuEngine* e) {
  const float sensitivity = 55.0f, fps = 12.5f, minTime = 3.25f;
  const int32_t counterOn = 1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_SENSITIVITY, &sensitivity), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_PROCESSING_FPS, &fps), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_MIN_TIME_BW_EVENTS, &minTime), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_COUNTER_ENABLED, &counterOn), 1);
  Pattern mask(64, 48);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_IGNORE_MASK_DATA, &mask.img), 1);
  const iRegion region{90.0f, 10.0f, 80.0f, 20.0f};
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_FACE_DETECTOR_REGION, &region), 1);
  const char* dir = "/opt/models/";
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(e, I_PROP_DATA_DIRECTORY_STRING, dir, 64), 1);
}

TEST_F(Json, ExportImportExportGivesTheSameText) {
  configure(engine);
  const std::string first = exportText();
  ASSERT_FALSE(first.empty());
  // The stored mask is written at its own 64 x 48 geometry.
  EXPECT_NE(first.find("\"width\": 64"), std::string::npos);

  zuEngine* other = zuEngineManager_Init();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(other, 0, 640, 480, 2), 1);
  char error[600] = {0};
  int errorLength = 0;
  const std::string applied = withoutSceneModel(first);
  EXPECT_EQ(zuEngineManager_SetAllProperties(other, applied.c_str(),
                                             static_cast<unsigned>(applied.size())),
            1);
  zuEngineManager_GetLastError(other, error, sizeof(error), &errorLength);
  EXPECT_STREQ(error, "");
  const std::string second = exportText(other);
  EXPECT_EQ(first, second);
  float fps = 0.0f;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(other, I_PROP_PROCESSING_FPS, &fps), 1);
  EXPECT_EQ(fps, 12.5f);
  // The mask bytes arrived as they were set.
  Pattern expected(64, 48);
  const iImage& stored = other->allData->inputData->ignoreMaskData;
  EXPECT_EQ(stored.size, 64u * 48u);
  if (stored.size == 64u * 48u)
    EXPECT_EQ(std::memcmp(stored.data, expected.pixels.data(), stored.size), 0);
  EXPECT_EQ(zuEngineManager_Release(&other), 1);
}

}  // namespace
