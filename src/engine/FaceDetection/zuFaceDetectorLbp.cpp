// The LBP face cascade: integral image, MB-LBP codes, stage evaluation, the multi-scale scan and
// the rectangle partition and grouping.
#include "FaceDetection/zuFaceDetectorLbp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zu_core/zu_memory_pool.h"

namespace {

constexpr int kCodeCount = 256;
constexpr int kWindowSide = 24;
constexpr double kDetectGroupEps = 0.2;

// One 8-bit plane read through its own row step.
struct Plane {
  const uint8_t* data;
  int width;
  int height;
  int step;
};

// The pixels an 8-bit one-channel header describes (its ROI when it has one); false for any other
// image or a header whose sizes, step or data do not add up.
bool planeOf(const ZuImage* image, Plane* plane) {
  if (image == nullptr || image->nChannels != 1 || image->depth != IPL_DEPTH_8U ||
      image->imageData == nullptr || image->width < 1 || image->height < 1 ||
      image->widthStep < image->width)
    return false;
  const int64_t need = static_cast<int64_t>(image->widthStep) * (image->height - 1) + image->width;
  if (image->imageSize < need) return false;
  int x = 0;
  int y = 0;
  int w = image->width;
  int h = image->height;
  if (image->roi != nullptr) {
    const IplROI* r = image->roi;
    if (r->coi != 0 || r->xOffset < 0 || r->yOffset < 0 || r->width < 1 || r->height < 1 ||
        r->width > image->width - r->xOffset || r->height > image->height - r->yOffset)
      return false;
    x = r->xOffset;
    y = r->yOffset;
    w = r->width;
    h = r->height;
  }
  plane->data = reinterpret_cast<const uint8_t*>(image->imageData) +
                static_cast<ptrdiff_t>(y) * image->widthStep + x;
  plane->width = w;
  plane->height = h;
  plane->step = image->widthStep;
  return true;
}

// Integral image with row 0 and column 0 zero. The sums wrap modulo 2^32 on large bright images;
// a difference of four corners is still the exact sum of its cell, which stays far below 2^31
// (a cell of the built-in cascade holds at most 8 x 8 pixels).
void integrate(const Plane& p, uint32_t* sum) {
  const int cols = p.width + 1;
  std::memset(sum, 0, sizeof(uint32_t) * cols);
  for (int r = 0; r < p.height; ++r) {
    const uint8_t* src = p.data + static_cast<ptrdiff_t>(r) * p.step;
    const uint32_t* above = sum + static_cast<ptrdiff_t>(r) * cols;
    uint32_t* row = sum + static_cast<ptrdiff_t>(r + 1) * cols;
    row[0] = 0;
    uint32_t run = 0;
    for (int c = 0; c < p.width; ++c) {
      run += src[c];
      row[c + 1] = above[c + 1] + run;
    }
  }
}

// The integral image and the feature corners for one plane; 1, or 0 with no image selected.
int setPlane(zuLbpEvaluator* e, const Plane& p, int windowWidth, int windowHeight) {
  e->integralCols = 0;
  e->integralRows = 0;
  e->offset = -1;
  if (windowWidth < 1 || windowHeight < 1 || p.width < windowWidth || p.height < windowHeight)
    return 0;
  if (e->featureCount > 0 && e->features == nullptr) return 0;
  for (int i = 0; i < e->featureCount; ++i) {
    const zuLbpFeatureRect& r = e->features[i].rect;
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 ||
        r.x + 3 * static_cast<int64_t>(r.width) > windowWidth ||
        r.y + 3 * static_cast<int64_t>(r.height) > windowHeight)
      return 0;
  }
  const int64_t cols = static_cast<int64_t>(p.width) + 1;
  const int64_t rows = static_cast<int64_t>(p.height) + 1;
  const int64_t count = cols * rows;
  if (count > INT32_MAX ||
      count * static_cast<int64_t>(sizeof(uint32_t)) > static_cast<int64_t>(kZuMemMaxSize))
    return 0;
  if (e->integral == nullptr || count > e->integralCapacity) {
    void* old = e->integral;
    zuMemFree(&old);
    e->integral = static_cast<uint32_t*>(zuMemAlloc(static_cast<size_t>(count) * sizeof(uint32_t)));
    e->integralCapacity = e->integral != nullptr ? static_cast<int32_t>(count) : 0;
    if (e->integral == nullptr) return 0;
  }
  integrate(p, e->integral);
  e->integralCols = static_cast<int32_t>(cols);
  e->integralRows = static_cast<int32_t>(rows);
  e->windowWidth = windowWidth;
  e->windowHeight = windowHeight;
  for (int i = 0; i < e->featureCount; ++i) {
    zuLbpFeature& f = e->features[i];
    for (int k = 0; k < 16; ++k) {
      const int row = f.rect.y + (k / 4) * f.rect.height;
      const int col = f.rect.x + (k % 4) * f.rect.width;
      f.corner[k] = e->integral + static_cast<ptrdiff_t>(row) * cols + col;
    }
  }
  // The same corners as offsets from the window, for the built-in stumps.
  if (e->stumps != nullptr && e->featureCount == kZuLbpFeatureCount) {
    for (int w = 0; w < kZuLbpWeakCount; ++w) {
      const zuLbpFeature& f = e->features[kZuLbpNodes[w].featureIndex];
      for (int k = 0; k < 16; ++k)
        e->stumps[w].offset[k] = static_cast<int32_t>(f.corner[k] - e->integral);
    }
  }
  return 1;
}

