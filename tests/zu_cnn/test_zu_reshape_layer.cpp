/*
 * Checks a layer that puts its input's data under a stored destination shape, taking the batch
 * from the input. The stored layout is fixed at construction or by load, and a run then replaces
 * its batch and updates the layouts the layer reports. The failing cases show where a bad
 * destination surfaces: an unsuitable shape during the run, an unreadable header already in load.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zu_cnn/zu_reshape_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zu::TensorLayout;
using zutest::Bytes;
using zutest::floatsOf;
using zutest::header0;
using zutest::LayerRig;
using zutest::Shape;
using zutest::shapeOf;
using zutest::thrown;

const TensorLayout kSource(zu::TENSOR_FLOAT_32, 2, 2, 3, 1);

TEST(ReshapeLayer, KeepsTheDataUnderTheStoredShapeWithTheInputsBatch) {
  LayerRig rig;
  // The stored batch is 1 but the input brings 2, so the result is [2, 12, 1, 1]: 24 values, as in
  // the 2 * 3 * 2 * 2 input.
  zu::ReshapeLayer layer(kSource, TensorLayout(zu::TENSOR_FLOAT_32, 1, 1, 12, 1), {"flat"}, {"x"});
  zu::PoolPtr<zu::Tensor> in = rig.ramp({2, 3, 2, 2}, 0.5f);
  zu::TensorVector out = rig.run(layer, {in});
  EXPECT_EQ(shapeOf(out[0]->layout()), (Shape{2, 12, 1, 1}));
  EXPECT_EQ(floatsOf(*out[0]), floatsOf(*in));
  EXPECT_EQ(shapeOf(in->layout()), (Shape{2, 3, 2, 2}));  // the input keeps its shape
  EXPECT_EQ(shapeOf(layer.srcLayout()), (Shape{2, 3, 2, 2}));
  EXPECT_EQ(shapeOf(layer.dstLayout()), (Shape{2, 12, 1, 1}));
}

TEST(ReshapeLayer, RefusesDestinationsItCannotReach) {
  LayerRig rig;
  // Width and height 0 leave only the axes [1, 12]. Construction accepts that, and the run fails
  // when it asks for axis 3.
  zu::ReshapeLayer twoAxes(kSource, TensorLayout(zu::TENSOR_FLOAT_32, 0, 0, 12, 1), {"y"}, {"x"});
  zu::Exception e = thrown([&] { rig.run(twoAxes, {rig.ramp({1, 3, 2, 2})}); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE);
  EXPECT_STREQ(e.message(), "Axis index 3 is out of range (axis count is 2) for non-const access");

  // One batch element has 3 * 2 * 2 = 12 values, which cannot fill 10.
  zu::ReshapeLayer otherCount(kSource, TensorLayout(zu::TENSOR_FLOAT_32, 1, 1, 10, 1), {"y"},
                              {"x"});
  e = thrown([&] { rig.run(otherCount, {rig.ramp({1, 3, 2, 2})}); });
  EXPECT_NE(std::string(e.message()).find("Failure in Tensor::reshape"), std::string::npos)
      << e.message();
}

TEST(ReshapeLayer, RecordHoldsBothLayouts) {
  // Destination header with width and height 0: the 2-axis layout [1, 12].
  Bytes body = header0(0x04, 2, 2, 3);
  const Bytes dst = header0(0x04, 0, 0, 12);
  // The body is the source header directly followed by the destination header, so their order
  // matters.
  body.insert(body.end(), dst.begin(), dst.end());
  zu::SharedPtr<zu::ILayer> layer =
      zutest::loadRecord(zutest::record(zu::kReshapeLayerTypeId, body, {"x"}, {"y"}));
  EXPECT_EQ(shapeOf(layer->srcLayout()), (Shape{1, 3, 2, 2}));
  EXPECT_EQ(shapeOf(layer->dstLayout()), (Shape{1, 12}));

  const zu::ReshapeLayer built(kSource, TensorLayout(zu::TENSOR_FLOAT_32, 3, 1, 4, 1), {"y"},
                               {"x"});
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(built);
  EXPECT_EQ(shapeOf(copy->dstLayout()), (Shape{1, 4, 1, 3}));
}

TEST(ReshapeLayer, ABadSecondHeaderIsRefusedFromLoad) {
  Bytes body = header0(0x04, 2, 2, 3);
  // The first header is valid, which pins the failure on the second one, whose leading byte
  // differs.
  const Bytes dst = header0(0x34, 1, 1, 12);
  body.insert(body.end(), dst.begin(), dst.end());
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, body);
  zu::ReshapeLayer layer;
  zu::Exception e = thrown([&] { layer.load(in, 0); });
  EXPECT_STREQ(e.message(), "Not supported header version.");
  // The full text must also name the reshape layer, so that the error can be traced past the
  // header reader.
  EXPECT_NE(std::string(e.fullText()).find("zu_reshape_layer"), std::string::npos);
}

}  // namespace
