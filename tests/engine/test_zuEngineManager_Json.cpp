// The JSON property document on a live instance: the export order and entry shapes, the
// buffer cases, the round trip through the import, bad documents and the accessor table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuEngineManager_Json.h"
#include "zuPropertyRegistry.h"
#include "zu_core/zu_document.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_json.h"
#include "zuengine/zuEngineManager.h"

namespace {

// Exercises the export and import of the whole property set as one JSON text on a live engine.
// Each test gets a fresh 640 x 480 instance from SetUp, calls the C entry points and checks return
// codes, often together with the text that lastError reads. Exported text is parsed back with
// zu::JsonReader or imported into a second engine and exported again, while imports are checked
// through the typed getters or directly in allData->inputData. Free helpers build small documents,
// pixel patterns and a table of replacement accessors that the export can read through instead of
// the engine's own.
class Json : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    // The export test expects these numbers back: scale factor 2 with an internal width of 160,
    // and an input height of 480. A change here has to be carried over there.
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 2), 1);
  }
  // Covers only the fixture's engine; a test that creates a second one releases it itself.
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }

  std::string lastError() {
    char buf[600];
    // Starts at 0, so the result is an empty string if the call below sets no length.
    int n = 0;
    zuEngineManager_GetLastError(engine, buf, sizeof(buf), &n);
    return std::string(buf, static_cast<size_t>(n));
  }
  // The whole document, or "" when the export fails.
  std::string exportText(zuEngine* e = nullptr) {
    // A default argument cannot name the non-static member engine, so null stands for it.
    if (e == nullptr) e = engine;
    // 4194304 bytes. Pixels are written as one JSON number each, so a 64 x 48 mask alone adds 3072
    // items to the text.
    std::vector<char> buf(4u << 20);
    unsigned length = 0;
    const int r =
        zuEngineManager_GetAllProperties(e, buf.data(), static_cast<unsigned>(buf.size()), &length);
    // The ASSERT macros return from a void function and cannot be used here. The failure is
    // recorded and "" goes back, which callers can test before they use the text.
    EXPECT_EQ(r, 1) << lastError();
    if (r != 1) return "";
    return std::string(buf.data(), length);
  }

  zuEngine* engine = nullptr;
};

// The members of an object in document order.
std::vector<zu::Value> members(const zu::Value& object) {
  std::vector<zu::Value> out;
  // The step past the last member yields an uninitialized value, which ends the walk; an empty
  // object ends it at once and gives an empty vector.
  for (zu::Value v = object.firstValue(); v.isInitialized(); v = v.nextValue()) out.push_back(v);
  return out;
}

