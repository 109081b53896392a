#include "zuLeftDetectorByFrameDiff.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "CommonClasses/zuIdList.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObjectStateMask.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"
#include "zuLeftDetectorByFrameDiff_rows.h"
#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_simd.h"

namespace {

// Candidate timeout at creation (ms); the method keeps it as made.
constexpr uint32_t kCandidateTimeoutMs = 5000;

// --- images ----------------------------------------------------------------------------------

bool hasPixels(const ZuImage* img) { return img != nullptr && img->imageData != nullptr; }

// A one-channel image of this depth and size whose row step holds a row.
bool isPlane(const ZuImage* img, int depth, int w, int h) {
  if (!hasPixels(img)) return false;
  const int bytes = depth == static_cast<int>(IPL_DEPTH_16U) ? 2 : 1;
  return img->depth == depth && img->nChannels == 1 && img->width == w && img->height == h &&
         w > 0 && h > 0 && static_cast<int64_t>(img->widthStep) >= static_cast<int64_t>(w) * bytes;
}

bool isMask(const ZuImage* img, int w, int h) {
  return isPlane(img, static_cast<int>(IPL_DEPTH_8U), w, h);
}

// The check of a pass's image: -2 missing, -1 another kind or size.
zuEngineResult checkPlane(const ZuImage* img, int depth, int w, int h) {
  if (!hasPixels(img)) return ZU_RESULT_NULL;
  return isPlane(img, depth, w, h) ? ZU_RESULT_OK : ZU_RESULT_BAD_ARG;
}

template <typename T>
T* rowOf(const ZuImage* img, int y) {
  return reinterpret_cast<T*>(img->imageData + static_cast<ptrdiff_t>(y) * img->widthStep);
}

// Pixel spans [x0, x1) x [y0, y1) of a rectangle inside a W x H image.
struct Span {
  int x0, y0, x1, y1;
  int64_t area() const { return static_cast<int64_t>(x1 - x0) * (y1 - y0); }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Span clipTo(const ZuRect& r, int w, int h) {
  const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
  const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(r.x) + r.width, w);
  const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(r.y) + r.height, h);
  Span s{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(std::max(x1, x0)),
         static_cast<int>(std::max(y1, y0))};
  return s;
}

void zeroImage(ZuImage* img) {
  const int bytes = img->depth == static_cast<int>(IPL_DEPTH_16U) ? 2 : 1;
  for (int y = 0; y < img->height; ++y)
    std::memset(rowOf<uint8_t>(img, y), 0, static_cast<size_t>(img->width) * bytes);
}

void zeroSpan(ZuImage* img, const Span& s) {
  const int bytes = img->depth == static_cast<int>(IPL_DEPTH_16U) ? 2 : 1;
  for (int y = s.y0; y < s.y1; ++y)
    std::memset(rowOf<uint8_t>(img, y) + static_cast<ptrdiff_t>(s.x0) * bytes, 0,
                static_cast<size_t>(s.x1 - s.x0) * bytes);
}

void copySpan(const ZuImage* from, ZuImage* to, const Span& s) {
  for (int y = s.y0; y < s.y1; ++y)
    std::memcpy(rowOf<uint8_t>(to, y) + s.x0, rowOf<const uint8_t>(from, y) + s.x0,
                static_cast<size_t>(s.x1 - s.x0));
}

// The plain mean of an 8-bit image over a span (0 for an empty span).
double meanOver(const ZuImage* img, const Span& s) {
  if (s.empty()) return 0.0;
  uint64_t sum = 0;
  for (int y = s.y0; y < s.y1; ++y) {
    const uint8_t* p = rowOf<const uint8_t>(img, y);
    uint32_t part = 0;
    for (int x = s.x0; x < s.x1; ++x) part += p[x];
    sum += part;
  }
  return static_cast<double>(sum) / static_cast<double>(s.area());
}

