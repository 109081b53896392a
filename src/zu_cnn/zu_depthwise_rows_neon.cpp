// The NEON forms of the depthwise row kernels: four outputs per step, each product rounded
// before it is added (a multiply, then an add), in the plain forms' order.
#include "zu_depthwise_rows.h"

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>

namespace zu {

namespace {

// Four inputs at stride 1 or 2 from p: p[0], p[s], p[2s], p[3s].
template <int32_t S>
inline float32x4_t load4(const float* p) {
  if (S == 1) return vld1q_f32(p);
  // vld2q_f32 splits p[0] to p[7] into even and odd lanes; val[0] holds p[0], p[2], p[4] and p[6].
  return vld2q_f32(p).val[0];
}

// A fused multiply-add would round only once and break the bit equality with the plain rows.
inline float32x4_t addProduct(float32x4_t acc, float32x4_t a, float w) {
  return vaddq_f32(acc, vmulq_n_f32(a, w));
}

// Returns how many outputs are done, a multiple of 4: n = 10 gives 8, and the caller handles the
// other 2. The plain form walks the whole row once per tap, while this one applies all taps to a
// block; each output still adds its products in the same order.
template <int32_t S>
int32_t tapsBlocks(float* y, const float* a, const float* w, int32_t taps, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Starts from y because the sums build up over one call per kernel row.
    float32x4_t acc = vld1q_f32(y + i);
    const float* p = a + i * S;
    for (int32_t j = 0; j < taps; ++j) acc = addProduct(acc, load4<S>(p + j), w[j]);
    vst1q_f32(y + i, acc);
  }
  return i;
}

template <bool kBias, bool kLeaky>
inline float32x4_t finish4(float32x4_t x, float bias, float slope) {
  if (kBias) x = vaddq_f32(x, vdupq_n_f32(bias));
  if (kLeaky) {
    const float32x4_t s = vmulq_n_f32(x, slope);
    // Lanes with x <= s take s, the others keep x: with slope 0.1, -2 becomes -0.2 and 3 stays 3.
    // A NaN fails the comparison and is kept, as in finishValue.
    x = vbslq_f32(vcleq_f32(x, s), s, x);
  }
  return x;
}

// Overwrites y instead of adding to it, since all nine taps are summed here. This lets bias and
// activation be applied before the store.
template <int32_t S, bool kBias, bool kLeaky>
int32_t full3x3Blocks(float* y, const float* a0, const float* a1, const float* a2,
                      const float* w, int32_t n, float bias, float slope) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32_t j = i * S;
    float32x4_t r0 = vmulq_n_f32(load4<S>(a0 + j), w[0]);
    r0 = addProduct(r0, load4<S>(a0 + j + 1), w[1]);
    r0 = addProduct(r0, load4<S>(a0 + j + 2), w[2]);
    float32x4_t r1 = vmulq_n_f32(load4<S>(a1 + j), w[3]);
    r1 = addProduct(r1, load4<S>(a1 + j + 1), w[4]);
    r1 = addProduct(r1, load4<S>(a1 + j + 2), w[5]);
    float32x4_t r2 = vmulq_n_f32(load4<S>(a2 + j), w[6]);
    r2 = addProduct(r2, load4<S>(a2 + j + 1), w[7]);
    r2 = addProduct(r2, load4<S>(a2 + j + 2), w[8]);
    // Floating-point addition is not associative, so this grouping must match the plain rows3x3.
    const float32x4_t s = vaddq_f32(vaddq_f32(r0, r1), r2);
    vst1q_f32(y + i, finish4<kBias, kLeaky>(s, bias, slope));
  }
  return i;
}

}  // namespace

// A stride-2 block of four reads eight inputs from its first tap on (vld2q_f32): one past the
// last tap it uses.
void depthwiseTapsRow_neon(float* y, const float* a, const float* w, int32_t taps,
                           int32_t stride, int32_t n) {
  // Strides other than 1 and 2 leave done at 0, and the plain row computes everything. At stride 2
  // with n = 10, it resumes at y + 8 and a + 16 for 2 outputs.
  int32_t done = 0;
  if (stride == 1) done = tapsBlocks<1>(y, a, w, taps, n);
  if (stride == 2) done = tapsBlocks<2>(y, a, w, taps, n);
  depthwiseTapsRow(y + done, a + done * stride, w, taps, stride, n - done);
}

template <int32_t S>
int32_t full3x3Finished(float* y, const float* a0, const float* a1, const float* a2,
                        const float* w, int32_t n, const DepthwiseOutput& o) {
  // Choosing the variant once per row keeps these tests out of the block loop.
  if (o.addBias && o.leaky) return full3x3Blocks<S, true, true>(y, a0, a1, a2, w, n, o.bias, o.slope);
  if (o.addBias) return full3x3Blocks<S, true, false>(y, a0, a1, a2, w, n, o.bias, o.slope);
  if (o.leaky) return full3x3Blocks<S, false, true>(y, a0, a1, a2, w, n, o.bias, o.slope);
  return full3x3Blocks<S, false, false>(y, a0, a1, a2, w, n, o.bias, o.slope);
}

void depthwise3x3Row_neon(float* y, const float* a0, const float* a1, const float* a2,
                          const float* w, int32_t stride, int32_t n, const DepthwiseOutput& o) {
  int32_t done = 0;
  if (stride == 1) done = full3x3Finished<1>(y, a0, a1, a2, w, n, o);
  if (stride == 2) done = full3x3Finished<2>(y, a0, a1, a2, w, n, o);
  // Inputs advance by stride for each finished output, so their offset differs from that of y.
  const int32_t at = done * stride;
  depthwise3x3Row(y + done, a0 + at, a1 + at, a2 + at, w, stride, n - done, o);
}

}  // namespace zu

#endif
