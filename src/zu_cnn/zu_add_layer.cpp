/*
 * Adds two tensors element by element, repeating the one with fewer axes over the larger where
 * their axis counts differ. Each forward derives the layouts anew from its inputs through
 * updateLayout, brings both inputs to host tensors, lets broadcast expand the smaller one if
 * needed, and flushes the sum to the output. The axis setting matters only for unequal axis counts
 * and is saved after the source layout.
 */
#include "zu_cnn/zu_add_layer.h"

#include <utility>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"
#include "zu_cnn/zu_tensor_primitives.h"

namespace zu {

AddLayer::AddLayer(const TensorLayout& source, int32_t axis, std::vector<std::string> dstNames,
                   std::vector<std::string> srcNames)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)), _axis(axis) {}

// With equal axis counts the layouts must match and _axis is not looked at. Otherwise _axis is the
// position in the larger layout where the smaller one's last axis lands.
void AddLayer::updateLayout(const TensorLayout& a, const TensorLayout& b) {
  if (a.axisCount() == b.axisCount()) {
    if (!a.matches(b)) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid Layouts of input tensors.");
    _srcLayout = b;
  } else {
    const TensorLayout& small = a.axisCount() < b.axisCount() ? a : b;
    const TensorLayout& large = a.axisCount() < b.axisCount() ? b : a;
    // The lower bound keeps first from going negative and the upper one keeps the last compared
    // axis inside the larger layout.
    if (_axis < int32_t(small.axisCount()) - 1 || _axis >= int32_t(large.axisCount()))
      ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid axes:%d.", _axis);
    // The smaller input must fit the larger where it is placed: same data type,
    // and at every position either the larger one's extent or 1 (repeated).
    bool fits = small.dataType() == large.dataType();
    // A small {64} with _axis 1 against {8, 64, 7, 7} gives first = 1 - 1 + 1 = 1, so 64 is
    // compared with 64.
    const int32_t first = _axis - int32_t(small.axisCount()) + 1;
    for (uint32_t i = 0; fits && i < small.axisCount(); ++i) {
      const uint32_t e = small.axis(i);
      fits = e == 1 || e == large.axis(uint32_t(first) + i);
    }
    if (!fits) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid Layouts of input tensors.");
    _srcLayout = large;
  }
  _dstLayout = _srcLayout;
}

// Pads the small layout with ones to the larger axis count, then tiles it. For {64} at axis 1 of
// {8, 64, 7, 7}, aligned is {1, 64, 1, 1} and multiples is {8, 1, 7, 7}.
void AddLayer::broadcast(const Tensor& small, const TensorLayout& large, Tensor& result) {
  const uint32_t axes = large.axisCount();
  const uint32_t first = uint32_t(_axis - int32_t(small.layout().axisCount()) + 1);
  TensorSize aligned, multiples;
  for (uint32_t i = 0; i < axes; ++i) {
    const bool inside = i >= first && i < first + small.layout().axisCount();
    const uint32_t e = inside ? small.layout().axis(i - first) : 1;
    aligned.pushBack(e);
    multiples.pushBack(e == 1 ? large.axis(i) : 1);
  }
  // The reshape is done on a pooled copy so the caller's input keeps its own layout; padding with
  // ones leaves the element count unchanged.
  PoolPtr<Tensor> view = _pool.take();
  small.copyTo(*view);
  view->reshape(TensorLayout(small.layout().dataType(), aligned));
  tensor_tile(*view, result, _pool, multiples);
}

void AddLayer::forward(const TensorVector& src, TensorVector& dst) {
  if (src.size() != 2) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Number of input tensors must be 2.");
  Tensor& a = const_cast<Tensor&>(inputTensor(src, 0));
  Tensor& b = const_cast<Tensor&>(inputTensor(src, 1));
  Tensor& out = outputTensor(dst, 0);
  updateLayout(a.layout(), b.layout());
  requireFourByteElements(_srcLayout);

  Tensor& x = host_input(_srcCopy[0], a);
  Tensor& y = host_input(_srcCopy[1], b);
  Tensor& target = host_output(_dstStage, out);
  // Depends on updateLayout having set _dstLayout for these inputs.
  target.reuse(_dstLayout);
  if (x.layout().axisCount() == y.layout().axisCount()) {
    tensor_add(x, y, target);
  } else {
    const bool xSmall = x.layout().axisCount() < y.layout().axisCount();
    const Tensor& large = xSmall ? y : x;
    PoolPtr<Tensor> repeated = _pool.take();
    broadcast(xSmall ? x : y, large.layout(), *repeated);
    // The larger tensor goes first whichever input it was; addition gives the same sum either way.
    tensor_add(large, *repeated, target);
  }
  flush_host_output(_dstStage);
}

void AddLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  _axis = readValue<int32_t>(stream);
}

void AddLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<int32_t>(stream, _axis);
}

uint64_t AddLayer::typeId() const { return kAddLayerTypeId; }

}  // namespace zu