// The mean of an 8-bit image over the span's pixels where the mask is non-zero (0 without any).
double maskedMeanOver(const ZuImage* img, const ZuImage* mask, const Span& s) {
  uint64_t sum = 0, count = 0;
  for (int y = s.y0; y < s.y1; ++y) {
    const uint8_t* p = rowOf<const uint8_t>(img, y);
    const uint8_t* m = rowOf<const uint8_t>(mask, y);
    // Branch-free, so that the row runs in vector lanes.
    uint32_t rowSum = 0, rowCount = 0;
    for (int x = s.x0; x < s.x1; ++x) {
      const uint32_t in = m[x] != 0 ? 1u : 0u;
      rowSum += p[x] * in;
      rowCount += in;
    }
    sum += rowSum;
    count += rowCount;
  }
  return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
}

int64_t countNonZero(const ZuImage* img, const Span& s) {
  int64_t n = 0;
  for (int y = s.y0; y < s.y1; ++y) {
    const uint8_t* p = rowOf<const uint8_t>(img, y);
    uint32_t row = 0;
    for (int x = s.x0; x < s.x1; ++x) row += p[x] != 0 ? 1u : 0u;
    n += row;
  }
  return n;
}

// The L2 norm of the difference of two 8-bit images over a span.
double l2Difference(const ZuImage* a, const ZuImage* b, const Span& s) {
  uint64_t sum = 0;
  for (int y = s.y0; y < s.y1; ++y) {
    const uint8_t* p = rowOf<const uint8_t>(a, y);
    const uint8_t* q = rowOf<const uint8_t>(b, y);
    for (int x = s.x0; x < s.x1; ++x) {
      const int d = static_cast<int>(p[x]) - static_cast<int>(q[x]);
      sum += static_cast<uint64_t>(d * d);
    }
  }
  return std::sqrt(static_cast<double>(sum));
}

// --- the method's state ------------------------------------------------------------------------

struct ImageSlot {
  ZuImage* zuLeftDetectorByFrameDiff::*field;
  int depth;
};

const ImageSlot kImages[] = {
    {&zuLeftDetectorByFrameDiff::changeMask, IPL_DEPTH_8U},
    {&zuLeftDetectorByFrameDiff::blobChangeLevel, IPL_DEPTH_8U},
    {&zuLeftDetectorByFrameDiff::diffAverage, IPL_DEPTH_16U},
    {&zuLeftDetectorByFrameDiff::lumaAverage, IPL_DEPTH_16U},
    {&zuLeftDetectorByFrameDiff::instability, IPL_DEPTH_8U},
    {&zuLeftDetectorByFrameDiff::reference, IPL_DEPTH_8U},
    {&zuLeftDetectorByFrameDiff::stationaryMask, IPL_DEPTH_8U},
    {&zuLeftDetectorByFrameDiff::motionMemory, IPL_DEPTH_8U},
    {&zuLeftDetectorByFrameDiff::maskedDifference, IPL_DEPTH_8U},
};

void releaseImages(zuLeftDetectorByFrameDiff* m) {
  for (const ImageSlot& slot : kImages) zuImageAlloc_Release(&(m->*slot.field));
}

// The method is bound and its images have the bound block's internal size.
bool isReady(const zuLeftDetectorByFrameDiff* m, int* w, int* h) {
  if (m->allData == nullptr || m->allData->commonData == nullptr || m->candidates == nullptr)
    return false;
  const zuCommonData* c = m->allData->commonData;
  for (const ImageSlot& slot : kImages)
    if (!isPlane(m->*slot.field, slot.depth, c->internalWidth, c->internalHeight)) return false;
  *w = c->internalWidth;
  *h = c->internalHeight;
  return true;
}

// The margin of a length r: max(r / 4, W / 20).
int marginOf(int r, int frameWidth) { return std::max(r / 4, frameWidth / 20); }

Span grownSpan(const ZuRect& b, int w, int h) {
  ZuRect g{};
  zuLeftDetectorByFrameDiff_GrowRect(&g, b.x, b.y, b.width, b.height, marginOf(b.width, w),
                                     marginOf(b.height, w), w, h);
  return clipTo(g, w, h);
}

