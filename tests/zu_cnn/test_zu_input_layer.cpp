/*
 * Checks that an input layer passes its tensor through as an equal copy and takes its layouts from
 * the record until a tensor has run through it. Further tests save and reload a layer, and feed
 * damaged headers to load. Sizes are given as width, height, depth when a layout is built but read
 * back as batch, depth, height, width, so the expected shapes look reversed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::header0;
using zutest::LayerRig;
using zutest::Shape;
using zutest::shapeOf;
using zutest::thrown;

TEST(InputLayer, ReportsTheModelLayoutUntilTheFirstForward) {
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(
      zutest::record(zu::kInputLayerTypeId, header0(0x04, 224, 224, 3), {}, {"data"}));
  EXPECT_EQ(shapeOf(layer->srcLayout()), (Shape{1, 3, 224, 224}));
  EXPECT_EQ(shapeOf(layer->dstLayout()), (Shape{1, 3, 224, 224}));
  EXPECT_EQ(layer->dstNames(), std::vector<std::string>{"data"});

  LayerRig rig;
  // The input is deliberately smaller than the 224 x 224 of the record: the forward must accept it
  // and then report 112 x 112 as both source and destination layout.
  zu::PoolPtr<zu::Tensor> in = rig.ramp({1, 3, 112, 112}, -5.0f, 0.25f);
  zu::TensorVector out = rig.run(*layer, {in});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].get(), in.get());  // a copy, not the input itself
  EXPECT_EQ(shapeOf(out[0]->layout()), (Shape{1, 3, 112, 112}));
  EXPECT_EQ(floatsOf(*out[0]), floatsOf(*in));
  EXPECT_EQ(shapeOf(layer->srcLayout()), (Shape{1, 3, 112, 112}));
  EXPECT_EQ(shapeOf(layer->dstLayout()), (Shape{1, 3, 112, 112}));
}

TEST(InputLayer, RecordRoundTrip) {
  const zu::InputLayer layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, 5, 4, 3, 1), {"data"}, {"in"});
  const Bytes record = zutest::recordOf(layer);
  // The terms add up to 46 bytes, so a change in the size of the saved form fails here even if
  // save and load still agree with each other.
  EXPECT_EQ(record.size(), 8u + 16u + 8u + 4u + 2u + 4u + 4u);
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(layer);
  // Width 5, height 4, depth 3 and batch 1 come back as {1, 3, 4, 5}; unequal sizes expose swapped
  // axes.
  EXPECT_EQ(shapeOf(copy->srcLayout()), (Shape{1, 3, 4, 5}));
  EXPECT_TRUE(copy->dstLayout().matches(copy->srcLayout()));
}

TEST(InputLayer, BadHeadersAreRefusedFromLoad) {
  struct Case {
    Bytes body;
    uint32_t code;
    const char* message;
  } cases[] = {
      {header0(0x24, 4, 4, 3), zu::ZU_STATUS_UNSUPPORTED, "Not supported header version."},
      {header0(0x07, 4, 4, 3), zu::ZU_STATUS_UNSUPPORTED, "Not supported data type."},
      {header0(0x00, 4, 4, 3), zu::ZU_STATUS_UNINITIALIZED, "Tensor layout is not initialized."},
      {header0(0x04, 4, 0, 3), zu::ZU_STATUS_OUT_OF_RANGE, nullptr},  // width without height
      {Bytes{0x04, 0, 0}, zu::ZU_STATUS_READ_ERROR, nullptr},         // cut short
  };
  for (const Case& c : cases) {
    zutest::RecordingStream in(zu::STREAM_MODE_INPUT, c.body);
    zu::InputLayer layer;
    const zu::Exception e = thrown([&] { layer.load(in, 0); });
    EXPECT_EQ(e.code(), c.code);
    if (c.message != nullptr) {
      EXPECT_STREQ(e.message(), c.message);
    }
    // Even the read error from the short body must carry the layer's own file name in its full
    // text.
    EXPECT_NE(std::strstr(e.fullText(), "zu_input_layer"), nullptr) << e.fullText();
  }
}

}  // namespace
