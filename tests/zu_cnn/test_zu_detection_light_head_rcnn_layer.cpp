/*
 * Checks the light-head R-CNN detection layer from its smallest tensor helpers up to a saved and
 * reloaded network. Weights and inputs travel in tables keyed by name: predict_first_stage turns
 * them into a stage table of encodings, objectness and anchors, predict_box_classifier refines
 * proposals, and postprocess_box_classifier yields classes, scores and boxes, which the layer's
 * forward returns as its three outputs. Convolutions are built on first use and kept in a
 * ConvolutionTable that later calls share. Most expected values come from plain formulas in double
 * precision, or from weights chosen so that an output names the channel or cell it came from. The
 * refusal tests also check that failed calls leave outputs and tables alone.
 */
#include "zu_cnn/zu_detection_light_head_rcnn_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_net.h"
#include "zu_cnn/zu_tensor_header.h"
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

// Shapes for reshape_tensor are signed because -1 marks the extent to be inferred.
SignedShape signedShape(std::initializer_list<int32_t> entries) {
  SignedShape s;
  for (int32_t e : entries) s.pushBack(e);
  return s;
}

// Makes a float tensor from the pool and copies the values in; the check catches a test whose
// shape and value list disagree.
PoolPtr<Tensor> floats(zu::TensorPool& pool, const Shape& shape, const std::vector<float>& v) {
  TensorSize s;
  for (uint32_t e : shape) s.pushBack(e);
  PoolPtr<Tensor> t = pool.take();
  t->reuse(TensorLayout(zu::TENSOR_FLOAT_32, s));
  EXPECT_EQ(t->layout().elementCount(), v.size());
  // An empty vector may hand out a null pointer, which memcpy does not accept even for 0 bytes.
  if (!v.empty()) std::memcpy(t->data(), v.data(), v.size() * 4);
  return t;
}
// Each element holds its own flat index, so a value that ends up in the wrong place is
// recognizable.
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
  // The inferred extent is 12 / 4 = 3. Without the in-place flag the result is a separate tensor.
  PoolPtr<Tensor> copy = zu::reshape_tensor(src, signedShape({-1, 4}), false, pool);
  EXPECT_NE(copy.get(), src.get());
  EXPECT_EQ(shapeOf(copy->layout()), (Shape{3, 4}));
  EXPECT_EQ(floatsOf(*copy), floatsOf(*src));
  EXPECT_EQ(shapeOf(src->layout()), (Shape{2, 6}));  // the source keeps its shape

  // In place, the same tensor object comes back with a new layout: 12 / (3 * 2) = 2 for the last
  // axis, with the values untouched.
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
  // Several shapes would slip through a looser check. The extents -2 and -6 multiply to 12, the
  // right count, so signs must be tested on their own. 0x7FFFFFFF squared is 1 in 32 bits, and 12
  // % 1 is 0, so the last row would pass with a wrapped product. A zero product must be caught
  // before it is used as a divisor.
  const Case cases[] = {
      {signedShape({-1, 5}), "old_size % new_size == 0"},
      {signedShape({-1, -1}), "unknown_idx == -1"},
      {signedShape({5, 2}), "old_size == new_size"},
      {signedShape({-1, 0}), "old_size % new_size == 0"},  // no quotient of a zero product
      {signedShape({-2, -6}), "shape[i] >= -1"},
      {signedShape({0x7FFFFFFF, 0x7FFFFFFF}), "old_size == new_size"},  // no wrap-around
      {signedShape({-1, 0x7FFFFFFF, 0x7FFFFFFF}), "old_size % new_size == 0"},
  };
  // Both modes must refuse alike; in place, the check has to come before the layout is changed.
  for (const Case& c : cases)
    for (bool inPlace : {false, true}) {
      zu::Exception e = thrown([&] { zu::reshape_tensor(src, c.shape, inPlace, pool); });
      EXPECT_EQ(e.code(), zu::ZU_STATUS_ASSERTION) << c.condition;
      EXPECT_EQ(std::string(e.message()), std::string("Assertion failed: ") + c.condition);
      // The full text also names the function whose condition failed.
      EXPECT_NE(std::strstr(e.fullText(), "reshape_tensor"), nullptr);
    }
  EXPECT_EQ(shapeOf(src->layout()), (Shape{3, 2, 2}));  // failures change nothing
  // A null source has its own code, distinct from the assertion failures above.
  EXPECT_EQ(thrown([&] { zu::reshape_tensor(PoolPtr<Tensor>(), signedShape({1}), true, pool); })
                .code(),
            zu::ZU_STATUS_NULL);

  // An empty tensor reshapes as well: 0 elements in rows of four.
  PoolPtr<Tensor> empty = floats(pool, {0}, {});
  // With no elements the inferred extent is 0 / 4 = 0, which is a valid result and not an error.
  EXPECT_EQ(shapeOf(zu::reshape_tensor(empty, signedShape({-1, 4}), false, pool)->layout()),
            (Shape{0, 4}));
}

TEST(LightHeadOps, SoftmaxAlongAnAxis) {
  zu::TensorPool pool;
  // The exponentials are 1 and 3, so the shares are 1/4 and 3/4.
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
          // The denominator runs along the tested axis while the other two indices stay fixed, so
          // a softmax that normalizes over the wrong axis disagrees.
          for (uint32_t k = 0; k < dims[axis]; ++k) {
            uint32_t j[3] = {a, b, c};
            j[axis] = k;
            // Flat index of [a, b, c] in a tensor of 2 x 3 x 2: element (1, 2, 0) is (1 * 3 + 2) *
            // 2 + 0 = 10.
            sum += std::exp(double(v[(j[0] * 3 + j[1]) * 2 + j[2]]));
          }
          const uint32_t i = (idx[0] * 3 + idx[1]) * 2 + idx[2];
          EXPECT_NEAR(got[i], std::exp(double(v[i])) / sum, 1e-6) << axis << ":" << i;
        }
  }
  // Large inputs do not overflow.
  PoolPtr<Tensor> large = floats(pool, {3}, {1000.0f, 1000.0f, 999.0f});
  // exp(1000) exceeds the float and the double range. Relative to the largest input the exponents
  // are 0, 0 and -1, which gives the denominator 2 + 1/e used below.
  const std::vector<float> l = floatsOf(*zu::softmax_tensor(*large, 0, pool));
  const double e1 = std::exp(-1.0);
  EXPECT_NEAR(l[0], 1.0 / (2.0 + e1), 1e-6);
  EXPECT_NEAR(l[2], e1 / (2.0 + e1), 1e-6);

  // An empty axis between non-empty ones gives an empty result.
  PoolPtr<Tensor> hollow = floats(pool, {2, 0, 3}, {});
  EXPECT_EQ(shapeOf(zu::softmax_tensor(*hollow, 1, pool)->layout()), (Shape{2, 0, 3}));

  // Two different checks answer here. Axis 4 is refused by the function's own range test; axis 3
  // passes that test and fails when the three-axis layout is asked for it.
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
  // Stacking on axis 0 puts the new axis of 2 in front, so the items become rows.
  PoolPtr<Tensor> rows = zu::stack_tensors(items, 0, pool);
  EXPECT_EQ(shapeOf(rows->layout()), (Shape{2, 3}));
  EXPECT_EQ(floatsOf(*rows), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  zu::TensorList list{items[0], items[1]};
  // On axis 1 the new axis comes last and the items interleave: 1 and 4 become neighbours. The
  // call takes a TensorList here and a TensorVector above.
  PoolPtr<Tensor> cols = zu::stack_tensors(list, 1, pool);
  EXPECT_EQ(shapeOf(cols->layout()), (Shape{3, 2}));
  EXPECT_EQ(floatsOf(*cols), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(shapeOf(items[0]->layout()), (Shape{3}));  // the inputs are copied, not changed

  zu::TensorVector parts;
  // Unstacking cuts along the first axis and drops it, so [3, 2] gives three tensors of shape [2].
  // Row k of the columns stacked above holds k + 1 and k + 4.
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
  // Row 19 of a two-column ramp starts at 19 * 2 = 38.
  EXPECT_EQ(floatsOf(*many[19]), (std::vector<float>{38, 39}));

  // A one-axis tensor would leave parts without an axis, which is refused.
  PoolPtr<Tensor> flat = ramp(pool, {3});
  EXPECT_STREQ(thrown([&] { zu::unstack_tensor(*flat, parts, pool); }).message(),
               "Failure: src has too few axes (squeeze() not possible)");
  // A negative axis is not counted from the end; -1 is out of range.
  EXPECT_STREQ(thrown([&] { zu::stack_tensors(items, -1, pool); }).message(),
               "Failure: 'axis' argument out of range");
  zu::TensorList withNull{items[0], PoolPtr<Tensor>()};
  EXPECT_EQ(thrown([&] { zu::stack_tensors(withNull, 0, pool); }).code(), zu::ZU_STATUS_NULL);
}

// Both grids take the shape [y extents, x extents]: x repeats for each y value, and y is spread
// over the x positions. Element (1, 2) of the first pair is therefore (3, 20).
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
  // The grids of the first call are passed in again and take on the new four-axis shape.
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
  // Boxes are ymin, xmin, ymax, xmax. A box with no area left after clipping becomes four zeros
  // and gets mask 0; the others get -1, an integer with its bits set throughout. The fourth box
  // lies inside the window and still counts as empty, because its height is 5 - 5 = 0.
  const Case cases[] = {
      {{-5, -5, 5, 5}, {0, 0, 5, 5}, -1},
      {{12, 12, 20, 20}, {0, 0, 0, 0}, 0},  // wholly outside: area 0
      {{2, 3, 8, 9}, {2, 3, 8, 9}, -1},
      {{5, 1, 5, 9}, {0, 0, 0, 0}, 0},           // no height
      {{kNaN, 1, 4, 4}, {0, 0, 0, 0}, 0},        // NaN becomes 10: negative height
      {{1, 1, kNaN, kNaN}, {1, 1, 10, 10}, -1},  // NaN becomes the upper bound
  };
  // The cases are joined into one tensor, so a single call must handle boxes to keep and boxes to
  // clear side by side without moving rows.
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
  // The mask has one row per box and drops the leading axes: boxes of [1, 6, 4] give a mask of [6,
  // 1], while the clipped boxes keep their shape.
  EXPECT_EQ(shapeOf(mask.layout()), (Shape{n, 1}));
  EXPECT_EQ(intsOf(mask), wantMask);
  const std::vector<float> kept = floatsOf(*boxes);  // the input is not changed
  ASSERT_EQ(kept.size(), all.size());
  // Compared as bytes because the input contains NaN, which is unequal to itself; comparing the
  // vectors would fail on an unchanged tensor.
  EXPECT_EQ(std::memcmp(kept.data(), all.data(), all.size() * 4), 0);

  // Into the boxes' own tensor, and a box count of 0.
  zu::clip_to_window(*boxes, {0, 0, 10, 10}, *boxes, mask, pool);
  // The boxes are input and output at once here, so a coordinate must not be overwritten while it
  // is still needed for clipping or for the area.
  EXPECT_EQ(floatsOf(*boxes), want);
  PoolPtr<Tensor> none = floats(pool, {0, 4}, {});
  zu::clip_to_window(*none, {0, 0, 10, 10}, clipped, mask, pool);
  // Zero boxes are a valid input and keep the last extent of 4.
  EXPECT_EQ(shapeOf(clipped.layout()), (Shape{0, 4}));

  // The boxes are reshaped to rows of 4, and 6 % 4 leaves 2 values over.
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
  // An empty list gives a tensor with one axis of extent 0, not a tensor without axes.
  EXPECT_EQ(shapeOf(zu::tensor_from_vector({}, pool)->layout()), (Shape{0}));
}