float intersectionArea(const ZuRect& a, const ZuRect& b) {
  const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
  const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(a.x) + a.width,
                                       static_cast<int64_t>(b.x) + b.width);
  const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(a.y) + a.height,
                                       static_cast<int64_t>(b.y) + b.height);
  if (x1 <= x0 || y1 <= y0) return 0.0f;
  return static_cast<float>((x1 - x0) * (y1 - y0));
}

float seconds(uint32_t ms) { return static_cast<float>(ms) / 1000.0f; }

// --- the frame step's parts ---------------------------------------------------------------------

// The shared inputs of one process step.
struct Frame {
  zuAllData* data;
  int w, h;
  uint32_t now;
  const ZuImage* luma;
  const ZuImage* labels;     // blob label image, null when absent or of another size
  const ZuImage* fg;         // foreground mask, likewise
  const ZuImage* takeover;   // the background model's takeover mask, likewise
  const zuDynArray* blobs;   // may be null
};

int blobCount(const Frame& f) {
  const zuDynArray* b = f.blobs;
  return b != nullptr && b->data != nullptr && b->elementSize >= static_cast<int>(sizeof(zuBlob))
             ? b->count
             : 0;
}

ZuRect blobBox(const Frame& f, int i) {
  const uint8_t* at = f.blobs->data + static_cast<ptrdiff_t>(i) * f.blobs->elementSize;
  const zuBlob* b = reinterpret_cast<const zuBlob*>(at);
  return b->box;
}

// Step 3: the blob change level, per blob over its labelled pixels.
void updateBlobChangeLevel(zuLeftDetectorByFrameDiff* m, const Frame& f) {
  if (f.labels == nullptr) return;
  const int n = blobCount(f);
  for (int i = 0; i < n; ++i) {
    const Span s = clipTo(blobBox(f, i), f.w, f.h);
    if (s.empty()) continue;
    const double mean = std::min(maskedMeanOver(m->changeMask, f.labels, s), 255.0);
    const uint8_t level = cv::saturate_cast<uint8_t>(mean);
    for (int y = s.y0; y < s.y1; ++y) {
      const uint8_t* lab = rowOf<const uint8_t>(f.labels, y);
      uint8_t* out = rowOf<uint8_t>(m->blobChangeLevel, y);
      for (int x = s.x0; x < s.x1; ++x) out[x] = lab[x] != 0 ? level : out[x];
    }
  }
}

// The verdict of the left/removed object test on a box (0 when the test fails).
int classify(zuLeftDetectorByFrameDiff* m, const Frame& f, const Span& s) {
  int type = ZU_LEFT_TYPE_UNDECIDED;
  if (s.empty()) return type;
  if (zuObject_TestLeftOrRemoved(f.data, s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0, &type,
                                 m->changeMask) != ZU_RESULT_OK)
    return ZU_LEFT_TYPE_UNDECIDED;
  return type;
}

