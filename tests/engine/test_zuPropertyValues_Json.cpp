// The JSON forms of the property value records: field names and order, signedness, fixed
// arrays, images, and what the readers refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zuPropertyJson.h"
#include "zu_core/zu_document.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_json.h"

namespace {

// The compact JSON of one record written under "r".
template <typename Write>
std::string written(Write write) {
  zu::Document doc;
  {
    // The inner block ends the builder's lifetime before the document is turned into text, so the
    // serializer runs with no builder still open on it. Keep that order when editing.
    zu::Builder root = doc.build(zu::VALUE_OBJECT);
    write(root);
  }
  std::string text;
  zu::JsonWriter writer;
  writer.write(doc, text, zu::JSON_FORMAT_COMPACT);
  return text;
}

// Parses text and hands the member "r" of its root to read.
template <typename Read>
void parsed(const std::string& text, Read read) {
  // The document is declared outside the reader's block because the value passed to read comes
  // from it. Callbacks should finish with the value before returning, since the document dies with
  // this function.
  zu::Document doc;
  {
    zu::JsonReader reader;
    reader.parse(text.c_str(), static_cast<uint32_t>(text.size()), doc);
  }
  const zu::Value root = doc.root();
  // Exceptions from the parser and from the record reader both leave through this function, so an
  // EXPECT_THROW around it accepts either source.
  read(root.getValue("r"));
}

TEST(PropertyJson, WritersUseTheFieldNamesInOrderAndTheirSignedness) {
  iFace face{};
  face.m_b_hasID = 1;
  // 2^31 is one above the largest signed 32-bit value, so a signed write would show up as
  // -2147483648. The confidence below does the same with 2^32 - 1, which would become -1.
  face.m_i_ID = 2147483648u;
  face.m_u_bBox = zuBBox{-1, 2, 300, -400};
  face.m_i_confidence = 4294967295u;
  EXPECT_EQ(written([&](zu::Builder& b) { zuPropertyJson_WriteFace(b, &face, "r"); }),
            "{\"r\":{\"m_b_hasID\":1,\"m_i_ID\":2147483648,\"m_u_bBox\":{\"m_i_rCol\":-1,"
            "\"m_i_lCol\":2,\"m_i_bRow\":300,\"m_i_tRow\":-400},\"m_i_confidence\":4294967295}}");

  iIntrusionDetectorData data{};
  data.m_i_intrusion = 1;
  data.m_i_numObjects = 2;
  // Only the first and last slots are set, and the count field says 2. The expected text still
  // holds 32 entries (-1, thirty zeros, 5), so the writer must ignore the count and emit the whole
  // array.
  data.m_pi_objectIds[0] = -1;
  data.m_pi_objectIds[31] = 5;
  std::string ids = "-1";
  for (int i = 1; i < 31; ++i) ids += ",0";
  ids += ",5";
  EXPECT_EQ(
      written([&](zu::Builder& b) { zuPropertyJson_WriteIntrusionDetectorData(b, &data, "r"); }),
      "{\"r\":{\"m_i_intrusion\":1,\"m_i_numObjects\":2,\"m_pi_objectIds\":[" + ids + "]}}");

  // All bits set must come out as 4294967295 here, while the state of an object output, checked
  // further down, must come out as -1. Signedness is decided per field, not per kind of field.
  iActivityDetectorData status{0xFFFFFFFFu};
  EXPECT_EQ(
      written([&](zu::Builder& b) { zuPropertyJson_WriteActivityDetectorData(b, &status, "r"); }),
      "{\"r\":{\"m_e_activityStatus\":4294967295}}");

  // The -1 second is stored in a signed field but expected as 4294967295: its 32 bits are written
  // as an unsigned number.
  zuDateTime when{2026, 12, 27, 16, 5, -1};
  EXPECT_EQ(written([&](zu::Builder& b) { zuPropertyJson_WriteDateTime(b, &when, "r"); }),
            "{\"r\":{\"m_i_year\":2026,\"m_i_month\":12,\"m_i_day\":27,\"m_i_hour\":16,"
            "\"m_i_minute\":5,\"m_i_second\":4294967295}}");
}

TEST(PropertyJson, CounterLinesAlwaysWriteEightVerticesAndEmptyMasksNoData) {
  iCounterLine line{};
  line.m_i_numVertices = 2;
  // The last vertex lies beyond the declared count of 2, so finding it in the text shows that the
  // count does not shorten the array.
  line.m_u_vertices[7] = ZuPoint{3, -4};
  const std::string text =
      written([&](zu::Builder& b) { zuPropertyJson_WriteCounterLine(b, &line, "r"); });
  size_t points = 0;
  // Each vertex contributes one "x" key, so counting the keys counts the vertices. Searching on
  // from at + 1 keeps the loop from finding the same key again.
  for (size_t at = text.find("\"x\":"); at != std::string::npos; at = text.find("\"x\":", at + 1))
    ++points;
  EXPECT_EQ(points, 8u);
  // The closing bracket in the pattern pins this vertex to the end of the array, which is index 7.
  EXPECT_NE(text.find("{\"x\":3,\"y\":-4}]"), std::string::npos) << text;

  // The zeroed mask has a null data pointer and size 0. It must be written as an empty array, not
  // as null or a missing member.
  iServiceMonitor zone{};
  EXPECT_EQ(
      written([&](zu::Builder& b) { zuPropertyJson_WriteServiceMonitor(b, &zone, "r"); }),
      "{\"r\":{\"m_i_enableServiceMonitor\":0,\"m_i_minZoneOccupationAreaPerc\":0,"
      "\"m_u_serviceZoneMask\":{\"data\":[],\"size\":0,\"width\":0,\"height\":0,\"step\":0}}}");
}

TEST(PropertyJson, ANonFiniteFloatHasNoJsonForm) {
  iRegion region{1.0f, 0.0f, 0.0f, 0.0f};
  std::memset(&region.left, 0xFF, sizeof(float));  // a NaN
  // The helper runs both the record writer and the text writer, so the exception may come from
  // either step.
  EXPECT_THROW(written([&](zu::Builder& b) { zuPropertyJson_WriteRegion(b, &region, "r"); }),
               zu::Exception);
}

TEST(PropertyJson, ReadersTakeNumbersByTheirKind) {
  // Whole numbers are accepted for float fields, but the reverse is refused in the next test. The
  // values chosen are exact in binary, so plain equality is enough.
  parsed("{\"r\":{\"right\":50,\"left\":50.5,\"bottom\":-2,\"top\":0}}", [](const zu::Value& v) {
    iRegion r{};
    zuPropertyJson_ReadRegion(v, &r);
    EXPECT_EQ(r.right, 50.0f);
    EXPECT_EQ(r.left, 50.5f);
    EXPECT_EQ(r.bottom, -2.0f);
  });
  // The low 32 bits of an integer, the low 16 of a box field.
  parsed("{\"r\":{\"m_i_countIn\":4294967297,\"m_i_countOut\":-3}}", [](const zu::Value& v) {
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1. Oversized integers wrap here
    // and do not throw. The box below wraps the same way at 16 bits: 65537 is 2^16 + 1 and also
    // leaves 1.
    iCounterLineData r{};
    zuPropertyJson_ReadCounterLineData(v, &r);
    EXPECT_EQ(r.m_i_countIn, 1);
    EXPECT_EQ(r.m_i_countOut, -3);
  });
  parsed("{\"r\":{\"m_i_rCol\":65537,\"m_i_lCol\":-1,\"m_i_bRow\":0,\"m_i_tRow\":0}}",
         [](const zu::Value& v) {
           zuBBox r{};
           zuPropertyJson_ReadBBox(v, &r);
           EXPECT_EQ(r.m_i_rCol, 1);
           EXPECT_EQ(r.m_i_lCol, -1);
         });
}

TEST(PropertyJson, ReadersRefuseWhatDoesNotFit) {
  const struct {
    std::string json;
    const char* why;
  } cases[] = {
      {"{\"r\":{\"m_i_countIn\":1.0,\"m_i_countOut\":0}}", "an integer from a floating number"},
      {"{\"r\":{\"m_i_countIn\":null,\"m_i_countOut\":0}}", "an integer from null"},
      {"{\"r\":{\"m_i_countIn\":1}}", "a missing member"},
      {"{\"r\":[1,2]}", "an array for a record"},
      {"{\"r\":{\"right\":\"1\",\"left\":0,\"bottom\":0,\"top\":0}}", "a float from a text"},
      {"{\"r\":{\"right\":1e39,\"left\":0,\"bottom\":0,\"top\":0}}", "beyond the float range"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(parsed(c.json,
                        [](const zu::Value& v) {
                          iRegion region{};
                          iCounterLineData data{};
                          // The type is tested first so that the array case never reaches the
                          // member lookup. Anything without a "right" member, the array included,
                          // goes to the counter reader, so a new case for another record needs its
                          // own branch.
                          if (v.type() == zu::VALUE_OBJECT && v.hasValue("right"))
                            zuPropertyJson_ReadRegion(v, &region);
                          else
                            zuPropertyJson_ReadCounterLineData(v, &data);
                        }),
                 zu::Exception)
        << c.why;
  }
  // 33 object ids do not fit the record.
  std::string ids = "0";
  // One id plus 32 more makes 33, one above the 32 slots. The object count in the text is 0, so
  // the refusal must depend on the array's length.
  for (int i = 1; i < 33; ++i) ids += ",0";
  EXPECT_THROW(
      parsed("{\"r\":{\"m_i_intrusion\":0,\"m_i_numObjects\":0,\"m_pi_objectIds\":[" + ids + "]}}",
             [](const zu::Value& v) {
               iIntrusionDetectorData d{};
               zuPropertyJson_ReadIntrusionDetectorData(v, &d);
             }),
      zu::Exception);
}

TEST(PropertyJson, ImagesAreReadIntoTheBufferTheyFit) {
  std::vector<uint8_t> pixels(12, 0xEE);
  const std::string six =
      "{\"r\":{\"data\":[1,2,3,4,5,6],\"size\":6,\"width\":3,\"height\":2,\"step\":3}}";
  parsed(six, [&](const zu::Value& v) {
    // On input, size gives the capacity of the caller's buffer, 12 bytes. On return, all four
    // numbers describe the image that was read, so 4 x 3 becomes 3 x 2 with size 6.
    iImage img{pixels.data(), 12, 4, 3, 4};
    zuPropertyJson_ReadImage(v, &img);
    EXPECT_EQ(img.size, 6u);
    EXPECT_EQ(img.width, 3u);
    EXPECT_EQ(img.height, 2u);
    EXPECT_EQ(img.step, 3u);
    EXPECT_EQ(pixels[5], 6);
    EXPECT_EQ(pixels[6], 0xEE) << "bytes beyond the image are left alone";
  });
  // Too large for a 4-byte buffer: refused, nothing written.
  std::vector<uint8_t> small(4, 0xEE);
  EXPECT_THROW(parsed(six,
                      [&](const zu::Value& v) {
                        iImage img{small.data(), 4, 2, 2, 2};
                        zuPropertyJson_ReadImage(v, &img);
                      }),
               zu::Exception);
  // The first pixel in the text is 1, so an unchanged 0xEE shows that the size check comes before
  // any copying.
  EXPECT_EQ(small[0], 0xEE);
  // A written image reads back as it was.
  uint8_t bytes[6] = {0, 255, 7, 8, 9, 128};
  iImage src{bytes, 6, 2, 3, 2};
  const std::string text =
      written([&](zu::Builder& b) { zuPropertyJson_WriteImage(b, &src, "r"); });
  parsed(text, [&](const zu::Value& v) {
    // The buffer still holds 1 to 6 from the first read, so the comparison below passes only if
    // all six bytes are replaced. The source includes 128 and 255 to cover bytes with the top bit
    // set.
    iImage img{pixels.data(), 12, 4, 3, 4};
    zuPropertyJson_ReadImage(v, &img);
    EXPECT_EQ(img.width, 2u);
    EXPECT_EQ(img.height, 3u);
    EXPECT_EQ(std::memcmp(pixels.data(), bytes, 6), 0);
  });
}

TEST(PropertyJson, TypeNames) {
  EXPECT_STREQ(zuPropertyJson_TypeName(0), "float");
  EXPECT_STREQ(zuPropertyJson_TypeName(5), "iCounterLine");
  EXPECT_STREQ(zuPropertyJson_TypeName(30), "eVideoScaleFactor");
  EXPECT_STREQ(zuPropertyJson_TypeName(42), "eObjectClassifierQualityProfile");
  // Valid types run up to 42. Numbers just outside either end give a null pointer, which callers
  // must check before using the name.
  EXPECT_EQ(zuPropertyJson_TypeName(43), nullptr);
  EXPECT_EQ(zuPropertyJson_TypeName(-1), nullptr);
}

TEST(PropertyJson, OutputRecordsRoundTripWithTheirFixedArrays) {
  zuObjectOutput obj;
  // The final check compares raw memory, padding included, so both records start from memset.
  // Brace initialization would not guarantee zeroed padding.
  std::memset(&obj, 0, sizeof(obj));
  obj.m_i_ID = -1;  // written zero-extended
  obj.m_e_state = -1;
  obj.m_f_confidence = 0.75f;
  obj.m_u_bBox = zuBBox{100, 10, 200, 20};
  obj.m_u_primaryRGB[2] = 250;
  for (int i = 0; i < ZU_OBJECT_COLOR_SIG_SIZE; ++i) {
    // The largest value is 35 * 7 = 245, so every entry fits a byte and no two are equal. A
    // swapped or skipped element would therefore show.
    obj.m_pu_colorSig[i] = static_cast<uint8_t>(i * 7);
    for (int b = 0; b < 12; ++b)
      obj.m_pu_enhancedColorSig[i].bytes[b] = static_cast<uint8_t>(i + b);
  }
  for (int i = 0; i < ZU_OBJECT_PATH_POINTS; ++i) {
    obj.m_pu_lastPathPoints[i] = ZuPoint{i, -i};
    obj.m_pu_lastPathRects[i] = zuBBox{static_cast<int16_t>(i), 0, 0, static_cast<int16_t>(-i)};
  }
  obj.m_dt_entryTime = zuDateTime{2026, 1, 2, 3, 4, 5};
  obj.m_pf_classConfidences[3] = 0.5f;
  obj.m_e_vehicleSpeedState = 2;
  const std::string text =
      written([&](zu::Builder& b) { zuPropertyJson_WriteObjectOutput(b, &obj, "r"); });
  EXPECT_NE(text.find("\"m_i_ID\":4294967295,\"m_e_state\":-1"), std::string::npos);
  EXPECT_NE(text.find("\"m_u_primaryRGB\":{\"r\":0,\"g\":0,\"b\":250}"), std::string::npos);
  EXPECT_NE(text.find("\"i_weight\":"), std::string::npos);
  // The reserved part is not written, so it can match after the round trip only because it is zero
  // in both records. Setting it above would make the memory comparison fail.
  EXPECT_EQ(text.find("m_u_reserved"), std::string::npos);
  parsed(text, [&](const zu::Value& v) {
    EXPECT_EQ(v.getValue("m_pu_lastPathPoints").count(), 30u);
    EXPECT_EQ(v.getValue("m_pu_colorSig").count(), 36u);
    EXPECT_EQ(v.getValue("m_pf_classConfidences").count(), 4u);
    zuObjectOutput back;
    std::memset(&back, 0, sizeof(back));
    zuPropertyJson_ReadObjectOutput(v, &back);
    // The id written as 4294967295 must come back as -1 for this to hold, which relies on the
    // reader taking the low 32 bits.
    EXPECT_EQ(std::memcmp(&back, &obj, sizeof(obj)), 0);
  });

  zuEventOutput ev{ZU_EVENT_INTRUSION, 7, -1, 3, -1, zuDateTime{2026, 12, 27, 16, 20, 0}};
  EXPECT_EQ(written([&](zu::Builder& b) { zuPropertyJson_WriteEventOutput(b, &ev, "r"); }),
            "{\"r\":{\"m_e_type\":2,\"m_i_reserve1\":7,\"m_i_reserve2\":-1,\"m_i_reserve3\":3,"
            "\"m_i_reserve4\":-1,\"m_dt_time\":{\"m_i_year\":2026,\"m_i_month\":12,\"m_i_day\":27,"
            "\"m_i_hour\":16,\"m_i_minute\":20,\"m_i_second\":0}}}");
  // 31 path points do not fit.
  std::string points = "{\"x\":0,\"y\":0}";
  for (int i = 1; i < 31; ++i) points += ",{\"x\":0,\"y\":0}";
  const size_t at = text.find("\"m_pu_lastPathPoints\":[");
  // A point contains braces but no brackets, so the first closing bracket after the key ends this
  // array. The splice puts 31 points in place of the 30 and keeps that bracket and the rest of the
  // valid record, leaving the array length as the only defect.
  const size_t end = text.find(']', at);
  const std::string tooLong =
      text.substr(0, at) + "\"m_pu_lastPathPoints\":[" + points + text.substr(end);
  EXPECT_THROW(parsed(tooLong,
                      [](const zu::Value& v) {
                        zuObjectOutput back{};
                        zuPropertyJson_ReadObjectOutput(v, &back);
                      }),
               zu::Exception);
}

}  // namespace
