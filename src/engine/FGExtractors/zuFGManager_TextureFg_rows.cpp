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

// The row without an ignore mask and with the usual parameters (energy threshold >= 0, weak
// textures never changed), in one straight branch-free loop the compiler can vectorise (the
// pointers are parameters so that their __restrict holds).
template <bool kMasks>
void fastLoop(const int8_t* __restrict f0, const int8_t* __restrict g0,
              const int8_t* __restrict b0, const int8_t* __restrict c0,
              const int8_t* __restrict f2, const int8_t* __restrict g2,
              const int8_t* __restrict b2, const int8_t* __restrict c2,
              uint8_t* __restrict changedOut, uint16_t* __restrict ageOut,
              uint8_t* __restrict strongOut, uint8_t* __restrict sameOut,
              const uint8_t* __restrict spans, int32_t rowSpans, int last, int32_t units,
              int32_t energyBound) {
  for (int x = 1; x <= last; ++x) {
    const int l = x - 1, q = x + 1;
    const int32_t d = f0[l] * b0[l] + g0[l] * c0[l] + f0[q] * b0[q] + g0[q] * c0[q] +
                      f2[l] * b2[l] + g2[l] * c2[l] + f2[q] * b2[q] + g2[q] * c2[q];
    const int32_t ef = f0[l] * f0[l] + g0[l] * g0[l] + f0[q] * f0[q] + g0[q] * g0[q] +
                       f2[l] * f2[l] + g2[l] * g2[l] + f2[q] * f2[q] + g2[q] * g2[q];
    const int32_t eb = b0[l] * b0[l] + c0[l] * c0[l] + b0[q] * b0[q] + c0[q] * c0[q] +
                       b2[l] * b2[l] + c2[l] * c2[l] + b2[q] * b2[q] + c2[q] * c2[q];
    const int32_t total = ef + eb;
    const int32_t frameOnly = kMasks ? (rowSpans | (spans[x] != 0)) : 0;
    const int32_t larger = std::max(ef, eb);
    const int32_t e = larger + frameOnly * (ef - larger);
    const int32_t energetic = 1100 * e >= energyBound;
    const int32_t changed = energetic & ((d <= 0) | (4 * d < total));
    changedOut[x] = static_cast<uint8_t>(-changed);
    const int32_t a = ageOut[x];
    const int32_t lowered = a - units * (a > units);
    ageOut[x] = static_cast<uint16_t>(lowered + changed * (65535 - lowered));
    if (kMasks) {
      strongOut[x] = static_cast<uint8_t>(-(energetic & ((d <= 0) | (20 * d < total))));
      sameOut[x] = static_cast<uint8_t>(-(energetic & (d > 0) & (20 * d >= 7 * total)));
    }
  }
}

template <bool kMasks>
void fastRow(const zuTextureFgRow& r, int32_t energyBound) {
  const ptrdiff_t below = 2 * r.stride;
  // Ages are 16-bit: units beyond 65535 lower none further than 65535 units do.
  const int32_t units = r.units > 65535u ? 65535 : static_cast<int32_t>(r.units);
  fastLoop<kMasks>(r.fdx, r.fdy, r.sdx, r.sdy, r.fdx + below, r.fdy + below, r.sdx + below,
                   r.sdy + below, r.changed, r.age, r.strong, r.same, r.spanColumns,
                   r.rowSpansCells != 0, r.width - 2, units, energyBound);
}

}  // namespace

void zuTextureFgTestRow(const zuTextureFgRow& r) {
  const bool masks = r.strong != nullptr;
  if (!r.ignore && r.energyThreshold >= 0 && r.energyThreshold < 46340 && r.divisor > 0 &&
      51 * static_cast<int64_t>(r.divisor) > r.energyThreshold) {
    const int32_t bound = (r.energyThreshold + 1) * (r.energyThreshold + 1);
    if (masks)
      fastRow<true>(r, bound);
    else
      fastRow<false>(r, bound);
    return;
  }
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
