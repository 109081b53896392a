// The ReLU layer: y = max(x, slope * x) element by element (slope 0: the plain
// ReLU, under which a negative input gives -0.0).
//
// Record body: the version-0 header of the source layout, then the f32 negative
// slope (20 bytes). The layer adopts the layout of whatever input arrives.
#ifndef ZU_CNN_ZU_RELU_LAYER_H
#define ZU_CNN_ZU_RELU_LAYER_H

#include <string>
#include <vector>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer.h"

namespace zu {

class ReluLayer : public BaseLayer {
 public:
  ReluLayer() = default;
  ReluLayer(const TensorLayout& source, float negativeSlope, std::vector<std::string> dstNames,
            std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  float negativeSlope() const { return _negativeSlope; }

 private:
  float _negativeSlope = 0.0f;
  Tensor _srcCopy;
  HostOutput _dstStage;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_RELU_LAYER_H
