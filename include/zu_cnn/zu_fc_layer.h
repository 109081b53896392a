// The fully connected layer: every output channel o of a batch element is the dot product of
// weights row o with the element's flattened input, plus bias[o] when the record has a bias,
// followed by the fused activation (1 ReLU, 2 none, 3 ELU with alpha the activation
// parameter). Runs serially on the calling thread.
//
// Record body: the version-0 header of the source layout, u32 out (output channels), the
// float activation parameter, u32 flags (bits 0-3 activation, bit 4 bias present, bit 5 kept
// as it is), then out x depth weights (one row of depth values per output channel) and, with
// the bias bit, out biases. Records and inputs must be 32-bit floats, and an input's row
// (depth x height x width, or the depth of a two-axis input) must be exactly a weights row.
// Weights past kLayerMaxTensorBytes are refused at load (ZU_STATUS_OUT_OF_RANGE).
#ifndef ZU_CNN_ZU_FC_LAYER_H
#define ZU_CNN_ZU_FC_LAYER_H

#include <cstdint>

#include "zu_cnn/zu_layer.h"

namespace zu {

class FullyConnectedLayer : public BaseLayer {
 public:
  enum Activation : uint32_t { ACTIVATION_RELU = 1, ACTIVATION_NONE = 2, ACTIVATION_ELU = 3 };

  FullyConnectedLayer() = default;

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  bool hasBias() const { return _bias; }
  uint32_t activation() const { return _activation; }
  const Tensor& weights() const { return _weights; }
  const Tensor& biases() const { return _biases; }
  // The row length of an input: depth x height x width for four axes, depth for two; other
  // axis counts throw ZU_STATUS_UNSUPPORTED.
  static uint32_t getMatrixRowLength(const TensorLayout& layout);

 private:
  void checkArgs() const;
  uint32_t outputs() const { return _dstLayout.axisCount() >= 2 ? _dstLayout.axis(1) : 1; }

  bool _flag5 = true;
  bool _bias = false;
  Tensor _weights;
  Tensor _biases;
  uint32_t _activation = 0;
  float _activationParameter = 0.0f;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_FC_LAYER_H
