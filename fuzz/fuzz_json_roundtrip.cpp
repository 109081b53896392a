// Round trip of the JSON reader and writer: any text the reader accepts is written (compact and
// indented) and read again, and the two documents must compare equal. Texts the reader refuses
// must fail with a zu::Exception, never a crash or a sanitizer report.
//
// The reader converts decimals with RapidJSON's normal-precision method, which may land a few
// units in the last place away from the nearest double; reading the writer's shortest form of
// such a double can then give a neighbouring double, and the arenas differ in those bytes only.
// When the bytes differ, the documents are walked side by side: everything must match exactly
// except doubles, which may differ by at most kMaxUlps.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zu_core/zu_document.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_json.h"

namespace {

constexpr int64_t kMaxUlps = 8;

void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s\n--- text ---\n%s\n", what, text.c_str());
  std::abort();
}

// Distance of two finite doubles in units in the last place (same sign assumed by the caller).
int64_t ulpDistance(double a, double b) {
  int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof(ia));
  std::memcpy(&ib, &b, sizeof(ib));
  return ia > ib ? ia - ib : ib - ia;
}

bool sameScalar(const zu::Value& a, const zu::Value& b) {
  if (a.type() != b.type() || a.count() != b.count()) return false;
  if ((a.name() == nullptr) != (b.name() == nullptr)) return false;
  if (a.name() != nullptr && std::strcmp(a.name(), b.name()) != 0) return false;
  switch (a.type()) {
    case zu::VALUE_INTEGER: return a.asInteger() == b.asInteger();
    case zu::VALUE_BOOLEAN: return a.asBoolean() == b.asBoolean();
    case zu::VALUE_STRING: return std::memcmp(a.asString(), b.asString(), a.count()) == 0;
    case zu::VALUE_FLOATING: {
      const double x = a.asFloating(), y = b.asFloating();
      return std::signbit(x) == std::signbit(y) && ulpDistance(x, y) <= kMaxUlps;
    }
    default: return true;
  }
}

// Side-by-side walk without recursion.
bool sameTree(const zu::Document& first, const zu::Document& second) {
  std::vector<std::pair<zu::Value, zu::Value>> stack;
  stack.emplace_back(first.root(), second.root());
  while (!stack.empty()) {
    const std::pair<zu::Value, zu::Value> top = stack.back();
    stack.pop_back();
    if (top.first.isInitialized() != top.second.isInitialized()) return false;
    if (!top.first.isInitialized()) continue;
    if (!sameScalar(top.first, top.second)) return false;
    stack.emplace_back(top.first.nextValue(), top.second.nextValue());
    stack.emplace_back(top.first.firstValue(), top.second.firstValue());
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
  // The documents outlive the reader and writer, which may still hold builders or views of
  // them after a failure.
  zu::Document first, second;
  zu::JsonReader reader;
  zu::JsonWriter writer;
  try {
    reader.parse(input.c_str(), 0xFFFFFFFFu, first);
  } catch (const zu::Exception&) {
    return 0;  // refused text: only the absence of crashes matters
  }
  for (uint32_t format : {uint32_t(zu::JSON_FORMAT_COMPACT), uint32_t(zu::JSON_FORMAT_INDENTED)}) {
    std::string text;
    try {
      writer.write(first, text, format);
    } catch (const zu::Exception& e) {
      fail(e.fullText(), input);
    }
    try {
      reader.parse(text.c_str(), 0xFFFFFFFFu, second);
    } catch (const zu::Exception& e) {
      fail(e.fullText(), text);
    }
    if (!second.isEqualTo(first) && !sameTree(first, second))
      fail("documents differ after the round trip", text);
  }
  return 0;
}
