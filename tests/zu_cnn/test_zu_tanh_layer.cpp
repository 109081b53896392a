/*
 * Checks the tanh layer's values against hand-worked numbers and a second formula, then checks
 * that its saved record holds a header and names and no weights.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zu_cnn/zu_tanh_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::floatsOf;
using zutest::LayerRig;

// Hand values of tanh, and over a sweep the form (1 - e^-2x) / (1 + e^-2x) in long double.
TEST(TanHLayer, MapsToTheHyperbolicTangent) {
  const std::vector<float> in = {0.0f, 0.5f, -0.5f, 3.0f, -20.0f, 1e-4f, 1.0f, -2.0f};
  const std::vector<float> want = {0.0f,         0.46211716f, -0.46211716f, 0.99505475f,
                                   -1.0f,        9.9999997e-5f, 0.76159416f, -0.96402758f};
  LayerRig rig;
  // The layout given here has four axes, {1, 2, 1, 4}, while the input has three; one layer object
  // serves this input and the longer sweep alike.
  zu::TanHLayer layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, 4, 1, 2, 1), {"y"}, {"x"});
  zu::TensorVector out = rig.run(layer, {rig.tensor({1, 2, 4}, in)});
  const std::vector<float> y = floatsOf(*out[0]);
  EXPECT_EQ(y[0], 0.0f);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(y[i], want[i]) << in[i];

  std::vector<float> sweep;
  for (int i = -60; i < 60; ++i) sweep.push_back(0.1f * float(i) + 0.05f);
  zu::TensorVector wide = rig.run(layer, {rig.tensor({1, 2, 60}, sweep)});
  const std::vector<float> t = floatsOf(*wide[0]);
  for (size_t i = 0; i < sweep.size(); ++i) {
    // Multiplying the top and bottom of sinh / cosh by e^-x leaves one exponential. Rounding to
    // float comes last, so the expected value does not carry float errors from the steps before.
    const long double e = std::exp(-2.0L * sweep[i]);
    EXPECT_FLOAT_EQ(t[i], float((1.0L - e) / (1.0L + e))) << sweep[i];
  }
}

TEST(TanHLayer, RecordIsTheHeaderAlone) {
  const zu::TanHLayer layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, 1, 1, 9, 1), {"y"}, {"x"});
  EXPECT_EQ(zutest::recordOf(layer),
            zutest::record(zu::kTanHLayerTypeId, zutest::header0(0x04, 1, 1, 9), {"x"}, {"y"}));
  zutest::roundTrip(layer);
}

}  // namespace
