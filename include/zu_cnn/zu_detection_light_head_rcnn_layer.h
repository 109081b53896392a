// The light-head detection layer's composite tensor operations, built on the primitives of
// zu_tensor_primitives: reshape with an inferred extent, softmax, stack and unstack, the
// meshgrid of anchor centres, the clipping of boxes to a window, and a tensor from a list of
// floats. Their results are new tensors taken from the caller's pool (or the caller's own
// tensors where named); they fail with zu::Exception naming the operation, or pass on the
// failure of the primitive they call.
#ifndef ZU_CNN_ZU_DETECTION_LIGHT_HEAD_RCNN_LAYER_H
#define ZU_CNN_ZU_DETECTION_LIGHT_HEAD_RCNN_LAYER_H

#include <array>
#include <cstdint>
#include <vector>

#include "zu_cnn/zu_tensor.h"
#include "zu_cnn/zu_tensor_primitives.h"

namespace zu {

// src with a new shape of src's type. At most one entry may be -1 and takes the quotient of
// src's element count by the product of the others; no other entry may be negative. Failures
// are ZU_STATUS_ASSERTION "Assertion failed: %s" with "unknown_idx == -1" (a second -1),
// "shape[i] >= -1", "old_size % new_size == 0" (with a -1; also when the others multiply to 0)
// or "old_size == new_size" (without). In place, src itself is re-laid out and returned (a
// failure passes to the caller); otherwise a pool copy of src is re-laid out and returned. A
// null src is refused with ZU_STATUS_NULL.
PoolPtr<Tensor> reshape_tensor(const PoolPtr<Tensor>& src, const SignedShape& shape,
                               bool inPlace, TensorPool& pool);

// exp(x - max) / sum of the same along axis, into a new pool tensor; the maximum is subtracted
// first so large inputs do not overflow. An axis above 3 fails with "Failure: axis out of
// range", one src lacks with ZU_STATUS_OUT_OF_RANGE; src must hold 4-byte elements.
PoolPtr<Tensor> softmax_tensor(const Tensor& src, uint32_t axis, TensorPool& pool);

// The tensors, each given a new axis of size 1 at axis, joined along that axis into a new pool
// tensor (the failures of tensor_expand_dims and tensor_concatenate).
PoolPtr<Tensor> stack_tensors(const TensorVector& src, int32_t axis, TensorPool& pool);
PoolPtr<Tensor> stack_tensors(const TensorList& src, int32_t axis, TensorPool& pool);

// src split along axis 0 into as many parts as that axis has, axis 0 removed from each.
void unstack_tensor(const Tensor& src, TensorVector& parts, TensorPool& pool);
void unstack_tensor(const Tensor& src, TensorList& parts, TensorPool& pool);

// Both grids have y's dimensions followed by x's: xGrid[i][j] = x[j], yGrid[i][j] = y[i] for
// 1-D inputs.
void meshgrid(const Tensor& x, const Tensor& y, Tensor& xGrid, Tensor& yGrid, TensorPool& pool);

// Boxes (ymin, xmin, ymax, xmax in their last axis, any leading shape) clamped into the window
// (ymin, xmin, ymax, xmax) with fmin / fmax (a NaN coordinate becomes the window's upper bound);
// a box whose clipped area is not positive becomes (0, 0, 0, 0). clipped gets the boxes'
// layout, mask the TENSOR_FIXED_32 [boxes, 1] mask of the boxes kept (-1) and zeroed (0).
void clip_to_window(const Tensor& boxes, const std::array<float, 4>& window, Tensor& clipped,
                    Tensor& mask, TensorPool& pool);

// A TENSOR_FLOAT_32 [n] tensor holding the values.
PoolPtr<Tensor> tensor_from_vector(const std::vector<float>& values, TensorPool& pool);

}  // namespace zu

#endif  // ZU_CNN_ZU_DETECTION_LIGHT_HEAD_RCNN_LAYER_H
