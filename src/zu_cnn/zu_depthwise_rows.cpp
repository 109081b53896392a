#include "zu_depthwise_rows.h"

#include <algorithm>
#include <cstdint>

#include "zu_core/zu_simd.h"

// The plain rows are compiled also for AVX2 on x86-64 and picked at load time. AVX2 brings no
// fused multiply-add, so both clones give the same bits. The pick runs in an ifunc resolver
// before a sanitizer runtime is set up, so sanitizer builds leave the clones out.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZU_DEPTHWISE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZU_DEPTHWISE_CLONES
#endif

namespace zu {

ZU_DEPTHWISE_CLONES void depthwiseTapsRow(float* __restrict y, const float* __restrict a,
                      const float* __restrict w, int32_t taps, int32_t stride, int32_t n) {
  if (taps == 3) {
    const float w0 = w[0], w1 = w[1], w2 = w[2];
    if (stride == 1) {
      for (int32_t i = 0; i < n; ++i) y[i] = ((y[i] + a[i] * w0) + a[i + 1] * w1) + a[i + 2] * w2;
      return;
    }
    for (int32_t i = 0; i < n; ++i) {
      const float* p = a + i * stride;
      y[i] = ((y[i] + p[0] * w0) + p[1] * w1) + p[2] * w2;
    }
    return;
  }
  for (int32_t j = 0; j < taps; ++j) {
    const float wj = w[j];
    const float* p = a + j;
    if (stride == 1)
      for (int32_t i = 0; i < n; ++i) y[i] += p[i] * wj;
    else
      for (int32_t i = 0; i < n; ++i) y[i] += p[i * stride] * wj;
  }
}

namespace {

template <bool kBias, bool kLeaky>
inline __attribute__((always_inline)) float finishValue(float x, float bias, float slope) {
  if (kBias) x += bias;
  if (kLeaky) {
    const float s = slope * x;
    x = x <= s ? s : x;
  }
  return x;
}

template <bool kBias, bool kLeaky>
inline __attribute__((always_inline)) void rows3x3(float* __restrict y,
                                                   const float* __restrict a0,
                                                   const float* __restrict a1,
                                                   const float* __restrict a2,
                                                   const float* __restrict w, int32_t stride,
                                                   int32_t n, float bias, float slope) {
  const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6],
              w7 = w[7], w8 = w[8];
  auto tap = [&](int32_t j) {
    const float r0 = (a0[j] * w0 + a0[j + 1] * w1) + a0[j + 2] * w2;
    const float r1 = (a1[j] * w3 + a1[j + 1] * w4) + a1[j + 2] * w5;
    const float r2 = (a2[j] * w6 + a2[j + 1] * w7) + a2[j + 2] * w8;
    return finishValue<kBias, kLeaky>((r0 + r1) + r2, bias, slope);
  };
  if (stride == 1) {
    for (int32_t i = 0; i < n; ++i) y[i] = tap(i);
  } else if (stride == 2) {
    for (int32_t i = 0; i < n; ++i) y[i] = tap(2 * i);
  } else {
    for (int32_t i = 0; i < n; ++i) y[i] = tap(i * stride);
  }
}

}  // namespace

ZU_DEPTHWISE_CLONES void depthwise3x3Row(float* y, const float* a0, const float* a1,
                                         const float* a2, const float* w, int32_t stride,
                                         int32_t n, const DepthwiseOutput& o) {
  if (o.addBias && o.leaky)
    rows3x3<true, true>(y, a0, a1, a2, w, stride, n, o.bias, o.slope);
  else if (o.addBias)
    rows3x3<true, false>(y, a0, a1, a2, w, stride, n, o.bias, o.slope);
  else if (o.leaky)
    rows3x3<false, true>(y, a0, a1, a2, w, stride, n, o.bias, o.slope);
  else
    rows3x3<false, false>(y, a0, a1, a2, w, stride, n, o.bias, o.slope);
}

ZU_DEPTHWISE_CLONES void depthwiseFinishRow(float* y, int32_t n, const DepthwiseOutput& o) {
  if (o.addBias && o.leaky)
    for (int32_t i = 0; i < n; ++i) y[i] = finishValue<true, true>(y[i], o.bias, o.slope);
  else if (o.addBias)
    for (int32_t i = 0; i < n; ++i) y[i] = finishValue<true, false>(y[i], o.bias, o.slope);
  else if (o.leaky)
    for (int32_t i = 0; i < n; ++i) y[i] = finishValue<false, true>(y[i], o.bias, o.slope);
}