// ---------------------------------------------------------------------------------------------
// Building blocks

// Deterministic values in [-1, 1).
std::vector<float> noise(uint64_t n, uint32_t seed) {
  std::vector<float> v;
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint64_t i = 0; i < n; ++i) {
    // The generator relies on unsigned overflow, which wraps modulo 2^32, so a seed gives the same
    // sequence on every platform.
    x = x * 1664525u + 1013904223u;
    // The shift leaves 24 bits, as many as a float holds exactly. Dividing by 2^23 gives [0, 2),
    // and subtracting 1 gives the stated range.
    v.push_back(float(x >> 8) / float(1u << 23) - 1.0f);
  }
  return v;
}
uint64_t countOf(const Shape& shape) {
  // Starting at 1 makes a shape without entries count as one element, while an extent of 0 gives
  // 0.
  uint64_t n = 1;
  for (uint32_t e : shape) n *= e;
  return n;
}
PoolPtr<Tensor> noisy(zu::TensorPool& pool, const Shape& shape, uint32_t seed) {
  return floats(pool, shape, noise(countOf(shape), seed));
}

// Compares a [2, 3] by [3, 4] product plus bias with a sum in double, then breaks the shape
// conditions one at a time. The expected messages spell out the conditions, so renaming a variable
// in the function changes what this test must expect.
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
  // No input rows still give four columns, because the column count comes from the weights.
  EXPECT_EQ(shapeOf(zu::tensor_dotprod_2d_2d_with_bias(*none, *w, *b, pool)->layout()),
            (Shape{0, 4}));

  struct Case {
    PoolPtr<Tensor> input, weight, bias;
    const char* condition;
  };
  // A row keeps the other operands valid, so the named condition is the one that trips. The weight
  // of [4, 3] has the right number of values and its axes swapped; the bias of [1, 4] has the
  // right four values on one axis too many.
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
  // The shape is the right one. Read as floats the matrix would need 48 bytes, and it holds 12.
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
  // The padding before the input is (k - 1) / 2 rounded down: 1 for kernel 3 and 0 for kernel 1.
  // For an even kernel the odd row or column goes to the far side, as kernel 4 has 1 before and 2
  // after.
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
                // Taps outside the input add nothing, which equals padding with zeros.
                if (sy < 0 || sx < 0 || sy >= int(H) || sx >= int(W)) continue;
                // The input is channel-first while the weights have the output channel as their
                // fastest index, so the two index formulas differ in order.
                sum += double(x[((n * C + c) * H + sy) * W + sx]) *
                       w[((dy * kw + dx) * C + c) * O + o];
              }
          out.push_back(float(sum));
        }
  return out;
}

// apply_conv2d looks up the scope name plus /weights:0 and /biases:0, builds a ConvolutionLayer
// from them on first use and stores it under the scope name. The test checks the values, the reuse
// of the stored layer, the channel-last output and the refusals.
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
  // The address identifies the layer; the second call must find this object instead of building
  // another.
  const zu::ConvolutionLayer* built = convs["Head"].get();

  // Again, channel-last: the same layer, the same values at [n, y, x, c].
  PoolPtr<Tensor> nhwc =
      zu::apply_conv2d(in, "Head", weights, convs, pool, zu::kCpuContext, 0, true);
  EXPECT_EQ(convs["Head"].get(), built);
  ASSERT_EQ(shapeOf(nhwc->layout()), (Shape{1, 4, 5, 3}));
  got = floatsOf(*nhwc);
  // The results differ in order alone, so exact equality is right: pixel p of channel c sits at p
  // * 3 + c in one and at c * 20 + p in the other.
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
  // Some tensors hold the right number of values in the wrong shape: [18, 3] has 54 like [3, 3, 2,
  // 3], and [1, 3] has three biases on two axes. A check of the element count alone would accept
  // them. A null pointer stands for an entry missing from the table, and a null message means that
  // the code alone is compared.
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
    // The table is filled anew for each case, and null tensors are left out so that the lookup
    // itself fails.
    zu::TensorTable bad;
    if (c.w) bad["Bad/weights:0"] = c.w;
    if (c.b) bad["Bad/biases:0"] = c.b;
    const zu::Exception e = thrown(
        [&] { zu::apply_conv2d(c.input, "Bad", bad, convs, pool, zu::kCpuContext, 0, false); });
    EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.message();
    if (c.message) {
      EXPECT_STREQ(e.message(), c.message) << c.name;
    }
    // A convolution kept after a failure would be picked up by the next call with the same name,
    // so nothing usable may be stored.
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

// The 20 weight names are ten scopes with weights and biases each, the same set that layerWeights
// fills.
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
  // The grid of 2 x 3 cells has 12 anchors per cell, four scales times three ratios, which makes
  // 72 rows.
  ASSERT_EQ(shapeOf(anchors->layout()), (Shape{72, 4}));
  const std::vector<float> a = floatsOf(*anchors);
  // Row 6 starts at 6 * 4 = 24. Its cell is (0, 0), so a 256-pixel square is centred on the origin
  // and reaches into negative coordinates; the generator does not clip.
  EXPECT_EQ(std::vector<float>(a.begin() + 24, a.begin() + 28),
            (std::vector<float>{-128, -128, 128, 128}));  // anchor 6: ratio 1, scale 1
  const float scales[4] = {0.25f, 0.5f, 1, 2}, ratios[3] = {0.5f, 1, 2};
  for (uint32_t n = 0; n < 72; ++n) {
    // Within a cell the scale changes fastest and the ratio every four anchors: anchor 6 has scale
    // index 2 and ratio index 1.
    const uint32_t cell = n / 12, k = n % 12;
    const double cy = 16.0 * (cell / 3), cx = 16.0 * (cell % 3);
    const double s = scales[k % 4], r = ratios[k / 4];
    // The ratio is width over height, and the square roots keep the area the same for a scale.
    // Anchor 0, with scale 0.25 and ratio 0.5, is about 90.5 high and 45.3 wide.
    const double h = s / std::sqrt(r) * 256, w = s * std::sqrt(r) * 256;
    EXPECT_NEAR(a[n * 4], cy - h / 2, 1e-3) << n;
    EXPECT_NEAR(a[n * 4 + 1], cx - w / 2, 1e-3) << n;
    EXPECT_NEAR(a[n * 4 + 2], cy + h / 2, 1e-3) << n;
    EXPECT_NEAR(a[n * 4 + 3], cx + w / 2, 1e-3) << n;
  }
  EXPECT_FLOAT_EQ((a[12 * 4 + 1] + a[12 * 4 + 3]) / 2, 16.0f);  // anchor 12: cell (0, 1)
  // The grid needs a row and a column count; a size of one axis fails on the lookup of the second.
  EXPECT_STREQ(thrown([&] { zu::generate_grid_anchors(g, TensorSize{2}); }).message(),
               "Axis index 1 is out of range (axis count is 1) for non-const access");
}

// The weights of the whole layer with small channel counts: the first-stage map has
// kFeatures channels, the second-stage map kSecond; the fully connected layer kHidden outputs.
constexpr uint32_t kFeatures = 2, kShared = 4, kSecond = 3, kBranch = 2, kHidden = 8;