TEST_F(Json, ExportWritesEveryPropertyInOrderWithItsEntry) {
  const std::string text = exportText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(lastError(), "");
  zu::Document doc;
  {
    // The reader is destroyed at the end of this block, so everything below reads from doc alone.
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
  // Both lists are asserted to hold 117 entries (119 names less two), so expected[i] stays in
  // range in the loop below.
  ASSERT_EQ(expected.size(), 117u);
  // The rest of the expected order comes from the name table itself; the two ends are pinned to
  // constants, so a shift of the table's first or last name is noticed as well.
  EXPECT_EQ(expected.front(), I_PROP_VIDEO_SCALE_FACTOR);
  EXPECT_EQ(expected.back(), I_PROP_FACE_DETECTOR_MAX_SIZE);
  for (size_t i = 0; i < entries.size(); ++i) {
    const zu::Value& e = entries[i];
    EXPECT_STREQ(e.name(), zuPropertyRegistry_Name(expected[i])) << i;
    const std::vector<zu::Value> fields = members(e);
    // Exactly three: a further member fails here, and a missing one stops the test before
    // fields[2] is indexed.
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
  // Checks the kind of number: a float property is written as a floating value, although the
  // import also takes a plain integer for a float.
  EXPECT_EQ(root.getValue("I_PROP_SENSITIVITY").getValue("value").type(), zu::VALUE_FLOATING);
  EXPECT_STREQ(root.getValue("I_PROP_STATUS_STRING").getValue("type").asString(), "char");
  const zu::Value zones = root.getValue("I_PROP_INTRUSION_DETECTOR_COLLECTION");
  EXPECT_STREQ(zones.getValue("type").asString(), "iIntrusionDetector");
  // A collection is an object with one member per key, and an array property is a JSON array, even
  // when empty. The import refuses either shape in place of the other.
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
  // The number in the message is the text length without the terminating zero, hence "more than":
  // n + 1 bytes are needed.
  const std::string message = "Not enough memory in buffer for returning json. More than " +
                              std::to_string(n) + " bytes should be allocated.";
  struct Case {
    unsigned size;
    int result;
  };
  // Size n fails because the terminating zero needs a place too, which makes n + 1 the smallest
  // size that succeeds. 0x80000000 and 0xFFFFFFFF would be negative as signed 32-bit numbers; they
  // are refused just like 0, although the real buffer has only n + 16 bytes.
  const Case cases[] = {{n, -4}, {0, -4}, {0x80000000u, -4}, {0xFFFFFFFFu, -4}, {n + 1, 1}};
  for (const Case& c : cases) {
    // Refilled for each case, so that an 'x' at buf[0] afterwards belongs to this call and not to
    // an earlier one.
    std::fill(buf.begin(), buf.end(), 'x');
    // A value that no case expects, which tells a length set to 0 from one left alone. Result -4
    // sets it to 0, whereas result 0 leaves it as it was.
    unsigned length = 77;
    EXPECT_EQ(zuEngineManager_GetAllProperties(engine, buf.data(), c.size, &length), c.result)
        << c.size;
    if (c.result == -4) {
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(lastError(), message);
      EXPECT_EQ(buf[0], 'x');
    } else {
      EXPECT_EQ(length, n);
      // Built without a length, so the equality also proves the terminating zero at index n;
      // without it the string would run on into the 'x' fill.
      EXPECT_EQ(std::string(buf.data()), text);
      EXPECT_EQ(lastError(), "");
    }
  }
  unsigned length = 0;
  // One pointer at a time is null while the size would be sufficient, so the -2 can only come from
  // that pointer.
  EXPECT_EQ(zuEngineManager_GetAllProperties(nullptr, buf.data(), n + 1, &length), -2);
  EXPECT_EQ(zuEngineManager_GetAllProperties(engine, nullptr, n + 1, &length), -2);
  EXPECT_EQ(zuEngineManager_GetAllProperties(engine, buf.data(), n + 1, nullptr), -2);
  EXPECT_EQ(zuPropertyJson_ExportAll(nullptr, engine, buf.data(), n + 1, &length), -2);
}

// A one-channel host image owned by the test, with a pattern no default has.
struct Pattern {
  // img.data points into this vector, so a Pattern has to outlive every use of its img, and a
  // copied Pattern would still point at the bytes of the source.
  std::vector<uint8_t> pixels;
  iImage img{};
  Pattern(int w, int h) : pixels(static_cast<size_t>(w * h)) {
    // Gives values from 0 to 250, for example 8 at i = 7 (259 % 251). The sequence repeats after
    // 251 bytes, which is no multiple of the widths used here, so neighbouring rows differ and a
    // shifted row shows.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 37) % 251);
    // Rows are packed: step equals width, and size is step times height, the relation the import
    // also demands of an image.
    img = iImage{pixels.data(), static_cast<uint32_t>(w * h), static_cast<uint32_t>(w),
                 static_cast<uint32_t>(h), static_cast<uint32_t>(w)};
  }
};

// The first line where two texts differ, with its number.
std::string firstDifference(const std::string& a, const std::string& b) {
  // start is the offset at which the current line begins, so that the whole line can be shown and
  // not just the part from the first differing character.
  size_t line = 1, start = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      // On a last line without a line break find returns npos; the count passed to substr is then
      // far too large and is cut at the end of the string.
      const size_t endA = a.find('\n', i), endB = b.find('\n', i);
      return "line " + std::to_string(line) + ": " + a.substr(start, endA - start) + " | " +
             b.substr(start, endB - start);
    }
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  // Reached when the shorter text is a prefix of the longer one, so only the lengths can still
  // differ.
  return a.size() == b.size()
             ? ""
             : "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// Non-default settings of every shape the current build stores.
void configure(zuEngine* e) {
  // All three have an exact binary form, so they can be compared with == after the trip through
  // decimal text.
  const float sensitivity = 55.0f, fps = 12.5f, minTime = 3.25f;
  const int32_t counterOn = 1;
  // A failing ASSERT in this helper returns from configure only. The calling test goes on with the
  // failure recorded.
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_SENSITIVITY, &sensitivity), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_PROCESSING_FPS, &fps), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_MIN_TIME_BW_EVENTS, &minTime), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_COUNTER_ENABLED, &counterOn), 1);
  // This pattern and the zone masks below end with configure, while the export runs after it, so
  // the round trip also depends on the engine holding its own copy of the pixels.
  Pattern mask(64, 48);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_IGNORE_MASK_DATA, &mask.img), 1);
  const iRegion region{90.0f, 10.0f, 80.0f, 20.0f};
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_FACE_DETECTOR_REGION, &region), 1);
  // Two scene-model rectangles, which the default preset model accepts.
  const iRegion rects[2] = {{50.0f, 40.0f, 60.0f, 30.0f}, {70.0f, 60.0f, 90.0f, 70.0f}};
  ASSERT_EQ(
      zuEngineManager_ArrayProperty_Set(e, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, rects, 2), 1);
  // Two intrusion zones with masks of their own sizes, a counting line.
  Pattern zoneMask(40, 30), otherMask(24, 18);
  iIntrusionDetector zone{};
  zone.m_i_enable = 1;
  zone.m_i_objClassBitMask = 3;
  zone.m_u_intrusionMask = zoneMask.img;
  zone.m_f_directionX = 0.25f;
  // The keys 9 and then -2 are not in numeric order, so reading them back tells insertion order
  // from sorting. The second one also has to survive as a negative member name.
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(e, I_PROP_INTRUSION_DETECTOR_COLLECTION,
                                                          9, &zone),
            1);
  // The same record is reused for the second zone. Key 9 must keep its 40 x 30 mask although the
  // record now points to a 24 x 18 one.
  zone.m_u_intrusionMask = otherMask.img;
  zone.m_i_enableDirection = 1;
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(e, I_PROP_INTRUSION_DETECTOR_COLLECTION,
                                                          -2, &zone),
            1);
  iCounterLine line{};
  line.m_i_enable = 1;
  line.m_i_x1 = 10;
  line.m_i_y1 = 20;
  line.m_i_x2 = 90;
  line.m_i_y2 = 80;
  line.m_i_directionInX = 1;
  line.m_f_maxPersonHighPer = 12.5f;
  ASSERT_EQ(
      zuEngineManager_CollectionProperty_SetElement(e, I_PROP_COUNTER_LINE_COLLECTION, 4, &line),
      1);
  const char* dir = "/opt/models/";
  ASSERT_EQ(zuEngineManager_StringProperty_SetValue(e, I_PROP_DATA_DIRECTORY_STRING, dir, 64), 1);
}

