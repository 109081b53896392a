/*
 * Runs a two-stage object detector on named feature maps. forward matches input ports to required
 * names and calls postprocess_box_classifier, which drives the rest: predict_first_stage gives
 * clipped anchors, encodings and objectness, a first suppression reduces them to 300 proposal rows
 * per image, predict_box_classifier crops and classifies those, and a second suppression yields
 * classes, scores and boxes. Intermediate tensors come from one TensorPool and travel between
 * stages by name in a TensorTable. Convolutions are built from the weights on first use and
 * cached, so replacing weights must also empty that cache. Boxes are rows of ymin, xmin, ymax,
 * xmax.
 */
#include "zu_cnn/zu_detection_light_head_rcnn_layer.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_non_max_suppression.h"
#include "zu_cnn/zu_tensor_header.h"
#include "zu_core/zu_container.h"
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
  // Each extent is below 2^31, so a product held at 2^32 or less still fits in 64 bits after the
  // next multiplication. An oversized shape therefore ends as a size mismatch and cannot wrap
  // round to a matching count.
  constexpr uint64_t kCap = uint64_t(1) << 32;  // above any element count
  uint64_t old_size = 1;
  for (uint32_t i = 0; i < src.axisCount(); ++i) old_size *= src.axis(i);
  int32_t unknown_idx = -1;
  uint64_t new_size = 1;
  for (uint32_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == -1) {
      // Two unknown extents would have no unique solution, so only one -1 is accepted.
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
  // A -1 entry becomes a huge unsigned value here; the division below overwrites it before the
  // layout is built.
  for (uint32_t i = 0; i < shape.size(); ++i) extents.pushBack(static_cast<uint32_t>(shape[i]));
  if (unknown_idx != -1) {
    // The known extents must divide the element count. Reshaping [2, 6] to {3, -1} gives 12 / 3 =
    // 4, while {5, -1} is refused. A zero among the known extents is refused too, because the
    // missing one could then be anything; this test also guards the modulo against zero.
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

// Works out the new layout before taking a tensor from the pool, so a shape that does not fit
// throws before anything is copied. src keeps its own shape, which matters because tensors are
// shared between tables.
PoolPtr<Tensor> reshapedCopy(const Tensor& src, const SignedShape& shape, TensorPool& pool) {
  const TensorLayout layout = reshapedLayout(src.layout(), shape);
  PoolPtr<Tensor> copy = pool.take();
  copyTensor(src, *copy);
  copy->reshape(layout);
  return copy;
}

// Adds a new axis of extent 1 to a copy of each tensor and joins the copies along it, so the
// caller's tensors keep their shapes. Nine tensors of [300, 1, 180] stacked on axis 0 become [9,
// 300, 1, 180]. A null entry throws.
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

// Reverses a stack on axis 0: the split leaves each part with a leading extent of 1, which the
// squeeze then removes. A [9, 300] tensor gives nine parts of [300].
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

// Meant for shapes without a -1 entry, which would turn into a huge extent here.
TensorSize unsignedShape(const SignedShape& shape) {
  TensorSize out;
  for (uint32_t i = 0; i < shape.size(); ++i) out.pushBack(static_cast<uint32_t>(shape[i]));
  return out;
}

}  // namespace

// With inPlace the tensor itself changes shape, so every holder of the same pointer sees the new
// layout, and the returned pointer is src. Without it src is left alone and a pool copy is
// returned. Callers in this file reshape in place only tensors they have just produced.
PoolPtr<Tensor> reshape_tensor(const PoolPtr<Tensor>& src, const SignedShape& shape, bool inPlace,
                               TensorPool& pool) {
  if (!src) ZU_THROW(ZU_STATUS_NULL, "Failure: src is null");
  if (!inPlace) return reshapedCopy(*src, shape, pool);
  src->reshape(reshapedLayout(src->layout(), shape));
  return src;
}

// Normalises each lane along the axis by itself. The tensor is treated as outer blocks of n *
// inner values, and the members of a lane lie inner values apart. For shape [2, 3, 4] and axis 1,
// outer is 2, n is 3 and inner is 4, so the lane o = 1, j = 2 starts at 1 * 3 * 4 + 2 = 14 and
// visits 14, 18 and 22.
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
  // Besides saving work, this return protects the code below, where n - 1 is unsigned and would
  // wrap for n = 0.
  if (n == 0) return result;  // nothing along the axis
  for (uint64_t o = 0; o < outer; ++o)
    for (uint64_t j = 0; j < inner; ++j) {
      const uint64_t first = o * n * inner + j;
      float top = -INFINITY;
      // fmax passes over a NaN when its other argument is a number, so one NaN does not become the
      // shift for the whole lane.
      for (uint64_t k = 0; k < n; ++k) top = std::fmax(top, ps[first + k * inner]);
      if (!std::isfinite(top)) top = 0.0f;  // all NaN or infinite: nothing to shift by
      for (uint64_t k = 0; k < n; ++k) {
        // Shifting by the largest value keeps the exponentials at 1 or less without changing the
        // ratios. Logits 1000 and 1001 would overflow a float directly; shifted they are -1 and 0,
        // whose exponentials 0.368 and 1 give about 0.269 and 0.731.
        const float shifted = ps[first + k * inner] - top;
        pd[first + k * inner] = static_cast<float>(std::exp(static_cast<double>(shifted)));
      }
      // The sum from the last element back to the first.
      float sum = pd[first + (n - 1) * inner];
      // The test reads k before decrementing it, so the unsigned counter stops after index 0, and
      // a lane of one element skips the loop. Float addition depends on order, so summing the
      // other way can change the last bits of the result.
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

// Gives both grids the shape of y followed by the shape of x. x gets leading ones and is repeated
// over y's extents; y gets trailing ones and is repeated over x's. With x of [3] and y of [2], x
// becomes [1, 3] tiled by [2, 1], y becomes [2, 1] tiled by [1, 3], and both grids are [2, 3].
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

// Limits each edge of each box to the window, given as ymin, xmin, ymax, xmax, and masks the boxes
// that have no area left. Rows are neither dropped nor moved, so a box keeps its index and stays
// aligned with scores or encodings held elsewhere.
void clip_to_window(const Tensor& boxes, const std::array<float, 4>& window, Tensor& clipped,
                    Tensor& mask, TensorPool& pool) {
  const TensorLayout boxesLayout = boxes.layout();  // clipped or mask may be boxes
  SignedShape rowsOfFour;
  rowsOfFour.pushBack(-1);
  rowsOfFour.pushBack(4);
  // All work is done on this copy, because the outputs may be the same tensor as the input and
  // mask is written before clipped is.
  const PoolPtr<Tensor> rows = reshapedCopy(boxes, rowsOfFour, pool);
  TensorVector columns;  // ymin, xmin, ymax, xmax
  tensor_split(*rows, columns, pool, 4, 1);
  const float lower[4] = {window[0], window[1], window[0], window[1]};
  const float upper[4] = {window[2], window[3], window[2], window[3]};
  // Window [0, 0, 600, 1000] turns the box [-16, 0, 48, 64] into [0, 0, 48, 64]. A box wholly
  // above it, such as [-50, 10, -5, 40], gets 0 for both ymin and ymax, so its area is 0 and the
  // mask below catches it.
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
  // The concatenated columns form [rows, 4]; the saved layout restores leading axes such as [B,
  // rows, 4].
  clipped.reshape(boxesLayout);
}

PoolPtr<Tensor> tensor_from_vector(const std::vector<float>& values, TensorPool& pool) {
  // Tensor extents are 32 bits wide, so a longer vector would lose its upper bits in the cast
  // below.
  if (values.size() > UINT32_MAX)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Failure: too many values for one tensor");
  PoolPtr<Tensor> t = pool.take();
  t->reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{static_cast<uint32_t>(values.size())}));
  // An empty vector may hand out a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!values.empty()) std::memcpy(t->data(), values.data(), values.size() * sizeof(float));
  return t;
}

