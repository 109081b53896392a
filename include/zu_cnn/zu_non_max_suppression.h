// The selection step that ends both detection heads: scored candidate boxes of every class are
// clipped to a window (and, when asked, turned into fractions of it), each class keeps its best
// boxes that do not overlap a better box of the same class too much (greedy suppression), and
// the classes are merged, ordered by score and cut to a fixed number of rows per image.
//
// Boxes are [N, M, C, 4] floats (N images, M candidates, C classes; ymin, xmin, ymax, xmax,
// continuous coordinates), scores [N, M, C] floats. The three outputs, taken from the caller's
// pool when the output list does not hold exactly three tensors:
//   0  TENSOR_FIXED_32 [N, maxTotal]     class number: the class's position c on axis 2, plus 1
//   1  TENSOR_FLOAT_32 [N, maxTotal]     score
//   2  TENSOR_FLOAT_32 [N, maxTotal, 4]  box after clipping (and normalisation)
// An image's rows run in descending score over all classes (NaN scores last, equal scores in
// class order, then candidate order). When fewer than maxTotal boxes are kept, the remaining
// rows hold class 0, score 0 and box (0, 0, 0, 0). There is no score threshold.
//
// Clipping clamps every coordinate into the window with fmin then fmax (a NaN coordinate
// becomes the window's upper bound); a box whose clipped area is not positive becomes four
// zeros. Two boxes overlap too much when their IoU is strictly above the threshold; the corner
// order of each box is normalised first, a box of no positive area has IoU 0 with anything, and
// a NaN coordinate never suppresses.
//
// Inputs are checked before anything is written: both float, boxes and scores agreeing in N, M
// and C (ZU_STATUS_INVALID_ARGUMENT otherwise), so no element past either tensor is read. The
// functions keep no state; calls may run on several threads at once, each with its own outputs.
#ifndef ZU_CNN_ZU_NON_MAX_SUPPRESSION_H
#define ZU_CNN_ZU_NON_MAX_SUPPRESSION_H

#include <cstdint>
#include <vector>

#include "zu_cnn/zu_tensor.h"
#include "zu_cnn/zu_tensor_primitives.h"

namespace zu {

// The fixed settings of the single-shot detector's selection.
constexpr int32_t kSsdMaxPerClass = 100;
constexpr int32_t kSsdMaxTotal = 100;
constexpr float kSsdIouThreshold = 0.6f;

// The single-shot detector's form: at most 100 per class, 100 rows per image, IoU threshold
// 0.6, no normalisation. N is axis 0 of the boxes (1 when they have no axes), C axis 2 of the
// scores (1 when they have fewer than three axes) and M the scores' element count over N x C;
// the boxes must hold N x M x C x 4 elements. clipWindow: ymin, xmin, ymax, xmax (null is
// refused with ZU_STATUS_NULL).
void multi_class_non_max_suppr(const Tensor& boxes, const Tensor& scores, const float* clipWindow,
                               TensorPool& pool, TensorVector& dst);

// The light-head detector's form with its own settings. Boxes must have four axes [N, M, C, 4]
// and scores three [N, M, C]; a missing axis throws ZU_STATUS_OUT_OF_RANGE, disagreeing extents
// ZU_STATUS_INVALID_ARGUMENT. maxPerClass negative or 2^30 and above throws
// std::length_error("vector::reserve"); a negative maxTotal, or a window of other than four
// values, ZU_STATUS_INVALID_ARGUMENT. With normalise, ymin and ymax are multiplied by
// 1 / window ymax and xmin and xmax by 1 / window xmax after clipping.
void multi_class_non_max_suppr(const Tensor& boxes, const Tensor& scores, int32_t maxPerClass,
                               int32_t maxTotal, const std::vector<float>& clipWindow,
                               bool normalise, TensorPool& pool, TensorList& dst,
                               float iouThreshold);

// Greedy suppression of one class: boxes [M, 4] float in descending score order. Candidates are
// taken in order while fewer than maxOutput are kept (maxOutput 0 or below keeps nothing); a
// candidate is dropped as soon as a kept box (the latest kept first) has IoU above the
// threshold with it. Returns the kept positions in ascending order. Boxes of another shape or
// type are refused with ZU_STATUS_INVALID_ARGUMENT.
std::vector<int32_t> one_class_non_max_suppr_TF_CORE(const Tensor& boxes, int32_t maxOutput,
                                                     float iouThreshold);
// The same on count boxes of four floats each, appending to kept (which it clears first).
void one_class_non_max_suppr_TF_CORE(const float* boxes, uint32_t count, int32_t maxOutput,
                                     float iouThreshold, std::vector<int32_t>& kept);

// The selection on raw data, shared by both forms and by the single-shot detector, which
// passes one box per candidate for all classes (boxClasses 1) instead of C copies.
struct SuppressionSettings {
  int32_t maxPerClass;
  int32_t maxTotal;  // not negative
  float iouThreshold;
  bool normalise;
  float window[4];  // ymin, xmin, ymax, xmax
};
// boxes: images x candidates x boxClasses x 4 floats, boxClasses being classes or 1; scores:
// images x candidates x classes floats. images at least 1.
void multi_class_non_max_suppr(const float* boxes, uint32_t boxClasses, const float* scores,
                               uint32_t images, uint32_t candidates, uint32_t classes,
                               const SuppressionSettings& settings, Tensor& classOut,
                               Tensor& scoreOut, Tensor& boxOut);

}  // namespace zu

#endif  // ZU_CNN_ZU_NON_MAX_SUPPRESSION_H