// The output counts carry the structure: 48 is 12 anchors times 4 box numbers, 24 is 12 anchors
// times 2 scores, 45 is 9 crop bins times 5 channels, 1620 is an 18 x 18 crop of 5 channels, and
// the final 4 scores are background plus three classes. Changing one of them breaks a later
// reshape or product, a fact the failure tests use.
zu::TensorTable layerWeights(zu::TensorPool& pool) {
  zu::TensorTable w;
  // The seed counts up per tensor, so no two share values by design, and it restarts with each
  // call, so two calls give equal tables in separate tensors.
  uint32_t seed = 100;
  const auto add = [&](const std::string& name, const Shape& wShape) {
    w[name + "/weights:0"] = noisy(pool, wShape, seed++);
    // The last weight extent is the output count for convolutions and fully connected layers
    // alike, so it also sizes the biases.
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
  // The image matches the anchor grid: 2 rows and 3 columns of 16-pixel cells cover 32 x 48. The
  // second-stage map is twice as fine, 4 x 6, and is sampled by fractions of its size.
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
  // The bounded outputs 0, 3, 6 and 6 add up to the 15 expected below. The values -1, 7 and 20
  // make sure that both bounds take effect; without them the sum would be 29.
  weights["Conv/biases:0"] = floats(pool, {4}, {-1, 3, 7, 20});
  tensor_fill(*weights["FirstStageBoxPredictor/BoxEncodingPredictor/weights:0"], 1.0f);
  tensor_fill(*weights["FirstStageBoxPredictor/ClassPredictor/weights:0"], 1.0f);
  // With weights of 1 the predictors give 15 plus the bias. Box channels count up and objectness
  // channels count down, so an output tells which channel and which predictor it came from.
  std::vector<float> channel48, channel24;
  for (int c = 0; c < 48; ++c) channel48.push_back(float(c));
  for (int c = 0; c < 24; ++c) channel24.push_back(float(-c));
  weights["FirstStageBoxPredictor/BoxEncodingPredictor/biases:0"] = floats(pool, {48}, channel48);
  weights["FirstStageBoxPredictor/ClassPredictor/biases:0"] = floats(pool, {24}, channel24);

  // Two images check that the batch axis is kept apart from the 72 anchor rows.
  for (uint32_t B : {1u, 2u}) {
    const zu::TensorTable inputs = layerInputs(pool, B);
    zu::ConvolutionTable convs;
    zu::TensorTable stage;
    TensorSize size;
    zu::predict_first_stage(inputs, weights, convs, stage, size, pool, zu::kCpuContext, 0);
    // The shared convolution and the two predictors.
    EXPECT_EQ(convs.size(), 3u);
    // shapeOf takes a layout, so the size is wrapped in one; a size without axes is mapped to an
    // empty layout.
    EXPECT_EQ(shapeOf(size.axisCount() ? TensorLayout(zu::TENSOR_FLOAT_32, size) : TensorLayout()),
              (Shape{B, 3, 32, 48}));
    // The image and the feature map appear in the stage table as the same tensor objects, not as
    // copies.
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
      // Anchor k of a cell owns channels 4k to 4k + 3 of the encodings and 2k to 2k + 1 of the
      // objectness. Anchor 5 must therefore read 35 to 38 and 5 to 4.
      for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(ev[n * 4 + j], 15.0f + float(k * 4 + j)) << n;
      for (uint32_t j = 0; j < 2; ++j) EXPECT_EQ(ov[n * 2 + j], 15.0f - float(k * 2 + j)) << n;
    }
    // Every anchor centre lies inside 32 x 48, so no anchor is zeroed; anchor 6 is clipped.
    const std::vector<float> a = floatsOf(*stage["anchors"]);
    // Before clipping this anchor is -128 to 128 on both axes, so it now covers the whole image.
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
  // The image is 4 x 4 while the map still has 2 x 3 cells, so the anchor centres of most cells
  // lie outside the window.
  zu::predict_first_stage(small, weights, convs, stage, size, pool, zu::kCpuContext, 0);
  const std::vector<float> a = floatsOf(*stage["anchors"]);
  // Cell (0, 2) begins at row 2 * 12 = 24. The row is zeroed and stays in place, which keeps the
  // anchors lined up with the encodings.
  EXPECT_EQ(std::vector<float>(a.begin() + 24 * 4, a.begin() + 25 * 4),
            (std::vector<float>{0, 0, 0, 0}));
}

// Anchor n belongs to cell n / 12 of the first-stage map, counted along its rows: with a
// 2 x 3 map whose cells hold different values, row n of the encodings and of the objectness
// carries the value of cell (n / 12 / 3, n / 12 % 3), and row n of the anchors is an anchor
// centred on that cell (16 pixels per cell). Each image keeps its own cells.
TEST(LightHeadFirstStage, AnchorRowsFollowTheirCellsAlongTheRows) {
  zu::TensorPool pool;
  zu::TensorTable weights = layerWeights(pool);
  // The shared convolution passes map channel 0 through its centre tap into shared channel 0;
  // the predictors add it (box) or subtract it (objectness) to a bias that names the channel.
  std::vector<float> conv(3 * 3 * kFeatures * kShared, 0.0f);
  // The centre tap is (1, 1) of the 3 x 3 kernel, so the index is ((1 * 3 + 1) * 2 + 0) * 4 + 0 =
  // 32.
  conv[((1 * 3 + 1) * kFeatures + 0) * kShared + 0] = 1.0f;  // [kh, kw, in, out]
  weights["Conv/weights:0"] = floats(pool, {3, 3, kFeatures, kShared}, conv);
  weights["Conv/biases:0"] = floats(pool, {kShared}, std::vector<float>(kShared, 0.0f));
  std::vector<float> box(kShared * 48, 0.0f), cls(kShared * 24, 0.0f), boxBias, clsBias;
  // In a [1, 1, 4, 48] tensor the first 48 values belong to input channel 0, so the other shared
  // channels stay without influence.
  for (int c = 0; c < 48; ++c) box[c] = 1.0f;  // from shared channel 0
  for (int c = 0; c < 24; ++c) cls[c] = -1.0f;
  for (int c = 0; c < 48; ++c) boxBias.push_back(float(c));
  for (int c = 0; c < 24; ++c) clsBias.push_back(float(c));
  weights["FirstStageBoxPredictor/BoxEncodingPredictor/weights:0"] =
      floats(pool, {1, 1, kShared, 48}, box);
  weights["FirstStageBoxPredictor/BoxEncodingPredictor/biases:0"] = floats(pool, {48}, boxBias);
  weights["FirstStageBoxPredictor/ClassPredictor/weights:0"] =
      floats(pool, {1, 1, kShared, 24}, cls);
  weights["FirstStageBoxPredictor/ClassPredictor/biases:0"] = floats(pool, {24}, clsBias);

  const uint32_t B = 2;
  // Map channel 0 of image b at (row, column): 0.5 (3 row + column) + 3 b, inside [0, 6].
  std::vector<float> map;
  // The cell values run from 0 to 2.5 in image 0 and from 3 to 5.5 in image 1, so the bound at 6
  // leaves them as they are and no two cells are alike. Channel 1 holds 100, which would stand out
  // if it leaked into a result.
  for (uint32_t b = 0; b < B; ++b)
    for (uint32_t c = 0; c < kFeatures; ++c)
      for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t q = 0; q < 3; ++q)
          map.push_back(c == 0 ? 0.5f * float(3 * r + q) + 3.0f * float(b) : 100.0f);
  zu::TensorTable inputs = layerInputs(pool, B);
  inputs[zu::lightHeadRequiredInputs()[1]] = floats(pool, {B, kFeatures, 2, 3}, map);
  zu::ConvolutionTable convs;
  zu::TensorTable stage;
  TensorSize size;
  zu::predict_first_stage(inputs, weights, convs, stage, size, pool, zu::kCpuContext, 0);
  const std::vector<float> e = floatsOf(*stage["rpn_box_encodings"]);
  const std::vector<float> o = floatsOf(*stage["rpn_objectness_predictions_with_background"]);
  const std::vector<float> a = floatsOf(*stage["anchors"]);
  ASSERT_EQ(e.size(), B * 72u * 4);
  ASSERT_EQ(o.size(), B * 72u * 2);
  ASSERT_EQ(a.size(), 72u * 4);
  const float scales[4] = {0.25f, 0.5f, 1, 2}, ratios[3] = {0.5f, 1, 2};
  for (uint32_t b = 0; b < B; ++b)
    for (uint32_t n = 0; n < 72; ++n) {
      // Example: in image 1, anchor 40 is anchor 4 of cell 3, at row 1 and column 0. The cell
      // holds 1.5 + 3 = 4.5, so its encodings start at 4.5 + 16 = 20.5.
      const uint32_t row = n / 12 / 3, column = n / 12 % 3, k = n % 12;
      const float cell = 0.5f * float(3 * row + column) + 3.0f * float(b);
      const uint32_t at = b * 72 + n;
      for (uint32_t j = 0; j < 4; ++j)
        ASSERT_EQ(e[at * 4 + j], cell + float(k * 4 + j)) << b << " " << n << " " << j;
      for (uint32_t j = 0; j < 2; ++j)
        ASSERT_EQ(o[at * 2 + j], -cell + float(k * 2 + j)) << b << " " << n << " " << j;
      // The anchor, clipped to the 32 x 48 image.
      const double cy = 16.0 * row, cx = 16.0 * column;
      const double s = scales[k % 4], r = ratios[k / 4];
      const double h = s / std::sqrt(r) * 256, w = s * std::sqrt(r) * 256;
      // Clipping an edge on one side is enough here, because the centres reach at most (16, 32)
      // and stay inside the image.
      const double want[4] = {std::max(cy - h / 2, 0.0), std::max(cx - w / 2, 0.0),
                              std::min(cy + h / 2, 32.0), std::min(cx + w / 2, 48.0)};
      for (uint32_t j = 0; j < 4; ++j) EXPECT_NEAR(a[n * 4 + j], want[j], 1e-3) << n << " " << j;
    }
}

