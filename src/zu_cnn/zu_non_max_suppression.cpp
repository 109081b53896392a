/*
 * Selects the best boxes per class by greedy non-maximum suppression and writes a fixed number of
 * rows per image. The two multi-class tensor forms differ in their shape rules and settings and
 * meet in one common check, which calls the raw pointer form. There, for each image, the boxes are
 * clipped once; then each class sorts its candidates by score and passes the boxes in that order
 * to the one-class selection, and the survivors of all classes are merged by score. No score
 * threshold applies, so weak candidates can fill rows that better ones leave free.
 */
#include "zu_cnn/zu_non_max_suppression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "zu_core/zu_exception.h"

namespace zu {

namespace {

// The kept list's capacity limit of the light-head form: what a reserve of int32 entries
// accepts on the 32-bit targets.
constexpr int32_t kMaxReserve = int32_t(1) << 30;

// A box with its corners in order and its area, ready for overlap tests.
struct OrderedBox {
  float ymin, xmin, ymax, xmax;
  float area;
  bool nan;  // some coordinate is NaN: the box never takes part in a suppression
};

// Accepts corners in either order: {0.8, 0.1, 0.2, 0.5} becomes ymin 0.2, xmin 0.1, ymax 0.8, xmax
// 0.5, with area 0.24. The NaN flag is taken from the raw values, since min and max can hide a
// NaN.
OrderedBox ordered(const float* b) {
  OrderedBox o;
  o.nan = std::isnan(b[0]) || std::isnan(b[1]) || std::isnan(b[2]) || std::isnan(b[3]);
  o.ymin = std::min(b[0], b[2]);
  o.xmin = std::min(b[1], b[3]);
  o.ymax = std::max(b[0], b[2]);
  o.xmax = std::max(b[1], b[3]);
  o.area = (o.ymax - o.ymin) * (o.xmax - o.xmin);
  return o;
}

// True when the IoU of a and b is above the threshold.
bool suppresses(const OrderedBox& a, const OrderedBox& b, float threshold) {
  if (a.nan || b.nan) return false;
  float iou = 0.0f;
  // A box without area has an IoU of 0 with every other, which also keeps 0 / 0 out of the
  // division below.
  if (a.area > 0.0f && b.area > 0.0f) {
    const float h = std::max(std::min(a.ymax, b.ymax) - std::max(a.ymin, b.ymin), 0.0f);
    const float w = std::max(std::min(a.xmax, b.xmax) - std::max(a.xmin, b.xmin), 0.0f);
    const float intersection = h * w;
    // Boxes {0, 0, 2, 2} and {0, 1, 2, 3} share 2 of 4 + 4 - 2 = 6 units, an IoU of about 0.33:
    // suppressed at a threshold of 0.3, kept at 0.5. An IoU equal to the threshold does not
    // suppress.
    iou = intersection / ((a.area + b.area) - intersection);
  }
  return iou > threshold;
}

// Descending score, NaN last, equal scores in position order: a total order, so the result
// does not depend on the sort.
struct ScoreDescending {
  const float* scores;
  bool operator()(int32_t a, int32_t b) const {
    const float sa = scores[a], sb = scores[b];
    if (sa > sb) return true;
    if (sa < sb) return false;
    // Reached when the scores are equal or one is NaN, as both comparisons are then false. Scores
    // {0.5, NaN, 0.9, 0.5} give the order 2, 0, 3, 1. Without the NaN rule the comparison would be
    // inconsistent and the behaviour of std::sort undefined.
    const bool na = std::isnan(sa), nb = std::isnan(sb);
    if (na != nb) return nb;
    return a < b;
  }
};

// fmin against the upper bound, then fmax against the lower one.
float clamp(float v, float lower, float upper) {
  // fmin and fmax return the operand that is a number, so a NaN coordinate turns into the upper
  // bound. If the bounds are reversed, the lower one wins.
  return static_cast<float>(
      std::fmax(std::fmin(static_cast<double>(v), static_cast<double>(upper)),
                static_cast<double>(lower)));
}

// The window is {ymin, xmin, ymax, xmax}, like the box. A box that ends up without area is not
// removed but set to zeros, so candidate positions stay aligned with the scores.
void clipBox(const float* in, const float* window, bool normalise, float* out) {
  float c[4] = {clamp(in[0], window[0], window[2]), clamp(in[1], window[1], window[3]),
                clamp(in[2], window[0], window[2]), clamp(in[3], window[1], window[3])};
  const float area = (c[2] - c[0]) * (c[3] - c[1]);
  // With a window of 0 to 1, {1.2, 0.1, 1.5, 0.4} clips to {1, 0.1, 1, 0.4} and becomes zeros. The
  // negated test also catches a NaN area. Corners swapped on one axis give a negative area and are
  // zeroed; swapped on both, the box passes and ordered() sorts its corners later.
  if (!(area > 0.0f)) c[0] = c[1] = c[2] = c[3] = 0.0f;
  // Scales by the far edges of the window: with {0, 0, 600, 800}, the box {150, 200, 300, 400}
  // becomes {0.25, 0.25, 0.5, 0.5}.
  if (normalise) {
    const float sy = 1.0f / window[2];
    const float sx = 1.0f / window[3];
    c[0] *= sy;
    c[2] *= sy;
    c[1] *= sx;
    c[3] *= sx;
  }
  std::memcpy(out, c, sizeof c);
}

void requireFloat(const Tensor& t, const char* what) {
  if (t.layout().dataType() != TENSOR_FLOAT_32)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: %s are not 32-bit floats (data type %s).", what,
             tensorDataTypeName(t.layout().dataType()));
  if (t.layout().byteSize() != 0 && t.constData() == nullptr)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: %s have no data.", what);
}

void append(TensorVector& dst, PoolPtr<Tensor> t) { dst.pushBack(t); }
void append(TensorList& dst, PoolPtr<Tensor> t) { dst.push_back(std::move(t)); }

// The three output tensors of dst, replaced from the pool unless dst holds exactly three (a
// null handle among them counts as missing).
template <typename List>
void prepareOutputs(List& dst, TensorPool& pool) {
  bool ready = dst.size() == 3;
  for (uint32_t i = 0; ready && i < 3; ++i) ready = !dst[i].isNull();
  if (ready) return;
  dst.clear();
  for (uint32_t i = 0; i < 3; ++i) append(dst, pool.take());
}

// Both forms after their own shape rules: checks the element counts and runs the selection.
template <typename List>
void selectChecked(const Tensor& boxes, const Tensor& scores, uint32_t n, uint32_t c,
                   const SuppressionSettings& settings, TensorPool& pool, List& dst) {
  requireFloat(boxes, "boxes");
  requireFloat(scores, "scores");
  if (n == 0 || c == 0)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: no images or no classes (%u x %u).", n, c);
  const uint64_t scoreCount = scores.layout().elementCount();
  if (scoreCount % (uint64_t(n) * c) != 0)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Failure: %llu scores do not divide into %u images of %u classes.",
             static_cast<unsigned long long>(scoreCount), n, c);
  // For 2 images of 3 classes, 60 scores give 10 candidates per image, and the boxes must hold 240
  // values: one box per candidate and class.
  const uint64_t m = scoreCount / (uint64_t(n) * c);
  if (uint64_t(boxes.layout().elementCount()) != scoreCount * 4)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Failure: %u box values do not match %llu scores of four coordinates each.",
             boxes.layout().elementCount(), static_cast<unsigned long long>(scoreCount));
  prepareOutputs(dst, pool);
  multi_class_non_max_suppr(boxes.constDataAs<float>(), c, scores.constDataAs<float>(), n,
                            static_cast<uint32_t>(m), c, settings, *dst[0], *dst[1], *dst[2]);
}