// Step 6 for one blob: the stationary regions that cover it, and a new candidate when they
// cover more than half of it and its box is mostly new to the reference image.
void considerBlob(zuLeftDetectorByFrameDiff* m, const Frame& f, const ZuRect& box,
                  CvSeq* contours) {
  const Span b = clipTo(box, f.w, f.h);
  if (b.empty() || f.labels == nullptr) return;
  const ZuRect bb{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
  const int64_t area = b.area();
  // What follows only copies the luminance into the box's empty (0) snapshot pixels and adds a
  // candidate when more than half were empty. A box with at most half of them empty, none of
  // which would get a non-zero value (a candidate's box, dark pixels aside), can change nothing:
  // it is left at once, without the object test.
  int64_t empty = 0, fillable = 0;
  for (int y = b.y0; y < b.y1; ++y) {
    const uint8_t* l = rowOf<const uint8_t>(f.luma, y);
    const uint8_t* ref = rowOf<const uint8_t>(m->reference, y);
    uint32_t e = 0, fill = 0;
    for (int x = b.x0; x < b.x1; ++x) {
      const uint32_t none = ref[x] == 0 ? 1u : 0u;
      e += none;
      fill += none & (l[x] != 0 ? 1u : 0u);
    }
    empty += e;
    fillable += fill;
  }
  if (fillable == 0 && empty <= area / 2) return;
  if (maskedMeanOver(m->instability, f.labels, grownSpan(bb, f.w, f.h)) > 5.0) return;
  const float quarter = static_cast<float>(area / 4);
  float sum = 0.0f;
  int type = -1;             // the object test's verdict, taken once per blob when needed
  int64_t takenOver = -1;    // the takeover mask's pixels in the box, likewise
  for (CvSeq* c = contours; c != nullptr; c = c->h_next) {
    const CvRect cr = reinterpret_cast<CvContour*>(c)->rect;
    const ZuRect r{cr.x, cr.y, cr.width, cr.height};
    const float a = intersectionArea(bb, r);
    if (!(a > quarter)) continue;
    const Span g = grownSpan(r, f.w, f.h);
    if (meanOver(m->motionMemory, g) > 1.0 || meanOver(m->instability, g) > 3.0) continue;
    if (takenOver < 0) takenOver = f.takeover != nullptr ? countNonZero(f.takeover, b) : 0;
    // The type matters only for a box the background model has not taken over.
    if (static_cast<double>(takenOver) / static_cast<double>(area) < 0.99) {
      if (type < 0) type = classify(m, f, b);
      if (type == ZU_LEFT_TYPE_REMOVED) continue;
    }
    sum += a;
  }
  if (!(sum > static_cast<float>(area / 2))) return;
  int64_t copied = 0;
  for (int y = b.y0; y < b.y1; ++y) {
    const uint8_t* l = rowOf<const uint8_t>(f.luma, y);
    uint8_t* ref = rowOf<uint8_t>(m->reference, y);
    for (int x = b.x0; x < b.x1; ++x) {
      if (ref[x] != 0) continue;
      ref[x] = l[x];
      ++copied;
    }
  }
  if (copied <= area / 2) return;
  zuLeftCandidate cand{};
  cand.life = ZU_FRAMEDIFF_STATE_PRESENT;
  cand.box = bb;
  cand.timeout = kCandidateTimeoutMs;
  cand.created = f.now;
  cand.lastSeen = f.now;
  zuDynArray_Append(m->candidates, &cand);
}

// Step 8: state and removal of every candidate, from the last to the first.
void upkeep(zuLeftDetectorByFrameDiff* m, const Frame& f) {
  for (int i = m->candidates->count - 1; i >= 0; --i) {
    zuLeftCandidate* cand = reinterpret_cast<zuLeftCandidate*>(
        m->candidates->data + static_cast<ptrdiff_t>(i) * m->candidates->elementSize);
    const Span b = clipTo(cand->box, f.w, f.h);
    const float e1 = seconds(zuEngineClock_Diff(cand->lastSeen, f.now));
    const float e2 = seconds(zuEngineClock_Diff(cand->created, f.now));
    const double mm = meanOver(m->motionMemory, grownSpan(cand->box, f.w, f.h));
    const int64_t area = static_cast<int64_t>(cand->box.width) * cand->box.height;
    cand->life = ZU_FRAMEDIFF_STATE_PRESENT;
    if (static_cast<double>(e2) > mm + 3.0 && area > 0 && !b.empty()) {
      const double d = l2Difference(f.luma, m->reference, b);
      if (d / static_cast<double>(area) < 0.5) {
        copySpan(f.luma, m->reference, b);
        cand->lastSeen = f.now;
        if (cand->type == ZU_LEFT_TYPE_UNDECIDED) cand->type = classify(m, f, b);
        cand->life = ZU_FRAMEDIFF_STATE_STABLE;
      }
    }
    const int64_t covered = f.fg != nullptr ? countNonZero(f.fg, b) : 0;
    const int64_t percent = area > 0 ? (covered * 100) / area : 0;
    const double t = std::min(mm + 5.0, static_cast<double>(percent * 20));
    // e1 is the gap before this frame's check: without foreground (t = 0) a candidate goes at
    // its first upkeep after the frame it was made in, stable or not.
    if (t < static_cast<double>(e1)) {
      cand->life = ZU_FRAMEDIFF_STATE_REMOVING;
      zeroSpan(m->reference, b);
      zeroSpan(m->diffAverage, b);
      zuDynArray_Remove(m->candidates, i);
    }
  }
}

// Step 5: the stationary mask's outer contours in the storage's memory storage (the change mask
// holds the copy the search consumes, and is zeroed afterwards). Null when there are none or the
// search cannot run.
CvSeq* findContours(zuLeftDetectorByFrameDiff* m, CvMemStorage* storage) {
  for (int y = 0; y < m->changeMask->height; ++y)
    std::memcpy(rowOf<uint8_t>(m->changeMask, y), rowOf<const uint8_t>(m->stationaryMask, y),
                static_cast<size_t>(m->changeMask->width));
  CvSeq* first = nullptr;
  if (storage != nullptr) {
    try {
      if (cvFindContours(m->changeMask, storage, &first, sizeof(CvContour), CV_RETR_EXTERNAL,
                         CV_CHAIN_APPROX_SIMPLE, cvPoint(0, 0)) <= 0)
        first = nullptr;
    } catch (const cv::Exception&) {
      first = nullptr;
    }
  }
  zeroImage(m->changeMask);
  return first;
}

const ZuImage* maskOrNull(const ZuImage* img, int w, int h) {
  return isMask(img, w, h) ? img : nullptr;
}

// A pass's row kernel: the NEON row when the switch is on.
#if ZU_HAVE_NEON
#define ZU_FRAMEDIFF_ROW(name) (zuSimd_IsActive() ? name##_neon : name)
#else
#define ZU_FRAMEDIFF_ROW(name) (name)
#endif

}  // namespace

