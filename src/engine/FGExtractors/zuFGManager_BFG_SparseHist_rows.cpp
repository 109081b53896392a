// Plain pixel and row kernels of the sparse colour histogram model: the reference forms.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FGExtractors/zuFGManager_BFG_SparseHist.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "an entry read as a 32-bit word holds its weight in the low byte");

namespace {

inline uint32_t loadEntry(const uint8_t* e) {
  uint32_t v;
  std::memcpy(&v, e, sizeof v);
  return v;
}

inline void storeEntry(uint8_t* e, uint32_t v) { std::memcpy(e, &v, sizeof v); }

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
  const int64_t k = std::min<int64_t>(
      std::max<int64_t>(static_cast<int64_t>(base) - static_cast<int64_t>(sensitivity), 0), 100);
  const double f = grayScene ? 1.2 : 1.7;
  const double kd = static_cast<double>(k);
  zuHistThresholdPair p;
  p.y = std::max(static_cast<int32_t>(kd * f) + 8, 11);
  p.c = std::max(static_cast<int32_t>(kd * 0.6) + 6, 9);
  return p;
}

zuHistThresholds zuSparseHist_Thresholds(int sensitivity, int grayScene) {
  zuHistThresholds t;
  t.plain = zuSparseHist_ThresholdPair(100, sensitivity, grayScene);
  t.texture = zuSparseHist_ThresholdPair(89, sensitivity, grayScene);
  t.footprint = zuSparseHist_ThresholdPair(91, sensitivity, grayScene);
  return t;
}

void zuSparseHist_Insert(uint8_t* entries, uint8_t y, uint8_t cr, uint8_t cb) {
  for (int i = 0; i < kZuBFGHistEntries; ++i) {
    uint8_t* e = entries + i * kZuHistEntryBytes;
    if (e[0] == 0) {
      if (i != 0) storeEntry(e, loadEntry(entries));
      writeNew(entries, y, cr, cb);
      return;
    }
    if (matches(e, y, cr, cb)) {
      if (i != 0) {
        const uint32_t front = loadEntry(entries);
        storeEntry(entries, loadEntry(e));
        storeEntry(e, front);
      }
      entries[0] = kZuHistWeightNew;
      return;
    }
  }
  int lightest = 0;
  for (int i = 1; i < kZuBFGHistEntries; ++i)
    if (entries[i * kZuHistEntryBytes] < entries[lightest * kZuHistEntryBytes]) lightest = i;
  if (lightest != 0) storeEntry(entries + lightest * kZuHistEntryBytes, loadEntry(entries));
  writeNew(entries, y, cr, cb);
}

void zuSparseHist_InsertRow(uint8_t* entries, const uint8_t* color, const uint8_t* ignore,
                            int width) {
  for (int x = 0; x < width; ++x) {
    if (ignore && ignore[x]) continue;
    zuSparseHist_Insert(entries + x * kZuBFGHistBytes, color[3 * x], color[3 * x + 1],
                        color[3 * x + 2]);
  }
}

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
  if (!ignore) {
    decayWords(entries, width * kZuBFGHistEntries);
    return;
  }
  for (int x = 0; x < width; ++x)
    if (!ignore[x]) decayWords(entries + x * kZuBFGHistBytes, kZuBFGHistEntries);
}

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

// The thresholds of one pixel class: the pair (plain, texture, footprint) and whether the frame
// changed there. Quartered where the frame changed; elsewhere an entry brighter than 200 gets a
// wider luminance threshold and a wider chroma threshold (boost 1), none where it changed
// (boost 0). dy is the pair's own luminance threshold, the one the difference is measured from.
struct PixelClass {
  int32_t ty, tc, tyBright, boost, dy;
};

// Whether a filled entry matches, without a branch: the comparisons are combined bitwise.
inline int entryMatches(const uint8_t* en, int fy, int fcr, int fcb, const PixelClass& k) {
  const int ey = en[1];
  const int bright = ey > 200;
  const int ty = bright ? k.tyBright : k.ty;
  const int tc = k.tc + (bright & k.boost) * chromaBoost(ey);
  return (absDiff(ey, fy) <= ty) & (absDiff(en[2], fcr) <= tc) & (absDiff(en[3], fcb) <= tc);
}

// Columns of a row band: the class index per pixel (pair 0 plain, 1 texture, 2 footprint; plus
// 3 where the frame changed), then each pixel against its entries in order (the filled entries
// come first: the first empty one ends the list). A match gives (0, 0); no entry at all (0,
// 255); else (255, D) with D = min over the entries of | |dY| - Ty | from 255.
constexpr int kColumnChunk = 256;

}  // namespace

void zuSparseHist_ExtractRows(const zuHistExtractParams* p, int y0, int y1) {
  const int W = p->width;
  const zuHistThresholds& t = p->thresholds;
  PixelClass classes[6];
  const zuHistThresholdPair pairs[3] = {t.plain, t.texture, t.footprint};
  for (int i = 0; i < 3; ++i) {
    const zuHistThresholdPair& pr = pairs[i];
    classes[i] = {pr.y, pr.c, pr.y + (255 - pr.y) / 4, 1, pr.y};
    classes[i + 3] = {pr.y / 4, pr.c / 4, pr.y / 4, 0, pr.y};
  }
  uint16_t cell[kColumnChunk];
  uint8_t code[kColumnChunk];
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
    for (int x0 = 0; x0 < W; x0 += kColumnChunk) {
      const int n = std::min(kColumnChunk, W - x0);
      for (int i = 0; i < n; ++i) code[i] = 0;
      if (texture) {
        for (int i = 0; i < n; ++i)
          cell[i] = static_cast<uint16_t>((static_cast<uint64_t>(x0 + i) * p->textureStepX) >> 16);
        for (int i = 0; i < n; ++i) code[i] = texture[cell[i]] ? 1 : 0;
      }
      if (footprint)
        for (int i = 0; i < n; ++i) code[i] = (footprint[x0 + i] & 0x80) ? 2 : code[i];
      if (change)
        for (int i = 0; i < n; ++i) code[i] = static_cast<uint8_t>(code[i] + (change[x0 + i] ? 3 : 0));
      for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        const uint8_t* e = entries + x * kZuBFGHistBytes;
        __builtin_prefetch(e + 1024);
        const PixelClass& k = classes[code[i]];
        const int fy = color[3 * x], fcr = color[3 * x + 1], fcb = color[3 * x + 2];
        // Most pixels match their entry 0: that test runs first, the rest only when it fails.
        int filled = 0;
        bool background = (e[0] != 0) & entryMatches(e, fy, fcr, fcb, k);
        if (!background) {
          for (; filled < kZuBFGHistEntries && e[kZuHistEntryBytes * filled] != 0; ++filled)
            if (entryMatches(e + kZuHistEntryBytes * filled, fy, fcr, fcb, k)) {
              background = true;
              break;
            }
        }
        if (background || filled == 0) {
          fg[x] = 0;
          diff[x] = background ? 0 : 255;
        } else {
          int D = 255;
          for (int j = 0; j < filled; ++j)
            D = std::min(D, absDiff(absDiff(e[kZuHistEntryBytes * j + 1], fy), k.dy));
          fg[x] = 255;
          diff[x] = static_cast<uint8_t>(D);
        }
      }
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
  const int y0 = static_cast<int>(index * H / count);
  const int y1 = static_cast<int>((index + 1) * H / count);
  zuSparseHist_ExtractRows(p, y0, y1);
  return 1;
}