TEST_F(Json, ExportImportExportGivesTheSameText) {
  configure(engine);
  const std::string first = exportText();
  ASSERT_FALSE(first.empty());
  // The stored masks are written at their own geometry: 64 x 48, 40 x 30, 24 x 18.
  EXPECT_NE(first.find("\"width\": 64"), std::string::npos);
  EXPECT_NE(first.find("\"width\": 40"), std::string::npos);
  EXPECT_NE(first.find("\"width\": 24"), std::string::npos);
  EXPECT_NE(first.find("\"-2\": {"), std::string::npos);

  zuEngine* other = zuEngineManager_Init();
  ASSERT_NE(other, nullptr);
  // Same format as the first engine: the document also carries the input resolution and the
  // internal width, and both exports have to agree on them.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(other, 0, 640, 480, 2), 1);
  char error[600] = {0};
  int errorLength = 0;
  EXPECT_EQ(zuEngineManager_SetAllProperties(other, first.c_str(),
                                             static_cast<unsigned>(first.size())),
            1);
  zuEngineManager_GetLastError(other, error, sizeof(error), &errorLength);
  EXPECT_STREQ(error, "");
  const std::string second = exportText(other);
  // Compared inside EXPECT_TRUE, so that a failure prints the one line found by firstDifference
  // and not two complete documents.
  EXPECT_TRUE(first == second) << firstDifference(first, second);
  float fps = 0.0f;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(other, I_PROP_PROCESSING_FPS, &fps), 1);
  EXPECT_EQ(fps, 12.5f);
  // The mask bytes arrived as they were set.
  Pattern expected(64, 48);
  const iImage& stored = other->allData->inputData->ignoreMaskData;
  EXPECT_EQ(stored.size, 64u * 48u);
  // An EXPECT does not stop the test, so memcmp runs only when the sizes agree; otherwise it would
  // read past the shorter buffer. The zone mask below has the same guard.
  if (stored.size == 64u * 48u) {
    EXPECT_EQ(std::memcmp(stored.data, expected.pixels.data(), stored.size), 0);
  }
  // The zones are back under their keys in their order, masks and all.
  int keys[4] = {0};
  int count = 0;
  EXPECT_EQ(zuEngineManager_CollectionProperty_GetKeys(other, I_PROP_INTRUSION_DETECTOR_COLLECTION,
                                                       keys, 4, &count),
            1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(keys[0], 9);
  EXPECT_EQ(keys[1], -2);
  Pattern zoneMask(40, 30);
  const void* stored9 = nullptr;
  {
    void* p = nullptr;
    // Hands out a pointer to the element itself, so the mask is read where the engine keeps it.
    zuCollection_GetElementPtr(other->allData->inputData->intrusionZones, 9, &p);
    stored9 = p;
  }
  ASSERT_NE(stored9, nullptr);
  const iImage& zm = static_cast<const iIntrusionDetector*>(stored9)->m_u_intrusionMask;
  EXPECT_EQ(zm.width, 40u);
  if (zm.size == zoneMask.pixels.size()) {
    EXPECT_EQ(std::memcmp(zm.data, zoneMask.pixels.data(), zm.size), 0);
  }
  // stored and zm refer to memory of this engine, so every check on them has to come before the
  // release.
  EXPECT_EQ(zuEngineManager_Release(&other), 1);
}

