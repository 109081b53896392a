// The adaptive model's per-group mask kernels in their plain form: the composition of the
// foreground value and the recent-foreground map. The NEON twins sit in
// zuFGManager_ABFG_Stats_rows_neon.cpp.
#include <algorithm>

#include "FGExtractors/zuFGManager_ABFG.h"

void zuFGManager_ABFG_ComposeGroup(const zuABFGGroup* g, uint32_t el, uint32_t learnTime,
                                   uint8_t* fg, uint8_t* model, uint8_t* presence,
                                   uint8_t* novelty, const uint8_t* instability) {
  // A pixel's best codeword must have been matched this long before novelty counts. With el = 8000
  // and learnTime = 10000 the floor is 4000 / 8 = 500.
  const uint32_t noveltyFloor = std::min(el >> 1, learnTime) >> 3;
  const zuABFGCodeword& cc = g->currentCopy;
  for (int l = 0; l < kZuABFGLanes; ++l) {
    const bool background = (cc.flags[l] & 1) != 0;
    const bool has = g->hasBackground[l] == 1;
    const int a = background ? 0 : has ? 255 : 0;
    int b = 0;
    if (!background && g->maxMatchedTime[l] >= noveltyFloor) {
      // How far the current codeword lags behind the pixel's best one, in matched time and
      // hits.
      const int64_t M = g->maxMatchedTime[l], F = cc.matchedTime[l];
      const int64_t X = g->maxHits[l], H = cc.hits[l];
      // With M = 1000, F = 10, X = 100 and H = 1 the quotient is 245, so b is 255; F = 100 and H =
      // 10 give 170 and b is 0. The lower limits of 1 keep the divisor from being zero.
      const int64_t num = 255 * std::max<int64_t>(M - F, 1) * std::max<int64_t>(X - H, 1);
      const int64_t den = std::max<int64_t>(M + F, 1) * std::max<int64_t>(X + H, 1);
      b = num / den > 223 ? 255 : 0;
    }
    const int c = instability ? instability[l] : 0;
    // Instability shifts the weight from the background test a to the novelty b. The shift by 8
    // makes a full value 254, not 255; without background b is used alone.
    fg[l] = static_cast<uint8_t>(has ? (c * b + (255 - c) * a) >> 8 : b);
    if (presence) presence[l] = has ? 255 : 0;
    if (model) model[l] = static_cast<uint8_t>(a);
    if (novelty) novelty[l] = static_cast<uint8_t>(b);
  }
}

void zuFGManager_ABFG_RecentForegroundGroup(const zuABFGGroup* g, const uint8_t* classes,
                                            uint8_t* map) {
  for (int l = 0; l < kZuABFGLanes; ++l) {
    const uint8_t c = classes[l];
    // A full mark stays at 255 while the current codeword is not background. Once it starts to
    // fade, only class 1 or 4 restores it, and 11 calls bring it to 0.
    const bool plainCurrent = g->current[l] < 0 || !(g->currentCopy.flags[l] & 1);
    if (c == 1 || c == 4)
      map[l] = 255;
    else if (map[l] == 255 && c != 2 && c != 16 && plainCurrent)
      map[l] = 255;
    else
      map[l] = static_cast<uint8_t>(std::max(map[l] - 25, 0));
  }
}

void zuFGManager_ABFG_ClassCountsRow(const uint8_t* classes, const uint8_t* persistent,
                                     uint8_t* changed, int n, int32_t counts[4]) {
  for (int x = 0; x < n; ++x) {
    const uint8_t c = classes[x];
    changed[x] = c == 4 || c == 1;
    counts[0] += c == 1;
    counts[1] += c == 2;
    counts[2] += c == 4;
    counts[3] += c == 4 && persistent[x] == 0;
  }
}

void zuFGManager_ABFG_PersistenceRow(const uint8_t* changed, const uint8_t* classes,
                                     const uint8_t* persistent, uint8_t* persistence, int n,
                                     int level, int levelMax) {
  for (int x = 0; x < n; ++x) {
    // Each call takes off 8 first. A changed pixel then gains 64 at level 0, 32 at level 128 and
    // nothing at 255, where remainders up to 63 are also wiped.
    int d = persistence[x] > 8 ? persistence[x] - 8 : 0;
    if (level == 255 && d <= 63) d = 0;
    if (changed[x])
      d = std::min(d + ((256 - level) >> 2), 255);
    else if (classes[x] == 2 && persistent[x])
      d = std::min(d + ((256 - levelMax) >> 2), 255);
    persistence[x] = static_cast<uint8_t>(d);
  }
}
