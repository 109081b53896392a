// Plain row kernels of the motion-history update. Each is one branch-free pass over the row in
// 8- and 16-bit lanes, so that the compiler vectorises it; the thresholds in 8.8 units are turned
// into whole-pixel bounds once per call (256 d > X exactly when d > X / 256).
#include <algorithm>
#include <cstdlib>

#include "zuMotionHistory_rows.h"

uint64_t zuAbsDiffSum(const uint8_t* __restrict a, const uint8_t* __restrict b,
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

uint64_t zuRunningAverageUpdate(const uint8_t* __restrict d, uint16_t* __restrict m, int n,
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

void zuMotionEnergyUpdate(const uint8_t* __restrict d, const uint16_t* __restrict m,
                          uint8_t* __restrict e, uint8_t* __restrict g, int n, uint32_t a,
                          uint32_t q) {
  const uint32_t strong = std::min<uint32_t>(std::max<uint32_t>(3u * q, 1024u), 2048u);
  // Whole-pixel bounds: 256 d > X exactly when d > X >> 8, and 256 d < q exactly when
  // d <= (q - 1) >> 8 (never for q = 0). A bound of 255 or more means never.
  const uint16_t aBound = static_cast<uint16_t>(std::min<uint32_t>(a >> 8, 255u));
  const uint16_t strongBound = static_cast<uint16_t>(strong >> 8);
  // Pixels whose d is below quietBound are quiet (256 d < q).
  const uint16_t quietBound =
      q == 0 ? 0 : static_cast<uint16_t>(std::min<uint32_t>(((q - 1) >> 8) + 1, 256u));
  for (int x = 0; x < n; ++x) {
    const uint16_t dv = d[x], mv = m[x];
    // 256 d > 3 m; 3 m passes every 256 d once m is above 21845 (3 m above 65535).
    const uint16_t D = static_cast<uint16_t>(dv << 8);
    const bool moving =
        mv <= 21845 && D > static_cast<uint16_t>(3 * mv) && dv > aBound;
    const uint16_t ev = e[x];
    e[x] = static_cast<uint8_t>(moving ? (ev >= 127 ? 255 : ev + 128) : (ev >= 64 ? ev - 64 : 0));
    const uint16_t gv = g[x];
    const uint16_t up = gv >= 253 ? 255 : static_cast<uint16_t>(gv + 2);
    const uint16_t down = gv >= 1 ? static_cast<uint16_t>(gv - 1) : 0;
    g[x] = static_cast<uint8_t>(dv > strongBound ? up : (dv < quietBound ? down : gv));
  }
}

void zuChangeMaskUpdate(const uint8_t* __restrict d, const uint16_t* __restrict m,
                        uint8_t* __restrict out, int n, int64_t base) {
  // d > base + (m >> 7): with m >> 7 at most 511, a base above 255 never passes and one below
  // -511 always does.
  const int16_t b = static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(base, -512), 256));
  for (int x = 0; x < n; ++x)
    out[x] = static_cast<int16_t>(d[x]) > static_cast<int16_t>(b + (m[x] >> 7)) ? 255 : 0;
}

void zuChangeMaskUpdateSized(const uint8_t* __restrict d, const uint16_t* __restrict m,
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

void zuRecencyCounterUpdate(uint16_t* __restrict c, const uint8_t* __restrict mask, int n,
                            uint32_t steps) {
  // A counter never exceeds 65535, so larger step counts age nothing.
  const uint16_t s = static_cast<uint16_t>(std::min<uint32_t>(steps, 65535u));
  for (int x = 0; x < n; ++x) {
    const uint16_t v = c[x];
    const uint16_t aged = v > s ? static_cast<uint16_t>(v - s) : v;
    c[x] = mask[x] ? static_cast<uint16_t>(65535) : aged;
  }
}