// Spoils one input or weight at a time and checks that predict_first_stage leaves its two outputs
// as they were. Some cases fail late, after convolutions have run, so results must not be written
// out step by step.
TEST(LightHeadFirstStage, FailuresLeaveTheStageTableAlone) {
  zu::TensorPool pool;
  struct Case {
    const char* why;
    std::function<void(zu::TensorTable&, zu::TensorTable&)> spoil;
    uint32_t code;
    const char* message;
  };
  // With 44 box channels the six cells give 264 values where 72 rows of 4 need 288, so the reshape
  // of the encodings refuses them. Tables are made anew per case, so the spoiled entry does not
  // carry over.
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
    // A size of one axis acts as a marker: a call that wrote the image size before failing would
    // leave four axes.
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

// ---------------------------------------------------------------------------------------------
// Second stage

TEST(LightHeadSecondStage, PositionSensitiveCropSamplesEachBinFromItsGroup) {
  zu::TensorPool pool;
  // The thin map is channel-last, and height and width differ so that swapped axes would be
  // noticed.
  const uint32_t Hm = 4, Wm = 6;
  // A linear map: channel c at (y, x) holds c * 100 + y * 10 + x, which bilinear sampling
  // reproduces exactly.
  std::vector<float> map;
  for (uint32_t y = 0; y < Hm; ++y)
    for (uint32_t x = 0; x < Wm; ++x)
      for (uint32_t c = 0; c < 45; ++c) map.push_back(float(c * 100 + y * 10 + x));
  PoolPtr<Tensor> thin = floats(pool, {1, Hm, Wm, 45}, map);
  std::vector<float> boxes;
  for (uint32_t k = 0; k < 300; ++k) {
    // The boxes are fractions of the map. These stay inside it, with a bottom edge of at most 0.94
    // and a right edge of at most 0.8; the modulo terms vary position and height from box to box.
    const float y0 = 0.1f * float(k % 3), x0 = 0.05f * float(k % 5);
    boxes.insert(boxes.end(), {y0, x0, y0 + 0.5f + 0.08f * float(k % 4), x0 + 0.6f});
  }
  const std::vector<float> outside = {-0.5f, -0.5f, 0.5f, 0.5f};  // reaches out of the map
  const std::vector<float> flat = {0.5f, 0.0f, 0.5f, 1.0f};       // no height
  // Rows 7 and 8 are replaced by the two special boxes in the middle of the list, so their
  // neighbours also show that a crop stays in its own row.
  std::copy(outside.begin(), outside.end(), boxes.begin() + 4 * 7);
  std::copy(flat.begin(), flat.end(), boxes.begin() + 4 * 8);
  PoolPtr<Tensor> boxT = floats(pool, {300, 4}, boxes);
  PoolPtr<Tensor> index = pool.take();
  index->reuse(TensorLayout(zu::TENSOR_FIXED_32, TensorSize{300}));
  // The index names the image a box samples from; there is one image here.
  tensor_fill(*index, int32_t(0));

  PoolPtr<Tensor> crops = zu::crop_position_sensitive_bins(*thin, *boxT, *index, pool);
  // A crop is 3 x 3 bins of 6 x 6 samples, and its five channels come from the group of five that
  // belongs to the bin.
  ASSERT_EQ(shapeOf(crops->layout()), (Shape{300, 18, 18, 5}));
  const std::vector<float> got = floatsOf(*crops);
  for (uint32_t k = 0; k < 300; ++k)
    for (uint32_t Y = 0; Y < 18; ++Y)
      for (uint32_t X = 0; X < 18; ++X) {
        // Example: crop position (7, 13) is sample (1, 1) of bin (1, 2). That bin uses group 1 * 3
        // + 2 = 5, which is channels 25 to 29.
        const uint32_t by = Y / 6, bx = X / 6, i = Y % 6, j = X % 6;
        const double ymin = boxes[k * 4], xmin = boxes[k * 4 + 1];
        const double sy = (boxes[k * 4 + 2] - ymin) / 3, sx = (boxes[k * 4 + 3] - xmin) / 3;
        const double y1 = ymin + sy * by, x1 = xmin + sx * bx;
        // Six samples have five steps between them, hence the division by 5: the first and the
        // last sample lie on the edges of the bin. The flat box has step 0 and reads one map row
        // for the whole crop.
        const double row = y1 * (Hm - 1) + i * sy * (Hm - 1) / 5;
        const double col = x1 * (Wm - 1) + j * sx * (Wm - 1) / 5;
        // Samples outside the map give 0 and are not moved to the border. The box that starts at
        // -0.5 is therefore partly zero.
        const bool inside = row >= 0 && row <= Hm - 1 && col >= 0 && col <= Wm - 1;
        for (uint32_t c = 0; c < 5; ++c) {
          // A group step is worth 5 channels times 100, which gives the 500.
          const double want = inside ? (by * 3 + bx) * 500.0 + c * 100 + row * 10 + col : 0.0;
          const float v = got[((k * 18 + Y) * 18 + X) * 5 + c];
          ASSERT_NEAR(v, want, 2e-3) << k << " " << Y << " " << X << " " << c;
        }
      }

  // 299 boxes do not fill the layout of 300 crops; 36 channels make no 9 groups of 5.
  PoolPtr<Tensor> fewer = noisy(pool, {299, 4}, 1);
  PoolPtr<Tensor> fewerIndex = pool.take();
  fewerIndex->reuse(TensorLayout(zu::TENSOR_FIXED_32, TensorSize{299}));
  tensor_fill(*fewerIndex, int32_t(0));
  // The crop layout is fixed at 300 boxes, so a different count fails in the reshape instead of
  // shrinking the result.
  EXPECT_STREQ(
      thrown([&] { zu::crop_position_sensitive_bins(*thin, *fewer, *fewerIndex, pool); }).message(),
      "Assertion failed: old_size == new_size");
  PoolPtr<Tensor> narrow = noisy(pool, {1, Hm, Wm, 36}, 2);
  // 36 channels do split into 9 groups, but of 4, so the crops hold too few values for five
  // channels.
  EXPECT_STREQ(thrown([&] { zu::crop_position_sensitive_bins(*narrow, *boxT, *index, pool); })
                   .message(),
               "Assertion failed: old_size == new_size");
  PoolPtr<Tensor> odd = noisy(pool, {1, Hm, Wm, 40}, 3);
  // 40 leaves a remainder when divided by 9 and is refused earlier, with a different code than the
  // 36-channel map.
  EXPECT_EQ(
      thrown([&] { zu::crop_position_sensitive_bins(*odd, *boxT, *index, pool); }).code(),
      zu::ZU_STATUS_INVALID_ARGUMENT);
  PoolPtr<Tensor> threeColumns = noisy(pool, {300, 3}, 4);
  EXPECT_EQ(thrown([&] {
              zu::crop_position_sensitive_bins(*thin, *threeColumns, *index, pool);
            }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
}

TEST(LightHeadSecondStage, ClassifierOnAConstantThinMap) {
  zu::TensorPool pool;
  zu::TensorTable weights = layerWeights(pool);
  // Convolutions of zero weights: the thin map is max(b12, 0) + max(b22, 0) everywhere.
  for (const char* name : {"s11", "s12", "s21", "s22"})
    tensor_fill(*weights[std::string("SecondStageBoxPredictor/") + name + "/weights:0"], 0.0f);
  // With zero weights the last convolution of each branch gives its biases, whatever the first one
  // produced.
  const std::vector<float> b12 = floatsOf(*weights["SecondStageBoxPredictor/s12/biases:0"]);
  const std::vector<float> b22 = floatsOf(*weights["SecondStageBoxPredictor/s22/biases:0"]);
  std::vector<double> thin(45);
  // The two branches are clipped at zero separately and then added; clipping the sum would give
  // other values where the signs differ.
  for (int c = 0; c < 45; ++c) thin[c] = std::max(b12[c], 0.0f) + std::max(b22[c], 0.0f);
  // Each crop value is its bin's group channel; the products in double.
  std::vector<double> crop(1620);
  // The map is constant, so a crop value depends on its bin and channel alone, and one crop stands
  // for the 300 boxes of both images.
  for (int Y = 0; Y < 18; ++Y)
    for (int X = 0; X < 18; ++X)
      for (int c = 0; c < 5; ++c) crop[(Y * 18 + X) * 5 + c] = thin[((Y / 6) * 3 + X / 6) * 5 + c];
  // A fully connected layer in double with the weights stored as [inputs, outputs], so the output
  // index runs fastest.
  const auto dense = [&](const std::vector<double>& x, const std::string& name, bool relu) {
    const std::vector<float> w = floatsOf(*weights[name + "/weights:0"]);
    const std::vector<float> b = floatsOf(*weights[name + "/biases:0"]);
    std::vector<double> y(b.size());
    for (size_t o = 0; o < b.size(); ++o) {
      double sum = b[o];
      for (size_t i = 0; i < x.size(); ++i) sum += x[i] * w[i * b.size() + o];
      y[o] = relu ? std::max(sum, 0.0) : sum;
    }
    return y;
  };
  const std::vector<double> hidden =
      dense(crop, "SecondStageBoxPredictor/fully_connected", true);
  const std::vector<double> box = dense(hidden, "SecondStageBoxPredictor/fully_connected_1", false);
  const std::vector<double> cls = dense(hidden, "SecondStageBoxPredictor/ClassPredictor", false);
  // The fixture reaches both rules the comparison below holds: some sums of the shared layer
  // are negative (its ReLU clips them) and some predictions are negative (the box and class
  // predictors have no ReLU).
  const std::vector<double> sums = dense(crop, "SecondStageBoxPredictor/fully_connected", false);
  EXPECT_LT(*std::min_element(sums.begin(), sums.end()), 0.0);
  EXPECT_GT(*std::max_element(sums.begin(), sums.end()), 0.0);
  EXPECT_LT(std::min(*std::min_element(box.begin(), box.end()),
                     *std::min_element(cls.begin(), cls.end())),
            0.0);

  const uint32_t B = 2;
  std::vector<float> p;
  // The boxes end at 0.698 and 0.9, inside the map, so no sample is replaced by 0 and the constant
  // crop holds for them.
  for (uint32_t k = 0; k < B * 300; ++k) {
    const float y0 = 0.002f * float(k % 100);
    p.insert(p.end(), {y0, 0.1f, y0 + 0.5f, 0.9f});
  }
  zu::ConvolutionTable convs;
  zu::TensorTable results = zu::predict_box_classifier(
      weights, convs, noisy(pool, {B, kSecond, 4, 6}, 5), floats(pool, {B, 300, 4}, p), pool,
      zu::kCpuContext, 0);
  // One for each of s11, s12, s21 and s22; the fully connected layers are plain products and add
  // no entry.
  EXPECT_EQ(convs.size(), 4u);
  const Tensor& enc = *results.at("box_encodings");
  const Tensor& logits = *results.at("class_predictions_with_background");
  ASSERT_EQ(shapeOf(enc.layout()), (Shape{B, 300, 3, 4}));
  ASSERT_EQ(shapeOf(logits.layout()), (Shape{B, 300, 4}));
  const std::vector<float> e = floatsOf(enc), l = floatsOf(logits);
  for (uint32_t k = 0; k < B * 300; ++k) {
    // The layer predicts one box of four numbers per proposal and repeats it for the three
    // classes, which is why c does not appear on the expected side.
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t j = 0; j < 4; ++j)
        ASSERT_NEAR(e[(k * 3 + c) * 4 + j], box[j], 1e-3 * std::max(1.0, std::fabs(box[j]))) << k;
    for (uint32_t j = 0; j < 4; ++j)
      ASSERT_NEAR(l[k * 4 + j], cls[j], 1e-3 * std::max(1.0, std::fabs(cls[j]))) << k;
  }

  // Products whose sizes disagree with the weights.
  weights["SecondStageBoxPredictor/fully_connected/weights:0"] = noisy(pool, {1600, kHidden}, 6);
  // The flattened crops have 1620 columns and the weights now have 1600 rows, so the middle
  // dimensions disagree.
  EXPECT_STREQ(thrown([&] {
                 zu::predict_box_classifier(weights, convs, noisy(pool, {1, kSecond, 4, 6}, 7),
                                            noisy(pool, {1, 300, 4}, 8), pool, zu::kCpuContext,
                                            0);
               }).message(),
               "Assertion failed: middle_dim == weight->layout().size().dimensions[0]");
}

// ---------------------------------------------------------------------------------------------
// Post-processing

TEST(LightHeadPostprocess, DecodeAgainstReferenceBoxes) {
  zu::TensorPool pool;
  PoolPtr<Tensor> refs = floats(pool, {1, 2, 4}, {10, 20, 50, 40, -5, 0, 5, 30});
  // Size codes are divided by 5 before the exponential, so 5 ln 2 doubles a side.
  const float ln2x5 = float(5.0 * std::log(2.0));
  // Two references with two classes each: the encodings of rows 0 and 1 belong to the first box,
  // rows 2 and 3 to the second.
  PoolPtr<Tensor> enc = floats(pool, {1, 2, 2, 4},
                               {0, 0, 0, 0, 0, 0, ln2x5, 0,  // row 0
                                1, -2, 0.5f, -1, 3, 3, -4, 2});
  PoolPtr<Tensor> out = zu::decode_box_encodings(*enc, *refs, pool);
  ASSERT_EQ(shapeOf(out->layout()), (Shape{1, 2, 2, 4}));
  const std::vector<float> got = floatsOf(*out);
  // A zero encoding gives the reference box back, without rounding in this case.
  EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + 4), (std::vector<float>{10, 20, 50, 40}));
  // The reference is 40 high with its centre at 30. Doubled to 80 it runs from -10 to 70, and the
  // x edges stay at 20 and 40.
  EXPECT_NEAR(got[4], -10, 1e-4);  // the height doubled about the same centre
  EXPECT_NEAR(got[6], 70, 1e-4);
  EXPECT_EQ(got[5], 20);
  EXPECT_EQ(got[7], 40);
  const std::vector<float> r = floatsOf(*refs), e = floatsOf(*enc);
  for (int n = 2; n < 4; ++n) {
    const float* a = &r[(n / 2) * 4];
    const double ha = a[2] - a[0], wa = a[3] - a[1];
    // Centre codes are divided by 10 and scaled by the side of the reference. For row 2 the code 1
    // moves the centre by 0.1 * 10 = 1 from 0 to 1.
    const double yc = e[n * 4] / 10.0 * ha + a[0] + ha / 2, xc = e[n * 4 + 1] / 10.0 * wa + a[1] + wa / 2;
    const double h = std::exp(e[n * 4 + 2] / 5.0) * ha, w = std::exp(e[n * 4 + 3] / 5.0) * wa;
    const double want[4] = {yc - h / 2, xc - w / 2, yc + h / 2, xc + w / 2};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(got[n * 4 + j], want[j], 1e-4) << n << "," << j;
  }
  // The three shapes lack the class axis, have three boxes for two references, and have three
  // numbers per box.
  for (const Shape& bad : {Shape{1, 2, 4}, Shape{1, 3, 2, 4}, Shape{1, 2, 2, 3}})
    EXPECT_EQ(thrown([&] { zu::decode_box_encodings(*noisy(pool, bad, 1), *refs, pool); }).code(),
              zu::ZU_STATUS_INVALID_ARGUMENT);
}