// An image object in the document's form.
std::string imageJson(int64_t size, int64_t width, int64_t height, int64_t step, int64_t items,
                      const char* item = "1") {
  // items is the count of numbers really written and is independent of size, so a case can
  // announce 8 bytes and deliver 7.
  std::string data;
  for (int64_t i = 0; i < items; ++i) data += (i ? "," : "") + std::string(item);
  return "{\"data\":[" + data + "],\"size\":" + std::to_string(size) +
         ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
         ",\"step\":" + std::to_string(step) + "}";
}
std::string entry(const std::string& id, const std::string& value) {
  // id and value are pasted in as raw JSON, so a text value must bring its own quotes and an id
  // may exceed 32 bits. The names "e" and "any" are arbitrary, as the import reads neither.
  return "{\"e\":{\"id\":" + id + ",\"type\":\"any\",\"value\":" + value + "}}";
}
// 10012 is the property whose image ends up in inputData->ignoreMaskData.
std::string mask(const std::string& image) { return entry("10012", image); }

TEST_F(Json, BadDocumentsFailOrAreSkippedSafely) {
  // A counting line with every member present and nine vertices, so that the vertex count is the
  // one thing left to refuse.
  const std::string line =
      "{\"m_i_enable\":1,\"m_i_x1\":0,\"m_i_y1\":0,\"m_i_x2\":50,\"m_i_y2\":50,"
      "\"m_i_directionInX\":1,\"m_i_directionInY\":0,\"m_i_enableAreaBased\":0,"
      "\"m_i_cameraHeight\":0,\"m_f_minPersonWidPer\":0,\"m_f_minPersonHighPer\":0,"
      "\"m_f_maxPersonWidPer\":0,\"m_f_maxPersonHighPer\":0,\"m_i_numVertices\":0,"
      "\"m_u_vertices\":[{\"x\":0,\"y\":0},{\"x\":0,\"y\":0},{\"x\":0,\"y\":0},{\"x\":0,\"y\":0},"
      "{\"x\":0,\"y\":0},{\"x\":0,\"y\":0},{\"x\":0,\"y\":0},{\"x\":0,\"y\":0},{\"x\":0,\"y\":0}]}";
  const std::string region = "{\"right\":1,\"left\":2,\"bottom\":3,\"top\":4}";
  std::string elevenRects = "[";
  for (int i = 0; i < 11; ++i) elevenRects += (i ? "," : "") + region;
  elevenRects += "]";
  struct Case {
    std::string json;
    int result;
    const char* message;  // a part of the last-error text, or null for none
    const char* why;
  };
  // The image cases are built around 4 x 2 pixels with step 4, which needs size 8 and 8 items:
  // size 10 or step 2 does not match, and 7 or 9 items are a wrong count. In the huge case
  // 268435456 is 16384 x 16384, so the geometry agrees and only the empty data is left to fail.
  const Case cases[] = {
      {"{}", 1, nullptr, "an empty object imports nothing"},
      {"[]", 1, nullptr, "an array root is walked the same way"},
      {"{\"a\":", 0, "JSON parse error", "not a JSON text"},
      {"{\"a\":5}", 0, "not an object", "an entry that is not an object"},
      {"{\"a\":{\"value\":1}}", 0, "no data record with such name: id", "an entry without id"},
      {"{\"a\":{\"id\":\"10000\",\"value\":1}}", 0, "not an integer", "an id that is a text"},
      {entry("99999", "1"), 1, nullptr, "an unknown id is skipped"},
      {entry("900", "3"), 1, nullptr, "the work mode is not in the document"},
      {entry("10300", "\"x\""), 1, nullptr, "a read-only id is skipped"},
      {"{\"e\":{\"id\":10000}}", 0, "no data record with such name: value", "no value"},
      {entry("10000", "\"x\""), 0, "not a number", "a float from a text"},
      {entry("10000", "1e300"), 0, "beyond the float range", "a float beyond its range"},
      {entry("1332", "1.5"), 0, "not an integer", "an int from a floating number"},
      {entry("1332", "true"), 0, "not an integer", "an int from a boolean"},
      {entry("901", "7"), 0, "not a text", "a text from a number"},
      {entry("2304", "{\"right\":1}"), 0, "no data record with such name: left", "a short region"},
      {entry("2304", "[1,2,3,4]"), 0, "not an object", "a region that is an array"},
      {mask(imageJson(-1, 4, 2, 4, 0)), 0, "out of range", "a negative size"},
      {mask(imageJson(8, -4, 2, 4, 8)), 0, "out of range", "a negative width"},
      {mask(imageJson(0, 100000, 2, 0, 0)), 0, "out of range", "a width beyond the limit"},
      {mask(imageJson(268435456, 16384, 16384, 16384, 0)), 0, "data items",
       "a huge image without its bytes is refused before anything is allocated"},
      {mask(imageJson(10, 4, 2, 4, 10)), 0, "does not match", "size against step and height"},
      {mask(imageJson(8, 4, 2, 2, 8)), 0, "does not match", "a step below the width"},
      {mask(imageJson(8, 4, 2, 4, 7)), 0, "data items", "short image data"},
      {mask(imageJson(8, 4, 2, 4, 9)), 0, "data items", "long image data"},
      {mask(imageJson(8, 4, 2, 4, 8, "0.5")), 0, "not an integer", "pixels that are not integers"},
      {mask("{\"data\":7,\"size\":0,\"width\":0,\"height\":0,\"step\":0}"), 0, "not an array",
       "data that is not an array"},
      {entry("1116", "{}"), 0, "not an array", "rectangles that are no array"},
      {entry("1116", elevenRects), 0, "at most 10", "more rectangles than the model holds"},
      {entry("1201", "[]"), 0, "not an object", "a collection that is an array"},
      {entry("1310", "{\"3\":" + line + "}"), 0, "at most 8", "nine vertices"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zuEngineManager_SetAllProperties(engine, c.json.c_str(),
                                               static_cast<unsigned>(c.json.size())),
              c.result)
        << c.why;
    // All cases run on one engine, so an expected empty text after a failed case also shows that a
    // new import clears the old message.
    const std::string error = lastError();
    if (c.message == nullptr)
      EXPECT_EQ(error, "") << c.why;
    else
      EXPECT_NE(error.find(c.message), std::string::npos) << c.why << ": " << error;
  }
  EXPECT_EQ(zuEngineManager_SetAllProperties(nullptr, "{}", 2), -2);
  EXPECT_EQ(zuEngineManager_SetAllProperties(engine, nullptr, 2), -2);
  // A null first argument is accepted here, while zuPropertyJson_ExportAll answers it with -2.
  EXPECT_EQ(zuEngineManager_SetAllProperties_Dev(nullptr, engine, "{}", 2), 1);
}

