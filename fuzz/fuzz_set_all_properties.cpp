// The JSON property import on a formatted instance: any text, accepted or not, must end as a
// result code (1, 0) with no crash, no sanitizer report and no memory left behind; whatever it
// applied must still export.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineManager.h"

namespace {

zuEngine* instance() {
  static zuEngine* engine = [] {
    zuEngine* e = zuEngineManager_Init();
    if (e == nullptr || zuEngineManager_SetVideoFormat(e, 0, 320, 240, 2) != 1) std::abort();
    return e;
  }();
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  zuEngine* e = instance();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int r = zuEngineManager_SetAllProperties(e, text.c_str(), static_cast<unsigned>(size));
  if (r != 1 && r != 0) {
    std::fprintf(stderr, "SetAllProperties returned %d\n", r);
    std::abort();
  }
  // A document may have moved the instance to a placeholder-sized or refused format; put it
  // back so every input starts from a real one.
  zuEngineManager_SetVideoFormat(e, 0, 320, 240, 2);
  // The create-value size sizes every exported image; a document may have made it huge.
  const int32_t side = 16;
  zuEngineManager_ScalarProperty_SetValue(e, I_PROP_CREATE_VALUE_IMAGE_WIDTH, &side);
  zuEngineManager_ScalarProperty_SetValue(e, I_PROP_CREATE_VALUE_IMAGE_HEIGHT, &side);
  static std::vector<char> out(8u << 20);
  unsigned length = 0;
  const int x =
      zuEngineManager_GetAllProperties(e, out.data(), static_cast<unsigned>(out.size()), &length);
  if (x != 1 && x != 0 && x != -4) {
    std::fprintf(stderr, "GetAllProperties returned %d\n", x);
    std::abort();
  }
  return 0;
}
