/*
 * Covers the path from JSON text to a document and back. The reader turns parser events into
 * builder calls on a document through a handler, and the writer walks a finished document and
 * prints it in compact or indented form through an output stream. Builders and views count as
 * references to a document: it cannot be read while builders are alive, nor rebuilt while views
 * are, so many tests put them in an inner scope. Failures are checked by code, message and the
 * function that threw. The pool allocator and the output stream are also tested on their own.
 */
#include "zu_core/zu_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zu_core/zu_document.h"
#include "zu_core/zu_exception.h"

namespace {

using zu::Builder;
using zu::Document;
using zu::JsonReader;
using zu::JsonWriter;
using zu::Value;

// Catches only the library's own exception type. If nothing is thrown, it records a failure and
// returns a default exception with code 0, so that the checks following the call still run and
// report which case was wrong.
zu::Exception thrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const zu::Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no zu::Exception thrown";
  return zu::Exception();
}

// Takes the text between the first " in function " and the next comma, so "in function check, file
// ..." gives "check". The outermost frame comes first in the full text, so for a chain this is the
// last function to rethrow. Without a function in the text the result is empty.
std::string functionOf(const zu::Exception& e) {
  const std::string full = e.fullText();
  const size_t at = full.find(" in function ");
  if (at == std::string::npos) return "";
  const size_t start = at + std::strlen(" in function ");
  return full.substr(start, full.find(',', start) - start);
}

// The writer is local to the call, so whatever it holds on the document is released on return and
// the caller may rebuild the document afterwards.
std::string compact(const Document& doc) {
  JsonWriter writer;
  std::string out;
  writer.write(doc, out, zu::JSON_FORMAT_COMPACT);
  return out;
}

std::string indented(const Document& doc) {
  JsonWriter writer;
  std::string out;
  writer.write(doc, out, zu::JSON_FORMAT_INDENTED);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reader

TEST(JsonReader, EmptyContainersAsRoots) {
  JsonReader reader;
  Document doc;
  reader.parse("{}", 100, doc);
  EXPECT_EQ(doc.root().type(), uint32_t(zu::VALUE_OBJECT));
  EXPECT_EQ(doc.root().count(), 0u);
  // The same document is parsed into again, which replaces its content. This works because the
  // views made by root() above were temporaries that ended with their statements.
  reader.parse(" [ ] \r\n", 100, doc);
  EXPECT_EQ(doc.root().type(), uint32_t(zu::VALUE_ARRAY));
  EXPECT_EQ(doc.root().count(), 0u);
}

// The position in the table is the error code. Code 0 means no error and has no text, and codes
// past the end of the table share the text of the last entry.
TEST(JsonReader, ErrorTextForEveryCode) {
  const char* texts[] = {
      nullptr,
      "The document is empty",
      "The document root must not follow by other values",
      "Invalid value",
      "Missing a name for object member",
      "Missing a colon after a name of object member",
      "Missing a comma or '}' after an object member",
      "Missing a comma or ']' after an array element",
      "Incorrect hex digit after \\u escape in string",
      "The surrogate pair in string is invalid",
      "Invalid escape character in string",
      "Missing a closing quotation mark in string",
      "Invalid encoding in string",
      "Number too big to be stored in double",
      "Miss fraction part in number",
      "Miss exponent in number",
      "Parsing was terminated",
      "Unspecific syntax error",
      "Unknown error",
  };
  JsonReader::check(0, 5, "x");  // no error: returns
  for (uint32_t code = 1; code <= 18; ++code) {
    const zu::Exception e = thrownBy([&] { JsonReader::check(code, 7, "[1]"); });
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_PARSE_ERROR));
    EXPECT_EQ(std::string(e.message()),
              std::string("JSON parse error: ") + texts[code] + " at offset 7 in JSON string: [1].")
        << code;
    EXPECT_EQ(functionOf(e), "check");
  }
  // A null text is printed as n/a, so the report can be built even without the source string.
  EXPECT_STREQ(thrownBy([] { JsonReader::check(1, 0, nullptr); }).message(),
               "JSON parse error: The document is empty at offset 0 in JSON string: n/a.");
  EXPECT_STREQ(JsonReader::errorText(1000), "Unknown error");
}

TEST(JsonReader, ParseErrorsWithTheirOffsets) {
  // The offset counts bytes from 0. A missing token is reported where it was expected, so "[1,]"
  // gives 3, the closing bracket. A bad escape is reported at its backslash, a number that is too
  // big at its first character, and an unclosed string at the end of the text.
  const struct {
    const char* json;
    const char* text;
    uint32_t offset;
  } cases[] = {
      {"", "The document is empty", 0},
      {" \t\r\n", "The document is empty", 4},
      {"{} x", "The document root must not follow by other values", 3},
      {"[1][2]", "The document root must not follow by other values", 3},
      {"[1,]", "Invalid value", 3},
      {"[NaN]", "Invalid value", 1},
      {"{\"a\":Infinity}", "Invalid value", 5},
      {"{\"a\":/**/1}", "Invalid value", 5},
      {"[-]", "Invalid value", 2},
      {"{\"a\":1,}", "Missing a name for object member", 7},
      {"{/*c*/}", "Missing a name for object member", 1},
      {"{\"a\" 1}", "Missing a colon after a name of object member", 5},
      {"{\"a\":1 2}", "Missing a comma or '}' after an object member", 7},
      {"[1 2]", "Missing a comma or ']' after an array element", 3},
      {"[\"\\u12G4\"]", "Incorrect hex digit after \\u escape in string", 2},
      {"[\"\\uD800x\"]", "The surrogate pair in string is invalid", 2},
      {"[\"\\q\"]", "Invalid escape character in string", 2},
      {"[\"a\tb\"]", "Invalid escape character in string", 3},
      {"[\"abc", "Missing a closing quotation mark in string", 5},
      {"{\"a\":1e400}", "Number too big to be stored in double", 5},
      // Beyond the double range, but converted to an infinity by RapidJSON's fast method.
      {"[1,1.8e308]", "Number too big to be stored in double", 3},
      {"{\"a\": -1.8e308}", "Number too big to be stored in double", 6},
      {"[0.1000000011149011901e321]", "Number too big to be stored in double", 1},
      {"[1.]", "Miss fraction part in number", 3},
      {"[1e]", "Miss exponent in number", 3},
  };
  for (const auto& c : cases) {
    JsonReader reader;
    Document doc;
    const zu::Exception e = thrownBy([&] { reader.parse(c.json, 1000, doc); });
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_PARSE_ERROR)) << c.json;
    EXPECT_EQ(std::string(e.message()), std::string("JSON parse error: ") + c.text +
                                            " at offset " + std::to_string(c.offset) +
                                            " in JSON string: " + c.json + ".")
        << c.json;
    EXPECT_EQ(functionOf(e), "check") << c.json;
  }
}

