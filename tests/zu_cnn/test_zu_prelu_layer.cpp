/*
 * Checks a layer that yields max(x, a x), where the slope a is either one value for the whole
 * input or one per channel. withSlopes builds a layer and writes its slopes straight into the
 * layer's own tensor, a LayerRig runs it, and leaky gives the expected value by the sign rule. The
 * later tests cover the inputs and sources the layer refuses and the record, in which a one-byte
 * flag stands between the header and the slopes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zu_cnn/zu_prelu_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::thrown;

// Pass exactly one slope per channel, even for a shared layer, because the tensor keeps one entry
// per channel in both modes and the copy length comes from the vector. The slopes must start at
// zero before they are overwritten.
std::unique_ptr<zu::PReLULayer> withSlopes(uint32_t channels, uint8_t shared,
                                           const std::vector<float>& slopes) {
  auto layer = std::make_unique<zu::PReLULayer>(
      zu::TensorLayout(zu::TENSOR_FLOAT_32, 2, 2, channels, 1), shared,
      std::vector<std::string>{"y"}, std::vector<std::string>{"x"});
  EXPECT_EQ(layer->slopes().layout().elementCount(), slopes.size());
  EXPECT_EQ(zutest::floatsOf(layer->slopes()), std::vector<float>(slopes.size(), 0.0f));
  std::memcpy(layer->slopes().data(), slopes.data(), slopes.size() * 4);
  return layer;
}

// max(x, a x) by the sign of x: a slope below 1 scales the negatives, one above 1 the
// positives.
float leaky(float x, float a) { return x >= 0.0f ? x * std::max(1.0f, a) : x * std::min(1.0f, a); }

TEST(PReLULayer, ASharedSlopeServesEveryChannel) {
  for (float slope : {0.25f, 2.0f}) {
    LayerRig rig;
    // The 9 sits in the second entry and must have no effect: if channel 1 used it, its 4 would
    // become 36.
    std::unique_ptr<zu::PReLULayer> layer = withSlopes(2, 1, {slope, 9.0f});
    zu::TensorVector out = rig.run(*layer, {rig.tensor({1, 2, 1, 2}, {-4, 4, -4, 4})});
    const std::vector<float> y = floatsOf(*out[0]);
    EXPECT_EQ(y, (std::vector<float>{leaky(-4, slope), leaky(4, slope), leaky(-4, slope),
                                     leaky(4, slope)}));
  }
  // max(x, a x): slope 0.25 maps -4 to -1; slope 2 maps 4 to 8 and keeps -4.
  LayerRig rig;
  std::unique_ptr<zu::PReLULayer> quarter = withSlopes(2, 1, {0.25f, 0.0f});
  EXPECT_EQ(floatsOf(*rig.run(*quarter, {rig.tensor({1, 2}, {-4, 4})})[0]),
            (std::vector<float>{-1, 4}));
  std::unique_ptr<zu::PReLULayer> twice = withSlopes(2, 1, {2.0f, 0.0f});
  EXPECT_EQ(floatsOf(*rig.run(*twice, {rig.tensor({1, 2}, {4, -4})})[0]),
            (std::vector<float>{8, -4}));
}

TEST(PReLULayer, EachChannelHasItsSlope) {
  LayerRig rig;
  std::unique_ptr<zu::PReLULayer> layer = withSlopes(2, 0, {0.1f, 0.2f});
  zu::TensorVector out = rig.run(*layer, {rig.ramp({3, 2, 2, 2}, -10.0f, 0.75f)});
  const std::vector<float> y = floatsOf(*out[0]);
  for (uint32_t i = 0; i < 24; ++i) {
    const float x = -10.0f + 0.75f * float(i);
    // A channel covers 2 * 2 = 4 values and a batch element 8. Index 5 gives 5 / 4 = 1, channel 1,
    // and index 8 gives 2 % 2 = 0, channel 0 of the next batch element. The ramp runs from -10 to
    // 7.25 and turns positive at index 14, so both signs occur.
    const uint32_t channel = (i / 4) % 2;
    EXPECT_EQ(y[i], leaky(x, channel == 0 ? 0.1f : 0.2f)) << i;
  }
  EXPECT_EQ(y[0], 0.1f * -10.0f);
  // Only the channel count has to match the slopes; batch, height and width may differ from the
  // run before.
  EXPECT_EQ(floatsOf(*rig.run(*layer, {rig.tensor({1, 2, 1, 1}, {-10, -10})})[0]),
            (std::vector<float>{0.1f * -10.0f, 0.2f * -10.0f}));
}

TEST(PReLULayer, RefusesInputsItHasNoSlopesFor) {
  LayerRig rig;
  std::unique_ptr<zu::PReLULayer> layer = withSlopes(2, 0, {0.1f, 0.2f});
  // The source layout given to the constructor has two channels, and the mismatch shows only when
  // a three-channel input arrives.
  zu::Exception e = thrown([&] { rig.run(*layer, {rig.ramp({1, 3, 2, 2})}); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(e.message(), "PReLULayer: 3 input channels for 2 slopes.");
  zu::PReLULayer empty;  // default-constructed: no slopes at all
  EXPECT_EQ(thrown([&] {
              rig.run(empty, {rig.ramp({1, 1})});
            }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
}

TEST(PReLULayer, RecordHoldsTheFlagAndTheSlopes) {
  std::unique_ptr<zu::PReLULayer> layer = withSlopes(3, 0, {0.5f, -1.5f, 2.0f});
  // The header takes the extents as width, height, channels, so the final 3 is the number of
  // slopes that follow the flag.
  Bytes body = zutest::header0(0x04, 2, 2, 3);
  body.push_back(0);
  for (float s : {0.5f, -1.5f, 2.0f}) zutest::putFloat(body, s);
  EXPECT_EQ(zutest::recordOf(*layer), zutest::record(zu::kPReLULayerTypeId, body, {"x"}, {"y"}));
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(*layer);
  const zu::PReLULayer& p = static_cast<const zu::PReLULayer&>(*copy);
  EXPECT_EQ(p.channelShared(), 0u);
  EXPECT_EQ(floatsOf(p.slopes()), (std::vector<float>{0.5f, -1.5f, 2.0f}));
  EXPECT_EQ(zutest::shapeOf(p.slopes().layout()), (std::vector<uint32_t>{1, 3, 1, 1}));

  // Slopes cut short.
  body.resize(body.size() - 2);
  // Two bytes are gone, so the last slope is only half there and must not be accepted.
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, body);
  zu::PReLULayer fresh;
  EXPECT_EQ(thrown([&] { fresh.load(in, 0); }).code(), zu::ZU_STATUS_READ_ERROR);
}

TEST(PReLULayer, ASourceOfOneAxisHasNoChannels) {
  // A version-1 header with one extent.
  Bytes body = {0x14, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  zutest::putFloat(body, 0.5f);
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, body);
  zu::PReLULayer layer;
  // The slope count comes from axis 1. A one-axis source has only axis 0, so load stops there
  // instead of assuming a single channel.
  zu::Exception e = thrown([&] { layer.load(in, 0); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE);
  EXPECT_STREQ(e.message(), "Axis index 1 is out of range (axis count is 1) for non-const access");
  // The constructor has to refuse such a layout with the same code as load.
  EXPECT_EQ(thrown([&] {
              zu::PReLULayer(zu::TensorLayout(zu::TENSOR_FLOAT_32, zu::TensorSize{6}), 0, {}, {});
            }).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);
}

}  // namespace
