// NEON twins of the adaptive model's codebook kernels: the texture codes of one colour plane and
// the sample of a whole group. Both give the plain kernels' results bit for bit; without NEON
// they are the plain kernels.
#include <cstring>

#include "FGExtractors/zuFGManager_ABFG.h"
#include "zu_core/zu_simd.h"

#if ZU_HAVE_NEON
#include <arm_neon.h>
#endif

#if ZU_HAVE_NEON
namespace {

// Codes 16 pixels and updates 16 codebook lanes at a time. Branches of the plain update become
// masks of all ones or zeros, and results are blended into the lanes a mask selects. The group
// update loads the lane fields, runs its numbered stages over the slots and the two working
// copies, and stores the fields last. Stage order matters: a match is copied before the slots age,
// and the copies are refreshed after tolerances shrink. This neighbour table must keep the plain
// table's order, because the plain row function finishes each row.
constexpr int kNeighbours[16][2] = {{-2, -2}, {-2, 0}, {-2, 2}, {-1, -1}, {-1, 0}, {-1, 1},
                                    {0, -2},  {0, -1}, {0, 1},  {0, 2},   {1, -1}, {1, 0},
                                    {1, 1},   {2, -2}, {2, 0},  {2, 2}};

}  // namespace
#endif

// Adds one plane's bits to codes, so the caller clears codes once and then passes the planes in
// turn. Rows closer than two to the top or bottom are skipped, as their neighbours would lie
// outside the image.
void zuFGManager_ABFG_TextureCodesNeon(const ZuImage* plane, ZuImage* codes, int t) {
  const int w = plane->width, h = plane->height;
  for (int y = 2; y <= h - 3; ++y) {
    const uint8_t* rows[5];
    for (int k = 0; k < 5; ++k)
      rows[k] = reinterpret_cast<const uint8_t*>(plane->imageData) + (y - 2 + k) * plane->widthStep;
    uint16_t* out = reinterpret_cast<uint16_t*>(codes->imageData + y * codes->widthStep);
    int x = 2;
#if ZU_HAVE_NEON
    // Whole blocks of 16 codes whose neighbours all lie inside the row.
    const uint8x16_t vt = vdupq_n_u8(static_cast<uint8_t>(t));
    // The furthest neighbour read is at x + 15 + 2, which this bound keeps at or below w - 1. With
    // w = 40 the blocks start at 2 and 18, and columns 34 to 37 are left for the plain row
    // function.
    for (; x + 15 <= w - 3; x += 16) {
      const uint8x16_t c = vld1q_u8(rows[2] + x);
      uint8x16_t lo = vdupq_n_u8(0), hi = vdupq_n_u8(0);
      // Bits 0 to 7 gather in lo and bits 8 to 15 in hi, since a byte lane holds only eight of
      // them.
      for (int k = 0; k < 16; ++k) {
        const uint8x16_t n = vld1q_u8(rows[2 + kNeighbours[k][0]] + x + kNeighbours[k][1]);
        const uint8x16_t set = vcgeq_u8(vabdq_u8(n, c), vt);
        if (k < 8)
          lo = vorrq_u8(lo, vandq_u8(set, vdupq_n_u8(static_cast<uint8_t>(1u << k))));
        else
          hi = vorrq_u8(hi, vandq_u8(set, vdupq_n_u8(static_cast<uint8_t>(1u << (k - 8)))));
      }
      // Interleaving puts each lo byte below its hi byte, which forms the 16-bit codes.
      const uint8x16x2_t z = vzipq_u8(lo, hi);
      vst1q_u16(out + x, vorrq_u16(vld1q_u16(out + x), vreinterpretq_u16_u8(z.val[0])));
      vst1q_u16(out + x + 8, vorrq_u16(vld1q_u16(out + x + 8), vreinterpretq_u16_u8(z.val[1])));
    }
#endif
    // Continues at the first column the blocks did not cover.
    zuFGManager_ABFG_TextureCodesRow(rows, x, w, t, out);
  }
}

