/*
 * Passes positive values through and multiplies negative ones by a learned slope, either one slope
 * per channel or a single slope for the whole tensor. The slopes come from the model record, and
 * forward checks their count against the input before it touches the output.
 */
#include "zu_cnn/zu_prelu_layer.h"

#include <utility>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

PReLULayer::PReLULayer(const TensorLayout& source, uint8_t channelShared,
                       std::vector<std::string> dstNames, std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)), _channelShared(channelShared) {
  // Zero slopes make the layer act as a plain ReLU until load supplies the trained values.
  _slopes.reuse(perChannelLayout(source));
  _slopes.setZero();
}

void PReLULayer::forward(const TensorVector& src, TensorVector& dst) {
  const ChannelPlanes g = channelPlanes(inputTensor(src, 0).layout());
  const uint32_t slopes = _slopes.layout().elementCount();
  // A shared slope works for any channel count, so in that mode the slope tensor is compared with
  // its own size; otherwise it must match the input's channels.
  if (!holdsChannelWeights(_slopes, _channelShared != 0 ? slopes : g.channels))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "PReLULayer: %u input channels for %u slopes.", g.channels,
             slopes);
  const Tensor* source = nullptr;
  Tensor& target = adoptInputLayoutStaged(src, dst, _srcCopy, _dstStage, source);
  const float* x = source->constDataAs<float>();
  float* y = target.dataAs<float>();
  const float* a = _slopes.constDataAs<float>();
  if (_channelShared != 0) {
    leaky_relu(x, y, a[0], _dstLayout.elementCount());
  } else {
    const uint64_t batchStride = uint64_t(g.channels) * g.plane;
    for (uint32_t n = 0; n < g.batch; ++n)
      for (uint32_t c = 0; c < g.channels; ++c) {
        // Planes are stored channel after channel within each image. With 3 channels of 16
        // elements, channel 2 of image 1 starts at 48 + 32 = 80.
        const uint64_t offset = n * batchStride + uint64_t(c) * g.plane;
        leaky_relu(x + offset, y + offset, a[c], g.plane);
      }
  }
  flush_host_output(_dstStage);
}

void PReLULayer::load(IBinaryStream& stream, int weightPrecision) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  _channelShared = readValue<uint8_t>(stream);
  // The slope tensor has the per-channel layout of the source even when _channelShared is set;
  // forward then uses just its first value.
  readChannelWeights(stream, _slopes, perChannelLayout(_srcLayout), weightPrecision);
}

void PReLULayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<uint8_t>(stream, _channelShared);
  writeTensorData(stream, _slopes);
}

uint64_t PReLULayer::typeId() const { return kPReLULayerTypeId; }

}  // namespace zu