// The loop stops at 1995 characters, an opening bracket and 997 pairs of digit and comma, and the
// invalid x follows. Quoting the whole text would overrun the message, so it is cut at 1023
// characters; the reason stands in front of the quotation and survives.
TEST(JsonReader, LongTextInTheMessageIsCut) {
  std::string json = "[";
  while (json.size() < 1995) json += "1,";
  json += "x]";
  ASSERT_GT(json.size(), 1990u);
  JsonReader reader;
  Document doc;
  const zu::Exception e = thrownBy([&] { reader.parse(json.c_str(), 0xFFFFFFFFu, doc); });
  EXPECT_EQ(std::strlen(e.message()), 1023u);
  EXPECT_EQ(std::string(e.message()).substr(0, 40),
            "JSON parse error: Invalid value at offse");
}

// A number without fraction or exponent becomes an integer as long as it fits in 64 bits, signed
// or unsigned; one beyond that becomes a floating value. A fraction or an exponent makes it
// floating even when it is whole, so 1e2 is stored as 100.0.
TEST(JsonReader, NumbersMapToIntegersAndDoubles) {
  const struct {
    const char* text;
    uint32_t type;
    int64_t integer;
    double floating;
  } cases[] = {
      {"0", zu::VALUE_INTEGER, 0, 0},
      {"-0", zu::VALUE_INTEGER, 0, 0},
      {"2147483647", zu::VALUE_INTEGER, 2147483647, 0},
      {"2147483648", zu::VALUE_INTEGER, 2147483648LL, 0},
      {"-2147483648", zu::VALUE_INTEGER, -2147483648LL, 0},
      {"-2147483649", zu::VALUE_INTEGER, -2147483649LL, 0},
      {"4294967295", zu::VALUE_INTEGER, 4294967295LL, 0},
      {"4294967296", zu::VALUE_INTEGER, 4294967296LL, 0},
      {"9223372036854775807", zu::VALUE_INTEGER, std::numeric_limits<int64_t>::max(), 0},
      {"-9223372036854775808", zu::VALUE_INTEGER, std::numeric_limits<int64_t>::min(), 0},
      // Unsigned 64-bit numbers above the signed range keep their bits.
      {"9223372036854775808", zu::VALUE_INTEGER, std::numeric_limits<int64_t>::min(), 0},
      {"18446744073709551615", zu::VALUE_INTEGER, -1, 0},
      {"18446744073709551616", zu::VALUE_FLOATING, 0, 18446744073709551616.0},
      {"-9223372036854775809", zu::VALUE_FLOATING, 0, -9223372036854775808.0},
      {"1.0", zu::VALUE_FLOATING, 0, 1.0},
      {"-0.0", zu::VALUE_FLOATING, 0, -0.0},
      {"1e2", zu::VALUE_FLOATING, 0, 100.0},
      {"2.5E-3", zu::VALUE_FLOATING, 0, 0.0025},
      {"1.7976931348623157e308", zu::VALUE_FLOATING, 0, 1.7976931348623157e308},
  };
  JsonReader reader;
  for (const auto& c : cases) {
    Document doc;
    const std::string json = std::string("{\"n\":") + c.text + "}";
    reader.parse(json.c_str(), 100, doc);
    Value n = doc.root().getValue("n");
    ASSERT_EQ(n.type(), c.type) << c.text;
    if (c.type == zu::VALUE_INTEGER) {
      // Integers are stored as signed 64-bit values, so 18446744073709551615, with all bits set,
      // reads back as -1.
      EXPECT_EQ(n.asInteger(), c.integer) << c.text;
    } else {
      EXPECT_EQ(n.asFloating(), c.floating) << c.text;
      // The sign is compared separately, because -0.0 and 0.0 are equal in a plain comparison and
      // a lost sign would go unnoticed.
      EXPECT_EQ(std::signbit(n.asFloating()), std::signbit(c.floating)) << c.text;
    }
  }
}

TEST(JsonReader, OtherScalars) {
  JsonReader reader;
  Document doc;
  reader.parse("[true,false,null]", 100, doc);
  Value v = doc.root().firstValue();
  EXPECT_EQ(v.type(), uint32_t(zu::VALUE_BOOLEAN));
  EXPECT_TRUE(v.asBoolean());
  v = v.nextValue();
  EXPECT_EQ(v.type(), uint32_t(zu::VALUE_BOOLEAN));
  EXPECT_FALSE(v.asBoolean());
  v = v.nextValue();
  EXPECT_EQ(v.type(), uint32_t(zu::VALUE_NULL));
  // Array items carry no name, and this is reported as a null pointer, not as an empty string.
  EXPECT_EQ(v.name(), nullptr);
}

TEST(JsonReader, StringsKeepTheirBytes) {
  const struct {
    const char* json;
    std::string bytes;
  } cases[] = {
      {"[\"plain\"]", "plain"},
      {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "\"\\/\b\f\n\r\t"},
      {"[\"\\u00e9\\u20AC\"]", "\xC3\xA9\xE2\x82\xAC"},
      {"[\"\\uD83D\\uDE00\"]", "\xF0\x9F\x98\x80"},
      {"[\"\xFF\xFE\"]", "\xFF\xFE"},  // raw bytes, not checked as UTF-8
      {"[\"\x7F/\"]", "\x7F/"},
      {"[\"x\\u0000y\"]", "x"},  // stored up to the first zero byte
      {"[\"\"]", ""},
  };
  JsonReader reader;
  for (const auto& c : cases) {
    Document doc;
    reader.parse(c.json, 100, doc);
    Value s = doc.root().firstValue();
    ASSERT_EQ(s.type(), uint32_t(zu::VALUE_STRING)) << c.json;
    // The length counts bytes, not characters: the two escapes for é and € give 2 + 3 = 5.
    // Building the string from pointer and length also checks the stored length, which a
    // comparison up to the terminator would not do.
    EXPECT_EQ(std::string(s.asString(), s.count()), c.bytes) << c.json;
    EXPECT_EQ(s.count(), c.bytes.size()) << c.json;
  }
}

TEST(JsonReader, DuplicateMembersAndNesting) {
  JsonReader reader;
  Document doc;
  reader.parse("{\"a\":1,\"a\":2,\"o\":{\"k\\u0000z\":[{}],\"e\":[]}}", 100, doc);
  Value root = doc.root();
  // Duplicate members are all kept, so the root counts a, a and o. Lookup by name returns the
  // first one, and the second can be reached only by stepping through the values.
  EXPECT_EQ(root.count(), 3u);
  EXPECT_EQ(root.getValue("a").asInteger(), 1);
  EXPECT_EQ(root.firstValue().nextValue().asInteger(), 2);
  Value o = root.getValue("o", zu::VALUE_OBJECT);
  Value k = o.getValue("k", zu::VALUE_ARRAY);  // the key is cut at its zero byte
  EXPECT_EQ(k.firstValue().type(), uint32_t(zu::VALUE_OBJECT));
  EXPECT_EQ(k.firstValue().name(), nullptr);
  EXPECT_EQ(o.getValue("e").count(), 0u);
}

