// Plain row functions of the texture-change test: integer sums, an integer quotient and a
// square root in double precision.
#include <algorithm>
#include <cmath>

#include "zu_core/zu_simd.h"
#include "zuKernelClones.h"
#include "zuTextureChange_rows.h"

void zuTextureChange_PixelSums(const int8_t* fdx, const int8_t* fdy, const int8_t* bdx,
                               const int8_t* bdy, ptrdiff_t stride, zuTextureSums* sums) {
  // The four diagonal neighbours: (x - 1, y - 1), (x + 1, y - 1), (x - 1, y + 1), (x + 1, y + 1).
  const ptrdiff_t offsets[4] = {0, 2, 2 * stride, 2 * stride + 2};
  int32_t d = 0, ef = 0, eb = 0;
  for (ptrdiff_t o : offsets) {
    const int32_t fx = fdx[o], fy = fdy[o], bx = bdx[o], by = bdy[o];
    d += fx * bx + fy * by;
    ef += fx * fx + fy * fy;
    eb += bx * bx + by * by;
  }
  sums->d = d;
  sums->ef = ef;
  sums->eb = eb;
}

void zuTextureChange_Judge(const zuTextureSums& s, int divisor, int energyThreshold,
                           int frameEnergyOnly, int* changed, int* strong, int* same) {
  const int32_t total = s.ef + s.eb;
  const int32_t change = (s.d > 0 && total > 0) ? 100 - (200 * s.d) / total : 100;
  const int32_t e = frameEnergyOnly ? s.ef : std::max(s.ef, s.eb);
  const int32_t v = static_cast<int32_t>(std::sqrt(static_cast<double>(1100 * e)));
  const bool energetic = v > energyThreshold;
  const int32_t factor = energetic ? 100 : v / divisor;
  *changed = change * factor > 5000 ? 1 : 0;
  if (strong) *strong = (energetic && change > 90) ? 1 : 0;
  if (same) *same = (energetic && change <= 30) ? 1 : 0;
}

// On x86-64 the row is also compiled for AVX2, picked when the processor has it (the same
// integer arithmetic, so the same masks).
ZU_KERNEL_CLONES void zuTextureChangeRow(const int8_t* fdx, const int8_t* fdy, const int8_t* bdx,
                        const int8_t* bdy, ptrdiff_t stride, int width, uint8_t* strong,
                        uint8_t* same) {
  // The masks need only "energetic", "change > 90" and "change <= 30", which the exact integer
  // test answers without a root or a division:
  //   trunc(sqrt(1100 E)) > T      <=>  1100 E >= (T + 1)^2  (the root of an integer below 2^53
  //                                     is correctly rounded, so its truncation is exact);
  //   100 - trunc(200 D / S) > 90  <=>  D <= 0 or 200 D < 10 S  <=>  D <= 0 or 20 D < S;
  //   100 - trunc(200 D / S) <= 30 <=>  D > 0 and 200 D >= 70 S  <=>  D > 0 and 20 D >= 7 S.
  const int32_t energyBound = (kZuTextureEnergyThreshold + 1) * (kZuTextureEnergyThreshold + 1);
  const int8_t* __restrict f0 = fdx;
  const int8_t* __restrict g0 = fdy;
  const int8_t* __restrict b0 = bdx;
  const int8_t* __restrict c0 = bdy;
  const int8_t* __restrict f2 = fdx + 2 * stride;
  const int8_t* __restrict g2 = fdy + 2 * stride;
  const int8_t* __restrict b2 = bdx + 2 * stride;
  const int8_t* __restrict c2 = bdy + 2 * stride;
  uint8_t* __restrict strongOut = strong;
  uint8_t* __restrict sameOut = same;
  // The images and masks never overlap: without this GCC gives up vectorising the loop (it
  // would need more run-time alias checks than it allows).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (int x = 1; x <= width - 2; ++x) {
    // Neighbours at columns x - 1 and x + 1 of rows y - 1 (0) and y + 1 (2).
    const int l = x - 1, r = x + 1;
    const int32_t d = f0[l] * b0[l] + g0[l] * c0[l] + f0[r] * b0[r] + g0[r] * c0[r] +
                      f2[l] * b2[l] + g2[l] * c2[l] + f2[r] * b2[r] + g2[r] * c2[r];
    const int32_t ef = f0[l] * f0[l] + g0[l] * g0[l] + f0[r] * f0[r] + g0[r] * g0[r] +
                       f2[l] * f2[l] + g2[l] * g2[l] + f2[r] * f2[r] + g2[r] * g2[r];
    const int32_t eb = b0[l] * b0[l] + c0[l] * c0[l] + b0[r] * b0[r] + c0[r] * c0[r] +
                       b2[l] * b2[l] + c2[l] * c2[l] + b2[r] * b2[r] + c2[r] * c2[r];
    const int32_t total = ef + eb;
    const bool energetic = 1100 * std::max(ef, eb) >= energyBound;
    const bool isStrong = energetic && (d <= 0 || 20 * d < total);
    const bool isSame = energetic && d > 0 && 20 * d >= 7 * total;
    strongOut[x] = static_cast<uint8_t>(strongOut[x] | (isStrong ? 255 : 0));
    sameOut[x] = static_cast<uint8_t>(sameOut[x] | (isSame ? 255 : 0));
  }
}
