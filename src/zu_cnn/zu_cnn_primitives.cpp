/*
 * Holds the plain CPU kernels for CNN layers: activations, scaling, output-size rules, the
 * image-to-column transform and its adjoint, small matrix products and rounding, plus helpers that
 * stage tensors on the CPU. The size rules also resolve padding codes: they take the pad by
 * reference and overwrite a code with the real pad, and im2col relies on this. The staging helpers
 * work as a sequence: host_output picks the tensor to write to, the caller fills it, and
 * flush_host_output copies it back if it was staged.
 */
#include "zu_cnn/zu_cnn_primitives.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "zu_core/zu_exception.h"

namespace zu {

// The result is the larger of x and slope * x. With slope 0.1, -2 becomes -0.2 and 3 stays 3. Each
// element is read before it is written, so src and dst may be the same array.
void leaky_relu(const float* src, float* dst, float slope, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const float x = src[i];
    const float y = slope * x;
    dst[i] = x <= y ? y : x;
  }
}

// The lower limit is applied first, so a negative bound would turn every number into bound. A NaN
// fails both comparisons and passes through.
void bounded_relu(const float* src, float* dst, float bound, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    float v = src[i];
    if (v < 0.0f) v = 0.0f;
    if (v > bound) v = bound;
    dst[i] = v;
  }
}

// Multiplies first, then adds: 3 with scale 2 and shift 1 gives 7. shift_scale adds first and
// gives 8, and it also takes the two factors in the opposite order.
void scale_shift(float* dst, const float* src, float scale, float shift, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const float product = scale * src[i];
    dst[i] = shift + product;
  }
}

void shift_scale(float* dst, const float* src, float shift, float scale, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const float sum = src[i] + shift;
    dst[i] = sum * scale;
  }
}

namespace {

// The same-padding rule shared by both output-size rules.
int32_t samePadding(int32_t in, int32_t& pad, uint32_t kernel, int32_t stride) {
  // The output is in / stride rounded up, and the pad is half of what the kernel then overhangs.
  // For in 7, kernel 3, stride 2: out is 4, total is 3 + 3 * 2 - 7 = 2, pad is 1. For in 8, total
  // is 1 and halves to 0, so the odd element is needed only at the far end.
  const float quotient = static_cast<float>(in) / static_cast<float>(stride);
  const int64_t out = static_cast<int64_t>(std::ceil(static_cast<double>(quotient)));
  const int64_t total = int64_t(kernel) + (out - 1) * stride - in;
  // A kernel smaller than the stride can make total negative, as in 1 + 3 * 2 - 8 = -1 for kernel
  // 1; the pad is then 0.
  pad = static_cast<int32_t>((total > 0 ? total : 0) / 2);
  return static_cast<int32_t>(out);
}

// in + 2 pad - (kernel - 1) dilation - 1, the numerator of both explicit rules.
int64_t explicitNumerator(int32_t in, int32_t pad, uint32_t dilation, uint32_t kernel) {
  return int64_t(in) + 2 * int64_t(pad) - (int64_t(kernel) - 1) * int64_t(dilation) - 1;
}

}  // namespace

// pad is both input and output: a padding code is replaced by the pad it stands for, so callers
// that still need the code must pass a copy. The explicit rule drops a partial last step: in 8,
// pad 0, kernel 3, stride 2 gives 5 / 2 + 1 = 3.
int32_t conv_output_size(int32_t in, int32_t& pad, uint32_t dilation, uint32_t kernel,
                         int32_t stride) {
  if (pad == CNN_PADDING_SAME) return samePadding(in, pad, kernel, stride);
  if (pad == CNN_PADDING_VALID) pad = 0;
  return static_cast<int32_t>(explicitNumerator(in, pad, dilation, kernel) / stride + 1);
}

int32_t pool_output_size(int32_t in, int32_t& pad, uint32_t dilation, uint32_t kernel,
                         int32_t stride) {
  if (pad == CNN_PADDING_SAME) return samePadding(in, pad, kernel, stride);
  // The valid rule rounds down, while an explicit pad, even 0, rounds up below. For in 8, kernel
  // 3, stride 2 the valid code gives 3 and an explicit pad of 0 gives 4.
  if (pad == CNN_PADDING_VALID) {
    pad = 0;
    return static_cast<int32_t>(explicitNumerator(in, 0, dilation, kernel) / stride + 1);
  }
  const float numerator = static_cast<float>(explicitNumerator(in, pad, dilation, kernel));
  return static_cast<int32_t>(std::ceil(numerator / static_cast<float>(stride)) + 1.0f);
}