TEST(JsonReader, ArgumentAndHandlerFailures) {
  JsonReader reader;
  Document doc;
  // Reader and document are shared by the rows. Some rows fail after construction has begun, and
  // the next parse has to recover from that. The function column shows which layer refuses: the
  // reader's argument checks, the handler, or the document.
  const struct {
    const char* what;
    std::function<void()> run;
    uint32_t code;
    const char* function;
    const char* message;
  } cases[] = {
      {"null text", [&] { reader.parse(nullptr, 10, doc); }, zu::ZU_STATUS_NULL, "parse",
       "Parameter 'json_string' is NULL"},
      {"too long", [&] { reader.parse("[1,23]", 5, doc); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "parse", "String 'json_string' is longer than 'max_length'"},
      {"empty text, length 0 allowed", [&] { reader.parse("x", 0, doc); },
       zu::ZU_STATUS_INVALID_ARGUMENT, "parse",
       "String 'json_string' is longer than 'max_length'"},
      {"empty member name", [&] { reader.parse("{\"\":1}", 100, doc); }, zu::ZU_STATUS_NULL,
       "Key", "Attempt to add JSON field name with length equal to zero"},
      {"name of 4096 bytes",
       [&] {
         // A name of 4096 bytes passes the parser and the handler and is refused only when the
         // document adds it. The length limit is set to the largest value so that the reader does
         // not refuse the text first.
         const std::string json = "{\"" + std::string(4096, 'n') + "\":1}";
         reader.parse(json.c_str(), 0xFFFFFFFFu, doc);
       },
       zu::ZU_STATUS_CAPACITY_EXCEEDED, "_addName", "Value name is too long."},
      {"number root", [&] { reader.parse("5", 100, doc); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "top", "Root element should be either object or array."},
      {"string root", [&] { reader.parse("\"s\"", 100, doc); },
       zu::ZU_STATUS_INVALID_ARGUMENT, "top", "Root element should be either object or array."},
      {"true root", [&] { reader.parse(" true ", 100, doc); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "top", "Root element should be either object or array."},
      {"null root", [&] { reader.parse("null", 100, doc); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "top", "Root element should be either object or array."},
  };
  for (const auto& c : cases) {
    const zu::Exception e = thrownBy(c.run);
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
    EXPECT_EQ(functionOf(e), c.function) << c.what;
  }
  // A refused scalar root leaves the document unbuilt.
  Document fresh;
  // The status tells two states apart: a document that was never built reports uninitialized,
  // while one abandoned halfway would report that it is under construction.
  EXPECT_EQ(thrownBy([&] { reader.parse("12", 100, fresh); }).code(),
            uint32_t(zu::ZU_STATUS_INVALID_ARGUMENT));
  EXPECT_EQ(thrownBy([&] { fresh.root(); }).code(), uint32_t(zu::ZU_STATUS_UNINITIALIZED));
}

// Calls the handler directly, because the conditions in the table cannot be produced by parsing a
// text. The root object opened first stays open across the rows, since each refused call leaves
// the nesting as it was.
TEST(JsonReader, HandlerRefusesWhatTheParserNeverSends) {
  Document doc;
  zu::JsonDocumentHandler handler;
  handler.reset(&doc);
  ASSERT_TRUE(handler.StartObject());
  const struct {
    const char* what;
    std::function<void()> run;
    const char* function;
    const char* message;
  } cases[] = {
      {"null key", [&] { handler.Key(nullptr, 1, true); }, "Key",
       "Attempt to add NULL pointer as JSON field name"},
      {"empty key", [&] { handler.Key("a", 0, true); }, "Key",
       "Attempt to add JSON field name with length equal to zero"},
      {"null string", [&] { handler.String(nullptr, 0, true); }, "String",
       "Attempt to add NULL pointer string in document"},
      {"key without value",
       [&] {
         // The key is accepted and waits for its value, so closing the object here is refused. It
         // is still waiting after the table, where the raw number takes it; for that reason this
         // row has to be the last.
         handler.Key("k", 1, true);
         handler.EndObject(0);
       },
       "EndObject", "No value specified for a key: k"},
  };
  for (const auto& c : cases) {
    const zu::Exception e = thrownBy(c.run);
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_NULL)) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
    EXPECT_EQ(functionOf(e), c.function) << c.what;
  }
  // The pending key goes with the next value; a raw number is kept as its text.
  ASSERT_TRUE(handler.RawNumber("12.50", 5, true));
  // The refused EndObject did not lower the depth, so the root object is still open and can be
  // closed properly now.
  EXPECT_EQ(handler.depth(), 1u);
  ASSERT_TRUE(handler.EndObject(1));
  EXPECT_EQ(handler.depth(), 0u);
  EXPECT_STREQ(doc.root().getValue("k", zu::VALUE_STRING).asString(), "12.50");
}

TEST(JsonReader, ReadDocumentIsTheBuiltOneByteForByte) {
  // More than 32 distinct names (the later ones are stored with every use), names that
  // share a hash ("Aa" and "BB"), a key cut at an escaped zero, repeats of cached names,
  // nesting and every scalar: the reader's document is the one the builder calls give.
  std::string json = "{";
  // The names n0 to n31 fill the cache of 32. From n32 on, and for Aa and BB as well, a name is
  // stored again with each use.
  for (int i = 0; i < 40; ++i) json += "\"n" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  json +=
      "\"Aa\":{\"BB\":[1,-2,true,false,null,2.5,\"s\\u0000t\"]},\"BB\":{},\"Aa\":[],"
      "\"n3\":3,\"n39\":39,\"k\\u0000z\":\"v\",\"n39\":{\"n0\":0}}";
  Document read;
  JsonReader reader;
  reader.parse(json.c_str(), 0xFFFFFFFFu, read);

  Document built;
  {
    // Members must be added in the same order and with the same kinds as in the text, because the
    // comparison covers the layout in memory and not just the values. The scope ends the builders,
    // without which the document could not be read.
    Builder root = built.build(zu::VALUE_OBJECT);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(i));
    for (int i = 0; i < 40; ++i) root.addInteger(names[i].c_str(), i);
    Builder aa = root.addObject("Aa");
    Builder bb = aa.addArray("BB");
    bb.addInteger(nullptr, 1);
    bb.addInteger(nullptr, -2);
    bb.addBoolean(nullptr, 1);
    bb.addBoolean(nullptr, 0);
    bb.addNull(nullptr);
    bb.addFloating(nullptr, 2.5);
    // The text has s, an escaped zero and t, but a string is kept only up to its first zero byte,
    // so one byte is the matching builder call. The name k is shortened in the same way.
    bb.addString(nullptr, "s", 1);
    root.addObject("BB");
    root.addArray("Aa");
    root.addInteger("n3", 3);
    root.addInteger("n39", 39);
    root.addString("k", "v", 1);
    root.addObject("n39").addInteger("n0", 0);
  }
  EXPECT_EQ(read.usedBytes(), built.usedBytes());
  // The cache stops at 32 entries although the text has more distinct names. The repeated n3 is
  // found in it, while the repeated n39 is not.
  EXPECT_EQ(read.nameCacheCount(), 32u);
  EXPECT_TRUE(read.isEqualTo(built));
}

TEST(JsonReader, LengthLimit) {
  JsonReader reader;
  Document doc;
  reader.parse("[1,2]", 5, doc);  // exactly maxLength bytes
  EXPECT_EQ(doc.root().count(), 2u);
  // The same six bytes are refused under a limit of 5 in the argument tests, so it is the limit
  // that decides and not the text.
  reader.parse("[1,23]", 0xFFFFFFFFu, doc);
  EXPECT_EQ(doc.root().firstValue().nextValue().asInteger(), 23);
}

TEST(JsonReader, FailedParseKeepsTheDocumentUnderConstructionUntilTheNextParse) {
  Document doc;
  {
    JsonReader reader;
    // The error strikes at the digit after "c", with four containers open: the root, the object a,
    // the array b and the object inside it. Each has a builder held by the reader, which gives the
    // count of 4 in the message below.
    const zu::Exception e = thrownBy([&] { reader.parse("{\"a\":{\"b\":[1,{\"c\" 1}]}}", 100, doc); });
    EXPECT_STREQ(e.message(),
                 "JSON parse error: Missing a colon after a name of object member at offset 18 "
                 "in JSON string: {\"a\":{\"b\":[1,{\"c\" 1}]}}.");
    EXPECT_STREQ(thrownBy([&] { doc.root(); }).message(),
                 "Document is under construction. 4 instances of Builder objects refer it.");
    // The next parse first lets go of the four builders left behind, then builds afresh. Nothing
    // of the abandoned content remains in the new root.
    reader.parse("[1]", 100, doc);
    Value root = doc.root();
    EXPECT_EQ(root.count(), 1u);
    EXPECT_EQ(root.firstValue().asInteger(), 1);
    EXPECT_EQ(root.firstValue().name(), nullptr);
  }
  {
    // This reader is left to be destroyed with its failed parse pending, to show the second way in
    // which the builders are released.
    JsonReader reader;
    EXPECT_EQ(thrownBy([&] { reader.parse("{\"a\" 1}", 100, doc); }).code(),
              uint32_t(zu::ZU_STATUS_PARSE_ERROR));
    EXPECT_EQ(thrownBy([&] { doc.root(); }).code(), uint32_t(zu::ZU_STATUS_OPERATION_ERROR));
  }
  // Destroying the reader released its builders; the document keeps the part built.
  Value root = doc.root();
  EXPECT_EQ(root.type(), uint32_t(zu::VALUE_OBJECT));
  // The parse stopped after the name a and before its value. A name is added only together with a
  // value, so the object remains empty.
  EXPECT_EQ(root.count(), 0u);
}

TEST(JsonReader, ParseIntoADocumentBeingViewedFails) {
  Document doc;
  JsonReader reader;
  reader.parse("[1]", 100, doc);
  // This view is kept alive on purpose. The parse must be refused before it touches the document,
  // so the view can still read the old content afterwards.
  Value view = doc.root();
  const zu::Exception e = thrownBy([&] { reader.parse("[2]", 100, doc); });
  EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_OPERATION_ERROR));
  EXPECT_STREQ(e.message(), "Document is currently viewed. 1 instances of Value objects refer it.");
  EXPECT_EQ(view.firstValue().asInteger(), 1);
}

