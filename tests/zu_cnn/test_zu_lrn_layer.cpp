/*
 * Tests the LRN layer, which divides each value by a power of the squares summed over neighbouring
 * channels, against a slow direct computation. lrnRecord() builds the layer as a saved record, so
 * the layers under test come out of the loading code. The first test runs them and compares the
 * numbers, and the second checks which records and inputs are refused, and with what code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zu_cnn/zu_lrn_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::thrown;

// The header gives a 1 x 1 plane, yet the layer later runs on 2 x 3 planes: of these sizes the
// tests rely on the depth. The cast lets a negative n reach the record as its 32-bit pattern.
Bytes lrnRecord(uint8_t type, uint32_t depth, int32_t n, float alpha, float beta) {
  Bytes body = zutest::header0(type, 1, 1, depth);
  zutest::putLe(body, uint32_t(n), 4);
  zutest::putFloat(body, alpha);
  zutest::putFloat(body, beta);
  return zutest::record(zu::kLRNLayerTypeId, body, {"x"}, {"y"});
}

TEST(LRNLayer, MatchesANaiveWindowOfChannels) {
  struct Case {
    uint32_t depth;
    int32_t n;
    float alpha, beta;
  } cases[] = {{5, 5, 1e-4f, 0.75f}, {3, 3, 0.2f, 0.75f}, {6, 1, 0.5f, 0.75f}, {6, 4, 0.3f, 0.6f}, {5, 3, 1.0f, 1.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(lrnRecord(0x04, k.depth, k.n, k.alpha, k.beta));
    LayerRig rig;
    const uint32_t batch = 2, plane = 6;
    zu::TensorVector y = rig.run(*layer, {rig.ramp({batch, k.depth, 2, 3}, -3.0f, 0.25f)});
    const std::vector<float> got = floatsOf(*y[0]);
    // The window of channel c: c - (n - 1 - n / 2) to c + n / 2, clipped.
    const int lo = k.n - 1 - k.n / 2, hi = k.n / 2;
    for (uint32_t b = 0; b < batch; ++b)
      for (int c = 0; c < int(k.depth); ++c)
        for (uint32_t i = 0; i < plane; ++i) {
          // Recomputes an input element from its flat index in the ramp. With depth 5, b = 1, ch =
          // 2 and i = 3 the index is 45, which gives 8.25.
          auto at = [&](int ch) { return -3.0f + 0.25f * float((b * k.depth + ch) * plane + i); };
          double sum = 0;
          for (int q = std::max(0, c - lo); q <= std::min(int(k.depth) - 1, c + hi); ++q)
            sum += double(at(q)) * at(q);
          const double ref = at(c) * std::pow(1.0 + k.alpha / k.n * sum, -double(k.beta));
          // The tolerance is relative for results above 1 and absolute below, so values near zero
          // don't ask for impossible precision.
          EXPECT_NEAR(got[(b * k.depth + c) * plane + i], ref, 1e-5 * std::max(1.0, std::fabs(ref)));
        }
    zutest::roundTrip(*layer);
  }
}

TEST(LRNLayer, RefusesBadRecordsAndInputs) {
  for (int32_t n : {0, 4, -1}) {
    SCOPED_TRACE(n);
    // Needed because loadLayer is called directly: a known type without a factory would report
    // UNSUPPORTED, not the expected range error.
    zu::registerCnnLayers();
    zutest::RecordingStream in(zu::STREAM_MODE_INPUT, lrnRecord(0x04, 3, n, 1, 1));
    const zu::Exception e = thrown([&] { zu::loadLayer(in, 0); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(std::string(e.message()), "Invalid: local_size (" + std::to_string(n) +
                                            ") is bigger then the output depth (3).");
  }
  zutest::RecordingStream ints(zu::STREAM_MODE_INPUT, lrnRecord(0x03, 3, 1, 1, 1));
  EXPECT_EQ(thrown([&] { zu::loadLayer(ints, 0); }).code(), zu::ZU_STATUS_UNSUPPORTED);
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(lrnRecord(0x04, 3, 3, 1, 1));
  LayerRig rig;
  // The record fixes the depth at 3, so four channels are a layout mismatch; an input with just
  // two dimensions gets a different code below.
  const zu::Exception depth = thrown([&] { rig.run(*layer, {rig.ramp({1, 4, 2, 2})}); });
  EXPECT_EQ(depth.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(depth.message(), "Invalid Layouts of input tensors.");
  EXPECT_EQ(thrown([&] { rig.run(*layer, {rig.ramp({1, 3})}); }).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);
}

}  // namespace
