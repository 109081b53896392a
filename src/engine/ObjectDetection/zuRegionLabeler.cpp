// Two-pass labelling. The first pass gives every pixel a provisional label from its up-left,
// up and left neighbours (the up-right neighbour is reached through the next pixel of the row,
// which unites its up and left neighbours when they touch only diagonally). Background gets
// labels too, so that enclosed background (a hole) can be recognised: a background label whose
// root entry names a foreground label lies inside that component. The second pass resolves
// every pixel to its root and measures the roots; a final remap numbers them by area.
#include "ObjectDetection/zuRegionLabeler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zu_core/zu_memory_pool.h"
#include "zuImageAlloc.h"

namespace {

constexpr uint16_t kBorder = kZuRegionBorderLabel;
constexpr uint16_t kFirstBackground = 0x8000;  // labels below are foreground

inline bool isFg(uint16_t label) { return label < kFirstBackground; }

inline uint16_t findBackground(const uint16_t* table, uint16_t label) {
  for (;;) {
    const uint16_t parent = table[label];
    if (parent == label || isFg(parent)) return label;
    label = parent;
  }
}

inline void uniteFg(uint16_t a, uint16_t b, uint16_t* table) {
  zuRegionLabeler_UniteForeground(a, b, table);
}

inline void uniteBg(uint16_t a, uint16_t b, uint16_t* table) {
  zuRegionLabeler_UniteBackground(a, b, table);
}

uint16_t* labelRow(ZuImage* image, int y) {
  return reinterpret_cast<uint16_t*>(image->imageData + static_cast<ptrdiff_t>(y) * image->widthStep);
}

const uint8_t* maskRow(const ZuImage* image, int y) {
  return reinterpret_cast<const uint8_t*>(image->imageData) +
         static_cast<ptrdiff_t>(y) * image->widthStep;
}

// Four labels at p all border background.
inline bool allBorder(const uint16_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v == ~uint64_t(0);
}

inline bool zeroBytes8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v == 0;
}

void zeroLabels(ZuImage* labels) {
  for (int y = 0; y < labels->height; ++y)
    std::memset(labelRow(labels, y), 0, static_cast<size_t>(labels->width) * 2);
}

// The labelling pass state: counters of handed-out labels and the overflow flag.
struct FirstPass {
  uint16_t* table;
  uint32_t fg = 0;      // last foreground label handed out
  uint32_t bg = kBorder;  // last background label handed out (65535: none)
  bool overflow = false;

  inline uint16_t newForeground() {
    if (fg >= kZuRegionMaxLabels) {
      overflow = true;
      return 1;
    }
    return static_cast<uint16_t>(++fg);
  }
  // A background pixel enclosed on its three labelled sides by foreground m.
  inline uint16_t newBackground(uint16_t m) {
    if (bg <= static_cast<uint32_t>(kZuRegionTableSize - 1 - kZuRegionMaxLabels)) {
      overflow = true;
      return kBorder;
    }
    --bg;
    table[bg] = table[m];
    return static_cast<uint16_t>(bg);
  }

  inline uint16_t foreground(uint16_t ul, uint16_t u, uint16_t l) {
    const uint16_t m = std::min(ul, std::min(u, l));
    if (!isFg(m)) return newForeground();
    if (isFg(u)) {
      if (u != m) uniteFg(u, m, table);
    }
    if (isFg(l)) {
      if (l != m) uniteFg(l, m, table);
    } else if (!isFg(u) && u != l) {
      uniteBg(u, l, table);  // the two background sides touch diagonally
    }
    return m;
  }

  inline uint16_t innerBackground(uint16_t ul, uint16_t u, uint16_t l) {
    if (isFg(u) && isFg(l) && u != l) uniteFg(u, l, table);
    if (ul == kBorder) return kBorder;
    const uint16_t m = std::max(ul, std::max(u, l));
    if (isFg(m)) return newBackground(m);
    if (!isFg(u) && u != m) uniteBg(u, m, table);
    if (!isFg(l) && l != m) uniteBg(l, m, table);
    return m;
  }

  inline uint16_t edgeBackground(uint16_t ul, uint16_t u, uint16_t l) {
    if (isFg(u) && isFg(l) && u != l) uniteFg(u, l, table);
    if (!isFg(ul) && ul != kBorder) uniteBg(ul, kBorder, table);
    if (!isFg(u) && u != kBorder) uniteBg(u, kBorder, table);
    if (!isFg(l) && l != kBorder) uniteBg(l, kBorder, table);
    return kBorder;
  }

