// The concatenation layer: joins all its inputs, in the order of its input
// names, along the depth axis (axis 1) into its output.
//
// Its record body is empty and its layouts are never filled (they stay
// uninitialized). The inputs must agree in axis count, data type and every
// extent but the depth; the join and its refusals are tensor_concatenate's. A
// join past kLayerMaxTensorBytes is refused (ZU_STATUS_OUT_OF_RANGE) before the
// output is allocated.
#ifndef ZU_CNN_ZU_CONCAT_LAYER_H
#define ZU_CNN_ZU_CONCAT_LAYER_H

#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"

namespace zu {

class ConcatLayer : public BaseLayer {
 public:
  ConcatLayer() = default;
  ConcatLayer(std::vector<std::string> dstNames, std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override {}
  void save(IBinaryStream& stream) const override {}
  uint64_t typeId() const override;

 private:
  DeviceContext _context = kCpuContext;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_CONCAT_LAYER_H
