// The handle, cascade jobs, one-shot detection and candidate grouping of the object detector
// library. Types 8 and 10 are in zuObjDetector_mask.cpp and zuObjDetector_bands.cpp.
#include "zuObjDetectorLib/zuObjDetector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zu_core/zu_memory_pool.h"

namespace {

// Relative tolerance of the grouping, used both for joining similar rectangles and for the margin
// of the containment test.
constexpr double kGroupEps = 0.2;
constexpr int kFirstCandidateCapacity = 100;
// BGR to grey, as the classic C interface numbers it.
constexpr int kBgrToGray = 6;
static_assert(kBgrToGray == cv::COLOR_BGR2GRAY, "conversion code 6 is BGR to grey");

void* poolAlloc(uint64_t bytes) {
  // Zero and oversized requests look like exhausted memory to the callers, which saves them a
  // separate check.
  if (bytes == 0 || bytes > kZuMemMaxSize) return nullptr;
  return zuMemAlloc(size_t(bytes));
}

template <typename T>
void poolFree(T** p) {
  void* block = *p;
  zuMemFree(&block);
  *p = nullptr;
}

bool cascadeType(int type) { return type >= 0 && type < kZuObjCascadeTypes; }

// Appends a candidate, doubling the list when full. false when memory runs out.
bool addCandidate(zuObjJobState* st, ZuRect r) {
  // The capacity goes 100, 200, 400 and so on. The old list is released only after its copy
  // succeeds, so a failed growth leaves the earlier candidates intact.
  if (st->candidateCount == st->candidateCapacity) {
    const int64_t capacity =
        st->candidateCapacity > 0 ? int64_t(st->candidateCapacity) * 2 : kFirstCandidateCapacity;
    if (capacity > INT32_MAX) return false;
    void* block = poolAlloc(uint64_t(capacity) * sizeof(ZuRect));
    if (block == nullptr) return false;
    if (st->candidateCount > 0)
      std::memcpy(block, st->candidates, size_t(st->candidateCount) * sizeof(ZuRect));
    poolFree(&st->candidates);
    st->candidates = static_cast<ZuRect*>(block);
    st->candidateCapacity = int32_t(capacity);
  }
  st->candidates[st->candidateCount++] = r;
  return true;
}

// Halves round away from zero, so 2.5 becomes 3 rather than the even 2.
int roundHalfAway(float v) { return int(std::lround(v)); }

// Union-find root with path compression.
int findRoot(int* parent, int i) {
  int root = i;
  while (parent[root] != root) root = parent[root];
  // The second pass hangs every node on the path directly under the root, which shortens later
  // searches.
  while (parent[i] != root) {
    const int next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

bool similar(const ZuRect& a, const ZuRect& b, float eps) {
  // The tolerance is eps times the mean of the smaller width and smaller height: for 20 x 40 and
  // 24 x 50 with eps 0.2 it is 6 pixels. All four edges must agree within it. The relation is not
  // transitive, so the grouping has to join chains of similar rectangles.
  const float delta =
      eps * float(std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5f;
  return float(std::abs(a.x - b.x)) <= delta && float(std::abs(a.y - b.y)) <= delta &&
         float(std::abs(a.x + a.width - b.x - b.width)) <= delta &&
         float(std::abs(a.y + a.height - b.y - b.height)) <= delta;
}

// The scan of one scale from (x0, y0); returns 2 when suspended, 1 when the candidate limit was
// reached, 0 when the scale is done, 3 when memory ran out.
int scanScale(zuObjCascade* cascade, zuObjJobState* st, float s, int ww, int wh, int rx, int ry,
              int x0, int y0, int64_t limit) {
  // Positions are in the shrunken image, where one pixel stands for s original pixels, so above
  // scale 2 a step of one is already coarse.
  const int step = s <= 2.0f ? 2 : 1;
  int x = x0;
  for (int y = y0; y < ry; y += step) {
    for (; x < rx; x += step) {
      const int r = zuCascade_EvaluateWindow(cascade, x, y, st->budget, &st->resume,
                                             &st->suspended);
      // This must be tested before the result, because a suspended window returns -1 just like one
      // rejected by stage 1. The position is saved so that the same window is evaluated again.
      if (st->suspended != 0) {
        st->resumeX = x;
        st->resumeY = y;
        st->scale = s;
        return 2;
      }
      if (r > 0) {
        // Candidates are stored in original image pixels: column 10 at scale 1.5 becomes 15.
        if (!addCandidate(st, ZuRect{roundHalfAway(float(x) * s), roundHalfAway(float(y) * s),
                                     ww, wh}))
          return 3;
        if (limit > 0 && st->candidateCount >= limit) return 1;
      } else if (r == 0) {
        // A window rejected by stage 0 also skips its right neighbour: with step 2, the scan goes
        // from x = 10 to x = 14.
        x += step;
      }
    }
    // Only the first row of a resumed scan starts at the saved column.
    x = 0;
  }
  return 0;
}

// Resets the saved place of a job: at the start of the first scale, no window open.
void clearPosition(zuObjJobState* st) {
  // Negative coordinates mean that no place is saved, since (0, 0) is a valid position to resume
  // at.
  st->resumeX = -1;
  st->resumeY = -1;
  st->resume = zuObjCascadeResume{};
}

}  // namespace

int32_t zuObjDetector_BudgetFromQuota(int64_t quota) {
  // The range is tested before multiplying so that the 64-bit product cannot overflow. A quota of
  // 3 gives 3000, while 3000000 exceeds 32 bits and is clamped to INT32_MAX.
  const int64_t limit = INT64_MAX / 1000;
  if (quota >= limit) return INT32_MAX;
  if (quota <= -limit) return INT32_MIN;
  const int64_t budget = quota * 1000;
  if (budget > INT32_MAX) return INT32_MAX;
  if (budget < INT32_MIN) return INT32_MIN;
  return int32_t(budget);
}

int zuObjDetector_Create(zuObjDetectorHandle* handle, int preload) {
  if (handle == nullptr) return 1;
  *handle = nullptr;
  void* block = zuMemAlloc(sizeof(zuObjDetector));
  if (block == nullptr) return 1;
  // Loading a cascade first frees what it holds, so the cascades must start out zeroed.
  std::memset(block, 0, sizeof(zuObjDetector));
  zuObjDetector* h = static_cast<zuObjDetector*>(block);
  h->bandModel = &kZuObjBandModel;
  *handle = h;
  if (preload != 0 && zuObjDetector_LoadCascades(h) != 0) {
    zuObjDetector_Release(handle);
    return 1;
  }
  return 0;
}

int zuObjDetector_LoadCascades(zuObjDetectorHandle handle) {
  if (handle == nullptr) return 1;
  // Loading happens once, on first need. The flag is set only after all eight succeed, so a failed
  // attempt is repeated from type 0, and each load frees what the earlier attempt left there.
  if (handle->loaded != 0) return 0;
  for (int t = 0; t < kZuObjCascadeTypes; ++t)
    if (zuCascade_Load(&handle->cascades[t], &kZuObjCascades[t]) != 0) return 1;
  handle->loaded = 1;
  return 0;
}

int zuObjDetector_Release(zuObjDetectorHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return 0;
  // Only the cascades and the handle itself are freed here; jobs have their own memory and need
  // zuObjDetector_ReleaseJob.
  for (zuObjCascade& c : (*handle)->cascades) zuCascade_Free(&c);
  poolFree(handle);
  return 0;
}

int zuObjDetector_GetWindowSize(zuObjDetectorHandle handle, int type, int* width, int* height) {
  if (handle == nullptr || !cascadeType(type)) return 1;
  // The sizes come from the loaded cascade, so a replacement set by zuObjDetector_UseCascade is
  // reflected. Either output may be null.
  if (zuObjDetector_LoadCascades(handle) != 0) return 1;
  if (width != nullptr) *width = handle->cascades[type].windowWidth;
  if (height != nullptr) *height = handle->cascades[type].windowHeight;
  return 0;
}

int zuObjDetector_SetSizeLimits(zuObjDetectorHandle handle, int a, int b) {
  // Both values are checked before either is stored, so a refused call leaves the old limits in
  // place.
  if (handle == nullptr || a <= 0 || b < 1) return 1;
  handle->limitA = a;
  handle->limitB = b;
  return 0;
}

int zuObjDetector_UseCascade(zuObjDetectorHandle handle, int type, const zuObjCascadeDesc* desc) {
  if (handle == nullptr || !cascadeType(type) || desc == nullptr) return 1;
  // The built-in cascades must be loaded first; otherwise the later load on first need would
  // overwrite the replacement. If the descriptor is refused, this type is left with an empty
  // cascade.
  if (zuObjDetector_LoadCascades(handle) != 0) return 1;
  return zuCascade_Load(&handle->cascades[type], desc);
}

int zuObjDetector_UseBandModel(zuObjDetectorHandle handle, const zuObjBandModel* model) {
  if (handle == nullptr) return 1;
  // Only the pointer is kept, so a caller's model must outlive its use by the handle. Null
  // restores the built-in model.
  handle->bandModel = model != nullptr ? model : &kZuObjBandModel;
  return 0;
}

int zuObjDetector_PrepareJob(zuObjDetectorHandle handle, zuObjDetectorJob** job, int type,
                             int minNeighbors, const uint8_t* pixels, int width, int height,
                             int rowStep, int channels) {
  if (job == nullptr) return 1;
  *job = nullptr;
  if (handle == nullptr || pixels == nullptr || !cascadeType(type)) return 1;
  // One channel is copied; BGR is converted to grey. Other counts have no grey reading here.
  if (channels != 1 && channels != 3) return 1;
  if (width < 1 || height < 1 || int64_t(rowStep) < int64_t(width) * channels) return 1;
  // The scan needs the copy, a scaled copy and an integral image of (width + 1) x (height + 1).
  if ((uint64_t(width) + 1) * (uint64_t(height) + 1) > kZuMemMaxSize / sizeof(int32_t)) return 1;
  try {
    if (zuObjDetector_LoadCascades(handle) != 0) return 1;
    void* jobBlock = zuMemAlloc(sizeof(zuObjDetectorJob));
    void* stateBlock = zuMemAlloc(sizeof(zuObjJobState));
    void* image = poolAlloc(uint64_t(width) * uint64_t(height));
    // The three blocks are checked together so that a single branch gives back whichever ones were
    // obtained.
    if (jobBlock == nullptr || stateBlock == nullptr || image == nullptr) {
      zuMemFree(&jobBlock);
      zuMemFree(&stateBlock);
      zuMemFree(&image);
      return 1;
    }
    std::memset(jobBlock, 0, sizeof(zuObjDetectorJob));
    // Zero is a meaningful start for the state: an empty candidate list, no minimum window size,
    // and maximum sizes that the run replaces by the image size.
    std::memset(stateBlock, 0, sizeof(zuObjJobState));
    zuObjDetectorJob* j = static_cast<zuObjDetectorJob*>(jobBlock);
    zuObjJobState* st = static_cast<zuObjJobState*>(stateBlock);
    j->status = kZuObjJobPrepared;
    j->type = type;
    j->state = st;
    st->image = static_cast<uint8_t*>(image);
    st->width = width;
    st->height = height;
    const cv::Mat src(height, width, CV_8UC(channels), const_cast<uint8_t*>(pixels),
                      size_t(rowStep));
    // This header wraps the job's own buffer. Its size and type already match the output, so
    // OpenCV writes there without allocating, and the caller's pixels are no longer needed after
    // this call.
    cv::Mat grey(height, width, CV_8UC1, st->image, size_t(width));
    if (channels == 3)
      cv::cvtColor(src, grey, kBgrToGray);
    else
      src.copyTo(grey);
    st->scale = 1.0f;
    clearPosition(st);
    // The factor is copied, so a job keeps its scale sequence even if the cascade is replaced
    // later.
    st->scaleFactor = handle->cascades[type].scaleFactor;
    st->minNeighbors = minNeighbors;
    *job = j;
    return 0;
  } catch (...) {
    zuObjDetector_ReleaseJob(handle, job);
    return 1;
  }
}

int zuObjDetector_ReleaseJob(zuObjDetectorHandle handle, zuObjDetectorJob** job) {
  if (handle == nullptr || job == nullptr) return 1;
  if (*job == nullptr) return 0;
  zuObjJobState* st = (*job)->state;
  if (st != nullptr) {
    // The candidates and the image are reachable only through the state, so they go before it.
    poolFree(&st->candidates);
    poolFree(&st->image);
    poolFree(&st);
  }
  poolFree(job);
  return 0;
}

int zuObjDetector_RunJob(zuObjCascade* cascade, zuObjJobState* st, int32_t* budget,
                         int maxResults) {
  if (cascade == nullptr || st == nullptr || budget == nullptr || st->image == nullptr)
    return kZuObjJobFailed;
  // The evaluation sets this flag but does not clear it, so a resumed job would otherwise stop at
  // its first window.
  st->suspended = 0;
  st->budget = budget;
  // A cascade without stages would accept every window, so it is refused here and the job ends as
  // failed.
  if (cascade->stageCount < 1 || cascade->windowWidth < 1 || cascade->windowHeight < 1)
    return kZuObjJobFailed;
  // Stopping early is possible only without grouping. With grouping, the number of candidates says
  // nothing yet about the number of results, so the scan has to collect them all.
  const int64_t limit = (maxResults > 0 && st->minNeighbors <= 0) ? maxResults : 0;
  const int W = st->width, H = st->height;
  const int maxW = st->maxWidth > 0 ? st->maxWidth : W;
  const int maxH = st->maxHeight > 0 ? st->maxHeight : H;
  uint8_t* scaled = nullptr;
  int status = kZuObjJobFinished;
  try {
    bool limitReached = limit > 0 && st->candidateCount >= limit;
    for (float s = st->scale; !limitReached;) {
      // The window keeps its size in the scaled image and grows in original pixels: at scale 2 a
      // 24 x 55 window covers 48 x 110, and a 640 x 480 image is scanned at 320 x 240.
      const int ww = roundHalfAway(float(cascade->windowWidth) * s);
      const int wh = roundHalfAway(float(cascade->windowHeight) * s);
      const int sw = roundHalfAway(float(W) / s);
      const int sh = roundHalfAway(float(H) / s);
      const int rx = sw - cascade->windowWidth;
      const int ry = sh - cascade->windowHeight;
      // Larger scales only shrink the image and enlarge the window, so the first scale that fails
      // here ends the search.
      if (rx < 1 || ry < 1 || ww > maxW || wh > maxH) break;
      st->scale = s;
      // A window below the minimum size skips only this scale, since a later one may be large
      // enough.
      if (ww >= st->minWidth && wh >= st->minHeight && sw >= 1 && sh >= 1 && sw <= W && sh <= H) {
        if (scaled == nullptr) {
          // One buffer of the full image size serves all scales, because the scaled size is never
          // above W x H here.
          scaled = static_cast<uint8_t*>(poolAlloc((uint64_t(W) + 1) * (uint64_t(H) + 1)));
          if (scaled == nullptr) {
            status = kZuObjJobFailed;
            break;
          }
        }
        const cv::Mat src(H, W, CV_8UC1, st->image, size_t(W));
        cv::Mat dst(sh, sw, CV_8UC1, scaled, size_t(sw));
        // Each scale is made from the original image, so resampling errors do not add up and a
        // resumed scale gets the same pixels again.
        cv::resize(src, dst, dst.size(), 0.0, 0.0, cv::INTER_LINEAR);
        // The cascade is shared by all jobs of its type, and another job may have set its own
        // image since the last call. The integral image is therefore rebuilt even when resuming.
        if (zuCascade_SetImage(cascade, scaled, sw, sh, sw) != 0) {
          status = kZuObjJobFailed;
          break;
        }
        const bool inside = st->resumeX >= 0 && st->resumeY >= 0;
        const int r = scanScale(cascade, st, s, ww, wh, rx, ry, inside ? st->resumeX : 0,
                                inside ? st->resumeY : 0, limit);
        if (r == 2) {
          // Only the scratch image is dropped. The saved scale, position and candidates stay in
          // the state for the next call.
          poolFree(&scaled);
          return kZuObjJobSuspended;
        }
        if (r == 3) {
          status = kZuObjJobFailed;
          break;
        }
        limitReached = r == 1;
      }
      // Without this the next scale would start at the place saved for the one just finished.
      clearPosition(st);
      const float next = s * st->scaleFactor;
      // Also ends the loop when the factor does not increase the scale or the product is NaN.
      if (!(next > s)) break;
      s = next;
    }
  } catch (...) {
    status = kZuObjJobFailed;
  }
  poolFree(&scaled);
  clearPosition(st);
  if (status != kZuObjJobFinished) return status;
  int count = st->candidateCount;
  // Grouping rewrites the candidates in place and happens only once the scan is complete, so
  // suspended jobs keep their raw list.
  if (count > 0 &&
      zuObjDetector_GroupRectangles(st->candidates, &count, st->minNeighbors, kGroupEps) != 0)
    return kZuObjJobFailed;
  st->candidateCount = std::min(count, std::max(maxResults, 0));
  return kZuObjJobFinished;
}

int zuObjDetector_Run(zuObjDetectorHandle handle, zuObjDetectorJob* job,
                      zuObjDetectorResult* results, int maxResults, int* count, int32_t* budget) {
  if (handle == nullptr || job == nullptr || results == nullptr || count == nullptr ||
      budget == nullptr || job->state == nullptr)
    return 1;
  // A job that has already finished or failed is left alone, with the results and the count
  // untouched.
  if (job->status != kZuObjJobPrepared && job->status != kZuObjJobSuspended) return 0;
  if (!cascadeType(job->type)) return 1;
  if (zuObjDetector_LoadCascades(handle) != 0) return 1;
  job->status = zuObjDetector_RunJob(&handle->cascades[job->type], job->state, budget, maxResults);
  *count = 0;
  // A suspended or failed run reports zero results; partial candidates are not handed out.
  if (job->status == kZuObjJobFinished) {
    const zuObjJobState* st = job->state;
    const int n = std::min(st->candidateCount, std::max(maxResults, 0));
    for (int i = 0; i < n; ++i) {
      const ZuRect& r = st->candidates[i];
      results[i] = zuObjDetectorResult{r.x, r.y, r.width, r.height, job->type};
    }
    *count = n;
  }
  return 0;
}

int zuObjDetector_GroupRectangles(ZuRect* rects, int* count, int threshold, double eps) {
  if (rects == nullptr || count == nullptr || *count < 0) return 1;
  const int n = *count;
  // Below threshold 1 the list is returned as it is, with duplicates.
  if (threshold < 1 || n == 0) return 0;
  // parent, rank, class of each root, then per class: count and the four sums.
  const uint64_t bytes = uint64_t(n) * 3 * sizeof(int) + uint64_t(n) * 5 * sizeof(int64_t);
  void* block = poolAlloc(bytes);
  if (block == nullptr) return 1;
  // The 64-bit sums come first in the shared block so that they are aligned; the three int arrays
  // follow them.
  int64_t* sums = static_cast<int64_t*>(block);  // 5 per class: members, x, y, width, height
  int* parent = reinterpret_cast<int*>(sums + int64_t(n) * 5);
  int* rank = parent + n;
  int* label = rank + n;
  for (int i = 0; i < n; ++i) {
    parent[i] = i;
    rank[i] = 0;
  }
  const float feps = float(eps);
  for (int i = 0; i < n; ++i) {
    // Every pair is compared, so the cost grows with the square of the number of candidates.
    for (int j = i + 1; j < n; ++j) {
      if (!similar(rects[i], rects[j], feps)) continue;
      int a = findRoot(parent, i), b = findRoot(parent, j);
      if (a == b) continue;
      // The shallower tree goes under the deeper one. The depth bound rises only when both are
      // equal, which keeps the searches short.
      if (rank[a] < rank[b]) std::swap(a, b);
      parent[b] = a;
      if (rank[a] == rank[b]) ++rank[a];
    }
  }
  // Classes numbered in the order of their first member.
  for (int i = 0; i < n; ++i) label[i] = -1;
  int classes = 0;
  std::memset(sums, 0, size_t(n) * 5 * sizeof(int64_t));
  for (int i = 0; i < n; ++i) {
    const int root = findRoot(parent, i);
    // Only the label of a root is used; the first member seen of a class gives it the next free
    // number.
    if (label[root] < 0) label[root] = classes++;
    int64_t* c = sums + int64_t(label[root]) * 5;
    c[0] += 1;
    c[1] += rects[i].x;
    c[2] += rects[i].y;
    c[3] += rects[i].width;
    c[4] += rects[i].height;
  }
  // Mean rectangle of each class (in place of the sums: members stay in c[0]).
  for (int k = 0; k < classes; ++k) {
    int64_t* c = sums + int64_t(k) * 5;
    const float inv = 1.0f / float(c[0]);
    // The mean is truncated: widths 20, 21 and 23 sum to 64 and give 21.
    for (int f = 1; f < 5; ++f) c[f] = int64_t(int(float(c[f]) * inv));
  }
  auto classRect = [&](int k) {
    const int64_t* c = sums + int64_t(k) * 5;
    return ZuRect{int32_t(c[1]), int32_t(c[2]), int32_t(c[3]), int32_t(c[4])};
  };
  int kept = 0;
  for (int i = 0; i < classes; ++i) {
    const int64_t ni = sums[int64_t(i) * 5];
    // A class needs more members than the threshold, so threshold 3 keeps classes of 4 and up.
    if (ni <= threshold) continue;
    const ZuRect ri = classRect(i);
    bool inside = false;
    for (int j = 0; j < classes && !inside; ++j) {
      const int64_t nj = sums[int64_t(j) * 5];
      if (j == i || nj <= threshold) continue;
      const ZuRect rj = classRect(j);
      const int dx = int(eps * rj.width), dy = int(eps * rj.height);
      // A class is dropped when it lies within a better supported one widened by eps of its size,
      // 10 and 20 pixels for a 50 x 100 rectangle. With 4 members inside one of 9 it goes; against
      // another of 4 it stays. Classes below 3 members go regardless of the other's count.
      inside = ri.x >= rj.x - dx && ri.y >= rj.y - dy &&
               int64_t(ri.x) + ri.width <= int64_t(rj.x) + rj.width + dx &&
               int64_t(ri.y) + ri.height <= int64_t(rj.y) + rj.height + dy &&
               (nj > std::max<int64_t>(3, ni) || ni < 3);
    }
    // Writing over the input is possible because the class rectangles are read from the sums, not
    // from this array.
    if (!inside) rects[kept++] = ri;
  }
  zuMemFree(&block);
  *count = kept;
  return 0;
}

int zuObjDetector_Detect(zuObjDetectorHandle handle, int type, int minNeighbors,
                         const uint8_t* pixels, int width, int height, int rowStep, int channels,
                         zuObjDetectorResult* results, int maxResults, int* count) {
  if (handle == nullptr || pixels == nullptr || results == nullptr || count == nullptr) return 1;
  if (type == kZuObjDetectorMaskShape) {
    ZuRect* rects = nullptr;
    if (maxResults >= 1) rects = static_cast<ZuRect*>(poolAlloc(uint64_t(maxResults) * sizeof(ZuRect)));
    // A maximum below 1 also leaves this null, so that request fails rather than returning an
    // empty list.
    if (rects == nullptr) return 1;
    int n = 0;
    const int r = zuObjDetector_DetectMaskShape(pixels, width, height, rowStep, handle->limitB,
                                                rects, maxResults, &n);
    // Here 1 means success, unlike the 0 of the other calls, and the return value below translates
    // it.
    if (r == 1) {
      for (int i = 0; i < n; ++i)
        results[i] = zuObjDetectorResult{rects[i].x, rects[i].y, rects[i].width, rects[i].height,
                                         kZuObjDetectorMaskShape};
      *count = n;
    }
    poolFree(&rects);
    return r == 1 ? 0 : 1;
  }
  if (type == kZuObjDetectorBands) {
    if (width < 1 || height < 1 || channels < 1 || channels > 4 ||
        int64_t(rowStep) < int64_t(width) * channels)
      return 1;
    // The header's own row step (rounded up to 4 bytes) and the caller's, times the height, must
    // be an int: OpenCV refuses larger headers by throwing, after taking the memory.
    const int64_t headerStep = (int64_t(width) * channels + 3) / 4 * 4;
    if (std::max<int64_t>(headerStep, rowStep) * height > INT_MAX) return 1;
    IplImage* header = nullptr;
    int result = 1;
    try {
      // The header only refers to the caller's pixels, so releasing the header later does not free
      // them.
      header = cvCreateImageHeader(cvSize(width, height), IPL_DEPTH_8U, channels);
      if (header != nullptr) {
        cvSetData(header, const_cast<uint8_t*>(pixels), rowStep);
        int n = 0;
        if (zuObjDetector_DetectBands(header, &n, handle->bandModel) == 0) {
          *count = n;
          // A hit is reported as the whole image, not as a located rectangle. The count is set
          // even when there is no room for the result.
          if (n == 1 && maxResults >= 1)
            results[0] = zuObjDetectorResult{0, 0, width, height, kZuObjDetectorBands};
          result = 0;
        }
      }
    } catch (...) {
      result = 1;
    }
    if (header != nullptr) cvReleaseImageHeader(&header);
    return result;
  }
  if (!cascadeType(type)) return 1;
  zuObjDetectorJob* job = nullptr;
  if (zuObjDetector_PrepareJob(handle, &job, type, minNeighbors, pixels, width, height, rowStep,
                               channels) != 0)
    return 1;
  int result = 0;
  while (true) {
    // The budget is refilled on each pass, so a job that uses it up is simply continued until it
    // finishes or fails.
    int32_t budget = INT32_MAX;
    if (zuObjDetector_Run(handle, job, results, maxResults, count, &budget) != 0 ||
        job->status == kZuObjJobFailed) {
      result = 1;
      break;
    }
    if (job->status == kZuObjJobFinished) break;
  }
  // Both exits from the loop come through here, so the job is released after a failure too.
  zuObjDetector_ReleaseJob(handle, &job);
  return result;
}