// One kept detection of an image: its score, class and clipped box.
struct Detection {
  float score;
  int32_t classIndex;
  float box[4];
};

}  // namespace

// Expects the boxes sorted by descending score, since it sees no scores: a kept box wins over
// those after it. kept receives positions in this order, ascending, at most maxOutput of them.
void one_class_non_max_suppr_TF_CORE(const float* boxes, uint32_t count, int32_t maxOutput,
                                     float iouThreshold, std::vector<int32_t>& kept) {
  kept.clear();
  if (maxOutput <= 0 || count == 0) return;
  const uint32_t limit = std::min(static_cast<uint32_t>(maxOutput), count);
  kept.reserve(limit);
  std::vector<OrderedBox> keptBoxes;
  keptBoxes.reserve(limit);
  for (uint32_t i = 0; i < count && kept.size() < limit; ++i) {
    const OrderedBox candidate = ordered(boxes + 4 * size_t(i));
    bool dropped = false;
    // Only kept boxes suppress. If A overlaps B and B overlaps C, but A does not overlap C, then B
    // is dropped and C stays. The direction of the scan changes nothing in the result, as one hit
    // is enough.
    for (size_t j = keptBoxes.size(); j-- > 0;)
      if (suppresses(candidate, keptBoxes[j], iouThreshold)) {
        dropped = true;
        break;
      }
    if (dropped) continue;
    kept.push_back(static_cast<int32_t>(i));
    keptBoxes.push_back(candidate);
  }
}