// MB-LBP code from the 16 grid corners of a feature (corner(k): row k / 4, column k % 4 of the
// grid): each of the eight outer cells sets its bit when its sum is at least the centre's. The
// sums are exact modulo 2^32 and far below 2^31, so unsigned comparison is the true one.
template <class Corner>
inline int lbpCodeOf(Corner corner) {
  uint32_t v[16];
  for (int k = 0; k < 16; ++k) v[k] = corner(k);
  auto cell = [&v](int a) { return v[a] - v[a + 1] - v[a + 4] + v[a + 5]; };
  const uint32_t c = cell(5);
  return (cell(0) >= c ? 128 : 0) | (cell(1) >= c ? 64 : 0) | (cell(2) >= c ? 32 : 0) |
         (cell(6) >= c ? 16 : 0) | (cell(10) >= c ? 8 : 0) | (cell(9) >= c ? 4 : 0) |
         (cell(8) >= c ? 2 : 0) | (cell(4) >= c ? 1 : 0);
}

// Through a feature's corner pointers, at window offset o.
inline int lbpCode(const zuLbpFeature& f, int o) {
  return lbpCodeOf([&f, o](int k) { return f.corner[k][o]; });
}

// Through a stump's corner offsets, at the window whose top-left corner is p.
inline int stumpCode(const zuLbpStump& s, const uint32_t* p) {
  return lbpCodeOf([&s, p](int k) { return p[s.offset[k]]; });
}

// The cascade at the window whose top-left corner is p: 1 when every stage passes, else minus
// the failing stage.
int runStages(const zuLbpStump* stumps, const uint32_t* p) {
  for (int s = 0; s < kZuLbpStageCount; ++s) {
    const zuLbpStage& stage = kZuLbpStages[s];
    const zuLbpStump* w = stumps + stage.first;
    const zuLbpStump* end = w + stage.count;
    double sum = 0.0;
    for (; w < end; ++w) {
      const int code = stumpCode(*w, p);
      sum += w->leaf[((w->subset[code >> 5] >> (code & 31)) & 1u) ^ 1u];
    }
    if (sum < stage.threshold) return -s;
  }
  return 1;
}

// The scan of one scaled image already in the evaluator: raw hits in image pixels go to *out.
// Windows SetWindow would refuse (touching the right or bottom border) are left out of the loop.
int64_t scanScale(zuFaceDetectorLbp* d, int sw, int sh, double s, int ws, int step,
                  std::vector<ZuRect>* out) {
  const zuLbpEvaluator& e = d->evaluator;
  const int xEnd = std::min(sw - kWindowSide, sw - 1 - kWindowSide);
  const int yEnd = std::min(sh - kWindowSide, sh - 1 - kWindowSide);
  int64_t evaluated = 0;
  for (int y = 0; y < yEnd; y += step) {
    const int rowOffset = y * e.integralCols;
    for (int x = 0; x < xEnd; x += step) {
      const int result = runStages(e.stumps, e.integral + rowOffset + x);
      ++evaluated;
      if (result == 1) {
        out->push_back({static_cast<int32_t>(x * s), static_cast<int32_t>(y * s), ws, ws});
      } else if (result == 0) {
        x += step;
      }
    }
  }
  return evaluated;
}

