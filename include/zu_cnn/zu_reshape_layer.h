// The reshape layer: gives its input another shape of the same element count
// and data type.
//
// Record body: two version-0 tensor headers, the source layout and then the
// destination layout. forward() adopts the input's layout as the source layout
// and rebuilds the stored destination as (type, width, height, depth) of the
// stored destination with the batch of the input; the stored destination must
// have four axes (ZU_STATUS_OUT_OF_RANGE otherwise). The input is copied into
// the output and the copy takes the destination layout, which fails with
// Tensor::reshape's refusals when the element counts or the data types differ.
// Stored layouts past kLayerMaxTensorBytes are refused at load.
#ifndef ZU_CNN_ZU_RESHAPE_LAYER_H
#define ZU_CNN_ZU_RESHAPE_LAYER_H

#include <string>
#include <vector>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer.h"

namespace zu {

class ReshapeLayer : public BaseLayer {
 public:
  ReshapeLayer() = default;
  ReshapeLayer(const TensorLayout& source, const TensorLayout& destination,
               std::vector<std::string> dstNames, std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

 private:
  Tensor _srcCopy;
  HostOutput _dstStage;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_RESHAPE_LAYER_H