// ---------------------------------------------------------------------------------------------
// Tables and building blocks

namespace {

// These names are both the search strings that forward looks for in the port names and the keys
// under which the stages fetch their inputs, so the two uses have to stay the same string.
const char kPreprocessedInput[] = "Preprocessor/sub";
const char kFirstStageFeatures[] =
    "FirstStageFeatureExtractor/resnet_v1_50/resnet_v1_50/block3/unit_6/bottleneck_v1/Relu";
const char kSecondStageFeatures[] =
    "SecondStageFeatureExtractor/resnet_v1_50/block4/unit_3/bottleneck_v1/Relu";

// Built when the library is loaded, only read afterwards.
const std::vector<std::string> kRequiredInputs = {kPreprocessedInput, kFirstStageFeatures,
                                                  kSecondStageFeatures};

// Ten weight and bias pairs: seven for convolutions, with weights of four axes, and the last three
// for matrix products, with weights of two. buildConvolution forms its keys by adding "/weights:0"
// and "/biases:0" to a layer name, so the entries for convolutions must keep that pattern.
const std::vector<std::string> kRequiredWeights = {
    "Conv/weights:0",
    "Conv/biases:0",
    "FirstStageBoxPredictor/BoxEncodingPredictor/weights:0",
    "FirstStageBoxPredictor/BoxEncodingPredictor/biases:0",
    "FirstStageBoxPredictor/ClassPredictor/weights:0",
    "FirstStageBoxPredictor/ClassPredictor/biases:0",
    "SecondStageBoxPredictor/s11/weights:0",
    "SecondStageBoxPredictor/s11/biases:0",
    "SecondStageBoxPredictor/s12/weights:0",
    "SecondStageBoxPredictor/s12/biases:0",
    "SecondStageBoxPredictor/s21/weights:0",
    "SecondStageBoxPredictor/s21/biases:0",
    "SecondStageBoxPredictor/s22/weights:0",
    "SecondStageBoxPredictor/s22/biases:0",
    "SecondStageBoxPredictor/fully_connected/weights:0",
    "SecondStageBoxPredictor/fully_connected/biases:0",
    "SecondStageBoxPredictor/fully_connected_1/weights:0",
    "SecondStageBoxPredictor/fully_connected_1/biases:0",
    "SecondStageBoxPredictor/ClassPredictor/weights:0",
    "SecondStageBoxPredictor/ClassPredictor/biases:0",
};

// The products run on the calling thread, like the convolution layer's.
void singleThreadedBlas() {
  // The thread count is a setting of the whole process, so it affects other users of OpenBLAS too.
  // call_once makes concurrent first calls wait until it has been set.
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

[[noreturn]] void missingWeight(const std::string& name, const char* function) {
  throw Exception(nullptr, ZU_STATUS_NO_DATA, function, __FILE__, __LINE__,
                  "Not found weight named:%s", name.c_str());
}

// A null entry counts as missing. The returned reference points into the tensor held by the table,
// so it is valid only while that entry stays in place.
const Tensor& weightOf(const TensorTable& weights, const std::string& name,
                       const char* function) {
  const auto it = weights.find(name);
  if (it == weights.end() || !it->second) missingWeight(name, function);
  return *it->second;
}

const PoolPtr<Tensor>& inputOf(const TensorTable& inputs, const char* name,
                               const char* function) {
  const auto it = inputs.find(name);
  if (it == inputs.end() || !it->second)
    throw Exception(nullptr, ZU_STATUS_NO_DATA, function, __FILE__, __LINE__,
                    "Not found input named:%s", name);
  return it->second;
}

// Extent i of a layout, a missing axis refused with the tensor's own axis message.
uint32_t extentOf(const TensorLayout& layout, uint32_t i) {
  TensorSize size = layout.size();
  return size[i];
}

// Takes 64-bit extents so that a computed product can be range-checked before it is narrowed. -1
// is let through because reshape_tensor reads it as the extent to infer.
SignedShape shapeOf(std::initializer_list<int64_t> extents) {
  SignedShape s;
  for (int64_t e : extents) {
    if (e > INT32_MAX || e < -1)
      ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Failure: extent %lld out of range", (long long)e);
    s.pushBack(static_cast<int32_t>(e));
  }
  return s;
}

void requireFloatTensor(const TensorLayout& layout, const char* what, const std::string& name) {
  if (layout.dataType() != TENSOR_FLOAT_32)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: %s of %s are not float", what, name.c_str());
}

// The convolution `name` for an input like input, its weights transposed into place.
SharedPtr<ConvolutionLayer> buildConvolution(const Tensor& input, const std::string& name,
                                             const TensorTable& weights, TensorPool& pool) {
  const Tensor& w = weightOf(weights, name + "/weights:0", "apply_conv2d");
  const Tensor& b = weightOf(weights, name + "/biases:0", "apply_conv2d");
  const TensorLayout& in = input.layout();
  if (in.axisCount() != 4)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE,
             "Axis index %d is out of range (axis count is %d) for non-const access", 3,
             int(in.axisCount()));
  const TensorLayout& wl = w.layout();
  const TensorLayout& bl = b.layout();
  requireFloatTensor(wl, "weights", name);
  requireFloatTensor(bl, "biases", name);
  // [kh, kw, in, out] with in the input's channels, and one bias per output channel.
  if (wl.axisCount() != 4 || wl.axis(2) != in.axis(1))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Failure: weights of %s do not fit an input of %u channels", name.c_str(),
             in.axis(1));
  if (bl.axisCount() != 1 || bl.axis(0) != wl.axis(3))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: biases of %s do not fit %u output channels",
             name.c_str(), wl.axis(3));
  if (wl.axis(0) > 128 || wl.axis(1) > 128)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Failure: kernel of %s is out of range", name.c_str());

  // The layer takes its channel count and layout from this first input, and its output channels
  // and kernel size from the weights.
  SharedPtr<ConvolutionLayer> conv = SharedPtr<ConvolutionLayer>::create(
      in, wl.axis(3), int32_t(wl.axis(0)), int32_t(wl.axis(1)), CNN_PADDING_SAME,
      CNN_PADDING_SAME, 1, 1, 1, true, CNN_ACTIVATION_NONE, 0.0f, std::vector<std::string>{},
      std::vector<std::string>{});
  PoolPtr<Tensor> transposed = pool.take();
  // The weights are stored with the kernel axes first, while the layer keeps output channels
  // first. A [3, 3, 1024, 512] tensor becomes [512, 1024, 3, 3], so a plain byte copy afterwards
  // puts each value in its place.
  tensor_transpose(w, *transposed, TensorSize{3, 2, 0, 1});  // [out, in, kh, kw]
  // The copies below go by byte count, so the layer's own storage must have exactly the size of
  // the source.
  ZU_ASSERT(conv->weights().layout().byteSize() == transposed->layout().byteSize());
  ZU_ASSERT(conv->bias().layout().byteSize() == bl.byteSize());
  if (bl.byteSize() != 0) std::memcpy(conv->bias().data(), b.constData(), bl.byteSize());
  if (wl.byteSize() != 0)
    std::memcpy(conv->weights().data(), transposed->constData(), wl.byteSize());
  return conv;
}