// A product with eps truncated toward zero and held within +-limit; NaN gives 0 (eps is the
// caller's, so any value must convert safely).
int64_t truncated(double v, double limit) {
  if (!(v == v)) return 0;
  return static_cast<int64_t>(std::max(-limit, std::min(v, limit)));
}

// Similarity of the two partition variants.
bool similarCorners(const ZuRect& a, const ZuRect& b, double eps) {
  const double delta =
      eps * (std::min<int64_t>(a.width, b.width) + std::min<int64_t>(a.height, b.height)) * 0.5;
  const int64_t ax2 = static_cast<int64_t>(a.x) + a.width;
  const int64_t ay2 = static_cast<int64_t>(a.y) + a.height;
  const int64_t bx2 = static_cast<int64_t>(b.x) + b.width;
  const int64_t by2 = static_cast<int64_t>(b.y) + b.height;
  return std::llabs(static_cast<int64_t>(a.x) - b.x) <= delta &&
         std::llabs(static_cast<int64_t>(a.y) - b.y) <= delta && std::llabs(ax2 - bx2) <= delta &&
         std::llabs(ay2 - by2) <= delta;
}

bool similarOverlap(const ZuRect& a, const ZuRect& b, double eps) {
  const int64_t ix =
      std::min<int64_t>(static_cast<int64_t>(a.x) + a.width, static_cast<int64_t>(b.x) + b.width) -
      std::max(a.x, b.x);
  const int64_t iy = std::min<int64_t>(static_cast<int64_t>(a.y) + a.height,
                                       static_cast<int64_t>(b.y) + b.height) -
                     std::max(a.y, b.y);
  const int64_t inter = ix > 0 && iy > 0 ? ix * iy : 0;
  const int64_t areaA = static_cast<int64_t>(a.width) * a.height;
  const int64_t areaB = static_cast<int64_t>(b.width) * b.height;
  return inter > truncated(eps * static_cast<double>(areaA + areaB - inter), 9.0e18);
}

// Union-find with union by rank and path compression over every pair; classes numbered in the
// order of their first member.
template <class Similar>
int partition(const std::vector<ZuRect>& rects, std::vector<int>* labels, double eps,
              Similar similar) {
  const int n = static_cast<int>(rects.size());
  std::vector<int> parent(n, -1);
  std::vector<int> rank(n, 0);
  auto find = [&parent](int i) {
    int root = i;
    while (parent[root] >= 0) root = parent[root];
    while (parent[i] >= 0) {
      const int next = parent[i];
      parent[i] = root;
      i = next;
    }
    return root;
  };
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (!similar(rects[i], rects[j], eps)) continue;
      const int ri = find(i);
      const int rj = find(j);
      if (ri == rj) continue;
      if (rank[ri] > rank[rj]) {
        parent[rj] = ri;
      } else {
        parent[ri] = rj;
        if (rank[ri] == rank[rj]) ++rank[rj];
      }
    }
  }
  std::vector<int> classOfRoot(n, -1);
  std::vector<int> local;
  std::vector<int>& out = labels != nullptr ? *labels : local;
  out.assign(n, 0);
  int classes = 0;
  for (int i = 0; i < n; ++i) {
    const int root = find(i);
    if (classOfRoot[root] < 0) classOfRoot[root] = classes++;
    out[i] = classOfRoot[root];
  }
  return classes;
}

// Partitions by variant; -1 for an unknown variant.
int partitionByVariant(const std::vector<ZuRect>& rects, std::vector<int>* labels, double eps,
                       int variant) {
  if (variant == 0) return zuFaceDetectorLbp_Partition(rects, labels, eps);
  if (variant == 1) return zuFaceDetectorLbp_PartitionOverlap(rects, labels, eps);
  return -1;
}

