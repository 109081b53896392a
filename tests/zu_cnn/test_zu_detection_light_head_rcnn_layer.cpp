#include "zu_cnn/zu_detection_light_head_rcnn_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/zu_test_exception.h"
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

}  // namespace
