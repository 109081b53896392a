/*
 * Normalizes each value by the squared values of neighbouring channels at the same position. The
 * forward pass keeps one plane of running sums and slides it along the channels, adding the
 * entering channel and subtracting the leaving one, so the cost per channel does not grow with the
 * window. The window size, scale and exponent come from the model record.
 */
#include "zu_cnn/zu_lrn_layer.h"

#include <cmath>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

namespace {

void addSquares(float* sum, const float* x, uint32_t count, bool subtract) {
  for (uint32_t i = 0; i < count; ++i) sum[i] += subtract ? -(x[i] * x[i]) : x[i] * x[i];
}

}  // namespace

void LRNLayer::forward(const TensorVector& src, TensorVector& dst) {
  const Tensor& in = inputTensor(src, 0);
  const TensorLayout& l = in.layout();
  requireFloatElements(l);
  if (l.axisCount() != 4)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Axis index %d is out of range (axis count is %d) for non-const access", 3,
             int(l.axisCount()));
  // Compared before adoptInputLayout so that a wrong depth leaves the layouts and output
  // untouched.
  requireInputExtent(l.axis(1), _recordDepth);
  Tensor& out = adoptInputLayout(src, dst);
  const uint32_t depth = l.axis(1), plane = l.planeSize();
  _squares.reuse(TensorLayout(TENSOR_FLOAT_32, l.axis(3), l.axis(2), 1, 1));
  float* sum = _squares.dataAs<float>();
  const int32_t n = _localSize, half = n / 2;
  // The divisor stays n even at the edges, where fewer channels are summed.
  const float a = _alpha / float(n);
  for (uint32_t b = 0; b < l.axis(0); ++b) {
    const float* x = in.constDataAs<float>() + uint64_t(b) * depth * plane;
    float* y = out.dataAs<float>() + uint64_t(b) * depth * plane;
    // Sums left from the previous batch item must be cleared before the window is primed again.
    _squares.setZero();
    for (int32_t c = 0; c < half && c < int32_t(depth); ++c)
      addSquares(sum, x + uint64_t(c) * plane, plane, false);
    // Priming has added channels 0 to half - 1. With n = 3 and depth 4, the windows are then 0-1,
    // 0-2, 1-3 and 2-3. Input and output must not share memory, since the subtraction rereads
    // channels whose results are already written.
    for (int32_t c = 0; c < int32_t(depth); ++c) {
      if (c + half < int32_t(depth)) addSquares(sum, x + uint64_t(c + half) * plane, plane, false);
      if (c + half - n >= 0) addSquares(sum, x + uint64_t(c + half - n) * plane, plane, true);
      const float* xc = x + uint64_t(c) * plane;
      float* yc = y + uint64_t(c) * plane;
      // With a = 0.25, sum = 4 and _beta = 1, an input of 2 becomes 2 / (1 + 1) = 1.
      for (uint32_t i = 0; i < plane; ++i) yc[i] = xc[i] * powf(1.0f + a * sum[i], -_beta);
    }
  }
}

void LRNLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  requireFloatElements(_srcLayout);
  const int32_t localSize = readValue<int32_t>(stream);
  const float alpha = readValue<float>(stream);
  const float beta = readValue<float>(stream);
  const uint32_t depth = _srcLayout.axis(1);
  // The first test keeps negative sizes away from the unsigned cast and zero away from the
  // division in forward.
  if (localSize < 1 || uint32_t(localSize) > depth)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Invalid: local_size (%d) is bigger then the output depth (%d).", localSize,
             int(depth));
  _localSize = localSize;
  _alpha = alpha;
  _beta = beta;
  _recordDepth = depth;
}

void LRNLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<int32_t>(stream, _localSize);
  writeValue<float>(stream, _alpha);
  writeValue<float>(stream, _beta);
}

uint64_t LRNLayer::typeId() const { return kLRNLayerTypeId; }

}  // namespace zu