// Mean rectangle and member count of every class; then the rejection rules, which set the
// weight of a rejected class to 0.
void groupClasses(const std::vector<ZuRect>& rects, const std::vector<int>& labels, int classes,
                  int threshold, double eps, std::vector<ZuRect>* groups,
                  std::vector<int>* weights) {
  std::vector<int64_t> sums(static_cast<size_t>(classes) * 4, 0);
  std::vector<int> counts(classes, 0);
  for (size_t i = 0; i < rects.size(); ++i) {
    int64_t* s = &sums[static_cast<size_t>(labels[i]) * 4];
    s[0] += rects[i].x;
    s[1] += rects[i].y;
    s[2] += rects[i].width;
    s[3] += rects[i].height;
    ++counts[labels[i]];
  }
  groups->resize(classes);
  for (int c = 0; c < classes; ++c) {
    const float inv = 1.0f / static_cast<float>(counts[c]);
    const int64_t* s = &sums[static_cast<size_t>(c) * 4];
    // The mean in float, truncated (held in 32 bits, where float rounding of extreme sums could
    // step just outside).
    auto mean = [inv](int64_t sum) {
      return static_cast<int32_t>(truncated(static_cast<float>(sum) * inv, 2147483520.0));
    };
    (*groups)[c] = {mean(s[0]), mean(s[1]), mean(s[2]), mean(s[3])};
  }
  weights->assign(counts.begin(), counts.end());
  for (int i = 0; i < classes; ++i) {
    const int ni = counts[i];
    if (ni < threshold) {
      (*weights)[i] = 0;
      continue;
    }
    const ZuRect& a = (*groups)[i];
    for (int j = 0; j < classes; ++j) {
      const int nj = counts[j];
      if (j == i || nj <= threshold) continue;
      const ZuRect& b = (*groups)[j];
      // Margins beyond 2^33 cover every rectangle already; the sums below stay in 64 bits.
      const int64_t dx = truncated(eps * b.width, 8.6e9);
      const int64_t dy = truncated(eps * b.height, 8.6e9);
      if (a.x >= b.x - dx && a.y >= b.y - dy &&
          static_cast<int64_t>(a.x) + a.width <= static_cast<int64_t>(b.x) + b.width + dx &&
          static_cast<int64_t>(a.y) + a.height <= static_cast<int64_t>(b.y) + b.height + dy &&
          (nj > std::max(ni, 3) || ni < 3)) {
        (*weights)[i] = 0;
        break;
      }
    }
  }
}

}  // namespace

zuFaceDetectorLbp* zuFaceDetectorLbp_Create() {
  void* record = zuMemAlloc(sizeof(zuFaceDetectorLbp));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, sizeof(zuFaceDetectorLbp));
  zuFaceDetectorLbp* d = static_cast<zuFaceDetectorLbp*>(record);
  d->codeCount = kCodeCount;
  d->windowWidth = kWindowSide;
  d->windowHeight = kWindowSide;
  d->evaluator.windowWidth = kWindowSide;
  d->evaluator.windowHeight = kWindowSide;
  d->evaluator.offset = -1;
  zuLbpStump* stumps = static_cast<zuLbpStump*>(zuMemAlloc(sizeof(zuLbpStump) * kZuLbpWeakCount));
  d->evaluator.stumps = stumps;
  if (stumps == nullptr ||
      !zuFaceDetectorLbp_SetFeatures(&d->evaluator, kZuLbpFeatures, kZuLbpFeatureCount)) {
    zuFaceDetectorLbp_Destroy(&d);
    return nullptr;
  }
  for (int w = 0; w < kZuLbpWeakCount; ++w) {
    std::memset(stumps[w].offset, 0, sizeof(stumps[w].offset));
    std::memcpy(stumps[w].subset, kZuLbpSubsets[w], sizeof(stumps[w].subset));
    stumps[w].leaf[0] = kZuLbpLeaves[w].inSubset;
    stumps[w].leaf[1] = kZuLbpLeaves[w].notInSubset;
  }
  return d;
}

void zuFaceDetectorLbp_Destroy(zuFaceDetectorLbp** detector) {
  if (detector == nullptr || *detector == nullptr) return;
  zuLbpEvaluator& e = (*detector)->evaluator;
  void* p = e.integral;
  zuMemFree(&p);
  p = e.features;
  zuMemFree(&p);
  p = e.stumps;
  zuMemFree(&p);
  p = *detector;
  zuMemFree(&p);
  *detector = nullptr;
}