std::vector<int32_t> one_class_non_max_suppr_TF_CORE(const Tensor& boxes, int32_t maxOutput,
                                                     float iouThreshold) {
  requireFloat(boxes, "boxes");
  const TensorLayout& l = boxes.layout();
  if (l.axisCount() != 2 || l.axis(1) != 4)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: boxes are not [M, 4].");
  std::vector<int32_t> kept;
  one_class_non_max_suppr_TF_CORE(boxes.constDataAs<float>(), l.axis(0), maxOutput, iouThreshold,
                                  kept);
  return kept;
}

void multi_class_non_max_suppr(const float* boxes, uint32_t boxClasses, const float* scores,
                               uint32_t images, uint32_t candidates, uint32_t classes,
                               const SuppressionSettings& settings, Tensor& classOut,
                               Tensor& scoreOut, Tensor& boxOut) {
  // Boxes come as [images, candidates, boxClasses, 4]; a boxClasses of 1 means that all classes
  // share one box per candidate.
  ZU_ASSERT(boxClasses == classes || boxClasses == 1);
  ZU_ASSERT(settings.maxTotal >= 0);
  const uint32_t rows = static_cast<uint32_t>(settings.maxTotal);
  classOut.reuse(TensorLayout(TENSOR_FIXED_32, TensorSize{images, rows}));
  scoreOut.reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{images, rows}));
  boxOut.reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{images, rows, 4}));
  int32_t* outClass = classOut.dataAs<int32_t>();
  float* outScore = scoreOut.dataAs<float>();
  float* outBox = boxOut.dataAs<float>();

  const size_t m = candidates;
  std::vector<float> clipped(m * boxClasses * 4);
  std::vector<int32_t> order(m);
  std::vector<float> classScores(m);
  std::vector<float> sortedBoxes(m * 4);
  std::vector<int32_t> kept;
  std::vector<Detection> found;
  std::vector<int32_t> merged;
  std::vector<float> foundScores;
  for (uint32_t n = 0; n < images; ++n) {
    const float* imageBoxes = boxes + size_t(n) * m * boxClasses * 4;
    const float* imageScores = scores + size_t(n) * m * classes;
    for (size_t k = 0; k < m * boxClasses; ++k)
      clipBox(imageBoxes + 4 * k, settings.window, settings.normalise, &clipped[4 * k]);

    found.clear();
    for (uint32_t c = 0; c < classes; ++c) {
      for (size_t i = 0; i < m; ++i) classScores[i] = imageScores[i * classes + c];
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), ScoreDescending{classScores.data()});
      const uint32_t boxClass = boxClasses == 1 ? 0 : c;
      // Brings the boxes into score order. With boxClasses 3, class 2 and order[i] = 5, the source
      // is box 5 * 3 + 2 = 17, at float 68.
      for (size_t i = 0; i < m; ++i)
        std::memcpy(&sortedBoxes[4 * i], &clipped[4 * (size_t(order[i]) * boxClasses + boxClass)],
                    4 * sizeof(float));
      one_class_non_max_suppr_TF_CORE(sortedBoxes.data(), candidates, settings.maxPerClass,
                                      settings.iouThreshold, kept);
      for (int32_t p : kept) {
        Detection d;
        d.score = classScores[size_t(order[size_t(p)])];
        d.classIndex = static_cast<int32_t>(c);
        std::memcpy(d.box, &sortedBoxes[4 * size_t(p)], sizeof d.box);
        found.push_back(d);
      }
    }

    merged.resize(found.size());
    std::iota(merged.begin(), merged.end(), 0);
    foundScores.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) foundScores[i] = found[i].score;
    // Each class may have added up to maxPerClass entries, but only the best ones that fit into
    // the rows are needed, so only these get sorted. Equal scores put the lower class first,
    // because found is filled class by class.
    const size_t taken = std::min<size_t>(found.size(), rows);
    std::partial_sort(merged.begin(), merged.begin() + taken, merged.end(),
                      ScoreDescending{foundScores.data()});

    int32_t* rowClass = outClass + size_t(n) * rows;
    float* rowScore = outScore + size_t(n) * rows;
    float* rowBox = outBox + size_t(n) * rows * 4;
    for (size_t r = 0; r < taken; ++r) {
      const Detection& d = found[size_t(merged[r])];
      // Class numbers are written from 1, as 0 marks an unused row.
      rowClass[r] = d.classIndex + 1;
      rowScore[r] = d.score;
      std::memcpy(rowBox + 4 * r, d.box, sizeof d.box);
    }
    for (size_t r = taken; r < rows; ++r) {
      rowClass[r] = 0;
      rowScore[r] = 0.0f;
      std::memset(rowBox + 4 * r, 0, 4 * sizeof(float));
    }
  }
}

