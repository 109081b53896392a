// The JSON reader's routes give one result: a text read as given (short texts are read in place
// from the reader's copy), the same text behind white space that takes it beyond the copy bound
// (read from the caller's text), and the text nested in more arrays than the recursive pass
// reads (read again by the iterative pass). Accepted texts give the same document on every route
// (byte for byte on the first two); refused texts fail with the same code and report, the offset
// moved by the white space.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zu_core/zu_document.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_json.h"

namespace {

constexpr size_t kPad = 300 * 1024;  // beyond the reader's copy bound
constexpr size_t kLevels = zu::JsonDocumentHandler::kRecursiveDepth + 2;

struct Outcome {
  bool read = false;
  uint32_t code = 0;
  std::string report;  // the message up to the quoted text
  std::string compact;
  uint32_t used = 0;
};

Outcome outcomeOf(const std::string& text, zu::Document& doc) {
  Outcome o;
  {
    zu::JsonReader reader;
    try {
      reader.parse(text.c_str(), 0xFFFFFFFFu, doc);
      o.read = true;
    } catch (const zu::Exception& e) {
      o.code = e.code();
      const std::string m = e.message();
      o.report = m.substr(0, m.find(" in JSON string"));
      return o;
    }
  }
  zu::JsonWriter writer;
  writer.write(doc, o.compact, zu::JSON_FORMAT_COMPACT);
  o.used = doc.usedBytes();
  return o;
}

// The report with its offset moved by shift ("at offset N" is the only number after "at").
std::string shifted(const std::string& report, size_t shift) {
  const std::string key = " at offset ";
  const size_t at = report.rfind(key);
  if (at == std::string::npos) return report;
  const unsigned long offset = std::strtoul(report.c_str() + at + key.size(), nullptr, 10);
  return report.substr(0, at + key.size()) + std::to_string(offset + shift);
}

[[noreturn]] void fail(const char* what, const Outcome& a, const Outcome& b) {
  std::fprintf(stderr, "%s\n  %s | %s\n  %s | %s\n", what, a.report.c_str(), a.compact.c_str(),
               b.report.c_str(), b.compact.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.substr(0, input.find('\0'));  // what the reader sees
  // The documents outlive the readers (a failed parse leaves builders behind).
  zu::Document shortDoc, longDoc, deepDoc;
  const Outcome given = outcomeOf(text, shortDoc);
  const Outcome padded = outcomeOf(std::string(kPad, ' ') + text, longDoc);
  if (given.read != padded.read || given.code != padded.code ||
      (given.read ? given.compact != padded.compact || given.used != padded.used ||
                        !shortDoc.isEqualTo(longDoc)
                  : shifted(given.report, kPad) != padded.report))
    fail("the short and long routes differ", given, padded);
  if (given.read) {
    const Outcome deep =
        outcomeOf(std::string(kLevels, '[') + text + std::string(kLevels, ']'), deepDoc);
    const std::string expected = std::string(kLevels, '[') + given.compact + std::string(kLevels, ']');
    if (!deep.read || deep.compact != expected) fail("the deep route differs", given, deep);
  }
  return 0;
}