int zuFaceDetectorLbp_SetFeatures(zuLbpEvaluator* evaluator, const zuLbpFeatureRect* rects,
                                  int count) {
  if (evaluator == nullptr || count < 0 || (count > 0 && rects == nullptr)) return 0;
  void* old = evaluator->features;
  zuMemFree(&old);
  evaluator->features = nullptr;
  evaluator->featureCount = 0;
  evaluator->offset = -1;
  if (count == 0) return 1;
  void* block = zuMemAlloc(sizeof(zuLbpFeature) * static_cast<size_t>(count));
  if (block == nullptr) return 0;
  std::memset(block, 0, sizeof(zuLbpFeature) * static_cast<size_t>(count));
  evaluator->features = static_cast<zuLbpFeature*>(block);
  for (int i = 0; i < count; ++i) evaluator->features[i].rect = rects[i];
  evaluator->featureCount = count;
  // Pointers into an integral image made for other features would not match these.
  evaluator->integralCols = 0;
  evaluator->integralRows = 0;
  return 1;
}

int zuFaceDetectorLbp_SetImage(zuLbpEvaluator* evaluator, const ZuImage* image, int windowWidth,
                               int windowHeight) {
  if (evaluator == nullptr) return 0;
  Plane p{nullptr, 0, 0, 0};  // a refused image stays empty, which setPlane refuses in turn
  if (!planeOf(image, &p)) p = {nullptr, 0, 0, 0};
  return setPlane(evaluator, p, windowWidth, windowHeight);
}

int zuFaceDetectorLbp_SetWindow(zuLbpEvaluator* evaluator, int x, int y) {
  if (evaluator == nullptr || evaluator->integral == nullptr || evaluator->integralCols < 2)
    return 0;
  const int64_t w = evaluator->integralCols - 1;
  const int64_t h = evaluator->integralRows - 1;
  if (x < 0 || y < 0 || static_cast<int64_t>(x) + evaluator->windowWidth >= w - 1 ||
      static_cast<int64_t>(y) + evaluator->windowHeight >= h - 1)
    return 0;
  evaluator->offset = x + y * evaluator->integralCols;
  return 1;
}

int zuFaceDetectorLbp_FeatureCode(const zuLbpEvaluator* evaluator, int featureIndex) {
  if (evaluator == nullptr || evaluator->offset < 0 || evaluator->integralCols < 2 ||
      featureIndex < 0 || featureIndex >= evaluator->featureCount)
    return -1;
  return lbpCode(evaluator->features[featureIndex], evaluator->offset);
}

int zuFaceDetectorLbp_EvaluateWindow(zuFaceDetectorLbp* detector, int x, int y) {
  if (detector == nullptr || detector->evaluator.stumps == nullptr ||
      detector->evaluator.featureCount != kZuLbpFeatureCount ||
      !zuFaceDetectorLbp_SetWindow(&detector->evaluator, x, y))
    return -1;
  return runStages(detector->evaluator.stumps,
                   detector->evaluator.integral + detector->evaluator.offset);
}

