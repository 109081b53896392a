// Plain row kernels of the motion-history update. Each is one branch-free pass over the row in
// 8- and 16-bit lanes, so that the compiler vectorises it; the thresholds in 8.8 units are turned
// into whole-pixel bounds once per call (256 d > X exactly when d > X / 256).
#include <algorithm>
#include <cstdlib>

#include "zuKernelClones.h"
#include "zuMotionHistory_rows.h"

// On x86-64 each kernel is also compiled for AVX2 and picked at load time (zuKernelClones.h).

ZU_KERNEL_CLONES uint64_t zuAbsDiffSum(const uint8_t* __restrict a, const uint8_t* __restrict b,
                      uint8_t* __restrict d, int n) {
  // A row holds at most 2^23 pixels of at most 255: the row sum fits 32 bits.
  uint32_t sum = 0;
  for (int x = 0; x < n; ++x) {
    const int v = std::abs(static_cast<int>(a[x]) - static_cast<int>(b[x]));
    d[x] = static_cast<uint8_t>(v);
    sum += static_cast<uint32_t>(v);
  }
  return sum;
}

ZU_KERNEL_CLONES uint64_t zuRunningAverageUpdate(const uint8_t* __restrict d, uint16_t* __restrict m, int n,
                                int w) {
  // (m w + (256 - w) d 256) >> 8 = ((m w) >> 8) + (256 - w) d, the second term having no bits
  // below 8; (m w) >> 8 is the high half of m (w << 8) for w below 256.
  const uint32_t wu = static_cast<uint32_t>(w), rest = 256u - wu;
  uint64_t sum = 0;
  if (wu <= 255u) {
    const uint16_t w8 = static_cast<uint16_t>(wu << 8), r16 = static_cast<uint16_t>(rest);
    // Blocks of 4096 pixels keep the 32-bit partial sum of means below 2^28.
    for (int x = 0; x < n;) {
      const int end = std::min(n, x + 4096);
      uint32_t part = 0;
      for (; x < end; ++x) {
        const uint16_t scaled = static_cast<uint16_t>((static_cast<uint32_t>(m[x]) * w8) >> 16);
        const uint16_t add = static_cast<uint16_t>(r16 * d[x]);
        const uint16_t total = static_cast<uint16_t>(scaled + add);
        const uint16_t mean = total < scaled ? static_cast<uint16_t>(65535) : total;
        m[x] = mean;
        part += mean;
      }
      sum += part;
    }
    return sum;
  }
  for (int x = 0; x < n; ++x) {
    const uint32_t mean = std::min<uint32_t>((m[x] * wu + rest * d[x] * 256u) >> 8, 65535u);
    m[x] = static_cast<uint16_t>(mean);
    sum += mean;
  }
  return sum;
}

ZU_KERNEL_CLONES void zuMotionEnergyUpdate(const uint8_t* __restrict d, const uint16_t* __restrict m,
                          uint8_t* __restrict e, uint8_t* __restrict g, int n, uint32_t a,
                          uint32_t q) {
  const uint32_t strong = std::min<uint32_t>(std::max<uint32_t>(3u * q, 1024u), 2048u);
  // Whole-pixel bounds: 256 d > X exactly when d > X >> 8, and 256 d < q exactly when
  // d <= (q - 1) >> 8 (never for q = 0). A bound of 255 or more means never.
  const uint8_t aBound = static_cast<uint8_t>(std::min<uint32_t>(a >> 8, 255u));
  const uint8_t strongBound = static_cast<uint8_t>(strong >> 8);
  // 256 d < q: d below quietBound, or every d when quietAll.
  const uint32_t quiet = q == 0 ? 0 : ((q - 1) >> 8) + 1;
  const uint8_t quietBound = static_cast<uint8_t>(std::min<uint32_t>(quiet, 255u));
  const uint8_t quietAll = quiet > 255 ? 1 : 0;
  for (int x = 0; x < n; ++x) {
    const uint8_t dv = d[x];
    const uint16_t mv = m[x];
    // (3 m) >> 8 from the two bytes of m: 3 m = 768 hi + 3 lo. Bounds above 254 never pass.
    const uint16_t mBound16 =
        static_cast<uint16_t>(3 * (mv >> 8) + ((3 * (mv & 255)) >> 8));
    const uint8_t mBound = static_cast<uint8_t>(mBound16 > 255 ? 255 : mBound16);
    const bool moving = dv > mBound && dv > aBound;
    const uint8_t ev = e[x];
    const uint8_t eUp = ev >= 127 ? 255 : static_cast<uint8_t>(ev + 128);
    const uint8_t eDown = ev >= 64 ? static_cast<uint8_t>(ev - 64) : 0;
    e[x] = moving ? eUp : eDown;
    const uint8_t gv = g[x];
    const uint8_t up = gv >= 253 ? 255 : static_cast<uint8_t>(gv + 2);
    const uint8_t down = gv >= 1 ? static_cast<uint8_t>(gv - 1) : 0;
    const bool isQuiet = (dv < quietBound) | (quietAll != 0);
    g[x] = dv > strongBound ? up : (isQuiet ? down : gv);
  }
}

