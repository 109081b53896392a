/*
 * Gives the input's elements a new shape without changing their order. The channel, height and
 * width of the output come from the constructor or the record, while the batch follows each input.
 */
#include "zu_cnn/zu_reshape_layer.h"

#include <utility>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zu {

ReshapeLayer::ReshapeLayer(const TensorLayout& source, const TensorLayout& destination,
                           std::vector<std::string> dstNames, std::vector<std::string> srcNames)
    : BaseLayer(std::move(srcNames), std::move(dstNames)) {
  _srcLayout = source;
  _dstLayout = destination;
}

void ReshapeLayer::forward(const TensorVector& src, TensorVector& dst) {
  Tensor& in = const_cast<Tensor&>(inputTensor(src, 0));
  Tensor& out = outputTensor(dst, 0);
  _srcLayout = in.layout();
  // The axes up to index 3 are read below, so a destination of any other rank is refused first.
  if (_dstLayout.axisCount() != 4)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Axis index %d is out of range (axis count is %d) for non-const access", 3,
             int(_dstLayout.axisCount()));
  const uint32_t batch = in.layout().axisCount() == 0 ? 1 : in.layout().axis(0);
  // Replaces just the batch: a recorded [1, 2, 3, 4] and an input of 5 images give [5, 2, 3, 4].
  // The constructor takes the extents innermost first.
  _dstLayout = TensorLayout(_dstLayout.dataType(), _dstLayout.axis(3), _dstLayout.axis(2),
                            _dstLayout.axis(1), batch);
  Tensor& source = host_input(_srcCopy, in);
  Tensor& target = host_output(_dstStage, out);
  // The elements are copied first and the copy is then given the new shape, so the input tensor
  // keeps its own layout.
  source.copyTo(target);
  target.reshape(_dstLayout);
  flush_host_output(_dstStage);
}

void ReshapeLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadWrapped(__FILE__, __LINE__, [&] {
    _srcLayout = readTensorHeader(stream);
    _dstLayout = readTensorHeader(stream);
  });
  // Both layouts come from the stream, so their sizes are bounded before forward can use them.
  requireBoundedLayout(_srcLayout, "layout of the record");
  requireBoundedLayout(_dstLayout, "output");
}

void ReshapeLayer::save(IBinaryStream& stream) const {
  writeTensorHeader(stream, _srcLayout, 0);
  writeTensorHeader(stream, _dstLayout, 0);
}

uint64_t ReshapeLayer::typeId() const { return kReshapeLayerTypeId; }

}  // namespace zu