void zuFaceDetectorLbp_Detect(zuFaceDetectorLbp* detector, const ZuImage* image,
                              std::vector<ZuRect>* out, double scaleFactor, int minNeighbors,
                              int minWidth, int minHeight, int maxWidth, int maxHeight, int step) {
  Plane src;
  if (detector == nullptr || out == nullptr || !planeOf(image, &src)) return;
  out->clear();
  detector->windowCount = 0;
  if (!std::isfinite(scaleFactor) || !(scaleFactor > 1.0) ||
      detector->evaluator.featureCount != kZuLbpFeatureCount ||
      detector->evaluator.stumps == nullptr)
    return;
  const double s0 = std::max(minHeight / static_cast<double>(kWindowSide), 1.0);
  const double s1 = std::max(maxHeight / static_cast<double>(kWindowSide), 1.0);
  void* buffer = nullptr;
  try {
    for (double s = s0; s < s1; s *= scaleFactor) {
      const int ws = static_cast<int>(kWindowSide * s);
      const int sw = static_cast<int>(src.width / s);
      const int sh = static_cast<int>(src.height / s);
      if (sw - kWindowSide <= 0 || sh - kWindowSide < 1) break;
      if (ws < minWidth || ws > maxWidth || ws < minHeight || ws > maxHeight) continue;
      // A step beyond the scaled image visits its first position only, as the image's size does.
      const int scanStep = std::min(step > 0 ? step : (s > 2.0 * s0 ? 1 : 2), std::max(sw, sh));
      Plane scaled = src;
      if (sw != src.width || sh != src.height) {
        if (buffer == nullptr) {
          buffer = zuMemAlloc(static_cast<size_t>(src.width + 1) * (src.height + 1));
          if (buffer == nullptr) break;
        }
        const cv::Mat from(src.height, src.width, CV_8UC1, const_cast<uint8_t*>(src.data),
                           static_cast<size_t>(src.step));
        cv::Mat to(sh, sw, CV_8UC1, buffer);
        cv::resize(from, to, to.size(), 0.0, 0.0, cv::INTER_LINEAR);
        scaled = {static_cast<const uint8_t*>(buffer), sw, sh, sw};
      }
      if (!setPlane(&detector->evaluator, scaled, kWindowSide, kWindowSide)) break;
      detector->windowCount += scanScale(detector, sw, sh, s, ws, scanStep, out);
    }
    zuFaceDetectorLbp_GroupRectangles(out, minNeighbors, kDetectGroupEps, nullptr, 0);
  } catch (const cv::Exception&) {
    out->clear();
  } catch (const std::bad_alloc&) {
    out->clear();
  }
  zuMemFree(&buffer);
}

int zuFaceDetectorLbp_Partition(const std::vector<ZuRect>& rects, std::vector<int>* labels,
                                double eps) {
  return partition(rects, labels, eps, similarCorners);
}

int zuFaceDetectorLbp_PartitionOverlap(const std::vector<ZuRect>& rects, std::vector<int>* labels,
                                       double eps) {
  return partition(rects, labels, eps, similarOverlap);
}

void zuFaceDetectorLbp_GroupRectangles(std::vector<ZuRect>* rects, int groupThreshold, double eps,
                                       std::vector<int>* weights, int partitionVariant) {
  if (rects == nullptr) return;
  if (groupThreshold < 1 || rects->empty()) {
    if (weights != nullptr) weights->assign(rects->size(), 1);
    return;
  }
  std::vector<int> labels;
  const int classes = partitionByVariant(*rects, &labels, eps, partitionVariant);
  std::vector<ZuRect> groups;
  std::vector<int> classWeights;
  if (classes > 0)
    groupClasses(*rects, labels, classes, groupThreshold, eps, &groups, &classWeights);
  rects->clear();
  if (weights != nullptr) weights->clear();
  for (size_t c = 0; c < groups.size(); ++c) {
    if (classWeights[c] == 0) continue;
    rects->push_back(groups[c]);
    if (weights != nullptr) weights->push_back(classWeights[c]);
  }
}

void zuFaceDetectorLbp_GroupRectanglesLabeled(const std::vector<ZuRect>& rects, int groupThreshold,
                                              double eps, std::vector<int>* weights,
                                              std::vector<int>* labels, int partitionVariant,
                                              std::vector<ZuRect>* groups) {
  std::vector<int> localLabels;
  std::vector<int> localWeights;
  std::vector<ZuRect> localGroups;
  std::vector<int>& l = labels != nullptr ? *labels : localLabels;
  std::vector<int>& w = weights != nullptr ? *weights : localWeights;
  std::vector<ZuRect>& g = groups != nullptr ? *groups : localGroups;
  if (groupThreshold < 1 || rects.empty()) {
    l.resize(rects.size());
    for (size_t i = 0; i < rects.size(); ++i) l[i] = static_cast<int>(i);
    w.assign(rects.size(), 1);
    g = rects;
    return;
  }
  const int classes = partitionByVariant(rects, &l, eps, partitionVariant);
  if (classes < 0) {
    l.assign(rects.size(), -1);
    w.clear();
    g.clear();
    return;
  }
  groupClasses(rects, l, classes, groupThreshold, eps, &g, &w);
}
