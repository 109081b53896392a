/*
 * Loads boosted LBP stump cascades into pool memory and evaluates them one detection window at a
 * time. Loading validates the whole descriptor first, which lets the evaluation index nodes,
 * leaves and subsets without bounds checks. An image must be set after loading and before the
 * first window, because that step builds the integral image and the corner offsets, which hold for
 * that image width only. Evaluating a window stores its position in the evaluator, where the LBP
 * code reads it, so calls on one cascade must not overlap. A work budget can stop between two weak
 * classifiers, and the resume record carries the partial stage sum onward.
 */
#include "zuObjDetectorLib/zuCascade.h"

#include <cmath>
#include <cstring>

#include "zu_core/zu_memory_pool.h"

namespace {

// A pool copy of count records of size bytes; null count gives a null copy. 0, or 1 when memory
// runs out (or the size cannot be served).
template <typename T>
int copyArray(T** out, const T* src, int32_t count) {
  *out = nullptr;
  // An empty array counts as success with a null pointer, so a descriptor without stages still
  // loads.
  if (count == 0) return 0;
  const uint64_t bytes = uint64_t(count) * sizeof(T);
  if (bytes > kZuMemMaxSize) return 1;
  void* block = zuMemAlloc(size_t(bytes));
  if (block == nullptr) return 1;
  std::memcpy(block, src, size_t(bytes));
  *out = static_cast<T*>(block);
  return 0;
}

template <typename T>
void freeArray(T** p) {
  // The pool takes the address of a void pointer, so a local is handed over and the typed pointer
  // is cleared separately.
  void* block = *p;
  zuMemFree(&block);
  *p = nullptr;
}

// The array of count records must be given when count is positive, and count never negative.
template <typename T>
bool arrayOk(const T* p, int32_t count) {
  return count >= 0 && (count == 0 || p != nullptr);
}

bool descOk(const zuObjCascadeDesc* d) {
  if (d->stageType != 0 || d->featureType != 1 || d->stumpBased != 1 || d->categories != 256)
    return false;
  if (d->windowWidth < 1 || d->windowHeight < 1) return false;
  if (!std::isfinite(d->scaleFactor) || !(d->scaleFactor > 1.0f)) return false;
  if (!arrayOk(d->stages, d->stageCount) || !arrayOk(d->weakNodeCounts, d->weakCount) ||
      !arrayOk(d->nodes, d->nodeCount) || !arrayOk(d->leaves, d->leafCount) ||
      !arrayOk(d->subsets, d->subsetCount) || !arrayOk(d->features, d->featureCount))
    return false;
  const int64_t weak = d->weakCount;
  // Evaluation finds the data of weak classifier i by position alone: node i, leaves from 2 i and
  // subset words from 8 i. The counts must therefore match exactly; they are compared in 64 bits
  // so the products cannot overflow.
  if (d->nodeCount != weak || d->leafCount != 2 * weak || d->subsetCount != 8 * weak) return false;
  for (int32_t i = 0; i < d->weakCount; ++i)
    if (d->weakNodeCounts[i] != 1) return false;
  for (int32_t i = 0; i < d->stageCount; ++i) {
    const zuObjCascadeStage& s = d->stages[i];
    if (s.firstWeak < 0 || s.weakCount < 0 || int64_t(s.firstWeak) + s.weakCount > weak)
      return false;
    // A NaN threshold would make the comparison with the sum false for every window, and the stage
    // could never reject. Infinite thresholds are accepted.
    if (std::isnan(s.threshold)) return false;
  }
  for (int32_t i = 0; i < d->nodeCount; ++i)
    if (d->nodes[i].featureIndex < 0 || d->nodes[i].featureIndex >= d->featureCount) return false;
  for (int32_t i = 0; i < d->leafCount; ++i)
    if (!std::isfinite(d->leaves[i])) return false;
  for (int32_t i = 0; i < d->featureCount; ++i) {
    const zuObjCascadeFeature& f = d->features[i];
    if (f.x < 0 || f.y < 0 || f.width < 1 || f.height < 1) return false;
    // The cell is repeated three times each way, so the whole grid must fit: in a window 24 wide,
    // a cell 8 wide fits at x = 0 but not at x = 1.
    if (int64_t(f.x) + 3 * int64_t(f.width) > d->windowWidth ||
        int64_t(f.y) + 3 * int64_t(f.height) > d->windowHeight)
      return false;
  }
  return true;
}

}  // namespace

