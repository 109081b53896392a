#include "CommonClasses/zuRuns.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include <opencv2/core.hpp>

#include "zu_core/zu_memory_pool.h"

namespace {

// Runs keep rows and columns in 16 bits.
constexpr int kMaxSide = 65536;
constexpr int kMaxLabel = 65535;

bool isStorage(const CvMemStorage* storage) {
  return storage != nullptr &&
         (static_cast<uint32_t>(storage->signature) & 0xffff0000u) == CV_STORAGE_MAGIC_VAL;
}

bool isImage(const ZuImage* image) {
  return image != nullptr && image->nSize == static_cast<int>(sizeof(IplImage)) &&
         image->imageData != nullptr;
}

// Width and height as cvGetSize reports them (the region of interest when one is set).
CvSize imageSize(const ZuImage* image) {
  if (image->roi != nullptr) return cvSize(image->roi->width, image->roi->height);
  return cvSize(image->width, image->height);
}

int bytesPerPixel(const ZuImage* image) {
  return ((image->depth & 0xff) / 8) * (image->nChannels > 0 ? image->nChannels : 1);
}

// The rows of size.height must each hold size.width pixels of the image's depth.
bool rowsFit(const ZuImage* image, CvSize size) {
  if (size.width < 0 || size.height < 0 || size.width > image->width ||
      size.height > image->height || image->widthStep < 0)
    return false;
  return static_cast<int64_t>(image->widthStep) >=
         static_cast<int64_t>(image->width) * bytesPerPixel(image);
}

template <typename T>
struct PoolArray {
  T* p = nullptr;
  explicit PoolArray(size_t n) { p = static_cast<T*>(zuMemAlloc(n > 0 ? n * sizeof(T) : 1)); }
  ~PoolArray() {
    void* v = p;
    zuMemFree(&v);
  }
  PoolArray(const PoolArray&) = delete;
  PoolArray& operator=(const PoolArray&) = delete;
  T& operator[](size_t i) { return p[i]; }
};

zuRunMask* createMask(CvMemStorage* storage) {
  return zuRuns_Mask(cvCreateSeq(0, sizeof(zuRunMask), sizeof(zuRun), storage));
}

// Calls fn(runs, count) for every block of the sequence in order.
template <typename Fn>
void forEachBlock(CvSeq* seq, Fn&& fn) {
  if (seq->total <= 0 || seq->first == nullptr) return;
  CvSeqBlock* block = seq->first;
  do {
    fn(reinterpret_cast<zuRun*>(block->data), block->count);
    block = block->next;
  } while (block != seq->first && block != nullptr);
}

template <typename Fn>
void forEachRun(zuRunMask* mask, Fn&& fn) {
  forEachBlock(zuRuns_Seq(mask), [&](zuRun* runs, int count) {
    for (int i = 0; i < count; ++i) fn(runs[i]);
  });
}

// The runs of a mask in one contiguous pool array.
struct RunCopy {
  PoolArray<zuRun> runs;
  int n;
  explicit RunCopy(zuRunMask* mask) : runs(static_cast<size_t>(mask->total)), n(0) {
    if (runs.p == nullptr) return;
    forEachBlock(zuRuns_Seq(mask), [&](zuRun* r, int count) {
      if (n + count > mask->total) count = mask->total - n;
      std::memcpy(runs.p + n, r, static_cast<size_t>(count) * sizeof(zuRun));
      n += count;
    });
  }
  bool ok() const { return runs.p != nullptr; }
};

inline int runLength(const zuRun& r) { return static_cast<int>(r.last) - r.first + 1; }

// 8-connected contact of two runs on neighbouring rows (columns a, b already shifted).
inline bool touches(int firstA, int lastA, int firstB, int lastB) {
  return lastA >= firstB - 1 && firstA <= lastB + 1;
}

// Rounded (num / den) for non-negative values: 0.5 added, then truncated.
inline int32_t roundedDiv(int64_t num2, int64_t den2) {
  return static_cast<int32_t>((num2 + den2 / 2) / den2);
}

// ---- encoding --------------------------------------------------------------------------------

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Bit k = byte k of v (memory order) is non-zero.
inline uint32_t nonZeroBits(uint64_t v) {
  const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
  uint64_t t = (((v & low7) + low7) | v) >> 7;
  t &= 0x0101010101010101ULL;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  t = __builtin_bswap64(t);
#endif
  return static_cast<uint32_t>((t * 0x0102040810204080ULL) >> 56);
}

// Appends the runs of one row of non-zero pixels.
void encodeRow(const uint8_t* p, int w, int y, uint64_t* bits, CvSeqWriter& writer) {
  const int words = (w + 63) >> 6;
  int x = 0, wi = 0;
  for (; x + 64 <= w; x += 64) {
    uint64_t acc = 0;
    for (int k = 0; k < 8; ++k)
      acc |= static_cast<uint64_t>(nonZeroBits(load64(p + x + 8 * k))) << (8 * k);
    bits[wi++] = acc;
  }
  if (wi < words) {
    uint64_t acc = 0;
    for (; x + 8 <= w; x += 8)
      acc |= static_cast<uint64_t>(nonZeroBits(load64(p + x))) << (x & 63);
    for (; x < w; ++x)
      if (p[x] != 0) acc |= 1ULL << (x & 63);
    bits[wi] = acc;
  }

  // Bit k of t is set where pixel k differs from pixel k - 1: starts and ends (+ 1) of runs,
  // alternating along the row.
  zuRun run;
  run.row = static_cast<uint16_t>(y);
  run.label = 0;
  bool inside = false;
  int start = 0;
  uint64_t carry = 0;
  for (int i = 0; i < words; ++i) {
    const uint64_t b = bits[i];
    uint64_t t = b ^ ((b << 1) | carry);
    carry = b >> 63;
    while (t != 0) {
      const int at = (i << 6) + __builtin_ctzll(t);
      t &= t - 1;
      if (!inside) {
        start = at;
      } else {
        run.first = static_cast<uint16_t>(start);
        run.last = static_cast<uint16_t>(at - 1);
        CV_WRITE_SEQ_ELEM(run, writer);
      }
      inside = !inside;
    }
  }
  if (inside) {
    run.first = static_cast<uint16_t>(start);
    run.last = static_cast<uint16_t>(w - 1);
    CV_WRITE_SEQ_ELEM(run, writer);
  }
}

bool encodeChecks(const ZuImage* image, zuRunMask** mask, CvMemStorage* storage) {
  if (!isImage(image) || mask == nullptr || !isStorage(storage)) return false;
  if (image->depth != IPL_DEPTH_8U) return false;
  const CvSize size = imageSize(image);
  return size.width <= kMaxSide && size.height <= kMaxSide && rowsFit(image, size);
}

// ---- painting --------------------------------------------------------------------------------

template <typename T>
void paintRuns(zuRunMask* mask, ZuImage* image, int dx, int dy, bool ownLabels, int value,
               bool wrap16) {
  const int w = image->width, h = image->height;
  char* data = image->imageData;
  const int step = image->widthStep;
  forEachBlock(zuRuns_Seq(mask), [&](zuRun* runs, int count) {
    for (int i = 0; i < count; ++i) {
      const zuRun& r = runs[i];
      int64_t y = int64_t(r.row) + dy, a = int64_t(r.first) + dx, b = int64_t(r.last) + dx;
      if (wrap16) {
        y &= 0xffff;
        a &= 0xffff;
        b &= 0xffff;
      }
      if (y < 0 || y >= h) continue;
      if (a < 0) a = 0;
      if (b >= w) b = w - 1;
      if (a > b) continue;
      const T v = static_cast<T>(ownLabels ? r.label : value);
      T* row = reinterpret_cast<T*>(data + static_cast<ptrdiff_t>(y) * step);
      if (sizeof(T) == 1) {
        std::memset(row + a, static_cast<int>(v), static_cast<size_t>(b - a + 1));
      } else {
        for (int64_t x = a; x <= b; ++x) row[x] = v;
      }
    }
  });
}

bool paintTargetFits(const ZuImage* image) {
  return image->width >= 0 && image->height >= 0 &&
         static_cast<int64_t>(image->widthStep) >=
             static_cast<int64_t>(image->width) * bytesPerPixel(image);
}

int paintOne(zuRunMask* mask, ZuImage* image, int dx, int dy, bool ownLabels, int value) {
  if (!paintTargetFits(image)) return 0;
  switch (image->depth) {
    case IPL_DEPTH_8U: paintRuns<uint8_t>(mask, image, dx, dy, ownLabels, value, ownLabels); break;
    case IPL_DEPTH_16U: paintRuns<uint16_t>(mask, image, dx, dy, ownLabels, value, ownLabels); break;
    case static_cast<int>(IPL_DEPTH_32S):
      paintRuns<int32_t>(mask, image, dx, dy, ownLabels, value, ownLabels);
      break;
    default: break;  // other depths stay unpainted
  }
  return 1;
}

// ---- labelling -------------------------------------------------------------------------------

inline int32_t findRoot(int32_t* parent, int32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

inline int32_t unite(int32_t* parent, int32_t a, int32_t b) {
  a = findRoot(parent, a);
  b = findRoot(parent, b);
  if (a == b) return a;
  if (a < b) {
    parent[b] = a;
    return a;
  }
  parent[a] = b;
  return b;
}

struct ComponentStats {
  int32_t minFirst, maxLast, minRow, maxRow;
  int32_t runs;
  int64_t pixels, rowSum2, centreSum2;  // doubled sums: 2 row x length, (first + last) x length
};

void appendAtTail(CvSeq*& head, CvSeq*& tail, CvSeq* seq, bool vertical) {
  if (head == nullptr) {
    head = tail = seq;
    return;
  }
  if (vertical) {
    tail->v_next = seq;
    seq->v_prev = head;
  } else {
    tail->h_next = seq;
    seq->h_prev = head;
  }
  tail = seq;
}

CvSeq* lastOf(CvSeq* head, bool vertical) {
  CvSeq* s = head;
  while ((vertical ? s->v_next : s->h_next) != nullptr) s = vertical ? s->v_next : s->h_next;
  return s;
}

// Builds one component mask per group of runs (grouped: runs of component c at offsets[c],
// labels already set) and appends it to *chain.
bool buildComponents(zuRun* grouped, const int32_t* offsets, const ComponentStats* stats,
                     const int32_t* labels, int count, bool exclusiveSize, zuRunMask** chain,
                     CvMemStorage* storage) {
  CvSeq* head = zuRuns_Seq(*chain);
  CvSeq* tail = head != nullptr ? lastOf(head, false) : nullptr;
  for (int c = 0; c < count; ++c) {
    const ComponentStats& s = stats[c];
    zuRunMask* comp = createMask(storage);
    if (comp == nullptr) return false;
    cvSetSeqBlockSize(zuRuns_Seq(comp), s.runs);
    cvSeqPushMulti(zuRuns_Seq(comp), grouped + offsets[c], s.runs, 0);
    const int extra = exclusiveSize ? 1 : 0;
    comp->rect.x = s.minFirst;
    comp->rect.y = s.minRow;
    comp->rect.width = s.maxLast + extra - s.minFirst;
    comp->rect.height = s.maxRow + extra - s.minRow;
    comp->area = static_cast<int32_t>(s.pixels);
    comp->label = labels != nullptr ? labels[c] : c + 1;
    comp->centroidX = roundedDiv(s.centreSum2, 2 * s.pixels);
    comp->centroidY = roundedDiv(s.rowSum2, 2 * s.pixels);
    appendAtTail(head, tail, zuRuns_Seq(comp), false);
    if (*chain == nullptr) *chain = zuRuns_Mask(head);
  }
  return true;
}

// Groups the runs by component index (comp[i], 0-based, components numbered in order of their
// first run) and builds the component masks. Component c and its runs carry labels[c], or c + 1
// without labels.
bool groupAndBuild(const zuRun* runs, const int32_t* comp, const int32_t* labels, int n,
                   int count, bool exclusiveSize, zuRunMask** chain, CvMemStorage* storage) {
  PoolArray<ComponentStats> stats(static_cast<size_t>(count));
  PoolArray<int32_t> offsets(static_cast<size_t>(count) + 1);
  PoolArray<zuRun> grouped(static_cast<size_t>(n));
  if (stats.p == nullptr || offsets.p == nullptr || grouped.p == nullptr) return false;
  for (int c = 0; c < count; ++c) {
    ComponentStats& s = stats[c];
    s.minFirst = s.minRow = INT32_MAX;
    s.maxLast = s.maxRow = -1;
    s.runs = 0;
    s.pixels = s.rowSum2 = s.centreSum2 = 0;
  }
  for (int i = 0; i < n; ++i) {
    const zuRun& r = runs[i];
    ComponentStats& s = stats[comp[i]];
    const int len = runLength(r);
    if (r.first < s.minFirst) s.minFirst = r.first;
    if (r.last > s.maxLast) s.maxLast = r.last;
    if (r.row < s.minRow) s.minRow = r.row;
    if (r.row > s.maxRow) s.maxRow = r.row;
    ++s.runs;
    s.pixels += len;
    s.rowSum2 += 2 * static_cast<int64_t>(r.row) * len;
    s.centreSum2 += (static_cast<int64_t>(r.first) + r.last) * len;
  }
  int32_t sum = 0;
  for (int c = 0; c < count; ++c) {
    offsets[c] = sum;
    sum += stats[c].runs;
  }
  offsets[count] = sum;
  {
    PoolArray<int32_t> cursor(static_cast<size_t>(count));
    if (cursor.p == nullptr) return false;
    std::memcpy(cursor.p, offsets.p, static_cast<size_t>(count) * sizeof(int32_t));
    for (int i = 0; i < n; ++i) {
      zuRun r = runs[i];
      r.label = static_cast<uint16_t>(labels != nullptr ? labels[comp[i]] : comp[i] + 1);
      grouped[cursor[comp[i]]++] = r;
    }
  }
  return buildComponents(grouped.p, offsets.p, stats.p, labels, count, exclusiveSize, chain,
                         storage);
}

void clearLabels(zuRunMask* mask) {
  forEachRun(mask, [](zuRun& r) { r.label = 0; });
}

}  // namespace

int zuRuns_IsMask(const zuRunMask* mask) {
  if (mask == nullptr) return 0;
  const uint32_t flags = static_cast<uint32_t>(mask->flags) & ~0x0000ffe0u;
  return flags == CV_SEQ_MAGIC_VAL && mask->header_size == static_cast<int>(sizeof(zuRunMask)) &&
                 mask->elem_size == static_cast<int>(sizeof(zuRun)) && mask->total >= 0
             ? 1
             : 0;
}

int zuRuns_FromMask(const ZuImage* image, zuRunMask** mask, CvMemStorage* storage) {
  if (!encodeChecks(image, mask, storage)) return 0;
  try {
    CvSeq* seq = cvCreateSeq(0, sizeof(zuRunMask), sizeof(zuRun), storage);
    cvSetSeqBlockSize(seq, 1024);
    const CvSize size = imageSize(image);
    uint64_t bits[kMaxSide / 64 + 1];
    CvSeqWriter writer;
    cvStartAppendToSeq(seq, &writer);
    for (int y = 0; y < size.height; ++y) {
      const uint8_t* row =
          reinterpret_cast<const uint8_t*>(image->imageData) + static_cast<ptrdiff_t>(y) * image->widthStep;
      encodeRow(row, size.width, y, bits, writer);
    }
    cvEndWriteSeq(&writer);
    *mask = zuRuns_Mask(seq);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int zuRuns_FromMaskWords(const ZuImage* image, zuRunMask** mask, CvMemStorage* storage) {
  if (!encodeChecks(image, mask, storage)) return 0;
  try {
    CvSeq* seq = cvCreateSeq(0, sizeof(zuRunMask), sizeof(zuRun), storage);
    const CvSize size = imageSize(image);
    const int scan = (size.width / 8) * 8;
    CvSeqWriter writer;
    cvStartAppendToSeq(seq, &writer);
    zuRun run;
    run.label = 0;
    for (int y = 0; y < size.height; ++y) {
      const uint8_t* p =
          reinterpret_cast<const uint8_t*>(image->imageData) + static_cast<ptrdiff_t>(y) * image->widthStep;
      run.row = static_cast<uint16_t>(y);
      bool inside = false;
      int start = 0;
      for (int x = 0; x < scan; x += 8) {
        const uint64_t v = load64(p + x);
        if (v == (inside ? ~0ULL : 0ULL)) continue;
        for (int k = 0; k < 8; ++k) {
          if (!inside) {
            if (p[x + k] != 0) {
              inside = true;
              start = x + k;
            }
          } else if (p[x + k] != 255) {
            inside = false;
            run.first = static_cast<uint16_t>(start);
            run.last = static_cast<uint16_t>(x + k - 1);
            CV_WRITE_SEQ_ELEM(run, writer);
          }
        }
      }
      if (inside) {
        run.first = static_cast<uint16_t>(start);
        run.last = static_cast<uint16_t>(scan - 1);
        CV_WRITE_SEQ_ELEM(run, writer);
      }
    }
    cvEndWriteSeq(&writer);
    *mask = zuRuns_Mask(seq);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

namespace {

template <typename T>
void compareRows(const ZuImage* image, CvSize size, float value, int cmp, CvSeqWriter& writer) {
  zuRun run;
  run.label = 0;
  for (int y = 0; y < size.height; ++y) {
    const T* p = reinterpret_cast<const T*>(image->imageData + static_cast<ptrdiff_t>(y) * image->widthStep);
    run.row = static_cast<uint16_t>(y);
    int start = -1;
    for (int x = 0; x <= size.width; ++x) {
      bool hit = false;
      if (x < size.width) {
        const float v = static_cast<float>(p[x]);
        switch (cmp) {
          case CV_CMP_EQ: hit = v == value; break;
          case CV_CMP_GT: hit = v > value; break;
          case CV_CMP_GE: hit = v >= value; break;
          case CV_CMP_LT: hit = v < value; break;
          case CV_CMP_LE: hit = v <= value; break;
          default: hit = v != value; break;
        }
      }
      if (hit && start < 0) start = x;
      if (!hit && start >= 0) {
        run.first = static_cast<uint16_t>(start);
        run.last = static_cast<uint16_t>(x - 1);
        CV_WRITE_SEQ_ELEM(run, writer);
        start = -1;
      }
    }
  }
}

}  // namespace

int zuRuns_FromCompare(const ZuImage* image, float value, zuRunMask** mask,
                       CvMemStorage* storage, int cmp) {
  if (!isImage(image) || mask == nullptr || !isStorage(storage)) return 0;
  const CvSize size = imageSize(image);
  if (size.width > kMaxSide || size.height > kMaxSide || !rowsFit(image, size)) return 0;
  try {
    CvSeq* seq = cvCreateSeq(0, sizeof(zuRunMask), sizeof(zuRun), storage);
    CvSeqWriter writer;
    cvStartAppendToSeq(seq, &writer);
    if (cmp >= CV_CMP_EQ && cmp <= CV_CMP_NE) {
      switch (image->depth) {
        case IPL_DEPTH_8U: compareRows<uint8_t>(image, size, value, cmp, writer); break;
        case IPL_DEPTH_16U: compareRows<uint16_t>(image, size, value, cmp, writer); break;
        case static_cast<int>(IPL_DEPTH_32S):
          compareRows<int32_t>(image, size, value, cmp, writer);
          break;
        case IPL_DEPTH_32F: compareRows<float>(image, size, value, cmp, writer); break;
        default: break;
      }
    }
    cvEndWriteSeq(&writer);
    if (seq->total > 0) *mask = zuRuns_Mask(seq);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int zuRuns_Label(zuRunMask* mask, zuRunMask** chain, uint16_t* count, CvMemStorage* storage) {
  if (!zuRuns_IsMask(mask) || chain == nullptr || count == nullptr || !isStorage(storage))
    return 0;
  *count = 0;
  if (mask->total == 0) return 1;
  try {
    RunCopy copy(mask);
    const int n = copy.n;
    PoolArray<int32_t> label(static_cast<size_t>(n));   // working label of each run
    PoolArray<int32_t> parent(static_cast<size_t>(n));  // equivalences between working labels
    if (!copy.ok() || label.p == nullptr || parent.p == nullptr) return 0;
    const zuRun* runs = copy.runs.p;

    // First pass: a run takes the label of the first run above it that it touches (or a new
    // one); every further touching run above joins its label's class.
    int32_t next = 0;
    int prevBegin = 0, prevEnd = 0;  // runs of the row above the current row
    int rowBegin = 0;
    for (int i = 0; i < n; ++i) {
      if (i == 0 || runs[i].row != runs[i - 1].row) {
        if (i > 0 && runs[i].row == runs[i - 1].row + 1) {
          prevBegin = rowBegin;
          prevEnd = i;
        } else {
          prevBegin = prevEnd = i;
        }
        rowBegin = i;
      }
      const int first = runs[i].first, last = runs[i].last;
      while (prevBegin < prevEnd && runs[prevBegin].last < first - 1) ++prevBegin;
      int32_t own = -1;
      for (int j = prevBegin; j < prevEnd && runs[j].first <= last + 1; ++j) {
        if (own < 0) {
          own = findRoot(parent.p, label[j]);
        } else {
          own = unite(parent.p, own, label[j]);
        }
      }
      if (own < 0) {
        own = next;
        parent[next] = next;
        ++next;
      }
      label[i] = own;
    }

    // Components in the order of their first run. A class's root is its smallest label, the one
    // its first run received, and every parent is smaller than its child: one pass in label order
    // numbers the roots and hands each label its root's number.
    int32_t components = 0;
    for (int32_t l = 0; l < next; ++l)
      parent[l] = parent[l] == l ? components++ : parent[parent[l]];
    for (int i = 0; i < n; ++i) label[i] = parent[label[i]];
    if (components > kMaxLabel) {
      clearLabels(mask);
      return 0;
    }
    if (!groupAndBuild(runs, label.p, nullptr, n, components, true, chain, storage)) return 0;
    clearLabels(mask);
    *count = static_cast<uint16_t>(components);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int zuRuns_Paint(zuRunMask* chain, ZuImage* image, int dx, int dy) {
  if (!isImage(image) || !zuRuns_IsMask(chain)) return 0;
  for (zuRunMask* m = chain; m != nullptr; m = zuRuns_Mask(m->h_next)) {
    if (!zuRuns_IsMask(m)) return 0;
    if (!paintOne(m, image, dx, dy, true, 0)) return 0;
  }
  return 1;
}

int zuRuns_PaintLabels(zuRunMask* mask, ZuImage* image, int dx, int dy) {
  if (!isImage(image) || !zuRuns_IsMask(mask)) return 0;
  return paintOne(mask, image, dx, dy, true, 0);
}

int zuRuns_PaintValue(zuRunMask* mask, ZuImage* image, int dx, int dy, int value) {
  if (!isImage(image) || !zuRuns_IsMask(mask)) return 0;
  return paintOne(mask, image, dx, dy, false, value);
}

int zuRuns_Area(zuRunMask* mask, int* area) {
  if (!zuRuns_IsMask(mask) || area == nullptr) return 0;
  int n = 0;
  forEachRun(mask, [&](zuRun& r) { n += runLength(r); });
  *area = n;
  return 1;
}

int zuRuns_AreaInRect(zuRunMask* mask, ZuRect rect, int* area) {
  if (!zuRuns_IsMask(mask) || area == nullptr) return 0;
  const int64_t x0 = rect.x, x1 = static_cast<int64_t>(rect.x) + rect.width;
  const int64_t y0 = rect.y, y1 = static_cast<int64_t>(rect.y) + rect.height;
  int64_t n = 0;
  bool done = false;
  forEachBlock(zuRuns_Seq(mask), [&](zuRun* runs, int count) {
    for (int i = 0; i < count && !done; ++i) {
      const zuRun& r = runs[i];
      if (r.row < y0) continue;
      if (r.row > y1) {
        done = true;
        break;
      }
      const int64_t a = r.first > x0 ? r.first : x0;
      const int64_t b = r.last < x1 ? r.last : x1;
      if (b >= a) n += b - a + 1;
    }
  });
  *area = static_cast<int>(n);
  return 1;
}

namespace {

// Columns shared by run a and run b shifted by dx (16-bit), when the two touch.
inline int sharedColumns(const zuRun& a, const zuRun& b, int dx, int* first, int* last) {
  const int bf = static_cast<uint16_t>(b.first + dx), bl = static_cast<uint16_t>(b.last + dx);
  if (!touches(a.first, a.last, bf, bl)) return -1;
  *first = bf;
  *last = bl;
  const int lo = a.first > bf ? a.first : bf, hi = a.last < bl ? a.last : bl;
  return hi - lo + 1 > 0 ? hi - lo + 1 : 0;
}

}  // namespace

int zuRuns_Overlap(zuRunMask* a, zuRunMask* b, int* overlap, int dx, int dy) {
  if (!zuRuns_IsMask(a) || !zuRuns_IsMask(b) || overlap == nullptr) return 0;
  try {
    RunCopy ra(a), rb(b);
    if (!ra.ok() || !rb.ok()) return 0;
    int64_t n = 0;
    for (int i = 0; i < ra.n; ++i) {
      const zuRun& u = ra.runs[i];
      for (int j = 0; j < rb.n && rb.runs[j].row + dy <= u.row; ++j) {
        const zuRun& v = rb.runs[j];
        if (v.row + dy != u.row) continue;
        int f, l;
        const int shared = sharedColumns(u, v, dx, &f, &l);
        if (shared > 0) n += shared;
      }
    }
    *overlap = static_cast<int>(n);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int zuRuns_Centroid(zuRunMask* mask, ZuPoint* centroid) {
  if (!zuRuns_IsMask(mask) || centroid == nullptr) return 0;
  int64_t n = 0, cx2 = 0, cy2 = 0;
  forEachRun(mask, [&](zuRun& r) {
    const int len = runLength(r);
    n += len;
    cx2 += (static_cast<int64_t>(r.first) + r.last) * len;
    cy2 += 2 * static_cast<int64_t>(r.row) * len;
  });
  if (n == 0) {
    centroid->x = centroid->y = -1;
    return 1;
  }
  centroid->x = roundedDiv(cx2, 2 * n);
  centroid->y = roundedDiv(cy2, 2 * n);
  return 1;
}

int zuRuns_BoundingRect(zuRunMask* mask, ZuRect* rect) {
  if (!zuRuns_IsMask(mask) || rect == nullptr) return 0;
  if (mask->total == 0) {
    rect->x = rect->y = rect->width = rect->height = -1;
    return 0;
  }
  int minFirst = INT32_MAX, minRow = INT32_MAX, maxLast = -1, maxRow = -1;
  forEachRun(mask, [&](zuRun& r) {
    if (r.first < minFirst) minFirst = r.first;
    if (r.row < minRow) minRow = r.row;
    if (r.last > maxLast) maxLast = r.last;
    if (r.row > maxRow) maxRow = r.row;
  });
  rect->x = minFirst;
  rect->y = minRow;
  rect->width = maxLast - minFirst;
  rect->height = maxRow - minRow;
  return 1;
}

int zuRuns_Translate(zuRunMask* mask, int dx, int dy) {
  if (!zuRuns_IsMask(mask)) return 0;
  forEachRun(mask, [&](zuRun& r) {
    r.first = static_cast<uint16_t>(r.first + dx);
    r.last = static_cast<uint16_t>(r.last + dx);
    r.row = static_cast<uint16_t>(r.row + dy);
  });
  return 1;
}

int zuRuns_Combine(zuRunMask* a, zuRunMask* b, zuRunMask** result, int operation,
                   CvMemStorage* storage, int dx, int dy) {
  if (!zuRuns_IsMask(a) || !zuRuns_IsMask(b) || result == nullptr || !isStorage(storage))
    return 0;
  try {
    RunCopy ra(a), rb(b);
    if (!ra.ok() || !rb.ok()) return 0;
    CvSeq* seq = cvCreateSeq(0, sizeof(zuRunMask), sizeof(zuRun), storage);
    CvSeqWriter writer;
    cvStartAppendToSeq(seq, &writer);
    for (int i = 0; i < ra.n; ++i) {
      const zuRun& u = ra.runs[i];
      for (int j = 0; j < rb.n && rb.runs[j].row + dy <= u.row; ++j) {
        const zuRun& v = rb.runs[j];
        if (v.row + dy != u.row) continue;
        int f, l;
        if (sharedColumns(u, v, dx, &f, &l) < 0) continue;
        zuRun out;
        out.row = u.row;
        out.label = 255;
        if (operation == 0) {
          out.first = static_cast<uint16_t>(u.first > f ? u.first : f);
          out.last = static_cast<uint16_t>(u.last < l ? u.last : l);
          CV_WRITE_SEQ_ELEM(out, writer);
        } else if (operation == 1) {
          out.first = static_cast<uint16_t>(u.first < f ? u.first : f);
          out.last = static_cast<uint16_t>(u.last > l ? u.last : l);
          CV_WRITE_SEQ_ELEM(out, writer);
        } else if (operation == 2) {
          out.first = static_cast<uint16_t>(u.first < f ? u.first : f);
          out.last = static_cast<uint16_t>(u.first > f ? u.first : f);
          CV_WRITE_SEQ_ELEM(out, writer);
          out.first = static_cast<uint16_t>(u.last < l ? u.last : l);
          out.last = static_cast<uint16_t>(u.last > l ? u.last : l);
          CV_WRITE_SEQ_ELEM(out, writer);
        }
      }
    }
    cvEndWriteSeq(&writer);
    *result = zuRuns_Mask(seq);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int zuRuns_FindMatch(zuRunMask* mask, zuRunMask* chain, zuRunMask** best, int minDx, int minDy,
                     int maxDx, int maxDy, float ratio) {
  if (!zuRuns_IsMask(mask) || best == nullptr) return 0;
  const int cx = mask->centroidX, cy = mask->centroidY;
  const int m = mask->area;
  if (m == 0) return 0;
  zuRunMask* found = nullptr;
  int bestOverlap = 0;
  for (zuRunMask* s = chain; s != nullptr; s = zuRuns_Mask(s->h_next)) {
    if (!zuRuns_IsMask(s)) return 0;
    const int64_t dx = cx > s->centroidX ? int64_t(cx) - s->centroidX : int64_t(s->centroidX) - cx;
    const int64_t dy = cy > s->centroidY ? int64_t(cy) - s->centroidY : int64_t(s->centroidY) - cy;
    if (dx > maxDx || dy > maxDy || (dx < minDx && dy < minDy)) continue;
    const int area = s->area;
    if (area == 0) return 0;
    const float small = static_cast<float>(m < area ? m : area);
    const float large = static_cast<float>(m < area ? area : m);
    if (small / large < ratio) continue;
    int o = 0;
    if (!zuRuns_Overlap(mask, s, &o, cx - s->centroidX, cy - s->centroidY)) return 0;
    if (static_cast<float>(o) / m > ratio && static_cast<float>(o) / area > ratio) {
      if (found == nullptr || o > bestOverlap || bestOverlap == 0) {
        found = s;
        bestOverlap = o;
      }
    }
  }
  if (found != nullptr) *best = found;
  return 1;
}

int zuRuns_MatchChains(zuRunMask* chainA, zuRunMask* chainB, zuRunMask** result,
                       CvMemStorage* storage, int minDx, int minDy, int maxDx, int maxDy,
                       float ratio) {
  if (!zuRuns_IsMask(chainA) || !zuRuns_IsMask(chainB) || result == nullptr ||
      !isStorage(storage))
    return 0;
  CvSeq* head = zuRuns_Seq(*result);
  CvSeq* tail = head != nullptr ? lastOf(head, false) : nullptr;
  for (zuRunMask* a = chainA; a != nullptr; a = zuRuns_Mask(a->h_next)) {
    zuRunMask* b = nullptr;
    if (!zuRuns_FindMatch(a, chainB, &b, minDx, minDy, maxDx, maxDy, ratio) || b == nullptr)
      continue;
    zuRunMask* back = nullptr;
    if (!zuRuns_FindMatch(b, chainA, &back, minDx, minDy, maxDx, maxDy, ratio) || back != a)
      continue;
    zuRunMask* common = nullptr;
    if (!zuRuns_Combine(a, b, &common, 0, storage, a->centroidX - b->centroidX,
                        a->centroidY - b->centroidY))
      return 0;
    appendAtTail(head, tail, zuRuns_Seq(common), false);
    if (*result == nullptr) *result = zuRuns_Mask(head);
  }
  return 1;
}

int zuRuns_CompareSeqs(const void* a, const void* b, void* userdata) {
  const zuRunsCompare compare = reinterpret_cast<zuRunsCompare>(userdata);
  return compare(*static_cast<zuRunMask* const*>(a), *static_cast<zuRunMask* const*>(b));
}

int zuRuns_SortChain(zuRunMask** chain, int maxKeep, int minWidth, int minHeight,
                     zuRunsCompare compare) {
  if (chain == nullptr || compare == nullptr) return 0;
  if (*chain == nullptr) return 1;
  if (!zuRuns_IsMask(*chain) || !isStorage((*chain)->storage)) return 0;
  try {
    CvSeq* list = cvCreateSeq(0, sizeof(CvSeq), sizeof(zuRunMask*), (*chain)->storage);
    for (zuRunMask* m = *chain; m != nullptr; m = zuRuns_Mask(m->h_next)) {
      if (!zuRuns_IsMask(m)) return 0;
      cvSeqPush(list, &m);
    }
    cvSeqSort(list, &zuRuns_CompareSeqs, reinterpret_cast<void*>(compare));
    CvSeqReader reader;
    cvStartReadSeq(list, &reader, 0);
    CvSeq* head = nullptr;
    CvSeq* tail = nullptr;
    int kept = 0;
    for (int i = 0; i < list->total; ++i) {
      zuRunMask* m = nullptr;
      CV_READ_SEQ_ELEM(m, reader);
      m->h_next = m->h_prev = nullptr;
      if (kept > maxKeep) continue;
      if (m->rect.width > minWidth || m->rect.height > minHeight) {
        appendAtTail(head, tail, zuRuns_Seq(m), false);
        ++kept;
      }
    }
    cvClearSeq(list);
    *chain = zuRuns_Mask(head);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int zuRuns_ChainAppend(CvSeq* head, CvSeq* seq, int vertical) {
  if (head == nullptr || seq == nullptr) return 0;
  CvSeq* last = lastOf(head, vertical != 0);
  if (vertical) {
    last->v_next = seq;
    seq->v_prev = head;
  } else {
    last->h_next = seq;
    seq->h_prev = head;
  }
  return 1;
}

// ---- outline tracing -------------------------------------------------------------------------

namespace {

struct OutlineNode;

struct OutlineVertex {
  int32_t x, y;
  OutlineVertex* next;
  OutlineVertex* prev;
  int32_t visited;
  OutlineNode* node;
};

// One per run: its two ends, and the label of the outline that reached it.
struct OutlineNode {
  OutlineVertex left, right;
  int32_t label;
};

inline bool ownRing(const OutlineNode& n) {
  return n.left.next == &n.right && n.right.next == &n.left;
}

// Swaps the successors of a and b: joins two rings, or splits one.
inline void splice(OutlineVertex* a, OutlineVertex* b) {
  OutlineVertex* an = a->next;
  OutlineVertex* bn = b->next;
  a->next = bn;
  bn->prev = a;
  b->next = an;
  an->prev = b;
}

// Links lower run L into the outline of upper run U.
void joinOutlines(OutlineNode& u, OutlineNode& l) {
  if (ownRing(l)) {
    // U.right -> L.right -> L.left -> what followed U.right.
    splice(&u.right, &l.left);
  } else {
    // The vertex before L.right now leads to what followed U.right (U.left), U.right to L.right.
    splice(l.right.prev, &u.right);
  }
}

inline bool samePoint(const OutlineVertex* a, const OutlineVertex* b) {
  return a->x == b->x && a->y == b->y;
}

}  // namespace

int zuRuns_TraceOutlines(zuRunMask* mask, CvSeq** outlines, zuRunMask** components,
                         CvMemStorage* storage) {
  if (!zuRuns_IsMask(mask) || outlines == nullptr || !isStorage(storage)) return 0;
  if (mask->total == 0) return 0;
  try {
    RunCopy copy(mask);
    PoolArray<OutlineNode> nodes(static_cast<size_t>(copy.n));
    if (!copy.ok() || nodes.p == nullptr) return 0;
    const int n = copy.n;
    const zuRun* runs = copy.runs.p;
    for (int i = 0; i < n; ++i) {
      OutlineNode& d = nodes[i];
      d.left = {runs[i].first, runs[i].row, &d.right, &d.right, 0, &d};
      d.right = {runs[i].last, runs[i].row, &d.left, &d.left, 0, &d};
      d.label = 0;
    }
    // Rings of touching runs on neighbouring rows.
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n && runs[j].row <= runs[i].row + 1; ++j)
        if (runs[j].row == runs[i].row + 1 &&
            touches(runs[i].first, runs[i].last, runs[j].first, runs[j].last))
          joinOutlines(nodes[i], nodes[j]);

    CvSeq* head = *outlines;
    CvSeq* tailH = head != nullptr ? lastOf(head, false) : nullptr;
    CvSeq* tailV = head != nullptr ? lastOf(head, true) : nullptr;
    int32_t nextLabel = 1;
    for (int i = 0; i < n; ++i) {
      OutlineVertex* start = !nodes[i].left.visited    ? &nodes[i].left
                             : !nodes[i].right.visited ? &nodes[i].right
                                                       : nullptr;
      if (start == nullptr) continue;
      const bool hole = start->node->label != 0;
      if (!hole) {
        if (nextLabel > kMaxLabel) return 0;
        start->node->label = nextLabel++;
      }
      const int32_t label = start->node->label;
      CvSeq* poly = cvCreateSeq(CV_SEQ_POLYGON, sizeof(CvContour), sizeof(CvPoint), storage);
      CvSeqWriter writer;
      cvStartAppendToSeq(poly, &writer);
      CvPoint pt = cvPoint(start->x, start->y);
      CV_WRITE_SEQ_ELEM(pt, writer);
      int minX = start->x, maxX = start->x, minY = start->y, maxY = start->y;
      start->visited = 1;
      for (OutlineVertex* v = start->next; v != start; v = v->next) {
        v->visited = 1;
        v->node->label = label;
        const OutlineVertex* p = v->prev;
        const OutlineVertex* s = v->next;
        if (samePoint(v, p)) continue;
        if (p->x - v->x == v->x - s->x && p->y - v->y == v->y - s->y) continue;
        pt = cvPoint(v->x, v->y);
        CV_WRITE_SEQ_ELEM(pt, writer);
        if (v->x < minX) minX = v->x;
        if (v->x > maxX) maxX = v->x;
        if (v->y < minY) minY = v->y;
        if (v->y > maxY) maxY = v->y;
      }
      cvEndWriteSeq(&writer);
      reinterpret_cast<CvContour*>(poly)->rect = cvRect(minX, minY, maxX - minX, maxY - minY);
      if (head == nullptr) {
        head = tailH = tailV = poly;
        *outlines = head;
      } else if (hole) {
        appendAtTail(head, tailV, poly, true);
      } else {
        appendAtTail(head, tailH, poly, false);
      }
    }

    // The labels reached the runs of the input mask.
    int k = 0;
    forEachRun(mask, [&](zuRun& r) {
      if (k < n) r.label = static_cast<uint16_t>(nodes[k++].label);
    });

    if (components != nullptr) {
      *components = nullptr;
      // One mask per label, in the order of the label's first run.
      PoolArray<int32_t> comp(static_cast<size_t>(n));
      PoolArray<int32_t> index(static_cast<size_t>(nextLabel));
      PoolArray<int32_t> labels(static_cast<size_t>(nextLabel));
      if (comp.p == nullptr || index.p == nullptr || labels.p == nullptr) return 0;
      for (int32_t l = 0; l < nextLabel; ++l) index[l] = -1;
      int count = 0;
      for (int i = 0; i < n; ++i) {
        const int32_t l = nodes[i].label;
        if (index[l] < 0) {
          labels[count] = l;
          index[l] = count++;
        }
        comp[i] = index[l];
      }
      if (!groupAndBuild(runs, comp.p, labels.p, n, count, false, components, storage)) return 0;
      clearLabels(mask);
    }
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---- other utilities -------------------------------------------------------------------------

void zuFixedBuffer_Release(zuFixedBuffer* buffer) {
  if (buffer == nullptr) return;
  if (buffer->data != nullptr) zuMemFree(&buffer->data);
  buffer->used = 0;
  buffer->capacity = 0;
  buffer->data = nullptr;
  buffer->elementSize = 0;
}

void zuFixedBuffer_Init(zuFixedBuffer* buffer, int capacity, int elementSize) {
  if (buffer == nullptr) return;
  zuFixedBuffer_Release(buffer);
  if (capacity < 1 || capacity > INT16_MAX || elementSize < 1 || elementSize > INT16_MAX) return;
  buffer->capacity = static_cast<int16_t>(capacity);
  buffer->elementSize = static_cast<int16_t>(elementSize);
  const size_t bytes = static_cast<size_t>(capacity) * static_cast<size_t>(elementSize);
  buffer->data = zuMemAlloc(bytes);
  if (buffer->data != nullptr) std::memset(buffer->data, 0, bytes);
}

int zuImage_DumpText(const ZuImage* image, const char* path, int truncate, int letters) {
  if (!isImage(image) || path == nullptr) return 0;
  if (image->width < 0 || image->height < 0 || !paintTargetFits(image)) return 0;
  FILE* f = std::fopen(path, truncate ? "w" : "a+");
  if (f == nullptr) return 0;
  for (int y = 0; y < image->height; ++y) {
    const char* row = image->imageData + static_cast<ptrdiff_t>(y) * image->widthStep;
    for (int x = 0; x < image->width; ++x) {
      int iv = 0;
      switch (image->depth) {
        case IPL_DEPTH_8U: iv = reinterpret_cast<const uint8_t*>(row)[x]; break;
        case IPL_DEPTH_16U: iv = reinterpret_cast<const uint16_t*>(row)[x]; break;
        case static_cast<int>(IPL_DEPTH_16S): iv = reinterpret_cast<const int16_t*>(row)[x]; break;
        case static_cast<int>(IPL_DEPTH_32S): iv = reinterpret_cast<const int32_t*>(row)[x]; break;
        default: break;
      }
      switch (image->depth) {
        case IPL_DEPTH_8U:
        case IPL_DEPTH_16U:
        case static_cast<int>(IPL_DEPTH_16S):
          if (letters) {
            std::fputc(iv == 0 ? ' ' : static_cast<unsigned char>(iv + 64), f);
          } else if (image->depth == IPL_DEPTH_8U) {
            if (iv != 0) std::fprintf(f, "%3d\t", iv); else std::fputc('\t', f);
          } else {
            std::fprintf(f, "%10d\t", iv);
          }
          break;
        case static_cast<int>(IPL_DEPTH_32S): std::fprintf(f, "%10d\t", iv); break;
        case IPL_DEPTH_32F:
          std::fprintf(f, "%10f\t", static_cast<double>(reinterpret_cast<const float*>(row)[x]));
          break;
        default: break;
      }
    }
    std::fputc('\n', f);
  }
  std::fclose(f);
  return 1;
}

int zuMask_RemoveIsolated(ZuImage* image, int radius, int maxNeighbours, int* kept) {
  if (!isImage(image) || kept == nullptr || image->depth != IPL_DEPTH_8U || radius < 0 ||
      !paintTargetFits(image))
    return 0;
  const int w = image->width, h = image->height, scan = (w / 8) * 8;
  const int64_t need = static_cast<int64_t>(maxNeighbours) + 1;
  int count = 0;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(image->imageData + static_cast<ptrdiff_t>(y) * image->widthStep);
    const int y0 = y - radius < 0 ? 0 : y - radius;
    const int y1 = y + radius >= h ? h - 1 : y + radius;
    for (int x = 0; x < scan; x += 8) {
      if (load64(row + x) == 0) continue;
      for (int k = x; k < x + 8; ++k) {
        if (row[k] == 0) continue;
        const int x0 = k - radius < 0 ? 0 : k - radius;
        const int x1 = k + radius >= w ? w - 1 : k + radius;
        int64_t around = 0;
        for (int yy = y0; yy <= y1; ++yy) {
          const uint8_t* r = reinterpret_cast<const uint8_t*>(image->imageData) +
                             static_cast<ptrdiff_t>(yy) * image->widthStep;
          for (int xx = x0; xx <= x1; ++xx) around += r[xx] != 0;
        }
        if (around > need) {
          ++count;
        } else {
          row[k] = 0;
        }
      }
    }
  }
  *kept = count;
  return 1;
}
