#include "zu_cnn/zu_detection_light_head_rcnn_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zu_core/zu_exception.h"

namespace zu {

namespace {

// dst = src; a tensor without storage (no elements) only lends its layout.
void copyTensor(const Tensor& src, Tensor& dst) {
  if (src.isInitialized())
    src.copyTo(dst);
  else
    dst.reuse(src.layout());
}

// The layout of src's type with the shape, a -1 entry inferred.
TensorLayout reshapedLayout(const TensorLayout& src, const SignedShape& shape) {
  constexpr uint64_t kCap = uint64_t(1) << 32;  // above any element count
  uint64_t old_size = 1;
  for (uint32_t i = 0; i < src.axisCount(); ++i) old_size *= src.axis(i);
  int32_t unknown_idx = -1;
  uint64_t new_size = 1;
  for (uint32_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == -1) {
      if (unknown_idx != -1)
        throw Exception(nullptr, ZU_STATUS_ASSERTION, "reshape_tensor", __FILE__, __LINE__,
                        "Assertion failed: %s", "unknown_idx == -1");
      unknown_idx = static_cast<int32_t>(i);
      continue;
    }
    if (shape[i] < -1)
      throw Exception(nullptr, ZU_STATUS_ASSERTION, "reshape_tensor", __FILE__, __LINE__,
                      "Assertion failed: %s", "shape[i] >= -1");
    new_size = std::min(new_size * static_cast<uint64_t>(shape[i]), kCap);
  }
  TensorSize extents;
  for (uint32_t i = 0; i < shape.size(); ++i) extents.pushBack(static_cast<uint32_t>(shape[i]));
  if (unknown_idx != -1) {
    if (new_size == 0 || old_size % new_size != 0)
      throw Exception(nullptr, ZU_STATUS_ASSERTION, "reshape_tensor", __FILE__, __LINE__,
                      "Assertion failed: %s", "old_size % new_size == 0");
    extents[static_cast<uint32_t>(unknown_idx)] = static_cast<uint32_t>(old_size / new_size);
  } else if (old_size != new_size) {
    throw Exception(nullptr, ZU_STATUS_ASSERTION, "reshape_tensor", __FILE__, __LINE__,
                    "Assertion failed: %s", "old_size == new_size");
  }
  return TensorLayout(src.dataType(), extents);
}

PoolPtr<Tensor> reshapedCopy(const Tensor& src, const SignedShape& shape, TensorPool& pool) {
  const TensorLayout layout = reshapedLayout(src.layout(), shape);
  PoolPtr<Tensor> copy = pool.take();
  copyTensor(src, *copy);
  copy->reshape(layout);
  return copy;
}

template <typename List>
PoolPtr<Tensor> stackList(const List& src, int32_t axis, TensorPool& pool) {
  TensorList expanded;
  for (uint32_t k = 0; k < src.size(); ++k) {
    if (!src[k]) ZU_THROW(ZU_STATUS_NULL, "Failure: null tensor in the list");
    PoolPtr<Tensor> copy = pool.take();
    copyTensor(*src[k], *copy);
    tensor_expand_dims(*copy, axis);
    expanded.push_back(copy);
  }
  PoolPtr<Tensor> result = pool.take();
  tensor_concatenate(expanded, *result, static_cast<uint32_t>(axis), kCpuContext);
  return result;
}

template <typename List>
void unstackList(const Tensor& src, List& parts, TensorPool& pool) {
  tensor_split(src, parts, pool, src.axis(0), 0);
  for (uint32_t k = 0; k < static_cast<uint32_t>(parts.size()); ++k) tensor_squeeze(*parts[k], 0);
}

// The first k extents of shape, n ones, then the rest.
SignedShape expandedShape(const TensorSize& shape, uint32_t k, uint32_t n) {
  SignedShape out;
  for (uint32_t i = 0; i < k; ++i) out.pushBack(static_cast<int32_t>(shape[i]));
  for (uint32_t i = 0; i < n; ++i) out.pushBack(1);
  for (uint32_t i = k; i < shape.axisCount(); ++i) out.pushBack(static_cast<int32_t>(shape[i]));
  return out;
}

TensorSize unsignedShape(const SignedShape& shape) {
  TensorSize out;
  for (uint32_t i = 0; i < shape.size(); ++i) out.pushBack(static_cast<uint32_t>(shape[i]));
  return out;
}

}  // namespace

PoolPtr<Tensor> reshape_tensor(const PoolPtr<Tensor>& src, const SignedShape& shape, bool inPlace,
                               TensorPool& pool) {
  if (!src) ZU_THROW(ZU_STATUS_NULL, "Failure: src is null");
  if (!inPlace) return reshapedCopy(*src, shape, pool);
  src->reshape(reshapedLayout(src->layout(), shape));
  return src;
}