void productAssert(bool ok, const char* condition) {
  if (!ok)
    throw Exception(nullptr, ZU_STATUS_ASSERTION, "tensor_dotprod_2d_2d_with_bias", __FILE__,
                    __LINE__, "Assertion failed: %s", condition);
}

}  // namespace

const std::vector<std::string>& lightHeadRequiredInputs() { return kRequiredInputs; }
const std::vector<std::string>& lightHeadRequiredWeights() { return kRequiredWeights; }

// Builds the convolution on the first call for a name and reuses it afterwards. Weight lookups and
// shape checks therefore happen only on building, and changed weights have no effect until the
// cached entry is removed. The result is a fresh pool tensor, channels first, or channels last on
// request.
PoolPtr<Tensor> apply_conv2d(const PoolPtr<Tensor>& input, const std::string& name,
                             const TensorTable& weights, ConvolutionTable& convs,
                             TensorPool& pool, const DeviceContext& context,
                             uint32_t deviceIndex, bool toChannelLast) {
  if (!input) ZU_THROW(ZU_STATUS_NULL, "Failure: input is null");
  // Indexing creates an empty entry. If building throws, the entry stays empty and the next call
  // tries again.
  SharedPtr<ConvolutionLayer>& conv = convs[name];
  if (!conv) conv = buildConvolution(*input, name, weights, pool);
  TensorVector src, dst;
  src.pushBack(input);
  dst.pushBack(pool.take());
  // Set on each call, since a cached layer may have last run with another device.
  conv->setDevice(context, deviceIndex);
  conv->forward(src, dst);
  if (!toChannelLast) return dst[0];
  PoolPtr<Tensor> nhwc = pool.take();
  tensor_transpose(*dst[0], *nhwc, TensorSize{0, 2, 3, 1});
  return nhwc;
}

// Computes input * weight + bias for an [M, K] input, a [K, N] weight and a bias of N values,
// giving [M, N]. Shapes are checked first because the BLAS call sees only raw pointers and sizes.
PoolPtr<Tensor> tensor_dotprod_2d_2d_with_bias(const Tensor& input, const Tensor& weight,
                                               const Tensor& bias, TensorPool& pool) {
  const TensorLayout& il = input.layout();
  const TensorLayout& wl = weight.layout();
  const TensorLayout& bl = bias.layout();
  productAssert(il.axisCount() == 2, "input->layout().size().axisCount() == 2");
  productAssert(wl.axisCount() == 2, "weight->layout().size().axisCount() == 2");
  const uint32_t middle_dim = il.axis(1);
  productAssert(middle_dim == wl.axis(0), "middle_dim == weight->layout().size().dimensions[0]");
  productAssert(bl.axisCount() == 1, "bias->layout().size().axisCount() == 1");
  productAssert(bl.axis(0) == wl.axis(1),
                "bias->layout().size().dimensions[0] == weight->layout().size().dimensions[1]");
  for (const TensorLayout* l : {&il, &wl, &bl})
    if (l->dataType() != TENSOR_FLOAT_32)
      throw Exception(nullptr, ZU_STATUS_UNSUPPORTED, "tensor_dotprod_2d_2d_with_bias",
                      __FILE__, __LINE__, "Failure: unsupported data type");
  const uint32_t M = il.axis(0), K = middle_dim, N = wl.axis(1);

  PoolPtr<Tensor> product = pool.take();
  product->reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{M, N}));
  // The product below is added to what d already holds, as its last scale factor is 1, so
  // leftovers in a reused pool tensor would end up in the result.
  if (product->layout().byteSize() != 0) product->setZero();
  float* d = product->dataAs<float>();
  // An empty product is skipped. With K = 0 and rows present, the zeroed result remains and each
  // row becomes just the bias.
  if (M != 0 && N != 0 && K != 0) {
    singleThreadedBlas();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(M), int(N), int(K), 1.0f,
                input.constDataAs<float>(), int(K), weight.constDataAs<float>(), int(N), 1.0f, d,
                int(N));
  }
  const float* b = bias.constDataAs<float>();
  for (uint64_t i = 0; i < M; ++i)
    for (uint64_t j = 0; j < N; ++j) d[i * N + j] = d[i * N + j] + b[j];
  return product;
}

// ---------------------------------------------------------------------------------------------
// First stage

GridAnchorGenerator makeGridAnchorGenerator(TensorPool& pool) {
  GridAnchorGenerator g;
  g.scales = tensor_from_vector({0.25f, 0.5f, 1.0f, 2.0f}, pool);
  g.aspectRatios = tensor_from_vector({0.5f, 1.0f, 2.0f}, pool);
  g.baseSize[0] = g.baseSize[1] = 256.0f;
  g.stride[0] = g.stride[1] = 16.0f;
  g.offset[0] = g.offset[1] = 0.0f;
  // Must equal the number of scales times the number of aspect ratios above, because
  // predict_first_stage sizes its reshapes by this figure while generate_grid_anchors counts the
  // two lists.
  g.anchorsPerCell = 4 * 3;
  // Only a pointer is kept, so the pool has to outlive the generator.
  g.pool = &pool;
  return g;
}

// Places the same set of boxes at each grid cell, in the order row, column, aspect ratio, scale.
// This order is a contract: row i of the result belongs to row i of the reshaped predictions. With
// 12 anchors per cell, the anchor for ratio r and scale k is at (row * columns + column) * 12 + r
// * 4 + k.
PoolPtr<Tensor> generate_grid_anchors(const GridAnchorGenerator& generator,
                                      const TensorSize& size) {
  TensorSize s = size;
  const uint32_t rows = s[0], columns = s[1];
  const uint32_t scaleCount = generator.scales->layout().elementCount();
  const uint32_t ratioCount = generator.aspectRatios->layout().elementCount();
  const uint64_t count = uint64_t(rows) * columns * scaleCount * ratioCount;
  // Checked in 64 bits before count is narrowed to an extent; the factor 4 stands for the four
  // coordinates of each anchor.
  if (count * 4 > kTensorMaxElements)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Failure: too many anchors (%llu)", (unsigned long long)count);
  const float* scales = generator.scales->constDataAs<float>();
  const float* ratios = generator.aspectRatios->constDataAs<float>();
  // Sizes of the anchors of one cell, the aspect ratio varying slowest.
  std::vector<float> heights, widths;
  for (uint32_t r = 0; r < ratioCount; ++r) {
    // Dividing the height and multiplying the width by the same root keeps the area fixed while
    // width / height equals the ratio. Scale 1 with ratio 2 gives about 181 by 362, the same area
    // as 256 by 256.
    const float root = std::sqrt(ratios[r]);
    for (uint32_t k = 0; k < scaleCount; ++k) {
      heights.push_back(scales[k] / root * generator.baseSize[0]);
      widths.push_back(scales[k] * root * generator.baseSize[1]);
    }
  }
  PoolPtr<Tensor> anchors = generator.pool->take();
  anchors->reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{uint32_t(count), 4}));
  float* out = anchors->dataAs<float>();
  for (uint32_t row = 0; row < rows; ++row) {
    const float cy = static_cast<float>(row) * generator.stride[0] + generator.offset[0];
    for (uint32_t column = 0; column < columns; ++column) {
      const float cx = static_cast<float>(column) * generator.stride[1] + generator.offset[1];
      for (size_t k = 0; k < heights.size(); ++k, out += 4) {
        const float halfH = heights[k] * 0.5f, halfW = widths[k] * 0.5f;
        // For scale 0.25 and ratio 1 the anchor is 64 by 64. At row 1, column 2 the centre is (16,
        // 32), so the box is [-16, 0, 48, 64]. Boxes may reach outside the image at this point;
        // predict_first_stage clips them.
        out[0] = cy - halfH;
        out[1] = cx - halfW;
        out[2] = cy + halfH;
        out[3] = cx + halfW;
      }
    }
  }
  return anchors;
}