TEST_F(Json, ImportAppliesEntriesByIdInTwoPasses) {
  // The scale factor first, wherever it stands; the later of two entries of one id wins; only
  // the first scale factor counts; member names and types are not read.
  const std::string doc =
      "{\"x\":{\"id\":10000,\"value\":3.0},"
      "\"y\":{\"id\":10006,\"type\":\"float\",\"value\":0},"
      "\"z\":{\"id\":10000,\"value\":4},"
      "\"w\":{\"id\":10006,\"value\":6}}";
  // Traced: the first pass takes scale factor 0 from "y" and ignores the 6 in "w"; the second pass
  // sets the rate to 3 from "x" and then to 4 from "z". Scale factor 0 gives an internal width of
  // 320, where the fixture's 2 gives 160.
  ASSERT_EQ(
      zuEngineManager_SetAllProperties(engine, doc.c_str(), static_cast<unsigned>(doc.size())), 1)
      << lastError();
  // preset starts at -1 because 0 is the expected result and must come from the call.
  int32_t width = 0, preset = -1;
  float fps = 0.0f;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_VIDEO_SCALE_FACTOR, &preset), 1);
  EXPECT_EQ(preset, 0);
  EXPECT_EQ(
      zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_INTERNAL_RESOLUTION_WIDTH, &width), 1);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_PROCESSING_FPS, &fps), 1);
  EXPECT_EQ(fps, 4.0f);
  // An id of more than 32 bits is read by its low 32 bits.
  const std::string wide = entry("4294977296", "9.0");
  EXPECT_EQ(
      zuEngineManager_SetAllProperties(engine, wide.c_str(), static_cast<unsigned>(wide.size())),
      1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_PROCESSING_FPS, &fps), 1);
  EXPECT_EQ(fps, 9.0f);
}

