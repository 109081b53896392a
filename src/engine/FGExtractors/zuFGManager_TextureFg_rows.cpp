// Plain row of the texture foreground extractor's texture test: the per-frame storage's pixel
// test at every pixel, in an exact integer form without its square root and quotient.
#include "FGExtractors/zuFGManager_TextureFg_rows.h"

#include <algorithm>

#include "zuTextureChange_rows.h"

namespace {

// The pixel test's verdicts from its sums, without the root and the quotient:
//   energetic:  trunc(sqrt(1100 E)) > T  <=>  1100 E >= (T + 1)^2 (the root of an integer below
//               2^53 is correctly rounded, so its truncation is exact);
//   change = 100 - trunc(200 D / S) for D > 0 (S > 0 then), else 100, so
//   change > 50  <=>  D <= 0 or 4 D < S;  change > 90  <=>  D <= 0 or 20 D < S;
//   change <= 30 <=>  D > 0 and 20 D >= 7 S.
// A weak texture (not energetic) has the factor trunc(v / divisor) with v <= T; it can mark a
// change only when that factor can exceed 50, i.e. when 51 x divisor <= T. Those parameters take
// the pixel test itself.
inline void verdict(const zuTextureSums& s, const zuTextureFgRow& r, int frameEnergyOnly,
                    int64_t energyBound, bool weakMayChange, int* changed, int* strong,
                    int* same) {
  const int64_t e = frameEnergyOnly ? s.ef : std::max(s.ef, s.eb);
  const bool energetic = 1100 * e >= energyBound;
  if (!energetic && weakMayChange) {
    zuTextureChange_Judge(s, r.divisor, r.energyThreshold, frameEnergyOnly, changed, strong, same);
    return;
  }
  const int64_t d = s.d, total = static_cast<int64_t>(s.ef) + s.eb;
  *changed = energetic && (d <= 0 || 4 * d < total) ? 1 : 0;
  *strong = energetic && (d <= 0 || 20 * d < total) ? 1 : 0;
  *same = energetic && d > 0 && 20 * d >= 7 * total ? 1 : 0;
}

}  // namespace

void zuTextureFgTestRow(const zuTextureFgRow& r) {
  const bool masks = r.strong != nullptr;
  const int64_t energyBound = (static_cast<int64_t>(r.energyThreshold) + 1) *
                              (static_cast<int64_t>(r.energyThreshold) + 1);
  const bool thresholdNegative = r.energyThreshold < 0;
  const bool weakMayChange =
      thresholdNegative || r.divisor <= 0 || 51 * static_cast<int64_t>(r.divisor) <= r.energyThreshold;
  const ptrdiff_t below = 2 * r.stride;
  for (int x = 1; x <= r.width - 2; ++x) {
    if (r.ignore && r.ignore[x]) continue;  // skipped entirely: every output keeps its value
    const int frameEnergyOnly = masks && (r.rowSpansCells || r.spanColumns[x]) ? 1 : 0;
    // The four diagonal neighbours: columns x - 1 and x + 1 of rows y - 1 and y + 1.
    zuTextureSums s{0, 0, 0};
    for (ptrdiff_t o : {static_cast<ptrdiff_t>(x - 1), static_cast<ptrdiff_t>(x + 1),
                        below + x - 1, below + x + 1}) {
      const int32_t fx = r.fdx[o], fy = r.fdy[o], bx = r.sdx[o], by = r.sdy[o];
      s.d += fx * bx + fy * by;
      s.ef += fx * fx + fy * fy;
      s.eb += bx * bx + by * by;
    }
    int changed = 0, strong = 0, same = 0;
    if (thresholdNegative)
      zuTextureChange_Judge(s, r.divisor, r.energyThreshold, frameEnergyOnly, &changed, &strong,
                            &same);
    else
      verdict(s, r, frameEnergyOnly, energyBound, weakMayChange, &changed, &strong, &same);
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
