/*
 * Multiplies each channel by its own scale and, if the bias flag is set, adds a bias per channel.
 * Constructor and load size the weights from the source layout, and forward confirms that they fit
 * the channels of the actual input before adopting its layout for the output.
 */
#include "zu_cnn/zu_scale_layer.h"

#include <utility>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

ScaleLayer::ScaleLayer(const TensorLayout& source, uint32_t biasFlag,
                       std::vector<std::string> dstNames, std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)),
      _biasFlag(biasFlag != 0 ? 1 : 0) {
  const TensorLayout perChannel = perChannelLayout(source);
  _scales.reuse(perChannel);
  // Until load fills in real weights, the zero scales turn every finite input into zero.
  _scales.setZero();
  _biases.reuse(perChannel);
  _biases.setZero();
}

void ScaleLayer::forward(const TensorVector& src, TensorVector& dst) {
  const Tensor& in = inputTensor(src, 0);
  requireFourByteElements(in.layout());
  const ChannelPlanes g = channelPlanes(in.layout());
  // The biases are checked only when in use, because load leaves them untouched for a record
  // without the flag.
  if (!holdsChannelWeights(_scales, g.channels) ||
      (_biasFlag != 0 && !holdsChannelWeights(_biases, g.channels)))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "ScaleLayer: %u input channels for %u scales.", g.channels,
             _scales.layout().elementCount());
  Tensor& out = adoptInputLayout(src, dst);
  const float* x = in.constDataAs<float>();
  float* y = out.dataAs<float>();
  const float* scale = _scales.constDataAs<float>();
  const float* bias = _biasFlag != 0 ? _biases.constDataAs<float>() : nullptr;
  const uint64_t batchStride = uint64_t(g.channels) * g.plane;
  for (uint32_t n = 0; n < g.batch; ++n)
    for (uint32_t c = 0; c < g.channels; ++c) {
      // Start of channel c in image n: with 3 channels of 16 elements, image 1 and channel 2 give
      // 48 + 32 = 80.
      const uint64_t offset = n * batchStride + uint64_t(c) * g.plane;
      scale_shift(y + offset, x + offset, scale[c], bias ? bias[c] : 0.0f, g.plane);
    }
}

void ScaleLayer::load(IBinaryStream& stream, int weightPrecision) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  _biasFlag = readValue<uint32_t>(stream) != 0 ? 1 : 0;
  const TensorLayout perChannel = perChannelLayout(_srcLayout);
  readChannelWeights(stream, _scales, perChannel, weightPrecision);
  // The biases are present in the record only when the flag is set; save follows the same
  // condition, which keeps later reads aligned.
  if (_biasFlag != 0) readChannelWeights(stream, _biases, perChannel, weightPrecision);
}

void ScaleLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<uint32_t>(stream, _biasFlag);
  writeTensorData(stream, _scales);
  if (_biasFlag != 0) writeTensorData(stream, _biases);
}

uint64_t ScaleLayer::typeId() const { return kScaleLayerTypeId; }

}  // namespace zu
