/*
 * Checks the 16-byte tensor header in both directions: layouts turned into bytes, bytes turned
 * back into layouts, and the inputs that either direction refuses. The helpers build headers byte
 * by byte without calling the code under test, so a mistake shared by writer and reader still
 * shows up against them. The tests compare raw bytes, pass layouts through fill and parse in one
 * go, send one through a recording stream, and match status codes or messages for refusals.
 */
#include "zu_cnn/zu_tensor_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/zu_test_streams.h"
#include "zu_cnn/zu_test_tensors.h"

namespace {

using zu::TensorHeader;
using zu::TensorLayout;
using zu::TensorSize;
using zutest::RecordingStream;
using zutest::shapeOf;
using zutest::thrown;

// A header built byte by byte.
TensorHeader header(std::vector<uint8_t> bytes) {
  // Zeroing first gives the bytes after the listed ones a known value, which the 16-byte
  // comparisons rely on. The list must not be longer than the header, since the copy takes its
  // length from the list.
  TensorHeader h;
  std::memset(h.bytes, 0, sizeof(h.bytes));
  std::memcpy(h.bytes, bytes.data(), bytes.size());
  return h;
}
// A version-0 header with the three u32 extents.
TensorHeader v0(uint8_t type, uint32_t w, uint32_t h, uint32_t d) {
  // Extents go low byte first at offsets 4, 8 and 12, and bytes 1 to 3 stay zero. A width of 5
  // becomes 5, 0, 0, 0 at offset 4.
  TensorHeader out = header({type});
  const uint32_t v[3] = {w, h, d};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4; ++i) out.bytes[4 + 4 * k + i] = uint8_t(v[k] >> (8 * i));
  return out;
}
// A version-1 header with up to four 24-bit extents.
TensorHeader v1(uint8_t type, std::vector<uint32_t> extents) {
  // The high half of byte 0 carries the version and the low half the type. Extents follow from
  // byte 1 in steps of three, so four of them end at byte 12; bits above the low 24 are cut off.
  TensorHeader out = header({uint8_t(type | 0x10)});
  for (size_t k = 0; k < extents.size(); ++k)
    for (int i = 0; i < 3; ++i) out.bytes[1 + 3 * k + i] = uint8_t(extents[k] >> (8 * i));
  return out;
}

