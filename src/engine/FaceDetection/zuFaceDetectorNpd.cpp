/*
 * Slides a square window over shrunken copies of a grey image and scores each position tree by
 * tree, giving up at the first tree whose running score falls below its threshold. Detect calls
 * Prepare itself, which turns the attached model into pixel offsets for one row step and into
 * fixed-point scores; the stale flag and the remembered row step decide whether that work is
 * repeated. The model's arrays are borrowed, while the three tables belong to the detector.
 */
#include "FaceDetection/zuFaceDetectorNpd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zu_core/zu_memory_pool.h"

namespace {

constexpr double kFixedPoint = 1000000.0;
constexpr int kLargestStep = 1 << 30;

// The cast truncates toward zero, so 0.25 gives 250000 and -0.5 gives -499999. Leaves and
// thresholds both pass through here, so they compare in one unit.
int32_t toFixed(double value) { return static_cast<int32_t>(value * kFixedPoint + 0.5); }

void freeTables(zuFaceDetectorNpd* d) {
  void* p = d->offsets;
  zuMemFree(&p);
  p = d->leafValues;
  zuMemFree(&p);
  p = d->thresholds;
  zuMemFree(&p);
  d->offsets = nullptr;
  d->leafValues = nullptr;
  d->thresholds = nullptr;
}

// An int32 table of n entries from the pool; null for n = 0 or when memory runs out.
int32_t* allocInts(int n) {
  if (n < 1) return nullptr;
  return static_cast<int32_t*>(zuMemAlloc(static_cast<uint32_t>(n) * sizeof(int32_t)));
}

// The model's arrays agree with its counts: every point lies in the base window, every child,
// root and leaf index in its table, and the scale step grows.
bool isUsable(const zuNpdModel* m) {
  if (m->scaleCount < 2 || m->windowSizes == nullptr || m->treeCount < 0 || m->nodeCount < 0 ||
      m->leafCount < 0)
    return false;
  const int base = m->windowSizes[0];
  // The cap keeps base * base within int. A second size above the first keeps the scale ratio
  // above 1, without which the scale loop in Detect would not end.
  if (base < 1 || base > 1024 || m->windowSizes[1] <= base) return false;
  if (m->treeCount == 0) return true;
  if (m->treeRoots == nullptr || m->stageThresholds == nullptr || m->leafValues == nullptr)
    return false;
  if (m->nodeCount > 0 && (m->firstPoints == nullptr || m->secondPoints == nullptr ||
                           m->cutPoints == nullptr || m->leftChildren == nullptr ||
                           m->rightChildren == nullptr))
    return false;
  // A negative child is a leaf stored as its complement: -1 is leaf 0, -3 is leaf 2.
  auto childOk = [m](int32_t c) { return c < 0 ? ~c < m->leafCount : c < m->nodeCount; };
  for (int t = 0; t < m->treeCount; ++t)
    if (!childOk(m->treeRoots[t])) return false;
  const int pixels = base * base;
  for (int i = 0; i < m->nodeCount; ++i) {
    if (m->firstPoints[i] < 0 || m->firstPoints[i] >= pixels || m->secondPoints[i] < 0 ||
        m->secondPoints[i] >= pixels)
      return false;
    if (!childOk(m->leftChildren[i]) || !childOk(m->rightChildren[i])) return false;
  }
  return true;
}

// The position step: floor of the given step, at least 1 (also for NaN), at most kLargestStep.
int positionStep(double step) {
  if (!(step >= 1.0)) return 1;
  if (step >= kLargestStep) return kLargestStep;
  return static_cast<int>(std::floor(step));
}

}  // namespace

// Overwrites the table pointers without freeing them, so a detector that holds tables must go
// through Release instead.
zuEngineResult zuFaceDetectorNpd_Init(zuFaceDetectorNpd* detector) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  std::memset(detector, 0, sizeof(*detector));
  detector->stale = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetectorNpd_Release(zuFaceDetectorNpd* detector) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  freeTables(detector);
  return zuFaceDetectorNpd_Init(detector);
}

