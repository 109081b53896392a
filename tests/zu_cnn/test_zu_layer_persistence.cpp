/*
 * Checks how a layer is written to and read from a binary record, and how loadLayer finds the
 * factory that builds it. sample() and sampleRecord() describe one layer twice, as an object and
 * as hand-built bytes. The LayerPersistence tests start from that pair: they save the object, load
 * the bytes, or damage the bytes and look at the error. Factories sit in a table shared by the
 * whole process, so tests that change it put the former factory back.
 */
#include "zu_cnn/zu_layer_persistence.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/zu_test_streams.h"
#include "zu_cnn/zu_test_layer.h"
#include "zu_cnn/zu_test_tensors.h"

namespace {

using zu::TensorLayout;
using zu::TensorSize;
using zutest::Bytes;
using zutest::putLe;
using zutest::putString;
using zutest::RecordingStream;
using zutest::shapeOf;
using zutest::TestLayer;
using zutest::TestLayerRegistration;
using zutest::thrown;

// The sizes 1, 2, 3 and 4 all differ, so a swapped dimension shows up. The two constructors take
// them in opposite orders: 4, 3, 2, 1 in the first and TensorSize{1, 2, 3, 4} in the second give
// the same shape.
TestLayer sample() {
  return TestLayer(TensorLayout(zu::TENSOR_FLOAT_32, 4, 3, 2, 1),
                   TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, 2, 3, 4}), 42,
                   {0.5f, -1.25f, 3.0f}, {"data", "rois"}, {"scores"});
}