TEST(TensorHeader, WritesTheDocumentedBytes) {
  const TensorHeader a = zu::fillTensorHeader(TensorLayout(zu::TENSOR_FLOAT_32, 5, 4, 3, 2), 0);
  const TensorHeader a_expected = v0(4, 5, 4, 3);  // the batch is not stored
  EXPECT_EQ(std::memcmp(a.bytes, a_expected.bytes, 16), 0);

  // Missing width and height are written as 1.
  const TensorHeader b = zu::fillTensorHeader(TensorLayout(zu::TENSOR_FLOAT_32, 0, 0, 8, 1), 0);
  const TensorHeader b_expected = v0(4, 1, 1, 8);
  EXPECT_EQ(std::memcmp(b.bytes, b_expected.bytes, 16), 0);

  // The extent 0x123456 is stored as 56 34 12, and the first byte 0x12 joins version 1 with type
  // 2.
  const TensorHeader c =
      zu::fillTensorHeader(TensorLayout(zu::TENSOR_FIXED_16, TensorSize{0x123456, 2, 7}), 1);
  const TensorHeader c_expected =
      header({0x12, 0x56, 0x34, 0x12, 2, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(std::memcmp(c.bytes, c_expected.bytes, 16), 0);
}

TEST(TensorHeader, RoundTrips) {
  struct Case {
    TensorLayout layout;
    uint32_t version;
    std::vector<uint32_t> readBack;
  };
  // A version-0 layout comes back as batch, depth, height, width with the batch set to 1, so (5,
  // 4, 3) reads as {1, 3, 4, 5}. Version 1 keeps the axes in the order given.
  const Case cases[] = {
      {TensorLayout(zu::TENSOR_FLOAT_32, 5, 4, 3, 1), 0, {1, 3, 4, 5}},
      {TensorLayout(zu::TENSOR_FLOAT_32, 5, 4, 3, 6), 0, {1, 3, 4, 5}},  // batch dropped
      {TensorLayout(zu::TENSOR_FLOAT_32, 0, 0, 8, 1), 0, {1, 8, 1, 1}},  // filled with 1
      {TensorLayout(zu::TENSOR_FIXED_8, TensorSize{9}), 1, {9}},
      {TensorLayout(zu::TENSOR_FIXED_32, TensorSize{2, 3}), 1, {2, 3}},
      {TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{6, 5, 4, 3}), 1, {6, 5, 4, 3}},
  };
  for (const Case& c : cases) {
    const TensorLayout back = zu::parseTensorHeader(zu::fillTensorHeader(c.layout, c.version));
    EXPECT_EQ(back.dataType(), c.layout.dataType());
    EXPECT_EQ(shapeOf(back), c.readBack);
  }
  // Through a stream.
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  zu::writeTensorHeader(out, TensorLayout(zu::TENSOR_FLOAT_32, 7, 6, 5, 1), 0);
  ASSERT_EQ(out.bytes.size(), 16u);
  RecordingStream in(zu::STREAM_MODE_INPUT, out.bytes);
  EXPECT_EQ(shapeOf(zu::readTensorHeader(in)), (std::vector<uint32_t>{1, 5, 6, 7}));
}

TEST(TensorHeader, ReadsShortVersionZeroAndVersionOneLists) {
  EXPECT_EQ(shapeOf(zu::parseTensorHeader(v0(4, 0, 0, 3))), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(shapeOf(zu::parseTensorHeader(v0(4, 0, 6, 3))), (std::vector<uint32_t>{1, 3, 6}));
  // The first zero extent ends the list.
  EXPECT_EQ(shapeOf(zu::parseTensorHeader(v1(4, {2, 3, 0, 7}))), (std::vector<uint32_t>{2, 3}));
  // A list whose first extent is already zero is accepted and has no axes.
  EXPECT_EQ(zu::parseTensorHeader(v1(4, {})).axisCount(), 0u);
}

TEST(TensorHeader, Refusals) {
  struct Case {
    TensorHeader header;
    uint32_t code;
    const char* message;
  };
  // The first two rows break one half of byte 0 each: 0x24 is type 4 with version 2, 0x07 is
  // version 0 with type 7. 65535 * 65535 is 4294836225, which still fits 32 bits, so that row
  // tests the layout's own limit and not an overflow.
  const Case cases[] = {
      {header({0x24}), zu::ZU_STATUS_UNSUPPORTED, "Not supported header version."},
      {header({0x07}), zu::ZU_STATUS_UNSUPPORTED, "Not supported data type."},
      {v0(4, 5, 0, 3), zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: width may be == 0 only if height == 0."},
      {v0(4, 0, 0, 0), zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: depth (0) is out of range."},
      {v0(4, 1, 1, 0xFFFFFFFF), zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: depth (4294967295) is out of range."},
      {v0(0, 1, 1, 1), zu::ZU_STATUS_UNINITIALIZED, "Tensor layout is not initialized."},
      {v1(0, {1, 1}), zu::ZU_STATUS_UNINITIALIZED, "Tensor layout is not initialized."},
      // Version-1 extents go through the layout limits.
      {v1(4, {0x200000, 1}), zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: batch_size (2097152) is out of range."},
      {v1(4, {1, 0x200001}), zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: depth (2097153) is out of range."},
      {v1(4, {1, 1, 0x20000}), zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: height (131072) is out of range."},
      {v1(4, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}), zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: max size is exceeded, batch_size * depth (65535 * 65535)."},
      {v1(4, {1, 1, 1, 0x20000}), zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: width (131072) is out of range."},
  };
  for (const Case& c : cases) {
    zu::Exception e = thrown([&] { zu::parseTensorHeader(c.header); });
    EXPECT_EQ(e.code(), c.code) << c.message;
    EXPECT_STREQ(e.message(), c.message);
  }

  // Writing.
  EXPECT_STREQ(thrown([] {
                 zu::fillTensorHeader(TensorLayout(zu::TENSOR_FLOAT_32, 1, 1, 1, 1), 2);
               }).message(),
               "Not supported header version.");
  // The extent 2^24 is one more than three bytes can hold.
  zu::Exception wide = thrown([] {
    zu::fillTensorHeader(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{0x1000000}), 1);
  });
  EXPECT_EQ(wide.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  // A zero extent ends the list on reading, so {3, 0, 2} would come back as {3}; the writer
  // refuses it instead.
  EXPECT_EQ(thrown([] {
              zu::fillTensorHeader(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{3, 0, 2}), 1);
            }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);

  // A header cut short.
  RecordingStream in(zu::STREAM_MODE_INPUT, {0x04, 0, 0, 0, 1, 0, 0});
  EXPECT_EQ(thrown([&] { zu::readTensorHeader(in); }).code(), zu::ZU_STATUS_READ_ERROR);
}

}  // namespace
