// The bounded ReLU layer: every value clamped to [0, bound] (NaN and -0.0 pass unchanged).
//
// Record body: the version-0 header of the source layout and the float bound. Records and
// inputs must be 32-bit floats with the depth the record names; an input on another device is
// staged through host copies.
#ifndef ZU_CNN_ZU_BOUNDED_RELU_LAYER_H
#define ZU_CNN_ZU_BOUNDED_RELU_LAYER_H

#include <cstdint>

#include "zu_cnn/zu_layer.h"

namespace zu {

class BoundedReluLayer : public BaseLayer {
 public:
  BoundedReluLayer() = default;

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  float bound() const { return _bound; }

 private:
  float _bound = 0.0f;
  uint32_t _recordDepth = 0;
  Tensor _srcCopy;
  HostOutput _dstStage;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_BOUNDED_RELU_LAYER_H