// Runs the shared convolution and the two predictors on top of it, then reshapes their outputs to
// one row per anchor. The results go into stage under fixed names that postprocess_box_classifier
// looks up, and inputSize receives the image layout, whose axes 2 and 3 are height and width.
void predict_first_stage(const TensorTable& inputs, const TensorTable& weights,
                         ConvolutionTable& convs, TensorTable& stage, TensorSize& inputSize,
                         TensorPool& pool, const DeviceContext& context, uint32_t deviceIndex) {
  const GridAnchorGenerator generator = makeGridAnchorGenerator(pool);
  const PoolPtr<Tensor>& features = inputOf(inputs, kFirstStageFeatures, __func__);
  const PoolPtr<Tensor>& image = inputOf(inputs, kPreprocessedInput, __func__);

  const PoolPtr<Tensor> shared =
      apply_conv2d(features, "Conv", weights, convs, pool, context, deviceIndex, false);
  // The anchors follow the grid of the input features, while anchorCount below follows the
  // convolved map. Both must have the same height and width, or decode_box_encodings refuses the
  // pair.
  const PoolPtr<Tensor> anchors =
      generate_grid_anchors(generator, TensorSize{features->axis(2), features->axis(3)});
  const PoolPtr<Tensor> relu6 = pool.take();
  relu6->reuse(shared->layout());
  bounded_relu(shared->constDataAs<float>(), relu6->dataAs<float>(), 6.0f,
               shared->layout().elementCount());
  const PoolPtr<Tensor> encodings =
      apply_conv2d(relu6, "FirstStageBoxPredictor/BoxEncodingPredictor", weights, convs, pool,
                   context, deviceIndex, true);
  const PoolPtr<Tensor> objectness = apply_conv2d(
      relu6, "FirstStageBoxPredictor/ClassPredictor", weights, convs, pool, context, deviceIndex,
      true);

  const TensorLayout& rl = relu6->layout();
  const uint32_t batch = extentOf(rl, 0);
  // Widened to 64 bits before multiplying; shapeOf then refuses a count that does not fit an
  // extent. A 38 by 63 map gives 38 * 63 * 12 = 28728 anchors.
  const uint64_t anchorCount =
      uint64_t(extentOf(rl, 3)) * extentOf(rl, 2) * generator.anchorsPerCell;
  // Channels are already last, so a cell's 48 values fall into 12 consecutive rows of 4, matching
  // the anchor order. The axis of extent 1 is removed again straight after, leaving [B, A, 4].
  reshape_tensor(encodings, shapeOf({batch, int64_t(anchorCount), 1, 4}), true, pool);
  tensor_squeeze(*encodings, 2);
  reshape_tensor(objectness, shapeOf({batch, int64_t(anchorCount), 2}), true, pool);

  const TensorLayout& il = image->layout();
  const float height = static_cast<float>(extentOf(il, 2));
  const float width = static_cast<float>(extentOf(il, 3));
  const PoolPtr<Tensor> clipped = pool.take();
  const PoolPtr<Tensor> mask = pool.take();
  // Clipping keeps one row per anchor, so the encodings still match by index. It happens before
  // decoding, so the encodings are applied to the clipped sizes and centres.
  clip_to_window(*anchors, {0.0f, 0.0f, height, width}, *clipped, *mask, pool);

  inputSize = il.size();
  stage["preprocessed_input"] = image;
  stage["rpn_features_to_crop"] = features;
  stage["rpn_box_encodings"] = encodings;
  stage["rpn_objectness_predictions_with_background"] = objectness;
  stage["anchors"] = clipped;
}

// ---------------------------------------------------------------------------------------------
// Second stage

namespace {

// Has to agree with first_stage_max_proposals in firstSelectionSettings: that setting fixes how
// many rows reach the classifier, and the crop reshapes rely on this constant.
constexpr uint32_t kProposals = 300;
constexpr uint32_t kClasses = 3;
constexpr uint32_t kBins = 3;      // per side
constexpr uint32_t kBinCrop = 6;   // samples per bin side

}  // namespace

// Cuts each box into 3 by 3 bins and samples every bin from its own group of channels, then puts
// the 6 by 6 samples of the bins together into one 18 by 18 patch per box. The reshapes at the end
// use the fixed proposal count, so with 45 channels in thinMap there must be exactly 300 boxes;
// otherwise the element counts differ and reshape_tensor throws.
PoolPtr<Tensor> crop_position_sensitive_bins(const Tensor& thinMap, const Tensor& boxes,
                                             const Tensor& boxIndex, TensorPool& pool) {
  const TensorLayout& bl = boxes.layout();
  if (bl.axisCount() != 2 || bl.axis(1) != 4 || bl.dataType() != TENSOR_FLOAT_32)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: boxes are not float [K, 4]");
  const uint32_t K = bl.axis(0);
  TensorVector groups;  // 9 channel groups, one per bin
  tensor_split(thinMap, groups, pool, kBins * kBins, 3);

  const float* b = boxes.constDataAs<float>();
  TensorList crops;
  for (uint32_t by = 0; by < kBins; ++by)
    for (uint32_t bx = 0; bx < kBins; ++bx) {
      const PoolPtr<Tensor> binBoxes = pool.take();
      binBoxes->reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{K, 4}));
      float* out = binBoxes->dataAs<float>();
      for (uint64_t k = 0; k < K; ++k) {
        const float ymin = b[k * 4], xmin = b[k * 4 + 1], ymax = b[k * 4 + 2],
                    xmax = b[k * 4 + 3];
        // For the box [0, 0, 0.9, 0.9], sy and sx are about 0.3, so the bin by = 1, bx = 2 covers
        // roughly [0.3, 0.6, 0.6, 0.9].
        const float sy = (ymax - ymin) * 0.33333334f;
        const float sx = (xmax - xmin) * 0.33333334f;
        out[k * 4] = sy * static_cast<float>(by) + ymin;
        out[k * 4 + 1] = sx * static_cast<float>(bx) + xmin;
        out[k * 4 + 2] = sy * static_cast<float>(by + 1) + ymin;
        out[k * 4 + 3] = sx * static_cast<float>(bx + 1) + xmin;
      }
      const PoolPtr<Tensor> channelFirst = pool.take();
      // Bin (1, 2) reads group 1 * 3 + 2 = 5, which with 45 channels holds channels 25 to 29. The
      // loop order and this index must agree, since the position in crops later decides where the
      // bin lands in the patch.
      tensor_transpose(*groups[by * kBins + bx], *channelFirst, TensorSize{0, 3, 1, 2});
      const PoolPtr<Tensor> crop = pool.take();
      tensor_crop_and_resize(*channelFirst, *binBoxes, boxIndex, TensorSize{kBinCrop, kBinCrop},
                             0.0f, *crop);
      const PoolPtr<Tensor> channelLast = pool.take();
      tensor_transpose(*crop, *channelLast, TensorSize{0, 2, 3, 1});  // [K, 6, 6, c]
      // The 6 x 6 samples folded into depth in (row, column, channel) order: [K, 1, 36 c].
      reshape_tensor(channelLast, shapeOf({K, 1, -1}), true, pool);
      crops.push_back(channelLast);
    }
  const PoolPtr<Tensor> stacked = stack_tensors(crops, 0, pool);  // [9, K, 1, 36 c]
  const PoolPtr<Tensor> perBox = pool.take();
  tensor_transpose(*stacked, *perBox, TensorSize{1, 0, 2, 3});  // [K, 9, 1, 36 c]
  // The bins unfolded into space: [300, 18, 18, 5].
  const uint32_t side = kBins * kBinCrop;
  // The first axis becomes k * 3 + by, the second bx, the third the sample row, and the last the
  // sample column combined with the channel.
  reshape_tensor(perBox, shapeOf({kProposals * kBins, kBins, kBinCrop, kBinCrop * 5}), true, pool);
  const PoolPtr<Tensor> unfolded = pool.take();
  // Swapping the bin column with the sample row makes a full line of 18 samples contiguous, which
  // lets the last reshape join the bins. Sample (4, 5) of bin (1, 2) ends at row 1 * 6 + 4 = 10,
  // column 2 * 6 + 5 = 17 of its box.
  tensor_transpose(*perBox, *unfolded, TensorSize{0, 2, 1, 3});
  reshape_tensor(unfolded, shapeOf({kProposals, side, side, 5}), true, pool);
  return unfolded;
}

