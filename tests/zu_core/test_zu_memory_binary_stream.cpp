/*
 * Checks an in-memory byte stream that is fixed, when it is built, to either input or output. An
 * input stream gets its size in the constructor, is filled through data() and then read from a
 * position that rewind() sets back to the start. An output stream starts at size 0 and grows with
 * each write. The last test drives both kinds through their refused calls and then confirms that
 * neither one changed.
 */
#include "zu_core/zu_memory_binary_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/zu_test_streams.h"

namespace {

using zu::MemoryStream;
using zutest::thrown;

// The caller must have built s with a size of at least bytes.size(), since nothing here compares
// the two. The copy bypasses write(), which an input stream refuses.
MemoryStream* makeInput(MemoryStream& s, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) std::memcpy(s.data(), bytes.data(), bytes.size());
  return &s;
}

TEST(MemoryStream, EndIsReportedWhenNoByteIsLeft) {
  MemoryStream s(zu::STREAM_MODE_INPUT, 2);
  makeInput(s, {5, 6});
  EXPECT_EQ(s.mode(), zu::STREAM_MODE_INPUT);
  EXPECT_EQ(s.size(), 2u);
  uint8_t b = 0;
  ASSERT_EQ(s.read(&b, 1), 1u);
  // One byte left: not the end yet, for peek() as for eof().
  EXPECT_FALSE(s.peek());
  EXPECT_FALSE(s.eof());
  EXPECT_EQ(s.available(), 1u);
  // Four bytes are asked for with one left. The read is cut to what remains, so the single byte b
  // is room enough.
  ASSERT_EQ(s.read(&b, 4), 1u);
  EXPECT_EQ(b, 6);
  EXPECT_TRUE(s.peek());
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(s.read(&b, 1), 0u);
  s.rewind();
  EXPECT_FALSE(s.eof());
  EXPECT_EQ(s.read(&b, 1), 1u);
  EXPECT_EQ(b, 5);
}

TEST(MemoryStream, EmptyInputStreamHasNoStorage) {
  MemoryStream s(zu::STREAM_MODE_INPUT, 0);
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.peek());
  EXPECT_TRUE(s.eof());
  uint8_t b;
  EXPECT_EQ(s.read(&b, 1), 0u);
}

TEST(MemoryStream, WritesGrowAndKeepTheBytes) {
  MemoryStream s(zu::STREAM_MODE_OUTPUT);
  EXPECT_EQ(s.mode(), zu::STREAM_MODE_OUTPUT);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_NE(s.data(), nullptr) << "an output stream starts with reserved storage";
  std::vector<uint8_t> expected;
  for (uint32_t piece : {1u, 1000u, 23u, 1u, 3000u, 0u, 7u}) {
    std::vector<uint8_t> bytes(piece + 1);  // never a null address, also for 0 bytes
    // The start value depends on the bytes written so far, so pieces differ: the second piece
    // starts 1, 32, 63. A piece stored at the wrong offset would show up in the comparison.
    for (uint32_t i = 0; i < piece; ++i) bytes[i] = static_cast<uint8_t>(expected.size() + i * 31);
    s.write(bytes.data(), piece);
    expected.insert(expected.end(), bytes.begin(), bytes.begin() + piece);
    ASSERT_EQ(s.size(), expected.size());
    EXPECT_EQ(std::memcmp(s.data(), expected.data(), expected.size()), 0) << "after " << piece;
  }
  s.close();  // does nothing
  EXPECT_EQ(s.size(), expected.size());
}

TEST(MemoryStream, RefusedCalls) {
  MemoryStream input(zu::STREAM_MODE_INPUT, 4);
  MemoryStream output(zu::STREAM_MODE_OUTPUT);
  // One byte must be present for the overflow case: 1 + 4294967295 would wrap to 0 in 32 bits.
  output.write("x", 1);
  uint8_t buf[4];
  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"output ctor mode 1", [] { MemoryStream s(zu::STREAM_MODE_INPUT); }, zu::ZU_STATUS_INVALID_ARGUMENT, "Parameter 'mode' should be STREAM_MODE_OUTPUT"},
      {"input ctor mode 2", [] { MemoryStream s(zu::STREAM_MODE_OUTPUT, 4); }, zu::ZU_STATUS_INVALID_ARGUMENT, "Parameter 'mode' should be STREAM_MODE_INPUT"},
      {"input ctor mode 0", [] { MemoryStream s(0, 4); }, zu::ZU_STATUS_INVALID_ARGUMENT, "Parameter 'mode' should be STREAM_MODE_INPUT"},
      {"read output", [&] { output.read(buf, 1); }, zu::ZU_STATUS_INVALID_OPERATION, "MemoryStream is oppened for non reading."},
      {"write input", [&] { input.write(buf, 1); }, zu::ZU_STATUS_INVALID_OPERATION, "MemoryStream is oppened for non writting."},
      {"read null", [&] { input.read(nullptr, 1); }, zu::ZU_STATUS_NULL, "Null pointer of p_data."},
      {"write null", [&] { output.write(nullptr, 1); }, zu::ZU_STATUS_NULL, "Null pointer of p_data."},
      // The 32-bit size cannot wrap: refused before a byte is touched.
      {"write past 4 GiB", [&] { output.write(buf, 0xffffffffu); }, zu::ZU_STATUS_OUT_OF_RANGE, "MemoryStream can't grow beyond 4294967295 bytes."},
  };
  for (const Case& c : cases) {
    const zu::Exception e = thrown(c.call);
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
  }
  EXPECT_NE(std::string(thrown([] { MemoryStream s(0); }).fullText()).find("in function MemoryStream"),
            std::string::npos);
  EXPECT_EQ(output.size(), 1u);
  // The refused calls did not move the read position, so all four bytes are still there. Asking
  // for 8 cannot overrun buf, because the stream holds only 4.
  EXPECT_EQ(input.read(buf, 8), 4u);
}

}  // namespace
