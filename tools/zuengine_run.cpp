// zuengine_run: the engine's host program. For now it creates an instance, reports the library
// version and the NEON state, gives the instance a 1920x1080 video format and releases it.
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

  // 4:2:0 semi-planar (NV12) full HD, processed at the 320x240 preset.
  const int pixelFormat = 5, width = 1920, height = 1080, scalePreset = 0;
  const int r = zuEngineManager_SetVideoFormat(engine, pixelFormat, width, height, scalePreset);
  if (r != 1) {
    std::fprintf(stderr, "zuengine_run: zuEngineManager_SetVideoFormat failed (%d)\n", r);
    zuEngineManager_Release(&engine);
    return 1;
  }
  std::printf("video format: pixel format %d, %dx%d, scale preset %d\n", pixelFormat, width, height,
              scalePreset);
  zuEngineManager_Release(&engine);
  std::printf("instance created, formatted and released\n");
  return 0;
}