TEST_F(Json, ImportTakesTheTextWithinItsMaximumLength) {
  const std::string doc = entry("10000", "2.0");
  const unsigned n = static_cast<unsigned>(doc.size());
  EXPECT_EQ(zuEngineManager_SetAllProperties(engine, doc.c_str(), n), 1);
  // The maximum is inclusive and does not count a terminating zero: n is enough, and with n - 1
  // the text is refused as a whole and not cut.
  EXPECT_EQ(zuEngineManager_SetAllProperties(engine, doc.c_str(), n - 1), 0);
  EXPECT_NE(lastError().find("String 'json_string' is longer than 'max_length'"), std::string::npos)
      << lastError();
}

TEST_F(Json, ImportedMasksTakeTheirOwnSizeAndTheCreateSizeStays) {
  std::string data;
  for (int i = 0; i < 64 * 48; ++i) data += (i ? "," : "") + std::to_string(i % 256);
  const std::string doc =
      mask("{\"data\":[" + data + "],\"size\":3072,\"width\":64,\"height\":48,\"step\":64}");
  ASSERT_EQ(
      zuEngineManager_SetAllProperties(engine, doc.c_str(), static_cast<unsigned>(doc.size())), 1)
      << lastError();
  const iImage& stored = engine->allData->inputData->ignoreMaskData;
  ASSERT_EQ(stored.width, 64u);
  ASSERT_EQ(stored.height, 48u);
  // Index 300 is row 4, column 44 (4 x 64 + 44), and holds 44. Padded rows would put another pixel
  // there.
  EXPECT_EQ(stored.data[300], 300 % 256);
  int32_t w = 0, h = 0;
  zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_CREATE_VALUE_IMAGE_WIDTH, &w);
  zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_CREATE_VALUE_IMAGE_HEIGHT, &h);
  // The imported 64 x 48 stays a matter of this one mask; the size used for images with nothing
  // stored is still 16 x 16.
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
}

// --- the accessor table -------------------------------------------------------------------------