// Writes one matrix row per (channel, kernel row, kernel column) and one matrix column per output
// pixel, so dst needs channels * kernel_h * kernel_w * out_h * out_w floats. Samples outside the
// image are written as zeros.
void im2col(const float* src, int32_t channels, int32_t height, int32_t width, int32_t kernel_h,
            int32_t kernel_w, int32_t pad_h, int32_t pad_w, int32_t stride_h, int32_t stride_w,
            int32_t dilation_h, int32_t dilation_w, float* dst) {
  // Copies, because conv_output_size overwrites padding codes with the resolved pads, which the
  // offsets below need.
  int32_t ph = pad_h, pw = pad_w;
  const int32_t out_h = conv_output_size(height, ph, uint32_t(dilation_h), uint32_t(kernel_h), stride_h);
  const int32_t out_w = conv_output_size(width, pw, uint32_t(dilation_w), uint32_t(kernel_w), stride_w);
  for (int32_t c = 0; c < channels; ++c) {
    const float* plane = src + size_t(c) * size_t(height) * size_t(width);
    for (int32_t ki = 0; ki < kernel_h; ++ki) {
      for (int32_t kj = 0; kj < kernel_w; ++kj) {
        for (int32_t oh = 0; oh < out_h; ++oh) {
          const int32_t r = -ph + ki * dilation_h + oh * stride_h;
          // A negative r turns into a huge unsigned value, so one comparison covers both ends of
          // the image.
          if (static_cast<uint32_t>(r) >= static_cast<uint32_t>(height)) {
            for (int32_t ow = 0; ow < out_w; ++ow) *dst++ = 0.0f;
            continue;
          }
          const float* row = plane + size_t(r) * size_t(width);
          int32_t s = -pw + kj * dilation_w;
          if (stride_w == 1) {
            // Zeros left of the row, one run of the row, zeros right of it.
            const int32_t lo = std::min(out_w, std::max(0, -s));
            // The outer max keeps hi at lo or above when the row misses the image, so the two
            // fills still cover out_w. For width 5, pad 1, kernel 3: kj 0 has s = -1, giving one
            // zero and four values; kj 2 has s = 1, giving four values and one zero.
            const int32_t hi = std::max(lo, std::min(out_w, width - s));
            std::fill(dst, dst + lo, 0.0f);
            if (hi > lo) std::copy(row + (s + lo), row + (s + hi), dst + lo);
            std::fill(dst + hi, dst + out_w, 0.0f);
            dst += out_w;
            continue;
          }
          for (int32_t ow = 0; ow < out_w; ++ow, s += stride_w)
            *dst++ = static_cast<uint32_t>(s) < static_cast<uint32_t>(width) ? row[s] : 0.0f;
        }
      }
    }
  }
}

// Walks the matrix in the same order as im2col but adds each value back to the pixel it belongs
// to. dst is not cleared here, so its earlier contents are part of the sum. The pads are used as
// given: padding codes must be resolved before the call.
void col2im_add(const float* col, int32_t channels, int32_t height, int32_t width,
                int32_t kernel_h, int32_t kernel_w, int32_t pad_h, int32_t pad_w,
                int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                float* dst) {
  const int32_t n_h = static_cast<int32_t>(
      explicitNumerator(height, pad_h, uint32_t(dilation_h), uint32_t(kernel_h)) / stride_h + 1);
  const int32_t n_w = static_cast<int32_t>(
      explicitNumerator(width, pad_w, uint32_t(dilation_w), uint32_t(kernel_w)) / stride_w + 1);
  for (int32_t c = 0; c < channels; ++c) {
    float* plane = dst + size_t(c) * size_t(height) * size_t(width);
    for (int32_t ki = 0; ki < kernel_h; ++ki) {
      for (int32_t kj = 0; kj < kernel_w; ++kj) {
        for (int32_t oh = 0; oh < n_h; ++oh) {
          const int32_t r = -pad_h + ki * dilation_h + oh * stride_h;
          if (static_cast<uint32_t>(r) >= static_cast<uint32_t>(height)) {
            // The matrix still holds n_w values for a row outside the image; they must be stepped
            // over or all later values would land on the wrong pixels.
            col += n_w > 0 ? n_w : 0;
            continue;
          }
          float* row = plane + size_t(r) * size_t(width);
          int32_t s = -pad_w + kj * dilation_w;
          for (int32_t ow = 0; ow < n_w; ++ow, s += stride_w, ++col)
            if (static_cast<uint32_t>(s) < static_cast<uint32_t>(width)) row[s] += *col;
        }
      }
    }
  }
}

