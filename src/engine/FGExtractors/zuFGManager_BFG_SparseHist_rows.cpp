// Plain pixel and row kernels of the sparse colour histogram model: the reference forms.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FGExtractors/zuFGManager_BFG_SparseHist.h"

#include "zuKernelClones.h"
#include "zu_core/zu_simd.h"

// Keeps a short list of weighted colours for each pixel and judges from it whether the pixel's
// present colour is background. One path maintains the lists: inserting puts the seen colour into
// entry 0 and decay lowers the weights. The other path extracts: thresholds become six classes,
// each pixel gets a class code, entry 0 is tested for a chunk of pixels at a time, and the pixels
// that fail walk their whole list. Both paths rest on one layout, weight, Y, Cr, Cb, where weight
// 0 marks an empty entry and the filled entries stand before the first empty one.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "an entry read as a 32-bit word holds its weight in the low byte");

namespace {

// Going through memcpy allows a read at any address and keeps within the aliasing rules; a whole
// entry then moves as one word.
inline uint32_t loadEntry(const uint8_t* e) {
  uint32_t v;
  std::memcpy(&v, e, sizeof v);
  return v;
}

inline void storeEntry(uint8_t* e, uint32_t v) { std::memcpy(e, &v, sizeof v); }

// The tolerances for insertion are fixed and inclusive, unlike those of the extraction, which
// depend on the pixel's class. The bytes promote to int, so a negative difference reaches abs
// intact.
inline bool matches(const uint8_t* e, uint8_t y, uint8_t cr, uint8_t cb) {
  return std::abs(e[1] - y) <= kZuHistMatchY && std::abs(e[2] - cr) <= kZuHistMatchC &&
         std::abs(e[3] - cb) <= kZuHistMatchC;
}

inline void writeNew(uint8_t* e, uint8_t y, uint8_t cr, uint8_t cb) {
  e[0] = kZuHistWeightNew;
  e[1] = y;
  e[2] = cr;
  e[3] = cb;
}

}  // namespace

zuHistThresholdPair zuSparseHist_ThresholdPair(int base, int sensitivity, int grayScene) {
  // The subtraction is done in 64 bits so that an extreme sensitivity cannot overflow before the
  // clamp to 0..100.
  const int64_t k = std::min<int64_t>(
      std::max<int64_t>(static_cast<int64_t>(base) - static_cast<int64_t>(sensitivity), 0), 100);
  const double f = grayScene ? 1.2 : 1.7;
  const double kd = static_cast<double>(k);
  zuHistThresholdPair p;
  // The casts truncate, and the floors 11 and 9 take over when k is near 0. With k = 50 in a
  // colour scene y = 85 + 8 = 93 and c = 30 + 6 = 36; in a grey scene y = 60 + 8 = 68. The largest
  // pair, at k = 100, is 178 and 66, so both values fit the bytes they are later stored in.
  p.y = std::max(static_cast<int32_t>(kd * f) + 8, 11);
  p.c = std::max(static_cast<int32_t>(kd * 0.6) + 6, 9);
  return p;
}

zuHistThresholds zuSparseHist_Thresholds(int sensitivity, int grayScene) {
  zuHistThresholds t;
  // A smaller base gives a smaller k and so a stricter match. At sensitivity 50 in a colour scene
  // the pairs are 93/36 plain, 74/29 texture and 77/30 footprint.
  t.plain = zuSparseHist_ThresholdPair(100, sensitivity, grayScene);
  t.texture = zuSparseHist_ThresholdPair(89, sensitivity, grayScene);
  t.footprint = zuSparseHist_ThresholdPair(91, sensitivity, grayScene);
  return t;
}

