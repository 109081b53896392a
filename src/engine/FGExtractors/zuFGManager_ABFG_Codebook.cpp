// The adaptive model's codebook over the whole frame: texture codes, the codeword update of all
// groups, maintenance (promotion and purge), pruning and eviction, the background colour image.
#include <algorithm>
#include <cstring>

#include "FGExtractors/zuFGManager_ABFG.h"
#include "FGExtractors/zuFGManager_ABFG_Internal.h"
#include "zuChannels.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_simd.h"

using namespace zu_abfg;

namespace {

// Maintains a colour codebook per pixel for a whole frame and draws the background image from it.
// Pixels are grouped into lanes; a lane's codewords sit in slots, and currentCopy holds a working
// copy of the current one. Colours and texture codes drive the group update, which fills the class
// map; maintenance promotes codewords to background, and pruning deletes idle ones. The passes run
// on timers kept in the manager. Before slots are deleted the working copy has to be stored, and
// afterwards the record re-indexed, because deletion moves codewords between slots.
void writeBack(zuABFGGroup* g, int l) {
  const int cur = g->current[l];
  if (cur >= 0 && cur < kZuABFGSlots) copyCodewordLane(g->slots[cur], g->currentCopy, l);
}

// Deletes every codeword of lane l that is not background, then re-indexes the record.
void purge(const zuFGManager_ABFG* m, zuABFGGroup* g, int l) {
  // A flag set on the working copy alone would be lost if the slots were judged before it is
  // stored.
  writeBack(g, l);
  // The same slot is tested again after a deletion, because the last codeword has moved into it.
  for (int k = 0; k < g->count[l];) {
    if (!(g->slots[k].flags[l] & 1))
      zuFGManager_ABFG_DeleteCodeword(g, l, k);
    else
      ++k;
  }
  zuFGManager_ABFG_ReindexRecord(m, g);
}

int groupsPerRow(const zuABFGRecordGrid* grid) { return grid->stride / kZuABFGLanes; }

}  // namespace

// ---- texture codes ----

