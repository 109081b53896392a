// Whole-tensor operations in the manner of an array library, used by the structural layers and
// the detection heads: element-wise arithmetic, comparisons into masks, gathers, sorting, and
// shape operations (transpose, concatenate, split, tile, slice, squeeze, expand, mean, crop and
// resize). None of them is a layer; they are free functions on the tensors' CPU data.
//
// Conventions:
// - A result goes into a destination tensor the caller supplies, which is first re-laid out to
//   the result layout with reuse() (its storage stays when the layout already matches). The
//   destination may be an operand of an element-wise operation; for the other operations a
//   destination that is also an input is computed into a scratch tensor first.
// - There is no broadcasting: two-tensor element-wise operations need equal layouts (type, axis
//   count and extents). Arithmetic runs in 32-bit float on the raw 4-byte elements whatever
//   their type (TENSOR_FIXED_32 or TENSOR_FLOAT_32; other types are refused); the exponential is
//   computed in double, minimum and maximum are fmin / fmax in double (a NaN yields the other
//   operand).
// - Masks are TENSOR_FIXED_32 tensors holding -1 (all bits) for true and 0 for false; a
//   comparison involving NaN is false.
// - Axes count from 0 in the tensor's axis order, the first the outermost.
// - Failures throw zu::Exception naming the operation, with ZU_STATUS_INVALID_ARGUMENT unless
//   noted. Checks run before any element is written.
// - Operations that need several tensors take them from the caller's pool, so repeated calls
//   reuse storage.
#ifndef ZU_CNN_ZU_TENSOR_PRIMITIVES_H
#define ZU_CNN_ZU_TENSOR_PRIMITIVES_H

#include <cstdint>
#include <vector>

#include "zu_cnn/zu_tensor.h"
#include "zu_core/zu_device_ptr.h"
#include "zu_core/zu_static_vector.h"

