// The adaptive model's per-group codebook kernels in their plain form: the texture codes of a
// row, the sample of a group and the group update. The NEON twins sit in
// zuFGManager_ABFG_Codebook_rows_neon.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FGExtractors/zuFGManager_ABFG.h"
#include "FGExtractors/zuFGManager_ABFG_Internal.h"

using zu_abfg::copyCodewordLane;

namespace {

// Neighbour offsets (row, column) of the code bits 0..15.
constexpr int kNeighbours[16][2] = {{-2, -2}, {-2, 0}, {-2, 2}, {-1, -1}, {-1, 0}, {-1, 1},
                                    {0, -2},  {0, -1}, {0, 1},  {0, 2},   {1, -1}, {1, 0},
                                    {1, 1},   {2, -2}, {2, 0},  {2, 2}};

// Times stop at 65535 instead of wrapping, so a very old codeword cannot look fresh: 65530 + 10
// gives 65535. The sum is formed in 32 bits and cannot overflow for 16-bit inputs.
uint16_t addSat16(uint32_t a, uint32_t b) { return static_cast<uint16_t>(std::min<uint32_t>(a + b, 65535)); }

}  // namespace

int zuFGManager_ABFG_PopCount16(uint16_t v) {
  int n = 0;
  // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 1011 takes three
  // turns, and 0 takes none.
  for (; v; v &= static_cast<uint16_t>(v - 1)) ++n;
  return n;
}

// Sets bit k where neighbour k differs from the centre by at least t: with t = 10, centre 100 and
// neighbour 90 set it. Bits are added to out, so the caller clears it first and can merge several
// planes. x0 must be at least 2, and the last column coded is w - 3.
void zuFGManager_ABFG_TextureCodesRow(const uint8_t* const rows[5], int x0, int w, int t,
                                      uint16_t* out) {
  // One neighbour at a time over the row: branch-free inner loops the compiler vectorises.
  const uint8_t* c = rows[2];
  for (int k = 0; k < 16; ++k) {
    const uint8_t* n = rows[2 + kNeighbours[k][0]] + kNeighbours[k][1];
    const uint16_t bit = static_cast<uint16_t>(1u << k);
    for (int x = x0; x <= w - 3; ++x) {
      const int d = n[x] > c[x] ? n[x] - c[x] : c[x] - n[x];
      out[x] = static_cast<uint16_t>(out[x] | (d >= t ? bit : 0));
    }
  }
}

void zuFGManager_ABFG_LoadGroup(zuABFGSample* s, const uint8_t* colour, const uint16_t* codes,
                                int lanes) {
  // Lanes past the image edge keep colour and code 0, so the update has defined input for the
  // whole group.
  std::memset(s, 0, sizeof(*s));
  for (int l = 0; l < lanes; ++l) {
    s->c0[l] = colour[3 * l];
    s->c1[l] = colour[3 * l + 1];
    s->c2[l] = colour[3 * l + 2];
    s->code[l] = codes ? codes[l] : 0;
  }
}

// Fills the hole with the last codeword, so slots 0 to count - 1 stay dense: deleting slot 0 of
// three moves slot 2 there and leaves two. k must be below the count. Only the current index is
// touched here, and only when a deleted slot is refilled, so callers run ReindexRecord when they
// have finished deleting.
void zuFGManager_ABFG_DeleteCodeword(zuABFGGroup* g, int l, int k) {
  const int last = g->count[l] - 1;
  if (k != last) {
    copyCodewordLane(g->slots[k], g->slots[last], l);
    if (g->current[l] == k) g->current[l] = -1;
  }
  zuABFGCodeword zero{};
  copyCodewordLane(g->slots[last], zero, l);
  g->count[l] = static_cast<int8_t>(last);
}

