/*
 * Joins the input tensors along axis 1 into one output tensor.
 */
#include "zu_cnn/zu_concat_layer.h"

#include <utility>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_tensor_primitives.h"

namespace zu {

ConcatLayer::ConcatLayer(std::vector<std::string> dstNames, std::vector<std::string> srcNames)
    : BaseLayer(std::move(srcNames), std::move(dstNames)) {}

void ConcatLayer::forward(const TensorVector& src, TensorVector& dst) {
  // The output size is summed in 64 bits and checked before tensor_concatenate runs, so an
  // oversized result is refused first.
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < src.size(); ++i) bytes += inputTensor(src, i).layout().byteSize();
  requireBoundedSize(bytes, "output");
  tensor_concatenate(src, outputTensor(dst, 0), 1, _context);
}

uint64_t ConcatLayer::typeId() const { return kConcatLayerTypeId; }

}  // namespace zu
