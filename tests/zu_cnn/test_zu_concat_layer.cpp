/*
 * Runs the layer that joins tensors along axis 1, the channels, and checks element order,
 * refusals, the stored record and the size limit. Ramp inputs count upward from a chosen start, so
 * a value in the output tells which input and which position it came from. Most runs go through
 * LayerRig; tests that need a null handle or must look at the output after a failure call forward
 * directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zu_cnn/zu_concat_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::floatsOf;
using zutest::LayerRig;
using zutest::Shape;
using zutest::shapeOf;
using zutest::thrown;

TEST(ConcatLayer, TwoInputsJoinAlongTheDepth) {
  LayerRig rig;
  zu::ConcatLayer layer({"joined"}, {"a", "b"});
  zu::TensorVector out = rig.run(layer, {rig.ramp({1, 2, 4, 4}), rig.ramp({1, 3, 4, 4}, 100.0f)});
  EXPECT_EQ(shapeOf(out[0]->layout()), (Shape{1, 5, 4, 4}));
  const std::vector<float> y = floatsOf(*out[0]);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(y[i], float(i));  // the first input's channels first
  for (int i = 0; i < 48; ++i) EXPECT_EQ(y[32 + i], 100.0f + float(i));
  // The layer keeps no layouts, even after a run, so its shapes follow from the inputs of each
  // call.
  EXPECT_FALSE(layer.srcLayout().isInitialized());
  EXPECT_FALSE(layer.dstLayout().isInitialized());
}

TEST(ConcatLayer, FiveInputsGiveTheGroupedResult) {
  // Batch 2: each batch element holds the channels of all five inputs in input order.
  const uint32_t depths[5] = {1, 2, 3, 1, 2};
  LayerRig rig;
  std::vector<zu::PoolPtr<zu::Tensor>> ins;
  // Starts 1000 apart keep the ranges separate, as the largest input holds only 2 * 3 * 6 = 36
  // values.
  for (int k = 0; k < 5; ++k) ins.push_back(rig.ramp({2, depths[k], 2, 3}, 1000.0f * k));
  zu::ConcatLayer layer({"joined"}, {"a", "b", "c", "d", "e"});
  zu::TensorVector out = rig.run(layer, {ins[0], ins[1], ins[2], ins[3], ins[4]});
  ASSERT_EQ(shapeOf(out[0]->layout()), (Shape{2, 9, 2, 3}));

  std::vector<float> expected;
  // The batch loop is outermost: appending whole inputs one after another would be wrong for a
  // batch of 2. Element 1 of input 1 (depth 2) starts at 1000 + (1 * 2 + 0) * 6 = 1012.
  for (uint32_t n = 0; n < 2; ++n)
    for (int k = 0; k < 5; ++k)
      for (uint32_t c = 0; c < depths[k]; ++c)
        for (uint32_t p = 0; p < 6; ++p)
          expected.push_back(1000.0f * k + float((n * depths[k] + c) * 6 + p));
  EXPECT_EQ(floatsOf(*out[0]), expected);
}

TEST(ConcatLayer, InputsThatDifferBesidesTheDepthAreRefused) {
  LayerRig rig;
  zu::ConcatLayer layer({"joined"}, {"a", "b"});
  // Widths 4 and 5 differ on axis 3; only axis 1 may differ between inputs.
  EXPECT_STREQ(thrown([&] {
                 rig.run(layer, {rig.ramp({1, 2, 4, 4}), rig.ramp({1, 2, 4, 5})});
               }).message(),
               "Failure: Axis:3 is not equal");
  EXPECT_STREQ(thrown([&] {
                 rig.run(layer, {rig.ramp({1, 2, 4, 4}), rig.ramp({1, 2, 16})});
               }).message(),
               "Failure: Number of axis is not equal");
  EXPECT_EQ(thrown([&] { rig.run(layer, {}); }).code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  // A null handle among the inputs.
  zu::TensorVector src, dst;
  // The output slot holds a valid tensor, so the empty handle at index 1 is the only thing to
  // refuse. The message counts inputs from zero.
  src.pushBack(rig.ramp({1, 2, 4, 4}));
  src.pushBack(zu::PoolPtr<zu::Tensor>());
  dst.pushBack(rig.pool.take());
  EXPECT_STREQ(thrown([&] { layer.forward(src, dst); }).message(), "Input tensor 1 is missing.");
}

TEST(ConcatLayer, RecordHasNoBody) {
  const zu::ConcatLayer layer({"joined"}, {"a", "b", "c"});
  // A name takes its characters plus 4 bytes: 5 for each one-letter input and 10 for "joined".
  EXPECT_EQ(zutest::recordOf(layer).size(), 8u + 8u + 3 * 5u + 10u);
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(layer);
  EXPECT_FALSE(copy->srcLayout().isInitialized());
}

// Nine inputs of 2 x 1024 x 1024 floats would join to 72 MiB: refused before the output is
// allocated.
TEST(ConcatLayer, AJoinPastTheBoundIsRefused) {
  LayerRig rig;
  zu::PoolPtr<zu::Tensor> part = rig.ramp({1, 2, 1024, 1024});
  zu::ConcatLayer layer({"joined"}, std::vector<std::string>(9, "x"));
  zu::TensorVector src, dst;
  // The same 8 MiB tensor is listed nine times, so the test needs little memory of its own.
  for (int i = 0; i < 9; ++i) src.pushBack(part);
  dst.pushBack(rig.pool.take());
  const zu::Exception e = thrown([&] { layer.forward(src, dst); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE) << e.message();
  EXPECT_FALSE(dst[0]->isInitialized());
  // Exactly 64 MiB is still allowed, and the earlier refusal leaves the layer usable.
  src.remove(8);  // eight make 64 MiB
  layer.forward(src, dst);
  EXPECT_EQ(shapeOf(dst[0]->layout()), (Shape{1, 16, 1024, 1024}));
}

}  // namespace
