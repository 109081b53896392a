// The power layer: y = (shift + scale * x) ^ power, element by element.
//
// Record body: the version-0 header of the source layout, then f32 power, f32
// scale and f32 shift (28 bytes). When power * scale is 0 the output does not
// depend on the input: it is 1 everywhere for power 0, else shift ^ power
// everywhere. The power function is not called for power 1. The layer adopts
// the layout of whatever input arrives.
#ifndef ZU_CNN_ZU_POWER_LAYER_H
#define ZU_CNN_ZU_POWER_LAYER_H

#include <string>
#include <vector>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer.h"

namespace zu {

class PowerLayer : public BaseLayer {
 public:
  PowerLayer() = default;
  PowerLayer(const TensorLayout& source, std::vector<std::string> dstNames,
             std::vector<std::string> srcNames, float scale, float shift, float power);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  float power() const { return _power; }
  float scale() const { return _scale; }
  float shift() const { return _shift; }

 private:
  float _power = 1.0f;
  float _scale = 1.0f;
  float _shift = 0.0f;
  Tensor _srcCopy;
  HostOutput _dstStage;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_POWER_LAYER_H
