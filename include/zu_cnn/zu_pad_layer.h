// The padding layer: surrounds a tensor with a constant 32-bit value on every axis, by the
// before and after counts of its padding tensor (batch, depth, height, width).
//
// Record body: the version-0 header of the source layout, the version-1 header of the
// padding tensor, the 32-bit pad value (written as it is into every padded element), then the
// padding tensor's data. The padding tensor must hold exactly eight non-negative 32-bit
// integers (checked at every forward); inputs may be of any 4-byte type, with the depth the
// record names and four axes. An input on another device is staged through host copies.
// The padded output is bounded by kLayerMaxTensorBytes (ZU_STATUS_OUT_OF_RANGE): for the
// record's own source at load, and for every input before the output is allocated.
#ifndef ZU_CNN_ZU_PAD_LAYER_H
#define ZU_CNN_ZU_PAD_LAYER_H

#include <cstdint>

#include "zu_cnn/zu_layer.h"

namespace zu {

class PadLayer : public BaseLayer {
 public:
  PadLayer() = default;

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  const Tensor& padding() const { return _padding; }
  uint32_t padValue() const { return _padValue; }

 private:
  void updateLayout(const TensorLayout& src);
  // src (four axes) grown by the eight counts p, within the size bound.
  static TensorLayout paddedLayout(const TensorLayout& src, const int32_t* p);

  Tensor _padding;
  uint32_t _padValue = 0;
  uint32_t _recordDepth = 0;
  Tensor _srcCopy;
  HostOutput _dstStage;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_PAD_LAYER_H
