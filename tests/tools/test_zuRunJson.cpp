// The host program's JSON reader: values, the text span of each value (the host hands entries
// to the engine by their span), and where a malformed text goes wrong.
#include <gtest/gtest.h>

#include <string>

#include "zuRunJson.h"

namespace {

using zuRun::JsonValue;
using zuRun::parseJson;

// A refused text is recorded as a failure but does not stop the test, and the caller still gets v
// as parseJson left it. Callers that index into the result therefore check its size with an ASSERT
// first.
JsonValue parsed(const std::string& text) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(parseJson(text, &v, &error)) << text << ": " << error;
  return v;
}

TEST(ZuRunJson, ReadsEveryKindWithItsSpan) {
  // The text starts and ends with a space so that the root's span can be told from the whole
  // document.
  const std::string text = " {\"a\": [1, -2.5e1, true, false, null], \"b\" : {\"c\": \"x\"}} ";
  const JsonValue root = parsed(text);
  ASSERT_EQ(root.kind, JsonValue::kObject);
  ASSERT_EQ(root.members.size(), 2u);
  EXPECT_EQ(root.members[0].first, "a");
  const JsonValue& a = root.members[0].second;
  ASSERT_EQ(a.kind, JsonValue::kArray);
  ASSERT_EQ(a.items.size(), 5u);
  EXPECT_TRUE(a.items[0].integer);
  EXPECT_EQ(a.items[0].whole, 1);
  // A fraction or an exponent clears the integer flag even when the value is whole: -2.5e1 is -25
  // and is read through number only.
  EXPECT_FALSE(a.items[1].integer);
  EXPECT_DOUBLE_EQ(a.items[1].number, -25.0);
  EXPECT_EQ(a.items[2].kind, JsonValue::kBool);
  EXPECT_TRUE(a.items[2].boolean);
  EXPECT_FALSE(a.items[3].boolean);
  EXPECT_EQ(a.items[4].kind, JsonValue::kNull);
  // Spans cut the value's own text out of the document, and nothing around it.
  EXPECT_EQ(text.substr(a.begin, a.end - a.begin), "[1, -2.5e1, true, false, null]");
  const JsonValue* c = root.member("b")->member("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->text, "x");
  // The span of a text takes in its quotes, while the text field holds only the characters between
  // them.
  EXPECT_EQ(text.substr(c->begin, c->end - c->begin), "\"x\"");
  // The root begins at offset 1 and ends one character before the end, which leaves out exactly
  // the two outer spaces.
  EXPECT_EQ(text.substr(root.begin, root.end - root.begin), text.substr(1, text.size() - 2));
  EXPECT_EQ(root.member("none"), nullptr);
  EXPECT_EQ(a.member("a"), nullptr);  // an array has no members
}

TEST(ZuRunJson, DecodesEscapes) {
  // The raw literals pass backslashes and quotes to the reader untouched, so the escapes are
  // decoded by parseJson and not by the C++ compiler.
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9")", "A\xC3\xA9"},                  // one and two UTF-8 bytes
      {R"("\u20AC")", "\xE2\x82\xAC"},                     // three
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},           // a surrogate pair: four
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).text, c.value) << c.text;
}

TEST(ZuRunJson, TellsWholeNumbersFromOthers) {
  // The rows sit on both sides of the limit: 9223372036854775807 is the largest int64 and stays
  // whole, one more does not. 2147483648 would already overflow a signed 32-bit integer.
  const struct {
    const char* text;
    bool integer;
    long long whole;
  } cases[] = {
      {"0", true, 0},
      {"-7", true, -7},
      {"2147483648", true, 2147483648LL},
      {"9223372036854775807", true, 9223372036854775807LL},
      {"9223372036854775808", false, 0},  // beyond int64: a number, not a whole one
      {"1.0", false, 0},
      {"1e2", false, 0},
  };
  for (const auto& c : cases) {
    const JsonValue v = parsed(c.text);
    EXPECT_EQ(v.kind, JsonValue::kNumber) << c.text;
    EXPECT_EQ(v.integer, c.integer) << c.text;
    // The 0 in the rows that are not whole is only a filler, so whole is compared just where
    // integer is expected.
    if (c.integer) {
      EXPECT_EQ(v.whole, c.whole) << c.text;
    }
  }
}

TEST(ZuRunJson, NamesWhereAMalformedTextFails) {
  // Lines and columns count from 1, and a text that ends early is reported one past its last
  // character: the 7 characters of {"a":1, fail at column 8. In "01" the 0 is already a complete
  // value, so the 1 is reported as text after it.
  const struct {
    const char* text;
    const char* where;
  } cases[] = {
      {"", "line 1, column 1: the text ends where a value should be"},
      {"{\"a\":1,", "line 1, column 8: a member name"},
      {"{\"a\" 1}", "line 1, column 6: ':' expected"},
      {"[1 2]", "line 1, column 4: ',' or ']' expected"},
      {"{\n  \"a\": tru}", "line 2, column 8: not a JSON value"},
      {"01", "line 1, column 2: text after the JSON value"},
      {"-", "line 1, column 2: a digit expected after '-'"},
      {"x", "line 1, column 1: not a JSON value"},
      {"1.", "line 1, column 3: a digit expected after '.'"},
      {"1e+", "line 1, column 4: a digit expected in an exponent"},
      {"\"a", "line 1, column 3: a text is not closed"},
      {"\"\x01\"", "line 1, column 3: a control character"},
      {"\"\\x\"", "line 1, column 4: an unknown escape"},
      {"\"\\ud800\"", "lone surrogate"},
      {"\"\\u12g4\"", "four hexadecimal digits"},
      {"{} {}", "text after the JSON value"},
  };
  for (const auto& c : cases) {
    JsonValue v;
    std::string error;
    EXPECT_FALSE(parseJson(c.text, &v, &error)) << c.text;
    // A substring is enough, which lets the last rows give only the part of the message that
    // matters to them.
    EXPECT_NE(error.find(c.where), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(ZuRunJson, RefusesNestingBeyondTheLimitWithoutOverflowingTheStack) {
  // None of these brackets is ever closed, so the expected message also shows that the depth limit
  // stops the reader before it meets the end of the text.
  std::string deep(100000, '[');
  JsonValue v;
  std::string error;
  EXPECT_FALSE(parseJson(deep, &v, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  // 200 levels are still read.
  const std::string ok = std::string(200, '[') + std::string(200, ']');
  // v and error still hold what the refused call left in them, so this call reads into used
  // objects.
  EXPECT_TRUE(parseJson(ok, &v, &error)) << error;
}

}  // namespace