// The names a network would give the inputs: the required names with graph suffixes.
std::vector<std::string> graphInputNames() {
  // The tensors a graph exports carry an output suffix and sometimes a prefix, so the layer must
  // find a required name inside a longer one.
  const std::vector<std::string>& r = zu::lightHeadRequiredInputs();
  return {r[0] + ":0", "import/" + r[1] + ":0", r[2] + ":0"};
}
const std::vector<std::string> kOutputNames = {"detection_classes", "detection_scores",
                                               "detection_boxes"};

zu::TensorVector inputVector(const zu::TensorTable& in) {
  zu::TensorVector v;
  // Puts the tensors in the order of the required names, which is also the order of
  // graphInputNames; forward pairs names and tensors by position.
  for (const std::string& name : zu::lightHeadRequiredInputs()) v.pushBack(in.at(name));
  return v;
}

// Checks the outputs of B images: shapes, types, ranges and the descending scores.
void expectDetections(const zu::TensorVector& dst, uint32_t B) {
  ASSERT_EQ(dst.size(), 3u);
  EXPECT_EQ(dst[0]->layout().dataType(), uint32_t(zu::TENSOR_FIXED_32));
  EXPECT_EQ(dst[1]->layout().dataType(), uint32_t(zu::TENSOR_FLOAT_32));
  EXPECT_EQ(shapeOf(dst[0]->layout()), (Shape{B, 300}));
  EXPECT_EQ(shapeOf(dst[1]->layout()), (Shape{B, 300}));
  EXPECT_EQ(shapeOf(dst[2]->layout()), (Shape{B, 300, 4}));
  const std::vector<int32_t> classes = intsOf(*dst[0]);
  const std::vector<float> scores = floatsOf(*dst[1]), boxes = floatsOf(*dst[2]);
  for (uint32_t i = 0; i < B * 300; ++i) {
    // Classes run from 1 to 3, and 0 marks a row without a detection.
    EXPECT_GE(classes[i], 0) << i;
    EXPECT_LE(classes[i], 3) << i;
    EXPECT_GE(scores[i], 0.0f) << i;
    EXPECT_LE(scores[i], 1.0f) << i;
    // Scores fall within one image. The first row of an image is skipped, because the row before
    // it belongs to another image.
    if (i % 300 != 0) {
      EXPECT_LE(scores[i], scores[i - 1]) << i;
    }
    for (int j = 0; j < 4; ++j) {
      // Boxes are fractions of the image and no longer pixels.
      EXPECT_GE(boxes[i * 4 + j], 0.0f);
      EXPECT_LE(boxes[i * 4 + j], 1.0f);
    }
  }
}

