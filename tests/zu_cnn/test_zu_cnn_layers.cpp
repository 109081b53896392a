/*
 * Tests the built-in layers as a family: what registration hands out, which ports and records are
 * refused, that inputs are left unwritten, and what small networks compute. Layers come either
 * from their constructors or from records assembled byte by byte and passed to a loader;
 * registration goes first where a test looks factories up itself. Two tests do their work in a
 * child process and judge it by the exit code, since a write to a protected page ends the process
 * instead of throwing. The special pool below supplies that page, and reference results come from
 * running a layer alone or from arithmetic in the test.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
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

namespace zutest {
// Tag of the pool below.
struct PageOfItsOwn {};
}  // namespace zutest

namespace zu {
namespace impl {

// The pool of one tensor that lives alone on a page of its own, so that a test can make the
// tensor object read-only while layers read it: a layer that writes any part of a tensor it
// only reads (its cached data pointer, its lock, its device) faults. The handles it gives
// count nothing; the test owns the tensor.
template <>
class SharedPool<Tensor, zutest::PageOfItsOwn> : public ISharedPool<Tensor> {
 public:
  // mprotect works on whole pages, so the tensor gets a mapping to itself and nothing else turns
  // read-only with it. The page size is known only at run time, while the assertion holds the
  // tensor to 4096 bytes when compiling.
  SharedPool() : _size(size_t(sysconf(_SC_PAGESIZE))) {
    static_assert(sizeof(Tensor) <= 4096, "a tensor fits one page");
    _page = mmap(nullptr, _size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (_page == MAP_FAILED) std::abort();
    // Built in place inside the mapping, so it must not be deleted; the destructor ends its life
    // by hand and then unmaps the page.
    _tensor = new (_page) Tensor();
  }
  ~SharedPool() override {
    // The order matters: the page is made writable first, because destroying the tensor may write
    // to it, and a run that returned early leaves it protected. Unmapping comes last.
    readOnly(false);
    _tensor->~Tensor();
    munmap(_page, _size);
  }
  // Each call hands out the same tensor, as there is only one.
  PoolPtr<Tensor> take() { return PoolPtr<Tensor>(this, _tensor); }
  void readOnly(bool on) {
    // Aborts on failure, because a test that went on with a writable page would pass without
    // checking anything.
    if (mprotect(_page, _size, on ? PROT_READ : PROT_READ | PROT_WRITE) != 0) std::abort();
  }
  // Handles are copied and dropped while the page is read-only, so counting must not touch the
  // tensor. Releasing must not free it either, since the pool destroys it itself.
  void addRef(Tensor*) override {}
  void release(Tensor*) override {}
  void releasePool() override {}

 private:
  size_t _size;
  void* _page;
  Tensor* _tensor;
};

}  // namespace impl
}  // namespace zu

namespace {

using zutest::LayerRig;
using zutest::thrown;

// Shared by the registration test and the hostile-port test; a layer type missing here is covered
// by neither.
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
    // ASSERT and not EXPECT, because the next statement calls the factory.
    ASSERT_NE(factory, nullptr) << zu::findLayerType(id)->displayName;
    zu::SharedPtr<zu::ILayer> layer = factory();
    EXPECT_EQ(layer->typeId(), id);
    // A layer straight from its factory knows its type but has no layouts and no names yet.
    EXPECT_FALSE(layer->srcLayout().isInitialized());
    EXPECT_FALSE(layer->dstLayout().isInitialized());
    EXPECT_TRUE(layer->srcNames().empty());
    EXPECT_TRUE(layer->dstNames().empty());
  }
}

TEST(CnnLayers, AFactoryTheCallerSetIsKept) {
  zutest::TestLayerRegistration registration;  // the test layer under the tanh id
  // Registration runs second here, so it has to leave an id alone that already has a factory. The
  // check compares function addresses.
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
    // The vectors are passed by value, so what a layer does to its output vector does not reach
    // the next attempt. The tensors behind the handles are still shared.
    const auto forward = [&](zu::TensorVector src, zu::TensorVector dst) {
      return thrown([&] { layer->forward(src, dst); });
    };
    zu::TensorVector none, one;
    one.pushBack(rig.pool.take());
    zu::TensorVector null;
    null.pushBack(zu::PoolPtr<zu::Tensor>());
    zu::TensorVector blank;
    blank.pushBack(rig.pool.take());  // a tensor with no layout

    // The code may differ between layers for these three inputs, so the test asks only that there
    // is one.
    EXPECT_NE(forward(none, one).code(), 0u) << name;
    EXPECT_NE(forward(null, one).code(), 0u) << name;
    EXPECT_NE(forward(blank, one).code(), 0u) << name;

    if (id == zu::kSplitLayerTypeId) continue;  // hands its input on, needs no output tensor
    zu::TensorVector good;
    good.pushBack(rig.ramp({1, 2, 2, 2}));
    // Gives the add layer its second input, so that the missing output is what it refuses and not
    // the number of inputs.
    if (id == zu::kAddLayerTypeId) good.pushBack(rig.ramp({1, 2, 2, 2}));
    EXPECT_EQ(forward(good, none).code(), zu::ZU_STATUS_INVALID_ARGUMENT) << name;
    EXPECT_EQ(forward(good, null).code(), zu::ZU_STATUS_INVALID_ARGUMENT) << name;

    if (id == zu::kInputLayerTypeId || id == zu::kConcatLayerTypeId ||
        id == zu::kReshapeLayerTypeId)
      continue;  // these copy whole elements of any size
    zu::TensorVector bytes;
    zu::PoolPtr<zu::Tensor> small = rig.pool.take();
    // The same shape as the good input but with 8-bit elements, so the element size is the only
    // thing left to object to.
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
    // The first 8 bytes are kept in each cut and the last cut is one byte short of the full
    // record. At each length between, the loader has to run out of data and report a read error,
    // not accept what it has so far.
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
  // The reshape record begins with a tiny layout and carries the huge one second, so it is refused
  // only if the second layout is checked as well.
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
    // No forward is involved: the size has to be rejected while the record is being loaded.
    const zu::Exception e = zutest::loadFailure(zutest::record(c.id, c.body, {"x"}, {"y"}));
    EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE)
        << zu::findLayerType(c.id)->displayName << ": " << e.message();
  }
}

// A layer and the inputs it reads: every input port gets the one read-only tensor.
struct ReadCase {
  const char* name;
  // Called in the child just before the layer runs, so filling the table creates no layers.
  std::function<zu::SharedPtr<zu::ILayer>()> make;
  zutest::Shape shape;
  // How many ports receive the same tensor: 2 for concat and add, 1 for the rest.
  uint32_t inputs;
};

// In a child process: the tensor each layer reads is read-only while the layer runs.
bool layersReadWithoutWriting(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    // Printed before the run, because a fault ends the process at once and this last line then
    // tells which layer caused it.
    std::fprintf(stderr, "forward of %s\n", c.name);
    zu::impl::SharedPool<zu::Tensor, zutest::PageOfItsOwn> page;
    zu::PoolPtr<zu::Tensor> input = page.take();
    input->reuse(zutest::floatLayout(c.shape));
    // The values cycle through -3 to 3, so negative, zero and positive elements all occur. The
    // layout and the elements have to be written before the page is protected.
    for (uint32_t i = 0; i < input->layout().elementCount(); ++i)
      input->dataAs<float>()[i] = float(i % 7) - 3.0f;
    zu::SharedPtr<zu::ILayer> layer = c.make();
    zu::TensorPool pool;
    zu::TensorVector src, dst;
    for (uint32_t i = 0; i < c.inputs; ++i) src.pushBack(input);
    dst.pushBack(pool.take());
    // From here to the matching call below, a write to the tensor object faults.
    page.readOnly(true);
    // A layer that throws has not shown that it reads without writing, so that counts as a
    // failure. The early return leaves the page protected, and the pool's destructor lifts that.
    try {
      layer->forward(src, dst);
    } catch (const zu::Exception& e) {
      std::fprintf(stderr, "%s failed: %s\n", c.name, e.message());
      return false;
    }
    page.readOnly(false);
  }
  return true;
}

// Several layers may read one tensor at the same time (the consumers of a split): none of
// them writes it, not even its cached state.
TEST(CnnLayersDeathTest, LayersNeverWriteTheTensorsTheyRead) {
  const zu::TensorLayout source(zu::TENSOR_FLOAT_32, 4, 4, 2, 1);
  // Captures the id and the body by value, since the function it returns runs later, after the
  // call that made it has ended.
  const auto fromRecord = [](uint64_t id, zutest::Bytes body) {
    return [id, body] { return zutest::loadRecord(zutest::record(id, body, {"x"}, {"y"})); };
  };
  zutest::Bytes pool = zutest::header0(0x04, 4, 4, 2);
  // Strides 2, kernel 3 x 3, pads 1, max pooling.
  for (int32_t v : {2, 2, 3, 3, 1, 1}) zutest::putLe(pool, uint32_t(v), 4);
  zutest::putLe(pool, 0, 4);
  zutest::ConvRecord conv;
  conv.channels = 2;
  conv.height = conv.width = 4;
  conv.outputChannels = 3;
  conv.kernelH = conv.kernelW = 3;
  conv.padH = conv.padW = 1;
  // Three outputs, two input channels and a 3 x 3 kernel take 3 * 2 * 9 = 54 weights.
  conv.weights = zutest::noise(54, 1);
  // Starts as a copy of the convolution, so the kernel, strides, pads and weights all have to be
  // replaced. With a 2 x 2 kernel the count falls to 3 * 2 * 4 = 24.
  zutest::ConvRecord deconv = conv;
  deconv.kernelH = deconv.kernelW = 2;
  deconv.strideH = deconv.strideW = 2;
  deconv.padH = deconv.padW = 0;
  deconv.weights = zutest::noise(24, 2);
  zutest::Bytes pad = zutest::header0(0x04, 4, 4, 2);
  pad.insert(pad.end(), {0x13, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  zutest::putLe(pad, 0, 4);
  for (int32_t v : {0, 0, 1, 0, 1, 1, 2, 2}) zutest::putLe(pad, uint32_t(v), 4);
  zutest::Bytes lrn = zutest::header0(0x04, 4, 4, 2);
  zutest::putLe(lrn, 2, 4);
  zutest::putFloat(lrn, 0.5f);
  zutest::putFloat(lrn, 0.75f);
  zutest::Bytes fc = zutest::header0(0x04, 1, 1, 32);
  zutest::putLe(fc, 3, 4);
  zutest::putFloat(fc, 0.0f);
  zutest::putLe(fc, 0x02, 4);
  // 32 inputs for each of 3 outputs make 96 weights.
  for (float v : zutest::noise(96, 3)) zutest::putFloat(fc, v);
  // Outermost dimension first, while the TensorLayout constructor takes the width first: {1, 2, 4,
  // 4} and (4, 4, 2, 1) describe the same 32 elements.
  const zutest::Shape planes = {1, 2, 4, 4};
  // The constructor rows capture `source` by reference, which holds because the table is used up
  // before the test returns. Layers made from records are loaded anew on each call.
  const std::vector<ReadCase> cases = {
      {"pool", fromRecord(zu::kPoolLayerTypeId, pool), planes, 1},
      {"convolution", fromRecord(zu::kConvolutionLayerTypeId, zutest::convBody(conv)), planes, 1},
      {"deconvolution", fromRecord(zu::kDeconvolutionLayerTypeId, zutest::convBody(deconv)),
       planes, 1},
      {"padding", fromRecord(zu::kPadLayerTypeId, pad), planes, 1},
      {"LRN", fromRecord(zu::kLRNLayerTypeId, lrn), planes, 1},
      {"fully connected", fromRecord(zu::kFullyConnectedLayerTypeId, fc), {1, 32}, 1},
      {"relu",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::ReluLayer>(
                 source, 0.1f, std::vector<std::string>{"y"}, std::vector<std::string>{"x"}); },
       planes, 1},
      {"prelu",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::PReLULayer>(
                 source, 0, std::vector<std::string>{"y"}, std::vector<std::string>{"x"}); },
       planes, 1},
      {"power",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::PowerLayer>(
                 source, std::vector<std::string>{"y"}, std::vector<std::string>{"x"}, 2.0f,
                 1.0f, 2.0f); },
       planes, 1},
      {"tanh",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::TanHLayer>(
                 source, std::vector<std::string>{"y"}, std::vector<std::string>{"x"}); },
       planes, 1},
      {"sigmoid",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::SigmoidLayer>(
                 source, std::vector<std::string>{"y"}, std::vector<std::string>{"x"}); },
       planes, 1},
      {"softmax",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::SoftMaxLayer>(
                 source, std::vector<std::string>{"y"}, std::vector<std::string>{"x"}); },
       planes, 1},
      {"scale",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::ScaleLayer>(
                 source, 1u, std::vector<std::string>{"y"}, std::vector<std::string>{"x"}); },
       planes, 1},
      {"input",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(
                 source, std::vector<std::string>{"y"}, std::vector<std::string>{}); },
       planes, 1},
      {"reshape",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::ReshapeLayer>(
                 source, zu::TensorLayout(zu::TENSOR_FLOAT_32, 8, 4, 1, 1),
                 std::vector<std::string>{"y"}, std::vector<std::string>{"x"}); },
       planes, 1},
      {"split",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::SplitLayer>(
                 std::vector<std::string>{"y", "z"}, std::vector<std::string>{"x"}); },
       planes, 1},
      {"concat",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::ConcatLayer>(
                 std::vector<std::string>{"y"}, std::vector<std::string>{"x", "x"}); },
       planes, 2},
      {"add",
       [&] { return zu::SharedPtr<zu::ILayer>::createAs<zu::AddLayer>(
                 source, 1, std::vector<std::string>{"y"}, std::vector<std::string>{"x", "x"}); },
       planes, 2},
  };
  // A layer that throws makes the child exit with 1, and a fault ends it by a signal; neither
  // matches an exit with code 0, so both fail the test.
  EXPECT_EXIT(std::exit(layersReadWithoutWriting(cases) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

// The consumers of a split read one tensor, possibly at the same time: input -> split ->
// {pool, relu} gives what each layer gives on its own, forward after forward.
TEST(CnnLayers, TheConsumersOfASplitReadItsTensorTogether) {
  const zu::TensorLayout source(zu::TENSOR_FLOAT_32, 16, 16, 8, 1);
  zutest::Bytes poolBody = zutest::header0(0x04, 16, 16, 8);
  for (int32_t v : {2, 2, 3, 3, 1, 1}) zutest::putLe(poolBody, uint32_t(v), 4);
  zutest::putLe(poolBody, 0, 4);
  // The record is loaded twice, once into the net and once for the reference run, so the two pool
  // layers share no state.
  const zutest::Bytes poolRecord = zutest::record(zu::kPoolLayerTypeId, poolBody, {"a"}, {"p"});
  zu::Net net;
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(
      source, std::vector<std::string>{"data"}, std::vector<std::string>{}));
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::SplitLayer>(
      std::vector<std::string>{"a", "b"}, std::vector<std::string>{"data"}));
  net.addLayer(zutest::loadRecord(poolRecord));
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::ReluLayer>(
      source, 0.0f, std::vector<std::string>{"r"}, std::vector<std::string>{"b"}));
  net.completeConstruction();

  LayerRig rig;
  const zu::PoolPtr<zu::Tensor> x = rig.tensor({1, 8, 16, 16}, zutest::noise(8 * 16 * 16, 4));
  zu::ReluLayer relu(source, 0.0f, {"r"}, {"b"});
  // Reference results from each layer run alone on the same tensor, taken before the net runs for
  // the first time.
  const std::vector<float> pooled =
      zutest::floatsOf(*rig.run(*zutest::loadRecord(poolRecord), {x})[0]);
  const std::vector<float> rectified = zutest::floatsOf(*rig.run(relu, {x})[0]);
  // The source tensor stays the same over all rounds, so a layer that changed it would spoil the
  // results of later rounds.
  for (int round = 0; round < 8; ++round) {
    zu::TensorVector src, dst;
    src.pushBack(x);
    net.forward(src, dst, {"p", "r"});
    ASSERT_EQ(dst.size(), 2u);
    EXPECT_EQ(zutest::floatsOf(*dst[0]), pooled) << round;
    EXPECT_EQ(zutest::floatsOf(*dst[1]), rectified) << round;
  }
}

// The same two layers on two threads of their own, without the scheduler between them: a
// ThreadSanitizer build sees any write one of them makes to the tensor both read.
TEST(CnnLayers, TwoThreadsReadOneTensorThroughPoolAndRelu) {
  const zu::TensorLayout source(zu::TENSOR_FLOAT_32, 16, 16, 8, 1);
  zutest::Bytes poolBody = zutest::header0(0x04, 16, 16, 8);
  for (int32_t v : {2, 2, 3, 3, 1, 1}) zutest::putLe(poolBody, uint32_t(v), 4);
  zutest::putLe(poolBody, 0, 4);
  zu::SharedPtr<zu::ILayer> pool =
      zutest::loadRecord(zutest::record(zu::kPoolLayerTypeId, poolBody, {"a"}, {"p"}));
  zu::ReluLayer relu(source, 0.0f, {"r"}, {"b"});
  LayerRig rig;
  zu::TensorVector src;
  src.pushBack(rig.tensor({1, 8, 16, 16}, zutest::noise(8 * 16 * 16, 5)));
  // The references are computed on the test's own thread before the others start, using the same
  // two layer objects.
  const std::vector<float> pooled = zutest::floatsOf(*rig.run(*pool, {src[0]})[0]);
  const std::vector<float> rectified = zutest::floatsOf(*rig.run(relu, {src[0]})[0]);
  for (int round = 0; round < 20; ++round) {
    zu::TensorVector a, b;
    // The pool is used here, before the threads start, and each thread gets an output of its own.
    // That leaves the source as the one tensor both of them touch.
    a.pushBack(rig.pool.take());
    b.pushBack(rig.pool.take());
    // An exception that left either lambda would end the whole process, as std::thread does not
    // pass it on to join.
    std::thread first([&] { pool->forward(src, a); });
    std::thread second([&] { relu.forward(src, b); });
    // Both joins come before the outputs are read, so the reads cannot race with the threads'
    // writes.
    first.join();
    second.join();
    EXPECT_EQ(zutest::floatsOf(*a[0]), pooled) << round;
    EXPECT_EQ(zutest::floatsOf(*b[0]), rectified) << round;
  }
}

// A model of built-in layers (input, ReLU, power) as a model stream, written out by hand.
std::vector<uint8_t> builtInModel() {
  zutest::Bytes model;
  // Twelve bytes stand before the first record; the records then follow back to back, with nothing
  // between them.
  zutest::putLe(model, 0xa9949f3806dd71f6ull, 8);
  zutest::putLe(model, 257, 4);
  const zutest::Bytes header = zutest::header0(0x04, 2, 2, 1);
  const zutest::Bytes input = zutest::record(zu::kInputLayerTypeId, header, {}, {"data"});
  // Both bodies begin as copies of the input's header, so all three layers agree on the layout,
  // and each then appends its own parameters.
  zutest::Bytes slope = header, power = header;
  zutest::putFloat(slope, 0.0f);
  for (float v : {2.0f, 2.0f, 1.0f}) zutest::putFloat(power, v);  // (2 x + 1)^2
  const zutest::Bytes relu = zutest::record(zu::kReluLayerTypeId, slope, {"data"}, {"relu"});
  const zutest::Bytes out = zutest::record(zu::kPowerLayerTypeId, power, {"relu"}, {"out"});
  for (const zutest::Bytes* r : {&input, &relu, &out})
    model.insert(model.end(), r->begin(), r->end());
  return model;
}

// In a child process, where nothing has registered a layer factory: the model loads and runs.
bool builtInModelLoadsAndRuns() {
  const std::vector<uint8_t> bytes = builtInModel();
  zu::MemoryStream in(zu::STREAM_MODE_INPUT, uint32_t(bytes.size()));
  std::memcpy(in.data(), bytes.data(), bytes.size());
  try {
    zu::Net net;
    // Loading also makes the net ready: forward follows without a call to completeConstruction.
    net.load(in, 0);
    zu::TensorPool pool;
    zu::TensorVector src, dst;
    src.pushBack(pool.take());
    src[0]->reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, 2, 2, 1, 1));
    const float x[4] = {1.5f, -2.0f, 0.0f, 3.0f};
    std::memcpy(src[0]->data(), x, sizeof x);
    net.forward(src, dst, {"out"});
    const std::vector<float> y = zutest::floatsOf(*dst[0]);
    // 1.5 gives (3 + 1)^2 = 16 and 3 gives (6 + 1)^2 = 49; -2 becomes 0 in the ReLU, so it gives 1
    // just as 0 does. The numbers are exact in float.
    return y == std::vector<float>{16.0f, 1.0f, 1.0f, 49.0f};
  } catch (const zu::Exception& e) {
    std::fprintf(stderr, "%s\n", e.message());
    return false;
  }
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so the CnnLayers tests
// that register factories have not run when the child is started. Renaming the suite would lose
// that.
TEST(CnnLayersDeathTest, AModelOfBuiltInLayersLoadsInAFreshProcess) {
  EXPECT_EXIT(std::exit(builtInModelLoadsAndRuns() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The built layers run as a network: input, an in-place ReLU and a power layer, saved to a
// model file and read back through the registered factories, give (2 max(x, 0) + 1)^2 and the
// ReLU's own output under its name.
TEST(CnnLayers, AnInputReluPowerNetworkRunsAfterASaveAndALoad) {
  zu::registerCnnLayers();
  const zu::TensorLayout layout(zu::TENSOR_FLOAT_32, 2, 2, 1, 1);  // [1, 1, 2, 2]
  // mkstemp writes the chosen name over the X's, so the path has to be a writable array. It also
  // creates the file, and its descriptor is closed because save opens the path itself.
  char path[] = "/tmp/zu_layers_net_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    // This net lives in a scope of its own and is gone before the second one loads, so the results
    // below come from what was saved.
    zu::Net net;
    net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(
        layout, std::vector<std::string>{"data"}, std::vector<std::string>{}));
    // Source and destination are both `data`. The power layer added after it therefore reads the
    // rectified values, and a request for `data` returns the ReLU's output and not the network's
    // input.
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
  // Removed before the assertions, which may return early and would leave the file behind.
  std::remove(path);
  // The in-place ReLU counts as a layer of its own, although it adds no new name.
  ASSERT_EQ(net.layerCount(), 3u);

  const std::vector<float> x = {1.5f, -2.0f, 0.0f, 3.0f};
  zu::TensorPool pool;
  zu::TensorVector src;
  src.pushBack(pool.take());
  src[0]->reuse(layout);
  for (size_t i = 0; i < x.size(); ++i) src[0]->dataAs<float>()[i] = x[i];
  zu::TensorVector dst;
  // The names are asked for in the reverse of the order they are produced in, so dst[0] has to be
  // `out`.
  net.forward(src, dst, {"out", "data"});
  ASSERT_EQ(dst.size(), 2u);
  std::vector<float> relu, out;
  for (float v : x) {
    const float r = v > 0.0f ? v : 0.0f;
    relu.push_back(r);
    // For x = 3 this is 7 * 7 = 49; for x = -2, r is 0 and the result is 1.
    out.push_back((2.0f * r + 1.0f) * (2.0f * r + 1.0f));
  }
  EXPECT_EQ(zutest::floatsOf(*dst[0]), out);
  EXPECT_EQ(zutest::floatsOf(*dst[1]), relu);
}