  // Returns false when the labels ran out.
  bool run(const ZuImage* mask, ZuImage* labels) {
    const int w = labels->width;
    const int h = labels->height;
    const uint8_t kMin = kZuRegionForegroundMin;
    {
      const uint8_t* m = maskRow(mask, 0);
      uint16_t* cur = labelRow(labels, 0);
      cur[0] = m[0] >= kMin ? newForeground() : kBorder;
      for (int x = 1; x < w; ++x) {
        if (m[x] >= kMin)
          cur[x] = isFg(cur[x - 1]) ? cur[x - 1] : newForeground();
        else
          cur[x] = kBorder;
      }
      if (overflow) return false;
    }
    for (int y = 1; y < h; ++y) {
      const uint8_t* m = maskRow(mask, y);
      const uint16_t* up = labelRow(labels, y - 1);
      uint16_t* cur = labelRow(labels, y);
      if (m[0] >= kMin)
        cur[0] = isFg(up[0]) ? up[0] : newForeground();
      else
        cur[0] = kBorder;
      if (w == 1) continue;
      const int last = w - 1;
      if (y < h - 1) {
        int x = 1;
        while (x < last) {
          if (m[x] < kMin) {
            // Background beside border background: stays border background.
            if (cur[x - 1] == kBorder && up[x - 1] == kBorder) {
              cur[x] = kBorder;
              ++x;
              // Whole blocks of empty mask under border background.
              while (x + 8 <= last && zeroBytes8(m + x) && allBorder(up + x - 1) &&
                     allBorder(up + x + 3)) {
                std::memset(cur + x, 0xff, 16);
                x += 8;
              }
              while (x < last && m[x] < kMin && up[x - 1] == kBorder) cur[x++] = kBorder;
              continue;
            }
            cur[x] = innerBackground(up[x - 1], up[x], cur[x - 1]);
          } else {
            cur[x] = foreground(up[x - 1], up[x], cur[x - 1]);
          }
          ++x;
        }
      } else {
        for (int x = 1; x < last; ++x)
          cur[x] = m[x] >= kMin ? foreground(up[x - 1], up[x], cur[x - 1])
                                : edgeBackground(up[x - 1], up[x], cur[x - 1]);
      }
      cur[last] = m[last] >= kMin ? foreground(up[last - 1], up[last], cur[last - 1])
                                  : edgeBackground(up[last - 1], up[last], cur[last - 1]);
      if (overflow) return false;
    }
    return !overflow;
  }
};

void resetTable(zuRegionLabeler* r) {
  uint16_t* t = r->table;
  for (uint32_t i = 0; i <= r->usedForeground && i < kZuRegionTableSize; ++i)
    t[i] = static_cast<uint16_t>(i);
  for (uint32_t i = kZuRegionTableSize - 1 - r->usedBackground; i < kZuRegionTableSize; ++i)
    t[i] = static_cast<uint16_t>(i);
}

// Second pass: every pixel to its root; roots measured.
void measure(zuRegionLabeler* r) {
  const uint16_t* t = r->table;
  zuRegionWork* work = r->work;
  ZuImage* labels = r->labels;
  const int w = labels->width;
  for (int y = 0; y < labels->height; ++y) {
    uint16_t* row = labelRow(labels, y);
    for (int x = 0; x < w; ++x) {
      // Runs of border background stay as they are.
      while (x + 4 <= w && allBorder(row + x)) x += 4;
      if (x >= w) break;
      const uint16_t v = t[row[x]];
      row[x] = v;
      if (!isFg(v)) continue;
      zuRegionWork& k = work[v - 1];
      if (x < k.minX) {
        k.minX = x;
        k.startX = x;
        k.startY = y;
      }
      if (y < k.minY) k.minY = y;
      if (x > k.maxX) k.maxX = x;
      k.maxY = y;  // rows only grow
      ++k.count;
    }
  }
}

void remap(zuRegionLabeler* r) {
  const uint16_t* t = r->table;
  ZuImage* labels = r->labels;
  const int w = labels->width;
  for (int y = 0; y < labels->height; ++y) {
    uint16_t* row = labelRow(labels, y);
    int x = 0;
    while (x < w) {
      if (x + 4 <= w && allBorder(row + x)) {
        std::memset(row + x, 0, 8);
        x += 4;
      } else {
        row[x] = t[row[x]];
        ++x;
      }
    }
  }
}

}  // namespace

