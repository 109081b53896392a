/*
 * Checks a layer that keeps the larger of x and slope x, with a single slope for the whole input.
 * Each slope is tried on the same six values and compared both with hand results and with the sign
 * rule, and the last test covers the record, a header followed by the slope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zu_cnn/zu_relu_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;

const zu::TensorLayout kSource(zu::TENSOR_FLOAT_32, 3, 1, 1, 1);

// max(x, slope x): by hand, and as the sign rule x max(1, slope) for x >= 0, x min(1, slope)
// below (a slope below 1 scales the negatives, one above 1 the positives).
TEST(ReluLayer, KeepsTheLargerOfXAndSlopeTimesX) {
  const std::vector<float> in = {-3.0f, 3.0f, 0.0f, -0.5f, 7.0f, -100.0f};
  const struct {
    float slope;
    std::vector<float> out;
  } cases[] = {
      {0.0f, {0, 3, 0, 0, 7, 0}},
      {0.1f, {-0.3f, 3, 0, -0.05f, 7, -10}},
      {0.5f, {-1.5f, 3, 0, -0.25f, 7, -50}},
      {2.0f, {-3, 6, 0, -0.5f, 14, -100}},
  };
  for (const auto& c : cases) {
    LayerRig rig;
    zu::ReluLayer layer(kSource, c.slope, {"y"}, {"x"});
    zu::TensorVector out = rig.run(layer, {rig.tensor({1, 2, 3}, in)});
    const std::vector<float> y = floatsOf(*out[0]);
    for (size_t i = 0; i < in.size(); ++i) {
      // Hand values such as -0.3 have no exact float form, so this comparison allows a few units
      // of rounding.
      EXPECT_FLOAT_EQ(y[i], c.out[i]) << c.slope << " " << i;
      const float bySign = in[i] >= 0.0f ? in[i] * std::max(1.0f, c.slope)
                                         : in[i] * std::min(1.0f, c.slope);
      // Here the expected value is the same float product, so equality is exact. For slope 2, -3
      // stays -3 because -6 is smaller, while 3 becomes 6.
      EXPECT_EQ(y[i], bySign) << c.slope << " " << i;
    }
  }
  LayerRig rig;
  zu::ReluLayer plain(kSource, 0.0f, {"y"}, {"x"});
  zu::TensorVector out = rig.run(plain, {rig.tensor({1, 2}, {-3.0f, 3.0f})});
  EXPECT_EQ(floatsOf(*out[0])[0], 0.0f);
  // The comparison above takes -0.0 and 0.0 as equal, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(floatsOf(*out[0])[0]));  // -3 becomes -0.0
  zu::ReluLayer leaky(kSource, 0.1f, {"y"}, {"x"});
  out = rig.run(leaky, {rig.tensor({1, 1}, {-3.0f})});
  EXPECT_EQ(floatsOf(*out[0])[0], 0.1f * -3.0f);
}

TEST(ReluLayer, RecordHoldsTheSlope) {
  const zu::ReluLayer layer(kSource, 0.25f, {"y"}, {"x"});
  Bytes body = zutest::header0(0x04, 3, 1, 1);
  zutest::putFloat(body, 0.25f);
  EXPECT_EQ(zutest::recordOf(layer), zutest::record(zu::kReluLayerTypeId, body, {"x"}, {"y"}));
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(layer);
  EXPECT_EQ(static_cast<const zu::ReluLayer&>(*copy).negativeSlope(), 0.25f);
  // Width 3 was given first and comes back as the last axis.
  EXPECT_EQ(zutest::shapeOf(copy->srcLayout()), (std::vector<uint32_t>{1, 1, 1, 3}));
}

}  // namespace
