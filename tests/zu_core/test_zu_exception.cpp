/*
 * Pins the texts that exceptions build and the bounded string writer that sits beside them. An
 * exception takes an optional inner exception, a status code, a location and a printf-style
 * message, and its full text puts its own line ahead of the inner exception's lines. Messages stop
 * at 1023 characters and full texts at 4095, so long chains are cut, not refused. The throwing
 * macros are checked through nested lambdas that catch and rethrow, and the writer through small
 * buffers that are filled to their last byte.
 */
#include "zu_core/zu_exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zu::Exception;
using zu::impl::FixedStringWriter;

// The highest named code is 29. From 30 up to the largest 32-bit value the lookup answers with a
// fixed text, so it can be called with any number.
TEST(StatusName, NamesEveryCodeAndUnknownBeyond) {
  struct Case { uint32_t code; const char* name; };
  const Case cases[] = {
      {0, "ZU_STATUS_OK"},           {2, "ZU_STATUS_ASSERTION"},
      {3, "ZU_STATUS_STD_EXCEPTION"}, {18, "ZU_STATUS_OUT_OF_MEMORY"},
      {21, "ZU_STATUS_READ_ERROR"},  {26, "ZU_STATUS_SERIALIZE_ERROR"},
      {29, "ZU_STATUS_SYSTEM_ERROR"}, {30, "UNKNOWN"},
      {0xFFFFFFFFu, "UNKNOWN"},
  };
  for (const Case& c : cases) EXPECT_STREQ(zu::statusName(c.code), c.name) << c.code;
}

TEST(Exception, DefaultIsAllZero) {
  Exception e;
  EXPECT_EQ(e.code(), 0u);
  EXPECT_STREQ(e.message(), "");
  EXPECT_STREQ(e.fullText(), "");
}

// The wording depends on which parts of the location are given. The line number appears only
// together with a file, and the word message is followed by a colon except when both function and
// file are present.
TEST(Exception, FullTextFormsByLocation) {
  struct Case {
    const char* function;
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"open", "src/zu_core/zu_file_binary_stream.cpp",
       "Exception ZU_STATUS_OPEN_ERROR (code 20) in function open, file "
       "src/zu_core/zu_file_binary_stream.cpp line 42, message Can't open file: a.bin.\n"},
      {"open", nullptr,
       "Exception ZU_STATUS_OPEN_ERROR (code 20) in function open, message: Can't open file: "
       "a.bin.\n"},
      {nullptr, "src/x.cpp",
       "Exception ZU_STATUS_OPEN_ERROR (code 20) in file src/x.cpp line 42, message: Can't "
       "open file: a.bin.\n"},
      {nullptr, nullptr,
       "Exception ZU_STATUS_OPEN_ERROR (code 20) in unspecified location, message: Can't open "
       "file: a.bin.\n"},
  };
  for (const Case& c : cases) {
    Exception e(nullptr, zu::ZU_STATUS_OPEN_ERROR, c.function, c.file, 42,
                "Can't open file: %s.", "a.bin");
    EXPECT_EQ(e.code(), 20u);
    EXPECT_STREQ(e.message(), "Can't open file: a.bin.");
    EXPECT_STREQ(e.fullText(), c.expected);
  }
}

// Without a format the message is made from the status name and code, and an unknown code such as
// 30 still gives a usable text.
TEST(Exception, NullFormatGivesDefaultMessage) {
  Exception e(nullptr, 21, "read", nullptr, 1, nullptr);
  EXPECT_STREQ(e.message(), "Exception ZU_STATUS_READ_ERROR (code 21)");
  Exception u(nullptr, 30, nullptr, nullptr, 0, nullptr);
  EXPECT_STREQ(u.message(), "Exception UNKNOWN (code 30)");
}

TEST(Exception, LongMessageAndFullTextAreCut) {
  const std::string big(2000, 'x');
  Exception e(nullptr, 6, "f", "file.cpp", 7, "%s", big.c_str());
  EXPECT_EQ(std::strlen(e.message()), 1023u);
  EXPECT_EQ(std::string(e.message()), big.substr(0, 1023));
  // The full text holds the prefix, the 1023-character message and the line end.
  const std::string full = e.fullText();
  EXPECT_EQ(full.back(), '\n');
  EXPECT_NE(full.find(std::string(1023, 'x')), std::string::npos);

  // Each of the four exceptions adds a line with 1000 message characters plus its prefix, so the
  // chain needs more than 4095 characters and the full text has to be cut at that length.
  Exception inner(nullptr, 6, "f", "file.cpp", 7, "%s", std::string(1000, 'y').c_str());
  Exception mid(&inner, 6, "g", "file.cpp", 8, "%s", inner.message());
  Exception outer(&mid, 6, "h", "file.cpp", 9, "%s", mid.message());
  Exception outer2(&outer, 6, "k", "file.cpp", 10, "%s", outer.message());
  EXPECT_EQ(std::strlen(outer2.fullText()), 4095u);
}