// Builds a thin feature map from two convolution branches, crops the proposals from it and runs
// the crops through fully connected layers, one image at a time. proposals is [B, K, 4] as
// fractions of the image. The results are box encodings [B, K, 3, 4] and class scores with one
// extra column for the background.
TensorTable predict_box_classifier(const TensorTable& weights, ConvolutionTable& convs,
                                   const PoolPtr<Tensor>& features,
                                   const PoolPtr<Tensor>& proposals, TensorPool& pool,
                                   const DeviceContext& context, uint32_t deviceIndex) {
  if (!features || !proposals) ZU_THROW(ZU_STATUS_NULL, "Failure: null tensor");
  const uint32_t B = extentOf(proposals->layout(), 0);
  const uint32_t K = extentOf(proposals->layout(), 1);
  const auto branch = [&](const char* first, const char* second) {
    const PoolPtr<Tensor> a =
        apply_conv2d(features, first, weights, convs, pool, context, deviceIndex, false);
    // Clamping at zero applies the activation in place. It changes only the fresh convolution
    // output, not the caller's features.
    tensor_max(*a, 0.0f);
    const PoolPtr<Tensor> b =
        apply_conv2d(a, second, weights, convs, pool, context, deviceIndex, true);
    tensor_max(*b, 0.0f);
    return b;
  };
  const PoolPtr<Tensor> branch1 =
      branch("SecondStageBoxPredictor/s11", "SecondStageBoxPredictor/s12");
  const PoolPtr<Tensor> branch2 =
      branch("SecondStageBoxPredictor/s21", "SecondStageBoxPredictor/s22");
  const PoolPtr<Tensor> thin = pool.take();
  tensor_add(*branch1, *branch2, *thin);  // [B, H', W', 45]

  // The references stay valid through the loop because weights is const here and keeps its
  // tensors.
  const Tensor& fcWeights =
      weightOf(weights, "SecondStageBoxPredictor/fully_connected/weights:0", __func__);
  const Tensor& fcBiases =
      weightOf(weights, "SecondStageBoxPredictor/fully_connected/biases:0", __func__);
  const Tensor& boxWeights =
      weightOf(weights, "SecondStageBoxPredictor/fully_connected_1/weights:0", __func__);
  const Tensor& boxBiases =
      weightOf(weights, "SecondStageBoxPredictor/fully_connected_1/biases:0", __func__);
  const Tensor& classWeights =
      weightOf(weights, "SecondStageBoxPredictor/ClassPredictor/weights:0", __func__);
  const Tensor& classBiases =
      weightOf(weights, "SecondStageBoxPredictor/ClassPredictor/biases:0", __func__);

  TensorList thinParts, proposalParts, boxList, classList;
  // Splitting by image keeps a batch extent of 1 in each piece, so the box index can be 0
  // throughout and the crop code handles the boxes of one image only.
  tensor_split(*thin, thinParts, pool, B, 0);
  tensor_split(*proposals, proposalParts, pool, B, 0);
  for (uint32_t image = 0; image < B; ++image) {
    const PoolPtr<Tensor> boxes =
        reshape_tensor(proposalParts[image], shapeOf({-1, 4}), false, pool);
    const PoolPtr<Tensor> boxIndex = pool.take();
    boxIndex->reuse(TensorLayout(TENSOR_FIXED_32, TensorSize{boxes->axis(0)}));
    tensor_fill(*boxIndex, int32_t(0));  // every box lies in image 0 of its piece
    const PoolPtr<Tensor> crops =
        crop_position_sensitive_bins(*thinParts[image], *boxes, *boxIndex, pool);
    // 1620 is 18 * 18 * 5, the flattened patch, and must equal the first extent of the fully
    // connected weights.
    reshape_tensor(crops, shapeOf({K, 1620}), true, pool);
    const PoolPtr<Tensor> fc = tensor_dotprod_2d_2d_with_bias(*crops, fcWeights, fcBiases, pool);
    tensor_max(*fc, 0.0f);
    const PoolPtr<Tensor> box = tensor_dotprod_2d_2d_with_bias(*fc, boxWeights, boxBiases, pool);
    reshape_tensor(box, shapeOf({1, -1, 1, 4}), true, pool);
    const PoolPtr<Tensor> perClass = pool.take();
    // The network predicts one box per proposal whatever its class. Repeating it along axis 2
    // gives the per-class layout that the second selection expects.
    tensor_tile(*box, *perClass, pool, 2, kClasses);  // [1, K, 3, 4]
    const PoolPtr<Tensor> cls =
        tensor_dotprod_2d_2d_with_bias(*fc, classWeights, classBiases, pool);
    tensor_expand_dims(*cls, 0);  // [1, K, NC + 1]
    boxList.push_back(perClass);
    classList.push_back(cls);
  }
  TensorTable results;
  PoolPtr<Tensor> encodings = pool.take();
  tensor_concatenate(boxList, *encodings, 0, kCpuContext);
  PoolPtr<Tensor> classes = pool.take();
  tensor_concatenate(classList, *classes, 0, kCpuContext);
  results["box_encodings"] = encodings;
  results["class_predictions_with_background"] = classes;
  return results;
}

// ---------------------------------------------------------------------------------------------
// Post-processing

