/* A minimal host built against an installed copy of the engine (plain C, the public header
 * only): it sets a video format, hands in a few frames and checks the engine answered each
 * call. Exit status 0 when every call succeeded. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zuengine/zuEngineManager.h"

enum { WIDTH = 64, HEIGHT = 48, FRAMES = 5 };

static int fail(const char* what, int result) {
  fprintf(stderr, "zuengine_host: %s returned %d\n", what, result);
  return 1;
}

int main(void) {
  static unsigned char pixels[HEIGHT][WIDTH * 3];
  zuEngine* engine = zuEngineManager_Init();
  if (engine == NULL) return fail("zuEngineManager_Init", 0);
  int r = zuEngineManager_SetVideoFormat(engine, 0, WIDTH, HEIGHT, 0);
  if (r != 1) return fail("zuEngineManager_SetVideoFormat", r);
  for (int f = 0; f < FRAMES; ++f) {
    /* A grey frame with a bright square that moves to the right. */
    memset(pixels, 0x40, sizeof(pixels));
    for (int y = 16; y < 32; ++y)
      memset(&pixels[y][(8 + 6 * f) * 3], 0xf0, 16 * 3);
    iImage plane;
    memset(&plane, 0, sizeof(plane));
    plane.data = &pixels[0][0];
    plane.width = WIDTH;
    plane.height = HEIGHT;
    plane.step = WIDTH * 3;
    plane.size = WIDTH * 3 * HEIGHT;
    r = zuEngineManager_Process(engine, &plane, NULL, NULL, NULL, (uint32_t)(f * 40));
    if (r != 1) return fail("zuEngineManager_Process", r);
    int blobs = -1, objects = -1;
    if ((r = zuEngineManager_GetBlobsCount(engine, &blobs)) != 1 || blobs < 0)
      return fail("zuEngineManager_GetBlobsCount", r);
    if ((r = zuEngineManager_GetObjectsCount(engine, &objects)) != 1 || objects < 0)
      return fail("zuEngineManager_GetObjectsCount", r);
  }
  /* The status text counts the frames the engine processed ("N=<count>"). */
  char status[256];
  int length = 0;
  r = zuEngineManager_StringProperty_GetValue(engine, I_PROP_STATUS_STRING, status,
                                              (int)sizeof(status), &length);
  if (r != 1) return fail("zuEngineManager_StringProperty_GetValue", r);
  const char* n = strstr(status, "N=");
  if (n == NULL || strtol(n + 2, NULL, 10) != FRAMES) {
    fprintf(stderr, "zuengine_host: status text \"%s\" does not count %d frames\n", status, FRAMES);
    return 1;
  }
  zuEngineManager_Release(&engine);
  printf("zuengine_host: ZUEngine %s processed %d frames\n", ZUENGINE_VERSION_STRING, FRAMES);
  return 0;
}
