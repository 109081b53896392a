/*
 * Checks the layer that adds two tensors: equal shapes, a smaller input repeated along a larger
 * one, refused inputs, and the saved record. Most tests build a layer from kSource, an axis, the
 * output name and the two input names, then push tensors from a LayerRig through it. The inputs
 * are ramps, so each expected sum follows from an element's position alone. Shapes are written
 * with the fastest-running axis last.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zu_cnn/zu_add_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zu::TensorLayout;
using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::Shape;
using zutest::shapeOf;
using zutest::thrown;

// The batch comes last in these arguments but first in a Shape: this layout reads back as {1, 8,
// 4, 4}. The inputs of a run need not have this shape.
const TensorLayout kSource(zu::TENSOR_FLOAT_32, 4, 4, 8, 1);

TEST(AddLayer, EqualLayoutsAreAddedElementByElement) {
  LayerRig rig;
  zu::AddLayer layer(kSource, -1, {"sum"}, {"a", "b"});
  // Element i of a ramp is the start value plus i times the step. With equal shapes the axis of -1
  // is accepted.
  zu::PoolPtr<zu::Tensor> a = rig.ramp({1, 8, 4, 4}, 1.0f, 0.5f);
  zu::PoolPtr<zu::Tensor> b = rig.ramp({1, 8, 4, 4}, -3.0f, 2.0f);
  zu::TensorVector out = rig.run(layer, {a, b});
  ASSERT_EQ(shapeOf(out[0]->layout()), (Shape{1, 8, 4, 4}));
  const std::vector<float> y = floatsOf(*out[0]);
  // 128 is 8 * 4 * 4. Both ramps move in multiples of 0.5 and stay small, so the floats are exact
  // and can be compared without a tolerance.
  for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(y[i], (1.0f + 0.5f * i) + (-3.0f + 2.0f * i)) << i;
}

TEST(AddLayer, TheSmallerInputIsRepeatedWhereItIsPlaced) {
  // (larger shape, smaller shape, axis); the reference places the smaller input's last axis at
  // `axis` and reads it with index 0 wherever its placed extent is 1.
  struct Case {
    Shape large, small;
    int32_t axis;
    bool smallFirst;
  } cases[] = {
      {{2, 3, 2, 2}, {3}, 1, false},        // one value per channel
      {{2, 3, 2, 2}, {2, 3}, 1, true},      // per batch element and channel, given first
      {{1, 2, 3, 4}, {4}, 3, false},        // one row repeated
      {{1, 2, 3, 4}, {2, 1, 4}, 3, false},  // an extent of 1 inside the smaller input
      {{2, 3, 4}, {1, 3}, 1, true},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    zu::AddLayer layer(kSource, c.axis, {"sum"}, {"a", "b"});
    zu::PoolPtr<zu::Tensor> large = rig.ramp(c.large, 0.0f, 1.0f);
    // The larger ramp counts from 0 to at most 23 and the smaller one moves in hundreds, so a sum
    // shows which element of each input was used: 1723 is element 23 plus element 7.
    zu::PoolPtr<zu::Tensor> small = rig.ramp(c.small, 1000.0f, 100.0f);
    zu::TensorVector out =
        c.smallFirst ? rig.run(layer, {small, large}) : rig.run(layer, {large, small});
    ASSERT_EQ(shapeOf(out[0]->layout()), c.large);
    // After the run the layer reports the shape it produced, not the kSource it was built with.
    EXPECT_EQ(shapeOf(layer.dstLayout()), c.large);

    const uint32_t axes = uint32_t(c.large.size()), k = uint32_t(c.small.size());
    // First axis of the larger shape that the smaller one covers. For {2, 1, 4} at axis 3 it is 3
    // - 3 + 1 = 1, so axes 1 to 3 are covered.
    const uint32_t first = uint32_t(c.axis) - k + 1;
    std::vector<uint32_t> index(axes, 0);
    const std::vector<float> y = floatsOf(*out[0]);
    for (uint32_t flat = 0; flat < y.size(); ++flat) {
      // Splits the flat position into one index per axis, last axis first. In {2, 3, 2, 2}
      // position 17 gives {1, 1, 0, 1}.
      uint32_t rest = flat;
      for (uint32_t i = axes; i-- > 0;) {
        index[i] = rest % c.large[i];
        rest /= c.large[i];
      }
      // Folds the covered indices back into a position in the smaller input. For {2, 1, 4} and
      // index {0, 1, 2, 3} the steps give 1, then 1 because the extent of 1 reads index 0, then 1
      // * 4 + 3 = 7.
      uint32_t smallFlat = 0;
      for (uint32_t j = 0; j < k; ++j)
        smallFlat = smallFlat * c.small[j] + (c.small[j] == 1 ? 0 : index[first + j]);
      EXPECT_EQ(y[flat], float(flat) + 1000.0f + 100.0f * smallFlat) << flat;
    }
  }
}

TEST(AddLayer, RefusesInputsItCannotAdd) {
  struct Case {
    // With four axes, -1 and 4 lie outside 0 to 3. {8, 4} at axis 0 is refused as an axis too,
    // since it would have to start at 0 - 2 + 1 = -1. {8, 3} at axis 2 matches the 8 channels but
    // not the extent of 4.
    std::vector<Shape> inputs;
    int32_t axis;
    const char* message;
  } cases[] = {
      {{{1, 8, 4, 4}, {1, 8, 4, 5}}, -1, "Invalid Layouts of input tensors."},
      {{{1, 8, 4, 4}, {1, 8, 4, 4}, {1, 8, 4, 4}}, -1, "Number of input tensors must be 2."},
      {{{1, 8, 4, 4}}, -1, "Number of input tensors must be 2."},
      {{{1, 8, 4, 4}, {8}}, -1, "Invalid axes:-1."},
      {{{1, 8, 4, 4}, {8}}, 4, "Invalid axes:4."},
      {{{1, 8, 4, 4}, {8, 4}}, 0, "Invalid axes:0."},
      {{{1, 8, 4, 4}, {5}}, 1, "Invalid Layouts of input tensors."},  // does not fit axis 1
      {{{1, 8, 4, 4}, {8, 3}}, 2, "Invalid Layouts of input tensors."},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    zu::AddLayer layer(kSource, c.axis, {"sum"}, {"a", "b"});
    zu::TensorVector src, dst;
    for (const Shape& s : c.inputs) src.pushBack(rig.ramp(s));
    dst.pushBack(rig.pool.take());
    zu::Exception e = thrown([&] { layer.forward(src, dst); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(e.message(), c.message);
  }
  // Equal shapes of different data types.
  LayerRig rig;
  zu::AddLayer layer(kSource, -1, {"sum"}, {"a", "b"});
  zu::PoolPtr<zu::Tensor> ints = rig.pool.take();
  // The shape equals that of the other input, so the data type alone causes the refusal.
  ints->reuse(zutest::floatLayout({1, 8}, zu::TENSOR_FIXED_32));
  EXPECT_STREQ(thrown([&] {
                 rig.run(layer, {rig.ramp({1, 8}), ints});
               }).message(),
               "Invalid Layouts of input tensors.");
}

TEST(AddLayer, RecordHoldsTheLayoutAndTheAxis) {
  const zu::AddLayer layer(kSource, 2, {"sum"}, {"a", "b"});
  // The body is the common header followed by the axis as four little-endian bytes. The
  // constructor takes the output names before the input names, while record takes the inputs
  // first.
  Bytes body = zutest::header0(0x04, 4, 4, 8);
  zutest::putLe(body, 2, 4);
  EXPECT_EQ(zutest::recordOf(layer),
            zutest::record(zu::kAddLayerTypeId, body, {"a", "b"}, {"sum"}));
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(layer);
  EXPECT_EQ(static_cast<const zu::AddLayer&>(*copy).axis(), 2);
  EXPECT_EQ(shapeOf(copy->srcLayout()), (Shape{1, 8, 4, 4}));
  EXPECT_TRUE(copy->dstLayout().matches(copy->srcLayout()));

  // Cut short after the header: the axis is missing.
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, zutest::header0(0x04, 4, 4, 8));
  zu::AddLayer empty;
  EXPECT_EQ(thrown([&] { empty.load(in, 0); }).code(), zu::ZU_STATUS_READ_ERROR);
}

}  // namespace