namespace zu {

// A list of pooled tensors without the tensor vector's capacity limit (a split into many
// parts, the per-class lists of the detection heads).
using TensorList = std::vector<PoolPtr<Tensor>>;
// Shape lists with negative entries allowed (a reshape target with -1).
using SignedShape = StaticVector<int32_t, 4>;

// ---------------------------------------------------------------------------------------------
// Element-wise arithmetic. Two-tensor forms: "Failure: src1 and src2 layouts is not equal" when
// the layouts differ; dst takes a's layout.

void tensor_add(const Tensor& a, const Tensor& b, Tensor& dst);
void tensor_add(const Tensor& a, float s, Tensor& dst);
// In place, TENSOR_FLOAT_32 only ("Failure: tensor type not float").
void tensor_add(Tensor& a, float s);
// In place in integer arithmetic (wrapping), TENSOR_FIXED_32 only ("Failure: tensor type not
// int32").
void tensor_add(Tensor& a, int32_t s);

void tensor_sub(const Tensor& a, const Tensor& b, Tensor& dst);
void tensor_sub(const Tensor& a, float s, Tensor& dst);

void tensor_mul(const Tensor& a, const Tensor& b, Tensor& dst);
void tensor_mul(const Tensor& a, float s, Tensor& dst);
void tensor_mul(Tensor& a, float s);

void tensor_div(const Tensor& a, const Tensor& b, Tensor& dst);

void tensor_min(const Tensor& a, const Tensor& b, Tensor& dst);
void tensor_min(const Tensor& a, float s, Tensor& dst);
void tensor_min(Tensor& a, float s);

void tensor_max(const Tensor& a, const Tensor& b, Tensor& dst);
void tensor_max(const Tensor& a, float s, Tensor& dst);
void tensor_max(Tensor& a, float s);

// Unary operations.
void tensor_reciprocal(const Tensor& src, Tensor& dst);  // 1 / x
void tensor_reciprocal(Tensor& t);
void tensor_sqrt(const Tensor& src, Tensor& dst);  // single-precision square root
void tensor_exp(const Tensor& src, Tensor& dst);   // exp in double, stored as float
void tensor_exp(Tensor& t);
// Every element set to the bit pattern of the value.
void tensor_fill(Tensor& t, int32_t value);
void tensor_fill(Tensor& t, float value);

// ---------------------------------------------------------------------------------------------
// Comparisons into a mask with a's dimensions. Two-tensor forms need equal layouts.

void tensor_cmp_eq(const Tensor& a, const Tensor& b, Tensor& dst);  // a == b
void tensor_cmp_eq(const Tensor& a, float s, Tensor& dst);
void tensor_cmp_gt(const Tensor& a, const Tensor& b, Tensor& dst);  // a > b
void tensor_cmp_gt(const Tensor& a, float s, Tensor& dst);
void tensor_cmp_nt(const Tensor& a, const Tensor& b, Tensor& dst);  // a < b
void tensor_cmp_nt(const Tensor& a, float s, Tensor& dst);
void tensor_cmp_ge(const Tensor& a, const Tensor& b, Tensor& dst);  // a >= b
void tensor_cmp_ge(const Tensor& a, float s, Tensor& dst);
// Less or equal, despite the name: the family has no not-equal test.
void tensor_cmp_ne(const Tensor& a, const Tensor& b, Tensor& dst);  // a <= b
void tensor_cmp_ne(const Tensor& a, float s, Tensor& dst);

// True when every element of a equals b's (exact float equality, false on a NaN). Needs equal
// layouts.
bool tensor_cmp_eq(const Tensor& a, const Tensor& b);
// True when |a - b| <= atol + |b| * rtol for every element; a NaN difference is never close.
// Needs equal layouts.
bool tensor_allclose(const Tensor& a, const Tensor& b, float atol, float rtol);

// ---------------------------------------------------------------------------------------------
// Masks, gathers and sorting.

// dst[i] = bits of a[i] AND bits of mask[i]: a's element where the mask is true, 0 where it is
// false. Same axis count ("Failure: axis out of range"); a TENSOR_FIXED_32 or TENSOR_FLOAT_32
// and the mask TENSOR_FIXED_32 (ZU_STATUS_UNSUPPORTED "Failure: unsupported data type"); the
// mask must hold at least as many elements as a ("Failure: mask is smaller than src").
void tensor_applymask(const Tensor& a, const Tensor& mask, Tensor& dst);
void tensor_applymask(Tensor& a, const Tensor& mask);

// Row gather along axis 0: dst takes src's layout and row i of dst is row indices[i] of src,
// for i below the index count (later rows are left as reuse() leaves them). indices: one axis
// ("Failure: axis out of range"), TENSOR_FIXED_32; src TENSOR_FIXED_32 or TENSOR_FLOAT_32
// (ZU_STATUS_UNSUPPORTED "Failure: unsupported data type"). More indices than rows, or an index
// outside 0 .. rows - 1: "Failure: index out of range".
void tensor_permute(const Tensor& src, const Tensor& indices, Tensor& dst);

// Rows picked[0], picked[1], ... of src stacked along axis 0. Refused: no picks ("Failure:
// picked_inds is empty"), more picks than rows ("Failure: len(picked_inds) > src.axis(0)"), a
// negative pick ("Failure: min(picked_inds) < 0"), a pick not below the row count ("Failure:
// max(picked_inds) >= src.axis(0)"). The pool is not needed: rows are copied directly.
void tensor_select(const Tensor& src, Tensor& dst, const std::vector<int32_t>& picked,
                   TensorPool& pool);

// Indices (TENSOR_FIXED_32, src's dimensions) of src's elements in sorted order: ascending when
// the flag is non-zero, descending when 0. NaN sorts last in both orders and equal values keep
// their index order, so the result is deterministic. src: one axis ("Failure: axis out of
// range"), TENSOR_FLOAT_32 (ZU_STATUS_UNSUPPORTED "Failure: unsupported data type").
void tensor_argsort(const Tensor& src, int32_t ascending, Tensor& dst);

// ---------------------------------------------------------------------------------------------
// Shape and copy operations. Elements are moved as whole elements of src's type.

// Axis i of dst is axis permutation[i] of src. src has 3 or 4 axes (else ZU_STATUS_UNSUPPORTED
// "Failure: unsupported number of axes"); the permutation has one entry per axis, each below the
// axis count and none repeated ("Invalid permutation value:%d").
void tensor_transpose(const Tensor& src, Tensor& dst, const TensorSize& permutation);
// 2-D transpose: src TENSOR_FLOAT_32 (ZU_STATUS_UNSUPPORTED "Failure: unsupported data type")
// with 2 axes (ZU_STATUS_UNSUPPORTED "Failure: number of axis is not equal 2"); dst [d1, d0].
void tensor_transpose(const Tensor& src, Tensor& dst);

// The tensors joined along axis: all must have the first one's axis count ("Failure: Number of
// axis is not equal"), data type ("Failure: DataTypes is not equal") and every extent but axis
// ("Failure: Axis:%d is not equal"); an empty list or a null handle is refused ("Failure: no
// tensors to concatenate"). An axis not below the axis count throws ZU_STATUS_OUT_OF_RANGE. On a
// device other than the CPU only axis 1 is allowed ("Failure: Unsupported device for
// concatenation.") and the copies go through the device layer.
void tensor_concatenate(const TensorVector& src, Tensor& dst, uint32_t axis,
                        const DeviceContext& context);
void tensor_concatenate(const TensorList& src, Tensor& dst, uint32_t axis,
                        const DeviceContext& context);

// count equal blocks of src along axis. axis above 3: "Failure: axis out of range"; the extent
// (1 for an axis src lacks) not divisible by count, or count 0: "Failure: Dimension:%d[axis:%d]
// can't be divided by block size". A list not holding exactly count tensors (or holding a null
// handle) is refilled from the pool; then an axis src lacks throws ZU_STATUS_OUT_OF_RANGE.
void tensor_split(const Tensor& src, TensorVector& parts, TensorPool& pool, uint32_t count,
                  uint32_t axis);
void tensor_split(const Tensor& src, TensorList& parts, TensorPool& pool, uint32_t count,
                  uint32_t axis);

// repeats copies of the whole of src joined along axis. axis below the axis count ("Failure:
// along_this_axis out of range"), repeats at least 1 ("Failure: num_repeat out of range").
void tensor_tile(const Tensor& src, Tensor& dst, TensorPool& pool, uint32_t axis,
                 uint32_t repeats);
// For each axis u in order, the result so far repeated multiples[u] times along u. multiples has
// src's axis count ("Failure: axis is not equal"), every count at least 1 ("Failure: num_repeat
// out of range").
void tensor_tile(const Tensor& src, Tensor& dst, TensorPool& pool, const TensorSize& multiples);

// Inserts an axis of size 1 before position axis (axis = axis count appends). More than 3
// axes: "Failure: src has too many axes (expand_dims not possible)"; negative: "Failure: 'axis'
// argument out of range"; above the count: ZU_STATUS_OUT_OF_RANGE from "insert". Data unchanged.
void tensor_expand_dims(Tensor& t, int32_t axis);
// Removes axis, which must have size 1. Fewer than 2 axes: "Failure: src has too few axes
// (squeeze() not possible)"; negative: "Failure: 'axis' argument out of range"; not below the
// count: ZU_STATUS_OUT_OF_RANGE from "remove"; size not 1: "Failure: the dimension to be removed
// is not equal to 1". Data unchanged.
void tensor_squeeze(Tensor& t, int32_t axis);

// The box begin[i] .. begin[i] + size[i] - 1 on every axis; dst (src's type, size). Both lists
// have src's axis count and each box lies inside src ("Failure: slice out of range").
void tensor_slice_range(const Tensor& src, Tensor& dst, const TensorSize& begin,
                        const TensorSize& size);
// The slice at index along axis, that axis removed. "Failure: axis out of range", "Failure:
// indx out of range".
void tensor_slice(const Tensor& src, Tensor& dst, uint32_t axis, uint32_t index);

// src's layout with extent axis set to 1, each element the float sum over that axis in index
// order divided by its size. "Failure: along_this_axis out of range"; src must have four axes
// (else ZU_STATUS_OUT_OF_RANGE).
void tensor_mean(const Tensor& src, Tensor& dst, uint32_t axis);

// The bilinear crop of a channel-first image [B, C, H, W] (float) into dst [K, C, ch, cw] for
// boxes [K, 4] (float; y1, x1, y2, x2 normalised: 0 the first row or column, 1 the last) and
// box indices [K] (TENSOR_FIXED_32) naming the image of each box. Samples outside the image,
// at a NaN coordinate, and every sample of a box whose index names no image, take the
// extrapolation value. Checks in order: image 4 axes ("Failure: unsupported src tensor size"),
// float ("Failure: unsupported src tensor type"); boxes 2 axes, float, 4 columns; box index 1
// axis, TENSOR_FIXED_32; as many box indices as boxes ("Failure: numer of boxes not equal
// number of box_index"); cropSize {ch, cw} ("Failure: Invalid crop_size").
void tensor_crop_and_resize(const Tensor& image, const Tensor& boxes, const Tensor& boxIndex,
                            const TensorSize& cropSize, float extrapolationValue, Tensor& dst);

}  // namespace zu

#endif  // ZU_CNN_ZU_TENSOR_PRIMITIVES_H