zuEngineResult zuFGManager_ABFG_UpdateGroup(const zuFGManager_ABFG* m, uint32_t intervalMs,
                                            const zuABFGSample* s, zuABFGGroup* g, int shrink,
                                            int decay, uint8_t* classes, int learning) {
  if (!m || !m->allData || !s || !g || !classes) return ZU_RESULT_NULL;
  const zuInputData* in = m->allData->inputData;
  const int minT = zuFGManager_ABFG_MinTolerance(in), maxT = zuFGManager_ABFG_MaxTolerance(in);
  // Time advances in units of 8 ms, 40 ms being 5. A frame shorter than 8 ms still counts as 1, or
  // idle times would stand still.
  uint32_t dt = (intervalMs >> 3) & 0xFFFFu;
  if (dt == 0) dt = 1;
  zuABFGCodeword& cc = g->currentCopy;
  zuABFGCodeword& pc = g->previousCopy;
  for (int l = 0; l < kZuABFGLanes; ++l) {
    classes[l] = 0;
    const int count = g->count[l];
    g->previous[l] = g->current[l];
    copyCodewordLane(pc, cc, l);
    // Match: the first codeword whose colour lies strictly inside its tolerance.
    int match = -1;
    // Strict comparison: with a tolerance of 10 a difference of 9 matches and 10 does not. Slot
    // order decides between several fitting codewords.
    for (int k = 0; k < count; ++k) {
      const zuABFGCodeword& w = g->slots[k];
      const int tol = w.tolerance[l];
      if (std::abs(s->c0[l] - w.c0[l]) < tol && std::abs(s->c1[l] - w.c1[l]) < tol &&
          std::abs(s->c2[l] - w.c2[l]) < tol) {
        match = k;
        break;
      }
    }
    if (match >= 0) {
      g->current[l] = static_cast<int8_t>(match);
      // Copied before the idle times grow, so cc still shows whether the codeword was missed in an
      // earlier frame.
      copyCodewordLane(cc, g->slots[match], l);
    }
    for (int k = 0; k < count; ++k)
      g->slots[k].idleTime[l] = addSat16(g->slots[k].idleTime[l], dt);
    bool rematched = false;
    if (match >= 0) {
      // Non-zero idle time means the codeword went unmatched for a while and has now returned; an
      // unbroken run does not add hits.
      if (cc.idleTime[l] != 0) {
        rematched = true;
        g->modelChanged[l] = 1;
        cc.hits[l] = static_cast<uint16_t>(std::min(cc.hits[l] + 1, 254));
        g->maxHits[l] = std::max(g->maxHits[l], cc.hits[l]);
      }
      cc.matchedTime[l] = addSat16(cc.matchedTime[l], dt);
      cc.idleTime[l] = 0;
      if (s->code[l] == 0) cc.code[l] = 0;
      // On equal matched time the codeword seen now becomes dominant.
      if (g->dominant[l] == -1 || g->maxMatchedTime[l] <= cc.matchedTime[l]) {
        g->maxMatchedTime[l] = cc.matchedTime[l];
        g->dominant[l] = g->current[l];
      }
      // Overwrites the idle time just added to the matched slot with 0.
      copyCodewordLane(g->slots[match], cc, l);
      if ((cc.flags[l] & 3) == 1) g->lastBackground[l] = g->current[l];
    }
    if (shrink)
      for (int k = 0; k < count; ++k)
        g->slots[k].tolerance[l] =
            static_cast<int16_t>(std::max(g->slots[k].tolerance[l] - 1, minT));
    if (decay)
      for (int k = 0; k < count; ++k)
        g->slots[k].hits[l] = static_cast<uint16_t>(std::max(g->slots[k].hits[l] - 1, 0));
    const int cur = g->current[l], prev = g->previous[l];
    // The slots may have shrunk or decayed since the copies were taken, so both are refreshed.
    if (cur >= 0) copyCodewordLane(cc, g->slots[cur], l);
    if (prev >= 0) copyCodewordLane(pc, g->slots[prev], l);
    if (decay) g->maxHits[l] = static_cast<uint16_t>(std::max(g->maxHits[l] - 1, 0));
    // A codeword that was lost, or left for a returning one, was probably too narrow, so the
    // previous one widens by 1 up to maxT.
    if ((rematched || match < 0) && prev >= 0) {
      const int16_t t = static_cast<int16_t>(std::min(pc.tolerance[l] + 1, maxT));
      pc.tolerance[l] = t;
      g->slots[prev].tolerance[l] = t;
    }
    if (match < 0) {
      g->modelChanged[l] = 1;
      // Without a free slot the sample is not stored and the old current codeword stays. A new one
      // starts midway between the limits: 10 and 31 give 20.
      if (count < kZuABFGSlots) {
        zuABFGCodeword& w = g->slots[count];
        w.code[l] = s->code[l];
        w.c0[l] = s->c0[l];
        w.c1[l] = s->c1[l];
        w.c2[l] = s->c2[l];
        w.tolerance[l] = static_cast<int16_t>((minT + maxT) >> 1);
        w.matchedTime[l] = w.idleTime[l] = w.hits[l] = 0;
        w.flags[l] = learning ? 1 : 0;
        g->current[l] = static_cast<int8_t>(count);
        copyCodewordLane(cc, w, l);
        g->count[l] = static_cast<int8_t>(count + 1);
        if (count == 0) {
          g->dominant[l] = g->current[l];
          g->maxMatchedTime[l] = 0;
          g->maxHits[l] = 0;
        }
      }
    }
    // The pixel's class code.
    uint8_t cls = 0;
    // A match gives 0, or 1 if more than 4 texture bits changed since the previous codeword.
    // Closeness to a plain background codeword, at most 4 differing bits, overrides both with 16.
    if (match >= 0 || learning) {
      if (prev >= 0 && zuFGManager_ABFG_PopCount16(static_cast<uint16_t>(pc.code[l] ^ cc.code[l])) > 4)
        cls = 1;
      for (int k = 0; k < g->count[l]; ++k)
        if (g->slots[k].flags[l] == 1 &&
            zuFGManager_ABFG_PopCount16(static_cast<uint16_t>(cc.code[l] ^ g->slots[k].code[l])) < 5) {
          cls = 16;
          break;
        }
    } else {
      // Without a match, 2 means the texture stayed within 4 bits of the previous codeword, and 4
      // means it changed or there was none.
      cls = prev >= 0 &&
                    zuFGManager_ABFG_PopCount16(static_cast<uint16_t>(pc.code[l] ^ cc.code[l])) < 5
                ? 2
                : 4;
    }
    classes[l] = cls;
    // When the previous and current codeword share a slot, the widening above reached the slot but
    // not cc.
    if (g->current[l] >= 0) copyCodewordLane(cc, g->slots[g->current[l]], l);
  }
  return ZU_RESULT_OK;
}