// Computes D = transpose(A) * B, with A stored as K rows of M and D as M rows of N. The strides
// are in floats. K of 0 leaves D zeroed.
void matrix_multiply_ta(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda,
                        const float* B, int32_t ldb, float* D, int32_t ldd) {
  if (M < 1) return;
  for (int32_t i = 0; i < M; ++i)
    for (int32_t j = 0; j < N; ++j) D[size_t(i) * size_t(ldd) + size_t(j)] = 0.0f;
  for (int32_t i = 0; i < M; ++i) {
    float* d = D + size_t(i) * size_t(ldd);
    for (int32_t k = 0; k < K; ++k) {
      const float a = A[size_t(k) * size_t(lda) + size_t(i)];
      const float* b = B + size_t(k) * size_t(ldb);
      for (int32_t j = 0; j < N; ++j) {
        const float product = a * b[j];
        d[j] += product;
      }
    }
  }
}

float dot_product(const float* a, const float* b, int32_t count) {
  float s = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const float product = a[i] * b[i];
    s += product;
  }
  return s;
}

// Keeps -precision decimal digits, counted from the largest magnitude in the array. With maximum
// 3.7 and precision -2, e is 1, exponent is -1 and s is 10, so 3.14 becomes 3.1. A precision of 0
// or more returns before dst is written.
void round_to_precision(const float* src, float* dst, uint32_t count, int32_t precision) {
  if (precision >= 0) return;
  float m = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const float v = std::fabs(src[i]);
    if (v > m) m = v;
  }
  // An array of zeros or one with an infinity has no usable logarithm, so the values are passed on
  // unrounded.
  if (!(m > 0.0f) || !std::isfinite(m)) {
    if (dst != src)
      for (uint32_t i = 0; i < count; ++i) dst[i] = src[i];
    return;
  }
  const float e = std::ceil(std::log10(m));
  const float exponent = static_cast<float>(precision) + e;
  const double s = std::pow(10.0, -static_cast<double>(exponent));
  for (uint32_t i = 0; i < count; ++i)
    dst[i] = static_cast<float>(std::ceil(static_cast<double>(src[i]) * s - 0.5) / s);
}

// Testing the remainder avoids the overflow that a + b - 1 could cause: 7 by 2 gives 3 + 1 = 4.
uint64_t div_ceil(uint64_t a, uint64_t b) {
  if (b == 0) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "div_ceil argument is 0.");
  return a / b + (a % b != 0 ? 1 : 0);
}

// The result refers to either src or copy, so both must outlive its use, and callers must read
// through the returned reference, since copy stays untouched when src is already on the CPU.
Tensor& host_input(Tensor& copy, Tensor& src) {
  if (src.deviceContext() == kCpuContext) return src;
  src.copyTo(copy);
  copy.setDevice(kCpuContext);
  return copy;
}

// A dst on another device is replaced by a CPU tensor of the same layout, and holder remembers its
// address. dst must therefore stay alive until flush_host_output has run.
Tensor& host_output(HostOutput& holder, Tensor& dst) {
  if (!dst.isInitialized() || dst.deviceContext() == kCpuContext) {
    holder.target = nullptr;  // nothing staged: a later flush must not copy into an old target
    return dst;
  }
  holder.target = &dst;
  holder.tensor.reuse(dst.layout(), 0, kCpuContext);
  return holder.tensor;
}

// Does nothing when host_output handed out dst itself. Otherwise the staged tensor is moved to the
// target's device before the copy, so it is no longer a CPU tensor afterwards.
void flush_host_output(HostOutput& holder) {
  if (!holder.tensor.isInitialized() || holder.target == nullptr) return;
  holder.tensor.setDevice(holder.target->deviceContext());
  holder.tensor.copyTo(*holder.target);
}

}  // namespace zu
