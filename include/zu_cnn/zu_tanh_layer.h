// The hyperbolic tangent layer: y = tanh(x) element by element, evaluated in
// double precision and rounded to float.
//
// Record body: the version-0 header of the source layout alone. The layer
// adopts the layout of whatever input arrives.
#ifndef ZU_CNN_ZU_TANH_LAYER_H
#define ZU_CNN_ZU_TANH_LAYER_H

#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"

namespace zu {

class TanHLayer : public BaseLayer {
 public:
  TanHLayer() = default;
  TanHLayer(const TensorLayout& source, std::vector<std::string> dstNames,
            std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_TANH_LAYER_H
