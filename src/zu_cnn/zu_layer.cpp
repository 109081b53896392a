/*
 * Supplies the shared groundwork for network layers: argument checks, layout bookkeeping and the
 * reading and writing of the source layout. A layer's load starts from loadSourceLayout, which
 * sets both layouts, and its forward fetches tensors through the checked accessors. The adopt
 * helpers then make the output match the input. Failed checks throw, so callers can use the
 * returned references directly.
 */
#include "zu_cnn/zu_layer.h"

#include <utility>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

BaseLayer::BaseLayer(std::vector<std::string> srcNames, std::vector<std::string> dstNames) {
  _names.src = std::move(srcNames);
  _names.dst = std::move(dstNames);
}

// The output layout starts equal to the source; layers that change the shape must replace it. The
// name vectors arrive in the opposite order to the constructor delegated to.
BaseLayer::BaseLayer(const TensorLayout& source, std::vector<std::string> dstNames,
                     std::vector<std::string> srcNames)
    : BaseLayer(std::move(srcNames), std::move(dstNames)) {
  _srcLayout = source;
  _dstLayout = source;
}

// Reduces a layout to three loop extents: 2 x 3 x 4 x 5 becomes {2, 3, 20}, a single axis of 7
// becomes {1, 1, 7}, and no axes gives zeros, so loops over them do nothing.
BaseLayer::ChannelPlanes BaseLayer::channelPlanes(const TensorLayout& layout) {
  const uint32_t axes = layout.axisCount();
  if (axes == 0) return {0, 0, 0};
  if (axes == 1) return {1, 1, layout.elementCount()};
  return {layout.axis(0), layout.axis(1), layout.planeSize()};
}

// Describes one value per channel as a 1 x C x 1 x 1 tensor, which needs a channel axis in the
// source.
TensorLayout BaseLayer::perChannelLayout(const TensorLayout& source) {
  if (source.axisCount() < 2)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Axis index %d is out of range (axis count is %d) for non-const access", 1,
             int(source.axisCount()));
  return TensorLayout(source.dataType(), 1, 1, source.axis(1), 1);
}

void BaseLayer::readChannelWeights(IBinaryStream& stream, Tensor& weights,
                                   const TensorLayout& layout, int weightPrecision) {
  // Checked before reuse so that a truncated stream throws while the previous weights are still in
  // place.
  requireAvailable(stream, layout.byteSize(), "tensor data");
  weights.reuse(layout);
  readTensorData(stream, weights);
  if (Tensor::dataTypeToBytes(layout.dataType()) == 4)
    round_to_precision(weights.dataAs<float>(), weights.dataAs<float>(), layout.elementCount(),
                       weightPrecision);
}

// Reports a mismatch by returning false instead of throwing. Zero channels also give false, even
// if the tensor is empty.
bool BaseLayer::holdsChannelWeights(const Tensor& weights, uint32_t channels) {
  const TensorLayout& l = weights.layout();
  return l.isInitialized() && Tensor::dataTypeToBytes(l.dataType()) == 4 &&
         l.elementCount() == channels && channels != 0;
}

const Tensor& BaseLayer::inputTensor(const TensorVector& src, uint32_t port) {
  if (port >= src.size() || src[port].get() == nullptr)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Input tensor %u is missing.", port);
  const Tensor& t = *src[port];
  // A null data pointer is accepted if the layout is initialized and occupies zero bytes, so
  // callers must not dereference the data of an empty tensor.
  if (!t.layout().isInitialized() || (t.layout().byteSize() != 0 && t.constData() == nullptr))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Input tensor %u is not initialized.", port);
  return t;
}

// The layout is not checked here because callers size the output themselves afterwards.
Tensor& BaseLayer::outputTensor(TensorVector& dst, uint32_t port) {
  if (port >= dst.size() || dst[port].get() == nullptr)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Output tensor %u is missing.", port);
  return *dst[port];
}

// Tests the element width alone, so another 4-byte type passes here but not in
// requireFloatElements.
void BaseLayer::requireFourByteElements(const TensorLayout& layout) {
  if (Tensor::dataTypeToBytes(layout.dataType()) != 4)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Only 32-bit elements are supported (data type %s).",
             tensorDataTypeName(layout.dataType()));
}

void BaseLayer::requireFloatElements(const TensorLayout& layout) {
  if (layout.dataType() != TENSOR_FLOAT_32)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Only 32-bit float tensors are supported (data type %s).",
             tensorDataTypeName(layout.dataType()));
}

// The limit is inclusive: a tensor of exactly kLayerMaxTensorBytes passes.
void BaseLayer::requireBoundedSize(uint64_t bytes, const char* what) {
  if (bytes > kLayerMaxTensorBytes)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid: %s of %llu bytes exceeds the limit of %llu bytes.",
             what, static_cast<unsigned long long>(bytes),
             static_cast<unsigned long long>(kLayerMaxTensorBytes));
}

void BaseLayer::requireBoundedLayout(const TensorLayout& layout, const char* what) {
  requireBoundedSize(layout.byteSize(), what);
}

void BaseLayer::requireInputExtent(uint64_t actual, uint64_t expected) {
  if (actual != expected) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid Layouts of input tensors.");
}

// The checks run before the stored layouts change, so a rejected input leaves the layer's state as
// it was. Callers comparing the input with a loaded layout must do so first, since _srcLayout is
// overwritten here.
Tensor& BaseLayer::adoptInputLayout(const TensorVector& src, TensorVector& dst) {
  const Tensor& in = inputTensor(src, 0);
  Tensor& out = outputTensor(dst, 0);
  requireFourByteElements(in.layout());
  requireBoundedLayout(in.layout(), "output");
  _srcLayout = in.layout();
  _dstLayout = _srcLayout;
  out.reuse(_dstLayout, 0, kCpuContext);
  return out;
}

// Callers compute from source into the returned tensor, not from src into dst directly. They also
// own srcCopy and stage, which must outlive the work because those references may point into them.
Tensor& BaseLayer::adoptInputLayoutStaged(const TensorVector& src, TensorVector& dst,
                                          Tensor& srcCopy, HostOutput& stage,
                                          const Tensor*& source) {
  Tensor& out = adoptInputLayout(src, dst);
  source = &host_input(srcCopy, *src[0]);
  Tensor& target = host_output(stage, out);
  target.reuse(_dstLayout, 0, kCpuContext);
  return target;
}

void BaseLayer::loadSourceLayout(IBinaryStream& stream, const char* file, int line) {
  // The caller's file and line are passed on so that a failure is tied to the layer being loaded
  // rather than to this helper.
  loadWrapped(file, line, [&] {
    _srcLayout = readTensorHeader(stream);
    _dstLayout = _srcLayout;
  });
  requireBoundedLayout(_srcLayout, "layout of the record");
}

void BaseLayer::saveSourceLayout(IBinaryStream& stream) const {
  writeTensorHeader(stream, _srcLayout, 0);
}

}  // namespace zu
