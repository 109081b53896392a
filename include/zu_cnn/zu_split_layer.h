// The split layer: fans one tensor out to several consumers without copying it.
//
// Its record body is empty. forward() takes exactly one input, adopts its
// layout and hands the very input tensor on: dst drops the tensor it arrived
// with and refers to the input, so every consumer of any of the layer's output
// names receives that same tensor.
#ifndef ZU_CNN_ZU_SPLIT_LAYER_H
#define ZU_CNN_ZU_SPLIT_LAYER_H

#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"

namespace zu {

class SplitLayer : public BaseLayer {
 public:
  SplitLayer() = default;
  SplitLayer(std::vector<std::string> dstNames, std::vector<std::string> srcNames);

  // More or fewer than one input throws ZU_STATUS_UNSUPPORTED "SplitLayer: for
  // %d elements.".
  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override {}
  void save(IBinaryStream& stream) const override {}
  uint64_t typeId() const override;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_SPLIT_LAYER_H