// With 100000 levels, a pass that used one call frame per level would need 100000 frames. Parsing,
// printing and comparing all have to get through this depth, for arrays and then for objects.
TEST(JsonReader, DeepNestingBothWays) {
  const int depth = 100000;
  std::string json(depth, '[');
  json += "7";
  json += std::string(depth, ']');
  JsonReader reader;
  Document doc;
  reader.parse(json.c_str(), 0xFFFFFFFFu, doc);
  {
    // The view ends with this scope, because the document is parsed into again further down and
    // that is refused while a view is alive.
    Value v = doc.root();
    // The root is already the first array, so 99999 steps lead to the innermost one, whose only
    // item is the 7.
    for (int i = 1; i < depth; ++i) {
      ASSERT_EQ(v.count(), 1u);
      v = v.firstValue();
    }
    EXPECT_EQ(v.firstValue().asInteger(), 7);
  }
  EXPECT_EQ(compact(doc), json);
  Document again;
  reader.parse(compact(doc).c_str(), 0xFFFFFFFFu, again);
  EXPECT_TRUE(again.isEqualTo(doc));

  std::string objects;
  for (int i = 0; i < depth; ++i) objects += "{\"k\":";
  objects += "null";
  objects += std::string(depth, '}');
  reader.parse(objects.c_str(), 0xFFFFFFFFu, doc);
  EXPECT_EQ(compact(doc), objects);
}

// A text reaches the document by one of three routes: read in place from the reader's copy
// (short texts), read from the caller's text (texts beyond the copy bound: here the same text
// behind 300 KB of leading white space), or, nested deeper than the recursive pass goes, read
// again by the iterative pass. The routes give the same document and refuse the same texts with
// the same report.
constexpr size_t kLongPad = 300 * 1024;
// Six levels beyond the limit of the recursive pass, so a text wrapped this deep has to take the
// iterative route even if it has no nesting of its own.
constexpr int kDeepLevels = static_cast<int>(zu::JsonDocumentHandler::kRecursiveDepth) + 6;

// The added spaces do not change the document, but they move each error offset by kLongPad, which
// is 307200. An error at 3 is then reported at 307203.
std::string longForm(const std::string& json) { return std::string(kLongPad, ' ') + json; }

// Each added bracket takes one byte, so error offsets move by kDeepLevels, and the compact text
// gains the same brackets at both ends.
std::string deepForm(const std::string& json) {
  return std::string(kDeepLevels, '[') + json + std::string(kDeepLevels, ']');
}

// The compact text of the reading, or "code: message" of the refusal (the message up to the
// quoted text). The reader goes before the document: a failed parse leaves it holding builders.
std::string outcome(const std::string& json) {
  Document doc;
  JsonReader reader;
  try {
    reader.parse(json.c_str(), 0xFFFFFFFFu, doc);
  } catch (const zu::Exception& e) {
    const std::string m = e.message();
    // A refusal of a name has no quoted text. The search then finds nothing and substr keeps the
    // whole message, so both kinds of report can be compared.
    return std::to_string(e.code()) + ": " + m.substr(0, m.find(" in JSON string"));
  }
  return compact(doc);
}

