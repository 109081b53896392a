/*
 * Turns the scores of each image into positive shares that add up to about 1. Normalisation runs
 * over all elements of an image together, not per pixel, and the layer stores no weights.
 */
#include "zu_cnn/zu_softmax_layer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zu_cnn/zu_layer_persistence.h"

namespace zu {

namespace {

// One softmax over count elements.
void softmax(const float* x, float* y, uint32_t count) {
  // Needs at least one element, which compute ensures by returning early on an empty layout.
  float m = x[0];
  for (uint32_t i = 1; i < count; ++i)
    if (!(x[i] < m)) m = x[i];
  float s = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    // Subtracting the maximum keeps each exponent at or below 0, so exp cannot overflow, and the
    // sum is at least 1 for finite input. Scores 1, 2, 3 become 0.135, 0.368, 1 and then about
    // 0.090, 0.245, 0.665.
    const float t = (x[i] - m) / 1.0f;
    y[i] = static_cast<float>(std::exp(static_cast<double>(t)));
    s += y[i];
  }
  for (uint32_t i = 0; i < count; ++i) y[i] /= s;
}

void compute(const float* x, float* y, const TensorLayout& layout) {
  const uint32_t count = layout.elementCount();
  // The output is cleared before x is read, so the two buffers must not overlap.
  std::fill(y, y + count, 0.0f);
  if (count == 0) return;
  // One softmax per batch element; a layout of fewer than two axes is one batch
  // element.
  const uint32_t batch = layout.axisCount() >= 2 ? layout.axis(0) : 1;
  // A [2, 3, 4, 4] layout has 96 elements, giving two runs of 48.
  const uint32_t each = count / batch;
  for (uint32_t n = 0; n < batch; ++n)
    softmax(x + uint64_t(n) * each, y + uint64_t(n) * each, each);
}

}  // namespace

SoftMaxLayer::SoftMaxLayer(const TensorLayout& source, std::vector<std::string> dstNames,
                           std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)) {}

void SoftMaxLayer::forward(const TensorVector& src, TensorVector& dst) {
  Tensor& out = adoptInputLayout(src, dst);
  compute(src[0]->constDataAs<float>(), out.dataAs<float>(), _dstLayout);
}

void SoftMaxLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
}

void SoftMaxLayer::save(IBinaryStream& stream) const { saveSourceLayout(stream); }

uint64_t SoftMaxLayer::typeId() const { return kSoftMaxLayerTypeId; }

}  // namespace zu
