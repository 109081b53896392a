// The adaptive model's scene statistics and its foreground mask: the isolated-noise map, the
// scene statistics with global changes and persistence, recent foreground and absorption, the
// stability counters and the instability mask, the stationary-object map, the composition of
// the foreground value, the finishing of the mask and the background-presence mask.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager_ABFG.h"
#include "FGExtractors/zuFGManager_ABFG_Internal.h"
#include "ObjectDetection/zuObject.h"
#include "zuCommonStorage.h"
#include "zu_core/zu_simd.h"

using namespace zu_abfg;

namespace {

// The common data's 8-bit scratch image, checked against the internal size.
ZuImage* scratch(const zuFGManager_ABFG* m) {
  // The image is shared storage, so its content lasts only until the next user writes it. Callers
  // get null for a wrong size or depth and return before touching any pixel.
  ZuImage* w = m->allData->commonData->work8U1;
  return isImage(w, m->grid.width, m->grid.height, IPL_DEPTH_8U, 1) ? w : nullptr;
}

// Reads a grid image's row as cells of type T. The caller picks T to fit the grid, since the cast
// checks nothing.
template <typename T>
T* cellRow(const ZuImage* img, int y) {
  return reinterpret_cast<T*>(row8(img, y));
}

float softStep(float v) {
  // 1 / (1 + 1 / v^4): 0 at v = 0, 1/2 at v = 1, towards 1 above.
  const float v2 = v * v;
  // At v = 0 the inner division gives infinity and the result is 0, so no test for zero is needed.
  // v = 0.5 gives 1/17, about 0.06, and v = 2 gives 16/17, about 0.94.
  return 1.0f / (1.0f + 1.0f / (v2 * v2));
}

// Blurs into the pixels dst already owns. This holds because dst matches src in size and type;
// otherwise OpenCV would give d a buffer of its own and dst would stay unchanged. src and dst may
// be the same image.
void gaussian(const ZuImage* src, ZuImage* dst, int aperture) {
  cv::Mat d = mat(dst);
  cv::GaussianBlur(mat(src), d, cv::Size(aperture, aperture), 0, 0, cv::BORDER_REPLICATE);
}

}  // namespace

// ---- noise map ----

zuEngineResult zuFGManager_ABFG_UpdateNoiseMap(zuFGManager_ABFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  ZuImage* W = scratch(m);
  if (!W) return ZU_RESULT_BAD_ARG;
  const int w = m->grid.width, h = m->grid.height;
  for (int y = 0; y < h; ++y) {
    const uint8_t* rows[3] = {row8(m->persistenceMap, std::max(y - 1, 0)),
                              row8(m->persistenceMap, y),
                              row8(m->persistenceMap, std::min(y + 1, h - 1))};
    uint8_t* o = row8(W, y);
    for (int x = 0; x < w; ++x) {
      // Isolated means non-zero persistence with all eight neighbours at zero.
      bool isolated = rows[1][x] != 0;
      for (int dy = 0; dy < 3 && isolated; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (dy == 1 && dx == 0) continue;
          const int xx = std::min(std::max(x + dx, 0), w - 1);
          if (rows[dy][xx] != 0) {
            isolated = false;
            break;
          }
        }
      o[x] = isolated ? 128 : 0;
    }
    // Clamped coordinates make a border pixel its own neighbour, so the loop never marks one as
    // isolated. The side columns therefore copy the column next to them, while inner pixels of the
    // top and bottom rows stay 0.
    if (w >= 3) {
      o[0] = o[1];
      o[w - 1] = o[w - 2];
    }
  }
  const zuEngineResult r = zuGrid_Process(m->isolatedGrid, W);
  if (r != ZU_RESULT_OK) return r;
  const ZuImage* sums = gridImage(m->isolatedGrid);
  ZuImage* avg = gridImage(m->isolatedAverageGrid);
  const int cell = m->cellSize;
  for (int y = 0; y < sums->height; ++y) {
    const int32_t* s = cellRow<int32_t>(sums, y);
    int32_t* a = cellRow<int32_t>(avg, y);
    uint8_t* n = row8(m->noiseDensity, y);
    for (int x = 0; x < sums->width; ++x) {
      // Running average that gives the new sum a weight of 1/32, computed in 64 bits so that 31 *
      // a cannot overflow. Integer division lets a rising average settle up to 31 below a constant
      // sum.
      a[x] = static_cast<int32_t>((31LL * a[x] + s[x]) / 32);
      // Scales the averaged sum to 32 times its mean per pixel, capped at 255. With a cell of 8
      // pixels and an average of 128, this is 32 * 128 / 8 / 8 = 64.
      n[x] = static_cast<uint8_t>(std::min<int64_t>(255, ((32LL * a[x]) / cell) / cell));
    }
  }
  return ZU_RESULT_OK;
}

