/*
 * Checks a layer that passes its single input on under several output names without copying it.
 * Its layouts come from the input of a run, since the constructor takes only names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zu_cnn/zu_split_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::LayerRig;
using zutest::Shape;
using zutest::shapeOf;
using zutest::thrown;

TEST(SplitLayer, HandsOnTheVeryInputTensor) {
  LayerRig rig;
  zu::SplitLayer layer({"x1", "x2", "x3"}, {"x"});
  zu::PoolPtr<zu::Tensor> in = rig.ramp({1, 2, 3, 3});
  zu::TensorVector out = rig.run(layer, {in});
  ASSERT_EQ(out.size(), 1u);  // one tensor serves every output name
  // The pointers are equal, so a write through the output also changes the input.
  EXPECT_EQ(out[0].get(), in.get());
  EXPECT_EQ(shapeOf(layer.srcLayout()), (Shape{1, 2, 3, 3}));
  EXPECT_EQ(shapeOf(layer.dstLayout()), (Shape{1, 2, 3, 3}));
}

TEST(SplitLayer, AnythingButOneInputIsRefused) {
  LayerRig rig;
  zu::SplitLayer layer({"x1", "x2"}, {"x"});
  zu::Exception e = thrown([&] { rig.run(layer, {rig.ramp({1, 2}), rig.ramp({1, 2})}); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_UNSUPPORTED);
  EXPECT_STREQ(e.message(), "SplitLayer: for 2 elements.");
  EXPECT_STREQ(thrown([&] { rig.run(layer, {}); }).message(), "SplitLayer: for 0 elements.");
  // The count is right here but the pointer is null, which is reported with a message of its own.
  EXPECT_STREQ(thrown([&] { rig.run(layer, {zu::PoolPtr<zu::Tensor>()}); }).message(),
               "Input tensor 0 is missing.");
}

TEST(SplitLayer, RecordHasNoBody) {
  const zu::SplitLayer layer({"x1", "x2", "x3"}, {"x"});
  // "x" accounts for 5 bytes and the three two-letter names for 6 each, 39 in total, with nothing
  // left for a body.
  EXPECT_EQ(zutest::recordOf(layer).size(), 8u + 8u + 5u + 3 * 6u);
  zutest::roundTrip(layer);
}

}  // namespace