// Keeps just the pointer, so the model must outlive its use by the detector.
zuEngineResult zuFaceDetectorNpd_SetModel(zuFaceDetectorNpd* detector, const zuNpdModel* model) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  detector->model = model;
  detector->stale = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetectorNpd_Prepare(zuFaceDetectorNpd* d, int rowStep, int minSize,
                                         int maxSize) {
  if (d == nullptr) return ZU_RESULT_NULL;
  const zuNpdModel* m = d->model;
  if (m == nullptr) return ZU_RESULT_OK;
  if (rowStep < 1) return ZU_RESULT_BAD_ARG;
  if (rowStep == d->rowStep && d->stale == 0) return ZU_RESULT_OK;
  freeTables(d);
  // Marked unprepared before the checks, so the next call retries after a failure; 0 matches no
  // accepted row step.
  d->stale = 1;
  d->rowStep = 0;
  if (!isUsable(m)) return ZU_RESULT_BAD_ARG;
  const int base = m->windowSizes[0];
  if (static_cast<int64_t>(base - 1) * rowStep + base > INT32_MAX) return ZU_RESULT_BAD_ARG;
  d->offsets = allocInts(base * base);
  d->leafValues = allocInts(m->leafCount);
  d->thresholds = allocInts(m->treeCount);
  if (d->offsets == nullptr || (m->leafCount > 0 && d->leafValues == nullptr) ||
      (m->treeCount > 0 && d->thresholds == nullptr)) {
    freeTables(d);
    return ZU_RESULT_NO_MEMORY;
  }
  // Turns the model's column-wise index into an image offset: with base 20 and row step 640, index
  // 43 is column 2, row 3, hence 3 * 640 + 2 = 1922.
  for (int col = 0; col < base; ++col)
    for (int row = 0; row < base; ++row) d->offsets[col * base + row] = row * rowStep + col;
  for (int i = 0; i < m->leafCount; ++i) d->leafValues[i] = toFixed(m->leafValues[i]);
  for (int t = 0; t < m->treeCount; ++t) d->thresholds[t] = toFixed(m->stageThresholds[t]);
  d->firstPoints = m->firstPoints;
  d->secondPoints = m->secondPoints;
  for (int r = 0; r < 256; ++r)
    d->npdRows[r] = m->npdTable != nullptr ? m->npdTable + r * 256 : nullptr;
  d->rowStep = rowStep;
  d->minSize = minSize;
  d->maxSize = maxSize;
  d->stale = 0;
  return ZU_RESULT_OK;
}

// Tests without division whether the quotient n / d, rounded down, lies outside lower..upper;
// outside goes left. For p1 = 100 and p2 = 50, n = 25600 and d = 150 give 170: cuts 100..170 go
// right, since 25600 < 171 * 150, and cuts 100..169 go left. Two black pixels count as 128, and p2
// = 0 alone gives 255 instead of 256, which keeps the quotient in byte range.
int zuFaceDetectorNpd_GoesLeft(const zuNpdModel* model, int node, int p1, int p2) {
  int n = 256 * p1;
  int d = p1 + p2;
  if (p1 == 0 && p2 == 0) {
    n = 128;
    d = 1;
  } else if (p2 == 0) {
    n = 255 * p1;
  }
  const int lower = model->cutPoints[node];
  const int upper = model->cutPoints[model->nodeCount + node];
  return n < lower * d || n >= (upper + 1) * d ? 1 : 0;
}

int zuFaceDetectorNpd_ScoreWindow(const zuFaceDetectorNpd* d, const uint8_t* window, int treeLimit,
                                  int64_t* score) {
  const zuNpdModel* m = d->model;
  int64_t sum = 0;
  for (int t = 0; t < treeLimit; ++t) {
    int32_t c = m->treeRoots[t];
    // A well-formed tree reaches a leaf within nodeCount steps; a cycle ends as a rejection.
    for (int steps = 0; c >= 0; ++steps) {
      if (steps > m->nodeCount) return 0;
      const int p1 = window[d->offsets[d->firstPoints[c]]];
      const int p2 = window[d->offsets[d->secondPoints[c]]];
      c = zuFaceDetectorNpd_GoesLeft(m, c, p1, p2) ? m->leftChildren[c] : m->rightChildren[c];
    }
    sum += d->leafValues[~c];
    // A sum equal to the threshold passes. With leaves 0.4 and 0.25 against thresholds 0.2 and
    // 0.5, the sums 400000 and 650000 both pass and the score is 150000. On rejection *score is
    // left untouched.
    if (sum < d->thresholds[t]) return 0;
  }
  *score = sum - d->thresholds[treeLimit - 1];
  return 1;
}

