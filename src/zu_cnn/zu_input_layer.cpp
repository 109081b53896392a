/*
 * Passes its input through unchanged, copying the tensor to the output and recording its layout;
 * the model record holds just the source layout.
 */
#include "zu_cnn/zu_input_layer.h"

#include <utility>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

// Destination names precede source names; swapping the two vectors would still compile.
InputLayer::InputLayer(const TensorLayout& source, std::vector<std::string> dstNames,
                       std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)) {}

void InputLayer::forward(const TensorVector& src, TensorVector& dst) {
  const Tensor& in = inputTensor(src, 0);
  Tensor& out = outputTensor(dst, 0);
  requireBoundedLayout(in.layout(), "output");
  _srcLayout = in.layout();
  _dstLayout = _srcLayout;
  in.copyTo(out);
}

void InputLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
}

void InputLayer::save(IBinaryStream& stream) const { saveSourceLayout(stream); }

uint64_t InputLayer::typeId() const { return kInputLayerTypeId; }

}  // namespace zu
