// Plain row functions of the semi-planar converters (the reference of the NEON twins).
#include "zuPixelConvert_rows.h"

void zuSemiPlanarRow_Full(const uint8_t* y, const uint8_t* chroma, uint8_t* dst, int x0,
                          int width, int crOffset) {
  const int cbOffset = 1 - crOffset;
  for (int x = x0; x < width; ++x) {
    const uint8_t* pair = chroma + 2 * (x >> 1);
    dst[3 * x] = y[x];
    dst[3 * x + 1] = pair[crOffset];
    dst[3 * x + 2] = pair[cbOffset];
  }
}

void zuSemiPlanarRow_Half(const uint8_t* y, const uint8_t* chroma, uint8_t* dst, int x0,
                          int width, int crOffset) {
  const int cbOffset = 1 - crOffset;
  for (int x = x0; x < width; ++x) {
    const uint8_t* pair = chroma + 2 * x;
    dst[3 * x] = y[2 * x];
    dst[3 * x + 1] = pair[crOffset];
    dst[3 * x + 2] = pair[cbOffset];
  }
}

void zuSemiPlanarRow_Quarter(const uint8_t* y, const uint8_t* chroma, uint8_t* dst, int x0,
                             int width, int crOffset) {
  const int cbOffset = 1 - crOffset;
  for (int x = x0; x < width; ++x) {
    const uint8_t* pair = chroma + 4 * x;
    dst[3 * x] = y[4 * x];
    dst[3 * x + 1] = pair[crOffset];
    dst[3 * x + 2] = pair[cbOffset];
  }
}