TEST(JsonReader, EveryRouteReadsTheSameDocument) {
  const char* const cases[] = {
      "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}",
      // Escapes of every kind, raw bytes, a key with escapes.
      "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\"\\u00e9\\u20AC\",\"\\uD83D\\uDE00\",\"\xFF\xFE\","
      "{\"k\\n\\u0041\":\"v\"}]",
      // Numbers at the integer and double edges.
      "[0,-0,2147483648,-2147483649,4294967296,9223372036854775807,-9223372036854775808,"
      "18446744073709551615,18446744073709551616,1.0,-0.0,2.5E-3,1.7976931348623157e308,"
      "4.9e-324,123456789012345678901234567890]",
      // White space of every kind between the tokens, runs of spaces longer than a word.
      " \t\r\n{ \"x\" :\t[ 1 ,\r\n2 ,                    3 ] ,\n        \"y\":{ } }  \n",
      // More than 32 names (the name cache fills), names that share a hash.
      "{\"n0\":0,\"n1\":1,\"n2\":2,\"n3\":3,\"n4\":4,\"n5\":5,\"n6\":6,\"n7\":7,\"n8\":8,\"n9\":9,"
      "\"n10\":0,\"n11\":1,\"n12\":2,\"n13\":3,\"n14\":4,\"n15\":5,\"n16\":6,\"n17\":7,\"n18\":8,"
      "\"n19\":9,\"n20\":0,\"n21\":1,\"n22\":2,\"n23\":3,\"n24\":4,\"n25\":5,\"n26\":6,\"n27\":7,"
      "\"n28\":8,\"n29\":9,\"n30\":0,\"n31\":1,\"n32\":2,\"n33\":3,\"Aa\":{\"BB\":[]},\"BB\":1,"
      "\"n0\":[[[]]]}",
  };
  JsonReader reader;
  for (const char* c : cases) {
    const std::string shortReading = outcome(c);
    // Makes sure that the short route really read the text before its result serves as the
    // expected value for the other two routes.
    ASSERT_EQ(shortReading.find("JSON parse error"), std::string::npos) << shortReading;
    EXPECT_EQ(outcome(longForm(c)), shortReading) << c;
    // White space around the inner text is dropped in compact form, so the expected text is simply
    // the short reading between the added brackets.
    EXPECT_EQ(outcome(deepForm(c)),
              std::string(kDeepLevels, '[') + shortReading + std::string(kDeepLevels, ']'))
        << c;
    // The arena too is the same byte for byte.
    Document a, b;
    // Equal printed text would not reveal a difference in how names are stored, so the two
    // documents themselves are compared as well. A short text and its padded form must give the
    // same layout.
    reader.parse(c, 0xFFFFFFFFu, a);
    reader.parse(longForm(c).c_str(), 0xFFFFFFFFu, b);
    EXPECT_TRUE(a.isEqualTo(b)) << c;
  }
}

TEST(JsonReader, EveryRouteRefusesTheSameTexts) {
  const std::string parse = std::to_string(zu::ZU_STATUS_PARSE_ERROR) + ": JSON parse error: ";
  const struct {
    std::string json;
    std::string report;  // with the offset in the text as given
    // Offset within the bare text. The padded and the wrapped form add the number of bytes they
    // put in front, so one table serves all three routes.
    uint32_t offset;
  } cases[] = {
      {"[1,]", "Invalid value", 3},
      {"[1 2]", "Missing a comma or ']' after an array element", 3},
      {"{\"a\" 1}", "Missing a colon after a name of object member", 5},
      {"{\"a\":1,}", "Missing a name for object member", 7},
      {"[\"\\q\"]", "Invalid escape character in string", 2},
      {"[\"a\tb\"]", "Invalid escape character in string", 3},
      {"[\"\\u12G4\"]", "Incorrect hex digit after \\u escape in string", 2},
      {"[\"\\uD800x\"]", "The surrogate pair in string is invalid", 2},
      {"[1e]", "Miss exponent in number", 3},
      {"[1.]", "Miss fraction part in number", 3},
      {"{\"a\":1e400}", "Number too big to be stored in double", 5},
      {"[1.8e308]", "Number too big to be stored in double", 1},
      {"[0.1000000011149011901e321]", "Number too big to be stored in double", 1},
  };
  JsonReader reader;
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.json), parse + c.report + " at offset " + std::to_string(c.offset))
        << c.json;
    EXPECT_EQ(outcome(longForm(c.json)),
              parse + c.report + " at offset " + std::to_string(c.offset + kLongPad))
        << c.json;
    EXPECT_EQ(outcome(deepForm(c.json)),
              parse + c.report + " at offset " + std::to_string(c.offset + kDeepLevels))
        << c.json;
  }
  // Names the reader or the document refuses, on every route.
  const std::string null = std::to_string(zu::ZU_STATUS_NULL) + ": ";
  // These refusals carry no offset, so the report is the same on each route. The last name has two
  // characters and passes the check for length zero, but it is cut at its leading zero byte and
  // reaches the document as an empty name.
  const struct {
    std::string json;
    std::string report;
  } names[] = {
      {"{\"" + std::string(5000, 'k') + "\":1}",
       std::to_string(zu::ZU_STATUS_CAPACITY_EXCEEDED) + ": Value name is too long."},
      {"{\"\":1}", null + "Attempt to add JSON field name with length equal to zero"},
      {"{\"\\u0000z\":1}", null + "An attempt to add unnamed item to an object."},
  };
  for (const auto& c : names) {
    EXPECT_EQ(outcome(c.json), c.report) << c.json.substr(0, 20);
    EXPECT_EQ(outcome(longForm(c.json)), c.report) << c.json.substr(0, 20);
    EXPECT_EQ(outcome(deepForm(c.json)), c.report) << c.json.substr(0, 20);
  }
}

TEST(JsonReader, ReaderIsReusableAcrossTextsAndDocuments) {
  JsonReader reader;
  Document a, b;
  std::string big = "[";
  for (int i = 0; i < 5000; ++i) big += "[\"s" + std::to_string(i) + "\"],";
  big += "0]";
  // Alternating a large and a small text over three rounds checks that nothing from one parse
  // leaks into the next, and that each document can be rebuilt. The views in the checks are
  // temporaries, so they do not block the next round.
  for (int round = 0; round < 3; ++round) {
    reader.parse(big.c_str(), 0xFFFFFFFFu, a);
    reader.parse("{\"x\":[1,2,3]}", 100, b);
    // The 5000 small arrays and the closing 0 make 5001 items.
    EXPECT_EQ(a.root().count(), 5001u);
    EXPECT_EQ(b.root().getValue("x").count(), 3u);
  }
  // The reader has since parsed another text into another document. The string is still intact
  // because the document keeps its own bytes and does not point into the reader's memory.
  EXPECT_STREQ(a.root().firstValue().firstValue().asString(), "s0");
}

// ---------------------------------------------------------------------------------------------
// Pool allocator

