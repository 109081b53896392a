#include "zu_cnn/zu_tanh_layer.h"

#include <cmath>
#include <utility>

#include "zu_cnn/zu_layer_persistence.h"

namespace zu {

namespace {

void compute(const float* x, float* y, const TensorLayout& layout) {
  const uint32_t count = layout.elementCount();
  for (uint32_t i = 0; i < count; ++i)
    y[i] = static_cast<float>(std::tanh(static_cast<double>(x[i])));
}

}  // namespace

TanHLayer::TanHLayer(const TensorLayout& source, std::vector<std::string> dstNames,
                     std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)) {}

void TanHLayer::forward(const TensorVector& src, TensorVector& dst) {
  Tensor& out = adoptInputLayout(src, dst);
  compute(src[0]->constDataAs<float>(), out.dataAs<float>(), _dstLayout);
}

void TanHLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
}

void TanHLayer::save(IBinaryStream& stream) const { saveSourceLayout(stream); }

uint64_t TanHLayer::typeId() const { return kTanHLayerTypeId; }

}  // namespace zu
