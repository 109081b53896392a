/*
 * Checks a layer that multiplies each channel by its own scale and, when a flag is set, adds a
 * bias per channel. The tests write scales and biases directly into the layer's tensors with fill,
 * run it through a LayerRig, and compare with bias + scale x. The record holds the flag as four
 * bytes, then the scales, then the biases only if the flag is set, so the flag decides how many
 * bytes load expects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zu_cnn/zu_scale_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::thrown;

const zu::TensorLayout kSource(zu::TENSOR_FLOAT_32, 2, 1, 2, 1);

// ASSERT_EQ returns from the function on a mismatch, so the copy runs only when the sizes agree;
// it also requires the return type to be void.
void fill(zu::Tensor& t, const std::vector<float>& v) {
  ASSERT_EQ(t.layout().elementCount(), v.size());
  std::memcpy(t.data(), v.data(), v.size() * 4);
}

TEST(ScaleLayer, ScalesAndShiftsEachChannel) {
  for (uint32_t flag : {0u, 1u}) {
    LayerRig rig;
    zu::ScaleLayer layer(kSource, flag, {"y"}, {"x"});
    fill(layer.scales(), {2.0f, 3.0f});
    // The biases are filled in even for flag 0, where they must not change the output.
    fill(layer.biases(), {1.0f, -0.5f});
    zu::TensorVector out = rig.run(layer, {rig.ramp({2, 2, 1, 2}, -1.0f, 0.5f)});
    const std::vector<float> y = floatsOf(*out[0]);
    for (uint32_t i = 0; i < 8; ++i) {
      // A channel holds two values here: index 3 is in channel 1 with x = 0.5, giving 3 * 0.5 -
      // 0.5 = 1 with the flag and 1.5 without.
      const uint32_t c = (i / 2) % 2;
      const float x = -1.0f + 0.5f * float(i);
      const float bias = flag != 0 ? (c == 0 ? 1.0f : -0.5f) : 0.0f;
      EXPECT_EQ(y[i], bias + (c == 0 ? 2.0f : 3.0f) * x) << flag << " " << i;
    }
  }
  // Channel scales (2, 3): 1 in channel 1 becomes 3, with biases (1, 1) 4.
  LayerRig rig;
  zu::ScaleLayer plain(kSource, 0, {"y"}, {"x"});
  fill(plain.scales(), {2.0f, 3.0f});
  EXPECT_EQ(floatsOf(*rig.run(plain, {rig.tensor({1, 2}, {1, 1})})[0]), (std::vector<float>{2, 3}));
  zu::ScaleLayer biased(kSource, 1, {"y"}, {"x"});
  fill(biased.scales(), {2.0f, 3.0f});
  fill(biased.biases(), {1.0f, 1.0f});
  EXPECT_EQ(floatsOf(*rig.run(biased, {rig.tensor({1, 2}, {1, 1})})[0]),
            (std::vector<float>{3, 4}));
}

TEST(ScaleLayer, RefusesInputsOfAnotherChannelCount) {
  LayerRig rig;
  zu::ScaleLayer layer(kSource, 1, {"y"}, {"x"});
  // The count is compared when the layer runs, since only then is the input known.
  zu::Exception e = thrown([&] { rig.run(layer, {rig.ramp({1, 5, 2, 2})}); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(e.message(), "ScaleLayer: 5 input channels for 2 scales.");
  zu::ScaleLayer empty;
  EXPECT_EQ(thrown([&] {
              rig.run(empty, {rig.ramp({1, 1})});
            }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
}

TEST(ScaleLayer, RecordHoldsScalesAndOnlyWithTheFlagBiases) {
  for (uint32_t flag : {0u, 1u}) {
    zu::ScaleLayer layer(kSource, flag, {"y"}, {"x"});
    fill(layer.scales(), {2.0f, 3.0f});
    // With flag 0 these values must stay out of the record, which then ends after the scales.
    fill(layer.biases(), {-1.0f, 4.0f});
    Bytes body = zutest::header0(0x04, 2, 1, 2);
    zutest::putLe(body, flag, 4);
    zutest::putFloat(body, 2.0f);
    zutest::putFloat(body, 3.0f);
    if (flag != 0) {
      zutest::putFloat(body, -1.0f);
      zutest::putFloat(body, 4.0f);
    }
    EXPECT_EQ(zutest::recordOf(layer), zutest::record(zu::kScaleLayerTypeId, body, {"x"}, {"y"}));
    zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(layer);
    const zu::ScaleLayer& s = static_cast<const zu::ScaleLayer&>(*copy);
    EXPECT_EQ(s.biasFlag(), flag);
    EXPECT_EQ(floatsOf(s.scales()), (std::vector<float>{2.0f, 3.0f}));
    if (flag != 0) {
      EXPECT_EQ(floatsOf(s.biases()), (std::vector<float>{-1.0f, 4.0f}));
    }
  }
}

TEST(ScaleLayer, AnyNonZeroFlagReadsABiasAndIsKeptAsOne) {
  Bytes body = zutest::header0(0x04, 2, 1, 2);
  // 7 stands for any non-zero flag; it is read as set and reported as 1, so the record written
  // back differs from the one loaded.
  zutest::putLe(body, 7, 4);
  for (float v : {2.0f, 3.0f, 1.0f, 1.0f}) zutest::putFloat(body, v);
  zu::SharedPtr<zu::ILayer> layer =
      zutest::loadRecord(zutest::record(zu::kScaleLayerTypeId, body, {"x"}, {"y"}));
  const zu::ScaleLayer& s = static_cast<const zu::ScaleLayer&>(*layer);
  EXPECT_EQ(s.biasFlag(), 1u);
  EXPECT_EQ(floatsOf(s.biases()), (std::vector<float>{1.0f, 1.0f}));
  const Bytes again = zutest::recordOf(*layer);
  // 8 bytes come before the body and the header takes 16, which leads to the lowest byte of the
  // little-endian flag.
  EXPECT_EQ(again[8 + 16], 1u);  // the flag written back
  LayerRig rig;
  EXPECT_EQ(floatsOf(*rig.run(*layer, {rig.tensor({1, 2}, {1, 1})})[0]),
            (std::vector<float>{3, 4}));

  // The bias announced by the flag is missing.
  body.resize(body.size() - 8);
  // The 8 bytes cut off are the two biases. Flag and scales are intact, so load gets as far as the
  // biases and fails there.
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, body);
  zu::ScaleLayer fresh;
  EXPECT_EQ(thrown([&] { fresh.load(in, 0); }).code(), zu::ZU_STATUS_READ_ERROR);
}

}  // namespace