// --- life cycle ----------------------------------------------------------------------------------

zuEngineResult zuLeftDetectorByFrameDiff_Create(zuLeftDetectorByFrameDiff** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuLeftDetectorByFrameDiff));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuLeftDetectorByFrameDiff));
  *slot = static_cast<zuLeftDetectorByFrameDiff*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByFrameDiff_Release(zuLeftDetectorByFrameDiff** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuLeftDetectorByFrameDiff* m = *slot;
  zuLeftDetectorByFrameDiff_Clear(m);
  zuIdList_Release(&m->candidates);
  void* record = m;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByFrameDiff_Clear(zuLeftDetectorByFrameDiff* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  if (m->candidates != nullptr) zuIdList_Clear(m->candidates);
  releaseImages(m);
  m->allData = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByFrameDiff_SetVideoFormat(zuLeftDetectorByFrameDiff* m,
                                                        zuAllData* allData) {
  if (m == nullptr || allData == nullptr || allData->commonData == nullptr) return ZU_RESULT_NULL;
  zuLeftDetectorByFrameDiff_Clear(m);
  const int w = allData->commonData->internalWidth, h = allData->commonData->internalHeight;
  for (const ImageSlot& slot : kImages) {
    if (zuImageAlloc_Create(&(m->*slot.field), w, h, slot.depth, 1) != ZU_RESULT_OK) {
      releaseImages(m);
      return ZU_RESULT_NO_MEMORY;
    }
  }
  if (m->candidates == nullptr &&
      zuIdList_Create(&m->candidates, static_cast<int>(sizeof(zuLeftCandidate))) != 1) {
    m->candidates = nullptr;
    releaseImages(m);
    return ZU_RESULT_NO_MEMORY;
  }
  m->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByFrameDiff_GetCandidates(zuLeftDetectorByFrameDiff* m,
                                                       zuDynArray** candidates) {
  if (m == nullptr || candidates == nullptr) return ZU_RESULT_NULL;
  *candidates = m->allData != nullptr ? m->candidates : nullptr;
  return ZU_RESULT_OK;
}

// --- the per-frame step ------------------------------------------------------------------------

zuEngineResult zuLeftDetectorByFrameDiff_Process(zuLeftDetectorByFrameDiff* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  int w = 0, h = 0;
  if (!isReady(m, &w, &h)) return ZU_RESULT_NULL;
  zuAllData* data = m->allData;
  zuCommonData* c = data->commonData;

  // 1-2. The frame's luminance, the history frame at least a second old and the background.
  ZuImage *luma = nullptr, *history = nullptr, *background = nullptr;
  uint32_t age = 0;
  if (zuCommonStorage_GetGrayImage(data, &luma) != ZU_RESULT_OK || !isMask(luma, w, h))
    return ZU_RESULT_OK;
  if (zuCommonStorage_GetHistoryImage(data, 0, 1000, &history, &age) != ZU_RESULT_OK ||
      !isMask(history, w, h))
    return ZU_RESULT_OK;
  if (zuCommonStorage_GetBackgroundGrayImage(data, &background) != ZU_RESULT_OK ||
      !isMask(background, w, h))
    return ZU_RESULT_OK;
  Frame f{data, w, h, 0, luma, maskOrNull(c->blobLabels, w, h), maskOrNull(c->fgMask, w, h),
          maskOrNull(c->work8U2, w, h), c->blobList};
  uint32_t previous = 0;
  zuEngineClock_GetNow(&c->clock, &f.now);
  zuEngineClock_GetPrevious(&c->clock, &previous);
  const uint32_t interval = zuEngineClock_Diff(previous, f.now);

  zuLeftDetectorByFrameDiff_ComputeChange(m, luma, history, background);
  if (ZuImage* scratch = c->work8U1; isMask(scratch, w, h)) zeroImage(scratch);
  zeroImage(m->blobChangeLevel);

  // 3-4. Blob change level, motion memory, the two averages, instability and stationary mask.
  updateBlobChangeLevel(m, f);
  zuLeftDetectorByFrameDiff_UpdateMotionMemory(m, luma, interval);
  zuLeftDetectorByFrameDiff_UpdateAverage(m->motionMemory, interval, m->maskedDifference,
                                          m->diffAverage);
  zuLeftDetectorByFrameDiff_UpdateAverage(m->motionMemory, interval, luma, m->lumaAverage);
  zuLeftDetectorByFrameDiff_ComputeStationary(m, luma);

  // 5-7. Contours of the stationary mask; new candidates from the blobs they cover.
  CvMemStorage* storage = c->storage != nullptr ? c->storage->memStorage : nullptr;
  CvSeq* contours = findContours(m, storage);
  const int blobs = blobCount(f);
  for (int i = 0; i < blobs; ++i) considerBlob(m, f, blobBox(f, i), contours);
  if (storage != nullptr) cvClearMemStorage(storage);

  // 8. Candidate upkeep.
  upkeep(m, f);
  return ZU_RESULT_OK;
}

// --- the per-pixel passes ----------------------------------------------------------------------

zuEngineResult zuLeftDetectorByFrameDiff_ComputeChange(zuLeftDetectorByFrameDiff* m,
                                                       const ZuImage* luminance,
                                                       const ZuImage* history,
                                                       const ZuImage* background) {
  if (m == nullptr) return ZU_RESULT_NULL;
  int w = 0, h = 0;
  if (!isReady(m, &w, &h)) return ZU_RESULT_NULL;
  for (const ZuImage* img : {luminance, history, background}) {
    const zuEngineResult r = checkPlane(img, IPL_DEPTH_8U, w, h);
    if (r != ZU_RESULT_OK) return r;
  }
  const ZuImage* labels = maskOrNull(m->allData->commonData->blobLabels, w, h);
  const auto row = ZU_FRAMEDIFF_ROW(zuFrameDiffChangeRow);
  for (int y = 0; y < h; ++y)
    row(rowOf<const uint8_t>(luminance, y), rowOf<const uint8_t>(history, y),
        rowOf<const uint8_t>(background, y),
        labels != nullptr ? rowOf<const uint8_t>(labels, y) : nullptr,
        rowOf<uint8_t>(m->changeMask, y), rowOf<uint8_t>(m->maskedDifference, y), w);
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByFrameDiff_UpdateMotionMemory(zuLeftDetectorByFrameDiff* m,
                                                            const ZuImage* luminance,
                                                            uint32_t intervalMs) {
  if (m == nullptr) return ZU_RESULT_NULL;
  int w = 0, h = 0;
  if (!isReady(m, &w, &h)) return ZU_RESULT_NULL;
  const zuEngineResult r = checkPlane(luminance, IPL_DEPTH_8U, w, h);
  if (r != ZU_RESULT_OK) return r;
  const uint8_t step = static_cast<uint8_t>(std::min<uint32_t>(intervalMs / 10, 255));
  const auto row = ZU_FRAMEDIFF_ROW(zuFrameDiffMotionMemoryRow);
  for (int y = 0; y < h; ++y)
    row(rowOf<const uint8_t>(m->blobChangeLevel, y), rowOf<uint8_t>(m->motionMemory, y), w, step);
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByFrameDiff_UpdateAverage(const ZuImage* motionMemory,
                                                       uint32_t intervalMs, const ZuImage* source,
                                                       ZuImage* target) {
  if (!hasPixels(motionMemory) || !hasPixels(source) || !hasPixels(target)) return ZU_RESULT_NULL;
  const int w = motionMemory->width, h = motionMemory->height;
  if (!isMask(motionMemory, w, h) || !isMask(source, w, h) ||
      !isPlane(target, IPL_DEPTH_16U, w, h))
    return ZU_RESULT_BAD_ARG;
  zuFrameDiffRates rates;
  zuFrameDiffRates_Init(&rates, intervalMs);
  const auto row = ZU_FRAMEDIFF_ROW(zuFrameDiffAverageRow);
  for (int y = 0; y < h; ++y)
    row(rowOf<const uint8_t>(motionMemory, y), rowOf<const uint8_t>(source, y),
        rowOf<uint16_t>(target, y), w, &rates);
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByFrameDiff_ComputeStationary(zuLeftDetectorByFrameDiff* m,
                                                           const ZuImage* luminance) {
  if (m == nullptr) return ZU_RESULT_NULL;
  int w = 0, h = 0;
  if (!isReady(m, &w, &h)) return ZU_RESULT_NULL;
  const zuEngineResult r = checkPlane(luminance, IPL_DEPTH_8U, w, h);
  if (r != ZU_RESULT_OK) return r;
  const auto row = ZU_FRAMEDIFF_ROW(zuFrameDiffStationaryRow);
  for (int y = 0; y < h; ++y)
    row(rowOf<const uint16_t>(m->lumaAverage, y), rowOf<const uint8_t>(luminance, y),
        rowOf<const uint16_t>(m->diffAverage, y), rowOf<uint8_t>(m->instability, y),
        rowOf<uint8_t>(m->stationaryMask, y), w);
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetectorByFrameDiff_GrowRect(ZuRect* out, int x, int y, int width,
                                                  int height, int mx, int my, int frameWidth,
                                                  int frameHeight) {
  if (out == nullptr) return ZU_RESULT_NULL;
  const int64_t x0 = static_cast<int64_t>(x) - mx, y0 = static_cast<int64_t>(y) - my;
  const int64_t x1 = x0 + width + 2 * static_cast<int64_t>(mx);
  const int64_t y1 = y0 + height + 2 * static_cast<int64_t>(my);
  const int64_t ox = std::max<int64_t>(x0, 0), oy = std::max<int64_t>(y0, 0);
  auto narrow = [](int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
  };
  out->x = narrow(ox);
  out->y = narrow(oy);
  out->width = narrow(std::min<int64_t>(x1, frameWidth) - ox);
  out->height = narrow(std::min<int64_t>(y1, frameHeight) - oy);
  return ZU_RESULT_OK;
}