int zuCascade_Load(zuObjCascade* cascade, const zuObjCascadeDesc* desc) {
  if (cascade == nullptr || desc == nullptr) return 1;
  // The old content is freed before the descriptor is checked. The cascade must therefore be
  // zeroed or loaded beforehand, a refused descriptor leaves it empty, and the descriptor must not
  // point into the cascade's own arrays.
  zuCascade_Free(cascade);
  if (!descOk(desc)) return 1;
  cascade->stumpBased = desc->stumpBased;
  cascade->stageType = desc->stageType;
  cascade->featureType = desc->featureType;
  cascade->categories = desc->categories;
  cascade->windowWidth = desc->windowWidth;
  cascade->windowHeight = desc->windowHeight;
  cascade->scaleFactor = desc->scaleFactor;
  cascade->stageCount = desc->stageCount;
  cascade->weakCount = desc->weakCount;
  cascade->nodeCount = desc->nodeCount;
  cascade->leafCount = desc->leafCount;
  cascade->subsetCount = desc->subsetCount;
  zuObjCascadeEvaluator& ev = cascade->evaluator;
  ev.windowWidth = desc->windowWidth;
  ev.windowHeight = desc->windowHeight;
  ev.featureCount = desc->featureCount;
  // Failures are collected rather than returned at once. A failed copy leaves its pointer null, so
  // one call to the free function below undoes any mixture of copied and missing arrays.
  int failed = copyArray(&cascade->stages, desc->stages, desc->stageCount);
  failed |= copyArray(&cascade->weakNodeCounts, desc->weakNodeCounts, desc->weakCount);
  failed |= copyArray(&cascade->nodes, desc->nodes, desc->nodeCount);
  failed |= copyArray(&cascade->leaves, desc->leaves, desc->leafCount);
  failed |= copyArray(&cascade->subsets, desc->subsets, desc->subsetCount);
  if (failed == 0 && desc->featureCount > 0) {
    const uint64_t bytes = uint64_t(desc->featureCount) * sizeof(zuObjCascadeEvalFeature);
    void* block = bytes <= kZuMemMaxSize ? zuMemAlloc(size_t(bytes)) : nullptr;
    if (block == nullptr) {
      failed = 1;
    } else {
      // The corners stay zero until an image is set, since they depend on the image width.
      std::memset(block, 0, size_t(bytes));
      ev.features = static_cast<zuObjCascadeEvalFeature*>(block);
      for (int32_t i = 0; i < desc->featureCount; ++i) ev.features[i].rect = desc->features[i];
    }
  }
  if (failed != 0) {
    zuCascade_Free(cascade);
    return 1;
  }
  return 0;
}

void zuCascade_Free(zuObjCascade* cascade) {
  if (cascade == nullptr) return;
  freeArray(&cascade->stages);
  freeArray(&cascade->weakNodeCounts);
  freeArray(&cascade->nodes);
  freeArray(&cascade->leaves);
  freeArray(&cascade->subsets);
  freeArray(&cascade->evaluator.features);
  freeArray(&cascade->evaluator.integral);
  // Clearing the whole record also resets the integral capacity, so the next image allocates
  // instead of writing through a null pointer.
  std::memset(cascade, 0, sizeof(*cascade));
}

int zuCascade_SetImage(zuObjCascade* cascade, const uint8_t* pixels, int width, int height,
                       int rowStep) {
  if (cascade == nullptr || pixels == nullptr || width < 1 || height < 1 || rowStep < width)
    return 1;
  zuObjCascadeEvaluator& ev = cascade->evaluator;
  // The extra row and column hold zeros, so a cell touching the top or left border needs no
  // special case.
  const int64_t iw = int64_t(width) + 1;
  const int64_t ih = int64_t(height) + 1;
  const int64_t elements = iw * ih;
  if (uint64_t(elements) > kZuMemMaxSize / sizeof(int32_t)) return 1;
  // The buffer only grows; smaller images reuse it. Its old content is not needed, so it is freed
  // before the new block is requested, and the zeroed capacity makes a later call allocate again
  // after a failure.
  if (elements > ev.integralCapacity) {
    freeArray(&ev.integral);
    ev.integralCapacity = 0;
    void* block = zuMemAlloc(size_t(elements) * sizeof(int32_t));
    if (block == nullptr) return 1;
    ev.integral = static_cast<int32_t*>(block);
    ev.integralCapacity = int32_t(elements);
  }
  ev.integralWidth = int32_t(iw);
  ev.integralHeight = int32_t(ih);
  // Sums are kept modulo 2^32: a cell sum, the difference of four corners, stays exact.
  uint32_t* sum = reinterpret_cast<uint32_t*>(ev.integral);
  std::memset(sum, 0, size_t(iw) * sizeof(uint32_t));
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = pixels + int64_t(r) * rowStep;
    const uint32_t* above = sum + int64_t(r) * iw;
    uint32_t* out = sum + int64_t(r + 1) * iw;
    out[0] = 0;
    uint32_t rowSum = 0;
    for (int c = 0; c < width; ++c) {
      rowSum += row[c];
      // Each entry is the sum of all pixels above and to the left. For rows 1 2 and 3 4 the last
      // entry is 3 + 7 = 10.
      out[c + 1] = above[c + 1] + rowSum;
    }
  }
  for (int32_t i = 0; i < ev.featureCount; ++i) {
    zuObjCascadeEvalFeature& f = ev.features[i];
    for (int k = 0; k < 16; ++k) {
      const int row = f.rect.y + (k / 4) * f.rect.height;
      const int col = f.rect.x + (k % 4) * f.rect.width;
      // With an integral width of 101 and a cell at (4, 2) of size 5 x 3, corner 6 is row 5,
      // column 14, giving offset 519. Adding the window's offset moves all corners together.
      f.corner[k] = int32_t(row * iw + col);
    }
  }
  ev.offset = 0;
  return 0;
}

