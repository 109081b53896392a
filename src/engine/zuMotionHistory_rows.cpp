// Plain row kernels of the motion-history update.
#include <algorithm>

#include "zuMotionHistory_rows.h"

uint64_t zuAbsDiffSum(const uint8_t* a, const uint8_t* b, uint8_t* d, int n) {
  uint64_t sum = 0;
  for (int x = 0; x < n; ++x) {
    const int v = a[x] > b[x] ? a[x] - b[x] : b[x] - a[x];
    d[x] = static_cast<uint8_t>(v);
    sum += static_cast<uint64_t>(v);
  }
  return sum;
}

uint64_t zuRunningAverageUpdate(const uint8_t* d, uint16_t* m, int n, int w) {
  uint64_t sum = 0;
  const uint32_t wu = static_cast<uint32_t>(w), rest = 256u - wu;
  for (int x = 0; x < n; ++x) {
    const uint32_t v = m[x] * wu + rest * d[x] * 256u;
    const uint32_t mean = std::min<uint32_t>(v >> 8, 65535u);
    m[x] = static_cast<uint16_t>(mean);
    sum += mean;
  }
  return sum;
}

void zuMotionEnergyUpdate(const uint8_t* d, const uint16_t* m, uint8_t* e, uint8_t* g, int n,
                          uint32_t a, uint32_t q) {
  const uint32_t strong = std::min<uint32_t>(std::max<uint32_t>(3u * q, 1024u), 2048u);
  for (int x = 0; x < n; ++x) {
    const uint32_t D = static_cast<uint32_t>(d[x]) * 256u;
    const uint32_t bound = std::max<uint32_t>(3u * m[x], a);
    e[x] = static_cast<uint8_t>(D > bound ? std::min(e[x] + 128, 255) : std::max(e[x] - 64, 0));
    if (D > strong)
      g[x] = static_cast<uint8_t>(std::min(g[x] + 2, 255));
    else if (D < q)
      g[x] = static_cast<uint8_t>(std::max(g[x] - 1, 0));
  }
}

void zuRecencyCounterUpdate(uint16_t* c, const uint8_t* mask, int n, uint32_t steps) {
  for (int x = 0; x < n; ++x) {
    uint16_t v = c[x];
    if (v > steps) v = static_cast<uint16_t>(v - steps);
    c[x] = mask[x] ? 65535 : v;
  }
}