TEST(JsonPoolAllocator, ChunksRoundingAndReset) {
  // The argument is the capacity of a normal chunk. No chunk is made yet: an allocation of zero
  // bytes returns null and leaves the count at 0, and the first real allocation makes the first
  // chunk.
  zu::JsonPoolAllocator pool(512);
  const size_t align = zu::JsonPoolAllocator::kAlignment;
  EXPECT_EQ(align, sizeof(void*));
  EXPECT_EQ(pool.Malloc(0), nullptr);
  EXPECT_EQ(pool.chunkCount(), 0u);
  char* a = static_cast<char*>(pool.Malloc(1));
  char* b = static_cast<char*>(pool.Malloc(3));
  EXPECT_EQ(b - a, ptrdiff_t(align));  // rounded to the platform's alignment
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % align, 0u);
  EXPECT_EQ(pool.chunkCount(), 1u);
  EXPECT_EQ(pool.totalCapacity(), 512u);
  // A block that does not fit the room left opens a new chunk; a large one gets the smallest
  // multiple of the chunk capacity above its size.
  // 510 rounds up to 512, which is not below the chunk capacity: a chunk of 1024.
  pool.Malloc(510);
  EXPECT_EQ(pool.chunkCount(), 2u);
  EXPECT_EQ(pool.totalCapacity(), 512u + 1024u);
  // 1100 rounds up to 1104 with an alignment of 8. The smallest multiple of 512 above that is
  // 1536, so the third chunk has that size.
  pool.Malloc(1100);
  EXPECT_EQ(pool.chunkCount(), 3u);
  EXPECT_EQ(pool.totalCapacity(), 512u + 1024u + 1536u);
  // Only 1536 - 1104 = 432 bytes are left, so a new chunk is needed. A request of 512 is not below
  // the normal capacity and therefore gets 1024.
  pool.Malloc(512);  // 1104 of 1536 used in the current chunk
  EXPECT_EQ(pool.totalCapacity(), 512u + 1024u + 1536u + 1024u);
  // Reset keeps the chunks and starts again in the first.
  pool.reset();
  // Getting the first address again shows that the reset went back to the first chunk. Blocks
  // handed out before a reset must no longer be used, since their memory is given out anew.
  EXPECT_EQ(pool.Malloc(8), a);
  EXPECT_EQ(pool.chunkCount(), 4u);
  // After reset the larger chunks are used again before a new one is made.
  pool.Malloc(1000);
  EXPECT_EQ(pool.chunkCount(), 4u);
}

TEST(JsonPoolAllocator, RefusesWhatNoChunkCanHold) {
  // RapidJSON's stacks write through the block they get, so there is no null to hand back.
  zu::JsonPoolAllocator pool(512);
  // The size is refused before any chunk is made, so the pool is still empty afterwards. The
  // exception takes the place of the null pointer that a plain allocator would return.
  const zu::Exception e = thrownBy([&] { pool.Malloc(size_t(0xFFFFFFFFu)); });
  EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_OUT_OF_MEMORY));
  EXPECT_STREQ(e.message(), "Not enough memory to allocate 4294967295 bytes.");
  EXPECT_EQ(pool.chunkCount(), 0u);
}

