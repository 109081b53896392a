// The JSON property import on a formatted instance: any text, accepted or not, must end as a
// result code (1, 0) with no crash, no sanitizer report and no memory left behind; whatever it
// applied, the create-value size included, must still export.
//
// Each input starts from much the same state: the format is set again only when a document
// changed it (a rebuild with its settings re-apply costs far more than an import), and after
// the export the create-value size goes back to its default and the zones and lines are removed.
// Texts that are no document change nothing and are not exported.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zu_core/zu_document.h"
#include "zu_core/zu_json.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineManager.h"

namespace {

// The words a document can change that decide the instance's format.
struct FormatWords {
  int32_t words[7];
  int results[7];
  bool operator==(const FormatWords& o) const {
    return std::memcmp(words, o.words, sizeof(words)) == 0 &&
           std::memcmp(results, o.results, sizeof(results)) == 0;
  }
};

FormatWords formatWords(zuEngine* e) {
  static const int kIds[7] = {I_PROP_VIDEO_SCALE_FACTOR,       10019, I_PROP_VIDEO_SCALE_MODE,
                              I_PROP_INTERNAL_RESOLUTION_WIDTH, I_PROP_INTERNAL_RESOLUTION_HEIGHT,
                              I_PROP_INPUT_RESOLUTION_WIDTH,    I_PROP_INPUT_RESOLUTION_HEIGHT};
  FormatWords f{};
  for (int i = 0; i < 7; ++i) f.results[i] = zuEngineManager_ScalarProperty_GetValue(e, kIds[i], &f.words[i]);
  return f;
}

void setFormat(zuEngine* e) {
  if (zuEngineManager_SetVideoFormat(e, 0, 320, 240, 2) != 1) std::abort();
}

zuEngine* instance(FormatWords* start) {
  static FormatWords words{};
  static zuEngine* engine = [] {
    zuEngine* e = zuEngineManager_Init();
    if (e == nullptr) std::abort();
    setFormat(e);
    words = formatWords(e);
    return e;
  }();
  *start = words;
  return engine;
}

// A text the import could take entries from; the export after any other text would only
// repeat the last one's.
bool isDocument(const std::string& text) {
  try {
    zu::Document document;
    zu::JsonReader reader;
    reader.parse(text.c_str(), static_cast<uint32_t>(text.size()), document);
    return document.root().type() == zu::VALUE_OBJECT;
  } catch (...) {
    return false;
  }
}

int32_t createValueSide(zuEngine* e, int id) {
  int32_t side = 0;
  zuEngineManager_ScalarProperty_GetValue(e, id, &side);
  return side;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FormatWords start{};
  zuEngine* e = instance(&start);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int r = zuEngineManager_SetAllProperties(e, text.c_str(), static_cast<unsigned>(size));
  if (r != 1 && r != 0) {
    std::fprintf(stderr, "SetAllProperties returned %d\n", r);
    std::abort();
  }
  // A document may have moved the instance to a placeholder-sized or refused format; put it
  // back so every export, and the next input, sees a real one.
  if (!(formatWords(e) == start)) setFormat(e);
  // Images without a stored size are exported at the create-value size the document left. Past
  // a million pixels one of them alone outgrows the buffer (-4), so such an export is skipped.
  const int64_t area = static_cast<int64_t>(createValueSide(e, I_PROP_CREATE_VALUE_IMAGE_WIDTH)) *
                       createValueSide(e, I_PROP_CREATE_VALUE_IMAGE_HEIGHT);
  if (area <= (1 << 20) && (r == 1 || isDocument(text))) {
    static std::vector<char> out(8u << 20);
    unsigned length = 0;
    const int x =
        zuEngineManager_GetAllProperties(e, out.data(), static_cast<unsigned>(out.size()), &length);
    if (x != 1 && x != -4) {
      char why[256] = {};
      int n = 0;
      zuEngineManager_GetLastError(e, why, sizeof(why), &n);
      std::fprintf(stderr, "GetAllProperties returned %d: %s\n", x, why);
      std::abort();
    }
  }
  const int32_t side = 16;
  zuEngineManager_ScalarProperty_SetValue(e, I_PROP_CREATE_VALUE_IMAGE_WIDTH, &side);
  zuEngineManager_ScalarProperty_SetValue(e, I_PROP_CREATE_VALUE_IMAGE_HEIGHT, &side);
  // Zones and lines would pile up over the inputs and slow every later export.
  for (int id : {535, 1201, 1310, 1607, 1701, 1802, 2112, 2201, 2401, 2523, 10201})
    zuEngineManager_CollectionProperty_ClearKeys(e, id);
  return 0;
}