// The error passes three places: the throw in level3, the rethrow in level2 and the rethrow in the
// test body. Each adds one line to the full text, while code and message stay those of the first
// throw.
TEST(Exception, ChainKeepsInnermostMessageAndOuterFirstLines) {
  auto level3 = []() { ZU_THROW(zu::ZU_STATUS_READ_ERROR, "Error while reading."); };
  auto level2 = [&]() {
    try {
      level3();
    } catch (const Exception& e) {
      ZU_RETHROW(e);
    }
  };
  try {
    try {
      level2();
    } catch (const Exception& e) {
      ZU_RETHROW(e);
    }
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), 21u);
    EXPECT_STREQ(e.message(), "Error while reading.");
    const std::string full = e.fullText();
    int lines = 0;
    for (char c : full) lines += c == '\n';
    EXPECT_EQ(lines, 3);
    // Every line names this file relative to the project root.
    EXPECT_NE(full.find("file tests/zu_core/test_zu_exception.cpp line"), std::string::npos);
    // Outermost frame first: the last line is the original throw.
    const size_t lastLine = full.rfind('\n', full.size() - 2);
    // The search that set lastLine began at size - 2 to skip the newline closing the text, so it
    // found the one before the last line. Inside a lambda the function name is operator().
    EXPECT_NE(full.find("in function operator()", lastLine), std::string::npos);
  }
}

TEST(Exception, AssertNamesTheCondition) {
  try {
    int a = 1, b = 2;
    ZU_ASSERT(a == b);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), zu::ZU_STATUS_ASSERTION);
    EXPECT_STREQ(e.message(), "Assertion failed: a == b");
  }
}

// The third constructor argument keeps text already in the buffer and the fourth allows cutting.
// Without cutting, an append is all or nothing: a text that does not fit leaves the buffer
// unchanged.
TEST(FixedStringWriter, AppendRules) {
  char buf[8];
  FixedStringWriter strict(buf, sizeof(buf), false, false);
  EXPECT_TRUE(strict.append("abc"));
  EXPECT_FALSE(strict.append("wxyzq"));  // 3 + 5 + terminator > 8: nothing appended
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(strict.append("defg"));    // exactly fills 7 characters
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_TRUE(strict.append(""));        // full: only an empty text succeeds
  EXPECT_FALSE(strict.append("h"));
  EXPECT_FALSE(strict.append(nullptr));

  // Constructing a writer that does not keep content empties the buffer at once. With cutting
  // allowed, the ten digits are reduced to seven plus the terminator, and the append still counts
  // as a success.
  FixedStringWriter cut(buf, sizeof(buf), false, true);
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(cut.append("0123456789"));
  EXPECT_STREQ(buf, "0123456");

  // With a null buffer or a capacity of zero there is no room even for the terminator, so appends
  // fail although cutting is allowed.
  FixedStringWriter none(nullptr, 10, false, true);
  EXPECT_FALSE(none.append("a"));
  EXPECT_FALSE(none.appendFormatted("%d", 1));
  FixedStringWriter zero(buf, 0, false, true);
  EXPECT_FALSE(zero.append("a"));
}

TEST(FixedStringWriter, KeepContentAndFormatted) {
  char buf[10] = "abc";
  FixedStringWriter keep(buf, sizeof(buf), true, false);
  EXPECT_EQ(keep.length(), 3u);
  // The three characters present, nine new ones and the terminator need 13 bytes, but the buffer
  // has 10. The old text must come back whole, without the part that was already formatted.
  EXPECT_FALSE(keep.appendFormatted("%s", "toolongxx"));  // partial output discarded
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(keep.appendFormatted("%d", 42));
  EXPECT_STREQ(buf, "abc42");
  EXPECT_FALSE(keep.appendFormatted(nullptr));
  // A formatted result of length zero is reported as a failure, unlike append, which accepts an
  // empty text.
  EXPECT_FALSE(keep.appendFormatted("%s", ""));  // nothing kept

  char raw[4] = {'x', 'y', 'z', 'w'};  // no terminator within the capacity
  // Keeping content requires a terminator inside the capacity. None is found in these four bytes,
  // so the writer starts from an empty text and does not read beyond the array.
  FixedStringWriter emptied(raw, sizeof(raw), true, true);
  EXPECT_EQ(emptied.length(), 0u);
  EXPECT_EQ(raw[0], '\0');
  EXPECT_TRUE(emptied.appendFormatted("%d", 12345));
  EXPECT_STREQ(raw, "123");
}

}  // namespace
