/*
 * Computes a fully connected layer: each output is the dot product of one input row with one
 * weight row, plus an optional bias and an activation. Loading fills the layouts, flags, weights
 * and biases from a model record, and the forward pass checks its input against them before
 * computing. Saving writes the fields back in the order loading reads them. The forward pass also
 * stores the latest input layout, so the batch size may change between calls while the channel
 * count may not.
 */
#include "zu_cnn/zu_fc_layer.h"

#include <cmath>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

namespace {

constexpr uint32_t kMaxOutputs = 8192;

}  // namespace

// Flattens everything but the batch axis into one row, so a 4-axis input of 2 x 8 x 1 x 1 gives
// rows of 8 floats. Throwing on other axis counts also lets forward read axis 1 afterwards.
uint32_t FullyConnectedLayer::getMatrixRowLength(const TensorLayout& layout) {
  if (layout.axisCount() == 4) return layout.axis(1) * layout.axis(2) * layout.axis(3);
  if (layout.axisCount() == 2) return layout.axis(1);
  ZU_THROW(ZU_STATUS_UNSUPPORTED,
           "FullyConnectedLayer: src tensor layout size for InnerProduct should be 2 or 4, not %d",
           int(layout.axisCount()));
}

void FullyConnectedLayer::checkArgs() const {
  if (_dstLayout.axisCount() < 2)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Axis index %d is out of range (axis count is %d) for non-const access", 1,
             int(_dstLayout.axisCount()));
  const uint32_t out = _dstLayout.axis(1);
  if (out < 1 || out > kMaxOutputs)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "FullyConnectedLayer: Invalid: output_channels (%d) is out of range.", int(out));
  if (_activation < ACTIVATION_RELU || _activation > ACTIVATION_ELU)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "FullyConnectedLayer: Activation (%d) is not supported",
             int(_activation));
}

void FullyConnectedLayer::forward(const TensorVector& src, TensorVector& dst) {
  const Tensor& in = inputTensor(src, 0);
  Tensor& out = outputTensor(dst, 0);
  const TensorLayout& l = in.layout();
  requireFloatElements(l);
  const uint32_t rowLength = getMatrixRowLength(l);
  const uint32_t depth = _srcLayout.axisCount() >= 2 ? _srcLayout.axis(1) : 0;
  requireInputExtent(l.axis(1), depth);
  // An uninitialized weight tensor counts as length 0, so a layer without weights rejects a
  // non-empty row here instead of reading through its weight pointer.
  requireInputExtent(rowLength, _weights.layout().isInitialized() ? _weights.layout().axis(3) : 0);
  const uint32_t outs = outputs();
  if (_weights.layout().axis(2) != outs || (_bias && _biases.layout().elementCount() != outs))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid Layouts of input tensors.");
  const uint32_t batch = l.axis(0);
  _srcLayout = l;
  _dstLayout = TensorLayout(l.dataType(), 1, 1, outs, batch);
  out.reuse(_dstLayout, 0, kCpuContext);
  const float* x = in.constDataAs<float>();
  float* y = out.dataAs<float>();
  const float* w = _weights.constDataAs<float>();
  const float* bias = _bias ? _biases.constDataAs<float>() : nullptr;
  for (uint32_t b = 0; b < batch; ++b) {
    // The index is widened to 64 bits before multiplying so that a large batch cannot wrap the
    // offset.
    const float* row = x + uint64_t(b) * rowLength;
    float* o = y + uint64_t(b) * outs;
    for (uint32_t k = 0; k < outs; ++k) {
      const float v = dot_product(row, w + uint64_t(k) * rowLength, int32_t(rowLength));
      // Without a bias, adding 0.0f turns a result of -0.0 into +0.0.
      o[k] = bias ? bias[k] + v : v + 0.0f;
      if (_activation == ACTIVATION_ELU) {
        const double d = o[k];
        // Branch-free ELU: one of the two terms is zero for a finite input. With parameter 1, d =
        // 2 gives 2 + 0 = 2, and d = -1 gives 0 + (exp(-1) - 1), about -0.632.
        o[k] = float((d > 0 ? d : 0.0) + double(_activationParameter) * (std::exp(std::fmin(d, 0.0)) - 1.0));
      }
    }
    if (_activation == ACTIVATION_RELU) leaky_relu(o, o, 0.0f, outs);
  }
}

void FullyConnectedLayer::load(IBinaryStream& stream, int weightPrecision) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  requireFloatElements(_srcLayout);
  const uint32_t out = readValue<uint32_t>(stream);
  const float parameter = readValue<float>(stream);
  const uint32_t flags = readValue<uint32_t>(stream);
  _flag5 = (flags & 32u) != 0;
  _bias = (flags & 16u) != 0;
  // The low four bits hold the activation code, 16 the bias and 32 _flag5; flags of 49 therefore
  // mean _flag5, bias and code 1. Codes outside the known range become 0 before checkArgs tests
  // the result.
  const uint32_t code = flags & 15u;
  _activation = code >= ACTIVATION_RELU && code <= ACTIVATION_ELU ? code : 0;
  if (out < 1 || out > kMaxOutputs)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "FullyConnectedLayer: Invalid: output_channels (%d) is out of range.", int(out));
  _dstLayout = TensorLayout(_srcLayout.dataType(), 1, 1, out, _srcLayout.axis(0));
  checkArgs();
  _activationParameter = parameter;
  const uint32_t depth = _srcLayout.axis(1);
  const TensorLayout weights(_srcLayout.dataType(), depth, out, 1, 1);
  // The size checks come before reuse, so a short or oversized record throws before weight storage
  // is requested. With depth 4 and 3 outputs the record must still hold 48 bytes.
  requireAvailable(stream, weights.byteSize(), "tensor data");
  requireBoundedLayout(weights, "weights");
  _weights.reuse(weights);
  readTensorData(stream, _weights);
  // Rounding is done in place, so a later save writes the rounded weights.
  round_to_precision(_weights.dataAs<float>(), _weights.dataAs<float>(),
                     _weights.layout().elementCount(), weightPrecision);
  if (_bias) readChannelWeights(stream, _biases, perChannelLayout(_dstLayout), weightPrecision);
}

void FullyConnectedLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<uint32_t>(stream, outputs());
  writeValue<float>(stream, _activationParameter);
  // The sum packs the bits load unpacks, which holds as long as _activation stays below 16.
  writeValue<uint32_t>(stream, (_flag5 ? 32u : 0u) + _activation + (_bias ? 16u : 0u));
  writeTensorData(stream, _weights);
  if (_bias) writeTensorData(stream, _biases);
}

uint64_t FullyConnectedLayer::typeId() const { return kFullyConnectedLayerTypeId; }

}  // namespace zu
