// The softmax layer: for each batch element (axis 0), exp(x - max) / sum of the
// same over all of its elements (channels and positions together), so the
// outputs of one batch element sum to 1. The maximum is subtracted first, so
// large inputs do not overflow; the exponentials are evaluated in double
// precision and rounded to float, their sum is kept in float.
//
// Record body: the version-0 header of the source layout alone. The layer
// adopts the layout of whatever input arrives.
#ifndef ZU_CNN_ZU_SOFTMAX_LAYER_H
#define ZU_CNN_ZU_SOFTMAX_LAYER_H

#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"

namespace zu {

class SoftMaxLayer : public BaseLayer {
 public:
  SoftMaxLayer() = default;
  SoftMaxLayer(const TensorLayout& source, std::vector<std::string> dstNames,
               std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_SOFTMAX_LAYER_H
