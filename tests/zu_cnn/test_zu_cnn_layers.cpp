#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "zu_cnn/zu_add_layer.h"
#include "zu_cnn/zu_cnn_layers.h"
#include "zu_cnn/zu_concat_layer.h"
#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_net.h"
#include "zu_cnn/zu_power_layer.h"
#include "zu_cnn/zu_prelu_layer.h"
#include "zu_cnn/zu_relu_layer.h"
#include "zu_cnn/zu_reshape_layer.h"
#include "zu_cnn/zu_scale_layer.h"
#include "zu_cnn/zu_sigmoid_layer.h"
#include "zu_cnn/zu_softmax_layer.h"
#include "zu_cnn/zu_split_layer.h"
#include "zu_cnn/zu_tanh_layer.h"
#include "zu_cnn/zu_test_conv.h"
#include "zu_cnn/zu_test_layer.h"
#include "zu_cnn/zu_test_layers.h"
#include "zu_core/zu_memory_binary_stream.h"

namespace {

using zutest::LayerRig;
using zutest::thrown;

const uint64_t kBuiltIds[] = {
    zu::kInputLayerTypeId,   zu::kConcatLayerTypeId,  zu::kSplitLayerTypeId,
    zu::kReshapeLayerTypeId, zu::kAddLayerTypeId,     zu::kPowerLayerTypeId,
    zu::kPReLULayerTypeId,   zu::kReluLayerTypeId,    zu::kScaleLayerTypeId,
    zu::kSigmoidLayerTypeId, zu::kSoftMaxLayerTypeId, zu::kTanHLayerTypeId,
    zu::kConvolutionLayerTypeId, zu::kDeconvolutionLayerTypeId, zu::kPoolLayerTypeId,
    zu::kFullyConnectedLayerTypeId, zu::kBatchnormLayerTypeId, zu::kBoundedReluLayerTypeId,
    zu::kLRNLayerTypeId, zu::kPadLayerTypeId,
    zu::kSsdLayerTypeId,
};

TEST(CnnLayers, RegistrationGivesEachBuiltIdAFreshLayerOfItsClass) {
  zu::registerCnnLayers();
  for (uint64_t id : kBuiltIds) {
    const zu::LayerFactory factory = zu::layerFactory(id);
    ASSERT_NE(factory, nullptr) << zu::findLayerType(id)->displayName;
    zu::SharedPtr<zu::ILayer> layer = factory();
    EXPECT_EQ(layer->typeId(), id);
    EXPECT_FALSE(layer->srcLayout().isInitialized());
    EXPECT_FALSE(layer->dstLayout().isInitialized());
    EXPECT_TRUE(layer->srcNames().empty());
    EXPECT_TRUE(layer->dstNames().empty());
  }
}

TEST(CnnLayers, AFactoryTheCallerSetIsKept) {
  zutest::TestLayerRegistration registration;  // the test layer under the tanh id
  zu::registerCnnLayers();
  EXPECT_EQ(zu::layerFactory(zutest::TestLayer::kTypeId), &zu::makeLayer<zutest::TestLayer>);
}

// Every built layer refuses hostile ports: no input, a null handle, an uninitialized tensor, a
// missing output, and (all but the structural layers that only move tensors) elements of
// another size than 32 bits.
TEST(CnnLayers, HostilePortsAreRefused) {
  zu::registerCnnLayers();
  for (uint64_t id : kBuiltIds) {
    const char* name = zu::findLayerType(id)->displayName;
    zu::SharedPtr<zu::ILayer> layer = zu::layerFactory(id)();
    LayerRig rig;
    const auto forward = [&](zu::TensorVector src, zu::TensorVector dst) {
      return thrown([&] { layer->forward(src, dst); });
    };
    zu::TensorVector none, one;
    one.pushBack(rig.pool.take());
    zu::TensorVector null;
    null.pushBack(zu::PoolPtr<zu::Tensor>());
    zu::TensorVector blank;
    blank.pushBack(rig.pool.take());  // a tensor with no layout

    EXPECT_NE(forward(none, one).code(), 0u) << name;
    EXPECT_NE(forward(null, one).code(), 0u) << name;
    EXPECT_NE(forward(blank, one).code(), 0u) << name;

    if (id == zu::kSplitLayerTypeId) continue;  // hands its input on, needs no output tensor
    zu::TensorVector good;
    good.pushBack(rig.ramp({1, 2, 2, 2}));
    if (id == zu::kAddLayerTypeId) good.pushBack(rig.ramp({1, 2, 2, 2}));
    EXPECT_EQ(forward(good, none).code(), zu::ZU_STATUS_INVALID_ARGUMENT) << name;
    EXPECT_EQ(forward(good, null).code(), zu::ZU_STATUS_INVALID_ARGUMENT) << name;

    if (id == zu::kInputLayerTypeId || id == zu::kConcatLayerTypeId ||
        id == zu::kReshapeLayerTypeId)
      continue;  // these copy whole elements of any size
    zu::TensorVector bytes;
    zu::PoolPtr<zu::Tensor> small = rig.pool.take();
    small->reuse(zutest::floatLayout({1, 2, 2, 2}, zu::TENSOR_FIXED_8));
    bytes.pushBack(small);
    if (id == zu::kAddLayerTypeId) bytes.pushBack(small);
    const zu::Exception e = forward(bytes, one);
    EXPECT_TRUE(e.code() == zu::ZU_STATUS_UNSUPPORTED || e.code() == zu::ZU_STATUS_INVALID_ARGUMENT)
        << name << " " << e.message();
  }
}

TEST(CnnLayers, CutRecordsAreRefusedWithoutACrash) {
  // Every prefix of a valid record of each layer with a body fails to load.
  zu::registerCnnLayers();
  const zutest::Bytes input =
      zutest::record(zu::kInputLayerTypeId, zutest::header0(0x04, 2, 2, 2), {}, {"data"});
  zutest::Bytes prelu = zutest::header0(0x04, 2, 2, 2);
  prelu.push_back(0);
  zutest::putFloat(prelu, 0.5f);
  zutest::putFloat(prelu, 0.25f);
  zutest::Bytes scale = zutest::header0(0x04, 2, 2, 2);
  zutest::putLe(scale, 1, 4);
  for (int i = 0; i < 4; ++i) zutest::putFloat(scale, 1.0f);
  for (const zutest::Bytes& full :
       {input, zutest::record(zu::kPReLULayerTypeId, prelu, {"x"}, {"y"}),
        zutest::record(zu::kScaleLayerTypeId, scale, {"x"}, {"y"})}) {
    for (size_t cut = 8; cut < full.size(); ++cut) {
      zutest::RecordingStream in(zu::STREAM_MODE_INPUT,
                                 zutest::Bytes(full.begin(), full.begin() + cut));
      EXPECT_EQ(thrown([&] { zu::loadLayer(in, 0); }).code(), zu::ZU_STATUS_READ_ERROR) << cut;
    }
  }
}

// Records whose own layouts make outputs past 64 MiB: 2 x 4096 x 4096 floats (128 MiB).
TEST(CnnLayers, RecordsOfOversizedLayoutsAreRefusedAtLoad) {
  const zutest::Bytes huge = zutest::header0(0x04, 4096, 4096, 2);
  zutest::Bytes relu = huge, power = huge, reshape = zutest::header0(0x04, 1, 1, 2);
  zutest::putFloat(relu, 0.0f);
  for (float v : {1.0f, 1.0f, 0.0f}) zutest::putFloat(power, v);
  reshape.insert(reshape.end(), huge.begin(), huge.end());
  const struct {
    uint64_t id;
    zutest::Bytes body;
  } cases[] = {{zu::kInputLayerTypeId, huge},      {zu::kReluLayerTypeId, relu},
               {zu::kPowerLayerTypeId, power},     {zu::kTanHLayerTypeId, huge},
               {zu::kSoftMaxLayerTypeId, huge},    {zu::kReshapeLayerTypeId, reshape}};
  for (const auto& c : cases) {
    const zu::Exception e = zutest::loadFailure(zutest::record(c.id, c.body, {"x"}, {"y"}));
    EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE)
        << zu::findLayerType(c.id)->displayName << ": " << e.message();
  }
}

}  // namespace