// Entry 0 ends up holding the colour just seen in all three outcomes: an empty slot, a match or a
// full list. The entry it displaces moves into the slot that was freed, so the others stay in
// place and no gap appears among the filled entries.
void zuSparseHist_Insert(uint8_t* entries, uint8_t y, uint8_t cr, uint8_t cb) {
  for (int i = 0; i < kZuBFGHistEntries; ++i) {
    uint8_t* e = entries + i * kZuHistEntryBytes;
    if (e[0] == 0) {
      // With A in front and the first empty slot at 2, A moves to slot 2 and the new colour takes
      // slot 0. At i = 0 the front itself is empty and there is nothing to save.
      if (i != 0) storeEntry(e, loadEntry(entries));
      writeNew(entries, y, cr, cb);
      return;
    }
    // A matching entry keeps its stored colour; it is swapped to the front and its weight is
    // renewed, so small colour differences do not make the entry drift.
    if (matches(e, y, cr, cb)) {
      if (i != 0) {
        const uint32_t front = loadEntry(entries);
        storeEntry(entries, loadEntry(e));
        storeEntry(e, front);
      }
      // This must follow the swap, or the renewed weight would go to the old front entry instead
      // of the matched one.
      entries[0] = kZuHistWeightNew;
      return;
    }
  }
  // No slot is empty and nothing matched, so the entry with the lowest weight gives way. The
  // strict comparison leaves a tie with the lower index, which may be the front itself.
  int lightest = 0;
  for (int i = 1; i < kZuBFGHistEntries; ++i)
    if (entries[i * kZuHistEntryBytes] < entries[lightest * kZuHistEntryBytes]) lightest = i;
  if (lightest != 0) storeEntry(entries + lightest * kZuHistEntryBytes, loadEntry(entries));
  writeNew(entries, y, cr, cb);
}

// A null mask means that no pixel is skipped; otherwise a non-zero mask byte leaves the pixel's
// list untouched.
void zuSparseHist_InsertRow(uint8_t* entries, const uint8_t* color, const uint8_t* ignore,
                            int width) {
  for (int x = 0; x < width; ++x) {
    if (ignore && ignore[x]) continue;
    zuSparseHist_Insert(entries + x * kZuBFGHistBytes, color[3 * x], color[3 * x + 1],
                        color[3 * x + 2]);
  }
}

// Weights stop at 1, so decay never empties an entry and the filled entries stay contiguous: 5
// becomes 4, while 1 and 0 stay as they are.
void zuSparseHist_DecayRow(uint8_t* entries, const uint8_t* ignore, int width) {
  // One 32-bit word per entry, its weight in the low byte: a weight above 1 loses 1, which never
  // borrows into the colour bytes.
  auto decayWords = [](uint8_t* p, int words) {
    for (int i = 0; i < words; ++i) {
      uint32_t w = loadEntry(p + i * kZuHistEntryBytes);
      w -= (w & 0xffu) > 1u ? 1u : 0u;
      storeEntry(p + i * kZuHistEntryBytes, w);
    }
  };
  // Without a mask the lists of the row are treated as one continuous run of words.
  if (!ignore) {
    decayWords(entries, width * kZuBFGHistEntries);
    return;
  }
  for (int x = 0; x < width; ++x)
    if (!ignore[x]) decayWords(entries + x * kZuBFGHistBytes, kZuBFGHistEntries);
}

// The weight is not looked at: for an empty list the colour bytes of entry 0 are copied as they
// stand.
void zuSparseHist_BackgroundRow(const uint8_t* entries, uint8_t* color, int width) {
  for (int x = 0; x < width; ++x) {
    const uint8_t* e = entries + x * kZuBFGHistBytes;
    color[3 * x] = e[1];
    color[3 * x + 1] = e[2];
    color[3 * x + 2] = e[3];
  }
}

namespace {

inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }

// Chroma threshold widening of a bright entry, 2 (10 - 10 Y / 255) for Y 201..254 and 0 for 255:
// 6 up to 203, 4 from 204, 2 from 230 (the steps of 10 Y / 255).
inline int chromaBoost(int y) { return 6 - 2 * (y >= 204) - 2 * (y >= 230) - 2 * (y >= 255); }

// Whether a filled entry matches, without a branch: the comparisons are combined bitwise.
inline int entryMatches(const uint8_t* en, int fy, int fcr, int fcb, const zuHistClass& k) {
  const int ey = en[1];
  const int bright = ey > 200;
  const int ty = bright ? k.tyBright : k.ty;
  const int tc = k.tc + (bright & k.boost) * chromaBoost(ey);
  return (absDiff(ey, fy) <= ty) & (absDiff(en[2], fcr) <= tc) & (absDiff(en[3], fcb) <= tc);
}

// |a - b| of two bytes in bytes, as the vectoriser keeps it in byte lanes.
inline uint8_t absDiff8(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(std::max(a, b) - std::min(a, b));
}

}  // namespace

