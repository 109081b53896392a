/*
 * Applies the logistic function to each element, using its tanh form. The layer has no parameters,
 * so its record is just the source layout.
 */
#include "zu_cnn/zu_sigmoid_layer.h"

#include <cmath>
#include <utility>

#include "zu_cnn/zu_layer_persistence.h"

namespace zu {

namespace {

void compute(const float* x, float* y, const TensorLayout& layout) {
  const uint32_t count = layout.elementCount();
  for (uint32_t i = 0; i < count; ++i) {
    // 1 / (1 + e^-x) equals 0.5 + 0.5 * tanh(x / 2). For x = 2, tanh(1) is about 0.7616 and the
    // result about 0.8808. Large inputs saturate at 0 or 1 with no overflowing exponential.
    const float half = 0.5f * x[i];
    y[i] = static_cast<float>(0.5 + 0.5 * std::tanh(static_cast<double>(half)));
  }
}

}  // namespace

SigmoidLayer::SigmoidLayer(const TensorLayout& source, std::vector<std::string> dstNames,
                           std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)) {}

void SigmoidLayer::forward(const TensorVector& src, TensorVector& dst) {
  // Runs before compute because it prepares the output and sets the _dstLayout that supplies the
  // element count.
  Tensor& out = adoptInputLayout(src, dst);
  compute(src[0]->constDataAs<float>(), out.dataAs<float>(), _dstLayout);
}

void SigmoidLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
}

void SigmoidLayer::save(IBinaryStream& stream) const { saveSourceLayout(stream); }

uint64_t SigmoidLayer::typeId() const { return kSigmoidLayerTypeId; }

}  // namespace zu
