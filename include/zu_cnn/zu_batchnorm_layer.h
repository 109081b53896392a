// The batch normalisation layer of inference: y = (x - mean[c]) / sqrt(variance[c] + epsilon)
// over each channel c (learned scale and shift come from a separate scale layer).
//
// Record body: the version-0 header of the source layout, the float epsilon, a 32-bit word
// kept as it is, then one mean and one variance per channel. The inverse standard deviations
// are derived at load and not stored. Records and inputs must be 32-bit floats with as many
// channels as there are means.
#ifndef ZU_CNN_ZU_BATCHNORM_LAYER_H
#define ZU_CNN_ZU_BATCHNORM_LAYER_H

#include <cstdint>

#include "zu_cnn/zu_layer.h"

namespace zu {

class BatchnormLayer : public BaseLayer {
 public:
  BatchnormLayer() = default;

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  float epsilon() const { return _epsilon; }
  uint32_t secondParameter() const { return _second; }
  const Tensor& mean() const { return _mean; }
  const Tensor& variance() const { return _variance; }

 private:
  float _epsilon = 0.0f;
  uint32_t _second = 0;
  Tensor _mean;
  Tensor _variance;
  Tensor _invStd;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_BATCHNORM_LAYER_H
