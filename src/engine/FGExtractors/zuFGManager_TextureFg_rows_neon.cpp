// NEON row of the texture foreground extractor's texture test: four pixels per step with the
// vector pixel test (square root from one reciprocal-square-root estimate, quotients from a
// refined reciprocal estimate), so single pixels near a threshold may differ from the plain row.
#include "FGExtractors/zuFGManager_TextureFg_rows.h"

#if ZU_HAVE_NEON

#include <cstring>

#include "zuTextureChange.h"

namespace {

// Writes the outputs of n (1..4) pixels from column x.
inline void store(const zuTextureFgRow& r, int x, int n, uint16_t units, const uint16_t changed[4],
                  const int32_t change[4], const float energy[4]) {
  for (int i = 0; i < n; ++i) {
    const int c = x + i;
    r.changed[c] = changed[i] ? 255 : 0;
    if (changed[i])
      r.age[c] = 65535;
    else if (r.age[c] > units)
      r.age[c] = static_cast<uint16_t>(r.age[c] - units);
    if (r.strong) {
      const bool energetic = static_cast<int32_t>(energy[i]) > r.energyThreshold;
      r.strong[c] = energetic && change[i] > 90 ? 255 : 0;
      r.same[c] = energetic && change[i] <= 30 ? 255 : 0;
    }
  }
}

}  // namespace

void zuTextureFgTestRow_neon(const zuTextureFgRow& r) {
  const int W = r.width;
  // Units beyond 16 bits lower no age further than 65535 units do.
  const uint16_t units = r.units > 65535u ? 65535 : static_cast<uint16_t>(r.units);
  uint16_t changed[4];
  int32_t change[4];
  float energy[4];
  int x = 1;
  // Whole steps read columns x - 1 .. x + 6 of rows y - 1 and y + 1, all inside the rows.
  for (; x + 7 <= W; x += 4) {
    zuTextureChange_TestPixelsNeon(r.divisor, r.fdx + x - 1, r.fdy + x - 1, r.sdx + x - 1,
                                   r.sdy + x - 1, static_cast<int>(r.stride), r.energyThreshold,
                                   changed, change, energy);
    store(r, x, 4, units, changed, change, energy);
  }
  // The rest of the row: its neighbourhoods copied into zero-padded blocks, so the same vector
  // arithmetic runs without reading past the rows' ends.
  for (; x <= W - 2; x += 4) {
    int8_t block[4][3][8];
    std::memset(block, 0, sizeof(block));
    const int8_t* src[4] = {r.fdx, r.fdy, r.sdx, r.sdy};
    const int n = W - (x - 1) < 8 ? W - (x - 1) : 8;  // columns x - 1 .. width - 1
    for (int i = 0; i < 4; ++i) {
      std::memcpy(block[i][0], src[i] + x - 1, static_cast<size_t>(n));
      std::memcpy(block[i][2], src[i] + 2 * r.stride + x - 1, static_cast<size_t>(n));
    }
    zuTextureChange_TestPixelsNeon(r.divisor, block[0][0], block[1][0], block[2][0], block[3][0],
                                   8, r.energyThreshold, changed, change, energy);
    const int count = (W - 2) - x + 1 < 4 ? (W - 2) - x + 1 : 4;
    store(r, x, count, units, changed, change, energy);
  }
  if (r.strong && W >= 1) {
    r.strong[W - 1] = 0;
    r.same[W - 1] = 0;
  }
}

#endif  // ZU_HAVE_NEON