DepthwiseRows depthwiseRows() {
#if ZU_HAVE_NEON
  if (zuSimd_IsActive()) return {depthwiseTapsRow_neon, depthwise3x3Row_neon};
#endif
  return {depthwiseTapsRow, depthwise3x3Row};
}

namespace {

int32_t roundUp(int32_t n, int32_t block) { return (n + block - 1) / block * block; }

// Padded row width: the taps of a whole number of blocks of outputs, and one more value for
// the NEON rows' stride-2 loads.
int32_t paddedWidth(const DepthwiseGeometry& g) {
  return (roundUp(g.outW, kDepthwiseBlock) - 1) * g.strideW + g.kernelW + 1;
}

}  // namespace

uint64_t depthwiseScratchSize(const DepthwiseGeometry& g) {
  return uint64_t(g.kernelH) * uint64_t(paddedWidth(g)) + uint64_t(roundUp(g.outW, kDepthwiseBlock));
}

void depthwisePlane(const float* x, const float* w, const DepthwiseGeometry& g,
                    const DepthwiseRows& rows, const DepthwiseOutput& o, float* scratch,
                    float* y) {
  const int32_t kh = g.kernelH, kw = g.kernelW, sw = g.strideW;
  const int32_t width = roundUp(g.outW, kDepthwiseBlock);
  const int32_t padded = paddedWidth(g);
  float* spare = scratch + int64_t(kh) * padded;  // an output row that would not fit in y
  // Input row r sits padded in slot r mod kh: kh consecutive rows never share a slot.
  int32_t held[128];
  for (int32_t k = 0; k < kh; ++k) held[k] = INT32_MIN;
  int32_t topSlot = ((-g.padTop % kh) + kh) % kh;  // the slot of the kernel's first row
  // Padded column c holds input column c - padLeft (0 outside the row).
  const int32_t lo = std::min(padded, std::max(0, g.padLeft));
  const int32_t hi = std::max(lo, std::min(padded, g.padLeft + g.width));
  // The padding columns stay 0: rows fill only [lo, hi).
  for (int32_t k = 0; k < kh; ++k) {
    float* slot = scratch + int64_t(k) * padded;
    std::fill(slot, slot + lo, 0.0f);
    std::fill(slot + hi, slot + padded, 0.0f);
  }
  const float* rowPtr[128];
  const int64_t plane = int64_t(g.outH) * g.outW;
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const int32_t top = oy * g.strideH - g.padTop;
    for (int32_t ky = 0, k = topSlot; ky < kh; ++ky, k = k + 1 == kh ? 0 : k + 1) {
      const int32_t r = top + ky;
      float* slot = scratch + int64_t(k) * padded;
      if (held[k] != r) {
        held[k] = r;
        if (r < 0 || r >= g.height) {
          std::fill(slot + lo, slot + hi, 0.0f);
        } else {
          const float* in = x + int64_t(r) * g.width + (lo - g.padLeft);
          std::copy(in, in + (hi - lo), slot + lo);
        }
      }
      rowPtr[ky] = slot;
    }
    // A row of whole blocks; its extra values run into the next rows of the plane, which are
    // computed later, or, at the plane's end, into the spare row.
    float* out = int64_t(oy) * g.outW + width <= plane ? y + int64_t(oy) * g.outW : spare;
    if (kh == 3 && kw == 3) {
      rows.full3x3(out, rowPtr[0], rowPtr[1], rowPtr[2], w, sw, width, o);
    } else {
      std::fill(out, out + width, 0.0f);
      for (int32_t ky = 0; ky < kh; ++ky) rows.taps(out, rowPtr[ky], w + ky * kw, kw, sw, width);
      depthwiseFinishRow(out, width, o);
    }
    if (out == spare) std::copy(spare, spare + g.outW, y + int64_t(oy) * g.outW);
    for (topSlot += g.strideH; topSlot >= kh;) topSlot -= kh;
  }
}

}  // namespace zu
