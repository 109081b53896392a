/*
 * Pads a four-axis tensor with a constant value on both sides of each axis. updateLayout() checks
 * the padding counts and derives the output size, and forward() calls it for every input before it
 * writes the output in a single pass from front to back. load() and save() use the same field
 * order: source layout, padding header, pad value, padding counts.
 */
#include "zu_cnn/zu_pad_layer.h"

#include <algorithm>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

namespace {

// Two counts per axis, before and after, from the outermost axis to the innermost.
constexpr uint32_t kPaddingCounts = 8;

uint32_t* fill(uint32_t* out, uint32_t value, uint64_t count) {
  std::fill_n(out, count, value);
  return out + count;
}

}  // namespace

void PadLayer::updateLayout(const TensorLayout& src) {
  _srcLayout = src;
  // Type and count are verified before the data is read as eight int32 values.
  if (_padding.layout().dataType() != TENSOR_FIXED_32)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Unsupported data type of padding tensor");
  if (_padding.layout().elementCount() != kPaddingCounts)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid padding tensor: %u counts, %u expected.",
             _padding.layout().elementCount(), kPaddingCounts);
  const int32_t* p = _padding.constDataAs<int32_t>();
  for (uint32_t i = 0; i < kPaddingCounts; ++i)
    if (p[i] < 0) ZU_THROW(ZU_STATUS_UNSUPPORTED, "Negative padding (%d) is not supported.", p[i]);
  if (src.axisCount() != 4)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Axis index %d is out of range (axis count is %d) for non-const access", 3,
             int(src.axisCount()));
  _dstLayout = paddedLayout(src, p);
}

TensorLayout PadLayer::paddedLayout(const TensorLayout& src, const int32_t* p) {
  uint64_t extent[4];
  uint64_t bytes = Tensor::dataTypeToBytes(src.dataType());
  for (uint32_t i = 0; i < 4; ++i) {
    // Added in 64 bits, so the sum cannot wrap before the range test: an axis of 5 with padding 1
    // and 2 gives 8.
    extent[i] = uint64_t(src.axis(i)) + uint32_t(p[2 * i]) + uint32_t(p[2 * i + 1]);
    if (extent[i] > 0xffffffffu)
      ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Invalid tensor layout: padded axis %u is out of range.", i);
    bytes *= extent[i];  // at most the bound times 2^33: no wrap
    requireBoundedSize(bytes, "output");
  }
  return TensorLayout(src.dataType(), uint32_t(extent[3]), uint32_t(extent[2]),
                      uint32_t(extent[1]), uint32_t(extent[0]));
}

void PadLayer::forward(const TensorVector& src, TensorVector& dst) {
  const TensorLayout& l = inputTensor(src, 0).layout();
  Tensor& outTensor = outputTensor(dst, 0);
  // The copy below moves raw 32-bit words, so the element type matters only by its size, and
  // _padValue is a bit pattern rather than a converted number.
  requireFourByteElements(l);
  requireInputExtent(l.axisCount() >= 2 ? l.axis(1) : 0, _recordDepth);
  updateLayout(l);
  outTensor.reuse(_dstLayout, 0, kCpuContext);
  const Tensor& in = host_input(_srcCopy, *src[0]);
  Tensor& out = host_output(_dstStage, outTensor);
  out.reuse(_dstLayout, 0, kCpuContext);
  const int32_t* p = _padding.constDataAs<int32_t>();
  const uint64_t W = l.axis(3), H = l.axis(2), D = l.axis(1), N = l.axis(0);
  const uint64_t ow = _dstLayout.axis(3), oplane = ow * _dstLayout.axis(2);
  const uint64_t obatch = oplane * _dstLayout.axis(1);
  const uint32_t* x = in.constDataAs<uint32_t>();
  uint32_t* y = out.dataAs<uint32_t>();
  const uint32_t v = _padValue;
  // The nesting follows the axes, and every fill starts where the last write ended. A 2 x 2 plane
  // {a, b, c, d} with one element of padding on each side has ow = 4 and is written as 4 pad
  // values, v a b v, v c d v and 4 more, 16 in all.
  y = fill(y, v, uint64_t(p[0]) * obatch);
  for (uint64_t b = 0; b < N; ++b) {
    y = fill(y, v, uint64_t(p[2]) * oplane);
    for (uint64_t c = 0; c < D; ++c) {
      y = fill(y, v, uint64_t(p[4]) * ow);
      for (uint64_t r = 0; r < H; ++r) {
        y = fill(y, v, uint64_t(p[6]));
        y = std::copy_n(x, W, y);
        x += W;
        y = fill(y, v, uint64_t(p[7]));
      }
      y = fill(y, v, uint64_t(p[5]) * ow);
    }
    y = fill(y, v, uint64_t(p[3]) * oplane);
  }
  fill(y, v, uint64_t(p[1]) * obatch);
  flush_host_output(_dstStage);
}

void PadLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadWrapped(__FILE__, __LINE__, [&] {
    _srcLayout = readTensorHeader(stream);
    _dstLayout = _srcLayout;
    const TensorLayout padding = readTensorHeader(stream);
    // The pad value and the counts must be in the stream before anything is allocated for them.
    requireAvailable(stream, 4ull + padding.byteSize(), "padding tensor");
    _padding.reuse(padding);
  });
  requireFourByteElements(_srcLayout);
  // Kept apart from _srcLayout, which each forward overwrites, so that inputs are still checked
  // against the depth of the record.
  _recordDepth = _srcLayout.axis(1);
  _padValue = readValue<uint32_t>(stream);
  readTensorData(stream, _padding);
  // The output of the record's own source is bounded here already, for counts that a forward
  // accepts (other padding tensors are refused by the first forward).
  if (_padding.layout().dataType() == TENSOR_FIXED_32 &&
      _padding.layout().elementCount() == kPaddingCounts && _srcLayout.axisCount() == 4) {
    const int32_t* p = _padding.constDataAs<int32_t>();
    // The returned layout is dropped; the call serves for its size checks, which throw.
    if (std::all_of(p, p + kPaddingCounts, [](int32_t c) { return c >= 0; }))
      paddedLayout(_srcLayout, p);
  }
}

void PadLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeTensorHeader(stream, _padding.layout(), 1);
  writeValue<uint32_t>(stream, _padValue);
  writeTensorData(stream, _padding);
}

uint64_t PadLayer::typeId() const { return kPadLayerTypeId; }

}  // namespace zu