ZU_KERNEL_CLONES void zuChangeMaskUpdate(const uint8_t* __restrict d, const uint16_t* __restrict m,
                        uint8_t* __restrict out, int n, int64_t base, int stepFrom) {
  // d > base + k (+ 1 from k = stepFrom on), k = m >> 7 at most 511: a base above 255 never
  // passes and one below -512 always does.
  const int16_t b = static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(base, -513), 256));
  const int16_t from = static_cast<int16_t>(std::min(std::max(stepFrom, 0), 512));
  for (int x = 0; x < n; ++x) {
    const int16_t k = static_cast<int16_t>(m[x] >> 7);
    const int16_t bound = static_cast<int16_t>(b + k + (k >= from ? 1 : 0));
    out[x] = static_cast<int16_t>(d[x]) > bound ? 255 : 0;
  }
}

ZU_KERNEL_CLONES void zuChangeMaskUpdateSized(const uint8_t* __restrict d, const uint16_t* __restrict m,
                             const uint8_t* __restrict size, const float* __restrict bySize,
                             uint8_t* __restrict out, int n) {
  // In blocks: the table look-up first, then a pass of single-precision sums and compares in
  // the order of the formula.
  constexpr int kBlock = 256;
  float base[kBlock];
  for (int x0 = 0; x0 < n; x0 += kBlock) {
    const int len = std::min(kBlock, n - x0);
    for (int i = 0; i < len; ++i) base[i] = bySize[size[x0 + i]];
    const uint8_t* dd = d + x0;
    const uint16_t* mm = m + x0;
    uint8_t* oo = out + x0;
    for (int i = 0; i < len; ++i) {
      const float t = base[i] + static_cast<float>(static_cast<int>(mm[i] >> 7));
      oo[i] = static_cast<float>(static_cast<int>(dd[i])) > t ? 255 : 0;
    }
  }
}

ZU_KERNEL_CLONES void zuRecencyCounterUpdate(uint16_t* __restrict c, const uint8_t* __restrict mask, int n,
                            uint32_t steps) {
  // A counter never exceeds 65535, so larger step counts age nothing.
  const uint16_t s = static_cast<uint16_t>(std::min<uint32_t>(steps, 65535u));
  for (int x = 0; x < n; ++x) {
    const uint16_t v = c[x];
    const uint16_t aged = v > s ? static_cast<uint16_t>(v - s) : v;
    c[x] = mask[x] ? static_cast<uint16_t>(65535) : aged;
  }
}

ZU_KERNEL_CLONES void zuStableMotionUpdate(uint8_t* __restrict smoothed, const uint8_t* __restrict g,
                          uint8_t* __restrict settled, uint8_t* __restrict stable, int n) {
  for (int x = 0; x < n; ++x) {
    const uint8_t moving = smoothed[x] > 128 ? 255 : 0;
    const uint8_t still = g[x] <= 192 ? 255 : 0;
    smoothed[x] = moving;
    settled[x] = still;
    stable[x] = static_cast<uint8_t>(moving & still);
  }
}
