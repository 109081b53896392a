// The entry layer of a network: hands the tensor the network is fed on to its
// consumers.
//
// Record body: one version-0 tensor header, the source layout (the layout the
// model was built for). forward() copies its input into its output and adopts
// the input's layout, which is not compared with the stored one: srcLayout()
// reports the model's layout until the first forward and the layout of the last
// input afterwards. Layouts past kLayerMaxTensorBytes are refused, in the record
// and as inputs (ZU_STATUS_OUT_OF_RANGE).
#ifndef ZU_CNN_ZU_INPUT_LAYER_H
#define ZU_CNN_ZU_INPUT_LAYER_H

#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"

namespace zu {

class InputLayer : public BaseLayer {
 public:
  InputLayer() = default;
  InputLayer(const TensorLayout& source, std::vector<std::string> dstNames,
             std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_INPUT_LAYER_H