TEST(LightHeadPostprocess, ScoresFollowTheClassSoftmax) {
  zu::TensorPool pool;
  zu::TensorTable weights = layerWeights(pool);
  // Every proposal gets the logits (0, 1, 3, 2) and a zero refinement, so every detection
  // scores softmax(...)[c + 1] and its box is its proposal; the proposals are anchors.
  tensor_fill(*weights["FirstStageBoxPredictor/BoxEncodingPredictor/weights:0"], 0.0f);
  tensor_fill(*weights["FirstStageBoxPredictor/BoxEncodingPredictor/biases:0"], 0.0f);
  for (const char* name : {"fully_connected_1", "ClassPredictor"})
    tensor_fill(*weights[std::string("SecondStageBoxPredictor/") + name + "/weights:0"], 0.0f);
  tensor_fill(*weights["SecondStageBoxPredictor/fully_connected_1/biases:0"], 0.0f);
  weights["SecondStageBoxPredictor/ClassPredictor/biases:0"] = floats(pool, {4}, {0, 1, 3, 2});
  // The denominator is about 31.2, so classes 1, 2 and 3 score about 0.087, 0.644 and 0.237. The
  // background share is left out of p, which shifts class c to p[c - 1].
  const double z = 1 + std::exp(1.0) + std::exp(3.0) + std::exp(2.0);
  const double p[3] = {std::exp(1.0) / z, std::exp(3.0) / z, std::exp(2.0) / z};

  zu::TensorVector dst;
  zu::ConvolutionTable convs;
  zu::postprocess_box_classifier(layerInputs(pool, 1), weights, convs, dst, pool,
                                 zu::kCpuContext, 0);
  expectDetections(dst, 1);
  // Three convolutions of the first stage and four of the second, gathered in the one table.
  EXPECT_EQ(convs.size(), 7u);
  const std::vector<int32_t> classes = intsOf(*dst[0]);
  const std::vector<float> scores = floatsOf(*dst[1]), boxes = floatsOf(*dst[2]);
  // Class 2 (the largest logit) first, then 3, then 1; each class at most 100 rows.
  ASSERT_EQ(classes[0], 2);
  EXPECT_NEAR(scores[0], p[1], 1e-6);
  uint32_t perClass[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < 300; ++i) {
    ++perClass[classes[i]];
    // Rows left over after the detections have class 0 and must have score 0, so they cannot be
    // taken for findings.
    if (classes[i] != 0) {
      EXPECT_NEAR(scores[i], p[classes[i] - 1], 1e-6) << i;
    } else {
      EXPECT_EQ(scores[i], 0.0f) << i;
    }
  }
  for (int c = 1; c <= 3; ++c) EXPECT_LE(perClass[c], 100u) << c;
  EXPECT_EQ(perClass[1], perClass[2]);  // the same proposals survive in every class
  EXPECT_EQ(perClass[3], perClass[2]);
  // Every box found is an anchor clipped to 32 x 48, in fractions of the image.
  const float scaleOf[4] = {0.25f, 0.5f, 1, 2}, ratioOf[3] = {0.5f, 1, 2};
  uint32_t found = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    const float* b = &boxes[i * 4];
    // Four zeros mean a padding row, which has no anchor to match.
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) continue;
    ++found;
    bool isAnchor = false;
    // The order of the detections depends on the scores, so a box is searched for among the 72
    // anchors instead of being compared with a fixed row.
    for (uint32_t n = 0; n < 72 && !isAnchor; ++n) {
      const double cy = 16.0 * (n / 12 / 3), cx = 16.0 * (n / 12 % 3);
      const double s = scaleOf[n % 4], r = ratioOf[n % 12 / 4];
      const double h = s / std::sqrt(r) * 256, w = s * std::sqrt(r) * 256;
      // The anchors are clipped in pixels first and then divided by the height of 32 and the width
      // of 48, as the outputs are fractions.
      const double a[4] = {std::max(cy - h / 2, 0.0) / 32, std::max(cx - w / 2, 0.0) / 48,
                           std::min(cy + h / 2, 32.0) / 32, std::min(cx + w / 2, 48.0) / 48};
      isAnchor = true;
      for (int j = 0; j < 4; ++j) isAnchor = isAnchor && std::fabs(b[j] - a[j]) < 1e-5;
    }
    EXPECT_TRUE(isAnchor) << i << ": " << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
  }
  // Without this check the loop would also pass on outputs that are padding throughout.
  EXPECT_GT(found, 0u);

  // Five class columns where the refined boxes name three classes fail in the reshape.
  weights["SecondStageBoxPredictor/ClassPredictor/weights:0"] = noisy(pool, {kHidden, 5}, 1);
  weights["SecondStageBoxPredictor/ClassPredictor/biases:0"] = noisy(pool, {5}, 2);
  // The failed call may not add outputs. The convolution table is a new one, so nothing built for
  // the earlier run takes part.
  zu::TensorVector none;
  zu::ConvolutionTable fresh;
  EXPECT_STREQ(thrown([&] {
                 zu::postprocess_box_classifier(layerInputs(pool, 1), weights, fresh, none, pool,
                                                zu::kCpuContext, 0);
               }).message(),
               "Assertion failed: old_size % new_size == 0");
  EXPECT_EQ(none.size(), 0u);
}