uint16_t zuRegionLabeler_Find(const uint16_t* table, uint16_t label) {
  while (table[label] != label) label = table[label];
  return label;
}

void zuRegionLabeler_UniteForeground(uint16_t a, uint16_t b, uint16_t* table) {
  const uint16_t ra = zuRegionLabeler_Find(table, a);
  const uint16_t rb = zuRegionLabeler_Find(table, b);
  const uint16_t root = std::min(ra, rb);
  if (ra != rb) table[std::max(ra, rb)] = root;
  // Shorten both paths; roots stay as they are.
  for (uint16_t l : {a, b}) {
    while (table[l] != root && l != root) {
      const uint16_t next = table[l];
      table[l] = root;
      l = next;
    }
  }
}

void zuRegionLabeler_UniteBackground(uint16_t a, uint16_t b, uint16_t* table) {
  const uint16_t ra = findBackground(table, a);
  const uint16_t rb = findBackground(table, b);
  if (ra < rb)
    table[ra] = rb;
  else if (rb < ra)
    table[rb] = ra;
}

bool zuRegionLabeler_CompareArea(const zuRegionWork& a, const zuRegionWork& b) {
  if (a.count != b.count) return a.count > b.count;
  return a.label < b.label;  // a fixed order for equal areas
}

zuEngineResult zuRegionLabeler_Create(zuRegionLabeler** labeler, int width, int height) {
  if (labeler == nullptr) return ZU_RESULT_NULL;
  if (width < 1 || height < 1) return ZU_RESULT_BAD_ARG;
  auto* r = static_cast<zuRegionLabeler*>(zuMemAlloc(sizeof(zuRegionLabeler)));
  if (r == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(r, 0, sizeof(*r));
  r->table = static_cast<uint16_t*>(zuMemAlloc(sizeof(uint16_t) * kZuRegionTableSize));
  r->work = static_cast<zuRegionWork*>(zuMemAlloc(sizeof(zuRegionWork) * kZuRegionCapacity));
  r->regions = static_cast<zuRegion*>(zuMemAlloc(sizeof(zuRegion) * kZuRegionCapacity));
  const zuEngineResult img = zuImageAlloc_Create(&r->labels, width, height, IPL_DEPTH_16U, 1);
  if (r->table == nullptr || r->work == nullptr || r->regions == nullptr || img != ZU_RESULT_OK) {
    zuRegionLabeler_Release(&r);
    return img == ZU_RESULT_BAD_ARG ? ZU_RESULT_BAD_ARG : ZU_RESULT_NO_MEMORY;
  }
  r->tableSize = kZuRegionTableSize;
  r->capacity = kZuRegionCapacity;
  r->usedForeground = kZuRegionCapacity;
  r->usedBackground = kZuRegionCapacity;
  resetTable(r);
  *labeler = r;
  return ZU_RESULT_OK;
}

zuEngineResult zuRegionLabeler_Release(zuRegionLabeler** labeler) {
  if (labeler == nullptr || *labeler == nullptr) return ZU_RESULT_OK;
  zuRegionLabeler* r = *labeler;
  zuImageAlloc_Release(&r->labels);
  void* p = r->table;
  zuMemFree(&p);
  p = r->work;
  zuMemFree(&p);
  p = r->regions;
  zuMemFree(&p);
  p = r;
  zuMemFree(&p);
  *labeler = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuRegionLabeler_Label(const ZuImage* mask, zuRegionLabeler* r) {
  if (mask == nullptr || r == nullptr || r->labels == nullptr || r->table == nullptr ||
      r->work == nullptr || r->regions == nullptr || mask->imageData == nullptr)
    return ZU_RESULT_NULL;
  if (mask->depth != IPL_DEPTH_8U || mask->nChannels != 1 || mask->width != r->labels->width ||
      mask->height != r->labels->height || mask->widthStep < mask->width)
    return ZU_RESULT_BAD_ARG;

  resetTable(r);
  r->overflow = 0;
  FirstPass pass;
  pass.table = r->table;
  const bool ok = pass.run(mask, r->labels);
  const uint32_t f = pass.fg;
  if (!ok) {
    // Too many provisional labels: no regions this frame. Only the handed-out entries need a
    // reset next time.
    r->usedForeground = static_cast<uint16_t>(f);
    r->usedBackground = static_cast<uint16_t>(kBorder - pass.bg);
    r->regionCount = 0;
    r->overflow = 1;
    zeroLabels(r->labels);
    return ZU_RESULT_OK;
  }
  if (f == 0) {
    r->regionCount = 0;
    zeroLabels(r->labels);
    return ZU_RESULT_OK;
  }

  uint16_t* t = r->table;
  // Foreground entries point to smaller labels and background entries to larger background
  // labels or to foreground, so one sweep in each direction resolves every chain.
  for (uint32_t l = 1; l <= f; ++l) t[l] = t[t[l]];
  for (uint32_t b = kBorder - 1; b >= pass.bg && b > 0; --b) t[b] = t[t[b]];

  for (uint32_t l = 1; l <= f; ++l) {
    zuRegionWork& k = r->work[l - 1];
    k.minX = k.minY = 0x7fffffff;
    k.maxX = k.maxY = 0;
    k.count = 0;
    k.label = static_cast<uint16_t>(l);
    k.startX = k.startY = 0;
  }
  measure(r);

  // Keep the roots (the only records that got pixels), largest first.
  uint32_t n = 0;
  for (uint32_t l = 0; l < f; ++l)
    if (r->work[l].minX != 0x7fffffff) r->work[n++] = r->work[l];
  std::sort(r->work, r->work + n, zuRegionLabeler_CompareArea);
  for (uint32_t k = 0; k < n; ++k) {
    const zuRegionWork& wk = r->work[k];
    zuRegion& g = r->regions[k];
    g.x = wk.minX;
    g.y = wk.minY;
    g.width = wk.maxX - wk.minX + 1;
    g.height = wk.maxY - wk.minY + 1;
    g.area = wk.count;
    g.diagonal = static_cast<int32_t>(
        std::sqrt(static_cast<double>(g.width) * g.width + static_cast<double>(g.height) * g.height));
    g.label = static_cast<uint16_t>(k + 1);
    g.startX = wk.startX;
    g.startY = wk.startY;
    t[wk.label] = static_cast<uint16_t>(k + 1);
  }
  t[kBorder] = 0;
  remap(r);

  r->regionCount = static_cast<uint16_t>(n);
  r->usedForeground = static_cast<uint16_t>(f);
  r->usedBackground = static_cast<uint16_t>(kBorder - pass.bg);
  return ZU_RESULT_OK;
}

zuEngineResult zuRegionLabeler_RemapTo8(const ZuImage* labels16, ZuImage* labels8,
                                        const uint16_t* table) {
  if (labels16 == nullptr || labels8 == nullptr || table == nullptr ||
      labels16->imageData == nullptr || labels8->imageData == nullptr)
    return ZU_RESULT_NULL;
  if (labels16->depth != IPL_DEPTH_16U || labels8->depth != IPL_DEPTH_8U ||
      labels16->nChannels != 1 || labels8->nChannels != 1 || labels16->width != labels8->width ||
      labels16->height != labels8->height)
    return ZU_RESULT_BAD_ARG;
  const uint8_t zero = table[0] <= 255 ? static_cast<uint8_t>(table[0]) : 0;
  for (int y = 0; y < labels16->height; ++y) {
    const uint16_t* src = reinterpret_cast<const uint16_t*>(
        labels16->imageData + static_cast<ptrdiff_t>(y) * labels16->widthStep);
    uint8_t* dst = reinterpret_cast<uint8_t*>(labels8->imageData) +
                   static_cast<ptrdiff_t>(y) * labels8->widthStep;
    // Most of a row is background (label 0): eight labels of 0 at a time take label 0's value.
    const int W = labels16->width;
    int x = 0;
    while (x < W) {
      if (x + 8 <= W) {
        uint64_t a, b;
        std::memcpy(&a, src + x, 8);
        std::memcpy(&b, src + x + 4, 8);
        if ((a | b) == 0) {
          std::memset(dst + x, zero, 8);
          x += 8;
          continue;
        }
      }
      const uint16_t v = table[src[x]];
      dst[x] = v <= 255 ? static_cast<uint8_t>(v) : 0;
      ++x;
    }
  }
  return ZU_RESULT_OK;
}