void multi_class_non_max_suppr(const Tensor& boxes, const Tensor& scores, const float* clipWindow,
                               TensorPool& pool, TensorVector& dst) {
  if (clipWindow == nullptr) ZU_THROW(ZU_STATUS_NULL, "Failure: clip window is null");
  const TensorLayout& bl = boxes.layout();
  const TensorLayout& sl = scores.layout();
  // Missing axes read as 1: boxes without axes count as one image, scores with fewer than three
  // axes as one class.
  const uint32_t n = bl.axisCount() == 0 ? 1 : bl.axis(0);
  const uint32_t c = sl.axisCount() < 3 ? 1 : sl.axis(2);
  SuppressionSettings settings{kSsdMaxPerClass, kSsdMaxTotal, kSsdIouThreshold, false, {}};
  std::memcpy(settings.window, clipWindow, sizeof settings.window);
  selectChecked(boxes, scores, n, c, settings, pool, dst);
}

void multi_class_non_max_suppr(const Tensor& boxes, const Tensor& scores, int32_t maxPerClass,
                               int32_t maxTotal, const std::vector<float>& clipWindow,
                               bool normalise, TensorPool& pool, TensorList& dst,
                               float iouThreshold) {
  const uint32_t n = boxes.layout().axis(0);
  const uint32_t c = scores.layout().axis(2);
  if (boxes.layout().axisCount() != 4 || scores.layout().axisCount() != 3 ||
      boxes.layout().axis(3) != 4 || boxes.layout().axis(0) != scores.layout().axis(0) ||
      boxes.layout().axis(1) != scores.layout().axis(1) ||
      boxes.layout().axis(2) != scores.layout().axis(2))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: boxes are not [N, M, C, 4] of scores [N, M, C].");
  if (clipWindow.size() != 4)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: the clip window holds %zu values, not 4.",
             clipWindow.size());
  // Zero is allowed and selects nothing; the limit is checked here, before the output list is
  // touched.
  if (maxPerClass < 0 || maxPerClass >= kMaxReserve) throw std::length_error("vector::reserve");
  if (maxTotal < 0)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: negative row count per image (%d).",
             int(maxTotal));
  SuppressionSettings settings{maxPerClass, maxTotal, iouThreshold, normalise, {}};
  std::memcpy(settings.window, clipWindow.data(), sizeof settings.window);
  selectChecked(boxes, scores, n, c, settings, pool, dst);
}

}  // namespace zu
