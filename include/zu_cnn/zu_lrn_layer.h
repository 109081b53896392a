// The local response normalisation layer across channels: y = x * (1 + alpha / n * sum)^-beta,
// sum the squares over a window of n channels (for odd n, c - n/2 to c + n/2; for even n,
// c - n/2 + 1 to c + n/2), clipped to the existing channels.
//
// Record body: the version-0 header of the source layout, i32 local_size (1 to the depth),
// float alpha, float beta. Records and inputs must be 32-bit floats with the depth the record
// names; inputs need four axes.
#ifndef ZU_CNN_ZU_LRN_LAYER_H
#define ZU_CNN_ZU_LRN_LAYER_H

#include <cstdint>

#include "zu_cnn/zu_layer.h"

namespace zu {

class LRNLayer : public BaseLayer {
 public:
  LRNLayer() = default;

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  int32_t localSize() const { return _localSize; }

 private:
  int32_t _localSize = 0;
  float _alpha = 0.0f;
  float _beta = 0.0f;
  uint32_t _recordDepth = 0;
  Tensor _squares;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_LRN_LAYER_H