PoolPtr<Tensor> decode_box_encodings(const Tensor& encodings, const Tensor& references,
                                     TensorPool& pool) {
  const TensorLayout& el = encodings.layout();
  const TensorLayout& rl = references.layout();
  if (el.axisCount() != 4 || el.axis(3) != 4 || el.dataType() != TENSOR_FLOAT_32)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: encodings are not float [d0, d1, d2, 4]");
  if (rl.axisCount() != 3 || rl.axis(2) != 4 || rl.dataType() != TENSOR_FLOAT_32 ||
      rl.axis(0) != el.axis(0) || rl.axis(1) != el.axis(1))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: reference boxes are not float [d0, d1, 4]");
  const uint64_t rows = uint64_t(el.axis(0)) * el.axis(1);
  const uint32_t perRow = el.axis(2);
  PoolPtr<Tensor> boxes = pool.take();
  boxes->reuse(el);
  const float* e = encodings.constDataAs<float>();
  const float* r = references.constDataAs<float>();
  float* out = boxes->dataAs<float>();
  for (uint64_t row = 0; row < rows; ++row) {
    const float* a = r + row * 4;
    const float wa = a[3] - a[1];
    const float ha = a[2] - a[0];
    const float yca = a[0] + ha * 0.5f;
    const float xca = a[1] + wa * 0.5f;
    for (uint32_t j = 0; j < perRow; ++j) {
      const uint64_t at = (row * perRow + j) * 4;
      // Centre offsets are scaled by 0.1 and size exponents by 0.2. For the reference [0, 0, 10,
      // 20] and the encoding [1, 1, 0, 0], the centre moves from (5, 10) to (0.1 * 10 + 5, 0.1 *
      // 20 + 10) = (6, 12), the size stays 10 by 20, and the box is [1, 2, 11, 22].
      const float ty = e[at] * 0.1f, tx = e[at + 1] * 0.1f;
      const float th = e[at + 2] * 0.2f, tw = e[at + 3] * 0.2f;
      const float w = static_cast<float>(std::exp(static_cast<double>(tw))) * wa;
      const float h = static_cast<float>(std::exp(static_cast<double>(th))) * ha;
      const float yc = ty * ha + yca;
      const float xc = tx * wa + xca;
      out[at] = yc - h * 0.5f;
      out[at + 1] = xc - w * 0.5f;
      out[at + 2] = yc + h * 0.5f;
      out[at + 3] = xc + w * 0.5f;
    }
  }
  return boxes;
}

namespace {

// The selection settings, fixed: no score threshold, counts truncated from the floats.
using Settings = std::map<std::string, float>;

Settings firstSelectionSettings() {
  return {{"first_stage_nms_score_threshold", 0.0f},
          {"first_stage_nms_iou_threshold", 0.7f},
          {"first_stage_max_proposals", 300.0f}};
}

Settings secondSelectionSettings() {
  return {{"score_threshold", 0.0f},
          {"iou_threshold", 0.6f},
          {"max_detections_per_class", 100.0f},
          {"max_total_detections", 300.0f}};
}

// A pool copy of src with ymin and ymax (the even columns of its rows of four) multiplied by
// yScale and xmin and xmax by xScale.
PoolPtr<Tensor> scaledBoxes(const Tensor& src, float yScale, float xScale, TensorPool& pool) {
  PoolPtr<Tensor> out = pool.take();
  copyTensor(src, *out);
  float* p = out->dataAs<float>();
  const uint32_t count = out->layout().elementCount();
  // Writing the test as i + 3 < count avoids subtracting from an unsigned count, so an empty
  // tensor simply skips the loop.
  for (uint32_t i = 0; i + 3 < count; i += 4) {
    p[i] = p[i] * yScale;
    p[i + 1] = p[i + 1] * xScale;
    p[i + 2] = p[i + 2] * yScale;
    p[i + 3] = p[i + 3] * xScale;
  }
  return out;
}

// Used before steps that change a tensor in place, so that the tensor shared through the stage
// table keeps its shape and values.
PoolPtr<Tensor> copyOf(const Tensor& src, TensorPool& pool) {
  PoolPtr<Tensor> out = pool.take();
  copyTensor(src, *out);
  return out;
}

// The rows of each image that a selection kept, from its classes [B, rows]: kept rows hold a
// class number of 1 or more, the padding after them 0.
std::vector<uint32_t> keptRows(const Tensor& classes) {
  const TensorLayout& l = classes.layout();
  if (l.dataType() != TENSOR_FIXED_32 || l.axisCount() != 2)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: selection classes are not int32 [B, rows]");
  const int32_t* c = classes.constDataAs<int32_t>();
  std::vector<uint32_t> kept(l.axis(0), 0);
  for (uint32_t b = 0; b < l.axis(0); ++b)
    for (uint32_t r = 0; r < l.axis(1); ++r)
      if (c[uint64_t(b) * l.axis(1) + r] != 0) ++kept[b];
  return kept;
}

// The second selection, image by image over the first kept[b] candidates of each: boxes
// [B, P, C, 4] and scores [B, P, C] floats. The three outputs hold maxTotal rows per image.
TensorList selectKept(const Tensor& boxes, const Tensor& scores,
                      const std::vector<uint32_t>& kept, const SuppressionSettings& settings,
                      TensorPool& pool) {
  const TensorLayout& bl = boxes.layout();
  const TensorLayout& sl = scores.layout();
  if (bl.dataType() != TENSOR_FLOAT_32 || sl.dataType() != TENSOR_FLOAT_32 ||
      bl.axisCount() != 4 || sl.axisCount() != 3 || bl.axis(3) != 4 ||
      bl.axis(0) != sl.axis(0) || bl.axis(1) != sl.axis(1) || bl.axis(2) != sl.axis(2) ||
      kept.size() != bl.axis(0))
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT,
             "Failure: boxes are not [N, M, C, 4] of scores [N, M, C].");
  const uint32_t images = bl.axis(0), candidates = bl.axis(1), classes = bl.axis(2);
  const uint32_t rows = uint32_t(settings.maxTotal);
  TensorList out;
  for (int i = 0; i < 3; ++i) out.push_back(pool.take());
  out[0]->reuse(TensorLayout(TENSOR_FIXED_32, TensorSize{images, rows}));
  out[1]->reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{images, rows}));
  out[2]->reuse(TensorLayout(TENSOR_FLOAT_32, TensorSize{images, rows, 4}));
  // These three are overwritten for each image, so their rows have to be copied out before the
  // next round.
  const PoolPtr<Tensor> imageClasses = pool.take(), imageScores = pool.take(),
                        imageBoxes = pool.take();
  for (uint32_t b = 0; b < images; ++b) {
    // Offset in scores; boxes have four values per score. With 300 candidates and 3 classes, image
    // 1 starts at score 900 and box value 3600.
    const uint64_t at = uint64_t(b) * candidates * classes;
    multi_class_non_max_suppr(boxes.constDataAs<float>() + at * 4, classes,
                              scores.constDataAs<float>() + at, 1,
                              std::min(kept[b], candidates), classes, settings, *imageClasses,
                              *imageScores, *imageBoxes);
    // Copies a full set of rows whatever the number of detections, so the per-image results must
    // be filled up to maxTotal rows.
    std::memcpy(out[0]->dataAs<int32_t>() + uint64_t(b) * rows, imageClasses->constData(),
                size_t(rows) * 4);
    std::memcpy(out[1]->dataAs<float>() + uint64_t(b) * rows, imageScores->constData(),
                size_t(rows) * 4);
    std::memcpy(out[2]->dataAs<float>() + uint64_t(b) * rows * 4, imageBoxes->constData(),
                size_t(rows) * 16);
  }
  return out;
}

}  // namespace