// ---- scene statistics ----

zuEngineResult zuFGManager_ABFG_UpdateSceneStats(zuFGManager_ABFG* m, zuABFGRecordGrid* grid) {
  if (!isBound(m) || !grid) return ZU_RESULT_NULL;
  ZuImage* W = scratch(m);
  if (!W) return ZU_RESULT_BAD_ARG;
  const int w = grid->width, h = grid->height;
  const int N = w * h;
  const uint32_t t = now(m);
  // 1. Class counts and the changed-pixel image.
  const bool vector = zuSimd_IsActive() != 0;
  // The row kernels add to these counts, so they must start at zero. They also fill W with 1 for
  // classes 1 and 4 and 0 elsewhere, and read persistentMask as the previous update left it.
  int32_t counts[4] = {0, 0, 0, 0};
  for (int y = 0; y < h; ++y) {
    if (vector)
      zuFGManager_ABFG_ClassCountsRowNeon(row8(m->classMap, y), row8(m->persistentMask, y), row8(W, y), w, counts);
    else
      zuFGManager_ABFG_ClassCountsRow(row8(m->classMap, y), row8(m->persistentMask, y), row8(W, y), w, counts);
  }
  const int count1 = counts[0], count2 = counts[1], count4 = counts[2], count4free = counts[3];
  const int countFg = count4 + count1, countChanged = count2 + count4 + count1;
  // 2. Global change.
  if (static_cast<float>(m->changedAverage + count4free) / static_cast<float>(N) > 0.2f &&
      m->allData->commonData->processedFrames > 1) {
    mat(m->globalChangeMap).setTo(255);
    m->globalChangeMs = t;
  }
  // 3. Soft measures.
  const float r2 = static_cast<float>(count2) / static_cast<float>(std::max(countFg, 1));
  // Reaches one half when class 2 pixels are twice as many as those of classes 1 and 4 together.
  const float sLight = softStep(r2 / 2.0f);
  const float f = static_cast<float>(countChanged) / static_cast<float>(N);
  // Reaches one half when 1/16 of the image has changed.
  const float sArea = softStep(16.0f * f);
  // 4. Activity against the reference, tapered towards the border cells.
  zuEngineResult r = zuGrid_Process(m->activityGrid, W);
  if (r != ZU_RESULT_OK) return r;
  const ZuImage* act = gridImage(m->activityGrid);
  ZuImage* ref = gridImage(m->referenceActivityGrid);
  const int rows = act->height, cols = act->width;
  // The taper is an eighth of the shorter grid side wide. In a grid of 32 by 40 cells s is 4, so
  // row 0 weighs 0, row 1 weighs 0.25 and rows from 4 on weigh 1 until the far border comes near.
  const float s = static_cast<float>(std::min(rows, cols)) * 0.125f;
  int64_t base = 0, excess = 0;
  for (int i = 0; i < rows; ++i) {
    const uint16_t* a = cellRow<uint16_t>(act, i);
    const uint16_t* b = cellRow<uint16_t>(ref, i);
    for (int j = 0; j < cols; ++j) {
      base += b[j];
      const float taper = std::min({1.0f, static_cast<float>(i) / s,
                                    static_cast<float>(rows - i) / s, static_cast<float>(j) / s,
                                    static_cast<float>(cols - j) / s});
      excess += static_cast<int64_t>(taper * static_cast<float>(std::max(a[j] - b[j], 0)));
    }
  }
  // The floor of N / 128 keeps a nearly empty reference from turning a small excess into a huge
  // ratio.
  const float e = static_cast<float>(excess) / static_cast<float>(std::max<int64_t>(base, N / 128));
  const float sExcess = softStep(2.0f * e);
  // 5. The reference holds over a sudden drop of change.
  const float down = static_cast<float>(m->previousChanged) / static_cast<float>(countChanged);
  const float up = static_cast<float>(countChanged) / static_cast<float>(m->previousChanged);
  if (down > 15.0f && f < 0.005f) {
    // The reference is not copied in this frame nor in the next two, which count holdCount down to
    // 0. It thus survives a short dropout, unless a jump by more than 15 times ends the hold at
    // once.
    m->holdCount = 2;
  } else if (up > 15.0f) {
    m->holdCount = 0;
    mat(act).copyTo(mat(ref));
  } else if (m->holdCount == 0) {
    mat(act).copyTo(mat(ref));
  } else {
    m->holdCount -= 1;
  }
  // 6. Activity level.
  float level = std::max(sArea, sExcess);
  // While less than half the image has changed, the level counts in full only if the excess over
  // the reference is strong; otherwise the share of class 2 pixels scales it down.
  if (f < 0.5f) level *= sExcess >= 0.9f ? 1.0f : sLight;
  int L = static_cast<int>(256.0f * level);
  int Lmax = std::max(L, static_cast<int>(256.0f * sLight));
  // Levels from 192 up snap to 255, the value PersistenceRow treats as saturated. This also folds
  // a possible 256 into range. A level of 0.75 gives 192 and so 255, while 0.7 gives 179 and
  // stays.
  if (L > 191) L = 255;
  if (Lmax > 191) Lmax = 255;
  if (L == 255) m->saturationMs = t;
  // 7. Right after a saturation with much light change, thin the changed pixels.
  if (m->saturationMs != 0 && t - m->saturationMs < 1000 && r2 >= 0.5f) {
    cv::Mat wm = mat(W);
    // An empty kernel means a 3 by 3 square, so a changed pixel survives only if its whole
    // neighbourhood changed too.
    cv::erode(wm, wm, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  }
  // 8. Persistence.
  for (int y = 0; y < h; ++y) {
    if (vector)
      zuFGManager_ABFG_PersistenceRowNeon(row8(W, y), row8(m->classMap, y), row8(m->persistentMask, y),
                                          row8(m->persistenceMap, y), w, L, Lmax);
    else
      zuFGManager_ABFG_PersistenceRow(row8(W, y), row8(m->classMap, y), row8(m->persistentMask, y),
                                      row8(m->persistenceMap, y), w, L, Lmax);
  }
  // 9. Running change measures.
  m->changedAverage = static_cast<int32_t>(0.9f * static_cast<float>(m->changedAverage) +
                                           (1.0f - 0.9f) * static_cast<float>(countChanged));
  // Set only after step 5 has compared it with the new count; AbsorbStationary reads it as well.
  m->previousChanged = countChanged;
  // 10. The smoothed noise density at the internal size.
  gaussian(m->noiseDensity, m->noiseDensity, 3);
  {
    // From here on W holds the noise density enlarged to pixel size, and the changed pixels are
    // gone.
    cv::Mat wm = mat(W);
    cv::resize(mat(m->noiseDensity), wm, wm.size(), 0, 0, cv::INTER_NEAREST);
  }
  // 11. Persistent foreground: smoothed persistence above the local noise level.
  gaussian(m->persistenceMap, m->persistentMask, m->maskAperture);
  for (int y = 0; y < h; ++y) {
    const uint8_t* o = row8(W, y);
    uint8_t* pm = row8(m->persistentMask, y);
    // The floor of 4 keeps faint persistence out where there is no noise. With a local noise of
    // 40, a smoothed persistence of 41 is needed.
    for (int x = 0; x < w; ++x) pm[x] = pm[x] > std::max<int>(o[x], 4) ? 255 : 0;
  }
  // 12. Inheritance: a new colour outside persistent foreground continues the codeword it
  // replaces.
  for (int y = 0; y < h; ++y) {
    const uint8_t* pm = row8(m->persistentMask, y);
    for (int gx = 0; gx * kZuABFGLanes < w; ++gx) {
      zuABFGGroup* g = groupAt(grid, y, gx);
      zuABFGCodeword& cc = g->currentCopy;
      const zuABFGCodeword& pc = g->previousCopy;
      for (int l = 0; l < lanesInside(w, gx); ++l) {
        const int cur = g->current[l], prev = g->previous[l];
        // A matched time of 0 marks the current codeword as new. Pixels without a current or
        // previous codeword, or with the same one in both, have nothing to inherit.
        if (pm[gx * kZuABFGLanes + l] != 0 || cur < 0 || prev < 0 || cur == prev ||
            cc.matchedTime[l] != 0)
          continue;
        // Bit 2 marks the codeword as inherited: UpdateInstabilityMask leaves such codewords out
        // of its averages, and AbsorbStationary does not record them as lastBackground. The other
        // flags come along, including background bit 1.
        cc.flags[l] = static_cast<uint8_t>(pc.flags[l] | 2);
        cc.tolerance[l] = pc.tolerance[l];
        // Time and hits carry over only from a codeword without the background bit. One that
        // continues background starts both at zero.
        const bool plain = !(pc.flags[l] & 1);
        cc.matchedTime[l] = plain ? pc.matchedTime[l] : 0;
        cc.hits[l] = plain ? pc.hits[l] : 0;
        copyCodewordLane(g->slots[cur], cc, l);  // its idle time is the slot's
        // The inherited time may now be the longest, so the dominant slot is chosen again. On
        // equal times the slot with the shorter or equal idle time wins. d is read anew in each
        // round because the previous round may have moved it.
        for (int k = 0; k < g->count[l]; ++k) {
          const int d = g->dominant[l];
          const uint16_t mt = g->slots[k].matchedTime[l];
          if (d < 0 || mt > g->maxMatchedTime[l] ||
              (mt == g->maxMatchedTime[l] && g->slots[k].idleTime[l] <= g->slots[d].idleTime[l])) {
            g->dominant[l] = static_cast<int8_t>(k);
            g->maxMatchedTime[l] = mt;
          }
        }
      }
    }
  }
  return ZU_RESULT_OK;
}

// ---- recent foreground and absorption ----

zuEngineResult zuFGManager_ABFG_AbsorbStationary(zuFGManager_ABFG* m, zuABFGRecordGrid* grid,
                                                 ZuImage* classMap) {
  if (!isBound(m) || !grid || !classMap) return ZU_RESULT_NULL;
  const zuInputData* s = m->allData->inputData;
  const int w = grid->width, h = grid->height, N = w * h;
  const int previousArea = cv::countNonZero(mat(m->previousMask));
  m->foregroundAreaAverage = static_cast<int32_t>(
      0.99f * static_cast<float>(m->foregroundAreaAverage) +
      (1.0f - 0.99f) * static_cast<float>(previousArea));
  // A peak that loses one percent per call: it jumps up with the last changed count and then sinks
  // slowly. Both measures are kept up even when prop233 switches absorption off.
  m->changedPeak = static_cast<int32_t>(
      0.99f * static_cast<float>(std::max(
                  static_cast<int32_t>(0.99f * static_cast<float>(m->previousChanged)),
                  m->changedPeak)));
  if (!s->prop233) return ZU_RESULT_OK;
  const uint32_t t = now(m);
  bool period = false, old = false;
  if (t - m->absorbTimerMs > static_cast<uint32_t>(std::max(0, s->prop234))) {
    period = true;
    m->absorbTimerMs = t;
    // Decided only when the period has elapsed, so an old global change is acted on in a periodic
    // pass and not in between.
    old = m->globalChangeMs != 0 &&
          t - m->globalChangeMs > zuFGManager_ABFG_GlobalChangeHold(s);
  }
  const bool vector = zuSimd_IsActive() != 0;
  // The map is refreshed on every call, not just in periodic passes, since its fading counts
  // calls.
  for (int y = 0; y < h; ++y) {
    const uint8_t* cls = row8(classMap, y);
    uint8_t* map = row8(m->recentForegroundMap, y);
    for (int gx = 0; gx * kZuABFGLanes < w; ++gx) {
      const int x0 = gx * kZuABFGLanes, lanes = lanesInside(w, gx);
      const zuABFGGroup* g = groupAt(grid, y, gx);
      if (vector && lanes == kZuABFGLanes) {
        zuFGManager_ABFG_RecentForegroundGroupNeon(g, cls + x0, map + x0);
      } else {
        // The kernel handles whole groups, so a group across the right edge works on zero-padded
        // copies and only the lanes inside the image are written back.
        uint8_t c[kZuABFGLanes] = {}, v[kZuABFGLanes] = {};
        std::memcpy(c, cls + x0, static_cast<size_t>(lanes));
        std::memcpy(v, map + x0, static_cast<size_t>(lanes));
        zuFGManager_ABFG_RecentForegroundGroup(g, c, v);
        std::memcpy(map + x0, v, static_cast<size_t>(lanes));
      }
    }
  }
  if (!period) return ZU_RESULT_OK;
  zuEngineResult r = zuGrid_Process(m->recentForegroundGrid, m->recentForegroundMap);
  if (r != ZU_RESULT_OK) return r;
  const ZuImage* means = gridImage(m->recentForegroundGrid);
  cv::Mat cells = mat(m->recentForegroundCells);
  mat(means).convertTo(cells, CV_8U);
  cv::GaussianBlur(cells, cells, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
  const float thrF = 2000.0f * static_cast<float>(m->foregroundAreaAverage) *
                     static_cast<float>(m->changedPeak) / static_cast<float>(N) /
                     static_cast<float>(N);
  // The threshold grows with the average foreground share and the peak change share. Shares of 2%
  // and 10% give 2000 * 0.02 * 0.1, about 4. The inner limit of 1e6 keeps the float within int
  // range before the cast; the result lies in 1..16.
  const int thr = std::min(16, std::max(1, static_cast<int>(std::min(thrF, 1e6f))));
  cv::threshold(cells, cells, thr, 255, cv::THRESH_BINARY);
  const int cell = m->cellSize;
  for (int y = 0; y < h; ++y) {
    const uint8_t* pm = row8(m->persistentMask, y);
    const uint8_t* cr = row8(m->recentForegroundCells, y / cell);
    uint8_t* gc = row8(m->globalChangeMap, y);
    for (int x = 0; x < w; ++x) {
      zuABFGGroup* g = groupAt(grid, y, x / kZuABFGLanes);
      const int l = x % kZuABFGLanes, cur = g->current[l];
      const uint8_t c = cr[x / cell];
      // A pixel is absorbed when its cell had no recent foreground and it lies outside persistent
      // foreground, or when an old global change still marks it. It must already have background,
      // so a pixel still without any is left alone.
      if (g->hasBackground[l] == 1 && cur >= 0 &&
          ((c == 0 && pm[x] == 0) || (old && gc[x] != 0))) {
        // Only the current copy gets the background bit here; the slots are not written.
        g->currentCopy.flags[l] |= 1;
        g->hasBackground[l] = 1;
        if (!(g->currentCopy.flags[l] & 2)) g->lastBackground[l] = static_cast<int8_t>(cur);
      }
      // The mark of a global change fades only in quiet cells, by 25 per periodic pass, so a full
      // 255 needs 11 passes to vanish.
      if (c == 0) gc[x] = static_cast<uint8_t>(std::max(gc[x] - 25, 0));
    }
  }
  if (old) {
    mat(m->globalChangeMap).setTo(0);
    m->globalChangeMs = 0;
  }
  return ZU_RESULT_OK;
}

// ---- stability counters and instability ----

zuEngineResult zuFGManager_ABFG_UpdateInstabilityMask(zuFGManager_ABFG* m,
                                                      zuABFGRecordGrid* grid,
                                                      ZuImage* stationary, ZuImage* instability) {
  if (!isBound(m) || !grid || !stationary || !instability) return ZU_RESULT_NULL;
  if (m->allData->commonData->processedFrames == 0) return ZU_RESULT_OK;
  const int w = grid->width, h = grid->height, groups = grid->stride / kZuABFGLanes;
  const uint32_t t = now(m);
  if (t - m->stabilityTimerMs >= 1000) {
    m->stabilityTimerMs = t;
    const size_t records = static_cast<size_t>(groups) * h;
    for (size_t i = 0; i < records; ++i) {
      zuABFGGroup* g = &grid->records[i];
      for (int l = 0; l < kZuABFGLanes; ++l) {
        // One change within the second is enough to lose 125 instead of gaining it. From 0, a
        // steady pixel needs 525 ticks, almost nine minutes, to reach the cap of 65535.
        g->stability[l] = static_cast<uint16_t>(g->modelChanged[l] ? std::max(g->stability[l] - 125, 0)
                                                                   : std::min(g->stability[l] + 125, 65535));
        g->modelChanged[l] = 0;
      }
    }
  }
  // Between the four-second passes the caller's instability image is not written, so it has to
  // keep its content from one call to the next.
  if (t - m->instabilityTimerMs < 4000) return ZU_RESULT_OK;
  m->instabilityTimerMs = t;
  const uint32_t el = t - m->learnStartMs;
  // The divisor shrinks as learning goes on, which makes the measure more sensitive: 751000 in the
  // first two seconds, 76000 after 10 s and 8500 after 100 s. The test also keeps el / 1000 from
  // being zero.
  const uint32_t divisor = el < 2000 ? 751000u : 750000u / (el / 1000u) + 1000u;
  const int T2 = 2 * zuFGManager_ABFG_MaxTolerance(m->allData->inputData);
  for (int y = 0; y < h; ++y) {
    uint8_t* out = row8(m->instabilityValues, y);
    for (int x = 0; x < w; ++x) {
      const zuABFGGroup* g = groupAt(grid, y, x / kZuABFGLanes);
      const int l = x % kZuABFGLanes;
      if (!g->hasBackground[l]) {
        out[x] = 255;
        continue;
      }
      // Mean colour of the pixel's codewords weighted by matched time, so long-lived colours
      // dominate. Inherited ones (bit 2) are left out because their time may come from another
      // codeword.
      uint64_t sum = 0, s0 = 0, s1 = 0, s2 = 0;
      for (int k = 0; k < g->count[l]; ++k) {
        const zuABFGCodeword& c = g->slots[k];
        if (c.flags[l] & 2) continue;
        const uint64_t F = c.matchedTime[l];
        sum += F;
        s0 += F * c.c0[l];
        s1 += F * c.c1[l];
        s2 += F * c.c2[l];
      }
      // Without a usable codeword the sum is 0; dividing by 1 then gives a deviation of 0.
      const uint64_t S = std::max<uint64_t>(sum, 1);
      const int m0 = static_cast<int>(s0 / S), m1 = static_cast<int>(s1 / S), m2 = static_cast<int>(s2 / S);
      uint64_t dev = 0;
      for (int k = 0; k < g->count[l]; ++k) {
        const zuABFGCodeword& c = g->slots[k];
        if (c.flags[l] & 2) continue;
        // Each channel's distance is capped at T2, so one far-off colour cannot outweigh the rest.
        dev += static_cast<uint64_t>(c.matchedTime[l]) *
               static_cast<uint64_t>(std::min(std::abs(c.c0[l] - m0), T2) +
                                     std::min(std::abs(c.c1[l] - m1), T2) +
                                     std::min(std::abs(c.c2[l] - m2), T2));
      }
      const uint64_t v = 12000ULL * (dev / S);
      const uint64_t q = g->stability[l] >> 8;
      // Stability damps with the fourth power. For a mean deviation of 20 after 100 s the value is
      // 240000 / 8500 = 28; with a stability of 2560, q is 10 and it drops to 240000 / 18500 = 12.
      const uint64_t value = v / (divisor + q * q * q * q);
      out[x] = static_cast<uint8_t>(std::min<uint64_t>(255, value));
    }
  }
  zuEngineResult r = zuGrid_Process(m->deviationGrid, m->instabilityValues);
  if (r != ZU_RESULT_OK) return r;
  cv::Mat cells = mat(m->deviationCells);
  mat(gridImage(m->deviationGrid)).convertTo(cells, CV_8U);
  cv::threshold(cells, cells, 32, 255, cv::THRESH_BINARY);
  // Spreads each unstable cell to its eight neighbours before the cells are enlarged to pixels.
  cv::dilate(cells, cells, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  cv::Mat im = mat(instability);
  cv::resize(cells, im, im.size(), 0, 0, cv::INTER_NEAREST);
  // Stationary objects damp the instability where background exists: 255 stays 255 for a
  // stationary value of 0, becomes 127 for 1 and 0 for 255. Pixels without background keep the
  // full value.
  for (int y = 0; y < h; ++y) {
    uint8_t* o = row8(instability, y);
    const uint8_t* st = row8(stationary, y);
    for (int x = 0; x < w; ++x)
      if (groupAt(grid, y, x / kZuABFGLanes)->hasBackground[x % kZuABFGLanes])
        o[x] = static_cast<uint8_t>(o[x] / (st[x] + 1));
  }
  return ZU_RESULT_OK;
}

// ---- stationary objects ----

zuEngineResult zuFGManager_ABFG_MarkStationaryObjects(zuFGManager_ABFG* m, float minAgeMs) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  zuCommonData* c = m->allData->commonData;
  const int w = m->grid.width, h = m->grid.height;
  // Cleared first, so that each early return below leaves an empty map and not the marks of an
  // earlier call.
  mat(m->stationaryMap).setTo(0);
  ZuImage* motion = nullptr;
  if (zuCommonStorage_GetRecentMotionMask(m->allData, 10, &motion, nullptr) != ZU_RESULT_OK ||
      !isImage(motion, w, h, IPL_DEPTH_8U, 1))
    return ZU_RESULT_OK;
  const bool labels = isImage(c->blobLabels, w, h, IPL_DEPTH_8U, 1);
  int count = 0;
  if (!c->objectList || zuObjectList_GetCount(c->objectList, &count) != ZU_RESULT_OK) return ZU_RESULT_OK;
  const uint32_t t = now(m);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK || !o) continue;
    if (!(o->flags & 0x10) || static_cast<float>(t - o->creationTime) < minAgeMs) continue;
    const ZuRect& b = o->measuredBlob.box;
    const int x0 = std::max(b.x, 0), y0 = std::max(b.y, 0);
    // The sum is taken in 64 bits so that a box with extreme coordinates cannot overflow before it
    // is clipped.
    const int x1 = std::min<int64_t>(static_cast<int64_t>(b.x) + b.width, w),
              y1 = std::min<int64_t>(static_cast<int64_t>(b.y) + b.height, h);
    if (x1 <= x0 || y1 <= y0) continue;
    int mo = 0, fo = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* mr = row8(motion, y);
      const uint8_t* fr = row8(m->modelForegroundMask, y);
      for (int x = x0; x < x1; ++x) {
        mo += mr[x] != 0;
        fo += fr[x] != 0;
      }
    }
    // Moving pixels per foreground pixel, scaled by 255; the + 1 avoids a division by zero. Motion
    // counts in the whole box, so the value can pass 255: 300 moving and 99 foreground pixels give
    // 765, and such an object fails the variance test below.
    const int mot = static_cast<int>(static_cast<int64_t>(mo) * 255 / (fo + 1));
    // Size variance over the recent path.
    float sw = 0, sw2 = 0, sh = 0, sh2 = 0;
    int pairs = 0;
    const int n = std::min(o->pathCount, static_cast<int>(kZuObjectPathLength));
    // Walks back from the end of the path until an entry is at least minAgeMs old.
    for (int j = n - 1; j >= 1; --j) {
      const zuPathEntry& a = o->path[j - 1];
      const zuPathEntry& e = o->path[j];
      if ((a.flags & 0x10) && (e.flags & 0x10) && a.pixelCount != 0 && e.pixelCount != 0) {
        // Change relative to the mean of both widths, in percent: 100 to 110 gives 10 * 200 / 210,
        // about 9.5. Two zero widths give NaN, which the isfinite test drops.
        const float gw = static_cast<float>(std::abs(e.boxWidth - a.boxWidth)) * 200.0f /
                         static_cast<float>(e.boxWidth + a.boxWidth);
        const float gh = static_cast<float>(std::abs(e.boxHeight - a.boxHeight)) * 200.0f /
                         static_cast<float>(e.boxHeight + a.boxHeight);
        if (std::isfinite(gw) && std::isfinite(gh)) {
          sw += gw, sw2 += gw * gw, sh += gh, sh2 += gh * gh;
          ++pairs;
        }
      }
      if (static_cast<float>(t - a.time) >= minAgeMs) break;
    }
    float var = 0.0f;
    if (pairs > 0) {
      const float p = static_cast<float>(pairs);
      // Mean of the squares minus the square of the mean, taking the worse of width and height. An
      // object that grows at an even rate thus has a variance near 0, as has one without usable
      // pairs.
      var = std::max(sw2 / p - (sw / p) * (sw / p), sh2 / p - (sh / p) * (sh / p));
    }
    // More motion leaves less room for size changes: with mot = 55 the variance must stay below
    // 100.
    if (!(var < static_cast<float>(255 - mot) * 0.5f) || !labels) continue;
    int inBlob = 0, withBackground = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* lr = row8(c->blobLabels, y);
      for (int x = x0; x < x1; ++x) {
        if (!lr[x]) continue;
        ++inBlob;
        const zuABFGGroup* g = groupAt(&m->grid, y, x / kZuABFGLanes);
        const int l = x % kZuABFGLanes;
        for (int k = 0; k < g->count[l]; ++k)
          if (g->slots[k].flags[l] & 1) {
            ++withBackground;
            break;
          }
      }
    }
    if (inBlob == 0) continue;
    const float raw = static_cast<float>(withBackground) * 255.0f / static_cast<float>(inBlob) - 3.0f * var;
    // The better of two signs: labelled pixels that own a background codeword, or little motion.
    // Half the pixels with var = 10 give 127.5 - 30, so 97; with mot = 100 the second term, 155,
    // wins.
    const int value = std::min(255, std::max(raw > 0.0f ? static_cast<int>(raw) : 0, 255 - mot));
    for (int y = y0; y < y1; ++y) {
      const uint8_t* fr = row8(m->modelForegroundMask, y);
      uint8_t* sr = row8(m->stationaryMap, y);
      // Only foreground pixels are marked. Where boxes overlap, the later object in the list
      // overwrites the earlier one.
      for (int x = x0; x < x1; ++x)
        if (fr[x]) sr[x] = static_cast<uint8_t>(value);
    }
  }
  return ZU_RESULT_OK;
}