// A stand-in table: two intrusion zones under keys -1 and 7 with 4 x 3 masks, and an array of
// one face; everything else is read from the instance.
int fakeCollectionSize(zuEngine* e, int id, int* size) {
  // The size given here must agree with the two keys that fakeKeys writes.
  if (id == I_PROP_INTRUSION_DETECTOR_COLLECTION) {
    *size = 2;
    return 1;
  }
  return zuEngineManager_CollectionProperty_GetSize(e, id, size);
}
int fakeKeys(zuEngine*, int, int* keys, int capacity, int* count) {
  // The id is ignored, so a request for any collection gets the keys -1 and 7; fakeElement then
  // refuses all but the intrusion zones with -6.
  if (capacity < 2) return -1;
  keys[0] = -1;
  keys[1] = 7;
  *count = 2;
  return 1;
}
int fakeElement(zuEngine*, int id, int key, void* element) {
  if (id != I_PROP_INTRUSION_DETECTOR_COLLECTION) return -6;
  auto* zone = static_cast<iIntrusionDetector*>(element);
  zone->m_i_enable = key == 7 ? 1 : 0;
  zone->m_f_directionX = 0.5f;
  iImage& m = zone->m_u_intrusionMask;
  // An empty mask asks for the stored size; a mask with pixels gets them.
  if (m.data == nullptr) {
    m.width = 4;
    m.height = 3;
    m.size = 12;
    m.step = 4;
    return 1;
  }
  // The first pixel is key + 10, which is 9 for key -1 and 17 for key 7, the value the test reads
  // back. The loop relies on the caller having m.size bytes behind m.data.
  for (uint32_t i = 0; i < m.size; ++i) m.data[i] = static_cast<uint8_t>(key + 10 + i);
  return 1;
}
int fakeArraySize(zuEngine* e, int id, int* size) {
  if (id == I_PROP_FACE_DETECTOR_FACES_ARRAY) {
    *size = 1;
    return 1;
  }
  return zuEngineManager_ArrayProperty_GetSize(e, id, size);
}
int fakeArrayElement(zuEngine* e, int id, int index, void* element) {
  if (id != I_PROP_FACE_DETECTOR_FACES_ARRAY)
    return zuEngineManager_ArrayProperty_GetById(e, id, index, element);
  iFace face{};
  face.m_b_hasID = 1;
  // One above the largest signed 32-bit number: read as signed it would appear in the document as
  // -2147483648.
  face.m_i_ID = 2147483648u;
  face.m_u_bBox = zuBBox{10, -2, 30, 4};
  face.m_i_confidence = 99;
  // element is untyped, so the caller has to provide room for a whole iFace.
  std::memcpy(element, &face, sizeof(face));
  return 1;
}

TEST_F(Json, DevExportReadsThroughTheGivenTable) {
  // A copy by value: the replaced functions stay in this test, the engine's own table is
  // unchanged, and the accessors not replaced still read the real instance.
  zuPropertyAccessors table = *engine->propertyAccessors;
  table.getCollectionSize = fakeCollectionSize;
  table.getKeys = fakeKeys;
  table.getElement = fakeElement;
  table.getArraySize = fakeArraySize;
  table.getArrayElement = fakeArrayElement;
  std::vector<char> buf(1u << 20);
  unsigned length = 0;
  ASSERT_EQ(zuPropertyJson_ExportAll(&table, engine, buf.data(),
                                     static_cast<unsigned>(buf.size()), &length),
            1)
      << lastError();
  zu::Document doc;
  {
    zu::JsonReader reader;
    // Parses exactly the length the export reported, so a wrong length would show as a parse error
    // or a missing part.
    reader.parse(buf.data(), length, doc);
  }
  const zu::Value zones =
      doc.root().getValue("I_PROP_INTRUSION_DETECTOR_COLLECTION").getValue("value");
  const std::vector<zu::Value> elements = members(zones);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_STREQ(elements[0].name(), "-1");
  EXPECT_STREQ(elements[1].name(), "7");
  EXPECT_EQ(elements[1].getValue("m_i_enable").asInteger(), 1);
  EXPECT_EQ(elements[1].getValue("m_f_directionX").asFloating(), 0.5);
  const zu::Value m = elements[1].getValue("m_u_intrusionMask");
  EXPECT_EQ(m.getValue("width").asInteger(), 4);
  ASSERT_EQ(m.getValue("data").count(), 12u);
  EXPECT_EQ(m.getValue("data").firstValue().asInteger(), 17);
  const zu::Value faces = doc.root().getValue("I_PROP_FACE_DETECTOR_FACES_ARRAY").getValue("value");
  ASSERT_EQ(faces.count(), 1u);
  const zu::Value face = faces.firstValue();
  EXPECT_EQ(face.getValue("m_b_hasID").asInteger(), 1);
  EXPECT_EQ(face.getValue("m_i_ID").asInteger(), 2147483648LL);
  EXPECT_EQ(face.getValue("m_u_bBox").getValue("m_i_lCol").asInteger(), -2);

  // A table without its functions cannot read: 0, nothing written.
  zuPropertyAccessors empty{};
  // Preset to 5 to show that a failed read leaves the length alone, unlike a buffer that is too
  // small, which sets it to 0.
  length = 5;
  EXPECT_EQ(zuPropertyJson_ExportAll(&empty, engine, buf.data(),
                                     static_cast<unsigned>(buf.size()), &length),
            0);
  EXPECT_EQ(length, 5u);
}

