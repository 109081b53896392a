// The PReLU layer: y = max(x, a * x) with a learned slope a per channel, or one
// slope shared by all channels.
//
// Record body: the version-0 header of the source layout, the u8 channel-shared
// flag, then the slopes: one 32-bit float per channel of the source layout ([1,
// C, 1, 1], C its axis 1). A shared slope is the first of them. forward()
// adopts the input's layout; without the shared flag the input must have as
// many channels as there are slopes.
#ifndef ZU_CNN_ZU_PRELU_LAYER_H
#define ZU_CNN_ZU_PRELU_LAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer.h"

namespace zu {

class PReLULayer : public BaseLayer {
 public:
  PReLULayer() = default;
  // The slopes start at 0, one per channel of the source layout, which needs at
  // least two axes (ZU_STATUS_OUT_OF_RANGE).
  PReLULayer(const TensorLayout& source, uint8_t channelShared, std::vector<std::string> dstNames,
             std::vector<std::string> srcNames);

  void forward(const TensorVector& src, TensorVector& dst) override;
  void load(IBinaryStream& stream, int weightPrecision) override;
  void save(IBinaryStream& stream) const override;
  uint64_t typeId() const override;

  uint8_t channelShared() const { return _channelShared; }
  Tensor& slopes() { return _slopes; }
  const Tensor& slopes() const { return _slopes; }

 private:
  uint8_t _channelShared = 0;
  Tensor _slopes;
  Tensor _srcCopy;
  HostOutput _dstStage;
};

}  // namespace zu

#endif  // ZU_CNN_ZU_PRELU_LAYER_H
