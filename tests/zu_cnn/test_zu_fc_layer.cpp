/*
 * Builds fully connected layer records byte by byte, loads them, and compares what the layer
 * computes with a plain double-precision inner product. One helper writes the record body and
 * another wraps it with tensor names and loads it, so a test controls each field by itself. The
 * remaining tests feed malformed records to load and unsuitable tensors to a loaded layer,
 * checking the status code and, where one is given, the exact message. Load failures and run
 * failures are kept apart because a record can be valid while the input is not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zu_cnn/zu_fc_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::thrown;

// Writes the fields in the order load expects: header, output count, activation parameter, flags,
// weights, then bias. Sizes are not checked against depth and out, which lets the refusal tests
// pass too few weights or leave out the bias.
Bytes fcBody(uint8_t type, uint32_t depth, uint32_t out, float parameter, uint32_t flags,
             const std::vector<float>& weights, const std::vector<float>& bias) {
  Bytes body = zutest::header0(type, 1, 1, depth);
  zutest::putLe(body, out, 4);
  zutest::putFloat(body, parameter);
  zutest::putLe(body, flags, 4);
  for (float v : weights) zutest::putFloat(body, v);
  for (float v : bias) zutest::putFloat(body, v);
  return body;
}

zu::SharedPtr<zu::ILayer> fcLayer(uint32_t depth, uint32_t out, float parameter, uint32_t flags,
                                  const std::vector<float>& weights,
                                  const std::vector<float>& bias) {
  return zutest::loadRecord(zutest::record(
      zu::kFullyConnectedLayerTypeId, fcBody(0x04, depth, out, parameter, flags, weights, bias),
      {"x"}, {"y"}));
}

// Gives repeatable values between -1 and 1 with mixed signs, so activations meet inputs on both
// sides of zero. Counting from i + 1 keeps the first value from being sin(0).
std::vector<float> wave(size_t n, float f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(f * float(i + 1));
  return v;
}

TEST(FullyConnectedLayer, MatchesANaiveInnerProductWithBiasAndActivations) {
  const uint32_t depth = 37, out = 10, batch = 4;
  const std::vector<float> w = wave(out * depth, 0.71f), bias = wave(out, 1.3f);
  const std::vector<float> x = wave(batch * depth, 0.23f);
  // The low four bits of flags choose the activation and bit 16 says a bias follows the weights.
  // For example, 0x31 means activation 1 with bias, while 0x03 means activation 3 without it.
  struct Case {
    uint32_t flags;
    float parameter;
  } cases[] = {{0x32, 0.0f}, {0x22, 0.0f}, {0x31, 0.1f}, {0x13, 1.0f}, {0x03, 0.5f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    const bool hasBias = (k.flags & 16) != 0;
    // The bias must be left out when its flag is clear, so that the record holds just what the
    // flags announce.
    zu::SharedPtr<zu::ILayer> layer =
        fcLayer(depth, out, k.parameter, k.flags, w, hasBias ? bias : std::vector<float>{});
    // Both shapes hold the same 4 x 37 = 148 floats, and the two-axis form must still produce a
    // four-axis output.
    for (const zutest::Shape& shape :
         {zutest::Shape{batch, depth, 1, 1}, zutest::Shape{batch, depth}}) {
      LayerRig rig;
      zu::TensorVector y = rig.run(*layer, {rig.tensor(shape, x)});
      EXPECT_EQ(zutest::shapeOf(y[0]->layout()), (std::vector<uint32_t>{batch, out, 1, 1}));
      const std::vector<float> got = floatsOf(*y[0]);
      for (uint32_t b = 0; b < batch; ++b)
        for (uint32_t o = 0; o < out; ++o) {
          double v = hasBias ? bias[o] : 0.0;
          // Weights are stored row by row, one row of depth values per output: with depth 37,
          // output 2 and input 5 use w[79], and batch 1 reads that input from x[42].
          for (uint32_t i = 0; i < depth; ++i) v += double(w[o * depth + i]) * x[b * depth + i];
          if ((k.flags & 15) == 1) v = std::max(v, 0.0);
          // Negative sums bend towards -parameter: with v = -1 and parameter 0.5 the result is
          // about -0.316. Positive sums pass unchanged.
          if ((k.flags & 15) == 3) v = v > 0 ? v : k.parameter * (std::exp(v) - 1.0);
          EXPECT_NEAR(got[b * out + o], v, 1e-5) << b << " " << o;
          if ((k.flags & 15) == 1) {
            // The tolerance above would accept a tiny negative number, so activation 1 also gets
            // an exact check that nothing falls below zero.
            EXPECT_GE(got[b * out + o], 0.0f);
          }
        }
    }
    zutest::roundTrip(*layer);
  }
}

TEST(FullyConnectedLayer, RefusesBadRecordsAndInputs) {
  const std::vector<float> w(6, 1.0f);
  struct Case {
    const char* name;
    Bytes body;
    zu::StatusCode code;
    // An empty message means that only the status code is compared.
    std::string message;
  } cases[] = {
      {"no outputs", fcBody(0x04, 3, 0, 0, 0x02, {}, {}), zu::ZU_STATUS_OUT_OF_RANGE,
       "FullyConnectedLayer: Invalid: output_channels (0) is out of range."},
      {"9000 outputs", fcBody(0x04, 3, 9000, 0, 0x02, {}, {}), zu::ZU_STATUS_OUT_OF_RANGE,
       "FullyConnectedLayer: Invalid: output_channels (9000) is out of range."},
      {"activation 7", fcBody(0x04, 3, 2, 0, 0x07, w, {}), zu::ZU_STATUS_UNSUPPORTED,
       "FullyConnectedLayer: Activation (0) is not supported"},
      {"32-bit integer record", fcBody(0x03, 3, 2, 0, 0x02, w, {}), zu::ZU_STATUS_UNSUPPORTED,
       "Only 32-bit float tensors are supported (data type TENSOR_FIXED_32)."},
      {"weights cut short", fcBody(0x04, 3, 2, 0, 0x02, {1, 2, 3}, {}), zu::ZU_STATUS_READ_ERROR,
       ""},
      {"bias missing", fcBody(0x04, 3, 2, 0, 0x12, w, {}), zu::ZU_STATUS_READ_ERROR, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    zu::FullyConnectedLayer layer;
    zutest::RecordingStream in(zu::STREAM_MODE_INPUT, k.body);
    const zu::Exception e = thrown([&] { layer.load(in, 0); });
    EXPECT_EQ(e.code(), k.code);
    if (!k.message.empty()) {
      EXPECT_EQ(std::string(e.message()), k.message);
    }
  }
  LayerRig rig;
  zu::SharedPtr<zu::ILayer> layer = fcLayer(3, 2, 0, 0x02, w, {});
  struct Input {
    const char* name;
    zutest::Shape shape;
    zu::StatusCode code;
    std::string message;
  } inputs[] = {
      {"three axes", {1, 3, 1}, zu::ZU_STATUS_UNSUPPORTED,
       "FullyConnectedLayer: src tensor layout size for InnerProduct should be 2 or 4, not 3"},
      {"another depth", {1, 4, 1, 1}, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Invalid Layouts of input tensors."},
      {"a spatial input", {1, 3, 2, 2}, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Invalid Layouts of input tensors."},
      {"two axes of another depth", {2, 6}, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Invalid Layouts of input tensors."},
  };
  for (const Input& k : inputs) {
    SCOPED_TRACE(k.name);
    const zu::Exception e = thrown([&] { rig.run(*layer, {rig.ramp(k.shape)}); });
    EXPECT_EQ(e.code(), k.code);
    EXPECT_EQ(std::string(e.message()), k.message);
  }
  // The shape is one the layer accepts, which leaves the integer data type as the reason for the
  // refusal.
  zu::PoolPtr<zu::Tensor> ints = rig.pool.take();
  ints->reuse(zutest::floatLayout({1, 3, 1, 1}, zu::TENSOR_FIXED_32));
  EXPECT_EQ(thrown([&] { rig.run(*layer, {ints}); }).code(), zu::ZU_STATUS_UNSUPPORTED);
  // A layer that was never loaded must report an error when run, even with a well-formed input.
  zu::FullyConnectedLayer empty;
  EXPECT_EQ(thrown([&] { rig.run(empty, {rig.ramp({1, 3, 1, 1})}); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
}

// A weight matrix of 65536 x 260 floats (65 MiB), present in the record, is more than a layer
// may take: refused at load.
TEST(FullyConnectedLayer, WeightsPastTheBoundAreRefused) {
  Bytes body = fcBody(0x04, 65536, 260, 0, 0x02, {}, {});
  // The weight bytes are really appended, so a short read cannot be what stops the load.
  body.resize(body.size() + size_t(65536) * 260 * 4, 0);
  zu::FullyConnectedLayer layer;
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, body);
  const zu::Exception e = thrown([&] { layer.load(in, 0); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE) << e.message();
  // The refusal must also leave the layer without a weight tensor.
  EXPECT_FALSE(layer.weights().isInitialized());
}

}  // namespace
