/*
 * Exercises the behaviour shared by layers through a small test layer: its empty starting state,
 * its indifference to the chosen device, and how errors surface from load. The load test runs two
 * failures, one in a header and one in the weight data, and tells them apart by whether the
 * layer's file name appears in the full error text.
 */
#include "zu_cnn/zu_layer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/zu_test_streams.h"
#include "zu_cnn/zu_test_layer.h"

namespace {

using zutest::RecordingStream;
using zutest::TestLayer;
using zutest::thrown;

TEST(BaseLayer, FreshLayerIsEmpty) {
  TestLayer layer;
  EXPECT_FALSE(layer.srcLayout().isInitialized());
  EXPECT_FALSE(layer.dstLayout().isInitialized());
  EXPECT_TRUE(layer.srcNames().empty());
  EXPECT_TRUE(layer.dstNames().empty());
  EXPECT_EQ(layer.operationCount(), 0u);
}

TEST(BaseLayer, SetDeviceChangesNothing) {
  TestLayer layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, 2, 2, 1, 1),
                  zu::TensorLayout(zu::TENSOR_FLOAT_32, 2, 2, 1, 1), 3, {1.0f}, {"in"}, {"out"});
  zu::ILayer& base = layer;
  // The call goes through the base interface with a GPU context, and the layouts, names and
  // parameter set at construction must survive it.
  base.setDevice(zu::DeviceContext{zu::DEVICE_GPU, 1}, 7);
  EXPECT_EQ(layer.srcLayout().elementCount(), 4u);
  EXPECT_EQ(layer.srcNames(), (std::vector<std::string>{"in"}));
  EXPECT_EQ(layer.parameter, 3u);
}

// Header failures inside the wrapped region come back from "load" with the layer's own file;
// failures after it (here the weights' data) pass unchanged.
TEST(BaseLayer, LoadWrapsHeaderFailuresOnly) {
  RecordingStream badHeader(zu::STREAM_MODE_INPUT, std::vector<uint8_t>(16, 0));
  badHeader.bytes[0] = 0x24;
  TestLayer a;
  // The wrapped error keeps the inner code and message, while its full text names both the outer
  // load and the inner parser.
  zu::Exception wrapped = thrown([&] { a.load(badHeader, 0); });
  EXPECT_EQ(wrapped.code(), zu::ZU_STATUS_UNSUPPORTED);
  EXPECT_STREQ(wrapped.message(), "Not supported header version.");
  const std::string text = wrapped.fullText();
  EXPECT_NE(text.find("load"), std::string::npos) << text;
  EXPECT_NE(text.find("zu_test_layer.h"), std::string::npos) << text;
  EXPECT_NE(text.find("parseTensorHeader"), std::string::npos) << text;  // the inner one

  // Good headers, a parameter and a weight header promising more bytes than there are.
  TestLayer source(zu::TensorLayout(zu::TENSOR_FLOAT_32, 0, 0, 4, 1),
                   zu::TensorLayout(zu::TENSOR_FLOAT_32, 0, 0, 4, 1), 1, {1, 2, 3}, {}, {});
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  source.save(out);
  // Dropping four bytes from the end removes one float's worth of data and leaves the earlier
  // headers whole, so parsing gets past the wrapped region before it fails.
  out.bytes.resize(out.bytes.size() - 4);
  RecordingStream cut(zu::STREAM_MODE_INPUT, out.bytes);
  TestLayer b;
  zu::Exception plain = thrown([&] { b.load(cut, 0); });
  EXPECT_EQ(plain.code(), zu::ZU_STATUS_READ_ERROR);
  // The missing file name is the proof that this error was not wrapped; the code alone could not
  // show it.
  EXPECT_EQ(std::string(plain.fullText()).find("zu_test_layer.h"), std::string::npos)
      << plain.fullText();
}

}  // namespace
