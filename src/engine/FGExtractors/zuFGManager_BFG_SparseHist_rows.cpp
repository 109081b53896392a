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

// Chroma threshold widening of a bright entry: 2 (10 - 10 Y / 255) for Y 201..254, else 0.
struct ChromaBoost {
  uint8_t v[256];
  constexpr ChromaBoost() : v() {
    for (int y = 201; y < 255; ++y) v[y] = static_cast<uint8_t>(2 * (10 - 10 * y / 255));
  }
};
constexpr ChromaBoost kChromaBoost;

inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }

}  // namespace

void zuSparseHist_ExtractRows(const zuHistExtractParams* p, int y0, int y1) {
  const int W = p->width;
  const zuHistThresholds& t = p->thresholds;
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
    for (int x = 0; x < W; ++x) {
      const uint8_t* e = entries + x * kZuBFGHistBytes;
      __builtin_prefetch(e + kZuBFGHistBytes);
      if (ignore && ignore[x]) {
        fg[x] = 0;
        diff[x] = 1;
        continue;
      }
      zuHistThresholdPair pair = t.plain;
      if (footprint && (footprint[x] & 0x80))
        pair = t.footprint;
      else if (texture && texture[(static_cast<uint64_t>(x) * p->textureStepX) >> 16])
        pair = t.texture;
      const bool q = change && change[x];
      const int fy = color[3 * x], fcr = color[3 * x + 1], fcb = color[3 * x + 2];
      // Thresholds of an entry: quartered where the frame changed; for an entry brighter than
      // 200 a wider luminance threshold and (below 255) a wider chroma threshold.
      const int tyHigh = pair.y + (255 - pair.y) / 4;
      // The filled entries come first: the first empty one ends the list.
      int i = 0;
      bool background = false;
      for (; i < kZuBFGHistEntries && e[kZuHistEntryBytes * i] != 0; ++i) {
        const uint8_t* en = e + kZuHistEntryBytes * i;
        int ty = pair.y, tc = pair.c;
        if (q) {
          ty /= 4;
          tc /= 4;
        } else if (en[1] > 200) {
          ty = tyHigh;
          tc += kChromaBoost.v[en[1]];
        }
        if (absDiff(en[1], fy) <= ty && absDiff(en[2], fcr) <= tc && absDiff(en[3], fcb) <= tc) {
          background = true;
          break;
        }
      }
      if (background || i == 0) {
        // Matched (difference 0), or no entry at all (background, difference 255).
        fg[x] = 0;
        diff[x] = background ? 0 : 255;
        continue;
      }
      // No entry matched: D = min over the entries of | |dY| - Ty |, starting from 255.
      int D = 255;
      for (int k = 0; k < i; ++k) D = std::min(D, absDiff(absDiff(e[kZuHistEntryBytes * k + 1], fy), pair.y));
      fg[x] = 255;
      diff[x] = static_cast<uint8_t>(D);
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