// ---- composition, finishing, presence ----

zuEngineResult zuFGManager_ABFG_ComposeForeground(zuFGManager_ABFG* m, zuABFGRecordGrid* grid,
                                                  ZuImage* fg, const ZuImage*, ZuImage* model,
                                                  ZuImage* presence, ZuImage* novelty,
                                                  const ZuImage* instability) {
  if (!isBound(m) || !grid || !fg) return ZU_RESULT_NULL;
  const int w = grid->width, h = grid->height;
  for (const ZuImage* img : {static_cast<const ZuImage*>(fg), static_cast<const ZuImage*>(model),
                             static_cast<const ZuImage*>(presence),
                             static_cast<const ZuImage*>(novelty), instability})
    if (img && !isImage(img, w, h, IPL_DEPTH_8U, 1)) return ZU_RESULT_BAD_ARG;
  // On the first frame only fg is cleared; the optional outputs keep their content.
  if (m->allData->commonData->processedFrames == 0) {
    mat(fg).setTo(0);
    return ZU_RESULT_OK;
  }
  const uint32_t el = zuFGManager_ABFG_GetLearnElapsed(m);
  const uint32_t L = zuFGManager_ABFG_LearnTime(m->allData->inputData);
  const bool vector = zuSimd_IsActive() != 0;
  for (int y = 0; y < h; ++y) {
    for (int gx = 0; gx * kZuABFGLanes < w; ++gx) {
      const int x0 = gx * kZuABFGLanes, lanes = lanesInside(w, gx);
      const zuABFGGroup* g = groupAt(grid, y, gx);
      uint8_t* f = row8(fg, y) + x0;
      uint8_t* mo = model ? row8(model, y) + x0 : nullptr;
      uint8_t* pr = presence ? row8(presence, y) + x0 : nullptr;
      uint8_t* nv = novelty ? row8(novelty, y) + x0 : nullptr;
      const uint8_t* in = instability ? row8(instability, y) + x0 : nullptr;
      if (lanes == kZuABFGLanes) {
        if (vector)
          zuFGManager_ABFG_ComposeGroupNeon(g, el, L, f, mo, pr, nv, in);
        else
          zuFGManager_ABFG_ComposeGroup(g, el, L, f, mo, pr, nv, in);
        continue;
      }
      // A group across the right edge works on copies of its pixels inside the image.
      uint8_t tf[kZuABFGLanes], tm[kZuABFGLanes], tp[kZuABFGLanes], tn[kZuABFGLanes],
          ti[kZuABFGLanes] = {};
      if (in) std::memcpy(ti, in, static_cast<size_t>(lanes));
      zuFGManager_ABFG_ComposeGroup(g, el, L, tf, tm, tp, tn, in ? ti : nullptr);
      const size_t n = static_cast<size_t>(lanes);
      std::memcpy(f, tf, n);
      if (mo) std::memcpy(mo, tm, n);
      if (pr) std::memcpy(pr, tp, n);
      if (nv) std::memcpy(nv, tn, n);
    }
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ABFG_FinishMask(zuFGManager_ABFG* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  ZuImage* W = scratch(m);
  ZuImage* fg = m->allData->commonData->fgMask;
  if (!W || !isImage(fg, m->grid.width, m->grid.height, IPL_DEPTH_8U, 1)) return ZU_RESULT_BAD_ARG;
  cv::Mat wm = mat(W), fm = mat(fg), pm = mat(m->previousMask);
  cv::GaussianBlur(fm, wm, cv::Size(m->maskAperture, m->maskAperture), 0, 0, cv::BORDER_REPLICATE);
  // Of a fully set or clear neighbourhood, a bit more than 37% of the blur weight must be set for
  // a pixel to stay, which removes specks and closes small holes.
  cv::threshold(wm, wm, 96, 255, cv::THRESH_BINARY);
  const int mode = m->allData->inputData->prop162;
  const bool calmScene = m->allData->inputData->sceneType == 0;
  // Mode 1 always combines with the previous mask, mode 0 never does, and other modes only when
  // sceneType is 0.
  const bool withPrevious = mode == 1 || (mode != 0 && calmScene);
  if (withPrevious)
    cv::bitwise_and(wm, pm, fm);
  else
    wm.copyTo(fm);
  // Stores the mask from before the AND, and only after the AND has read the old one. Storing fm
  // instead would keep a pixel cleared for good, since each later AND would meet its own zero.
  wm.copyTo(pm);
  return ZU_RESULT_OK;
}

zuEngineResult zuFGManager_ABFG_WriteBackgroundPresence(zuFGManager_ABFG* m,
                                                        zuABFGRecordGrid* grid) {
  if (!isBound(m) || !grid) return ZU_RESULT_NULL;
  ZuImage* out = m->allData->commonData->bgPresenceMask;
  const int w = grid->width, h = grid->height;
  // An absent or unfitting output image is no error here; the mask is simply not written.
  if (!isImage(out, w, h, IPL_DEPTH_8U, 1)) return ZU_RESULT_OK;
  for (int y = 0; y < h; ++y) {
    uint8_t* o = row8(out, y);
    for (int x = 0; x < w; ++x)
      o[x] = groupAt(grid, y, x / kZuABFGLanes)->hasBackground[x % kZuABFGLanes] ? 255 : 0;
  }
  return ZU_RESULT_OK;
}