TEST(JsonPoolAllocator, ReallocGrowsInPlaceOrCopies) {
  zu::JsonPoolAllocator pool(512);
  // A null pointer with old size 0 makes the call act as a plain allocation.
  char* a = static_cast<char*>(pool.Realloc(nullptr, 0, 16));
  std::memcpy(a, "0123456789abcdef", 16);
  EXPECT_EQ(pool.Realloc(a, 16, 8), a);    // not above the old size
  EXPECT_EQ(pool.Realloc(a, 16, 64), a);   // the last block grows in place
  char* b = static_cast<char*>(pool.Malloc(8));
  // The block b now lies directly behind a, so growing in place would overwrite it. The content is
  // copied to a new block instead.
  char* moved = static_cast<char*>(pool.Realloc(a, 64, 128));  // no longer the last block
  EXPECT_NE(moved, a);
  // Only the first 16 bytes were ever written. The rest of the block has no defined content, so it
  // is left out of the comparison.
  EXPECT_EQ(std::memcmp(moved, "0123456789abcdef", 16), 0);
  char* big = static_cast<char*>(pool.Realloc(moved, 128, 4000));  // beyond the chunk
  EXPECT_EQ(std::memcmp(big, "0123456789abcdef", 16), 0);
  (void)b;
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST(JsonOutStream, OnlyPutAndFlushAreUsable) {
  // No string is attached yet, so even Put has to throw. The other calls in the table are refused
  // because a stream that only appends cannot read or step back.
  zu::JsonOutStream stream;
  const struct {
    const char* what;
    std::function<void()> run;
    uint32_t code;
    const char* function;
    const char* message;
  } cases[] = {
      {"put without target", [&] { stream.Put('x'); }, zu::ZU_STATUS_UNINITIALIZED, "Put",
       "JsonOutStream is not initialized."},
      {"peek", [&] { stream.Peek(); }, zu::ZU_STATUS_ASSERTION, "Peek",
       "JsonOutStream::Peek() should be never called."},
      {"take", [&] { stream.Take(); }, zu::ZU_STATUS_ASSERTION, "Take",
       "JsonOutStream::Take() should be never called."},
      {"tell", [&] { stream.Tell(); }, zu::ZU_STATUS_ASSERTION, "Tell",
       "JsonOutStream::Tell() should be never called."},
      {"put begin", [&] { stream.PutBegin(); }, zu::ZU_STATUS_ASSERTION, "PutBegin",
       "JsonOutStream::PutBegin() should be never called."},
      {"put end", [&] { stream.PutEnd(nullptr); }, zu::ZU_STATUS_ASSERTION, "PutEnd",
       "JsonOutStream::PutEnd(...) should be never called."},
  };
  for (const auto& c : cases) {
    const zu::Exception e = thrownBy(c.run);
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
    EXPECT_EQ(functionOf(e), c.function) << c.what;
  }
  std::string target = "old";
  // Attaching empties the target, so the old text is gone before the first character is written.
  stream.attach(target);
  stream.Put('a');
  stream.Flush();
  EXPECT_EQ(target, "a");
}

TEST(JsonOutStream, RunsAndSingleCharactersKeepTheirOrder) {
  zu::JsonOutStream stream;
  std::string target = "old";
  stream.attach(target);
  stream.reserve(10);  // room ahead, written through the cursor
  // Writes without checking for room, so it is allowed only after a reserve that covers it. Here 1
  // + 3 + 1 = 5 of the 10 reserved characters are used, and Flush has to cut off the unused rest
  // so that the string ends after the b.
  stream.putUnsafe('a');
  stream.putN('-', 3);
  stream.Put('b');
  stream.Flush();
  EXPECT_EQ(target, "a---b");
  stream.Put('c');  // without room ahead a character lands at once
  EXPECT_EQ(target, "a---bc");
  stream.putN(' ', 70000);  // more than a block
  stream.Put('d');
  stream.commit();
  // The six characters from before, the 70000 spaces and the final d. A lost or repeated block
  // would change the total, and the two checks below pin both ends of the run.
  EXPECT_EQ(target.size(), 6u + 70000u + 1u);
  EXPECT_EQ(target.substr(0, 7), "a---bc ");
  EXPECT_EQ(target.back(), 'd');
}

TEST(JsonWriter, LongTextsCrossTheStreamBlocks) {
  // Texts of several blocks, in both forms, against texts put together here; a short text
  // written afterwards into the same string replaces them exactly.
  Document doc;
  const std::string longText(100000, 'x');
  {
    Builder root = doc.build(zu::VALUE_ARRAY);
    // The values run from -3 to 349990, so the numbers differ in length and fall on block
    // boundaries at changing positions.
    for (int i = 0; i < 50000; ++i) root.addInteger(nullptr, int64_t(i) * 7 - 3);
    root.addString(nullptr, longText.c_str(), static_cast<uint32_t>(longText.size()));
  }
  std::string compactText = "[", indentedText = "[";
  for (int i = 0; i < 50000; ++i) {
    const std::string number = std::to_string(int64_t(i) * 7 - 3);
    // Each number is followed by a comma because the long string comes after the last of them.
    compactText += number + ",";
    indentedText += "\n    " + number + ",";
  }
  compactText += "\"" + longText + "\"]";
  indentedText += "\n    \"" + longText + "\"\n]";
  JsonWriter writer;
  std::string out;
  writer.write(doc, out, zu::JSON_FORMAT_COMPACT);
  EXPECT_EQ(out, compactText);
  writer.write(doc, out, zu::JSON_FORMAT_INDENTED);
  EXPECT_EQ(out, indentedText);
  Document small;
  small.build(zu::VALUE_OBJECT).addInteger("a", 1);
  // The target still holds a text of several hundred thousand characters. An exact match shows
  // that nothing of it remains behind the short one.
  writer.write(small, out, zu::JSON_FORMAT_INDENTED);
  EXPECT_EQ(out, "{\n    \"a\": 1\n}");
}

TEST(JsonWriter, FailedWriteLeavesTheTextWrittenSoFar) {
  Document doc;
  {
    Builder root = doc.build(zu::VALUE_OBJECT);
    root.addString("before", "text", 4);
    // The builder accepts the NaN; it is the writer that refuses it. By then the name is already
    // written but the colon is not, so the text left behind ends right after the name.
    root.addFloating("m_f_x", std::numeric_limits<double>::quiet_NaN());
  }
  JsonWriter writer;
  std::string out;
  thrownBy([&] { writer.write(doc, out, zu::JSON_FORMAT_COMPACT); });
  EXPECT_EQ(out, "{\"before\":\"text\",\"m_f_x\"");
  thrownBy([&] { writer.write(doc, out, zu::JSON_FORMAT_INDENTED); });
  EXPECT_EQ(out, "{\n    \"before\": \"text\",\n    \"m_f_x\"");
}

TEST(JsonWriter, EmptyRootsInBothForms) {
  Document doc;
  JsonWriter writer;
  std::string out = "previous text";
  for (uint32_t root : {uint32_t(zu::VALUE_OBJECT), uint32_t(zu::VALUE_ARRAY)}) {
    // The returned builder is dropped at once, which finishes an empty document. Building again in
    // the second round also shows that the writer let go of its views after each successful write.
    doc.build(root);
    const char* expected = root == zu::VALUE_OBJECT ? "{}" : "[]";
    writer.write(doc, out, zu::JSON_FORMAT_COMPACT);
    EXPECT_EQ(out, expected);
    writer.write(doc, out, zu::JSON_FORMAT_INDENTED);
    EXPECT_EQ(out, expected);
    writer.write(doc, out, 7);  // any other format is compact
    EXPECT_EQ(out, expected);
  }
  doc.build(zu::VALUE_OBJECT);  // no view of the document is left alive
}

TEST(JsonWriter, CompactAndIndentedForms) {
  Document doc;
  {
    Builder root = doc.build(zu::VALUE_OBJECT);
    root.addInteger("a", 1);
    Builder b = root.addArray("b");
    b.addBoolean(nullptr, 1);
    b.addNull(nullptr);
    root.addObject("e");
    Builder nested = root.addArray("n");
    // The limit of 10 is larger than the text, and the copy stops at the terminator, so v is
    // stored and not nine bytes more. The chain of temporaries leaves no builder alive after the
    // statement.
    nested.addArray(nullptr).addObject(nullptr).addString("s", "v", 10);
  }
  EXPECT_EQ(compact(doc), "{\"a\":1,\"b\":[true,null],\"e\":{},\"n\":[[{\"s\":\"v\"}]]}");
  const std::string expected =
      "{\n"
      "    \"a\": 1,\n"
      "    \"b\": [\n"
      "        true,\n"
      "        null\n"
      "    ],\n"
      "    \"e\": {},\n"
      "    \"n\": [\n"
      "        [\n"
      "            {\n"
      "                \"s\": \"v\"\n"
      "            }\n"
      "        ]\n"
      "    ]\n"
      "}";
  // Each level indents by four spaces, a colon is followed by one space, and an empty container
  // stays on one line as {}.
  EXPECT_EQ(indented(doc), expected);

  Document small;
  {
    Builder root = small.build(zu::VALUE_OBJECT);
    root.addInteger("a", 1);
    Builder b = root.addArray("b");
    b.addBoolean(nullptr, 1);
    b.addNull(nullptr);
  }
  EXPECT_EQ(compact(small), "{\"a\":1,\"b\":[true,null]}");
  EXPECT_EQ(indented(small), "{\n    \"a\": 1,\n    \"b\": [\n        true,\n        null\n    ]\n}");
}

TEST(JsonWriter, StringEscapes) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"\t\"\x01\xC3", "\"\\t\\\"\\u0001\xC3\""},
      {"\\/\x7F", "\"\\\\/\x7F\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {"\x1F\x0B\x80\xFF", "\"\\u001F\\u000B\x80\xFF\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    Document doc;
    {
      Builder root = doc.build(zu::VALUE_OBJECT);
      // The name holds a quotation mark and a newline, so each row also checks that names are
      // escaped in the same way as values.
      root.addString("k\"\n", c.text.c_str(), 100);
    }
    EXPECT_EQ(compact(doc), "{\"k\\\"\\n\":" + c.json + "}") << c.json;
  }
}

TEST(JsonWriter, InPlaceStringPrintsUpToItsZeroByte) {
  Document doc;
  {
    Builder root = doc.build(zu::VALUE_ARRAY);
    // Eight bytes of room are asked for and two are filled. The string must be completed before
    // the builder goes on, and printing ends at the first zero byte, not at the length that was
    // reserved.
    char* room = root.startString(nullptr, 8);
    room[0] = 'a';
    room[1] = 'b';
    root.completeString();
  }
  EXPECT_EQ(compact(doc), "[\"ab\"]");
}

TEST(JsonWriter, Numbers) {
  // A floating value keeps a fraction or an exponent, so 3.0 prints as 3.0 and reads back as
  // floating, not as an integer. The digits are the fewest that give the same double: 0.1 stays
  // short, while the float 0.1f widened to double needs 0.10000000149011612. Exponent form starts
  // at 1e21.
  const struct {
    bool isInteger;
    int64_t integer;
    double floating;
    const char* json;
  } cases[] = {
      {true, 0, 0, "0"},
      {true, -1, 0, "-1"},
      {true, std::numeric_limits<int64_t>::min(), 0, "-9223372036854775808"},
      {true, std::numeric_limits<int64_t>::max(), 0, "9223372036854775807"},
      {false, 0, double(0.1f), "0.10000000149011612"},
      {false, 0, 0.1, "0.1"},
      {false, 0, 2.5, "2.5"},
      {false, 0, 3.0, "3.0"},
      {false, 0, 1.0, "1.0"},
      {false, 0, -1.5, "-1.5"},
      {false, 0, 1e20, "100000000000000000000.0"},
      {false, 0, 1e21, "1e21"},
      {false, 0, 1e-6, "0.000001"},
      {false, 0, 1.5e-7, "1.5e-7"},
      {false, 0, 0.0, "0.0"},
      {false, 0, -0.0, "-0.0"},
      {false, 0, 123456.789, "123456.789"},
      {false, 0, 1e300, "1e300"},
      {false, 0, 5e-324, "5e-324"},
      {false, 0, 1.7976931348623157e308, "1.7976931348623157e308"},
      {false, 0, -9223372036854775808.0, "-9223372036854776000.0"},  // shortest digits
  };
  for (const auto& c : cases) {
    Document doc;
    {
      Builder root = doc.build(zu::VALUE_ARRAY);
      if (c.isInteger)
        root.addInteger(nullptr, c.integer);
      else
        root.addFloating(nullptr, c.floating);
    }
    EXPECT_EQ(compact(doc), std::string("[") + c.json + "]") << c.json;
    EXPECT_EQ(indented(doc), std::string("[\n    ") + c.json + "\n]") << c.json;
  }
}

