// zuRunJson: the small JSON reader of the host program. Besides each value it keeps where the
// value stands in the text, so the host can hand one entry of a property document to the engine
// on its own and name the entry, the key and the member a refusal concerns.
#ifndef ZU_TOOLS_ZURUNJSON_H
#define ZU_TOOLS_ZURUNJSON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zuRun {

struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  size_t begin = 0;  // the value's text is [begin, end) of the parsed text
  size_t end = 0;
  bool boolean = false;
  double number = 0.0;
  bool integer = false;  // a number written without fraction or exponent that fits int64
  int64_t whole = 0;     // its value when integer
  std::string text;      // a string's value
  std::vector<std::pair<std::string, JsonValue>> members;  // an object's, in text order
  std::vector<JsonValue> items;                            // an array's

  // The first member of that name, or null (also for a value that is no object).
  const JsonValue* member(const std::string& name) const;
};

// Parses the whole of text into *root. false for text that is no JSON value (or has more than
// whitespace after it, or nests deeper than 200 levels); *error then says where ("line L,
// column C: ...").
bool parseJson(const std::string& text, JsonValue* root, std::string* error);

}  // namespace zuRun

#endif  // ZU_TOOLS_ZURUNJSON_H
