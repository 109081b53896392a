/*
 * Checks a layer that maps each value to 1 / (1 + exp(-x)) and whose record has no fields after
 * the header.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zu_cnn/zu_sigmoid_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::floatsOf;
using zutest::LayerRig;

TEST(SigmoidLayer, MapsToTheLogisticFunction) {
  const std::vector<float> in = {0.0f, 1.0f, -1.0f, 4.5f, -30.0f, 80.0f, 1e-3f};
  LayerRig rig;
  zu::SigmoidLayer layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, 7, 1, 1, 1), {"y"}, {"x"});
  zu::TensorVector out = rig.run(layer, {rig.tensor({1, 7}, in)});
  const std::vector<float> y = floatsOf(*out[0]);
  EXPECT_EQ(y[0], 0.5f);
  // The bound is absolute: at -30 the result is about 1e-13, so an output of 0 would pass as well.
  for (size_t i = 0; i < in.size(); ++i)
    EXPECT_NEAR(y[i], 1.0 / (1.0 + std::exp(-double(in[i]))), 1e-7) << in[i];
  // The two-axis shape of the input replaces the four-axis source layout.
  EXPECT_EQ(zutest::shapeOf(layer.dstLayout()), (std::vector<uint32_t>{1, 7}));
}

TEST(SigmoidLayer, RecordIsTheHeaderAlone) {
  const zu::SigmoidLayer layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, 3, 2, 4, 1), {"y"}, {"x"});
  EXPECT_EQ(zutest::recordOf(layer),
            zutest::record(zu::kSigmoidLayerTypeId, zutest::header0(0x04, 3, 2, 4), {"x"}, {"y"}));
  zutest::roundTrip(layer);
}

}  // namespace
