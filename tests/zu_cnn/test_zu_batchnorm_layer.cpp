/*
 * Checks two layers, batch normalisation and the bounded ReLU, mainly through records written byte
 * by byte. A body helper lays out the fields, record adds the type id and the names, and the
 * loaded layer is run in a LayerRig against values worked out here. The same bodies, with another
 * type byte or cut short, show what loading refuses, while tensors of a wrong depth or type show
 * what a run refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zu_cnn/zu_batchnorm_layer.h"
#include "zu_cnn/zu_bounded_relu_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::thrown;

// The fields must keep this order, with all means before all variances. The depth in the header
// comes from mean, so variance needs as many entries.
Bytes bnBody(uint8_t type, float epsilon, uint32_t second, const std::vector<float>& mean,
             const std::vector<float>& variance) {
  Bytes body = zutest::header0(type, 1, 1, uint32_t(mean.size()));
  zutest::putFloat(body, epsilon);
  zutest::putLe(body, second, 4);
  for (float v : mean) zutest::putFloat(body, v);
  for (float v : variance) zutest::putFloat(body, v);
  return body;
}

TEST(BatchnormLayer, NormalisesEveryChannelWithItsMeanAndVariance) {
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::record(
      zu::kBatchnormLayerTypeId, bnBody(0x04, 1.0f, 0xdeadbeef, {2, -1}, {3, 0.25f}), {"x"},
      {"y"}));
  LayerRig rig;
  // Two batch elements of two channels, with four values for each channel.
  const std::vector<float> x{4, 4, 4, 4, 0, 1, 2, 3, 4, 4, 4, 4, -1, 0, 0.5f, 1};
  zu::TensorVector y = rig.run(*layer, {rig.tensor({2, 2, 2, 2}, x)});
  const std::vector<float> got = floatsOf(*y[0]);
  for (uint32_t i = 0; i < 16; ++i) {
    // Channels alternate every four values: i = 9 gives 2 % 2 = 0 and i = 13 gives 3 % 2 = 1.
    const uint32_t c = (i / 4) % 2;
    // The reference is (x - mean) / sqrt(variance + epsilon). With epsilon 1 the divisors are
    // sqrt(3 + 1) = 2 and sqrt(0.25 + 1).
    const float ref = c == 0 ? (x[i] - 2) / 2.0f : float((x[i] + 1) / std::sqrt(1.25));
    EXPECT_FLOAT_EQ(got[i], ref) << i;
  }
  EXPECT_EQ(got[0], 1.0f);
  const auto& bn = static_cast<const zu::BatchnormLayer&>(*layer);
  // The second parameter is kept as it was read, though the expected values above have no term for
  // it.
  EXPECT_EQ(bn.secondParameter(), 0xdeadbeefu);
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(*layer);
  EXPECT_EQ(floatsOf(static_cast<const zu::BatchnormLayer&>(*copy).variance()),
            (std::vector<float>{3, 0.25f}));

  // Three channels meet a layer that holds means and variances for two.
  const zu::Exception depth = thrown([&] { rig.run(*layer, {rig.ramp({1, 3, 2, 2})}); });
  EXPECT_EQ(depth.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(depth.message(), "Invalid Layouts of input tensors.");
  // The depth fits here, so the integer type alone is refused, and with a different status.
  zu::PoolPtr<zu::Tensor> ints = rig.pool.take();
  ints->reuse(zutest::floatLayout({1, 2, 2, 2}, zu::TENSOR_FIXED_32));
  EXPECT_EQ(thrown([&] { rig.run(*layer, {ints}); }).code(), zu::ZU_STATUS_UNSUPPORTED);
  zu::BatchnormLayer fromInts;
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, bnBody(0x03, 1, 0, {1}, {1}));
  EXPECT_EQ(thrown([&] { fromInts.load(in, 0); }).code(), zu::ZU_STATUS_UNSUPPORTED);
  Bytes cut = bnBody(0x04, 1, 0, {1, 2}, {1, 2});
  // Four bytes are one float, so only the last variance is missing.
  cut.resize(cut.size() - 4);
  zutest::RecordingStream shortIn(zu::STREAM_MODE_INPUT, cut);
  zu::BatchnormLayer fresh;
  EXPECT_EQ(thrown([&] { fresh.load(shortIn, 0); }).code(), zu::ZU_STATUS_READ_ERROR);
}

Bytes boundedBody(uint8_t type, uint32_t depth, float bound) {
  Bytes body = zutest::header0(type, 1, 1, depth);
  zutest::putFloat(body, bound);
  return body;
}

TEST(BoundedReluLayer, ClampsToTheBound) {
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(
      zutest::record(zu::kBoundedReluLayerTypeId, boundedBody(0x04, 6, 6.0f), {"x"}, {"y"}));
  LayerRig rig;
  zu::TensorVector y =
      rig.run(*layer, {rig.tensor({1, 6}, {-3, 0, 2.5f, 6, 9, -0.0f})});
  const std::vector<float> got = floatsOf(*y[0]);
  // -0.0f equals 0 in this comparison, so the sign that the layer keeps needs the signbit check
  // below.
  EXPECT_EQ(got, (std::vector<float>{0, 0, 2.5f, 6, 6, 0}));
  EXPECT_TRUE(std::signbit(got[5]));
  // A NaN has to come through unclamped. It equals nothing, itself included, hence isnan.
  zu::TensorVector nan = rig.run(*layer, {rig.tensor({1, 6}, {NAN, 1, 1, 1, 1, 1})});
  EXPECT_TRUE(std::isnan(floatsOf(*nan[0])[0]));
  zutest::roundTrip(*layer);
  EXPECT_EQ(thrown([&] { rig.run(*layer, {rig.ramp({1, 5})}); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
  zu::BoundedReluLayer fromInts;
  // The type byte is refused while loading, before any tensor is seen.
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, boundedBody(0x03, 6, 6.0f));
  EXPECT_EQ(thrown([&] { fromInts.load(in, 0); }).code(), zu::ZU_STATUS_UNSUPPORTED);
}

}  // namespace
