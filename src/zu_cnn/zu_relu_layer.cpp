/*
 * Applies a leaky ReLU with one fixed negative slope to the whole input. Elements are handled
 * independently, so forward treats the tensor as a flat run and the axes do not matter.
 */
#include "zu_cnn/zu_relu_layer.h"

#include <utility>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

ReluLayer::ReluLayer(const TensorLayout& source, float negativeSlope,
                     std::vector<std::string> dstNames, std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)), _negativeSlope(negativeSlope) {}

void ReluLayer::forward(const TensorVector& src, TensorVector& dst) {
  const Tensor* source = nullptr;
  // Sets source as well as returning the target, and leaves the element count of this input in
  // _dstLayout.
  Tensor& target = adoptInputLayoutStaged(src, dst, _srcCopy, _dstStage, source);
  leaky_relu(source->constDataAs<float>(), target.dataAs<float>(), _negativeSlope,
             _dstLayout.elementCount());
  // Must follow the last write to target, which may be staged in _dstStage.
  flush_host_output(_dstStage);
}

void ReluLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  _negativeSlope = readValue<float>(stream);
}

void ReluLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<float>(stream, _negativeSlope);
}

uint64_t ReluLayer::typeId() const { return kReluLayerTypeId; }

}  // namespace zu
