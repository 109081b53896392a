// zuengine_run: the engine's host program. For now it creates an instance, reports the library
// version and the NEON state, and releases the instance.
#include <cstdio>

#include "zuengine/zuEngineManager.h"

int main() {
  zuEngine* engine = zuEngineManager_Init();
  if (engine == nullptr) {
    std::fprintf(stderr, "zuengine_run: zuEngineManager_Init failed\n");
    return 1;
  }
  int available = 0, enabled = 0;
  zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_SIMD_AVAILABLE, &available);
  zuEngineManager_ScalarProperty_GetValue(engine, I_PROP_SIMD_ENABLED, &enabled);
  std::printf("ZUEngine %s\n", ZUENGINE_VERSION_STRING);
  std::printf("NEON: available %d, enabled %d, in use %s\n", available, enabled,
              (available && enabled) ? "yes" : "no");
  zuEngineManager_Release(&engine);
  std::printf("instance created and released\n");
  return 0;
}