TEST(JsonWriter, NonFiniteNumbersAreRefused) {
  const struct {
    double value;
    // A null name stands for an array item. The loop then builds an array instead of an object,
    // and the message speaks of an array item because there is no name to quote.
    const char* name;
    const char* message;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "m_f_x",
       "Value 'm_f_x' holds the non-finite number nan, which JSON cannot represent."},
      {std::numeric_limits<double>::infinity(), "m_f_x",
       "Value 'm_f_x' holds the non-finite number inf, which JSON cannot represent."},
      {-std::numeric_limits<double>::infinity(), nullptr,
       "Array item holds the non-finite number -inf, which JSON cannot represent."},
  };
  for (const auto& c : cases) {
    Document doc;
    {
      Builder root = doc.build(c.name ? zu::VALUE_OBJECT : zu::VALUE_ARRAY);
      // A valid value goes first, so the refusal comes in the middle of a text and with the writer
      // already inside the container.
      root.addInteger(c.name ? "before" : nullptr, 1);
      root.addFloating(c.name, c.value);
    }
    for (uint32_t format : {uint32_t(zu::JSON_FORMAT_COMPACT), uint32_t(zu::JSON_FORMAT_INDENTED)}) {
      JsonWriter writer;
      std::string out;
      const zu::Exception e = thrownBy([&] { writer.write(doc, out, format); });
      EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_SERIALIZE_ERROR)) << c.message;
      EXPECT_STREQ(e.message(), c.message);
      // The next write with the same writer releases the views the failed one held.
      Document other;
      other.build(zu::VALUE_ARRAY);
      writer.write(other, out, format);
      // The string held the unfinished text of the failed write. The exact match shows that the
      // next write replaces it and does not append to it.
      EXPECT_EQ(out, "[]");
    }
  }
}

TEST(JsonWriter, RefusesDocumentsThatCannotBeRead) {
  JsonWriter writer;
  std::string out;
  Document never;
  zu::Exception e = thrownBy([&] { writer.write(never, out, zu::JSON_FORMAT_INDENTED); });
  EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_UNINITIALIZED));
  EXPECT_STREQ(e.message(), "Document was not initialized. Call build(...) function first");
  Document building;
  // This builder is kept alive on purpose, so the document still counts as under construction when
  // the writer tries to read it.
  Builder b = building.build(zu::VALUE_OBJECT);
  e = thrownBy([&] { writer.write(building, out, zu::JSON_FORMAT_COMPACT); });
  EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_OPERATION_ERROR));
  EXPECT_STREQ(e.message(),
               "Document is under construction. 1 instances of Builder objects refer it.");
}

TEST(JsonWriter, DeepDocumentPrintsWithoutRecursion) {
  const int depth = 100000;
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_OBJECT);
    // Each step replaces the builder with that of the new child, so a single variable leads down
    // 100000 levels. Together with the root this gives 100001 objects, the innermost of them
    // empty.
    for (int i = 0; i < depth; ++i) b = b.addObject("o");
  }
  std::string expected;
  for (int i = 0; i < depth; ++i) expected += "{\"o\":";
  expected += "{}";
  expected += std::string(depth, '}');
  EXPECT_EQ(compact(doc), expected);
}

TEST(JsonWriter, IndentationGrowsWithDepth) {
  // Indented text grows with the square of the depth, so a moderate depth here.
  const int depth = 2000;
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_ARRAY);
    for (int i = 0; i < depth; ++i) b = b.addArray(nullptr);
    b.addInteger(nullptr, 7);
  }
  std::string expected;
  // The root and 2000 nested arrays make 2001 levels, from indentation 0 to 8000 spaces. The 7
  // stands one level further in, at 8004, and the closing brackets follow in reverse order.
  for (int i = 0; i <= depth; ++i) expected += std::string(4 * i, ' ') + "[\n";
  expected += std::string(4 * (depth + 1), ' ') + "7";
  for (int i = depth; i >= 0; --i) expected += "\n" + std::string(4 * i, ' ') + "]";
  EXPECT_EQ(indented(doc), expected);
}

TEST(JsonWriter, CopiedTreePrintsLikeItsSource) {
  JsonReader reader;
  Document source;
  const char* json =
      "{\"id\":7,\"type\":\"iCounterLine\",\"value\":{\"m_i_enable\":true,\"m_f_x\":0.25,"
      "\"points\":[{\"x\":-3,\"x\":4},[],null,{}],\"empty\":{}},\"tail\":[]}";
  // The text has a repeated member name, empty containers and a null inside an array, all of which
  // the copy must keep in their order.
  reader.parse(json, 1000, source);
  Document copy;
  {
    Value src = source.root();
    Builder root = copy.build(zu::VALUE_OBJECT);
    // Only the top-level members are walked here; each call copies the whole tree below its value.
    // Stepping past the last member gives a value that is not initialized, which ends the loop.
    for (Value v = src.firstValue(); v.isInitialized(); v = v.nextValue())
      root.addValue(v.name(), v);
  }
  EXPECT_EQ(compact(copy), json);
  EXPECT_EQ(indented(copy), indented(source));
  // Beyond the same printed text, the copy has to compare equal to a document that was made by the
  // reader and not by copying.
  EXPECT_TRUE(copy.isEqualTo(source));
}

TEST(JsonWriter, WriterIsReusableAndIndentedTextReadsBack) {
  JsonReader reader;
  Document doc, again;
  reader.parse("{\"a\":[1,2.5,\"x\",{\"b\":null}],\"c\":false}", 1000, doc);
  JsonWriter writer;
  std::string first, second, pretty;
  writer.write(doc, first, zu::JSON_FORMAT_COMPACT);
  writer.write(doc, pretty, zu::JSON_FORMAT_INDENTED);
  // Writing compact again after an indented text shows that the writer carries no indentation or
  // separator state over from the previous call.
  writer.write(doc, second, zu::JSON_FORMAT_COMPACT);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, "{\"a\":[1,2.5,\"x\",{\"b\":null}],\"c\":false}");
  // The line breaks and spaces of the indented form are only white space to the reader, so the
  // document read from it must equal the one that was printed.
  reader.parse(pretty.c_str(), 0xFFFFFFFFu, again);
  EXPECT_TRUE(again.isEqualTo(doc));
}

}  // namespace