// Runs the whole detection from named inputs to three tensors appended to dst. Each step depends
// on the layout left by the one before, and the coordinates change on the way: pixels for the
// first selection, fractions of the image for cropping, pixels again for decoding and the second
// selection.
void postprocess_box_classifier(const TensorTable& inputs, const TensorTable& weights,
                                ConvolutionTable& convs, TensorVector& dst, TensorPool& pool,
                                const DeviceContext& context, uint32_t deviceIndex) {
  const Settings first = firstSelectionSettings();
  const Settings second = secondSelectionSettings();
  const int32_t proposals = static_cast<int32_t>(first.at("first_stage_max_proposals"));

  // Proposals: the anchors refined by their encodings, the best of each image selected.
  TensorTable stage;
  TensorSize size;
  predict_first_stage(inputs, weights, convs, stage, size, pool, context, deviceIndex);
  const float H = static_cast<float>(size[2]);
  const float W = static_cast<float>(size[3]);
  const std::vector<float> window = {0.0f, 0.0f, H, W};

  // The expansion below changes the tensor in place, and the stage table still refers to the
  // original.
  const PoolPtr<Tensor> encodings = copyOf(*stage.at("rpn_box_encodings"), pool);
  tensor_expand_dims(*encodings, 2);  // [B, A, 1, 4]
  const PoolPtr<Tensor> anchors = copyOf(*stage.at("anchors"), pool);
  tensor_expand_dims(*anchors, 0);
  const PoolPtr<Tensor> tiledAnchors = pool.take();
  // The anchors are the same for all images, so [1, A, 4] is repeated to [B, A, 4] to give
  // decode_box_encodings one reference per encoding row.
  tensor_tile(*anchors, *tiledAnchors, pool, TensorSize{encodings->axis(0), 1, 1});
  const PoolPtr<Tensor> decoded = decode_box_encodings(*encodings, *tiledAnchors, pool);

  const Tensor& logits = *stage.at("rpn_objectness_predictions_with_background");
  // Softmax runs over the last axis, making the two scores of an anchor sum to 1; column 1 is then
  // the probability of an object.
  const PoolPtr<Tensor> objectness =
      softmax_tensor(logits, logits.layout().axisCount() - 1, pool);
  TensorList columns;
  tensor_split(*objectness, columns, pool, extentOf(objectness->layout(), 2), 2);
  if (columns.size() < 2)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Failure: objectness has no object column");
  const PoolPtr<Tensor> objectProbability = copyOf(*columns[1], pool);  // [B, A, 1]

  TensorList selected;
  multi_class_non_max_suppr(*decoded, *objectProbability, proposals,
                            static_cast<int32_t>(first.at("first_stage_max_proposals")), window,
                            false, pool, selected, first.at("first_stage_nms_iou_threshold"));
  const Tensor& selectedBoxes = *selected[2];  // [B, 300, 4] pixels
  // Fewer proposals than rows (a small map, or boxes suppressed) leave padding rows after the
  // kept ones: the second stage classifies them with the rest, but they are no candidates.
  const std::vector<uint32_t> kept = keptRows(*selected[0]);
  // Fractions of the image fit a feature map of any resolution. With H = 600, a y of 150 becomes
  // 0.25.
  const float yScale = 1.0f / H, xScale = 1.0f / W;
  const PoolPtr<Tensor> normalized = scaledBoxes(selectedBoxes, yScale, xScale, pool);
  reshape_tensor(normalized, shapeOf({-1, extentOf(selectedBoxes.layout(), 1), 4}), true, pool);
  // selectedBoxes refers to a tensor held by this list, so it must not be used from here on. The
  // kept counts and the normalized copy were taken before for that reason.
  selected.clear();

  // Box classifier on the proposals.
  const PoolPtr<Tensor>& features = inputOf(inputs, kSecondStageFeatures, __func__);
  TensorTable classified =
      predict_box_classifier(weights, convs, features, normalized, pool, context, deviceIndex);
  // Copies the table but shares its tensors, so an in-place change to one would show in both
  // tables.
  TensorTable combined = stage;
  combined["refined_box_encodings"] = classified.at("box_encodings");
  combined["class_predictions_with_background"] =
      classified.at("class_predictions_with_background");
  combined["proposal_boxes_normalized"] = normalized;
  // Back to pixels, since the decoded boxes take the units of these references and the second
  // selection uses a window in pixels.
  combined["proposal_boxes"] = scaledBoxes(*normalized, H, W, pool);

  const Tensor& refined = *combined.at("refined_box_encodings");
  const int64_t classes = extentOf(refined.layout(), 2);
  // The -1 lets the batch size be inferred, while the row count is pinned to the proposal setting,
  // so a mismatch between the stages throws here.
  const PoolPtr<Tensor> refinedRows = reshape_tensor(combined.at("refined_box_encodings"),
                                                     shapeOf({-1, proposals, classes, 4}),
                                                     false, pool);
  const PoolPtr<Tensor> classRows =
      reshape_tensor(combined.at("class_predictions_with_background"),
                     shapeOf({-1, proposals, classes + 1}), false, pool);
  const PoolPtr<Tensor> boxes =
      decode_box_encodings(*refinedRows, *combined.at("proposal_boxes"), pool);

  const PoolPtr<Tensor> probabilities = softmax_tensor(*classRows, 2, pool);
  const TensorLayout& pl = probabilities->layout();
  const PoolPtr<Tensor> objectScores = pool.take();
  // Starts at column 1 and takes one column fewer, which drops the background after it has taken
  // part in the softmax. Four columns leave the three object classes, lined up with axis 2 of
  // boxes.
  tensor_slice_range(*probabilities, *objectScores, TensorSize{0, 0, 1},
                     TensorSize{pl.axis(0), pl.axis(1), pl.axis(2) - 1});
  reshape_tensor(objectScores, shapeOf({-1, proposals, classes}), true, pool);

  SuppressionSettings settings{static_cast<int32_t>(second.at("max_detections_per_class")),
                               static_cast<int32_t>(second.at("max_total_detections")),
                               second.at("iou_threshold"), true, {0.0f, 0.0f, H, W}};
  const TensorList detections = selectKept(*boxes, *objectScores, kept, settings, pool);

  const PoolPtr<Tensor> detectionClasses = copyOf(*detections[0], pool);
  const PoolPtr<Tensor> detectionScores = copyOf(*detections[1], pool);
  const PoolPtr<Tensor> detectionBoxes = copyOf(*detections[2], pool);
  const PoolPtr<Tensor> clipped = pool.take();
  const PoolPtr<Tensor> mask = pool.take();
  // The unit window treats the detections as fractions of the image. Clipping preserves row order,
  // so boxes still match their classes and scores.
  clip_to_window(*detectionBoxes, {0.0f, 0.0f, 1.0f, 1.0f}, *clipped, *mask, pool);
  copyTensor(*clipped, *detectionBoxes);

  // The order classes, scores, boxes is what callers rely on by position. Tensors are appended, so
  // dst has to be empty beforehand; forward clears it.
  dst.pushBack(detectionClasses);
  dst.pushBack(detectionScores);
  dst.pushBack(detectionBoxes);
}