void zuFaceDetectorNpd_Detect(zuFaceDetectorNpd* detector, const uint8_t* pixels, int width,
                              int height, int rowStep, std::vector<zuNpdDetection>* out,
                              int minSize, int maxSize, int treeLimit, double stepFactor,
                              int stepRule) {
  if (detector == nullptr || out == nullptr || detector->model == nullptr) return;
  out->clear();
  if (pixels == nullptr || width < 1 || height < 1 || rowStep < width) return;
  const int m = std::min(width, height);
  maxSize = std::min(maxSize, m);
  minSize = std::max(minSize, 0);
  maxSize = std::max(minSize, maxSize);
  if (zuFaceDetectorNpd_Prepare(detector, rowStep, minSize, maxSize) != ZU_RESULT_OK ||
      detector->stale != 0)
    return;
  const zuNpdModel* model = detector->model;
  if (model->treeCount < 1) return;  // an empty model finds nothing
  const int trees = treeLimit > model->treeCount || treeLimit < 1 ? model->treeCount : treeLimit;

  const int base = model->windowSizes[0];
  const double ratio = static_cast<double>(model->windowSizes[1]) / base;
  minSize = std::max(minSize, base);
  maxSize = std::min(maxSize, m);
  if (minSize > m) return;
  const double s0 = std::max(static_cast<double>(minSize) / base, 1.0);
  const double s1 = std::max(static_cast<double>(maxSize) / base, 1.0);
  // The upper scale is exclusive, so equal minimum and maximum sizes yield no scan.
  if (s0 >= s1) return;

  // One buffer serves every scale: scales start at 1 or more, so no copy exceeds the input's width
  // or height.
  const uint64_t bufferSize = static_cast<uint64_t>(rowStep) * static_cast<uint64_t>(height);
  if (bufferSize > UINT32_MAX) return;
  struct Buffer {
    void* p;
    ~Buffer() { zuMemFree(&p); }
  } work{zuMemAlloc(static_cast<uint32_t>(bufferSize))};
  if (work.p == nullptr) return;
  uint8_t* buffer = static_cast<uint8_t*>(work.p);

  const cv::Mat source(height, width, CV_8UC1, const_cast<uint8_t*>(pixels),
                       static_cast<size_t>(rowStep));
  int scaleIndex = 0;
  for (double s = s0; s < s1; s *= ratio, ++scaleIndex) {
    const int sw = static_cast<int>(width / s);
    const int sh = static_cast<int>(height / s);
    if (sw < base || sh < base) continue;  // no window fits
    // Each copy keeps the input's row step, whatever its width, because the offset table is built
    // for that step. Size and type already match, so resize writes into this buffer instead of
    // allocating another, and the scan below reads from it.
    cv::Mat scaled(sh, sw, CV_8UC1, buffer, static_cast<size_t>(rowStep));
    cv::resize(source, scaled, scaled.size(), 0.0, 0.0, cv::INTER_LINEAR);
    const bool fine = stepRule == 0 ? s > 2.0 : scaleIndex >= 2;
    const int step = positionStep(base * (fine ? 0.05 : 0.1) * stepFactor);
    const int side = static_cast<int>(base * s);
    for (int64_t y = 0; y <= sh - base; y += step) {
      const uint8_t* row = buffer + y * rowStep;
      for (int64_t x = 0; x <= sw - base; x += step) {
        int64_t score = 0;
        if (zuFaceDetectorNpd_ScoreWindow(detector, row + x, trees, &score) != 1) continue;
        // Multiplying by the scale maps back to input pixels: x = 10 at scale 2.5 becomes 25, and
        // a base of 20 becomes a side of 50.
        out->push_back({static_cast<int32_t>(static_cast<double>(x) * s),
                        static_cast<int32_t>(static_cast<double>(y) * s), side,
                        static_cast<double>(score) / kFixedPoint});
      }
    }
  }
}
