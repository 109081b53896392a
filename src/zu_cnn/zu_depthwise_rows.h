// Row kernels of the direct depthwise convolution (one input channel per group), in a plain
// form (zu_depthwise_rows.cpp) and a NEON form (zu_depthwise_rows_neon.cpp, armhf builds
// only); the convolution layer picks one pair per forward through the NEON switch.
//
// Every output value is a sum of the products input x weight of its taps in single precision,
// each product rounded before it is added, in a fixed order: 0 plus the products one at a time
// in the order of the kernel (row by row, left to right), except for 3 x 3 kernels, where each
// kernel row's three products are added left to right and the three row sums top to bottom
// (a shorter chain of dependent additions). Both forms keep the same order, so they give the
// same bits on the same input (the NEON unit flushes subnormal values to zero, which the plain
// form keeps). The row kernels read padded rows: the plane function copies the input rows with
// their padding.
#ifndef ZU_CNN_ZU_DEPTHWISE_ROWS_H
#define ZU_CNN_ZU_DEPTHWISE_ROWS_H

#include <cstdint>

namespace zu {

// What becomes of each finished sum: the bias added when addBias is set, then with leaky set
// the leaky ReLU of leaky_relu (y = slope x; y when x <= y, else x).
struct DepthwiseOutput {
  float bias, slope;
  bool addBias, leaky;
};

// y[i] += a[i stride + j] x w[j] for j = 0 .. taps - 1 in order, for i in [0, n).
using DepthwiseTapsRow = void (*)(float* y, const float* a, const float* w, int32_t taps,
                                  int32_t stride, int32_t n);
// y[i] = the nine taps of the rows a0, a1, a2 at i stride (row sums, then their sum), then o,
// for i in [0, n); w holds the 3 x 3 kernel row by row.
using Depthwise3x3Row = void (*)(float* y, const float* a0, const float* a1, const float* a2,
                                 const float* w, int32_t stride, int32_t n,
                                 const DepthwiseOutput& o);

void depthwiseTapsRow(float* y, const float* a, const float* w, int32_t taps, int32_t stride,
                      int32_t n);
void depthwise3x3Row(float* y, const float* a0, const float* a1, const float* a2,
                     const float* w, int32_t stride, int32_t n, const DepthwiseOutput& o);
// o applied to y[0 .. n) (both forms use this one).
void depthwiseFinishRow(float* y, int32_t n, const DepthwiseOutput& o);
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
// Whole blocks of 4 outputs for strides 1 and 2 in NEON, the rest through the plain rows. At
// stride 2 a block loads one value past its last tap, which the rows must hold.
void depthwiseTapsRow_neon(float* y, const float* a, const float* w, int32_t taps,
                           int32_t stride, int32_t n);
void depthwise3x3Row_neon(float* y, const float* a0, const float* a1, const float* a2,
                          const float* w, int32_t stride, int32_t n, const DepthwiseOutput& o);
#endif

// The geometry of one depthwise plane: the input and output sizes, the kernel, the strides
// and the leading pads (same padding already resolved; a negative pad shifts the window).
struct DepthwiseGeometry {
  int32_t height, width, outH, outW;
  int32_t kernelH, kernelW, strideH, strideW, padTop, padLeft;
};

struct DepthwiseRows {
  DepthwiseTapsRow taps;
  Depthwise3x3Row full3x3;
};

// The plain pair, or the NEON pair when the switch is on (checked on each call).
DepthwiseRows depthwiseRows();

// Outputs per block: the plane function runs the row kernels over whole blocks.
constexpr int32_t kDepthwiseBlock = 8;

// Floats of scratch memory depthwisePlane needs for a geometry.
uint64_t depthwiseScratchSize(const DepthwiseGeometry& g);

// One output plane y (outH x outW) of the input plane x (height x width) and the kernel w
// (kernelH x kernelW, at most 128 rows), each value finished by o. Each input row is copied
// once into scratch with zeros for the padding, so every output adds all kernelH x kernelW
// products (those of the padding as 0 x weight, as a column matrix would).
void depthwisePlane(const float* x, const float* w, const DepthwiseGeometry& g,
                    const DepthwiseRows& rows, const DepthwiseOutput& o, float* scratch,
                    float* y);

}  // namespace zu

#endif  // ZU_CNN_ZU_DEPTHWISE_ROWS_H