// ---------------------------------------------------------------------------------------------
// The layer

struct DetectionLightHeadRcnnLayer::Impl {
  // Declared first, released last: the tensors of the tables go back to it before it goes.
  TensorPool pool;
  // The layer's own copies, so later changes to the tables passed in by a caller do not reach it.
  TensorTable weights;
  // Derived from weights and filled by apply_conv2d during forward. Whoever replaces the weights
  // must clear it, or the old kernels stay in use.
  ConvolutionTable convs;
};

// Leaves the weight table empty; setParameters or load has to fill it before forward can find its
// weights.
DetectionLightHeadRcnnLayer::DetectionLightHeadRcnnLayer()
    : _context{0, 0}, _deviceIndex(0), _p_impl(new Impl()) {}

// Copies the weights through setParameters, so construction throws if one is null or a required
// name is absent.
DetectionLightHeadRcnnLayer::DetectionLightHeadRcnnLayer(const TensorLayout& source,
                                                         const TensorTable& weights,
                                                         std::vector<std::string> dstNames,
                                                         std::vector<std::string> srcNames)
    : BaseLayer(std::move(srcNames), std::move(dstNames)),
      _context{0, 0},
      _deviceIndex(0),
      _p_impl(new Impl()) {
  setParameters(weights);
  _srcLayout = source;
  _dstLayout = source;
}

DetectionLightHeadRcnnLayer::~DetectionLightHeadRcnnLayer() = default;

const TensorTable& DetectionLightHeadRcnnLayer::weights() const { return _p_impl->weights; }
const ConvolutionTable& DetectionLightHeadRcnnLayer::convolutions() const {
  return _p_impl->convs;
}

// Only stores the choice; each convolution receives it when the next forward runs.
void DetectionLightHeadRcnnLayer::setDevice(const DeviceContext& context, uint32_t value) {
  _context = context;
  _deviceIndex = value;
}

uint64_t DetectionLightHeadRcnnLayer::typeId() const {
  return kDetectionLightHeadRcnnLayerTypeId;
}

// Additional names are accepted; only an absent required one throws. Shapes are not checked here
// but when a layer is built or a product is computed.
void DetectionLightHeadRcnnLayer::checkWeightNames(const std::vector<std::string>& names) {
  for (const std::string& required : kRequiredWeights)
    if (std::find(names.begin(), names.end(), required) == names.end())
      missingWeight(required, __func__);
}

// Looks for each required name inside the configured ones, so a source name may carry a prefix or
// suffix. This checks the names alone; forward later checks that the ports supplied cover them
// too.
void DetectionLightHeadRcnnLayer::checkInputNames() const {
  for (const std::string& required : kRequiredInputs) {
    const bool found = std::any_of(_names.src.begin(), _names.src.end(), [&](const std::string& n) {
      return n.find(required) != std::string::npos;
    });
    if (!found) ZU_THROW(ZU_STATUS_NO_DATA, "Not found input named:%s", required.c_str());
  }
}

// Replaces all weights with deep copies. The old table is emptied first, so the argument must not
// be the table that weights() returns. The name check comes last: when it throws, the new,
// incomplete set is already in place and the previous weights are gone.
void DetectionLightHeadRcnnLayer::setParameters(const TensorTable& weights) {
  if (!_p_impl) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Uninitialized layer");
  Impl& impl = *_p_impl;
  impl.weights.clear();
  impl.convs.clear();  // built from the weights being replaced
  std::vector<std::string> names;
  for (const auto& entry : weights) {
    if (!entry.second)
      ZU_THROW(ZU_STATUS_NULL, "Failure: weight %s is null", entry.first.c_str());
    PoolPtr<Tensor> copy = impl.pool.take();
    copyTensor(*entry.second, *copy);
    impl.weights[entry.first] = copy;
    names.push_back(entry.first);
  }
  checkWeightNames(names);
}

// Reads what save writes: a count, then for each weight its name, its tensor header and its data.
// The order of the reads must mirror the writes there.
void DetectionLightHeadRcnnLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  Impl& impl = *_p_impl;
  loadWrapped(__FILE__, __LINE__, [&] {
    const uint32_t count = readValue<uint32_t>(stream);
    // Every entry takes at least its name length and its header.
    requireAvailable(stream, uint64_t(count) * (4 + TENSOR_HEADER_SIZE), "weights");
    impl.weights.clear();
    impl.convs.clear();
    for (uint32_t i = 0; i < count; ++i) {
      PoolPtr<Tensor> tensor = impl.pool.take();
      std::string name;
      readString(stream, name, kLayerMaxNameLength);
      const TensorLayout layout = readTensorHeader(stream);
      // Checked before the tensor is allocated, so a header cannot request more memory for its
      // data than the stream can still supply.
      requireAvailable(stream, layout.byteSize(), "tensor data");
      tensor->reuse(layout, 0, kCpuContext);
      // A name that occurs twice keeps the later tensor.
      impl.weights[name] = tensor;
      readTensorData(stream, *tensor);
    }
  });
  _dstLayout = _srcLayout;
  std::vector<std::string> names;
  for (const auto& entry : impl.weights) names.push_back(entry.first);
  checkWeightNames(names);
}

// The number of entries comes first because load uses it to size its loop. Convolutions are not
// written, as they can be rebuilt from the weights.
void DetectionLightHeadRcnnLayer::save(IBinaryStream& stream) const {
  if (!_p_impl) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Uninitialized layer");
  const TensorTable& weights = _p_impl->weights;
  writeValue<uint32_t>(stream, static_cast<uint32_t>(weights.size()));
  for (const auto& entry : weights) {
    writeString(stream, entry.first);
    writeTensorHeader(stream, entry.second->layout(), 1);
    writeTensorData(stream, *entry.second);
  }
}

// Takes tensors by port, gives them the names the stages use and runs the detection. dst is
// emptied first and receives classes, scores and boxes in that order.
void DetectionLightHeadRcnnLayer::forward(const TensorVector& src, TensorVector& dst) {
  _srcLayout = inputTensor(src, 0).layout();
  checkInputNames();
  // Ports under the required name their input name contains; the rest under "", unused.
  TensorTable inputs;
  // A port named "net/Preprocessor/sub:0" is filed under "Preprocessor/sub". If two ports match
  // the same required name, the later one replaces the earlier.
  for (uint32_t port = 0; port < src.size(); ++port) {
    std::string key;
    if (port < _names.src.size())
      for (const std::string& required : kRequiredInputs)
        if (_names.src[port].find(required) != std::string::npos) {
          key = required;
          break;
        }
    if (!key.empty()) inputTensor(src, port);  // a used port must hold a tensor
    inputs[key] = src[port];
  }
  // The configured names may outnumber the ports actually passed, so passing checkInputNames does
  // not ensure that each required tensor has arrived.
  for (const std::string& required : kRequiredInputs)
    if (inputs.find(required) == inputs.end())
      ZU_THROW(ZU_STATUS_NO_DATA, "Not found input named:%s", required.c_str());
  dst.clear();
  postprocess_box_classifier(inputs, _p_impl->weights, _p_impl->convs, dst, _p_impl->pool,
                             _context, _deviceIndex);
}

}  // namespace zu