zuEngineResult zuFGManager_ABFG_TextureCodesFrom(const ZuImage* src, ZuImage* codes) {
  if (!src || !codes) return ZU_RESULT_NULL;
  const int w = codes->width, h = codes->height;
  if (!isImage(src, w, h, IPL_DEPTH_8U, 3) || !isImage(codes, w, h, IPL_DEPTH_16U, 1))
    return ZU_RESULT_BAD_ARG;
  const int t = zuFGManager_ABFG_TextureThreshold(w, h);
  // Codes are built by OR-ing bits, so old ones must go first. The two outer rows and columns are
  // not coded later and stay 0.
  for (int y = 0; y < h; ++y) std::memset(row8(codes, y), 0, static_cast<size_t>(w) * 2);
  // Neighbours lie up to two pixels away, so below 5 x 5 no pixel has a full neighbourhood.
  if (!(w > 4 && h >= 5)) return ZU_RESULT_OK;
  // Both forms work on the three colour planes; the codes OR in each plane's bits.
  ZuImage* planes[3] = {nullptr, nullptr, nullptr};
  zuEngineResult r = ZU_RESULT_OK;
  for (ZuImage*& p : planes)
    if (r == ZU_RESULT_OK && zuImageAlloc_Create(&p, w, h, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
      r = ZU_RESULT_NO_MEMORY;
  if (r == ZU_RESULT_OK) r = zuSplitChannels3(src, planes[0], planes[1], planes[2]);
  if (r == ZU_RESULT_OK) {
    const bool vector = zuSimd_IsActive() != 0;
    for (ZuImage* p : planes) {
      if (vector) {
        zuFGManager_ABFG_TextureCodesNeon(p, codes, t);
        continue;
      }
      for (int y = 2; y <= h - 3; ++y) {
        const uint8_t* rows[5];
        for (int k = 0; k < 5; ++k) rows[k] = row8(p, y - 2 + k);
        zuFGManager_ABFG_TextureCodesRow(rows, 2, w, t, row16(codes, y));
      }
    }
  }
  // Also reached after a failure, so planes already created are given back.
  for (ZuImage*& p : planes) zuImageAlloc_Release(&p);
  return r == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_NO_MEMORY;
}

zuEngineResult zuFGManager_ABFG_ComputeTextureCodes(zuFGManager_ABFG* m, ZuImage* codes) {
  if (!isBound(m) || !codes) return ZU_RESULT_NULL;
  ZuImage* smoothed = nullptr;
  const zuEngineResult r = zuCommonStorage_GetSmoothedColorImage(m->allData, &smoothed);
  if (r != ZU_RESULT_OK) return r;
  return zuFGManager_ABFG_TextureCodesFrom(smoothed, codes);
}

// ---- codeword update ----

zuEngineResult zuFGManager_ABFG_UpdateModel(zuFGManager_ABFG* m, const ZuImage* colour,
                                            const ZuImage* codes, zuABFGRecordGrid* grid,
                                            int learning) {
  if (!isBound(m) || !colour || !grid) return ZU_RESULT_NULL;
  const int w = grid->width, h = grid->height;
  if (!isImage(colour, w, h, IPL_DEPTH_8U, 3) || !isImage(m->classMap, w, h, IPL_DEPTH_8U, 1) ||
      (codes && !isImage(codes, w, h, IPL_DEPTH_16U, 1)))
    return ZU_RESULT_BAD_ARG;
  int decay = 0, shrink = 0;
  // Each timer restarts when it fires, so about every 8 seconds one call lowers the hit counters
  // and one narrows the tolerances.
  if (since(m, m->decayTimerMs) > 8000) {
    decay = 1;
    m->decayTimerMs = now(m);
  }
  if (since(m, m->toleranceTimerMs) >= 8000) {
    shrink = 1;
    m->toleranceTimerMs = now(m);
  }
  // The vector update cannot learn: it creates codewords with flags 0, while learning marks them
  // as background. Its loader also reads codes without a null check.
  const bool vector = !learning && codes && zuSimd_IsActive();
  const int groups = groupsPerRow(grid);
  for (int y = 0; y < h; ++y) {
    const uint8_t* c = row8(colour, y);
    const uint16_t* code = codes ? row16(codes, y) : nullptr;
    uint8_t* cls = row8(m->classMap, y);
    for (int gx = 0; gx < groups; ++gx) {
      zuABFGGroup* g = groupAt(grid, y, gx);
      const int x0 = gx * kZuABFGLanes, lanes = lanesInside(w, gx);
      zuABFGSample sample;
      // A group cut by the right edge takes the plain loader, which zeroes the outside lanes; the
      // vector one reads a whole group and would run past the row's last pixel.
      if (vector && lanes == kZuABFGLanes)
        zuFGManager_ABFG_LoadGroupNeon(&sample, c + 3 * x0, code + x0);
      else
        zuFGManager_ABFG_LoadGroup(&sample, c + 3 * x0, code ? code + x0 : nullptr, lanes);
      uint8_t classes[kZuABFGLanes];
      if (vector)
        zuFGManager_ABFG_UpdateGroupNeon(m, m->frameIntervalMs, &sample, g, shrink, decay, classes);
      else
        zuFGManager_ABFG_UpdateGroup(m, m->frameIntervalMs, &sample, g, shrink, decay, classes,
                                     learning);
      // Lanes outside the image are updated too, but their classes must not reach the map.
      if (lanes > 0) std::memcpy(cls + x0, classes, static_cast<size_t>(lanes));
    }
  }
  return ZU_RESULT_OK;
}

// ---- maintenance ----

zuEngineResult zuFGManager_ABFG_MaintainModel(zuFGManager_ABFG* m, zuABFGRecordGrid* grid) {
  if (!isBound(m) || !grid) return ZU_RESULT_NULL;
  if (!m->learned) return ZU_RESULT_OK;
  // Directly after learning the pass runs at once; otherwise 1000 ms must have passed.
  if (!m->justLearned) {
    if (since(m, m->maintainTimerMs) < 1000) return ZU_RESULT_OK;
    m->maintainTimerMs = now(m);
  }
  const zuInputData* s = m->allData->inputData;
  const uint32_t L = zuFGManager_ABFG_LearnTime(s);
  // Codeword times count units of 8 ms, hence the shifts by 3. A speed of 10 gives 10000 >> 3 =
  // 1250 units, which is ten seconds.
  const uint64_t S = (1000ULL * static_cast<uint64_t>(std::max(0, s->bgLearnStatObjsSpeed))) >> 3;
  const uint32_t transition = zuFGManager_ABFG_TransitionTime(s) >> 3;
  const bool early = zuFGManager_ABFG_GetLearnElapsed(m) < zuFGManager_ABFG_EarlyPhase(s);
  const int w = grid->width, h = grid->height, groups = groupsPerRow(grid);
  if (!m->justLearned && early) {
    for (int y = 0; y < h; ++y) {
      uint8_t* st = row8(m->stableMask, y);
      uint8_t* un = row8(m->unstableMask, y);
      const uint8_t* in = row8(m->instabilityMask, y);
      const uint8_t* pr = row8(m->presenceMask, y);
      for (int x = 0; x < w; ++x) {
        st[x] = un[x] = 0;
        if (in[x] == 0 && pr[x] != 0) continue;
        const zuABFGGroup* g = groupAt(grid, y, x / kZuABFGLanes);
        if (g->stability[x % kZuABFGLanes] > (L >> 3))
          st[x] = 1;
        else
          un[x] = 1;
      }
    }
    zuEngineResult r = zuGrid_Process(m->stableGrid, m->stableMask);
    if (r == ZU_RESULT_OK) r = zuGrid_Process(m->unstableGrid, m->unstableMask);
    if (r != ZU_RESULT_OK) return r;
  }
  const ZuImage* stable = gridImage(m->stableGrid);
  const ZuImage* unstable = gridImage(m->unstableGrid);
  const int cell = m->cellSize, area = cell * cell;
  for (int y = 0; y < h; ++y) {
    const uint8_t* persistent = row8(m->persistentMask, y);
    for (int gx = 0; gx < groups; ++gx) {
      zuABFGGroup* g = groupAt(grid, y, gx);
      zuABFGCodeword& cc = g->currentCopy;
      for (int l = 0; l < lanesInside(w, gx); ++l) {
        const int x = gx * kZuABFGLanes + l;
        if (m->justLearned) {
          // A lane whose longest matched time is under 5/6 of the learning time gets no background
          // here. With L = 12000 the bar is 1500 * 5 / 6 = 1250 units, and in a lane that passes,
          // codewords with at least 12000 >> 4 = 750 units are promoted.
          if (g->maxMatchedTime[l] < ((L >> 3) * 5) / 6) continue;
          for (int k = 0; k < g->count[l]; ++k)
            if (g->slots[k].matchedTime[l] >= (L >> 4)) {
              g->slots[k].flags[l] = 1;
              g->hasBackground[l] = 1;
            }
          // The copy needs the same mark as its slot, because purge stores the copy over the slot
          // and would otherwise erase the flag.
          if (cc.matchedTime[l] >= (L >> 4)) {
            cc.flags[l] = 1;
            g->hasBackground[l] = 1;
          }
          if (g->hasBackground[l]) purge(m, g, l);
          continue;
        }
        bool cellPromote = false;
        if (early && !g->hasBackground[l] && persistent[x] == 0) {
          const int a = row16(stable, y / cell)[x / cell], b = row16(unstable, y / cell)[x / cell];
          // The stable share must beat the unstable one and exceed 80 percent, rounded down. With
          // 8 x 8 cells, 52 gives 5200 / 64 = 81 and passes, while 51 gives 79 and fails.
          if (b < a && 100 * a / area > 80) {
            cc.flags[l] |= 1;
            cellPromote = true;
          }
        }
        bool promoted = cellPromote;
        // Promotion by time needs both the codeword and the pixel's stability to reach S. It keeps
        // the lane's other codewords, whereas promotion by cell purges those that are not
        // background.
        if (!(cc.flags[l] & 1) && cc.matchedTime[l] >= S && g->stability[l] >= S) {
          cc.flags[l] |= 1;
          promoted = true;
        }
        // While bit 2 is set, ReindexRecord does not count the codeword as background, so clearing
        // the bit calls for a re-index. That call also stores the changed copy in its slot.
        if ((cc.flags[l] & 2) && cc.matchedTime[l] >= transition) {
          cc.flags[l] &= static_cast<uint8_t>(~2u);
          if (cellPromote)
            purge(m, g, l);
          else
            zuFGManager_ABFG_ReindexRecord(m, g);
        } else if (cellPromote) {
          purge(m, g, l);
        } else if (promoted) {
          zuFGManager_ABFG_ReindexRecord(m, g);
        }
      }
    }
  }
  return ZU_RESULT_OK;
}

// ---- pruning ----

void zuFGManager_ABFG_PruneRecord(const zuFGManager_ABFG* m, zuABFGGroup* g, int mode) {
  const zuInputData* s = m->allData->inputData;
  // In milliseconds, so idle units are multiplied by 8 below: a speed of 10 gives 20000, reached
  // at 2500 units.
  const uint64_t idleLimitAll = 2000ULL * static_cast<uint64_t>(std::max(0, s->bgLearnStatObjsSpeed));
  const uint32_t transition = zuFGManager_ABFG_TransitionTime(s) >> 3;
  bool deleted = false;
  for (int l = 0; l < kZuABFGLanes; ++l) writeBack(g, l);
  for (int l = 0; l < kZuABFGLanes; ++l) {
    if (mode == 0) {
      // The last remaining codeword is kept however idle it is, so these tests cannot empty a
      // lane.
      for (int k = 0; k < g->count[l] && g->count[l] > 1;) {
        const zuABFGCodeword& w = g->slots[k];
        const uint32_t idle = w.idleTime[l], matched = w.matchedTime[l];
        bool del;
        if (8ULL * idle >= idleLimitAll) {
          del = true;
        } else if (w.flags[l] & 3) {
          del = (w.flags[l] & 2) && idle >= transition;
        } else {
          // 125 units make one second, so q is the stability in seconds. The steadier the pixel,
          // the sooner a rarely matched codeword goes: st = 1250 gives q = 10, and it is deleted
          // when idle for more than 625 units and matched for less than 125. The fixed limits for
          // short stability also avoid dividing by zero.
          const uint32_t st = g->stability[l], q = st / 125;
          const uint32_t idleLimit = st > 249 ? 6250 / q : 6250;
          const uint32_t minMatched = st > 249 ? (100 * q) >> 3 : 12;
          del = idle > idleLimit && matched < minMatched;
        }
        if (del) {
          zuFGManager_ABFG_DeleteCodeword(g, l, k);
          deleted = true;
        } else {
          ++k;
        }
      }
    }
    // A full lane gives up one codeword in either mode, which leaves UpdateGroup a free slot for
    // the next unknown colour.
    if (g->count[l] == kZuABFGSlots) {
      int worst = 0;
      int64_t worstScore = -1;
      for (int k = 0; k < kZuABFGSlots; ++k) {
        zuABFGCodeword& w = g->slots[k];
        // The tolerance saturates at 255 so it stays a byte for the vector paths.
        w.tolerance[l] = static_cast<int16_t>(std::min(w.tolerance[l] + 1, 255));
        // Long idle and short matched times score high. Idle 99 and matched 9 give 100000 / 10 =
        // 10000, halved to 5000 for plain background, which favours keeping it. On equal scores
        // the lower slot goes.
        int64_t score = (static_cast<int64_t>(w.idleTime[l]) * 1000 + 1000) / (w.matchedTime[l] + 1);
        if (w.flags[l] == 1) score >>= 1;
        if (score > worstScore) {
          worstScore = score;
          worst = k;
        }
      }
      zuFGManager_ABFG_DeleteCodeword(g, l, worst);
      deleted = true;
    }
  }
  // Deleting leaves the dominant and background indexes stale, so they are rebuilt once for the
  // whole group.
  if (deleted) zuFGManager_ABFG_ReindexRecord(m, g);
}

zuEngineResult zuFGManager_ABFG_PruneModel(zuFGManager_ABFG* m, zuABFGRecordGrid* grid) {
  if (!isBound(m) || !grid) return ZU_RESULT_NULL;
  int mode = 1;
  // Mode 0 adds the idle tests; calls in between just evict from full lanes.
  if (since(m, m->pruneTimerMs) >= 2000) {
    mode = 0;
    m->pruneTimerMs = now(m);
  }
  const size_t records = static_cast<size_t>(groupsPerRow(grid)) * grid->height;
  for (size_t i = 0; i < records; ++i) zuFGManager_ABFG_PruneRecord(m, &grid->records[i], mode);
  return ZU_RESULT_OK;
}

// ---- background colour image ----

zuEngineResult zuFGManager_ABFG_UpdateBackgroundImage(zuFGManager_ABFG* m,
                                                      zuABFGRecordGrid* grid, ZuImage* image) {
  if (!isBound(m) || !grid || !image) return ZU_RESULT_NULL;
  const int w = grid->width, h = grid->height;
  if (!isImage(image, w, h, IPL_DEPTH_8U, 3)) return ZU_RESULT_BAD_ARG;
  // Until learning is done the image is redrawn on every call, afterwards once more than 8 seconds
  // have passed. Otherwise it keeps its content.
  if (!(since(m, m->backgroundTimerMs) > 8000 || !m->learned)) return ZU_RESULT_OK;
  m->backgroundTimerMs = now(m);
  for (int y = 0; y < h; ++y) {
    uint8_t* d = row8(image, y);
    for (int x = 0; x < w; ++x) {
      const zuABFGGroup* g = groupAt(grid, y, x / kZuABFGLanes);
      const int l = x % kZuABFGLanes;
      // Background comes first, then the codeword matched longest. A lane with neither index falls
      // back to the working copy, so no negative slot index is used.
      const int k = g->lastBackground[l] >= 0 ? g->lastBackground[l] : g->dominant[l];
      const zuABFGCodeword& w0 = k >= 0 ? g->slots[k] : g->currentCopy;
      d[3 * x] = w0.c0[l];
      d[3 * x + 1] = w0.c1[l];
      d[3 * x + 2] = w0.c2[l];
    }
  }
  return ZU_RESULT_OK;
}