PoolPtr<Tensor> softmax_tensor(const Tensor& src, uint32_t axis, TensorPool& pool) {
  if (axis > 3) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: axis out of range");
  TensorSize shape = src.layout().size();
  const uint64_t n = shape[axis];  // an axis src lacks throws here
  const uint32_t type = src.layout().dataType();
  if (type != TENSOR_FLOAT_32 && type != TENSOR_FIXED_32)
    ZU_THROW(ZU_STATUS_UNSUPPORTED, "Failure: unsupported data type");
  uint64_t outer = 1, inner = 1;
  for (uint32_t i = 0; i < axis; ++i) outer *= shape[i];
  for (uint32_t i = axis + 1; i < shape.axisCount(); ++i) inner *= shape[i];

  PoolPtr<Tensor> result = pool.take();
  result->reuse(src.layout());
  const float* ps = src.constDataAs<float>();
  float* pd = result->dataAs<float>();
  if (n == 0) return result;  // nothing along the axis
  for (uint64_t o = 0; o < outer; ++o)
    for (uint64_t j = 0; j < inner; ++j) {
      const uint64_t first = o * n * inner + j;
      float top = -INFINITY;
      for (uint64_t k = 0; k < n; ++k) top = std::fmax(top, ps[first + k * inner]);
      if (!std::isfinite(top)) top = 0.0f;  // all NaN or infinite: nothing to shift by
      for (uint64_t k = 0; k < n; ++k) {
        const float shifted = ps[first + k * inner] - top;
        pd[first + k * inner] = static_cast<float>(std::exp(static_cast<double>(shifted)));
      }
      // The sum from the last element back to the first.
      float sum = pd[first + (n - 1) * inner];
      for (uint64_t k = n - 1; k-- > 0;) sum = sum + pd[first + k * inner];
      for (uint64_t k = 0; k < n; ++k) pd[first + k * inner] = pd[first + k * inner] / sum;
    }
  return result;
}

PoolPtr<Tensor> stack_tensors(const TensorVector& src, int32_t axis, TensorPool& pool) {
  return stackList(src, axis, pool);
}
PoolPtr<Tensor> stack_tensors(const TensorList& src, int32_t axis, TensorPool& pool) {
  return stackList(src, axis, pool);
}

void unstack_tensor(const Tensor& src, TensorVector& parts, TensorPool& pool) {
  unstackList(src, parts, pool);
}
void unstack_tensor(const Tensor& src, TensorList& parts, TensorPool& pool) {
  unstackList(src, parts, pool);
}

void meshgrid(const Tensor& x, const Tensor& y, Tensor& xGrid, Tensor& yGrid, TensorPool& pool) {
  const TensorSize& xs = x.layout().size();
  const TensorSize& ys = y.layout().size();
  const SignedShape xExpanded = expandedShape(xs, 0, ys.axisCount());
  const SignedShape yExpanded = expandedShape(ys, ys.axisCount(), xs.axisCount());
  const PoolPtr<Tensor> xr = reshapedCopy(x, xExpanded, pool);
  const PoolPtr<Tensor> yr = reshapedCopy(y, yExpanded, pool);
  tensor_tile(*xr, xGrid, pool, unsignedShape(yExpanded));
  tensor_tile(*yr, yGrid, pool, unsignedShape(xExpanded));
}

void clip_to_window(const Tensor& boxes, const std::array<float, 4>& window, Tensor& clipped,
                    Tensor& mask, TensorPool& pool) {
  const TensorLayout boxesLayout = boxes.layout();  // clipped or mask may be boxes
  SignedShape rowsOfFour;
  rowsOfFour.pushBack(-1);
  rowsOfFour.pushBack(4);
  const PoolPtr<Tensor> rows = reshapedCopy(boxes, rowsOfFour, pool);
  TensorVector columns;  // ymin, xmin, ymax, xmax
  tensor_split(*rows, columns, pool, 4, 1);
  const float lower[4] = {window[0], window[1], window[0], window[1]};
  const float upper[4] = {window[2], window[3], window[2], window[3]};
  for (uint32_t c = 0; c < 4; ++c) {
    tensor_min(*columns[c], upper[c]);
    tensor_max(*columns[c], lower[c]);
  }
  const PoolPtr<Tensor> height = pool.take();
  const PoolPtr<Tensor> width = pool.take();
  tensor_sub(*columns[2], *columns[0], *height);
  tensor_sub(*columns[3], *columns[1], *width);
  tensor_mul(*height, *width, *height);  // the area
  tensor_cmp_gt(*height, 0.0f, mask);
  for (uint32_t c = 0; c < 4; ++c) tensor_applymask(*columns[c], mask);
  tensor_concatenate(columns, clipped, 1, kCpuContext);
  clipped.reshape(boxesLayout);
}

PoolPtr<Tensor> tensor_from_vector(const std::vector<float>& values, TensorPool& pool) {
  if (values.size() > UINT32_MAX)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Failure: too many values for one tensor");
  PoolPtr<Tensor> t = pool.take();
  t->reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{static_cast<uint32_t>(values.size())}));
  if (!values.empty()) std::memcpy(t->data(), values.data(), values.size() * sizeof(float));
  return t;
}

}  // namespace zu
