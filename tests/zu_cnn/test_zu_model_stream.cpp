/*
 * Tests the small helpers that read and write model data: the 12-byte header, single values and
 * raw tensor elements. Data is written to a RecordingStream and its bytes are fed to a second one
 * for reading. The tests insist that missing bytes raise an error with the exact counts and are
 * not filled in.
 */
#include "zu_cnn/zu_model_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/zu_test_streams.h"
#include "zu_cnn/zu_test_tensors.h"

namespace {

using zutest::RecordingStream;
using zutest::Bytes;
using zutest::putLe;
using zutest::thrown;

Bytes modelHeader(uint64_t id, uint32_t version) {
  Bytes out;
  putLe(out, id, 8);
  putLe(out, version, 4);
  return out;
}

TEST(ModelStream, HeaderBytesAndRoundTrip) {
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  zu::writeModelHeader(out);
  EXPECT_EQ(out.bytes, modelHeader(0xa9949f3806dd71f6ull, 257));
  RecordingStream in(zu::STREAM_MODE_INPUT, out.bytes);
  zu::readModelHeader(in);
  EXPECT_TRUE(in.peek());
}

TEST(ModelStream, HeaderRefusals) {
  struct Case {
    Bytes bytes;
    uint32_t code;
    const char* message;
  };
  // Both fields must be read before the version can be judged, so the third case fails earlier.
  // Its three bytes are the correct start of the id in little-endian order, which leaves the
  // length as the one thing wrong.
  const Case cases[] = {
      // The version is checked first, even when the id is wrong too.
      {modelHeader(1, 258), zu::ZU_STATUS_INCOMPATIBLE,
       "Cnn format is incompatible. Current version:258, but nedded:257."},
      {modelHeader(1, 257), zu::ZU_STATUS_PARSE_ERROR,
       "Failure in Net::load(): File of model is corrupted."},
      {Bytes{0xf6, 0x71, 0xdd}, zu::ZU_STATUS_READ_ERROR,
       "Unexpected end of model data: 3 of 8 bytes read."},
  };
  for (const Case& c : cases) {
    RecordingStream in(zu::STREAM_MODE_INPUT, c.bytes);
    zu::Exception e = thrown([&] { zu::readModelHeader(in); });
    EXPECT_EQ(e.code(), c.code);
    EXPECT_STREQ(e.message(), c.message);
  }
}

TEST(ModelStream, ShortReadsNeverGiveZeros) {
  RecordingStream in(zu::STREAM_MODE_INPUT, {1, 2, 3});
  EXPECT_EQ(thrown([&] { zu::readValue<uint32_t>(in); }).code(), zu::ZU_STATUS_READ_ERROR);

  RecordingStream ok(zu::STREAM_MODE_INPUT, {1, 2, 3, 4});
  // The lowest byte comes first: 1, 2, 3, 4 reads as 0x04030201.
  EXPECT_EQ(zu::readValue<uint32_t>(ok), 0x04030201u);
  uint8_t nothing;
  zu::readExact(ok, &nothing, 0);  // an empty read at the end is fine
}

TEST(ModelStream, TensorDataIsCheckedAgainstTheBytesLeft) {
  zu::Tensor t;
  t.reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, zu::TensorSize{1, 3}));
  const float values[3] = {1.5f, -2.0f, 3.25f};
  std::memcpy(t.data(), values, sizeof(values));
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  zu::writeTensorData(out, t);
  // Three floats of four bytes and nothing else: the layout isn't stored with the elements.
  ASSERT_EQ(out.bytes.size(), 12u);

  zu::Tensor back;
  // The target needs its layout before the read, since the number of bytes to fetch comes from the
  // tensor and not from the stream.
  back.reuse(t.layout());
  RecordingStream in(zu::STREAM_MODE_INPUT, out.bytes);
  zu::readTensorData(in, back);
  EXPECT_EQ(std::memcmp(back.constData(), values, sizeof(values)), 0);

  // One byte missing: refused before anything is read.
  RecordingStream shortIn(zu::STREAM_MODE_INPUT, Bytes(out.bytes.begin(), out.bytes.end() - 1));
  zu::Exception e = thrown([&] { zu::readTensorData(shortIn, back); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_READ_ERROR);
  EXPECT_STREQ(e.message(), "Model data too short for tensor data: 12 bytes needed, 11 left.");
  EXPECT_TRUE(shortIn.reads.empty());
}

}  // namespace