// Entry 0 of each pixel is packed into a dense array of 4 n bytes, so the tests that follow can
// load neighbouring pixels together instead of striding over whole lists.
void zuSparseHist_GatherFirstEntries(const uint8_t* entries, uint8_t* first, int n) {
  for (int i = 0; i < n; ++i) {
    if ((i & 1) == 0) __builtin_prefetch(entries + i * kZuBFGHistBytes + 1024);
    std::memcpy(first + 4 * i, entries + i * kZuBFGHistBytes, 4);
  }
}

void zuSparseHist_ClassCodes(const uint8_t* __restrict footprint, const uint8_t* __restrict texture,
                             const uint8_t* __restrict change, uint8_t* __restrict code, int n) {
  for (int i = 0; i < n; ++i) {
    // A footprint counts from 128 up, a texture from any non-zero value. The footprint wins over
    // the texture because f ^ 1 masks t out: footprint 128, texture 1 and a changed frame give 2 +
    // 0 + 3 = 5.
    const uint8_t f = static_cast<uint8_t>(footprint[i] >> 7), t = texture[i] != 0;
    code[i] = static_cast<uint8_t>((f << 1) + (t & (f ^ 1)) + (change[i] != 0 ? 3 : 0));
  }
}

// The order must agree with the class codes: plain, texture, footprint, then the same three for
// changed pixels.
void zuSparseHist_Classes(const zuHistThresholds* t, zuHistClass classes[6]) {
  const zuHistThresholdPair pairs[3] = {t->plain, t->texture, t->footprint};
  for (int i = 0; i < 3; ++i) {
    const zuHistThresholdPair& pr = pairs[i];
    // The luma threshold for bright entries moves a quarter of the way towards 255: 93 becomes 93
    // + 162 / 4 = 133. It cannot pass 255, so the byte cast loses nothing.
    classes[i] = {static_cast<uint8_t>(pr.y), static_cast<uint8_t>(pr.c),
                  static_cast<uint8_t>(pr.y + (255 - pr.y) / 4), 1, static_cast<uint8_t>(pr.y)};
    // Changed pixels must match four times more closely, 93/36 becoming 23/9, and get no widening
    // for bright entries. The last value keeps the full luma threshold, which the difference image
    // is measured against.
    classes[i + 3] = {static_cast<uint8_t>(pr.y / 4), static_cast<uint8_t>(pr.c / 4),
                      static_cast<uint8_t>(pr.y / 4), 0, static_cast<uint8_t>(pr.y)};
  }
}

ZU_KERNEL_CLONES void zuSparseHist_MatchFirstEntries(const uint8_t* __restrict entries,
                                                     const uint8_t* __restrict color,
                                                     const uint8_t* __restrict code,
                                                     const zuHistClass* classes,
                                                     uint8_t* __restrict matched, int n) {
  // The local buffer holds one chunk, so a larger n is cut and the remaining results are not
  // written.
  n = std::min(n, static_cast<int>(kZuHistChunk));
  uint8_t first[4 * kZuHistChunk];
  zuSparseHist_GatherFirstEntries(entries, first, n);
  // The class's thresholds as 24 byte values, packed per class into 32-bit words (ty, tc,
  // tyBright, boost mask) and chosen per pixel by masks (byte lanes, no lookup, no branch).
  uint32_t packed[6];
  // Thresholds 93, 36 and 133 with the boost set pack to 0xff85245d.
  for (int k = 0; k < 6; ++k)
    packed[k] = classes[k].ty | (classes[k].tc << 8) | (classes[k].tyBright << 16) |
                (static_cast<uint32_t>(classes[k].boost ? 0xff : 0) << 24);
  const uint32_t k0 = packed[0], k1 = packed[1], k2 = packed[2], k3 = packed[3], k4 = packed[4],
                 k5 = packed[5];
  for (int i = 0; i < n; ++i) {
    const uint8_t c = code[i];
    // For a code of 0..5 exactly one term can be non-zero, so the OR yields that class's word;
    // another code would yield zero thresholds.
    const uint32_t cls = (c == 0 ? k0 : 0) | (c == 1 ? k1 : 0) | (c == 2 ? k2 : 0) |
                         (c == 3 ? k3 : 0) | (c == 4 ? k4 : 0) | (c == 5 ? k5 : 0);
    const uint8_t pty = static_cast<uint8_t>(cls), ptc = static_cast<uint8_t>(cls >> 8);
    const uint8_t ptb = static_cast<uint8_t>(cls >> 16), pbo = static_cast<uint8_t>(cls >> 24);
    const uint8_t ew = first[4 * i], ey = first[4 * i + 1], ecr = first[4 * i + 2], ecb = first[4 * i + 3];
    const uint8_t bright = ey > 200 ? 0xff : 0;
    const uint8_t tyk = static_cast<uint8_t>((bright & ptb) | (~bright & pty));
    // The chroma widening 6 - 2 (Y >= 204) - 2 (Y >= 230) - 2 (Y >= 255) where it applies.
    const uint8_t boost = static_cast<uint8_t>(6 - (ey >= 204 ? 2 : 0) - (ey >= 230 ? 2 : 0) -
                                               (ey == 255 ? 2 : 0));
    // The boost is computed for dark entries too and masked off here. It lies in 0..6, so with a
    // chroma threshold of at most 66 the sum stays within a byte.
    const uint8_t tck = static_cast<uint8_t>(ptc + (bright & pbo & boost));
    // An empty entry must not match, whatever its colour bytes hold. The result has to be exactly
    // 0 or 1, as the extraction does arithmetic on it.
    const int m = (ew != 0) & (absDiff8(ey, color[3 * i]) <= tyk) &
                  (absDiff8(ecr, color[3 * i + 1]) <= tck) & (absDiff8(ecb, color[3 * i + 2]) <= tck);
    matched[i] = static_cast<uint8_t>(m);
  }
}