// The 2 x 3 first-stage map has 72 anchors, so the first selection keeps at most 72 of its 300
// rows and pads the rest. Only kept proposals become second-stage candidates: every detection
// with a score is a clipped anchor box of positive area, each class holds at most 72 of them,
// and the rows after them hold class 0, score 0 and no box.
TEST(LightHeadPostprocess, PaddingRowsOfTheProposalsAreNoCandidates) {
  zu::TensorPool pool;
  zu::TensorTable weights = layerWeights(pool);
  // No refinement in either stage: proposals are anchors, detections are proposals.
  for (const char* name : {"FirstStageBoxPredictor/BoxEncodingPredictor",
                           "SecondStageBoxPredictor/fully_connected_1"}) {
    // A zero encoding decodes to its reference, so both refinement steps pass boxes through
    // unchanged while the scores still vary.
    tensor_fill(*weights[std::string(name) + "/weights:0"], 0.0f);
    tensor_fill(*weights[std::string(name) + "/biases:0"], 0.0f);
  }
  for (uint32_t B : {1u, 2u}) {
    zu::TensorVector dst;
    zu::ConvolutionTable convs;
    zu::postprocess_box_classifier(layerInputs(pool, B), weights, convs, dst, pool,
                                   zu::kCpuContext, 0);
    expectDetections(dst, B);
    const std::vector<int32_t> classes = intsOf(*dst[0]);
    const std::vector<float> scores = floatsOf(*dst[1]), boxes = floatsOf(*dst[2]);
    for (uint32_t b = 0; b < B; ++b) {
      // Counted per image, since the 72-anchor limit holds for an image and not for the batch.
      uint32_t perClass[4] = {0, 0, 0, 0};
      for (uint32_t i = b * 300; i < (b + 1) * 300; ++i) {
        const float* box = &boxes[i * 4];
        ASSERT_GE(classes[i], 0) << i;
        ASSERT_LE(classes[i], 3) << i;
        ++perClass[classes[i]];
        if (classes[i] != 0) {
          // A padding row has a zero box. If it became a candidate it could still collect a class
          // score, and this check would see a score without an area.
          EXPECT_GT((box[2] - box[0]) * (box[3] - box[1]), 0.0f)
              << "row " << i << " scores " << scores[i] << " without a box";
        } else {
          EXPECT_EQ(scores[i], 0.0f) << i;
          // expectDetections has already shown that the coordinates are not negative, so a sum of
          // 0 means four zeros.
          EXPECT_EQ(box[0] + box[1] + box[2] + box[3], 0.0f) << i;
        }
      }
      // Keeps the loop above from passing on an image with no detections at all.
      EXPECT_GT(perClass[1] + perClass[2] + perClass[3], 0u) << b;
      for (int c = 1; c <= 3; ++c) EXPECT_LE(perClass[c], 72u) << b << " class " << c;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The layer

void expectSameWeights(const zu::TensorTable& a, const zu::TensorTable& b) {
  // The two tables are walked side by side, so their sizes must agree first or the second iterator
  // would run past its end.
  ASSERT_EQ(a.size(), b.size());
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    EXPECT_TRUE(ia->second->layout().matches(ib->second->layout())) << ia->first;
    // A fatal check, because the comparison of bytes below reads both tensors up to the size of
    // the first.
    ASSERT_EQ(ia->second->layout().byteSize(), ib->second->layout().byteSize());
    EXPECT_EQ(std::memcmp(ia->second->constData(), ib->second->constData(),
                          ia->second->layout().byteSize()),
              0)
        << ia->first;
  }
}

// Runs one layer three times: the first forward builds the convolutions, the second reuses them,
// and the third takes a batch of two with the same weights.
TEST(LightHeadLayer, RunsEndToEndAndReusesItsConvolutions) {
  zu::TensorPool pool;
  zu::DetectionLightHeadRcnnLayer layer(TensorLayout(), layerWeights(pool), kOutputNames,
                                        graphInputNames());
  EXPECT_EQ(layer.typeId(), zu::kDetectionLightHeadRcnnLayerTypeId);
  layer.setDevice(zu::kCpuContext, 3);
  EXPECT_EQ(layer.deviceIndex(), 3u);
  zu::TensorTable in = layerInputs(pool, 1);
  zu::TensorVector src = inputVector(in);
  src.pushBack(noisy(pool, {2, 2}, 9));  // an input no stage uses
  // The name is appended at the same position as the extra tensor, so that names and ports keep
  // matching.
  layer.srcNames().push_back("unrelated");
  zu::TensorVector dst;
  // The output vector already holds a tensor; forward must still end with exactly three outputs.
  dst.pushBack(pool.take());
  layer.forward(src, dst);
  expectDetections(dst, 1);
  // The layer was constructed without a source layout and takes over that of the image in forward.
  EXPECT_TRUE(layer.srcLayout().matches(in.at("Preprocessor/sub")->layout()));
  ASSERT_EQ(layer.convolutions().size(), 7u);
  // The addresses are collected to show later that the objects are the same and were not rebuilt
  // with equal content.
  std::vector<const zu::ConvolutionLayer*> built;
  for (const auto& c : layer.convolutions()) built.push_back(c.second.get());

  // The second forward builds nothing and gives the same detections.
  const std::vector<float> scores = floatsOf(*dst[1]), boxes = floatsOf(*dst[2]);
  const std::vector<int32_t> classes = intsOf(*dst[0]);
  zu::TensorVector again;
  layer.forward(src, again);
  expectDetections(again, 1);
  EXPECT_EQ(intsOf(*again[0]), classes);
  EXPECT_EQ(floatsOf(*again[1]), scores);
  EXPECT_EQ(floatsOf(*again[2]), boxes);
  std::vector<const zu::ConvolutionLayer*> reused;
  for (const auto& c : layer.convolutions()) reused.push_back(c.second.get());
  EXPECT_EQ(reused, built);

  // Two images: every output keeps the batch, and each image is detected on its own.
  zu::TensorTable two = layerInputs(pool, 2);
  // The convolutions built for one image are used for two, so the batch size may not be fixed in
  // them.
  zu::TensorVector twoDst;
  layer.forward(inputVector(two), twoDst);
  expectDetections(twoDst, 2);
}

// The convolutions hold weights from the time they were built. Changing the parameters must
// discard them, or the next forward would mix old convolutions with new fully connected weights; a
// layer that has seen nothing but the second set serves as the reference.
TEST(LightHeadLayer, NewWeightsReplaceTheBuiltConvolutions) {
  zu::TensorPool pool;
  zu::TensorTable first = layerWeights(pool), second = layerWeights(pool);
  // tensor_mul changes the tensors in place. The two tables come from separate calls, so the first
  // set keeps its values.
  for (auto& w : second) zu::tensor_mul(*w.second, -0.5f);
  zu::DetectionLightHeadRcnnLayer used(TensorLayout(), first, kOutputNames, graphInputNames());
  zu::DetectionLightHeadRcnnLayer fresh(TensorLayout(), second, kOutputNames, graphInputNames());
  const zu::TensorVector src = inputVector(layerInputs(pool, 1));
  zu::TensorVector a, b;
  // This run builds the convolutions from the first weights; without it there would be nothing
  // outdated for setParameters to replace.
  used.forward(src, a);
  used.setParameters(second);
  used.forward(src, a);
  fresh.forward(src, b);
  EXPECT_EQ(floatsOf(*a[1]), floatsOf(*b[1]));
  EXPECT_EQ(floatsOf(*a[2]), floatsOf(*b[2]));
}

TEST(LightHeadLayer, MissingNamesAreRefused) {
  zu::TensorPool pool;
  zu::TensorTable weights = layerWeights(pool);
  weights.erase("SecondStageBoxPredictor/ClassPredictor/biases:0");
  zu::DetectionLightHeadRcnnLayer layer;
  // The missing name is reported after the table has been taken over, as the comparison below
  // shows. A caller that catches the exception still finds the new weights in the layer.
  const zu::Exception e = thrown([&] { layer.setParameters(weights); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_NO_DATA);
  EXPECT_STREQ(e.message(), "Not found weight named:SecondStageBoxPredictor/ClassPredictor/biases:0");
  expectSameWeights(layer.weights(), weights);  // the given weights stay
  EXPECT_EQ(thrown([&] {
              zu::DetectionLightHeadRcnnLayer l(TensorLayout(), weights, kOutputNames,
                                                graphInputNames());
            }).code(),
            zu::ZU_STATUS_NO_DATA);

  // Each required input, missing from the names, is named; dst stays as it was.
  zu::DetectionLightHeadRcnnLayer full(TensorLayout(), layerWeights(pool), kOutputNames,
                                       graphInputNames());
  const zu::TensorVector src = inputVector(layerInputs(pool, 1));
  for (uint32_t missing = 0; missing < 3; ++missing) {
    std::vector<std::string> names = graphInputNames();
    // The replacement matches none of the required names, though it shares a prefix with one of
    // them.
    names[missing] = "Preprocessor/other";
    full.srcNames() = names;
    zu::TensorVector dst;
    // Comparing the address of this tensor afterwards shows that forward resolved the inputs
    // before it touched the outputs.
    PoolPtr<Tensor> kept = pool.take();
    dst.pushBack(kept);
    const zu::Exception m = thrown([&] { full.forward(src, dst); });
    EXPECT_EQ(m.code(), zu::ZU_STATUS_NO_DATA);
    EXPECT_EQ(std::string(m.message()),
              "Not found input named:" + zu::lightHeadRequiredInputs()[missing]);
    ASSERT_EQ(dst.size(), 1u);
    EXPECT_EQ(dst[0].get(), kept.get());
  }
  // Names for ports that are not there, or a null tensor on a used port.
  full.srcNames() = graphInputNames();
  zu::TensorVector two;
  two.pushBack(src[0]);
  two.pushBack(src[1]);
  zu::TensorVector dst;
  // Three names with two tensors: the third required input has a name and no port, which counts as
  // missing data.
  EXPECT_EQ(thrown([&] { full.forward(two, dst); }).code(), zu::ZU_STATUS_NO_DATA);
  // Now the port exists and its tensor is null, which is an invalid argument instead. An input
  // vector without tensors gets the same code.
  two.pushBack(PoolPtr<Tensor>());
  EXPECT_EQ(thrown([&] { full.forward(two, dst); }).code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(thrown([&] { full.forward(zu::TensorVector(), dst); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
}

// Saves a layer with the 20 required weights and two extra ones, loads it again, and compares the
// weights, the start of the record and the detections of both layers.
TEST(LightHeadLayer, SaveAndLoadRoundTripExactly) {
  zu::TensorPool pool;
  zu::TensorTable weights = layerWeights(pool);
  weights["zz/extra"] = noisy(pool, {2, 3}, 1);  // kept and saved, not used
  PoolPtr<Tensor> small = pool.take();
  // A byte tensor checks that the element type is written with each entry and that not every
  // weight is treated as floats.
  small->reuse(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{5}));
  for (int i = 0; i < 5; ++i) small->dataAs<uint8_t>()[i] = uint8_t(200 + i);
  weights["AA/bytes"] = small;
  zu::DetectionLightHeadRcnnLayer layer(TensorLayout(), weights, kOutputNames, graphInputNames());
  // The loader finds the class through its type id, so the factories must be registered before a
  // record is read.
  zu::registerCnnLayers();
  EXPECT_NE(zu::layerFactory(zu::kDetectionLightHeadRcnnLayerTypeId), nullptr);

  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(layer);
  auto& loaded = static_cast<zu::DetectionLightHeadRcnnLayer&>(*copy);
  expectSameWeights(loaded.weights(), weights);
  EXPECT_FALSE(loaded.srcLayout().isInitialized());
  // The first entry of the record is the smallest name in byte order.
  const zutest::Bytes record = zutest::recordOf(layer);
  // The expected start is the entry count of 22 (20 required and 2 extra), the name length of 8,
  // and the name itself, with both numbers as four little-endian bytes.
  zutest::Bytes first;
  zutest::putLe(first, 22, 4);
  zutest::putLe(first, 8, 4);
  for (char ch : std::string("AA/bytes")) first.push_back(uint8_t(ch));
  // The entry table begins 8 bytes into the record; what comes before it is skipped.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), record.begin() + 8));

  // The loaded layer detects what the original detects.
  const zu::TensorVector src = inputVector(layerInputs(pool, 1));
  zu::TensorVector a, b;
  layer.forward(src, a);
  loaded.forward(src, b);
  EXPECT_EQ(floatsOf(*a[1]), floatsOf(*b[1]));
  EXPECT_EQ(floatsOf(*a[2]), floatsOf(*b[2]));
}

// The record of a layer with the given entries: (name, header bytes, data bytes).
struct Entry {
  std::string name;
  // Header and data are kept as raw bytes, so a test can alter one without the other and claim
  // sizes that the data does not have.
  zutest::Bytes header;
  zutest::Bytes data;
};
// The count is a separate argument so that a record can claim more entries than it holds. The body
// is the count, then name, header and data for each entry.
zutest::Bytes recordWith(const std::vector<Entry>& entries, uint32_t count) {
  zutest::Bytes body;
  zutest::putLe(body, count, 4);
  for (const Entry& e : entries) {
    zutest::putString(body, e.name);
    body.insert(body.end(), e.header.begin(), e.header.end());
    body.insert(body.end(), e.data.begin(), e.data.end());
  }
  return zutest::record(zu::kDetectionLightHeadRcnnLayerTypeId, body, graphInputNames(),
                        kOutputNames);
}
// The entries of a saved layer.
std::vector<Entry> entriesOf(const zu::TensorTable& weights) {
  std::vector<Entry> out;
  for (const auto& w : weights) {
    // The header comes from the writer that saving uses, so unaltered entries form a valid record.
    zutest::RecordingStream s(zu::STREAM_MODE_OUTPUT);
    zu::writeTensorHeader(s, w.second->layout(), 1);
    const uint8_t* p = static_cast<const uint8_t*>(w.second->constData());
    out.push_back({w.first, s.bytes, zutest::Bytes(p, p + w.second->layout().byteSize())});
  }
  return out;
}

TEST(LightHeadLayer, HostileRecordsAreRefused) {
  zu::TensorPool pool;
  const zu::TensorTable weights = layerWeights(pool);
  std::vector<Entry> entries = entriesOf(weights);
  // The unaltered record must load; otherwise the failures below would say nothing about the
  // change each of them makes.
  const zutest::Bytes good = recordWith(entries, 20);
  zutest::loadRecord(good);

  // A version-0 header loads too: [1, 1, 4, 48] as width 48, height 4, depth 1.
  std::vector<Entry> v0 = entries;
  for (Entry& e : v0)
    if (e.name == "FirstStageBoxPredictor/BoxEncodingPredictor/weights:0")
      e.header = zutest::header0(0x04, 48, kShared, 1);
  zu::SharedPtr<zu::ILayer> old = zutest::loadRecord(recordWith(v0, 20));
  const auto& oldLayer = static_cast<zu::DetectionLightHeadRcnnLayer&>(*old);
  expectSameWeights(oldLayer.weights(), weights);

  zu::registerCnnLayers();
  // Returns the exception a load throws, so that cases can compare the code and the message.
  const auto load = [](const zutest::Bytes& bytes) {
    zutest::RecordingStream in(zu::STREAM_MODE_INPUT, bytes);
    return thrown([&] { zu::loadLayer(in, 0); });
  };
  // Each missing weight is named.
  for (size_t skip : {size_t(0), size_t(7), size_t(19)}) {
    std::vector<Entry> fewer = entries;
    const std::string name = fewer[skip].name;
    // The count passed below drops to 19 with it. The record is then consistent and reads to its
    // end, so the refusal comes from the check for required names.
    fewer.erase(fewer.begin() + long(skip));
    const zu::Exception e = load(recordWith(fewer, 19));
    EXPECT_EQ(e.code(), zu::ZU_STATUS_NO_DATA) << name;
    EXPECT_EQ(std::string(e.message()), "Not found weight named:" + name);
  }
  // Counts and sizes beyond the record, cut records, bad headers.
  EXPECT_EQ(load(recordWith(entries, 0xFFFFFFFFu)).code(), zu::ZU_STATUS_READ_ERROR);
  EXPECT_NE(load(recordWith(entries, 21)).code(), 0u);  // the name lists read as an entry
  std::vector<Entry> huge = entries;
  // 0x10000 * 0x1000 floats are 2^28 values of 4 bytes. The claim must be held against the bytes
  // that remain in the record before that much memory is requested.
  huge[0].header = zutest::header0(0x04, 0x10000, 0x1000, 1);  // 1 GiB claimed
  EXPECT_EQ(load(recordWith(huge, 20)).code(), zu::ZU_STATUS_READ_ERROR);
  std::vector<Entry> badType = entries;
  // The first header byte packs the version in the high half and the data type in the low half.
  badType[0].header[0] = 0x17;  // version 1, data type 7
  EXPECT_EQ(load(recordWith(badType, 20)).code(), zu::ZU_STATUS_UNSUPPORTED);
  std::vector<Entry> longName = entries;
  // The record really contains these 5000 characters, so the refusal is for the length of the name
  // and not for running out of data.
  longName[0].name = std::string(5000, 'x');
  EXPECT_EQ(load(recordWith(longName, 20)).code(), zu::ZU_STATUS_READ_ERROR);
  // The cuts at 9, 12 and 14 fall inside the entry count, right behind it, and inside the length
  // of the first name. The later ones cut further into the entries and 5 bytes before the end.
  for (size_t cut : {size_t(9), size_t(12), size_t(14), size_t(40), good.size() / 2,
                     good.size() - 5})
    EXPECT_EQ(load(zutest::Bytes(good.begin(), good.begin() + long(cut))).code(),
              zu::ZU_STATUS_READ_ERROR)
        << cut;
}

// Hostile input shapes: each is refused with a zu::Exception or gives detections of the stated
// shapes, never a crash or a read past a tensor.
TEST(LightHeadLayer, HostileInputShapes) {
  zu::TensorPool pool;
  zu::DetectionLightHeadRcnnLayer layer(TensorLayout(), layerWeights(pool), kOutputNames,
                                        graphInputNames());
  const std::string first = zu::lightHeadRequiredInputs()[1];
  const std::string second = zu::lightHeadRequiredInputs()[2];
  PoolPtr<Tensor> bytes = pool.take();
  // Its shape is that of a valid first map, which leaves the element type as the only difference.
  bytes->reuse(TensorLayout(zu::TENSOR_FIXED_8, TensorSize{1, kFeatures, 2, 3}));
  struct Case {
    const char* why;
    std::string input;
    PoolPtr<Tensor> tensor;
    bool refused;
  };
  // The batch rule is not the same for both maps. A first map of two images is refused beside one
  // image, while a second map of two images is accepted and the outputs keep the batch of 1. An
  // image of no rows and maps of a single cell are valid inputs and give results of the full
  // shape.
  const Case cases[] = {
      {"image of three axes", "Preprocessor/sub", noisy(pool, {3, 32, 48}, 1), true},
      {"image of no rows", "Preprocessor/sub", floats(pool, {1, 3, 0, 48}, {}), false},
      {"image smaller than the grid", "Preprocessor/sub", noisy(pool, {1, 3, 3, 2}, 2), false},
      {"first map of other channels", first, noisy(pool, {1, kFeatures + 1, 2, 3}, 3), true},
      {"first map of bytes", first, bytes, true},
      {"first map of one cell", first, noisy(pool, {1, kFeatures, 1, 1}, 4), false},
      {"first map of two images", first, noisy(pool, {2, kFeatures, 2, 3}, 5), true},
      {"second map of other channels", second, noisy(pool, {1, kSecond + 2, 4, 6}, 6), true},
      {"second map of one cell", second, noisy(pool, {1, kSecond, 1, 1}, 7), false},
      {"second map of two images", second, noisy(pool, {2, kSecond, 4, 6}, 8), false},
  };
  for (const Case& c : cases) {
    zu::TensorTable in = layerInputs(pool, 1);
    in[c.input] = c.tensor;
    zu::TensorVector dst;
    if (c.refused) {
      EXPECT_NE(thrown([&] { layer.forward(inputVector(in), dst); }).code(), 0u) << c.why;
      // A refused input may not leave some of the outputs behind.
      EXPECT_EQ(dst.size(), 0u) << c.why;
      continue;
    }
    // The exception is caught so that a failing case is reported by name and the remaining cases
    // still run.
    try {
      layer.forward(inputVector(in), dst);
    } catch (const zu::Exception& e) {
      ADD_FAILURE() << c.why << ": " << e.message();
      continue;
    }
    ASSERT_EQ(dst.size(), 3u) << c.why;
    EXPECT_EQ(shapeOf(dst[0]->layout()), (Shape{1, 300})) << c.why;
    EXPECT_EQ(shapeOf(dst[2]->layout()), (Shape{1, 300, 4})) << c.why;
  }
}

// In a network: three input layers feed the layer, the network is saved to a model file and
// read back, and its three outputs are what the layer gives on its own.
TEST(LightHeadLayer, RunsInANetworkAfterASaveAndALoad) {
  zu::registerCnnLayers();
  zu::TensorPool pool;
  const zu::TensorTable weights = layerWeights(pool);
  const zu::TensorTable in = layerInputs(pool, 1);
  const std::vector<std::string> names = graphInputNames();
  // mkstemp replaces the six X characters in place, so the path has to be a writable array and not
  // a literal.
  char path[] = "/tmp/zu_light_head_net_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    // This network lives in its own scope and is gone before the file is read, so the loaded one
    // cannot share its tensors.
    zu::Net net;
    // An input layer has one output, named like the graph input at the same position; the
    // detection layer finds its sources through these names.
    for (uint32_t i = 0; i < 3; ++i)
      net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(
          in.at(zu::lightHeadRequiredInputs()[i])->layout(), std::vector<std::string>{names[i]},
          std::vector<std::string>{}));
    net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::DetectionLightHeadRcnnLayer>(
        TensorLayout(), weights, kOutputNames, names));
    // Closes the construction once the four layers are added; the network is saved after it.
    net.completeConstruction();
    net.save(path);
  }
  zu::Net net;
  net.load(path, 0);
  // The file is removed as soon as it has been read, so forward must work from memory and a later
  // failed check leaves nothing behind.
  std::remove(path);
  // Three input layers and the detection layer.
  ASSERT_EQ(net.layerCount(), 4u);

  zu::TensorVector dst;
  net.forward(inputVector(in), names, dst, kOutputNames);
  expectDetections(dst, 1);
  // The reference layer gets the original weights directly and no file is involved, so exact
  // equality also shows that saving and loading kept the weights bit for bit.
  zu::DetectionLightHeadRcnnLayer alone(TensorLayout(), weights, kOutputNames, names);
  zu::TensorVector want;
  alone.forward(inputVector(in), want);
  EXPECT_EQ(intsOf(*dst[0]), intsOf(*want[0]));
  EXPECT_EQ(floatsOf(*dst[1]), floatsOf(*want[1]));
  EXPECT_EQ(floatsOf(*dst[2]), floatsOf(*want[2]));
}

}  // namespace