// The record of sample(), byte by byte.
Bytes sampleRecord() {
  Bytes out;
  // The id comes first because loadLayer must look it up before it can know which class reads the
  // rest.
  putLe(out, TestLayer::kTypeId, 8);
  out.push_back(0x04);  // version-0 source header
  out.insert(out.end(), 3, 0);
  // This header form keeps 4, 3 and 2 as 32-bit sizes and leaves out the leading dimension, which
  // comes back as 1 on loading.
  putLe(out, 4, 4);
  putLe(out, 3, 4);
  putLe(out, 2, 4);
  // The low four bits of the first byte are the data type and the high four the header version, so
  // 0x14 is type 4 in version 1. Each size then takes three little-endian bytes, and the zero fill
  // keeps the header at 16 bytes.
  const uint8_t dstHeader[16] = {0x14, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 0, 0, 0};
  out.insert(out.end(), dstHeader, dstHeader + 16);
  putLe(out, 42, 4);
  const uint8_t weightHeader[16] = {0x14, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  out.insert(out.end(), weightHeader, weightHeader + 16);
  const float w[3] = {0.5f, -1.25f, 3.0f};
  // The weights are the plain bytes of the floats with no count in front; their number is the 3 in
  // the header above.
  const uint8_t* wb = reinterpret_cast<const uint8_t*>(w);
  out.insert(out.end(), wb, wb + sizeof(w));
  putLe(out, 2, 4);  // input names
  putLe(out, 1, 4);  // output names
  putString(out, "data");
  putString(out, "rois");
  putString(out, "scores");
  return out;
}

TEST(LayerTypes, TableHoldsTheTwentyTwoIdsAndNames) {
  const zu::LayerType* t = zu::layerTypes();
  std::set<uint64_t> ids;
  std::set<std::string> names;
  for (uint32_t i = 0; i < zu::kLayerTypeCount; ++i) {
    ids.insert(t[i].id);
    names.insert(t[i].displayName);
    // Compares addresses, not contents: two entries with one id would fail here, since the lookup
    // can return just one of them.
    EXPECT_EQ(zu::findLayerType(t[i].id), &t[i]);
  }
  EXPECT_EQ(ids.size(), 22u);
  EXPECT_EQ(names.size(), 22u);  // the padding layer's name differs from every other
  EXPECT_STREQ(zu::findLayerType(0xb891b81b60522d9eull)->displayName, "convolution layer");
  EXPECT_STREQ(zu::findLayerType(0x5351f4da4e103be8ull)->displayName, "slpit layer");
  EXPECT_STREQ(zu::findLayerType(0x136699259c157174ull)->displayName,
               "detection light head rcnn layer");
  EXPECT_EQ(zu::findLayerType(0x1234), nullptr);
}

TEST(LayerTypes, RegistrationIsKeyedByTheFixedIds) {
  EXPECT_EQ(thrown([] { zu::registerLayerFactory(0x1234, &zu::makeLayer<TestLayer>); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
  // The table may already hold a factory for this id, so the test expects that same value back
  // after the scope ends, not null.
  const zu::LayerFactory before = zu::layerFactory(TestLayer::kTypeId);
  {
    TestLayerRegistration registration;
    EXPECT_EQ(zu::layerFactory(TestLayer::kTypeId), &zu::makeLayer<TestLayer>);
  }
  EXPECT_EQ(zu::layerFactory(TestLayer::kTypeId), before);
}

TEST(LayerPersistence, SaveWritesTheRecordFrame) {
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  zu::saveLayer(sample(), out);
  EXPECT_EQ(out.bytes, sampleRecord());
}

TEST(LayerPersistence, RecordRoundTrip) {
  // Has to outlive the loadLayer call, because its destructor takes the factory out of the table
  // again.
  TestLayerRegistration registration;
  RecordingStream in(zu::STREAM_MODE_INPUT, sampleRecord());
  zu::SharedPtr<zu::ILayer> layer = zu::loadLayer(in, 0);
  ASSERT_TRUE(layer);
  EXPECT_TRUE(in.peek());
  EXPECT_EQ(layer->typeId(), TestLayer::kTypeId);
  EXPECT_EQ(shapeOf(layer->srcLayout()), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(shapeOf(layer->dstLayout()), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(layer->srcNames(), (std::vector<std::string>{"data", "rois"}));
  EXPECT_EQ(layer->dstNames(), (std::vector<std::string>{"scores"}));
  // The cast is valid because the registered factory makes a TestLayer; loadLayer itself returns
  // just the interface.
  const TestLayer& t = static_cast<const TestLayer&>(*layer);
  EXPECT_EQ(t.parameter, 42u);
  ASSERT_EQ(t.weights.layout().elementCount(), 3u);
  EXPECT_EQ(t.weights.constDataAs<float>()[1], -1.25f);

  RecordingStream again(zu::STREAM_MODE_OUTPUT);
  zu::saveLayer(*layer, again);
  EXPECT_EQ(again.bytes, sampleRecord());
}

TEST(LayerPersistence, UnknownIdIsRefusedAfterReadingOnlyTheId) {
  TestLayerRegistration registration;
  Bytes bytes = sampleRecord();
  // The id is stored little-endian, so this changes its lowest byte and gives a value that the
  // table doesn't hold.
  bytes[0] ^= 0xff;
  RecordingStream in(zu::STREAM_MODE_INPUT, bytes);
  zu::Exception e = thrown([&] { zu::loadLayer(in, 0); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_PARSE_ERROR);
  EXPECT_STREQ(e.message(), "Not available type of layer.");
  // One read of eight bytes and no more: without a known type nothing tells how long the body is,
  // so the stream stays just behind the id.
  EXPECT_EQ(in.reads, (std::vector<uint32_t>{8}));
  EXPECT_EQ(in.position, 8u);
}

TEST(LayerPersistence, KnownIdWithoutFactoryIsUnsupported) {
  // A null factory keeps the id known but leaves nothing to build it with. The call returns the
  // former factory, which is put back before the checks.
  const zu::LayerFactory previous = zu::registerLayerFactory(TestLayer::kTypeId, nullptr);
  RecordingStream in(zu::STREAM_MODE_INPUT, sampleRecord());
  zu::Exception e = thrown([&] { zu::loadLayer(in, 0); });
  zu::registerLayerFactory(TestLayer::kTypeId, previous);
  EXPECT_EQ(e.code(), zu::ZU_STATUS_UNSUPPORTED);
  EXPECT_STREQ(e.message(), "Layer type \"tanh layer\" is not available.");
  EXPECT_EQ(in.position, 8u);
}

// Damaged records: every failure comes back from loadLayer with its own code.
TEST(LayerPersistence, DamagedRecordsAreRefused) {
  TestLayerRegistration registration;
  const Bytes good = sampleRecord();
  // A name is a 4-byte length and its characters, without a terminator: 8 bytes for "data", 8 for
  // "rois", 10 for "scores". With the counts that makes 34 of the record's 106 bytes, so namesAt
  // is 72.
  const size_t namesAt = good.size() - (4 + 4 + 8 + 8 + 10);  // the two counts and the names
  struct Case {
    const char* why;
    Bytes bytes;
    uint32_t code;
  };
  // Patches a little-endian value into a copy, so that `good` stays whole for the next case. From
  // namesAt, offset 0 is the input count, 4 the output count and 8 the length of the first name.
  auto with = [&](size_t at, uint32_t value) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
    return b;
  };
  // Some cuts by their numbers: 30 bytes end 6 bytes into the second header (8 + 16 + 6), and
  // namesAt + 2 ends halfway through the first count. With 16 input names and one output, the
  // lengths alone would need 68 bytes, but 26 follow the counts.
  std::vector<Case> cases = {
      {"id cut short", Bytes(good.begin(), good.begin() + 5), zu::ZU_STATUS_READ_ERROR},
      {"body cut short", Bytes(good.begin(), good.begin() + 30), zu::ZU_STATUS_READ_ERROR},
      {"bad header version", [&] { Bytes b = good; b[8] = 0x34; return b; }(),
       zu::ZU_STATUS_UNSUPPORTED},
      {"names cut short", Bytes(good.begin(), good.end() - 3), zu::ZU_STATUS_READ_ERROR},
      {"counts missing", Bytes(good.begin(), good.begin() + namesAt + 2),
       zu::ZU_STATUS_READ_ERROR},
      {"17 input names", with(namesAt, 17), zu::ZU_STATUS_READ_ERROR},
      {"huge output count", with(namesAt + 4, 0xFFFFFFFF), zu::ZU_STATUS_READ_ERROR},
      {"more names than bytes", with(namesAt, 16), zu::ZU_STATUS_READ_ERROR},
      {"name longer than the data", with(namesAt + 8, 4000), zu::ZU_STATUS_READ_ERROR},
      {"name above 4 KiB", with(namesAt + 8, 4097), zu::ZU_STATUS_READ_ERROR},
  };
  // A weight layout larger than the bytes left is refused before it is allocated.
  {
    Bytes b = good;
    // This is byte 44. The first size becomes 0x0fffff, so the header asks for 1,048,575 floats,
    // almost 4 MiB, while 46 bytes are left.
    const size_t weightHeaderAt = 8 + 16 + 16 + 4;
    b[weightHeaderAt + 1] = 0xff;
    b[weightHeaderAt + 2] = 0xff;
    b[weightHeaderAt + 3] = 0x0f;
    cases.push_back({"weights beyond the data", b, zu::ZU_STATUS_READ_ERROR});
  }
  for (const Case& c : cases) {
    RecordingStream in(zu::STREAM_MODE_INPUT, c.bytes);
    zu::Exception e = thrown([&] { zu::loadLayer(in, 0); });
    EXPECT_EQ(e.code(), c.code) << c.why << ": " << e.message();
  }
}

TEST(LayerPersistence, BodyFailuresAreReportedFromLoadLayer) {
  TestLayerRegistration registration;
  Bytes bytes = sampleRecord();
  bytes[8] = 0x07;  // data type 7 in the source header
  RecordingStream in(zu::STREAM_MODE_INPUT, bytes);
  zu::Exception e = thrown([&] { zu::loadLayer(in, 0); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_UNSUPPORTED);
  EXPECT_STREQ(e.message(), "Not supported data type.");
  // message() stays the text of the inner error; fullText() must also name loadLayer, which the
  // exception passed through.
  const std::string text = e.fullText();
  EXPECT_NE(text.find("loadLayer"), std::string::npos) << text;
  EXPECT_NE(text.find("load"), std::string::npos) << text;
}

// Layers whose load throws something other than zu::Exception.
struct ThrowingLayer : TestLayer {
  void load(zu::IBinaryStream&, int) override { throw std::runtime_error("boom"); }
};
// std::ios_base::failure is also a std::exception, so it gets a message of its own only if its
// handler comes before the general one.
struct IosLayer : TestLayer {
  void load(zu::IBinaryStream&, int) override { throw std::ios_base::failure("io"); }
};
// An int shares no base class with the exceptions, so nothing but a catch-all handler can turn it
// into a zu::Exception.
struct OddLayer : TestLayer {
  void load(zu::IBinaryStream&, int) override { throw 7; }
};

TEST(LayerPersistence, ForeignExceptionsBecomeReadErrors) {
  struct Case {
    zu::LayerFactory factory;
    const char* message;
  };
  // The second text leaves out what(), whose wording for stream failures differs between standard
  // libraries.
  const Case cases[] = {
      {&zu::makeLayer<ThrowingLayer>, "Failed to load \"tanh layer\" due to exception: boom"},
      {&zu::makeLayer<IosLayer>, "Failed to load \"tanh layer\""},
      {&zu::makeLayer<OddLayer>, "Failed to load \"tanh layer\" due to unknown exception"},
  };
  for (const Case& c : cases) {
    const zu::LayerFactory previous = zu::registerLayerFactory(TestLayer::kTypeId, c.factory);
    RecordingStream in(zu::STREAM_MODE_INPUT, sampleRecord());
    zu::Exception e = thrown([&] { zu::loadLayer(in, 0); });
    zu::registerLayerFactory(TestLayer::kTypeId, previous);
    EXPECT_EQ(e.code(), zu::ZU_STATUS_READ_ERROR);
    EXPECT_STREQ(e.message(), c.message);
  }
}

TEST(LayerPersistence, WeightPrecisionReachesTheLayer) {
  TestLayerRegistration registration;
  RecordingStream in(zu::STREAM_MODE_INPUT, sampleRecord());
  // The second argument is handed on to the layer's own load. With 0, as in the round trip, the
  // weights keep their stored values; -1 rounds them.
  zu::SharedPtr<zu::ILayer> layer = zu::loadLayer(in, -1);
  const TestLayer& t = static_cast<const TestLayer&>(*layer);
  // One significant digit of the largest magnitude (3.0): 0.5 -> 0 (a half goes down),
  // -1.25 -> -1.
  EXPECT_EQ(t.weights.constDataAs<float>()[0], 0.0f);
  EXPECT_EQ(t.weights.constDataAs<float>()[1], -1.0f);
  EXPECT_EQ(t.weights.constDataAs<float>()[2], 3.0f);
}

}  // namespace
