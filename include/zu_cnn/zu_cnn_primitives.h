// Numeric primitives shared by the CNN layers: activations, the output-size rules of
// convolution and pooling, im2col / col2im, a transposed-A matrix product, a dot product, the
// rounding of weights, a 64-bit ceiling division and host staging of tensors.
//
// All work on plain pointers and counts in 32-bit floats, allocate nothing (except the staging
// functions, through the tensors they are given), keep no state and may run from several
// scheduler tasks at once on disjoint outputs. They are plain scalar code: the large matrix
// products of the convolution layer go to OpenBLAS instead. Only div_ceil checks its
// arguments; callers validate sizes, strides (at least 1) and pads before calling.
// Matrices are row-major: element (i, j) of a matrix with row stride ld is at i * ld + j.
#ifndef ZU_CNN_ZU_CNN_PRIMITIVES_H
#define ZU_CNN_ZU_CNN_PRIMITIVES_H

#include <cstdint>

#include "zu_cnn/zu_tensor.h"

namespace zu {

// Padding values of the output-size rules: same padding, valid padding; any other value is
// the explicit number of padded rows (columns) on each side.
constexpr int32_t CNN_PADDING_SAME = -1;
constexpr int32_t CNN_PADDING_VALID = -2;

// Activations; src and dst may be the same array. NaN passes all four unchanged.
// dst = max(x, slope * x) for slopes below 1 (y = slope * x; y when x <= y, else x).
void leaky_relu(const float* src, float* dst, float slope, uint32_t count);
// Below 0 becomes 0, above bound becomes bound.
void bounded_relu(const float* src, float* dst, float bound, uint32_t count);
// dst = shift + scale * x (destination first).
void scale_shift(float* dst, const float* src, float scale, float shift, uint32_t count);
// dst = (x + shift) * scale (destination first).
void shift_scale(float* dst, const float* src, float shift, float scale, uint32_t count);

// Output extent of a convolution. pad CNN_PADDING_VALID becomes 0; CNN_PADDING_SAME gives
// ceil(in / stride) outputs and becomes max(0, kernel + (out - 1) * stride - in) / 2 (the
// dilation does not enter); an explicit pad gives (in + 2 pad - (kernel - 1) dilation - 1) /
// stride + 1, truncated toward zero.
int32_t conv_output_size(int32_t in, int32_t& pad, uint32_t dilation, uint32_t kernel,
                         int32_t stride);
// The same rules, except that an explicit pad rounds the division up, so a window that only
// partly covers the padded input still gives an output.
int32_t pool_output_size(int32_t in, int32_t& pad, uint32_t dilation, uint32_t kernel,
                         int32_t stride);

// One batch element (channels planes of height x width) to its column matrix: row
// (c * kernel_h + ki) * kernel_w + kj holds out_h * out_w values, out_h and out_w from
// conv_output_size (the caller's pads are not changed). Taps outside the image give 0.
void im2col(const float* src, int32_t channels, int32_t height, int32_t width, int32_t kernel_h,
            int32_t kernel_w, int32_t pad_h, int32_t pad_w, int32_t stride_h, int32_t stride_w,
            int32_t dilation_h, int32_t dilation_w, float* dst);
// The mirror of im2col with explicit pads: every column value is added to the pixel it came
// from (values that fall outside are skipped). dst is not cleared first.
void col2im_add(const float* col, int32_t channels, int32_t height, int32_t width,
                int32_t kernel_h, int32_t kernel_w, int32_t pad_h, int32_t pad_w,
                int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                float* dst);

// D (M x N) = A^T B with A stored as K x M and B as K x N. D is cleared first (any earlier
// value, NaN included, is replaced).
void matrix_multiply_ta(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda,
                        const float* B, int32_t ldb, float* D, int32_t ldd);
// Sum of a[i] * b[i] in ascending order; 0 for a count below 1.
float dot_product(const float* a, const float* b, int32_t count);

// precision >= 0: nothing. precision -n: rounds to n significant decimal digits of the largest
// magnitude (exact halves toward minus infinity). An array whose largest magnitude is 0 or not
// finite is copied unchanged.
void round_to_precision(const float* src, float* dst, uint32_t count, int32_t precision);

// Ceiling of a / b; b = 0 throws ZU_STATUS_INVALID_ARGUMENT "div_ceil argument is 0.".
uint64_t div_ceil(uint64_t a, uint64_t b);

// Host staging for layers that compute on host memory whatever device their tensors live on.
struct HostOutput {
  Tensor tensor;            // the host copy
  Tensor* target = nullptr; // the tensor it stands in for, null when nothing is staged
};
// src itself when it lives on the host, else copy (filled from src, moved to the host).
Tensor& host_input(Tensor& copy, Tensor& src);
// dst itself when it has no storage or lives on the host, else the holder's tensor shaped like
// dst on the host (dst becomes the holder's target).
Tensor& host_output(HostOutput& holder, Tensor& dst);
// After the layer wrote what host_output returned: copies the holder's tensor into its target
// on the target's device; nothing when nothing was staged.
void flush_host_output(HostOutput& holder);

}  // namespace zu

#endif  // ZU_CNN_ZU_CNN_PRIMITIVES_H
