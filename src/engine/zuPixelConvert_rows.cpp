// Plain row functions of the semi-planar converters (the reference of the NEON twins).
#include "zuPixelConvert_rows.h"

namespace {

// Pixel pairs share one chroma pair: read it once, write it twice.
template <int kCr>
void fullRow(const uint8_t* __restrict y, const uint8_t* __restrict chroma,
             uint8_t* __restrict dst, int x, int width) {
  // An odd start is the second pixel of its pair: x = 5 uses the pair at bytes 4 and 5. Handling
  // it alone makes x even for the code below.
  if (x < width && (x & 1) != 0) {
    const uint8_t* pair = chroma + 2 * (x >> 1);
    dst[3 * x] = y[x];
    dst[3 * x + 1] = pair[kCr];
    dst[3 * x + 2] = pair[1 - kCr];
    ++x;
  }
  for (; x + 1 < width; x += 2) {
    // With x even, pair x / 2 starts at byte x, so no halving is needed.
    const uint8_t cr = chroma[x + kCr];
    const uint8_t cb = chroma[x + 1 - kCr];
    uint8_t* d = dst + 3 * x;
    d[0] = y[x];
    d[1] = cr;
    d[2] = cb;
    d[3] = y[x + 1];
    d[4] = cr;
    d[5] = cb;
  }
  // An odd width leaves one even x, whose pair is still read whole.
  if (x < width) {
    dst[3 * x] = y[x];
    dst[3 * x + 1] = chroma[x + kCr];
    dst[3 * x + 2] = chroma[x + 1 - kCr];
  }
}

}  // namespace

void zuSemiPlanarRow_Full(const uint8_t* y, const uint8_t* chroma, uint8_t* dst, int x0,
                          int width, int crOffset) {
  // Chooses the byte order once per call instead of once per pixel. Any nonzero crOffset counts as
  // 1 here, whereas the two functions below need exactly 0 or 1.
  if (crOffset)
    fullRow<1>(y, chroma, dst, x0, width);
  else
    fullRow<0>(y, chroma, dst, x0, width);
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
    // Pair 2x starts at byte 4x, the same offset as luma 4x in its own row.
    const uint8_t* pair = chroma + 4 * x;
    dst[3 * x] = y[4 * x];
    dst[3 * x + 1] = pair[crOffset];
    dst[3 * x + 2] = pair[cbOffset];
  }
}
