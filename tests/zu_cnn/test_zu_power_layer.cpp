/*
 * Checks a layer that computes (shift + scale x) ^ power element by element: first against results
 * worked out by hand and a double-precision formula, then for the layouts it reports and the bytes
 * it is stored as. A LayerRig builds the input tensors and runs the layer, and floatsOf turns an
 * output tensor into a vector that can be compared. The constructor takes scale, shift, power
 * while the record stores power, scale, shift, so keep the two orders apart when adding a case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zu_cnn/zu_power_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::Shape;
using zutest::shapeOf;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Extents go in as width, height, channels, batch and a shape lists them in reverse, so this is
// [1, 2, 1, 2].
const zu::TensorLayout kSource(zu::TENSOR_FLOAT_32, 2, 1, 2, 1);

// (shift + scale x) ^ power in double precision, for finite x.
double reference(double power, double scale, double shift, double x) {
  return std::pow(shift + scale * x, power);
}

TEST(PowerLayer, MapsEveryElementByTheFormula) {
  // Worked by hand: power 2, scale 0.5, shift 1 maps 4 to (1 + 2)^2 = 9 and -2 to (1 - 1)^2 = 0.
  struct Case {
    float power, scale, shift;
    std::vector<float> in, out;
  } cases[] = {
      {0.0f, 1.0f, 5.0f, {kNaN, -2.0f, 3.0f, 1e30f}, {1, 1, 1, 1}},  // the input is not read
      {2.0f, 0.0f, 3.0f, {kNaN, -2.0f, 3.0f, 0.0f}, {9, 9, 9, 9}},
      {2.0f, 0.0f, 0.0f, {kNaN, -2.0f, 3.0f, 0.0f}, {0, 0, 0, 0}},  // cleared
      {1.0f, 2.0f, 1.0f, {3.0f, -1.0f, 0.0f, 0.5f}, {7, -1, 1, 2}},
      {2.0f, 0.5f, 1.0f, {2.0f, -2.0f, 0.0f, 4.0f}, {4, 0, 1, 9}},
      {-1.0f, 1.0f, 0.0f, {2.0f, -4.0f, 0.5f, 1.0f}, {0.5f, -0.25f, 2, 1}},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    zu::PowerLayer layer(kSource, {"y"}, {"x"}, c.scale, c.shift, c.power);
    zu::TensorVector out = rig.run(layer, {rig.tensor({1, 2, 1, 2}, c.in)});
    const std::vector<float> y = floatsOf(*out[0]);
    for (size_t i = 0; i < y.size(); ++i) {
      EXPECT_EQ(y[i], c.out[i]) << c.power << " " << c.scale << " " << c.shift << " " << i;
      // With scale 0 the reference would still compute 0 * NaN = NaN, so a NaN input is held
      // against the hand value only.
      if (std::isfinite(c.in[i])) {
        EXPECT_FLOAT_EQ(y[i], float(reference(c.power, c.scale, c.shift, c.in[i]))) << i;
      }
    }
  }
  // Fractional and negative powers over a sweep.
  const struct {
    float power, scale, shift;
  } sweeps[] = {{1.5f, 0.5f, 2.0f}, {-2.0f, -1.0f, 30.0f}, {0.25f, 3.0f, 0.5f}};
  for (const auto& c : sweeps) {
    std::vector<float> x;
    // x runs from 0 to 9.5, which keeps the three bases positive (2 to 6.75, 30 down to 20.5, 0.5
    // to 29), so the fractional powers have real results.
    for (int i = 0; i < 20; ++i) x.push_back(0.5f * float(i));
    LayerRig rig;
    zu::PowerLayer layer(kSource, {"y"}, {"x"}, c.scale, c.shift, c.power);
    const std::vector<float> y = floatsOf(*rig.run(layer, {rig.tensor({1, 4, 1, 5}, x)})[0]);
    for (size_t i = 0; i < x.size(); ++i)
      EXPECT_FLOAT_EQ(y[i], float(reference(c.power, c.scale, c.shift, x[i])))
          << c.power << " " << x[i];
  }
  // Power 0.5 of a negative value is NaN.
  LayerRig rig;
  zu::PowerLayer root(kSource, {"y"}, {"x"}, 1.0f, 0.0f, 0.5f);
  zu::TensorVector out = rig.run(root, {rig.tensor({1, 2}, {-4.0f, 16.0f})});
  EXPECT_TRUE(std::isnan(floatsOf(*out[0])[0]));
  EXPECT_EQ(floatsOf(*out[0])[1], 4.0f);
}

TEST(PowerLayer, AdoptsTheLayoutOfEachInput) {
  LayerRig rig;
  zu::PowerLayer layer(kSource, {"y"}, {"x"}, 1.0f, 1.0f, 1.0f);
  rig.run(layer, {rig.ramp({1, 2, 1, 2})});
  // The same instance runs again with a larger input, so nothing sized for the first run may
  // survive.
  zu::TensorVector out = rig.run(layer, {rig.ramp({2, 3, 4, 5})});
  EXPECT_EQ(shapeOf(out[0]->layout()), (Shape{2, 3, 4, 5}));
  EXPECT_EQ(shapeOf(layer.srcLayout()), (Shape{2, 3, 4, 5}));
  EXPECT_EQ(shapeOf(layer.dstLayout()), (Shape{2, 3, 4, 5}));
  // The last of 2 * 3 * 4 * 5 = 120 elements holds 119, and the shift adds 1.
  EXPECT_EQ(floatsOf(*out[0])[119], 120.0f);
}

TEST(PowerLayer, RecordHoldsPowerScaleShift) {
  const zu::PowerLayer layer(kSource, {"y"}, {"x"}, 0.5f, -2.0f, 3.0f);
  Bytes body = zutest::header0(0x04, 2, 1, 2);
  zutest::putFloat(body, 3.0f);   // power
  zutest::putFloat(body, 0.5f);   // scale
  zutest::putFloat(body, -2.0f);  // shift
  // 16 header bytes and three 4-byte floats.
  EXPECT_EQ(body.size(), 28u);
  EXPECT_EQ(zutest::recordOf(layer), zutest::record(zu::kPowerLayerTypeId, body, {"x"}, {"y"}));
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(layer);
  const zu::PowerLayer& p = static_cast<const zu::PowerLayer&>(*copy);
  EXPECT_EQ(p.power(), 3.0f);
  EXPECT_EQ(p.scale(), 0.5f);
  EXPECT_EQ(p.shift(), -2.0f);

  zu::PowerLayer fresh;
  // The defaults make the identity, (0 + 1 x) ^ 1.
  EXPECT_EQ(fresh.power(), 1.0f);
  EXPECT_EQ(fresh.scale(), 1.0f);
  EXPECT_EQ(fresh.shift(), 0.0f);
  body.resize(24);  // the shift is missing
  // The 24 bytes left still hold the header, power and scale, so reading fails at the last field.
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, body);
  EXPECT_EQ(zutest::thrown([&] { fresh.load(in, 0); }).code(), zu::ZU_STATUS_READ_ERROR);
}

}  // namespace
