/*
 * Hands its single input on as its output without computing anything. The entries of src are
 * assigned to dst, so consumers read the input tensor itself and must not modify it.
 */
#include "zu_cnn/zu_split_layer.h"

#include <utility>

#include "zu_cnn/zu_layer_persistence.h"

namespace zu {

SplitLayer::SplitLayer(std::vector<std::string> dstNames, std::vector<std::string> srcNames)
    : BaseLayer(std::move(srcNames), std::move(dstNames)) {}

void SplitLayer::forward(const TensorVector& src, TensorVector& dst) {
  // Exactly one input is accepted, because the assignment below would otherwise give dst several
  // entries.
  if (src.size() != 1)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "SplitLayer: for %d elements.", int(src.size()));
  const Tensor& in = inputTensor(src, 0);
  _srcLayout = in.layout();
  _dstLayout = _srcLayout;
  dst = src;
}

uint64_t SplitLayer::typeId() const { return kSplitLayerTypeId; }

}  // namespace zu