// Handles rows y0 up to but not including y1, writing 0 or 255 to the foreground. The difference
// is 0 for background, 255 for an empty list, 1 for ignored pixels and otherwise a distance from
// the luma threshold.
void zuSparseHist_ExtractRows(const zuHistExtractParams* p, int y0, int y1) {
  const int W = p->width;
  zuHistClass classes[6];
  zuSparseHist_Classes(&p->thresholds, classes);
  // The texture cell of every column once for all rows, and the texture bytes of the columns,
  // refreshed when the rows reach the next cell row (the tables cover the common widths).
  constexpr int kMaxTableWidth = 4096;
  uint16_t cell[kMaxTableWidth];
  uint8_t textureCols[kMaxTableWidth];
  const bool table = p->textureData && W <= kMaxTableWidth;
  // The steps are 16.16 fixed point: with a step of 16384, a quarter, column 100 reads cell 25.
  // The 64-bit product keeps the high bits.
  if (table)
    for (int x = 0; x < W; ++x)
      cell[x] = static_cast<uint16_t>((static_cast<uint64_t>(x) * p->textureStepX) >> 16);
  const uint8_t* tableRow = nullptr;
  const uint8_t zeros[kZuHistChunk] = {};
  uint8_t code[kZuHistChunk], matched[kZuHistChunk], textureChunk[kZuHistChunk];
  uint16_t others[kZuHistChunk];
  const bool neon = zuSimd_IsActive() != 0;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* entries = p->entryData + static_cast<ptrdiff_t>(y) * p->entryStep;
    const uint8_t* color = p->colorData + static_cast<ptrdiff_t>(y) * p->colorStep;
    uint8_t* fg = p->fgData + static_cast<ptrdiff_t>(y) * p->fgStep;
    uint8_t* diff = p->differenceData + static_cast<ptrdiff_t>(y) * p->differenceStep;
    const uint8_t* change =
        p->frameChangeData ? p->frameChangeData + static_cast<ptrdiff_t>(y) * p->frameChangeStep
                           : nullptr;
    const uint8_t* ignore =
        p->ignoreData ? p->ignoreData + static_cast<ptrdiff_t>(y) * p->ignoreStep : nullptr;
    const uint8_t* footprint =
        p->footprintData ? p->footprintData + static_cast<ptrdiff_t>(y) * p->footprintStep
                         : nullptr;
    const uint8_t* texture =
        p->textureData ? p->textureData +
                             static_cast<ptrdiff_t>((static_cast<uint64_t>(y) * p->textureStepY) >> 16) *
                                 p->textureStep
                       : nullptr;
    // Rows within one cell row yield the same pointer, so comparing pointers tells when to refill;
    // the null start forces the first fill.
    if (table && texture != tableRow) {
      for (int x = 0; x < W; ++x) textureCols[x] = texture[cell[x]];
      tableRow = texture;
    }
    for (int x0 = 0; x0 < W; x0 += kZuHistChunk) {
      const int n = std::min(static_cast<int>(kZuHistChunk), W - x0);
      // The class per pixel: pair 0 plain, 1 texture, 2 footprint (bit 7), plus 3 where the
      // frame changed; an absent mask reads as zeros.
      const uint8_t* tex = zeros;
      if (table) {
        tex = textureCols + x0;
      } else if (texture) {
        for (int i = 0; i < n; ++i)
          textureChunk[i] = texture[(static_cast<uint64_t>(x0 + i) * p->textureStepX) >> 16];
        tex = textureChunk;
      }
      const uint8_t* fp = footprint ? footprint + x0 : zeros;
      const uint8_t* ch = change ? change + x0 : zeros;
      zuSparseHist_ClassCodes(fp, tex, ch, code, n);
      const uint8_t* e = entries + x0 * kZuBFGHistBytes;
      const uint8_t* c = color + 3 * x0;
#if ZU_HAVE_NEON
      if (neon)
        zuSparseHist_MatchFirstEntries_neon(e, c, code, classes, matched, n);
      else
#endif
        zuSparseHist_MatchFirstEntries(e, c, code, classes, matched, n);
      (void)neon;
      // Most pixels match their entry 0 (background, difference 0); the others, listed without a
      // branch, run through their entries in order (the filled ones come first: the first empty
      // one ends the list).
      // Groups of eight all matched are skipped at once.
      int count = 0;
      for (int i = 0; i < n; ++i) fg[x0 + i] = static_cast<uint8_t>(matched[i] - 1);  // 0 / 255
      for (int g = 0; g < n; g += 8) {
        const int end = std::min(g + 8, n);
        if (end - g == 8) {
          uint64_t word;
          std::memcpy(&word, matched + g, 8);
          // All eight bytes are equal, so this comparison does not depend on the byte order.
          if (word == 0x0101010101010101ull) continue;
        }
        for (int i = g; i < end; ++i) {
          // The index is always written, but count advances just for an unmatched pixel, so the
          // next index overwrites a matched one: 1, 0, 1, 0 lists 1 and 3.
          others[count] = static_cast<uint16_t>(i);
          count += matched[i] ^ 1;
        }
      }
      for (int j = 0; j < count; ++j) {
        const int i = others[j], x = x0 + i;
        const uint8_t* px = e + i * kZuBFGHistBytes;
        const zuHistClass& k = classes[code[i]];
        const int fy = c[3 * i], fcr = c[3 * i + 1], fcb = c[3 * i + 2];
        int filled = 0;
        bool background = false;
        // Without a match, filled ends as the length of the list, which the distance loop below
        // relies on.
        for (; filled < kZuBFGHistEntries && px[kZuHistEntryBytes * filled] != 0; ++filled)
          if (entryMatches(px + kZuHistEntryBytes * filled, fy, fcr, fcb, k)) {
            background = true;
            break;
          }
        // An empty list offers nothing to compare with, so the pixel is not foreground, yet it
        // gets the largest difference.
        if (background || filled == 0) {
          fg[x] = 0;
          diff[x] = background ? 0 : 255;
          continue;
        }
        // The result is the smallest gap between an entry's luma difference and dy. With dy 30,
        // frame Y 120 and entries at 60 and 200, the gaps are 30 and 50, so D = 30.
        int D = 255;
        for (int q = 0; q < filled; ++q)
          D = std::min(D, absDiff(absDiff(px[kZuHistEntryBytes * q + 1], fy), k.dy));
        fg[x] = 255;
        diff[x] = static_cast<uint8_t>(D);
      }
      // The matched pixels' difference is 0 (the others' was written above).
      for (int i = 0; i < n; ++i) diff[x0 + i] = matched[i] ? 0 : diff[x0 + i];
      // This comes last so that it overrides the results written above.
      if (ignore)
        for (int i = 0; i < n; ++i)
          if (ignore[x0 + i]) {
            fg[x0 + i] = 0;
            diff[x0 + i] = 1;
          }
    }
  }
}

int zuSparseHist_ExtractBand(void* params, int index, int count) {
  const zuHistExtractParams* p = static_cast<const zuHistExtractParams*>(params);
  if (!p || count < 1 || index < 0 || index >= count) return 0;
  const int64_t H = p->height;
  // Each band starts where the one before it ends: 10 rows in 4 bands give 0-2, 2-5, 5-7 and 7-10.
  // With more bands than rows some are empty.
  const int y0 = static_cast<int>(index * H / count);
  const int y1 = static_cast<int>((index + 1) * H / count);
  zuSparseHist_ExtractRows(p, y0, y1);
  return 1;
}
