/*
 * Normalizes each channel of a float tensor with a stored mean and variance. load reads the
 * statistics and turns the variances into inverse standard deviations once, so that forward needs
 * just one shift and scale for each channel plane. The inverses are not saved; save writes the
 * variances and load derives them again.
 */
#include "zu_cnn/zu_batchnorm_layer.h"

#include <cmath>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

void BatchnormLayer::forward(const TensorVector& src, TensorVector& dst) {
  const Tensor& in = inputTensor(src, 0);
  requireFloatElements(in.layout());
  const ChannelPlanes g = channelPlanes(in.layout());
  // Checked before the output is touched, because the loop indexes the weights by the input's
  // channel number.
  if (!holdsChannelWeights(_invStd, g.channels))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid Layouts of input tensors.");
  Tensor& out = adoptInputLayout(src, dst);
  const float* x = in.constDataAs<float>();
  float* y = out.dataAs<float>();
  const float* mean = _mean.constDataAs<float>();
  const float* inv = _invStd.constDataAs<float>();
  const uint64_t batchStride = uint64_t(g.channels) * g.plane;
  for (uint32_t n = 0; n < g.batch; ++n)
    for (uint32_t c = 0; c < g.channels; ++c) {
      // Planes lie channel after channel within a batch item: with 64 channels of 49 elements,
      // item 1 channel 2 starts at 3136 + 98 = 3234. The 64-bit casts keep large products from
      // wrapping.
      const uint64_t offset = n * batchStride + uint64_t(c) * g.plane;
      shift_scale(y + offset, x + offset, -mean[c], inv[c], g.plane);
    }
}

void BatchnormLayer::load(IBinaryStream& stream, int weightPrecision) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  requireFloatElements(_srcLayout);
  const TensorLayout perChannel = perChannelLayout(_srcLayout);
  _epsilon = readValue<float>(stream);
  // Forward takes nothing from this value, but it sits between epsilon and the means in the stream
  // and save writes it back.
  _second = readValue<uint32_t>(stream);
  readChannelWeights(stream, _mean, perChannel, weightPrecision);
  readChannelWeights(stream, _variance, perChannel, weightPrecision);
  _invStd.reuse(perChannel);
  const float* v = _variance.constDataAs<float>();
  float* inv = _invStd.dataAs<float>();
  // Epsilon is added inside the root, so a variance of 0 with epsilon 0.0001 gives 1 / 0.01 = 100
  // instead of a division by zero.
  for (uint32_t c = 0; c < perChannel.elementCount(); ++c) inv[c] = 1.0f / sqrtf(v[c] + _epsilon);
}

void BatchnormLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<float>(stream, _epsilon);
  writeValue<uint32_t>(stream, _second);
  writeTensorData(stream, _mean);
  writeTensorData(stream, _variance);
}

uint64_t BatchnormLayer::typeId() const { return kBatchnormLayerTypeId; }

}  // namespace zu
