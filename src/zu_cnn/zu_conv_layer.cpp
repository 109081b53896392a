/*
 * Implements 2D convolution for float tensors, with the parameter, weight and activation handling
 * kept in a base class. A layer is set up either by its constructor, with zero weights, or by
 * load; both check the parameters before any size is derived from them. A forward pass adopts the
 * input's layout, then takes one of two paths: depthwise planes computed row by row, or matrix
 * products of the weights with a column matrix built by im2col. Both paths split the work into TBB
 * tasks that write separate parts of the output. Forward rewrites the stored layouts and the work
 * tensor, so one layer must not run two passes at once.
 */
#include "zu_cnn/zu_conv_layer.h"

#include <cblas.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"
#include "zu_depthwise_rows.h"

namespace zu {

namespace {

// save packs the activation code and the bias bit into one word and readBlock unpacks it, so both
// masks are part of the stored format and must not overlap.
constexpr uint32_t kFlagActivationMask = 0x0f;
constexpr uint32_t kFlagBias = 0x10;
// Product tasks per batch element below 10^10 operations (more above, one per 10^10).
constexpr uint64_t kMaxChunks = 5;
// The narrowest chunk of output pixels a product of group 1 takes (but the last).
constexpr uint32_t kMinChunkColumns = 512;

// The runtime splits the products itself: OpenBLAS runs each call on the calling thread.
void singleThreadedBlas() {
  // The OpenBLAS thread count is a process-wide setting, so this also affects other code that uses
  // the library. call_once keeps simultaneous first passes from racing on it.
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Weights are sized at 4 bytes per element and accessed as float, so another element type must be
// stopped before it gets there.
void requireFloat(const TensorLayout& layout) {
  if (layout.dataType() != TENSOR_FLOAT_32)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Only 32-bit float elements are supported (data type %s).",
             tensorDataTypeName(layout.dataType()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ConvBaseLayer

void ConvBaseLayer::throwAxisRange(uint32_t index, uint32_t count) {
  ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
           "Axis index %d is out of range (axis count is %d) for non-const access", int(index),
           int(count));
}

// Stores the parameters unchecked; the derived constructor has to validate them and allocate the
// weights.
ConvBaseLayer::ConvBaseLayer(const TensorLayout& source, const ConvParams& params,
                             std::vector<std::string> dstNames, std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)), _p(params) {}

// Reads the fields in exactly the order in which save writes them. _ready is cleared first, so if
// loading fails halfway, checkedInput refuses the layer instead of running it with new parameters
// and old weights.
void ConvBaseLayer::readBlock(IBinaryStream& stream, const char* file, int line) {
  _ready = false;
  loadWrapped(file, line, [&] { _srcLayout = readTensorHeader(stream); });
  _p.outputChannels = readValue<uint32_t>(stream);
  _p.kernelH = readValue<int32_t>(stream);
  _p.kernelW = readValue<int32_t>(stream);
  _p.padH = readValue<int32_t>(stream);
  _p.padW = readValue<int32_t>(stream);
  _p.strideH = readValue<int32_t>(stream);
  _p.strideW = readValue<int32_t>(stream);
  _p.group = readValue<int32_t>(stream);
  _p.activationParam = readValue<float>(stream);
  const uint32_t flags = readValue<uint32_t>(stream);
  _p.bias = (flags & kFlagBias) != 0;
  const uint32_t code = flags & kFlagActivationMask;
  // A code outside the range from leaky ReLU to ELU is stored as 0.
  _p.activation = code >= CNN_ACTIVATION_LEAKY_RELU && code <= CNN_ACTIVATION_ELU ? code : 0;
}

void ConvBaseLayer::readWeights(IBinaryStream& stream, uint64_t weightCount,
                                const TensorSize& shape, int weightPrecision) {
  requireFloat(_srcLayout);
  // The count is the 64-bit product of the record's sizes: a record that names more weights
  // than the stream holds, or more than a layer takes, is refused before the storage is taken.
  const uint64_t bytes = weightCount * 4;
  // The stored bias follows the weights, so its 4 bytes per output channel are counted here as
  // well. In a convolution, checkRanges limits the count to 2^13 outputs times 2^14 kernel
  // elements times a 32-bit channel number, below 2^59, so the multiplication by 4 cannot
  // overflow.
  requireAvailable(stream, bytes + (_p.bias ? 4u * uint64_t(_p.outputChannels) : 0u),
                   "tensor data");
  requireBoundedSize(bytes, "weights");
  const TensorLayout weights(_srcLayout.dataType(), shape[0], shape[1], shape[2], 1);
  ZU_ASSERT(weights.elementCount() == weightCount);
  _weights.reuse(weights);
  readTensorData(stream, _weights);
  // Rounds in place and only for a negative weightPrecision. The bias is rounded by its own call
  // below, so its digits are counted from its own largest value and not from that of the weights.
  round_to_precision(_weights.dataAs<float>(), _weights.dataAs<float>(),
                     _weights.layout().elementCount(), weightPrecision);
  _bias.reuse(TensorLayout(_srcLayout.dataType(), 1, 1, _p.outputChannels, 1));
  if (_p.bias) {
    readTensorData(stream, _bias);
    round_to_precision(_bias.dataAs<float>(), _bias.dataAs<float>(),
                       _bias.layout().elementCount(), weightPrecision);
  } else {
    // The bias tensor exists even for a layer without bias, because the activation code reads one
    // value per channel unconditionally.
    _bias.setZero();
  }
  // Set last, once both tensors are filled.
  _ready = true;
}

// Gives a newly constructed layer zeroed weights and bias, so it counts as ready and can run
// before real values are written.
void ConvBaseLayer::allocateWeights(uint64_t weightCount, const TensorSize& shape) {
  requireFloat(_srcLayout);
  requireBoundedSize(weightCount * 4, "weights");
  const TensorLayout weights(_srcLayout.dataType(), shape[0], shape[1], shape[2], 1);
  _weights.reuse(weights);
  _weights.setZero();
  _bias.reuse(TensorLayout(_srcLayout.dataType(), 1, 1, _p.outputChannels, 1));
  _bias.setZero();
  _ready = true;
}

// The record is the header, the fields in readBlock's order, the weights and, only if the flag is
// set, the bias. A change here needs the same change in readBlock and readWeights.
void ConvBaseLayer::save(IBinaryStream& stream) const {
  writeTensorHeader(stream, _srcLayout, 0);
  writeValue<uint32_t>(stream, _p.outputChannels);
  writeValue<int32_t>(stream, _p.kernelH);
  writeValue<int32_t>(stream, _p.kernelW);
  writeValue<int32_t>(stream, _p.padH);
  writeValue<int32_t>(stream, _p.padW);
  writeValue<int32_t>(stream, _p.strideH);
  writeValue<int32_t>(stream, _p.strideW);
  writeValue<int32_t>(stream, _p.group);
  writeValue<float>(stream, _p.activationParam);
  writeValue<uint32_t>(stream, _p.activation | (_p.bias ? kFlagBias : 0u));
  writeTensorData(stream, _weights);
  if (_p.bias) writeTensorData(stream, _bias);
}

// The lower limits of 1 matter beyond plausibility: strides and group are used as divisors later,
// so this must run before any size is computed. Only the pad minimum and the group maximum are
// left to the caller.
void ConvBaseLayer::checkRanges(int32_t minPad, int32_t maxGroup) const {
  if (_p.outputChannels < 1 || _p.outputChannels > 8192)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: output_channels (%d) is out of range.",
             int(_p.outputChannels));
  if (_p.kernelH < 1 || _p.kernelH > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor layout: kernel_h (%d) is out of range.",
             _p.kernelH);
  if (_p.kernelW < 1 || _p.kernelW > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor layout: kernel_w (%d) is out of range.",
             _p.kernelW);
  if (_p.strideH < 1 || _p.strideH > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: stride_h (%d) is out of range.", _p.strideH);
  if (_p.strideW < 1 || _p.strideW > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: stride_w (%d) is out of range.", _p.strideW);
  if (_p.padH < minPad || _p.padH > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: pad_h (%d) is out of range.", _p.padH);
  if (_p.padW < minPad || _p.padW > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: pad_w (%d) is out of range.", _p.padW);
  if (_p.group < 1 || _p.group > maxGroup)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: group (%d) is out of range.", _p.group);
}

// Each group produces outputChannels / group channels, so the division must be exact: 8 channels
// in 3 groups would leave 2 without a group. Needs a group of at least 1, which checkRanges
// ensures.
void ConvBaseLayer::checkChannelGroups() const {
  const uint32_t g = uint32_t(_p.group);
  if (_p.outputChannels < g || _p.outputChannels % g != 0)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Cannot divide channels (%d) to groups (%d)",
             int(_p.outputChannels), _p.group);
}

void ConvBaseLayer::checkActivation() const {
  if (_p.activation < CNN_ACTIVATION_LEAKY_RELU || _p.activation > CNN_ACTIVATION_ELU)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Activation (%d) is not supported", int(_p.activation));
}

// Only the channel count has to match the stored layout, because the weights were sized from it.
// Batch, height and width may differ from the previous pass, and the caller recomputes the output
// layout from them.
const Tensor& ConvBaseLayer::checkedInput(const TensorVector& src) const {
  const Tensor& in = inputTensor(src, 0);
  const TensorLayout& l = in.layout();
  if (l.axisCount() != 4 || !_ready || _srcLayout.axisCount() != 4)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid Layouts of input tensors.");
  requireFloat(l);
  if (l.axis(1) != _srcLayout.axis(1))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid Layouts of input tensors.");
  return in;
}

// Applies bias and activation in place to one channel plane. It must run once per plane and only
// on finished sums, since a second run would add the bias again.
void ConvBaseLayer::finish(float* y, uint32_t count, float bias) const {
  if (_p.activation == CNN_ACTIVATION_LEAKY_RELU) {
    // One pass: the bias, then the leaky ReLU of leaky_relu.
    const float slope = _p.activationParam, b = _p.bias ? bias : 0.0f;
    if (_p.bias)
      for (uint32_t i = 0; i < count; ++i) {
        // With y = 1, bias -3 and slope 0.1, x is -2 and s is -0.2, so -0.2 is stored.
        const float x = y[i] + b;
        const float s = slope * x;
        y[i] = x <= s ? s : x;
      }
    else
      leaky_relu(y, y, slope, count);
    return;
  }
  if (_p.bias)
    for (uint32_t i = 0; i < count; ++i) y[i] += bias;
  if (_p.activation == CNN_ACTIVATION_ELU) {
    const double alpha = _p.activationParam;
    for (uint32_t i = 0; i < count; ++i) {
      const double x = y[i];
      // One formula covers both sides of ELU. For positive x the exponential part is exp(0) - 1 =
      // 0 and x remains; otherwise the first term is 0 and alpha * (exp(x) - 1) remains, about
      // -0.632 for x = -1 and alpha = 1.
      y[i] = float((x > 0.0 ? x : 0.0) + alpha * (std::exp(std::min(x, 0.0)) - 1.0));
    }
  }
}

// Planes are located through the tensor's strides rather than by multiplying plane sizes, and each
// channel gets its own bias value.
void ConvBaseLayer::activation(Tensor& dst) const {
  const ChannelPlanes g = channelPlanes(dst.layout());
  float* y = dst.dataAs<float>();
  const float* b = _bias.constDataAs<float>();
  for (uint32_t n = 0; n < g.batch; ++n)
    for (uint32_t c = 0; c < g.channels; ++c)
      finish(y + uint64_t(n) * dst.batchStride() + uint64_t(c) * dst.channelStride(), g.plane,
             b[c]);
}

// ---------------------------------------------------------------------------------------------
// ConvolutionLayer

ConvolutionLayer::ConvolutionLayer() : _work(&_ownWork) {}

ConvolutionLayer::ConvolutionLayer(const TensorLayout& source, uint32_t outputChannels,
                                   int32_t kernelH, int32_t kernelW, int32_t padH, int32_t padW,
                                   int32_t strideH, int32_t strideW, int32_t group, bool bias,
                                   uint32_t activation, float activationParam,
                                   std::vector<std::string> dstNames,
                                   std::vector<std::string> srcNames)
    : ConvBaseLayer(source,
                    ConvParams{outputChannels, kernelH, kernelW, padH, padW, strideH, strideW,
                               group, bias, activation, activationParam},
                    std::move(dstNames), std::move(srcNames)),
      _work(&_ownWork) {
  // The order matters: check_args rules out a zero group and zero strides, which the layout and
  // weight sizes divide by.
  check_args();
  _dstLayout = outputLayout(_srcLayout, __func__);
  allocateWeights(weightCount(), weightsShape());
}

void ConvolutionLayer::check_args() const {
  // Must come first, because the checks below read the channel, height and width axes.
  if (_srcLayout.axisCount() != 4) throwAxisRange(3, _srcLayout.axisCount());
  checkRanges(CNN_PADDING_VALID, 2048);
  const uint32_t channels = _srcLayout.axis(1);
  if (uint32_t(_p.group) > channels || channels % uint32_t(_p.group) != 0)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: group (%d) is out of range.", _p.group);
  outputLayout(_srcLayout, __func__);  // an output below 1 x 1 throws before a layout is built
  checkChannelGroups();
  checkActivation();
}

// Each output channel sees only the inputs of its own group. With 32 inputs, 64 outputs and a 3 x
// 3 kernel this is 64 * 32 * 9 = 18432 weights for group 1, but 64 * 1 * 9 = 576 for group 32.
uint64_t ConvolutionLayer::weightCount() const {
  return uint64_t(_p.outputChannels) * (_srcLayout.axis(1) / uint32_t(_p.group)) *
         uint64_t(_p.kernelH) * uint64_t(_p.kernelW);
}

TensorSize ConvolutionLayer::weightsShape() const {
  // Taken only once weightCount() is within the bound, when the depth fits 32 bits.
  const uint64_t depth = uint64_t(_p.outputChannels) * (_srcLayout.axis(1) / uint32_t(_p.group));
  return TensorSize{uint32_t(_p.kernelH), uint32_t(_p.kernelW), uint32_t(depth)};
}

// Works out the output size without changing the layer. The caller passes its own name so that an
// exception reports the function that asked for the layout.
TensorLayout ConvolutionLayer::outputLayout(const TensorLayout& src,
                                            const char* function) const {
  // Local copies, since conv_output_size replaces padding codes. The messages below print the
  // configured values from _p.
  int32_t padH = _p.padH, padW = _p.padW;
  const int32_t height = int32_t(src.axis(2)), width = int32_t(src.axis(3));
  const int32_t outH = conv_output_size(height, padH, 1, uint32_t(_p.kernelH), _p.strideH);
  const int32_t outW = conv_output_size(width, padW, 1, uint32_t(_p.kernelW), _p.strideW);
  if (outH < 1)
    throw Exception(nullptr, ZU_STATUS_OUT_OF_RANGE, function, __FILE__, __LINE__,
                    "Invalid: output height out of range (src_size:%d, kernel:%d, pad:%d, "
                    "stride:%d, dilation:%d).",
                    height, _p.kernelH, _p.padH, _p.strideH, 1);
  if (outW < 1)
    throw Exception(nullptr, ZU_STATUS_OUT_OF_RANGE, function, __FILE__, __LINE__,
                    "Invalid: output width out of range (src_size:%d, kernel:%d, pad:%d, "
                    "stride:%d, dilation:%d).",
                    width, _p.kernelW, _p.padW, _p.strideW, 1);
  // The output and the column matrix of one batch element, in 64 bits.
  const uint64_t plane = uint64_t(outH) * uint64_t(outW);
  const uint64_t bytes = Tensor::dataTypeToBytes(src.dataType());
  requireBoundedSize(plane * _p.outputChannels * src.axis(0) * bytes, "output");
  // The column matrix is bounded with all input channels, whatever the group count, because
  // forward builds it for every group at once.
  requireBoundedSize(plane * src.axis(1) * uint64_t(_p.kernelH) * uint64_t(_p.kernelW) * bytes,
                     "column matrix");
  return TensorLayout(src.dataType(), uint32_t(outW), uint32_t(outH), _p.outputChannels,
                      src.axis(0));
}

void ConvolutionLayer::updateLayout(const TensorLayout& src) {
  if (src.axisCount() != 4) throwAxisRange(3, src.axisCount());
  // Computed before either member is assigned, so an input that is refused leaves the stored
  // layouts unchanged.
  TensorLayout dst = outputLayout(src, __func__);
  _srcLayout = src;
  _dstLayout = dst;
}

// The block must be read and checked before the weights, because their number and shape follow
// from its fields.
void ConvolutionLayer::load(IBinaryStream& stream, int weightPrecision) {
  readBlock(stream, __FILE__, __LINE__);
  check_args();
  _dstLayout = outputLayout(_srcLayout, __func__);
  readWeights(stream, weightCount(), weightsShape(), weightPrecision);
}

uint64_t ConvolutionLayer::typeId() const { return kConvolutionLayerTypeId; }

// Counts one multiplication per output element, kernel element and input channel of a group. The
// output layout includes the batch axis, so larger batches raise the count and with it the number
// of tasks.
uint64_t ConvolutionLayer::operationCount() const {
  if (_srcLayout.axisCount() < 2 || _p.group < 1) return 0;
  const uint32_t a = _srcLayout.axis(1) * _dstLayout.elementCount();
  const uint32_t b = uint32_t(_p.kernelH) * uint32_t(_p.kernelW);
  return uint64_t(a) * uint64_t(b) / uint64_t(uint32_t(_p.group));
}

uint32_t ConvolutionLayer::taskCount() const {
  // The chunks do not depend on the thread count: OpenBLAS may round a row differently in
  // products of different heights, and a layer must give the same result on any machine.
  const uint64_t ops = operationCount();
  // 250,000 operations give 3 tasks and 1,000,000 reach the cap of 5. The second term takes over
  // only when it exceeds 5: 6 * 10^10 operations give 6 tasks. The result is at least 1, so it can
  // be used as a divisor.
  const uint64_t small = std::min<uint64_t>(div_ceil(ops, 100000), kMaxChunks);
  return uint32_t(std::max<uint64_t>(std::max(small, div_ceil(ops, 10000000000ull)), 1));
}

// One input channel per group, so each output channel filters a single input plane and no column
// matrix is needed.
bool ConvolutionLayer::isDepthwise() const {
  return _p.group > 1 && _srcLayout.axis(1) == uint32_t(_p.group);
}

// Computes each output plane directly from one input plane. Expects updateLayout to have run and
// out to have the new layout, because all sizes come from the stored layouts.
void ConvolutionLayer::forwardDepthwise(const Tensor& in, Tensor& out) {
  DepthwiseGeometry geo{};
  geo.height = int32_t(_srcLayout.axis(2));
  geo.width = int32_t(_srcLayout.axis(3));
  geo.outH = int32_t(_dstLayout.axis(2));
  geo.outW = int32_t(_dstLayout.axis(3));
  geo.kernelH = _p.kernelH;
  geo.kernelW = _p.kernelW;
  geo.strideH = _p.strideH;
  geo.strideW = _p.strideW;
  geo.padTop = _p.padH;
  geo.padLeft = _p.padW;
  // Called only for its effect on the pads: the fields set above may hold padding codes, and these
  // calls replace them with the resolved values.
  conv_output_size(geo.height, geo.padTop, 1, uint32_t(_p.kernelH), _p.strideH);
  conv_output_size(geo.width, geo.padLeft, 1, uint32_t(_p.kernelW), _p.strideW);
  const DepthwiseRows rows = depthwiseRows();
  const uint32_t cout = _dstLayout.axis(1);
  // Exact, because checkChannelGroups makes the outputs a multiple of the group count, which
  // equals the input channels here. With 4 inputs and 8 outputs it is 2, so outputs 4 and 5 both
  // read input 2.
  const uint32_t multiplier = cout / _srcLayout.axis(1);  // outputs per input channel
  const uint32_t kernel = uint32_t(_p.kernelH * _p.kernelW);
  const uint32_t plane = _dstLayout.planeSize();
  const float* w = _weights.constDataAs<float>();
  const float* b = _bias.constDataAs<float>();
  const bool elu = _p.activation == CNN_ACTIVATION_ELU;
  // Tasks of whole output channels: each plane is computed the same way in any split.
  const uint32_t chunks = std::min(taskCount(), cout);
  // 32 channels in 5 chunks give 7 per chunk, starting at 0, 7, 14, 21 and 28, the last with 4.
  // Rounding up can leave fewer chunks than planned, never more, so the scratch area below is
  // large enough.
  const uint32_t perChunk = uint32_t(div_ceil(cout, chunks));
  // Each task's padded input rows.
  const uint64_t scratch = depthwiseScratchSize(geo);
  requireBoundedSize(scratch * chunks * 4, "column matrix");
  _work->reuse(TensorLayout(TENSOR_FLOAT_32, uint32_t(scratch), chunks, 1, 1), 0, kCpuContext);
  float* rowsOf = _work->dataAs<float>();
  for (uint32_t batch = 0; batch < _srcLayout.axis(0); ++batch) {
    const float* x = in.constDataAs<float>() + uint64_t(batch) * in.batchStride();
    float* y = out.dataAs<float>() + uint64_t(batch) * out.batchStride();
    auto channels = [&, x, y](uint32_t c0, uint32_t c1) {
      // c0 is a multiple of perChunk, so the quotient is the task's index and each task gets a
      // separate slice of the work tensor.
      float* own = rowsOf + uint64_t(c0 / perChunk) * scratch;
      for (uint32_t c = c0; c < c1; ++c) {
        float* planeY = y + uint64_t(c) * out.channelStride();
        // The bias and a leaky ReLU are applied as each row is computed; ELU afterwards.
        const DepthwiseOutput o{b[c], _p.activationParam, _p.bias && !elu,
                                _p.activation == CNN_ACTIVATION_LEAKY_RELU};
        depthwisePlane(x + uint64_t(c / multiplier) * in.channelStride(),
                       w + uint64_t(c) * kernel, geo, rows, o, own, planeY);
        // The row code was told to leave out the bias for ELU, so finish adds it here exactly
        // once.
        if (elu) finish(planeY, plane, b[c]);
      }
    };
    if (perChunk >= cout) {
      channels(0, cout);
    } else {
      tbb::task_group tasks;
      for (uint32_t c0 = 0; c0 < cout; c0 += perChunk)
        tasks.run([&channels, c0, c1 = std::min(cout, c0 + perChunk)] { channels(c0, c1); });
      // The tasks hold a reference to the lambda and use the scratch slices that the next batch
      // element will reuse, so they must end before the loop goes on.
      tasks.wait();
    }
  }
}

void ConvolutionLayer::forward(const TensorVector& src, TensorVector& dst) {
  const Tensor& in = checkedInput(src);
  Tensor& out = outputTensor(dst, 0);
  // Must precede the reuse of out, which takes its shape from the _dstLayout computed here.
  updateLayout(in.layout());
  out.reuse(_dstLayout, 0, kCpuContext);
  if (isDepthwise()) {
    forwardDepthwise(in, out);
    return;
  }
  // The products below add to what the output already holds, so old values would otherwise leak
  // into the result.
  out.setZero();
  singleThreadedBlas();

  const uint32_t cin = _srcLayout.axis(1), height = _srcLayout.axis(2),
                 width = _srcLayout.axis(3);
  const uint32_t cout = _dstLayout.axis(1);
  const uint32_t n = _dstLayout.planeSize();
  // The number of weights per output channel, which is also the number of column matrix rows per
  // group: 32 inputs with a 3 x 3 kernel and group 1 give 288.
  const uint32_t k = cin * uint32_t(_p.kernelH * _p.kernelW) / uint32_t(_p.group);
  // A 1x1 kernel with stride 1 and no padding: the input is its own column matrix.
  int32_t padH = _p.padH, padW = _p.padW;
  conv_output_size(int32_t(height), padH, 1, uint32_t(_p.kernelH), _p.strideH);
  conv_output_size(int32_t(width), padW, 1, uint32_t(_p.kernelW), _p.strideW);
  const bool pointwise = _p.kernelH == 1 && _p.kernelW == 1 && _p.strideH == 1 &&
                         _p.strideW == 1 && padH == 0 && padW == 0;
  // Group 1 splits the output pixels (columns of the column matrix) into chunks: every chunk
  // computes all output channels of its pixels, so each product packs only its own part of
  // the column matrix and keeps the full height of the weights.
  // Chunks are whole multiples of 16 pixels (but the last), and at least kMinChunkColumns
  // wide: every product packs the whole weights again, which costs more than a narrow chunk
  // gains from running beside the others.
  const uint32_t columns = std::min<uint32_t>(
      n, std::max<uint32_t>(kMinChunkColumns,
                            uint32_t((div_ceil(n, taskCount()) + 15) / 16 * 16)));
  // For 56 x 56 = 3136 output pixels and 5 tasks, columns is 628 rounded up to 640: four chunks of
  // 640 and a last one of 576. With 14 x 14 = 196 pixels the minimum width exceeds n, so a single
  // product covers everything.
  if (!pointwise)
    _work->reuse(TensorLayout(_dstLayout.dataType(), _dstLayout.axis(3), _dstLayout.axis(2),
                              cin * uint32_t(_p.kernelH * _p.kernelW), 1),
                 0, kCpuContext);

  // One matrix product: a is m rows of k weights, b is k rows of columns values, and d receives m
  // rows. b and d point into matrices that are n wide, so consecutive rows lie n floats apart, not
  // columns.
  struct Product {
    uint32_t m;
    uint32_t columns;
    const float* a;
    const float* b;
    float* d;
  };
  std::vector<Product> products;
  const float* w = _weights.constDataAs<float>();
  const uint32_t g = uint32_t(_p.group);
  for (uint32_t batch = 0; batch < _srcLayout.axis(0); ++batch) {
    const float* x = in.constDataAs<float>() + uint64_t(batch) * in.batchStride();
    float* y = out.dataAs<float>() + uint64_t(batch) * out.batchStride();
    const float* col = x;
    if (!pointwise) {
      // The configured pads are passed on unresolved, because im2col resolves padding codes
      // itself.
      im2col(x, int32_t(cin), int32_t(height), int32_t(width), _p.kernelH, _p.kernelW, _p.padH,
             _p.padW, _p.strideH, _p.strideW, 1, 1, _work->dataAs<float>());
      col = _work->constDataAs<float>();
    }
    products.clear();
    if (g == 1) {
      uint32_t c0 = 0;
      // Moving the start by c0 selects a range of pixels in every row of both matrices, so the
      // chunks write disjoint columns of the output.
      for (; c0 + columns <= n; c0 += columns)
        products.push_back({cout, columns, w, col + c0, y + c0});
      if (c0 < n) products.push_back({cout, n - c0, w, col + c0, y + c0});
    } else {
      // Groups split the matrices by rows instead. With 4 inputs, 8 outputs, 2 groups and a 3 x 3
      // kernel, k is 18: the second group starts at row 18 of the column matrix and writes output
      // channels 4 to 7.
      const uint64_t wPart = _weights.layout().elementCount() / g;
      const uint64_t colPart = uint64_t(k) * n;
      const uint64_t yPart = uint64_t(cout) * n / g;
      for (uint32_t j = 0; j < g; ++j)
        products.push_back({cout / g, n, w + j * wPart, col + j * colPart, y + j * yPart});
    }
    auto multiply = [&](const Product& p) {
      // The second 1.0f makes the call add to d instead of overwriting it, which is why the output
      // was zeroed first.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(p.m), int(p.columns), int(k),
                  1.0f, p.a, int(k), p.b, int(n), 1.0f, p.d, int(n));
    };
    if (products.size() == 1) {
      multiply(products[0]);
    } else {
      tbb::task_group tasks;
      for (const Product& p : products) tasks.run([&multiply, p] { multiply(p); });
      // The next batch element overwrites the column matrix that these tasks read, so all of them
      // must finish first.
      tasks.wait();
    }
  }
  // Bias and activation come last, since the activation is not linear and needs the complete sums
  // of every batch element.
  activation(out);
}

}  // namespace zu
