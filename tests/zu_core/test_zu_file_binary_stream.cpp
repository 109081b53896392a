/*
 * Checks the file-backed stream against real scratch files in the temporary directory. The fixture
 * creates each file, remembers its path and deletes it after the test. The tests cover reading up
 * to the end, the difference between the end flag and looking ahead, writing and reading back
 * through a second stream, and the calls that must throw. A stream has to be opened in input or
 * output mode before use, and its destructor closes it.
 */
#include "zu_core/zu_file_binary_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zu_core/zu_exception.h"

namespace {

using zu::FileStream;

// A scratch file with the given bytes, removed again by the fixture.
class FileStreamTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, including after a failed assertion, so the streams
  // local to the body are already closed when their files are removed.
  void TearDown() override {
    for (const std::string& p : paths) std::remove(p.c_str());
  }
  // The name must be a writable array, because mkstemp replaces the six X characters in place. The
  // path is recorded before it is returned, so the caller need not clean up. An empty vector gives
  // a file of length zero.
  std::string makeFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/zu_file_stream_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (!bytes.empty()) {
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    ::close(fd);
    paths.push_back(name);
    return name;
  }
  std::vector<std::string> paths;
};

// If nothing is thrown, the failure is recorded and a default exception with code 0 is returned,
// so the caller's own comparisons still run and name the case.
template <typename F>
zu::Exception thrown(F&& f) {
  try {
    f();
  } catch (const zu::Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no zu::Exception thrown";
  return zu::Exception();
}

// Asking for 16 bytes of a 10-byte file returns 10 and sets the end flag. Looking ahead then
// reports that no byte is left and also clears the flag, so eof() alone does not tell whether data
// remains.
TEST_F(FileStreamTest, ShortReadAtEndThenPeekClearsEof) {
  const std::vector<uint8_t> bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  FileStream s;
  s.open(makeFile(bytes), zu::STREAM_MODE_INPUT);
  EXPECT_EQ(s.mode(), zu::STREAM_MODE_INPUT);
  EXPECT_EQ(s.available(), 10u);
  uint8_t buf[16] = {};
  EXPECT_EQ(s.read(buf, 16), 10u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), bytes);
  EXPECT_TRUE(s.eof());
  EXPECT_TRUE(s.peek());
  EXPECT_FALSE(s.eof());
  EXPECT_EQ(s.read(buf, 4), 0u);
  EXPECT_EQ(s.available(), 0u);
}

TEST_F(FileStreamTest, PeekWithOneByteLeftKeepsTheByte) {
  FileStream s;
  s.open(makeFile({7, 8}), zu::STREAM_MODE_INPUT);
  uint8_t b = 0;
  ASSERT_EQ(s.read(&b, 1), 1u);
  // Looking ahead must not use up the byte it finds: one byte is still available afterwards, and
  // the next read returns the 8.
  EXPECT_FALSE(s.peek());
  EXPECT_FALSE(s.eof());
  EXPECT_EQ(s.available(), 1u);
  ASSERT_EQ(s.read(&b, 1), 1u);
  EXPECT_EQ(b, 8);
  EXPECT_TRUE(s.peek());
}

TEST_F(FileStreamTest, EmptyFileHasNoByte) {
  FileStream s;
  s.open(makeFile({}), zu::STREAM_MODE_INPUT);
  // Opening an empty file does not set the end flag, since no read has met the end yet. Only
  // looking ahead finds out that there is no byte.
  EXPECT_FALSE(s.eof());
  EXPECT_TRUE(s.peek());
  EXPECT_EQ(s.available(), 0u);
}

TEST_F(FileStreamTest, WriteThenReadBack) {
  const std::string path = makeFile({});
  {
    FileStream out;
    out.open(path, zu::STREAM_MODE_OUTPUT);
    EXPECT_EQ(out.mode(), zu::STREAM_MODE_OUTPUT);
    out.write("abc", 3);
    out.write("de", 2);
  }  // the destructor closes (and flushes) the file
  FileStream in;
  in.open(path, zu::STREAM_MODE_INPUT);
  // The buffer starts zeroed, so the five bytes read are followed by a terminator and can be
  // compared as a string.
  char buf[8] = {};
  EXPECT_EQ(in.read(buf, 8), 5u);
  EXPECT_STREQ(buf, "abcde");
  in.close();
  // Closing a stream that is already closed does nothing, unlike the other calls on a closed
  // stream, which throw.
  EXPECT_NO_THROW(in.close());
  // A closed stream opens again.
  EXPECT_NO_THROW(in.open(path, zu::STREAM_MODE_INPUT));
}

TEST_F(FileStreamTest, RefusedCalls) {
  const std::string path = makeFile({1, 2, 3});
  // Never opened with success: the table's attempts with mode 0, mode 3 and a missing path are
  // refused, so the rows that need a closed stream hold in any order.
  FileStream closed;
  FileStream input;
  input.open(path, zu::STREAM_MODE_INPUT);
  FileStream output;
  output.open(makeFile({}), zu::STREAM_MODE_OUTPUT);
  uint8_t buf[4];

  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t code;
    const char* message;
  };
  // The table stores a pointer into this string, so it has to live as long as the table does.
  const std::string cantOpen = "Can't open file: " + path + ".";
  const Case cases[] = {
      {"mode closed", [&] { closed.mode(); }, zu::ZU_STATUS_UNINITIALIZED, "FileStream is not oppened."},
      {"read closed", [&] { closed.read(buf, 1); }, zu::ZU_STATUS_UNINITIALIZED, "FileStream is not oppened."},
      {"write closed", [&] { closed.write(buf, 1); }, zu::ZU_STATUS_UNINITIALIZED, "FileStream is not oppened."},
      {"eof closed", [&] { closed.eof(); }, zu::ZU_STATUS_UNINITIALIZED, "FileStream is not oppened."},
      {"peek closed", [&] { closed.peek(); }, zu::ZU_STATUS_UNINITIALIZED, "FileStream is not oppened."},
      {"read output", [&] { output.read(buf, 1); }, zu::ZU_STATUS_INVALID_OPERATION, "FileStream is oppened for non reading."},
      {"write input", [&] { input.write(buf, 1); }, zu::ZU_STATUS_INVALID_OPERATION, "FileStream is oppened for non writting."},
      {"read null", [&] { input.read(nullptr, 1); }, zu::ZU_STATUS_NULL, "Null pointer of p_data."},
      {"write null", [&] { output.write(nullptr, 1); }, zu::ZU_STATUS_NULL, "Null pointer of p_data."},
      {"open twice", [&] { input.open(path, zu::STREAM_MODE_INPUT); }, zu::ZU_STATUS_OPEN_ERROR, "File has already opened."},
      {"open mode 0", [&] { closed.open(path, 0); }, zu::ZU_STATUS_OPEN_ERROR, cantOpen.c_str()},
      {"open mode 3", [&] { closed.open(path, 3); }, zu::ZU_STATUS_OPEN_ERROR, cantOpen.c_str()},
      {"open missing", [&] { closed.open("/nonexistent/dir/f.bin", 1); }, zu::ZU_STATUS_OPEN_ERROR, "Can't open file: /nonexistent/dir/f.bin."},
  };
  for (const Case& c : cases) {
    const zu::Exception e = thrown(c.call);
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
  }
  // The refused calls changed nothing.
  EXPECT_EQ(input.read(buf, 4), 3u);
  // The refused calls on this stream did not move its position, so all three bytes are still there
  // to be read.
  EXPECT_EQ(buf[2], 3);
}

}  // namespace
