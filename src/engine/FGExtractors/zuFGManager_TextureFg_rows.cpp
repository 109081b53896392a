// Plain row of the texture foreground extractor's texture test: the per-frame storage's pixel
// test (integer sums, integer quotient, square root in double precision) at every pixel.
#include "FGExtractors/zuFGManager_TextureFg_rows.h"

#include "zuTextureChange_rows.h"

void zuTextureFgTestRow(const zuTextureFgRow& r) {
  const bool masks = r.strong != nullptr;
  for (int x = 1; x <= r.width - 2; ++x) {
    if (r.ignore && r.ignore[x]) continue;  // skipped entirely: every output keeps its value
    const int frameEnergyOnly = masks && (r.rowSpansCells || r.spanColumns[x]) ? 1 : 0;
    zuTextureSums sums;
    zuTextureChange_PixelSums(r.fdx + x - 1, r.fdy + x - 1, r.sdx + x - 1, r.sdy + x - 1,
                              r.stride, &sums);
    int changed = 0, strong = 0, same = 0;
    zuTextureChange_Judge(sums, r.divisor, r.energyThreshold, frameEnergyOnly, &changed,
                          masks ? &strong : nullptr, masks ? &same : nullptr);
    r.changed[x] = changed ? 255 : 0;
    if (changed)
      r.age[x] = 65535;
    else if (r.age[x] > r.units)
      r.age[x] = static_cast<uint16_t>(r.age[x] - r.units);
    if (masks) {
      r.strong[x] = strong ? 255 : 0;
      r.same[x] = same ? 255 : 0;
    }
  }
}
