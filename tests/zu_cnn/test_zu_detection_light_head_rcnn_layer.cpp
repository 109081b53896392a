#include "zu_cnn/zu_detection_light_head_rcnn_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_test_layers.h"
#include "zu_cnn/zu_test_tensors.h"

namespace {

using zu::PoolPtr;
using zu::SignedShape;
using zu::Tensor;
using zu::TensorLayout;
using zu::TensorSize;
using zutest::floatsOf;
using zutest::intsOf;
using zutest::shapeOf;
using zutest::thrown;

using Shape = std::vector<uint32_t>;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

SignedShape signedShape(std::initializer_list<int32_t> entries) {
  SignedShape s;
  for (int32_t e : entries) s.pushBack(e);
  return s;
}

PoolPtr<Tensor> floats(zu::TensorPool& pool, const Shape& shape, const std::vector<float>& v) {
  TensorSize s;
  for (uint32_t e : shape) s.pushBack(e);
  PoolPtr<Tensor> t = pool.take();
  t->reuse(TensorLayout(zu::TENSOR_FLOAT_32, s));
  EXPECT_EQ(t->layout().elementCount(), v.size());
  if (!v.empty()) std::memcpy(t->data(), v.data(), v.size() * 4);
  return t;
}
PoolPtr<Tensor> ramp(zu::TensorPool& pool, const Shape& shape) {
  uint64_t n = 1;
  for (uint32_t e : shape) n *= e;
  std::vector<float> v;
  for (uint64_t i = 0; i < n; ++i) v.push_back(float(i));
  return floats(pool, shape, v);
}

TEST(LightHeadOps, ReshapeInfersOneExtent) {
  zu::TensorPool pool;
  PoolPtr<Tensor> src = ramp(pool, {2, 6});
  PoolPtr<Tensor> copy = zu::reshape_tensor(src, signedShape({-1, 4}), false, pool);
  EXPECT_NE(copy.get(), src.get());
  EXPECT_EQ(shapeOf(copy->layout()), (Shape{3, 4}));
  EXPECT_EQ(floatsOf(*copy), floatsOf(*src));
  EXPECT_EQ(shapeOf(src->layout()), (Shape{2, 6}));  // the source keeps its shape

  PoolPtr<Tensor> same = zu::reshape_tensor(src, signedShape({3, 2, -1}), true, pool);
  EXPECT_EQ(same.get(), src.get());
  EXPECT_EQ(shapeOf(src->layout()), (Shape{3, 2, 2}));
  EXPECT_EQ(floatsOf(*src), floatsOf(*copy));
  EXPECT_EQ(shapeOf(zu::reshape_tensor(src, signedShape({12}), false, pool)->layout()),
            (Shape{12}));

  struct Case {
    SignedShape shape;
    const char* condition;
  };
  const Case cases[] = {
      {signedShape({-1, 5}), "old_size % new_size == 0"},
      {signedShape({-1, -1}), "unknown_idx == -1"},
      {signedShape({5, 2}), "old_size == new_size"},
      {signedShape({-1, 0}), "old_size % new_size == 0"},  // no quotient of a zero product
      {signedShape({-2, -6}), "shape[i] >= -1"},
      {signedShape({0x7FFFFFFF, 0x7FFFFFFF}), "old_size == new_size"},  // no wrap-around
      {signedShape({-1, 0x7FFFFFFF, 0x7FFFFFFF}), "old_size % new_size == 0"},
  };
  for (const Case& c : cases)
    for (bool inPlace : {false, true}) {
      zu::Exception e = thrown([&] { zu::reshape_tensor(src, c.shape, inPlace, pool); });
      EXPECT_EQ(e.code(), zu::ZU_STATUS_ASSERTION) << c.condition;
      EXPECT_EQ(std::string(e.message()), std::string("Assertion failed: ") + c.condition);
      EXPECT_NE(std::strstr(e.fullText(), "reshape_tensor"), nullptr);
    }
  EXPECT_EQ(shapeOf(src->layout()), (Shape{3, 2, 2}));  // failures change nothing
  EXPECT_EQ(thrown([&] { zu::reshape_tensor(PoolPtr<Tensor>(), signedShape({1}), true, pool); })
                .code(),
            zu::ZU_STATUS_NULL);

  // An empty tensor reshapes as well: 0 elements in rows of four.
  PoolPtr<Tensor> empty = floats(pool, {0}, {});
  EXPECT_EQ(shapeOf(zu::reshape_tensor(empty, signedShape({-1, 4}), false, pool)->layout()),
            (Shape{0, 4}));
}

TEST(LightHeadOps, SoftmaxAlongAnAxis) {
  zu::TensorPool pool;
  PoolPtr<Tensor> pair = floats(pool, {1, 2}, {0.0f, std::log(3.0f)});
  PoolPtr<Tensor> p = zu::softmax_tensor(*pair, 1, pool);
  EXPECT_FLOAT_EQ(floatsOf(*p)[0], 0.25f);
  EXPECT_FLOAT_EQ(floatsOf(*p)[1], 0.75f);

  // Against a plain formula, along each axis of [2, 3, 2].
  const std::vector<float> v = {0.5f, -1.0f, 2.0f, 3.0f, 0.0f, 0.0f,
                                -4.0f, 1.0f, 7.0f, 2.5f, -0.5f, 1.5f};
  PoolPtr<Tensor> src = floats(pool, {2, 3, 2}, v);
  const uint32_t dims[3] = {2, 3, 2};
  for (uint32_t axis = 0; axis < 3; ++axis) {
    PoolPtr<Tensor> s = zu::softmax_tensor(*src, axis, pool);
    EXPECT_EQ(shapeOf(s->layout()), (Shape{2, 3, 2}));
    const std::vector<float> got = floatsOf(*s);
    for (uint32_t a = 0; a < 2; ++a)
      for (uint32_t b = 0; b < 3; ++b)
        for (uint32_t c = 0; c < 2; ++c) {
          uint32_t idx[3] = {a, b, c};
          double sum = 0.0;
          for (uint32_t k = 0; k < dims[axis]; ++k) {
            uint32_t j[3] = {a, b, c};
            j[axis] = k;
            sum += std::exp(double(v[(j[0] * 3 + j[1]) * 2 + j[2]]));
          }
          const uint32_t i = (idx[0] * 3 + idx[1]) * 2 + idx[2];
          EXPECT_NEAR(got[i], std::exp(double(v[i])) / sum, 1e-6) << axis << ":" << i;
        }
  }
  // Large inputs do not overflow.
  PoolPtr<Tensor> large = floats(pool, {3}, {1000.0f, 1000.0f, 999.0f});
  const std::vector<float> l = floatsOf(*zu::softmax_tensor(*large, 0, pool));
  const double e1 = std::exp(-1.0);
  EXPECT_NEAR(l[0], 1.0 / (2.0 + e1), 1e-6);
  EXPECT_NEAR(l[2], e1 / (2.0 + e1), 1e-6);

  // An empty axis between non-empty ones gives an empty result.
  PoolPtr<Tensor> hollow = floats(pool, {2, 0, 3}, {});
  EXPECT_EQ(shapeOf(zu::softmax_tensor(*hollow, 1, pool)->layout()), (Shape{2, 0, 3}));

  zu::Exception above = thrown([&] { zu::softmax_tensor(*src, 4, pool); });
  EXPECT_EQ(above.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(above.message(), "Failure: axis out of range");
  zu::Exception lacking = thrown([&] { zu::softmax_tensor(*src, 3, pool); });
  EXPECT_EQ(lacking.code(), zu::ZU_STATUS_OUT_OF_RANGE);
  EXPECT_STREQ(lacking.message(),
               "Axis index 3 is out of range (axis count is 3) for non-const access");
}

TEST(LightHeadOps, StackAndUnstack) {
  zu::TensorPool pool;
  zu::TensorVector items;
  items.pushBack(floats(pool, {3}, {1, 2, 3}));
  items.pushBack(floats(pool, {3}, {4, 5, 6}));
  PoolPtr<Tensor> rows = zu::stack_tensors(items, 0, pool);
  EXPECT_EQ(shapeOf(rows->layout()), (Shape{2, 3}));
  EXPECT_EQ(floatsOf(*rows), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  zu::TensorList list{items[0], items[1]};
  PoolPtr<Tensor> cols = zu::stack_tensors(list, 1, pool);
  EXPECT_EQ(shapeOf(cols->layout()), (Shape{3, 2}));
  EXPECT_EQ(floatsOf(*cols), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(shapeOf(items[0]->layout()), (Shape{3}));  // the inputs are copied, not changed

  zu::TensorVector parts;
  zu::unstack_tensor(*cols, parts, pool);
  ASSERT_EQ(parts.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(shapeOf(parts[k]->layout()), (Shape{2}));
    EXPECT_EQ(floatsOf(*parts[k]), (std::vector<float>{float(k + 1), float(k + 4)}));
  }
  zu::TensorList many;
  PoolPtr<Tensor> tall = ramp(pool, {20, 2});  // more parts than a tensor vector holds
  zu::unstack_tensor(*tall, many, pool);
  ASSERT_EQ(many.size(), 20u);
  EXPECT_EQ(floatsOf(*many[19]), (std::vector<float>{38, 39}));

  PoolPtr<Tensor> flat = ramp(pool, {3});
  EXPECT_STREQ(thrown([&] { zu::unstack_tensor(*flat, parts, pool); }).message(),
               "Failure: src has too few axes (squeeze() not possible)");
  EXPECT_STREQ(thrown([&] { zu::stack_tensors(items, -1, pool); }).message(),
               "Failure: 'axis' argument out of range");
  zu::TensorList withNull{items[0], PoolPtr<Tensor>()};
  EXPECT_EQ(thrown([&] { zu::stack_tensors(withNull, 0, pool); }).code(), zu::ZU_STATUS_NULL);
}

TEST(LightHeadOps, Meshgrid) {
  zu::TensorPool pool;
  PoolPtr<Tensor> x = floats(pool, {3}, {1, 2, 3});
  PoolPtr<Tensor> y = floats(pool, {2}, {10, 20});
  Tensor xg, yg;
  zu::meshgrid(*x, *y, xg, yg, pool);
  EXPECT_EQ(shapeOf(xg.layout()), (Shape{2, 3}));
  EXPECT_EQ(shapeOf(yg.layout()), (Shape{2, 3}));
  EXPECT_EQ(floatsOf(xg), (std::vector<float>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(floatsOf(yg), (std::vector<float>{10, 10, 10, 20, 20, 20}));
  EXPECT_EQ(shapeOf(x->layout()), (Shape{3}));

  // Two-axis inputs: grids [y dims, x dims] with xg[i][j][k][l] = x[k][l], yg = y[i][j].
  PoolPtr<Tensor> x2 = ramp(pool, {1, 2});
  PoolPtr<Tensor> y2 = floats(pool, {2, 1}, {5, 6});
  zu::meshgrid(*x2, *y2, xg, yg, pool);
  EXPECT_EQ(shapeOf(xg.layout()), (Shape{2, 1, 1, 2}));
  EXPECT_EQ(floatsOf(xg), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(floatsOf(yg), (std::vector<float>{5, 5, 6, 6}));
}

TEST(LightHeadOps, ClipToWindow) {
  zu::TensorPool pool;
  struct Case {
    std::vector<float> box;
    std::vector<float> clipped;
    int32_t mask;
  };
  const Case cases[] = {
      {{-5, -5, 5, 5}, {0, 0, 5, 5}, -1},
      {{12, 12, 20, 20}, {0, 0, 0, 0}, 0},  // wholly outside: area 0
      {{2, 3, 8, 9}, {2, 3, 8, 9}, -1},
      {{5, 1, 5, 9}, {0, 0, 0, 0}, 0},           // no height
      {{kNaN, 1, 4, 4}, {0, 0, 0, 0}, 0},        // NaN becomes 10: negative height
      {{1, 1, kNaN, kNaN}, {1, 1, 10, 10}, -1},  // NaN becomes the upper bound
  };
  std::vector<float> all, want;
  std::vector<int32_t> wantMask;
  for (const Case& c : cases) {
    all.insert(all.end(), c.box.begin(), c.box.end());
    want.insert(want.end(), c.clipped.begin(), c.clipped.end());
    wantMask.push_back(c.mask);
  }
  const uint32_t n = sizeof(cases) / sizeof(cases[0]);
  PoolPtr<Tensor> boxes = floats(pool, {1, n, 4}, all);
  Tensor clipped, mask;
  zu::clip_to_window(*boxes, {0, 0, 10, 10}, clipped, mask, pool);
  EXPECT_EQ(shapeOf(clipped.layout()), (Shape{1, n, 4}));
  EXPECT_EQ(floatsOf(clipped), want);
  EXPECT_EQ(mask.layout().dataType(), uint32_t(zu::TENSOR_FIXED_32));
  EXPECT_EQ(shapeOf(mask.layout()), (Shape{n, 1}));
  EXPECT_EQ(intsOf(mask), wantMask);
  const std::vector<float> kept = floatsOf(*boxes);  // the input is not changed
  ASSERT_EQ(kept.size(), all.size());
  EXPECT_EQ(std::memcmp(kept.data(), all.data(), all.size() * 4), 0);

  // Into the boxes' own tensor, and a box count of 0.
  zu::clip_to_window(*boxes, {0, 0, 10, 10}, *boxes, mask, pool);
  EXPECT_EQ(floatsOf(*boxes), want);
  PoolPtr<Tensor> none = floats(pool, {0, 4}, {});
  zu::clip_to_window(*none, {0, 0, 10, 10}, clipped, mask, pool);
  EXPECT_EQ(shapeOf(clipped.layout()), (Shape{0, 4}));

  PoolPtr<Tensor> odd = ramp(pool, {2, 3});  // 6 values are no whole boxes
  EXPECT_STREQ(thrown([&] { zu::clip_to_window(*odd, {0, 0, 1, 1}, clipped, mask, pool); })
                   .message(),
               "Assertion failed: old_size % new_size == 0");
}

TEST(LightHeadOps, TensorFromVector) {
  zu::TensorPool pool;
  PoolPtr<Tensor> t = zu::tensor_from_vector({1.5f, -2.0f, 3.0f}, pool);
  EXPECT_EQ(t->layout().dataType(), uint32_t(zu::TENSOR_FLOAT_32));
  EXPECT_EQ(shapeOf(t->layout()), (Shape{3}));
  EXPECT_EQ(floatsOf(*t), (std::vector<float>{1.5f, -2.0f, 3.0f}));
  EXPECT_EQ(shapeOf(zu::tensor_from_vector({}, pool)->layout()), (Shape{0}));
}

// ---------------------------------------------------------------------------------------------
// Building blocks

// Deterministic values in [-1, 1).
std::vector<float> noise(uint64_t n, uint32_t seed) {
  std::vector<float> v;
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint64_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v.push_back(float(x >> 8) / float(1u << 23) - 1.0f);
  }
  return v;
}
uint64_t countOf(const Shape& shape) {
  uint64_t n = 1;
  for (uint32_t e : shape) n *= e;
  return n;
}
PoolPtr<Tensor> noisy(zu::TensorPool& pool, const Shape& shape, uint32_t seed) {
  return floats(pool, shape, noise(countOf(shape), seed));
}

TEST(LightHeadBlocks, ProductWithBias) {
  zu::TensorPool pool;
  PoolPtr<Tensor> in = floats(pool, {2, 3}, {1, 2, 3, -1, 0.5f, 4});
  PoolPtr<Tensor> w = noisy(pool, {3, 4}, 1);
  PoolPtr<Tensor> b = floats(pool, {4}, {0.5f, -1, 2, 0});
  PoolPtr<Tensor> out = zu::tensor_dotprod_2d_2d_with_bias(*in, *w, *b, pool);
  ASSERT_EQ(shapeOf(out->layout()), (Shape{2, 4}));
  const std::vector<float> x = floatsOf(*in), wv = floatsOf(*w), bv = floatsOf(*b);
  const std::vector<float> got = floatsOf(*out);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = bv[j];
      for (int k = 0; k < 3; ++k) sum += double(x[i * 3 + k]) * wv[k * 4 + j];
      EXPECT_NEAR(got[i * 4 + j], sum, 1e-5) << i << "," << j;
    }
  // No rows: an empty product.
  PoolPtr<Tensor> none = floats(pool, {0, 3}, {});
  EXPECT_EQ(shapeOf(zu::tensor_dotprod_2d_2d_with_bias(*none, *w, *b, pool)->layout()),
            (Shape{0, 4}));

  struct Case {
    PoolPtr<Tensor> input, weight, bias;
    const char* condition;
  };
  const Case cases[] = {
      {noisy(pool, {6}, 2), w, b, "input->layout().size().axisCount() == 2"},
      {in, noisy(pool, {1, 3, 4}, 3), b, "weight->layout().size().axisCount() == 2"},
      {in, noisy(pool, {4, 3}, 4), b, "middle_dim == weight->layout().size().dimensions[0]"},
      {in, w, noisy(pool, {1, 4}, 5), "bias->layout().size().axisCount() == 1"},
      {in, w, noisy(pool, {3}, 6),
       "bias->layout().size().dimensions[0] == weight->layout().size().dimensions[1]"},
  };
  for (const Case& c : cases) {
    const zu::Exception e =
        thrown([&] { zu::tensor_dotprod_2d_2d_with_bias(*c.input, *c.weight, *c.bias, pool); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_ASSERTION) << c.condition;
    EXPECT_EQ(std::string(e.message()), std::string("Assertion failed: ") + c.condition);
  }
  // Other element types would be read past their storage as floats.
  PoolPtr<Tensor> bytes = pool.take();
  bytes->reuse(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{3, 4}));
  EXPECT_EQ(thrown([&] { zu::tensor_dotprod_2d_2d_with_bias(*in, *bytes, *b, pool); }).code(),
            zu::ZU_STATUS_UNSUPPORTED);
}

// TensorFlow's same-padded, stride-1 convolution of NCHW input with [kh, kw, in, out] weights.
std::vector<float> referenceConv(const std::vector<float>& x, const Shape& xs,
                                 const std::vector<float>& w, const Shape& ws,
                                 const std::vector<float>& b) {
  const uint32_t N = xs[0], C = xs[1], H = xs[2], W = xs[3];
  const uint32_t kh = ws[0], kw = ws[1], O = ws[3];
  const int ph = int(kh - 1) / 2, pw = int(kw - 1) / 2;
  std::vector<float> out;
  for (uint32_t n = 0; n < N; ++n)
    for (uint32_t o = 0; o < O; ++o)
      for (int y = 0; y < int(H); ++y)
        for (int xx = 0; xx < int(W); ++xx) {
          double sum = b[o];
          for (uint32_t c = 0; c < C; ++c)
            for (int dy = 0; dy < int(kh); ++dy)
              for (int dx = 0; dx < int(kw); ++dx) {
                const int sy = y + dy - ph, sx = xx + dx - pw;
                if (sy < 0 || sx < 0 || sy >= int(H) || sx >= int(W)) continue;
                sum += double(x[((n * C + c) * H + sy) * W + sx]) *
                       w[((dy * kw + dx) * C + c) * O + o];
              }
          out.push_back(float(sum));
        }
  return out;
}

TEST(LightHeadBlocks, ConvolutionFromNamedWeightsIsBuiltOnce) {
  zu::TensorPool pool;
  zu::TensorTable weights;
  weights["Head/weights:0"] = noisy(pool, {3, 3, 2, 3}, 7);
  weights["Head/biases:0"] = floats(pool, {3}, {0.25f, -0.5f, 1});
  zu::ConvolutionTable convs;
  PoolPtr<Tensor> in = noisy(pool, {1, 2, 4, 5}, 8);
  const std::vector<float> want = referenceConv(floatsOf(*in), {1, 2, 4, 5},
                                                floatsOf(*weights["Head/weights:0"]),
                                                {3, 3, 2, 3}, {0.25f, -0.5f, 1});
  PoolPtr<Tensor> nchw =
      zu::apply_conv2d(in, "Head", weights, convs, pool, zu::kCpuContext, 0, false);
  ASSERT_EQ(shapeOf(nchw->layout()), (Shape{1, 3, 4, 5}));
  std::vector<float> got = floatsOf(*nchw);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
  ASSERT_EQ(convs.size(), 1u);
  const zu::ConvolutionLayer* built = convs["Head"].get();

  // Again, channel-last: the same layer, the same values at [n, y, x, c].
  PoolPtr<Tensor> nhwc =
      zu::apply_conv2d(in, "Head", weights, convs, pool, zu::kCpuContext, 0, true);
  EXPECT_EQ(convs["Head"].get(), built);
  ASSERT_EQ(shapeOf(nhwc->layout()), (Shape{1, 4, 5, 3}));
  got = floatsOf(*nhwc);
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t p = 0; p < 20; ++p) EXPECT_EQ(got[p * 3 + c], floatsOf(*nchw)[c * 20 + p]);

  // Weights that do not fit, or are missing, build nothing.
  struct Case {
    std::string name;
    PoolPtr<Tensor> w, b;
    PoolPtr<Tensor> input;
    uint32_t code;
    const char* message;
  };
  PoolPtr<Tensor> wrongBytes = pool.take();
  wrongBytes->reuse(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{3, 3, 2, 3}));
  const Case cases[] = {
      {"in channels", noisy(pool, {3, 3, 4, 3}, 9), weights["Head/biases:0"], in,
       zu::ZU_STATUS_INVALID_ARGUMENT, nullptr},
      {"bias count", weights["Head/weights:0"], noisy(pool, {2}, 10), in,
       zu::ZU_STATUS_INVALID_ARGUMENT, nullptr},
      {"bias axes", weights["Head/weights:0"], noisy(pool, {1, 3}, 11), in,
       zu::ZU_STATUS_INVALID_ARGUMENT, nullptr},
      {"weight axes", noisy(pool, {18, 3}, 12), weights["Head/biases:0"], in,
       zu::ZU_STATUS_INVALID_ARGUMENT, nullptr},
      {"weight type", wrongBytes, weights["Head/biases:0"], in, zu::ZU_STATUS_INVALID_ARGUMENT,
       nullptr},
      {"kernel", noisy(pool, {129, 1, 2, 3}, 13), weights["Head/biases:0"], in,
       zu::ZU_STATUS_OUT_OF_RANGE, nullptr},
      {"three-axis input", weights["Head/weights:0"], weights["Head/biases:0"],
       noisy(pool, {2, 4, 5}, 14), zu::ZU_STATUS_OUT_OF_RANGE,
       "Axis index 3 is out of range (axis count is 3) for non-const access"},
      {"no weights", PoolPtr<Tensor>(), weights["Head/biases:0"], in, zu::ZU_STATUS_NO_DATA,
       "Not found weight named:Bad/weights:0"},
      {"no biases", weights["Head/weights:0"], PoolPtr<Tensor>(), in, zu::ZU_STATUS_NO_DATA,
       "Not found weight named:Bad/biases:0"},
  };
  for (const Case& c : cases) {
    zu::TensorTable bad;
    if (c.w) bad["Bad/weights:0"] = c.w;
    if (c.b) bad["Bad/biases:0"] = c.b;
    const zu::Exception e = thrown(
        [&] { zu::apply_conv2d(c.input, "Bad", bad, convs, pool, zu::kCpuContext, 0, false); });
    EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.message();
    if (c.message) {
      EXPECT_STREQ(e.message(), c.message) << c.name;
    }
    EXPECT_FALSE(convs["Bad"]) << c.name;
  }
  // A built convolution refuses an input of other channels.
  EXPECT_EQ(thrown([&] {
              zu::apply_conv2d(noisy(pool, {1, 3, 4, 5}, 15), "Head", weights, convs, pool,
                               zu::kCpuContext, 0, false);
            }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(thrown([&] {
              zu::apply_conv2d(PoolPtr<Tensor>(), "Head", weights, convs, pool, zu::kCpuContext,
                               0, false);
            }).code(),
            zu::ZU_STATUS_NULL);
}

TEST(LightHeadBlocks, RequiredNames) {
  const std::vector<std::string>& inputs = zu::lightHeadRequiredInputs();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0], "Preprocessor/sub");
  EXPECT_EQ(zu::lightHeadRequiredWeights().size(), 20u);
}

// ---------------------------------------------------------------------------------------------
// First stage

TEST(LightHeadFirstStage, GridAnchors) {
  zu::TensorPool pool;
  const zu::GridAnchorGenerator g = zu::makeGridAnchorGenerator(pool);
  PoolPtr<Tensor> anchors = zu::generate_grid_anchors(g, TensorSize{2, 3});
  ASSERT_EQ(shapeOf(anchors->layout()), (Shape{72, 4}));
  const std::vector<float> a = floatsOf(*anchors);
  EXPECT_EQ(std::vector<float>(a.begin() + 24, a.begin() + 28),
            (std::vector<float>{-128, -128, 128, 128}));  // anchor 6: ratio 1, scale 1
  const float scales[4] = {0.25f, 0.5f, 1, 2}, ratios[3] = {0.5f, 1, 2};
  for (uint32_t n = 0; n < 72; ++n) {
    const uint32_t cell = n / 12, k = n % 12;
    const double cy = 16.0 * (cell / 3), cx = 16.0 * (cell % 3);
    const double s = scales[k % 4], r = ratios[k / 4];
    const double h = s / std::sqrt(r) * 256, w = s * std::sqrt(r) * 256;
    EXPECT_NEAR(a[n * 4], cy - h / 2, 1e-3) << n;
    EXPECT_NEAR(a[n * 4 + 1], cx - w / 2, 1e-3) << n;
    EXPECT_NEAR(a[n * 4 + 2], cy + h / 2, 1e-3) << n;
    EXPECT_NEAR(a[n * 4 + 3], cx + w / 2, 1e-3) << n;
  }
  EXPECT_FLOAT_EQ((a[12 * 4 + 1] + a[12 * 4 + 3]) / 2, 16.0f);  // anchor 12: cell (0, 1)
  EXPECT_STREQ(thrown([&] { zu::generate_grid_anchors(g, TensorSize{2}); }).message(),
               "Axis index 1 is out of range (axis count is 1) for non-const access");
}

// The weights of the whole layer with small channel counts: the first-stage map has
// kFeatures channels, the second-stage map kSecond; the fully connected layer kHidden outputs.
constexpr uint32_t kFeatures = 2, kShared = 4, kSecond = 3, kBranch = 2, kHidden = 8;

zu::TensorTable layerWeights(zu::TensorPool& pool) {
  zu::TensorTable w;
  uint32_t seed = 100;
  const auto add = [&](const std::string& name, const Shape& wShape) {
    w[name + "/weights:0"] = noisy(pool, wShape, seed++);
    w[name + "/biases:0"] = noisy(pool, {wShape.back()}, seed++);
  };
  add("Conv", {3, 3, kFeatures, kShared});
  add("FirstStageBoxPredictor/BoxEncodingPredictor", {1, 1, kShared, 48});
  add("FirstStageBoxPredictor/ClassPredictor", {1, 1, kShared, 24});
  add("SecondStageBoxPredictor/s11", {1, 1, kSecond, kBranch});
  add("SecondStageBoxPredictor/s12", {3, 3, kBranch, 45});
  add("SecondStageBoxPredictor/s21", {3, 3, kSecond, kBranch});
  add("SecondStageBoxPredictor/s22", {1, 1, kBranch, 45});
  add("SecondStageBoxPredictor/fully_connected", {1620, kHidden});
  add("SecondStageBoxPredictor/fully_connected_1", {kHidden, 4});
  add("SecondStageBoxPredictor/ClassPredictor", {kHidden, 4});
  return w;
}

// The three inputs for B images of 32 x 48 pixels with a 2 x 3 first-stage map.
zu::TensorTable layerInputs(zu::TensorPool& pool, uint32_t B) {
  zu::TensorTable in;
  in["Preprocessor/sub"] = noisy(pool, {B, 3, 32, 48}, 1);
  in[zu::lightHeadRequiredInputs()[1]] = noisy(pool, {B, kFeatures, 2, 3}, 2);
  in[zu::lightHeadRequiredInputs()[2]] = noisy(pool, {B, kSecond, 4, 6}, 3);
  return in;
}

TEST(LightHeadFirstStage, EncodingsObjectnessAndAnchorsPerAnchor) {
  zu::TensorPool pool;
  zu::TensorTable weights = layerWeights(pool);
  // A shared convolution of constant output -1, 3, 7, 20 (bounded to 0, 3, 6, 6), predictors
  // that add their inputs (15) to a bias that names the channel.
  tensor_fill(*weights["Conv/weights:0"], 0.0f);
  weights["Conv/biases:0"] = floats(pool, {4}, {-1, 3, 7, 20});
  tensor_fill(*weights["FirstStageBoxPredictor/BoxEncodingPredictor/weights:0"], 1.0f);
  tensor_fill(*weights["FirstStageBoxPredictor/ClassPredictor/weights:0"], 1.0f);
  std::vector<float> channel48, channel24;
  for (int c = 0; c < 48; ++c) channel48.push_back(float(c));
  for (int c = 0; c < 24; ++c) channel24.push_back(float(-c));
  weights["FirstStageBoxPredictor/BoxEncodingPredictor/biases:0"] = floats(pool, {48}, channel48);
  weights["FirstStageBoxPredictor/ClassPredictor/biases:0"] = floats(pool, {24}, channel24);

  for (uint32_t B : {1u, 2u}) {
    const zu::TensorTable inputs = layerInputs(pool, B);
    zu::ConvolutionTable convs;
    zu::TensorTable stage;
    TensorSize size;
    zu::predict_first_stage(inputs, weights, convs, stage, size, pool, zu::kCpuContext, 0);
    EXPECT_EQ(convs.size(), 3u);
    EXPECT_EQ(shapeOf(size.axisCount() ? TensorLayout(zu::TENSOR_FLOAT_32, size) : TensorLayout()),
              (Shape{B, 3, 32, 48}));
    EXPECT_EQ(stage["preprocessed_input"].get(), inputs.at("Preprocessor/sub").get());
    EXPECT_EQ(stage["rpn_features_to_crop"].get(), inputs.at(zu::lightHeadRequiredInputs()[1]).get());
    const Tensor& e = *stage["rpn_box_encodings"];
    const Tensor& o = *stage["rpn_objectness_predictions_with_background"];
    ASSERT_EQ(shapeOf(e.layout()), (Shape{B, 72, 4}));
    ASSERT_EQ(shapeOf(o.layout()), (Shape{B, 72, 2}));
    ASSERT_EQ(shapeOf(stage["anchors"]->layout()), (Shape{72, 4}));
    const std::vector<float> ev = floatsOf(e), ov = floatsOf(o);
    for (uint32_t n = 0; n < B * 72; ++n) {
      const uint32_t k = n % 12;  // the anchor of its cell
      for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(ev[n * 4 + j], 15.0f + float(k * 4 + j)) << n;
      for (uint32_t j = 0; j < 2; ++j) EXPECT_EQ(ov[n * 2 + j], 15.0f - float(k * 2 + j)) << n;
    }
    // Every anchor centre lies inside 32 x 48, so no anchor is zeroed; anchor 6 is clipped.
    const std::vector<float> a = floatsOf(*stage["anchors"]);
    EXPECT_EQ(std::vector<float>(a.begin() + 24, a.begin() + 28),
              (std::vector<float>{0, 0, 32, 48}));
    for (uint32_t n = 0; n < 72; ++n) EXPECT_GT(a[n * 4 + 2] - a[n * 4], 0.0f) << n;
  }

  // A window smaller than the grid zeroes the anchors wholly right of it: anchor 0 of cell
  // (0, 2) spans x 9.4 .. 54.6.
  zu::TensorTable small = layerInputs(pool, 1);
  small["Preprocessor/sub"] = noisy(pool, {1, 3, 4, 4}, 4);
  zu::ConvolutionTable convs;
  zu::TensorTable stage;
  TensorSize size;
  zu::predict_first_stage(small, weights, convs, stage, size, pool, zu::kCpuContext, 0);
  const std::vector<float> a = floatsOf(*stage["anchors"]);
  EXPECT_EQ(std::vector<float>(a.begin() + 24 * 4, a.begin() + 25 * 4),
            (std::vector<float>{0, 0, 0, 0}));
}

TEST(LightHeadFirstStage, FailuresLeaveTheStageTableAlone) {
  zu::TensorPool pool;
  struct Case {
    const char* why;
    std::function<void(zu::TensorTable&, zu::TensorTable&)> spoil;
    uint32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"11 anchors per cell",
       [&](zu::TensorTable& w, zu::TensorTable&) {
         w["FirstStageBoxPredictor/BoxEncodingPredictor/weights:0"] =
             noisy(pool, {1, 1, kShared, 44}, 1);
         w["FirstStageBoxPredictor/BoxEncodingPredictor/biases:0"] = noisy(pool, {44}, 2);
       },
       zu::ZU_STATUS_ASSERTION, "Assertion failed: old_size == new_size"},
      {"three-axis image",
       [&](zu::TensorTable&, zu::TensorTable& in) {
         in["Preprocessor/sub"] = noisy(pool, {3, 32, 48}, 3);
       },
       zu::ZU_STATUS_OUT_OF_RANGE,
       "Axis index 3 is out of range (axis count is 3) for non-const access"},
      {"three-axis map",
       [&](zu::TensorTable&, zu::TensorTable& in) {
         in[zu::lightHeadRequiredInputs()[1]] = noisy(pool, {kFeatures, 2, 3}, 4);
       },
       zu::ZU_STATUS_OUT_OF_RANGE, nullptr},
      {"no image", [&](zu::TensorTable&, zu::TensorTable& in) { in.erase("Preprocessor/sub"); },
       zu::ZU_STATUS_NO_DATA, "Not found input named:Preprocessor/sub"},
      {"no shared biases", [&](zu::TensorTable& w, zu::TensorTable&) { w.erase("Conv/biases:0"); },
       zu::ZU_STATUS_NO_DATA, "Not found weight named:Conv/biases:0"},
  };
  for (const Case& c : cases) {
    zu::TensorTable weights = layerWeights(pool), inputs = layerInputs(pool, 1);
    c.spoil(weights, inputs);
    zu::ConvolutionTable convs;
    zu::TensorTable stage;
    TensorSize size{7};
    const zu::Exception e = thrown([&] {
      zu::predict_first_stage(inputs, weights, convs, stage, size, pool, zu::kCpuContext, 0);
    });
    EXPECT_EQ(e.code(), c.code) << c.why << ": " << e.message();
    if (c.message) {
      EXPECT_STREQ(e.message(), c.message) << c.why;
    }
    EXPECT_TRUE(stage.empty()) << c.why;
    EXPECT_EQ(size.axisCount(), 1u) << c.why;
  }
}

}  // namespace