TEST_F(Json, AccessorTableLifecycle) {
  zuPropertyAccessors* table = nullptr;
  ASSERT_EQ(zuPropertyAccessors_Create(&table), 1);
  ASSERT_NE(table, nullptr);
  // A created table is not usable yet: its functions are null until Fill sets them.
  EXPECT_EQ(table->getScalar, nullptr);
  EXPECT_EQ(zuPropertyAccessors_Fill(table), 1);
  EXPECT_EQ(table->getScalar, &zuEngineManager_ScalarProperty_GetValue);
  EXPECT_EQ(table->getArraySize, &zuEngineManager_ArrayProperty_GetSize);
  EXPECT_EQ(zuPropertyAccessors_Destroy(&table), 1);
  EXPECT_EQ(table, nullptr);
  // Destroy has already set the pointer to null, and a repeated call accepts that with 1. Only a
  // null address of the pointer is an argument error.
  EXPECT_EQ(zuPropertyAccessors_Destroy(&table), 1);
  EXPECT_EQ(zuPropertyAccessors_Destroy(nullptr), -2);
  EXPECT_EQ(zuPropertyAccessors_Fill(nullptr), -2);
  // An instance holds a filled table from its creation on.
  EXPECT_EQ(engine->propertyAccessors->getKeys, &zuEngineManager_CollectionProperty_GetKeys);
}

TEST_F(Json, ANonFiniteFloatFailsTheExport) {
  // Stored directly: the setters refuse non-finite cells.
  engine->allData->inputData->minTimeBwEvents = std::numeric_limits<float>::infinity();
  std::vector<char> buf(1u << 20, 'x');
  unsigned length = 5;
  // JSON has no notation for infinity, so the export ends with 0 and writes no substitute value.
  EXPECT_EQ(zuEngineManager_GetAllProperties(engine, buf.data(), static_cast<unsigned>(buf.size()),
                                             &length),
            0);
  // Other entries stand before the failing one, yet length and buffer are untouched: the caller
  // gets no partial document.
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_NE(lastError().find("1002"), std::string::npos) << lastError();
}

TEST_F(Json, CollectionEntriesAddAndReplaceElementsUnderTheirKeys) {
  const auto heat = [](int enable, int interval) {
    return "{\"m_i_enable\":" + std::to_string(enable) +
           ",\"m_i_updateIntervalMs\":" + std::to_string(interval) + "}";
  };
  // Present before the import with an interval of 500, so that the member "42" in the document
  // meets an existing element.
  iHeatMapInData kept{1, 500};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(engine, I_PROP_HEATMAP_IN_DATA_COLLECTION,
                                                          42, &kept),
            1);
  // Member names read the way atoi reads them: 12abc is 12, abc is 0, " -3" is -3.
  const std::string doc =
      entry("10201", "{\"12abc\":" + heat(1, 10) + ",\"abc\":" + heat(0, 20) +
                         ",\" -3\":" + heat(1, 30) + ",\"42\":" + heat(0, 40) + "}");
  ASSERT_EQ(
      zuEngineManager_SetAllProperties(engine, doc.c_str(), static_cast<unsigned>(doc.size())), 1)
      << lastError();
  int keys[8] = {0};
  int count = 0;
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetKeys(engine, I_PROP_HEATMAP_IN_DATA_COLLECTION,
                                                       keys, 8, &count),
            1);
  // The existing 42 plus three new keys. 42 comes first although it is the last member of the
  // document, because it keeps its place; the others follow in document order.
  ASSERT_EQ(count, 4);
  EXPECT_EQ(keys[0], 42);  // replaced in place, not deleted
  EXPECT_EQ(keys[1], 12);
  EXPECT_EQ(keys[2], 0);
  EXPECT_EQ(keys[3], -3);
  iHeatMapInData back{};
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_HEATMAP_IN_DATA_COLLECTION,
                                                          42, &back),
            1);
  // 40 instead of 500: the element under the existing key took the document's values.
  EXPECT_EQ(back.m_i_updateIntervalMs, 40);
  ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(engine, I_PROP_HEATMAP_IN_DATA_COLLECTION,
                                                          -3, &back),
            1);
  EXPECT_EQ(back.m_i_updateIntervalMs, 30);
  // A refused element ends the import with 0 (a negative update interval).
  const std::string refused = entry("10201", "{\"1\":" + heat(1, -5) + "}");
  EXPECT_EQ(zuEngineManager_SetAllProperties(engine, refused.c_str(),
                                             static_cast<unsigned>(refused.size())),
            0);
}

}  // namespace