#if ZU_HAVE_NEON
namespace {

// 16 lanes of a 16-bit field.
struct U16x16 {
  uint16x8_t lo, hi;
};
U16x16 load16(const uint16_t* p) { return {vld1q_u16(p), vld1q_u16(p + 8)}; }
void store16(uint16_t* p, U16x16 v) {
  vst1q_u16(p, v.lo);
  vst1q_u16(p + 8, v.hi);
}
// An 8-bit lane mask widened to 16 bits.
U16x16 widen(uint8x16_t m) {
  // Sign extension turns 0xFF into 0xFFFF, so a set lane stays all ones.
  return {vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vget_low_u8(m)))),
          vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vget_high_u8(m))))};
}
// Takes a where the mask is set and b elsewhere.
U16x16 select(U16x16 m, U16x16 a, U16x16 b) { return {vbslq_u16(m.lo, a.lo, b.lo), vbslq_u16(m.hi, a.hi, b.hi)}; }
// Keeps the low byte of each lane, which is enough for masks and for values up to 255.
uint8x16_t narrow(U16x16 m) { return vcombine_u8(vmovn_u16(m.lo), vmovn_u16(m.hi)); }
// Set bits of every 16-bit lane.
U16x16 popcount(U16x16 v) {
  // Counts bits per byte, then adds the two bytes of a lane: 0x0F03 gives 4 + 2 = 6.
  return {vpaddlq_u8(vcntq_u8(vreinterpretq_u8_u16(v.lo))), vpaddlq_u8(vcntq_u8(vreinterpretq_u8_u16(v.hi)))};
}
// Marks lanes where a and b differ in more than n bits. With n = 4 the inverse mask means fewer
// than 5, the plain kernel's other test.
uint8x16_t popcountAbove(U16x16 a, U16x16 b, int n) {
  const U16x16 c = popcount({veorq_u16(a.lo, b.lo), veorq_u16(a.hi, b.hi)});
  return narrow({vcgtq_u16(c.lo, vdupq_n_u16(static_cast<uint16_t>(n))),
                 vcgtq_u16(c.hi, vdupq_n_u16(static_cast<uint16_t>(n)))});
}
// Each pairwise step halves the candidates, from 16 to 8, 4, 2 and 1.
int maxLane(int8x16_t v) {
  int8x8_t m = vpmax_s8(vget_low_s8(v), vget_high_s8(v));
  m = vpmax_s8(m, m);
  m = vpmax_s8(m, m);
  m = vpmax_s8(m, m);
  return vget_lane_s8(m, 0);
}
bool anyLane(uint8x16_t m) {
  const uint64x2_t v = vreinterpretq_u64_u8(m);
  return (vgetq_lane_u64(v, 0) | vgetq_lane_u64(v, 1)) != 0;
}

// The lanes of codeword src selected by m move into dst.
void selectCodeword(uint8x16_t m, const zuABFGCodeword& src, zuABFGCodeword& dst) {
  // The byte mask serves colours and flags; the 16-bit fields need it widened. Lanes outside the
  // mask keep what dst held.
  const U16x16 w = widen(m);
  store16(dst.code, select(w, load16(src.code), load16(dst.code)));
  vst1q_u8(dst.c0, vbslq_u8(m, vld1q_u8(src.c0), vld1q_u8(dst.c0)));
  vst1q_u8(dst.c1, vbslq_u8(m, vld1q_u8(src.c1), vld1q_u8(dst.c1)));
  vst1q_u8(dst.c2, vbslq_u8(m, vld1q_u8(src.c2), vld1q_u8(dst.c2)));
  store16(dst.matchedTime, select(w, load16(src.matchedTime), load16(dst.matchedTime)));
  store16(dst.idleTime, select(w, load16(src.idleTime), load16(dst.idleTime)));
  store16(dst.hits, select(w, load16(src.hits), load16(dst.hits)));
  // Blending only moves bits, so the signed tolerances can pass through the unsigned helpers.
  store16(reinterpret_cast<uint16_t*>(dst.tolerance),
          select(w, load16(reinterpret_cast<const uint16_t*>(src.tolerance)),
                 load16(reinterpret_cast<const uint16_t*>(dst.tolerance))));
  vst1q_u8(dst.flags, vbslq_u8(m, vld1q_u8(src.flags), vld1q_u8(dst.flags)));
}

