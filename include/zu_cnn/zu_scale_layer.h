// The scale layer: y = scale[c] * x + bias[c] over each channel c, the bias
// optional.
//
// Record body: the version-0 header of the source layout, the u32 bias flag
// (any non-zero value means a bias follows and is kept as 1), the scales (one
// 32-bit float per channel of the source layout, [1, C, 1, 1]) and, with the
// flag, as many biases. forward() adopts the input's layout, which must have as
// many channels as there are scales.
#ifndef ZU_CNN_ZU_SCALE_LAYER_H
#define ZU_CNN_ZU_SCALE_LAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"

namespace zu {

class ScaleLayer : public BaseLayer {
 public:
  ScaleLayer() = default;
  // Scales and biases start at 0, one per channel of the source layout, which
  // needs at least two axes (ZU_STATUS_OUT_OF_RANGE); both are shaped whatever
  // the flag.
  ScaleLayer(const TensorLayout& source, uint32_t biasFlag, std::vector<std::string> dstNames,
             std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  uint32_t biasFlag() const { return _biasFlag; }
  Tensor& scales() { return _scales; }
  const Tensor& scales() const { return _scales; }
  Tensor& biases() { return _biases; }
  const Tensor& biases() const { return _biases; }

 private:
  uint32_t _biasFlag = 0;
  Tensor _scales;
  Tensor _biases;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_SCALE_LAYER_H