// Rebuilds the lane indexes and maxima from the slots; needed after deletions and flag changes.
void zuFGManager_ABFG_ReindexRecord(const zuFGManager_ABFG*, zuABFGGroup* g) {
  zuABFGCodeword& cc = g->currentCopy;
  const zuABFGCodeword zero{};
  for (int l = 0; l < kZuABFGLanes; ++l) {
    const int count = g->count[l];
    g->hasBackground[l] = 0;
    g->lastBackground[l] = -1;
    // Stores changes made on the working copy before it is cleared. An index at or past the count
    // is left over from a deletion and must not be written.
    if (g->current[l] >= 0 && g->current[l] < count) copyCodewordLane(g->slots[g->current[l]], cc, l);
    copyCodewordLane(cc, zero, l);
    int cur = -1, dom = -1, last = -1;
    uint16_t maxHits = 0;
    for (int k = 0; k < count; ++k) {
      const zuABFGCodeword& w = g->slots[k];
      const uint16_t idle = w.idleTime[l], matched = w.matchedTime[l];
      // Least idle wins and the lower slot takes ties. Dominance goes to the longest matched time,
      // then to the smaller idle time, then to the later slot.
      if (cur < 0 || idle < g->slots[cur].idleTime[l]) cur = k;
      if (dom < 0 || matched > g->slots[dom].matchedTime[l] ||
          (matched == g->slots[dom].matchedTime[l] && idle <= g->slots[dom].idleTime[l]))
        dom = k;
      maxHits = std::max(maxHits, w.hits[l]);
      if ((w.flags[l] & 3) == 1 && (last < 0 || idle < g->slots[last].idleTime[l])) last = k;
    }
    g->current[l] = static_cast<int8_t>(cur);
    if (cur >= 0) copyCodewordLane(cc, g->slots[cur], l);
    g->dominant[l] = static_cast<int8_t>(dom);
    g->maxMatchedTime[l] = dom >= 0 ? g->slots[dom].matchedTime[l] : 0;
    g->maxHits[l] = maxHits;
    g->lastBackground[l] = static_cast<int8_t>(last);
    g->hasBackground[l] = last >= 0 ? 1 : 0;
  }
}
