// The exported interface. Every export catches every exception at its boundary: a host never
// sees one.
#include "zuengine/zuEngineManager.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_simd.h"

// The instance record. It grows its module table, data blocks and lists as the lifecycle is
// built; for now it holds the last-error text.
struct zuEngine {
  char lastError[512];
};

extern "C" {

ZU_API zuEngine* zuEngineManager_Init(void) {
  try {
    zuSimd_Detect();
    auto* engine = static_cast<zuEngine*>(zuMemAlloc(sizeof(zuEngine)));
    if (engine == nullptr) return nullptr;
    std::memset(engine, 0, sizeof(zuEngine));
    return engine;
  } catch (...) {
    return nullptr;
  }
}

ZU_API int zuEngineManager_Release(zuEngine** handle) {
  if (handle == nullptr || *handle == nullptr) return 1;
  // The host's handle variable keeps its value; the host discards it itself.
  void* p = *handle;
  zuMemFree(&p);
  return 1;
}

ZU_API int zuEngineManager_ScalarProperty_GetValue(zuEngine* handle, int id, void* value4) {
  if (handle == nullptr || value4 == nullptr) return -2;
  try {
    int32_t v;
    switch (id) {
      case I_PROP_SIMD_ENABLED:
        v = zuSimd_GetEnabled();
        break;
      case I_PROP_SIMD_AVAILABLE:
        v = static_cast<int32_t>(zuSimd_IsAvailable());
        break;
      default:
        return -6;
    }
    std::memcpy(value4, &v, sizeof(v));
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
