#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zu_cnn/zu_tanh_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::floatsOf;
using zutest::LayerRig;

TEST(TanHLayer, MapsToTheHyperbolicTangent) {
  const std::vector<float> in = {0.0f, 0.5f, -0.5f, 3.0f, -20.0f, 1e-4f};
  LayerRig rig;
  zu::TanHLayer layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, 3, 1, 2, 1), {"y"}, {"x"});
  zu::TensorVector out = rig.run(layer, {rig.tensor({1, 2, 3}, in)});
  const std::vector<float> y = floatsOf(*out[0]);
  EXPECT_EQ(y[0], 0.0f);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(y[i], float(std::tanh(double(in[i])))) << in[i];
}

TEST(TanHLayer, RecordIsTheHeaderAlone) {
  const zu::TanHLayer layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, 1, 1, 9, 1), {"y"}, {"x"});
  EXPECT_EQ(zutest::recordOf(layer),
            zutest::record(zu::kTanHLayerTypeId, zutest::header0(0x04, 1, 1, 9), {"x"}, {"y"}));
  zutest::roundTrip(layer);
}

}  // namespace
