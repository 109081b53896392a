/*
 * Checks a layer that normalises exponentials so that the values of one batch element sum to 1,
 * across channels and positions together. The softmax helper computes the expected values in
 * double for one group, and the tests cut the batch into such groups themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zu_cnn/zu_softmax_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::floatsOf;
using zutest::LayerRig;
using zutest::Shape;

const zu::TensorLayout kSource(zu::TENSOR_FLOAT_32, 1, 1, 2, 1);

// exp(x - max) / sum over one group, in double.
std::vector<double> softmax(const std::vector<float>& x) {
  double m = x[0], s = 0.0;
  for (float v : x) m = std::max(m, double(v));
  std::vector<double> y;
  for (float v : x) {
    y.push_back(std::exp(double(v) - m));
    s += y.back();
  }
  for (double& v : y) v /= s;
  return y;
}

TEST(SoftMaxLayer, OneSoftmaxOverEachBatchElement) {
  LayerRig rig;
  zu::SoftMaxLayer layer(kSource, {"p"}, {"x"});
  // exp(0) = 1 and exp(log 3) = 3, so the shares are 1/4 and 3/4.
  std::vector<float> y =
      floatsOf(*rig.run(layer, {rig.tensor({1, 2, 1, 1}, {0.0f, std::log(3.0f)})})[0]);
  EXPECT_NEAR(y[0], 0.25f, 1e-7);
  EXPECT_NEAR(y[1], 0.75f, 1e-7);
  // exp(1000) overflows to infinity and would end in NaN; with the maximum subtracted both terms
  // are exp(0) = 1.
  EXPECT_EQ(floatsOf(*rig.run(layer, {rig.tensor({1, 2, 1, 1}, {1000.0f, 1000.0f})})[0]),
            (std::vector<float>{0.5f, 0.5f}));  // the maximum comes off first

  // [1, 3, 2, 2]: the twelve outputs together sum to 1, not each position's three channels.
  zu::PoolPtr<zu::Tensor> in = rig.ramp({1, 3, 2, 2}, -2.0f, 0.4f);
  y = floatsOf(*rig.run(layer, {in})[0]);
  const std::vector<double> expected = softmax(floatsOf(*in));
  double sum = 0.0;
  for (size_t i = 0; i < y.size(); ++i) {
    EXPECT_NEAR(y[i], expected[i], 1e-6) << i;
    sum += y[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_EQ(zutest::shapeOf(layer.srcLayout()), (Shape{1, 3, 2, 2}));
  EXPECT_EQ(zutest::shapeOf(layer.dstLayout()), (Shape{1, 3, 2, 2}));

  // Batch 3: each batch element on its own.
  in = rig.tensor({3, 2, 1, 2}, {0, 1, 2, 3, 10, 10, 10, 10, -5, 7, 0.5f, 900});
  y = floatsOf(*rig.run(layer, {in})[0]);
  for (uint32_t n = 0; n < 3; ++n) {
    const std::vector<float> all = floatsOf(*in);
    const std::vector<float> group(all.begin() + 4 * n, all.begin() + 4 * n + 4);
    const std::vector<double> e = softmax(group);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(y[4 * n + i], e[i], 1e-6) << n << " " << i;
  }
}

TEST(SoftMaxLayer, RecordIsTheHeaderAlone) {
  const zu::SoftMaxLayer layer(kSource, {"p"}, {"x"});
  EXPECT_EQ(zutest::recordOf(layer),
            zutest::record(zu::kSoftMaxLayerTypeId, zutest::header0(0x04, 1, 1, 2), {"x"}, {"p"}));
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(layer);
  EXPECT_EQ(zutest::shapeOf(copy->srcLayout()), (Shape{1, 2, 1, 1}));
}

}  // namespace