// The built layers run as a network: input, an in-place ReLU and a power layer, saved to a
// model file and read back through the registered factories, give (2 max(x, 0) + 1)^2 and the
// ReLU's own output under its name.
TEST(CnnLayers, AnInputReluPowerNetworkRunsAfterASaveAndALoad) {
  zu::registerCnnLayers();
  const zu::TensorLayout layout(zu::TENSOR_FLOAT_32, 2, 2, 1, 1);  // [1, 1, 2, 2]
  char path[] = "/tmp/zu_layers_net_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    zu::Net net;
    net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(
        layout, std::vector<std::string>{"data"}, std::vector<std::string>{}));
    net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::ReluLayer>(
        layout, 0.0f, std::vector<std::string>{"data"}, std::vector<std::string>{"data"}));
    net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::PowerLayer>(
        layout, std::vector<std::string>{"out"}, std::vector<std::string>{"data"}, 2.0f, 1.0f,
        2.0f));
    net.completeConstruction();
    net.save(path);
  }
  zu::Net net;
  net.load(path, 0);
  std::remove(path);
  ASSERT_EQ(net.layerCount(), 3u);

  const std::vector<float> x = {1.5f, -2.0f, 0.0f, 3.0f};
  zu::TensorPool pool;
  zu::TensorVector src;
  src.pushBack(pool.take());
  src[0]->reuse(layout);
  for (size_t i = 0; i < x.size(); ++i) src[0]->dataAs<float>()[i] = x[i];
  zu::TensorVector dst;
  net.forward(src, dst, {"out", "data"});
  ASSERT_EQ(dst.size(), 2u);
  std::vector<float> relu, out;
  for (float v : x) {
    const float r = v > 0.0f ? v : 0.0f;
    relu.push_back(r);
    out.push_back((2.0f * r + 1.0f) * (2.0f * r + 1.0f));
  }
  EXPECT_EQ(zutest::floatsOf(*dst[0]), out);
  EXPECT_EQ(zutest::floatsOf(*dst[1]), relu);
}