// Needs an image set and a window already chosen by the evaluation; neither these nor the feature
// index is checked here.
int zuCascade_LbpCode(const zuObjCascade* cascade, int featureIndex) {
  const zuObjCascadeEvaluator& ev = cascade->evaluator;
  const uint32_t* base = reinterpret_cast<const uint32_t*>(ev.integral) + ev.offset;
  const int32_t* p = ev.features[featureIndex].corner;
  uint32_t k[16];
  for (int i = 0; i < 16; ++i) k[i] = base[p[i]];
  // Cell (i, j) spans corners (i, j) to (i + 1, j + 1).
  auto cell = [&k](int i, int j) -> int32_t {
    const int a = i * 4 + j;
    return int32_t(k[a] - k[a + 1] - k[a + 4] + k[a + 5]);
  };
  const int32_t c = cell(1, 1);
  // The eight outer cells are taken clockwise from the top left, highest bit first. Ties set the
  // bit, so a flat area gives 255.
  return (cell(0, 0) >= c ? 128 : 0) | (cell(0, 1) >= c ? 64 : 0) | (cell(0, 2) >= c ? 32 : 0) |
         (cell(1, 2) >= c ? 16 : 0) | (cell(2, 2) >= c ? 8 : 0) | (cell(2, 1) >= c ? 4 : 0) |
         (cell(2, 0) >= c ? 2 : 0) | (cell(1, 0) >= c ? 1 : 0);
}

int zuCascade_EvaluateWindow(zuObjCascade* cascade, int x, int y, int32_t* budget,
                             zuObjCascadeResume* resume, int32_t* suspended) {
  zuObjCascadeEvaluator& ev = cascade->evaluator;
  // The integral image is one wider than the image, so a window may touch the far border: at image
  // width 100 and window width 24, x = 76 passes and 77 does not.
  if (x < 0 || y < 0 || int64_t(x) + ev.windowWidth >= ev.integralWidth ||
      int64_t(y) + ev.windowHeight >= ev.integralHeight)
    return -1;
  ev.offset = y * ev.integralWidth + x;
  // A stop before the very first classifier also leaves zeros here, and starting afresh is then
  // the same as resuming.
  const bool resuming = resume->weak != 0 || resume->stage != 0;
  int32_t si = resuming ? resume->stage : 0;
  for (; si < cascade->stageCount; ++si) {
    const zuObjCascadeStage& stage = cascade->stages[si];
    const int32_t end = stage.firstWeak + stage.weakCount;
    int32_t wi = stage.firstWeak;
    double sum = 0.0;
    // The saved sum belongs only to the stage that was interrupted; later stages start at their
    // first classifier with a sum of zero.
    if (resuming && si == resume->stage && resume->weak >= stage.firstWeak) {
      wi = resume->weak;
      sum = resume->sum;
    }
    for (; wi < end; ++wi) {
      // The budget is tested before any work on the classifier, so resuming at this index neither
      // repeats nor skips one. The result -1 is also that of a failure in stage 1, so callers must
      // look at the suspended flag, which is set here but not cleared.
      if (*budget < 1) {
        resume->stage = si;
        resume->weak = wi;
        resume->sum = sum;
        resume->node = wi;
        resume->leaf = 2 * wi;
        *suspended = 1;
        return -1;
      }
      const int code = zuCascade_LbpCode(cascade, cascade->nodes[wi].featureIndex);
      // Code 77 selects word 2 and bit 13 of the subset. A set bit takes the first leaf of the
      // pair, a clear bit the second.
      const uint32_t word = cascade->subsets[8 * int64_t(wi) + (code >> 5)];
      sum += cascade->leaves[2 * int64_t(wi) + ((word & (1u << (code & 31))) ? 0 : 1)];
      --*budget;
    }
    if (sum < stage.threshold) {
      *resume = zuObjCascadeResume{};
      return -si;
    }
  }
  *resume = zuObjCascadeResume{};
  return 1;
}
