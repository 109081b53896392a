/*
 * Applies a bounded ReLU with one stored bound to every element of a float tensor. load records
 * the depth the model was made for, forward holds each input to it, computes in a staged target
 * and then flushes that to the output.
 */
#include "zu_cnn/zu_bounded_relu_layer.h"

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

void BoundedReluLayer::forward(const TensorVector& src, TensorVector& dst) {
  const TensorLayout& l = inputTensor(src, 0).layout();
  requireFloatElements(l);
  // An input with fewer than two axes has no depth to read, so 0 is passed for the comparison.
  requireInputExtent(l.axisCount() >= 2 ? l.axis(1) : 0, _recordDepth);
  const Tensor* source = nullptr;
  Tensor& target = adoptInputLayoutStaged(src, dst, _srcCopy, _dstStage, source);
  bounded_relu(source->constDataAs<float>(), target.dataAs<float>(), _bound,
               _dstLayout.elementCount());
  flush_host_output(_dstStage);
}

void BoundedReluLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  requireFloatElements(_srcLayout);
  _recordDepth = _srcLayout.axis(1);
  _bound = readValue<float>(stream);
}

void BoundedReluLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<float>(stream, _bound);
}

uint64_t BoundedReluLayer::typeId() const { return kBoundedReluLayerTypeId; }

}  // namespace zu