// dst takes, in every lane whose index is valid (0 .. slots-1), the codeword of that index.
void gather(const zuABFGGroup* g, int8x16_t index, int slots, zuABFGCodeword& dst) {
  // An index of -1 equals no k, so such a lane leaves dst as it was.
  for (int k = 0; k < slots; ++k)
    selectCodeword(vceqq_s8(index, vdupq_n_s8(static_cast<int8_t>(k))), g->slots[k], dst);
}

// The codeword lanes of src go into the slots their index names.
void scatter(zuABFGGroup* g, uint8x16_t m, int8x16_t index, int slots, const zuABFGCodeword& src) {
  for (int k = 0; k < slots; ++k)
    selectCodeword(vandq_u8(m, vceqq_s8(index, vdupq_n_s8(static_cast<int8_t>(k)))), src, g->slots[k]);
}

}  // namespace
#endif  // ZU_HAVE_NEON

// Has no learning mode, so new codewords start with flags 0. The pointers are used unchecked and
// must be valid.
void zuFGManager_ABFG_UpdateGroupNeon(const zuFGManager_ABFG* m, uint32_t intervalMs,
                                      const zuABFGSample* s, zuABFGGroup* g, int shrink,
                                      int decay, uint8_t* classes) {
#if ZU_HAVE_NEON
  const zuInputData* in = m->allData->inputData;
  const int minT = zuFGManager_ABFG_MinTolerance(in), maxT = zuFGManager_ABFG_MaxTolerance(in);
  uint32_t dtw = (intervalMs >> 3) & 0xFFFFu;
  const uint16x8_t dt = vdupq_n_u16(static_cast<uint16_t>(dtw == 0 ? 1 : dtw));
  const int8x16_t none = vdupq_n_s8(-1);
  zuABFGCodeword& cc = g->currentCopy;
  zuABFGCodeword& pc = g->previousCopy;
  const int8x16_t count = vld1q_s8(g->count);
  // Loops over existing codewords can stop at the fullest lane's count.
  const int slots = maxLane(count);
  int8x16_t current = vld1q_s8(g->current);
  const int8x16_t previous = current;
  vst1q_s8(g->previous, previous);
  // Lanes without a previous codeword keep this copy, because the later gather skips them.
  pc = cc;
  // 1. Match: the first slot whose colour lies strictly inside its tolerance, in every lane.
  const uint8x16_t sc0 = vld1q_u8(s->c0), sc1 = vld1q_u8(s->c1), sc2 = vld1q_u8(s->c2);
  uint8x16_t matched = vdupq_n_u8(0);
  for (int k = 0; k < slots; ++k) {
    const zuABFGCodeword& w = g->slots[k];
    // Narrowing drops the high byte, so tolerances have to stay within 0 to 255.
    const uint8x16_t tol = narrow(load16(reinterpret_cast<const uint16_t*>(w.tolerance)));
    // Lanes with fewer codewords must ignore slot k: shrinking runs over unused slots as well and
    // can leave a tolerance there.
    uint8x16_t hit = vcgtq_s8(count, vdupq_n_s8(static_cast<int8_t>(k)));
    hit = vandq_u8(hit, vcltq_u8(vabdq_u8(sc0, vld1q_u8(w.c0)), tol));
    hit = vandq_u8(hit, vcltq_u8(vabdq_u8(sc1, vld1q_u8(w.c1)), tol));
    hit = vandq_u8(hit, vcltq_u8(vabdq_u8(sc2, vld1q_u8(w.c2)), tol));
    // Lanes already matched drop out, so the lowest fitting slot wins, as with the plain loop's
    // break.
    hit = vbicq_u8(hit, matched);
    current = vbslq_s8(hit, vdupq_n_s8(static_cast<int8_t>(k)), current);
    // Takes the codeword with its idle time from before this frame, which the re-found test in
    // stage 2 relies on.
    selectCodeword(hit, w, cc);
    matched = vorrq_u8(matched, hit);
  }
  const U16x16 matched16 = widen(matched);
  // 2. Idle time of every slot; the matched codeword's counters.
  for (int k = 0; k < kZuABFGSlots; ++k) {
    // Unused slots age too. This has no effect, since readers stop at the count and a new codeword
    // overwrites every field of its slot.
    U16x16 idle = load16(g->slots[k].idleTime);
    store16(g->slots[k].idleTime, {vqaddq_u16(idle.lo, dt), vqaddq_u16(idle.hi, dt)});
  }
  U16x16 idle = load16(cc.idleTime);
  // Testing a value against itself marks non-zero lanes: matched now, but idle before.
  const U16x16 rematched16 = {vandq_u16(matched16.lo, vtstq_u16(idle.lo, idle.lo)),
                              vandq_u16(matched16.hi, vtstq_u16(idle.hi, idle.hi))};
  const uint8x16_t rematched = narrow(rematched16);
  uint8x16_t changed = vbslq_u8(rematched, vdupq_n_u8(1), vld1q_u8(g->modelChanged));
  U16x16 hits = load16(cc.hits);
  // The cap of 254 is applied after adding 1, as in the plain kernel.
  const U16x16 more = {vminq_u16(vaddq_u16(hits.lo, vdupq_n_u16(1)), vdupq_n_u16(254)),
                       vminq_u16(vaddq_u16(hits.hi, vdupq_n_u16(1)), vdupq_n_u16(254))};
  hits = select(rematched16, more, hits);
  store16(cc.hits, hits);
  U16x16 maxHits = load16(g->maxHits);
  maxHits = select(rematched16, {vmaxq_u16(maxHits.lo, hits.lo), vmaxq_u16(maxHits.hi, hits.hi)}, maxHits);
  U16x16 mt = load16(cc.matchedTime);
  mt = select(matched16, {vqaddq_u16(mt.lo, dt), vqaddq_u16(mt.hi, dt)}, mt);
  store16(cc.matchedTime, mt);
  store16(cc.idleTime, select(matched16, {vdupq_n_u16(0), vdupq_n_u16(0)}, idle));
  const U16x16 sampleCode = load16(s->code);
  const U16x16 flat = {vceqq_u16(sampleCode.lo, vdupq_n_u16(0)), vceqq_u16(sampleCode.hi, vdupq_n_u16(0))};
  const U16x16 clear = {vandq_u16(flat.lo, matched16.lo), vandq_u16(flat.hi, matched16.hi)};
  store16(cc.code, select(clear, {vdupq_n_u16(0), vdupq_n_u16(0)}, load16(cc.code)));
  int8x16_t dominant = vld1q_s8(g->dominant);
  U16x16 maxMatched = load16(g->maxMatchedTime);
  const U16x16 beats = {vcleq_u16(maxMatched.lo, mt.lo), vcleq_u16(maxMatched.hi, mt.hi)};
  // A matched codeword takes over when there is no dominant one or its matched time is at least
  // the maximum.
  const uint8x16_t takeOver = vandq_u8(matched, vorrq_u8(vceqq_s8(dominant, none), narrow(beats)));
  maxMatched = select(widen(takeOver), mt, maxMatched);
  dominant = vbslq_s8(takeOver, current, dominant);
  // Stores the new counters, with idle time 0, over the slots aged above. It must come before
  // stage 3 so that shrinking and decay act on these values.
  scatter(g, matched, current, slots, cc);
  const uint8x16_t plainBackground = vceqq_u8(vandq_u8(vld1q_u8(cc.flags), vdupq_n_u8(3)), vdupq_n_u8(1));
  int8x16_t lastBackground = vbslq_s8(vandq_u8(matched, plainBackground), current, vld1q_s8(g->lastBackground));
  // 3. Shrink and decay, over every slot.
  if (shrink || decay) {
    const int16x8_t lowest = vdupq_n_s16(static_cast<int16_t>(minT));
    for (int k = 0; k < kZuABFGSlots; ++k) {
      zuABFGCodeword& w = g->slots[k];
      if (shrink)
        for (int h = 0; h < 16; h += 8)
          vst1q_s16(w.tolerance + h, vmaxq_s16(vsubq_s16(vld1q_s16(w.tolerance + h), vdupq_n_s16(1)), lowest));
      if (decay)
        for (int h = 0; h < 16; h += 8)
          vst1q_u16(w.hits + h, vqsubq_u16(vld1q_u16(w.hits + h), vdupq_n_u16(1)));
    }
  }
  // 4. Fresh copies of the current and the previous codeword.
  gather(g, current, slots, cc);
  gather(g, previous, slots, pc);
  if (decay) maxHits = {vqsubq_u16(maxHits.lo, vdupq_n_u16(1)), vqsubq_u16(maxHits.hi, vdupq_n_u16(1))};
  // 5. A lost or re-found codeword of the previous frame widens.
  const uint8x16_t hadPrevious = vcgeq_s8(previous, vdupq_n_s8(0));
  // Covers lanes that lost their codeword and lanes that returned to an idle one; a lane without a
  // previous codeword has nothing to widen.
  const uint8x16_t widenPrev = vandq_u8(hadPrevious, vorrq_u8(rematched, vmvnq_u8(matched)));
  {
    zuABFGCodeword wider = pc;
    for (int h = 0; h < 16; h += 8)
      vst1q_s16(wider.tolerance + h, vminq_s16(vaddq_s16(vld1q_s16(pc.tolerance + h), vdupq_n_s16(1)),
                                               vdupq_n_s16(static_cast<int16_t>(maxT))));
    const U16x16 w16 = widen(widenPrev);
    store16(reinterpret_cast<uint16_t*>(pc.tolerance),
            select(w16, load16(reinterpret_cast<const uint16_t*>(wider.tolerance)),
                   load16(reinterpret_cast<const uint16_t*>(pc.tolerance))));
    // The slot gets the same widened tolerance as pc, otherwise the change would vanish with the
    // copy.
    for (int k = 0; k < slots; ++k) {
      const U16x16 sel = widen(vandq_u8(widenPrev, vceqq_s8(previous, vdupq_n_s8(static_cast<int8_t>(k)))));
      uint16_t* t = reinterpret_cast<uint16_t*>(g->slots[k].tolerance);
      store16(t, select(sel, load16(reinterpret_cast<const uint16_t*>(wider.tolerance)), load16(t)));
    }
  }
  // 6. No match: a new codeword where the codebook has room.
  const uint8x16_t lost = vmvnq_u8(matched);
  changed = vbslq_u8(lost, vdupq_n_u8(1), changed);
  // Full lanes keep their current codeword and do not store the sample.
  const uint8x16_t room = vandq_u8(lost, vcltq_s8(count, vdupq_n_s8(kZuABFGSlots)));
  int8x16_t newCount = count;
  if (anyLane(room)) {
    zuABFGCodeword made;
    store16(made.code, sampleCode);
    vst1q_u8(made.c0, sc0);
    vst1q_u8(made.c1, sc1);
    vst1q_u8(made.c2, sc2);
    const uint16x8_t zero = vdupq_n_u16(0);
    store16(made.matchedTime, {zero, zero});
    store16(made.idleTime, {zero, zero});
    store16(made.hits, {zero, zero});
    const int16x8_t tol = vdupq_n_s16(static_cast<int16_t>((minT + maxT) >> 1));
    vst1q_s16(made.tolerance, tol);
    vst1q_s16(made.tolerance + 8, tol);
    vst1q_u8(made.flags, vdupq_n_u8(0));
    // The new index equals the old count and can lie one past the fullest lane, so the scatter
    // covers all slots: with counts up to 3, a new codeword may land in slot 3.
    scatter(g, room, count, kZuABFGSlots, made);
    selectCodeword(room, made, cc);
    current = vbslq_s8(room, count, current);
    newCount = vbslq_s8(room, vaddq_s8(count, vdupq_n_s8(1)), count);
    // The first codeword of an empty lane becomes dominant, and the lane's maxima restart at 0.
    const uint8x16_t first = vandq_u8(room, vceqq_s8(count, vdupq_n_s8(0)));
    dominant = vbslq_s8(first, current, dominant);
    const U16x16 first16 = widen(first);
    maxMatched = select(first16, {zero, zero}, maxMatched);
    maxHits = select(first16, {zero, zero}, maxHits);
  }
  // 7. Class codes.
  const U16x16 cCode = load16(cc.code), pCode = load16(pc.code);
  // Compares the codes after stage 6, so in a lane with a new codeword cCode is the sample's own
  // code.
  const uint8x16_t textureMoved = vandq_u8(hadPrevious, popcountAbove(pCode, cCode, 4));
  const uint8x16_t textureKept = vandq_u8(hadPrevious, vmvnq_u8(textureMoved));
  uint8x16_t nearBackground = vdupq_n_u8(0);
  // Counted again, because a codeword made in stage 6 may have raised the fullest lane.
  const int used = maxLane(newCount);
  for (int k = 0; k < used; ++k) {
    const zuABFGCodeword& w = g->slots[k];
    uint8x16_t hit = vcgtq_s8(newCount, vdupq_n_s8(static_cast<int8_t>(k)));
    // Flags must equal 1 exactly; a background codeword with a further bit set does not qualify.
    hit = vandq_u8(hit, vceqq_u8(vld1q_u8(w.flags), vdupq_n_u8(1)));
    hit = vandq_u8(hit, vmvnq_u8(popcountAbove(cCode, load16(w.code), 4)));
    nearBackground = vorrq_u8(nearBackground, hit);
  }
  uint8x16_t cls = vandq_u8(textureMoved, vdupq_n_u8(1));
  // Applied after the texture bit, so 16 replaces 1. Lanes without a match take 2 or 4 whatever
  // this mask says.
  cls = vbslq_u8(nearBackground, vdupq_n_u8(16), cls);
  const uint8x16_t lostClass = vbslq_u8(textureKept, vdupq_n_u8(2), vdupq_n_u8(4));
  vst1q_u8(classes, vbslq_u8(matched, cls, lostClass));
  // 8. The copy of the current codeword, and the lane fields.
  gather(g, current, used, cc);
  // Apart from previous, the lane fields changed here lived in registers until now.
  vst1q_s8(g->current, current);
  vst1q_s8(g->count, newCount);
  vst1q_s8(g->dominant, dominant);
  vst1q_s8(g->lastBackground, lastBackground);
  vst1q_u8(g->modelChanged, changed);
  store16(g->maxHits, maxHits);
  store16(g->maxMatchedTime, maxMatched);
#else
  // The trailing 0 turns learning off, in line with the vector form.
  zuFGManager_ABFG_UpdateGroup(m, intervalMs, s, g, shrink, decay, classes, 0);
#endif
}

// Reads 16 interleaved three-byte pixels and 16 codes, so both rows must hold a whole group and
// codes must not be null.
void zuFGManager_ABFG_LoadGroupNeon(zuABFGSample* s, const uint8_t* colour,
                                    const uint16_t* codes) {
#if ZU_HAVE_NEON
  // Splits the interleaved pixels into one register per channel.
  const uint8x16x3_t c = vld3q_u8(colour);
  vst1q_u8(s->c0, c.val[0]);
  vst1q_u8(s->c1, c.val[1]);
  vst1q_u8(s->c2, c.val[2]);
  vst1q_u16(s->code, vld1q_u16(codes));
  vst1q_u16(s->code + 8, vld1q_u16(codes + 8));
#else
  zuFGManager_ABFG_LoadGroup(s, colour, codes, kZuABFGLanes);
#endif
}
