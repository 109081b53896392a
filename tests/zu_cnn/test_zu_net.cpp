/*
 * Builds small networks, runs them and compares every element with values worked out by hand.
 * Layers are linked by tensor names: addLayer collects them, completeConstruction or load builds
 * the graph, and forward then feeds the sources and reads the outputs asked for by name. The tests
 * cover saving and loading through plain streams, enciphered files and containers, refused graphs
 * and arguments, recovery after a failure, and runs with several threads. Thread count, file key
 * and layer factories are shared by the process, so tests restore what they change.
 */
#include "zu_cnn/zu_net.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/zu_test_streams.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_test_layer.h"
#include "zu_cnn/zu_test_net_layers.h"
#include "zu_cnn/zu_test_tensors.h"
#include "zu_core/zu_container.h"
#include "zu_core/zu_encrypted_binary_stream.h"
#include "zu_core/zu_file_binary_stream.h"
#include "zu_core/zu_memory_binary_stream.h"
#include "zu_core/zu_thread.h"

namespace {

using zu::Net;
using zu::SharedPtr;
using zu::TensorLayout;
using zu::TensorVector;
using zutest::floatsOf;
using zutest::GraphTestLayer;
using zutest::thrown;
using Names = std::vector<std::string>;

// Makes a layer that multiplies its input by `factor`. An empty `src` makes it an entry point that
// forward feeds directly. The layout given here doesn't bind the input: other tests run the same
// layer on [1, 4096].
SharedPtr<zu::ILayer> scale(uint32_t factor, Names src, Names dst) {
  const TensorLayout l(zu::TENSOR_FLOAT_32, 2, 2, 1, 1);
  return SharedPtr<zu::ILayer>::createAs<zutest::TestLayer>(l, l, factor, std::vector<float>{1.0f},
                                                            std::move(src), std::move(dst));
}

// As the expected values show, SPLIT gives its input under several names, JOIN puts its inputs one
// after another in the order listed, PAIR gives the input and the input plus 100, and FAIL throws
// on a negative element but otherwise passes the data on.
SharedPtr<zu::ILayer> graphLayer(GraphTestLayer::Mode mode, Names src, Names dst) {
  return SharedPtr<zu::ILayer>::createAs<GraphTestLayer>(mode, std::move(src), std::move(dst));
}

// Input (a copy), then an in-place "relu" (x 2) and "power" (x 3) on the name "data".
void addChain(Net& net) {
  net.addLayer(scale(1, {}, {"data"}));
  // Reading and writing one name is allowed: from here on "data" means this layer's result, so the
  // next layer receives x 2 and "out" becomes x 6.
  net.addLayer(scale(2, {"data"}, {"data"}));
  net.addLayer(scale(3, {"data"}, {"out"}));
}

// The two registrations last as long as the test, so Net::load can find factories for the helper
// layers. Input tensors come from one pool, and scratch files are listed in `paths` for removal.
class NetTest : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT leaves the test early, so scratch files are removed then too.
  void TearDown() override {
    for (const std::string& p : paths) std::remove(p.c_str());
  }

  std::string scratchPath() {
    // Must be a writable array, because mkstemp replaces the X characters with the name it chose.
    // It also creates the file, so the tests save over an empty one.
    char name[] = "/tmp/zu_net_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    paths.push_back(name);
    return name;
  }

  // One input tensor [1, 1, 2, 2] (or [1, n] for n other than 4) with the given values.
  TensorVector input(const std::vector<float>& values) {
    TensorVector v;
    v.pushBack(pool.take());
    const TensorLayout l = values.size() == 4
                               ? TensorLayout(zu::TENSOR_FLOAT_32, 2, 2, 1, 1)
                               : TensorLayout(zu::TENSOR_FLOAT_32,
                                              zu::TensorSize{1, uint32_t(values.size())});
    // The tensor gets its shape before the data is written, because the element pointer needs
    // storage behind it.
    v[0]->reuse(l);
    for (size_t i = 0; i < values.size(); ++i) v[0]->dataAs<float>()[i] = values[i];
    return v;
  }

  // The values used with this are small multiples of a quarter or a half and the factors are small
  // whole numbers, so the products are exact and can be compared for equality.
  static std::vector<float> times(const std::vector<float>& v, float f) {
    std::vector<float> out;
    for (float x : v) out.push_back(x * f);
    return out;
  }

  zutest::TestLayerRegistration scaleRegistration;
  zutest::GraphTestLayerRegistration graphRegistration;
  zu::TensorPool pool;
  std::vector<std::string> paths;
};

TEST_F(NetTest, NetworkBuiltInCodeSavesToAFileAndLoadsBack) {
  const std::string path = scratchPath();
  const std::vector<float> x = {1.0f, -2.0f, 0.5f, 4.0f};
  {
    // The first network ends with this scope, so everything checked below must have come from the
    // file.
    Net net;
    addChain(net);
    net.completeConstruction();
    net.save(path);
  }
  Net net;
  // load also builds the graph, which is why forward works below without a call to
  // completeConstruction.
  net.load(path, 0);
  ASSERT_EQ(net.layerCount(), 3u);
  Names dstNames;
  net.getDstNames(dstNames);
  // Three layers but two names: "data" is produced twice and listed once.
  EXPECT_EQ(dstNames, (Names{"data", "out"}));
  EXPECT_EQ(zutest::shapeOf(net.srcLayout()), (std::vector<uint32_t>{1, 1, 2, 2}));
  TensorVector dst;
  // Results follow the order of the names asked for, not that of the layers, so dst[0] is "out".
  net.forward(input(x), dst, {"out", "data"});
  ASSERT_EQ(dst.size(), 2u);
  EXPECT_EQ(floatsOf(*dst[0]), times(x, 6.0f));
  // "data" is read from the later layer that produces it: the in-place x 2.
  EXPECT_EQ(floatsOf(*dst[1]), times(x, 2.0f));
  // The same model saved again gives the same bytes.
  zu::MemoryStream a(zu::STREAM_MODE_OUTPUT), b(zu::STREAM_MODE_OUTPUT);
  net.save(a);
  // Never built, just filled: saving needs the layers alone. Equal bytes also show that the trip
  // through the file lost nothing.
  Net again;
  addChain(again);
  again.save(b);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size()));
}

TEST_F(NetTest, JoinsGiveTheInputsInInputOrder) {
  // Input, a split into n names, one scaling per branch (branch i: x (i + 1)), and a join
  // that lists the branches in reverse order; for 3, 4, 5 and 16 inputs.
  for (int n : {3, 4, 5, 16}) {
    SCOPED_TRACE(n);
    Net net;
    net.addLayer(scale(1, {}, {"data"}));
    Names split, branches;
    for (int i = 0; i < n; ++i) split.push_back("s" + std::to_string(i));
    net.addLayer(graphLayer(GraphTestLayer::SPLIT, {"data"}, split));
    for (int i = 0; i < n; ++i) {
      net.addLayer(scale(uint32_t(i + 1), {split[size_t(i)]}, {"b" + std::to_string(i)}));
      // Each name goes to the front, so n = 3 gives b2, b1, b0 and the joined tensor starts with x
      // 3, then x 2, then x 1. A join that took its inputs in order of creation or arrival would
      // fail.
      branches.insert(branches.begin(), "b" + std::to_string(i));
    }
    net.addLayer(graphLayer(GraphTestLayer::JOIN, branches, {"joined"}));
    net.completeConstruction();
    const std::vector<float> x = {1.0f, 2.0f, 3.0f, 4.0f};
    std::vector<float> expected;
    for (int i = n - 1; i >= 0; --i)
      for (float v : x) expected.push_back(v * float(i + 1));
    // The second round runs on the same network and would show anything left queued by the first.
    for (int round = 0; round < 2; ++round) {
      TensorVector dst;
      net.forward(input(x), dst, {"joined"});
      ASSERT_EQ(dst.size(), 1u);
      EXPECT_EQ(floatsOf(*dst[0]), expected);
    }
  }
}

// The test above passes with 16 inputs, so 17 is the first count over the limit. The refusal comes
// when the graph is built, and the network then stays unusable for forward.
TEST_F(NetTest, SeventeenInputsAreRefusedAtBuild) {
  Net net;
  net.addLayer(scale(1, {}, {"data"}));
  Names split;
  for (int i = 0; i < 17; ++i) split.push_back("s" + std::to_string(i));
  net.addLayer(graphLayer(GraphTestLayer::SPLIT, {"data"}, split));
  net.addLayer(graphLayer(GraphTestLayer::JOIN, split, {"joined"}));
  const zu::Exception e = thrown([&] { net.completeConstruction(); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE);
  EXPECT_STREQ(e.message(), "Parameter 'port_number': 17 is exceed the limit: 16.");
  EXPECT_FALSE(net.isBuilt());
  TensorVector dst;
  EXPECT_EQ(thrown([&] { net.forward(input({1, 2, 3, 4}), dst, {"joined"}); }).code(),
            zu::ZU_STATUS_UNINITIALIZED);
}

TEST_F(NetTest, InputsWithoutProducerAndCyclesAreRefusedAtBuild) {
  struct Case {
    const char* why;
    std::vector<SharedPtr<zu::ILayer>> layers;
  };
  // The rule behind these cases is that an input needs a producer and a produced tensor may feed
  // one consumer. addChain() uses "data" as an input twice and still passes, since its in-place
  // layer produces the name anew in between; here both consumers would share one tensor.
  const Case cases[] = {
      {"a join input nobody produces",
       {scale(1, {}, {"data"}), graphLayer(GraphTestLayer::JOIN, {"data", "nowhere"}, {"j"})}},
      {"a later single input nobody produces",
       {scale(1, {}, {"data"}), scale(2, {"data"}, {"a"}), scale(2, {"other"}, {"b"})}},
      {"one tensor feeding two layers without a split",
       {scale(1, {}, {"data"}), scale(2, {"data"}, {"a"}), scale(3, {"data"}, {"b"})}},
      {"the same name twice in one layer's inputs",
       {scale(1, {}, {"data"}), graphLayer(GraphTestLayer::JOIN, {"data", "data"}, {"j"})}},
      {"a cycle through the first layer",
       {scale(1, {"x"}, {"y"}), scale(2, {"y"}, {"x"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Net net;
    // Adding a layer checks none of these links, as the producer may still follow; the fault
    // appears once the list is complete.
    for (const auto& l : c.layers) net.addLayer(l);
    EXPECT_EQ(thrown([&] { net.completeConstruction(); }).code(), zu::ZU_STATUS_INVALID_ARGUMENT);
    EXPECT_FALSE(net.isBuilt());
  }
}

TEST_F(NetTest, AFailedForwardIsFollowedByACorrectOne) {
  // The failing branch and the good branch meet in a join: without a reset, the good
  // branch's vector of the failed forward would stay queued and meet the next forward's.
  Net net;
  net.addLayer(scale(1, {}, {"data"}));
  net.addLayer(graphLayer(GraphTestLayer::SPLIT, {"data"}, {"a", "b"}));
  net.addLayer(graphLayer(GraphTestLayer::FAIL, {"a"}, {"fa"}));
  net.addLayer(scale(2, {"b"}, {"sb"}));
  net.addLayer(graphLayer(GraphTestLayer::JOIN, {"fa", "sb"}, {"j"}));
  net.completeConstruction();
  TensorVector dst;
  // Holds a tensor on purpose, so that the size of 0 after the failure proves that dst was emptied
  // and not just left alone.
  dst.pushBack(pool.take());
  const zu::Exception e = thrown([&] { net.forward(input({1, -1, 2, 3}), dst, {"j"}); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(e.message(), "Failure Net::forward(): negative element 1");
  EXPECT_EQ(dst.size(), 0u);  // nothing stale is handed out
  for (int round = 0; round < 3; ++round) {
    // The first element changes with the round, so data left over from another run would be
    // noticed. Round 1 expects 1, 5, 6, 7 followed by 2, 10, 12, 14; round 0 passes the FAIL layer
    // because zero isn't negative.
    const std::vector<float> x = {float(round), 5, 6, 7};
    net.forward(input(x), dst, {"j"});
    ASSERT_EQ(dst.size(), 1u);
    std::vector<float> expected = x;
    for (float v : x) expected.push_back(2 * v);
    EXPECT_EQ(floatsOf(*dst[0]), expected);
  }
}

TEST_F(NetTest, AnOutputWhoseLayerNeverRanFailsTheForward) {
  // The second layer has no input, so nothing ever sends it a message.
  Net net;
  net.addLayer(scale(1, {}, {"data"}));
  net.addLayer(scale(2, {}, {"orphan"}));
  net.addLayer(scale(3, {"data"}, {"out"}));
  net.completeConstruction();
  TensorVector dst;
  // "out" could be computed here, but one missing output fails the whole call and dst comes back
  // empty. Asking for "out" alone then succeeds on the same network.
  const zu::Exception e = thrown([&] { net.forward(input({1, 2, 3, 4}), dst, {"out", "orphan"}); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_NO_DATA);
  EXPECT_STREQ(e.message(), "Failure Net::forward(): Output \"orphan\" was not produced.");
  EXPECT_EQ(dst.size(), 0u);
  net.forward(input({1, 2, 3, 4}), dst, {"out"});
  EXPECT_EQ(floatsOf(*dst[0]), (std::vector<float>{3, 6, 9, 12}));
}

TEST_F(NetTest, OutputsAreReadAtTheirOwnPorts) {
  Net net;
  net.addLayer(scale(1, {}, {"data"}));
  net.addLayer(graphLayer(GraphTestLayer::PAIR, {"data"}, {"same", "plus"}));
  net.completeConstruction();
  const std::vector<float> x = {1, 2, 3, 4};
  const std::vector<float> plus = {101, 102, 103, 104};
  struct Case {
    Names names;
    std::vector<std::vector<float>> expected;
  };
  // Both outputs belong to one layer, so the port decides which tensor is returned. Mixing up
  // ports would return x in place of x + 100.
  const Case cases[] = {
      {{"plus"}, {plus}},  // the second output alone
      {{"plus", "same"}, {plus, x}},
      {{"same", "plus", "same"}, {x, plus, x}},
      {{"data", "data"}, {x, x}},  // one name twice: two equal copies
  };
  for (const Case& c : cases) {
    TensorVector dst;
    net.forward(input(x), dst, c.names);
    ASSERT_EQ(dst.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(floatsOf(*dst[uint32_t(i)]), c.expected[i]) << c.names[i];
    if (c.names[0] == "data") {
      // Equal values could also come from one tensor listed twice. Different pointers mean that a
      // caller can change one result without touching the other.
      EXPECT_NE(dst[0].get(), dst[1].get());
    }
  }
}

TEST_F(NetTest, ForwardArgumentsAreChecked) {
  Net net;
  addChain(net);
  net.completeConstruction();
  TensorVector two = input({1, 2, 3, 4});
  // The same tensor goes in twice, since just the number of sources matters for these checks.
  two.pushBack(two[0]);
  struct Case {
    TensorVector src;
    Names names;
    const char* message;
  };
  const Case cases[] = {
      {TensorVector(), {"out"},
       "Failure Net::forward(...): \"src\" must contain 1 element for this overloading."},
      {two, {"out"},
       "Failure Net::forward(...): \"src\" must contain 1 element for this overloading."},
      {input({1, 2, 3, 4}), {},
       "Failure Net::forward(...): \"names\" doesn't contain any elements."},
      {input({1, 2, 3, 4}), {"out", "missing"},
       "Failure Net::forward(...): Output layer \"missing\" not found in graph"},
  };
  for (const Case& c : cases) {
    TensorVector dst;
    // One tensor is already in place to tell the two kinds of failure apart: bad arguments leave
    // dst as it was, whereas a forward that fails while running empties it.
    dst.pushBack(pool.take());
    const zu::Exception e = thrown([&] { net.forward(c.src, dst, c.names); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(e.message(), c.message);
    EXPECT_EQ(dst.size(), 1u);  // refused before anything ran: dst unchanged
  }
  TensorVector dst;
  // These go to the overload that takes source names, which accepts several sources but wants one
  // name for each: two tensors against the single name "data" are refused.
  const Case multi[] = {
      {TensorVector(), {"out"},
       "Failure Net::forward(...): \"src\" must contain 1 or more elements."},
      {two, {"out"},
       "Failure Net::forward(...): size of \"src_names\" should be equal to size of \"src\""},
  };
  for (const Case& c : multi)
    EXPECT_STREQ(thrown([&] { net.forward(c.src, {"data"}, dst, c.names); }).message(),
                 c.message);
  EXPECT_STREQ(thrown([&] { net.forward(input({1, 2, 3, 4}), {"nope"}, dst, {"out"}); }).message(),
               "Failure Net::forward(...): Input layer \"nope\" not found in graph");
}

TEST_F(NetTest, SeveralInputsAreFedByName) {
  Net net;
  net.addLayer(scale(1, {}, {"x"}));
  net.addLayer(scale(10, {}, {"y"}));
  net.addLayer(graphLayer(GraphTestLayer::JOIN, {"y", "x"}, {"j"}));
  net.completeConstruction();
  TensorVector src = input({1, 2, 3, 4});
  src.pushBack(input({5, 6, 7, 8})[0]);
  TensorVector dst;
  // Sources are matched to names by position, so 1 to 4 go to "x" and 5 to 8 to "y". The join
  // lists "y" first, which puts the values times ten in front.
  net.forward(src, {"x", "y"}, dst, {"j"});
  EXPECT_EQ(floatsOf(*dst[0]), (std::vector<float>{50, 60, 70, 80, 1, 2, 3, 4}));
}

TEST_F(NetTest, UnbuiltAndEmptyNetworksReport) {
  Net net;
  EXPECT_STREQ(thrown([&] { net.completeConstruction(); }).message(),
               "Failure in Net::completeConstruction(): Net is not initialized.");
  EXPECT_STREQ(thrown([&] { net.addLayer(SharedPtr<zu::ILayer>()); }).message(),
               "Failure in Net::addLayer(...): parameter 'p_layer' is null");
  EXPECT_EQ(thrown([&] { net.setDeviceIndex({1, 0}); }).code(), zu::ZU_STATUS_UNSUPPORTED);
  net.setDeviceIndex({0, 0});
  // A model of the header only loads to a network without layers.
  zutest::RecordingStream header(zu::STREAM_MODE_OUTPUT);
  zu::writeModelHeader(header);
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, header.bytes);
  // The header alone is a complete model, so this load succeeds; the calls that need a layer
  // report the lack of one afterwards.
  net.load(in, 0);
  EXPECT_EQ(net.layerCount(), 0u);
  Names names;
  TensorVector dst;
  // The entries must stay in the same order as `messages`, because the loop below pairs them by
  // index.
  const zu::Exception errors[] = {
      thrown([&] { net.srcLayout(); }),
      thrown([&] { net.getDstNames(names); }),
      thrown([&] { net.forward(input({1, 2, 3, 4}), dst, {"out"}); }),
  };
  const char* messages[] = {"Failure in Net::srcLayout(): Net is not initialized.",
                            "Failure: Net is not contained any layers.",
                            "Failure Net::forward(...): Net is not initialized."};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(errors[i].code(), zu::ZU_STATUS_UNINITIALIZED);
    EXPECT_STREQ(errors[i].message(), messages[i]);
  }
}

TEST_F(NetTest, RefusedLoadsLeaveTheNetworkEmpty) {
  const std::string model = scratchPath();
  {
    Net net;
    addChain(net);
    net.save(model);
  }
  // A container without the key asked for.
  const std::string container = scratchPath();
  {
    // The file is a well-formed container, enciphered the way load expects, so the lookup of the
    // key is what fails. The content of "other" plays no part.
    zu::Container c;
    zu::SharedPtr<zu::MemoryStream> s = c.createStream("other", 0);
    zu::writeModelHeader(*s);
    zu::FileStream file;
    file.open(container, zu::STREAM_MODE_OUTPUT);
    zu::EncryptedStream out;
    out.attach(&file, zu::modelFileKey());
    c.save(out);
  }
  // Gives a model that ends right after its header, with both fields free to choose, so the first
  // failing check must be one of the header's.
  auto headerStream = [](uint64_t id, uint32_t version) {
    zutest::Bytes b;
    zutest::putLe(b, id, 8);
    zutest::putLe(b, version, 4);
    return zutest::RecordingStream(zu::STREAM_MODE_INPUT, b);
  };
  struct Case {
    const char* why;
    std::function<void(Net&)> load;
    uint32_t code;
    std::string message;
  };
  const Case cases[] = {
      {"version 258 with a wrong id",
       [&](Net& n) { auto s = headerStream(0x1234, 258); n.load(s, 0); },
       zu::ZU_STATUS_INCOMPATIBLE, "Cnn format is incompatible. Current version:258, but nedded:257."},
      {"a wrong id", [&](Net& n) { auto s = headerStream(0x1234, 257); n.load(s, 0); },
       zu::ZU_STATUS_PARSE_ERROR, "Failure in Net::load(): File of model is corrupted."},
      {"a missing file", [&](Net& n) { n.load(model + ".missing", 0); },
       zu::ZU_STATUS_OPEN_ERROR, "Can't open file: " + model + ".missing."},
      {"a missing container key", [&](Net& n) { n.load(container, "win64_l4_k8_e1_50", 0); },
       zu::ZU_STATUS_INVALID_ARGUMENT, "Container doesn't have stream with requested key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Net net;
    // Each case starts from a network that works. Finding it empty afterwards shows that a failed
    // load discards the old model and doesn't fall back to it.
    net.load(model, 0);
    ASSERT_EQ(net.layerCount(), 3u);
    const zu::Exception e = thrown([&] { c.load(net); });
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(std::string(e.message()), c.message);
    EXPECT_EQ(net.layerCount(), 0u);
    EXPECT_FALSE(net.isBuilt());
    int layer, port;
    // The table of output names has to be cleared along with the layers, or a lookup would point
    // at a layer that is gone.
    EXPECT_FALSE(net.findOutput("out", layer, port));
    TensorVector dst;
    EXPECT_STREQ(thrown([&] { net.forward(input({1, 2, 3, 4}), dst, {"out"}); }).message(),
                 "Failure Net::forward(...): Net is not initialized.");
  }
}

TEST_F(NetTest, ModelFilesAreEncipheredWithTheModelFileKey) {
  const std::string path = scratchPath();
  Net net;
  addChain(net);
  net.completeConstruction();
  net.save(path);
  zu::MemoryStream plain(zu::STREAM_MODE_OUTPUT);
  net.save(plain);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The cipher keeps the length, with no header or padding, so file and plain model can be
  // compared byte for byte.
  ASSERT_EQ(file.size(), plain.size());
  EXPECT_NE(0, std::memcmp(file.data(), plain.data(), plain.size()));
  std::vector<uint8_t> deciphered(file.size());
  zu::applyModelFileCipher(zu::modelFileKey(), 0, file.data(), uint32_t(file.size()),
                           deciphered.data());
  EXPECT_EQ(0, std::memcmp(deciphered.data(), plain.data(), plain.size()));
  // Another key reads another header.
  const uint32_t key = zu::modelFileKey();
  // The key is global, so it is put back right after the one load that needs the wrong one; later
  // loads would fail otherwise.
  zu::setModelFileKey(key ^ 0x5a5a5a5au);
  Net other;
  // No particular code is expected, as it depends on which check the wrongly deciphered header
  // meets first.
  EXPECT_NE(thrown([&] { other.load(path, 0); }).code(), zu::ZU_STATUS_OK);
  zu::setModelFileKey(key);
  other.load(path, 0);
  TensorVector dst;
  other.forward(input({1, 2, 3, 4}), dst, {"out"});
  EXPECT_EQ(floatsOf(*dst[0]), (std::vector<float>{6, 12, 18, 24}));
}

TEST_F(NetTest, NetworksLoadFromContainerStreams) {
  // Each model is enciphered as a stream of its own and again with the container file.
  const std::string path = scratchPath();
  {
    zu::Container c;
    const char* keys[] = {"first", "second"};
    for (int k = 0; k < 2; ++k) {
      zu::SharedPtr<zu::MemoryStream> s = c.createStream(keys[k], 0);
      zu::EncryptedStream enc;
      // attach gets a bare pointer. `enc` is declared after `s` and so is destroyed before it,
      // which keeps the stream alive for as long as it is in use.
      enc.attach(s.get(), zu::modelFileKey());
      Net net;
      net.addLayer(scale(1, {}, {"data"}));
      // The factor tells the models apart: "first" multiplies by 2 and "second" by 3.
      net.addLayer(scale(uint32_t(k + 2), {"data"}, {"out"}));
      net.save(enc);
    }
    zu::FileStream file;
    file.open(path, zu::STREAM_MODE_OUTPUT);
    zu::EncryptedStream out;
    out.attach(&file, zu::modelFileKey());
    // Comes after the loop because both streams must be filled before the container writes them
    // out.
    c.save(out);
  }
  Net net;
  // Going from one model to the other and back shows that neither layers nor results of the
  // previous load survive.
  for (int k : {1, 0, 1}) {
    net.load(path, k == 0 ? "first" : "second", 0);
    EXPECT_EQ(net.layerCount(), 2u);  // loading again keeps only the new model
    TensorVector dst;
    net.forward(input({1, 2, 3, 4}), dst, {"out"});
    EXPECT_EQ(floatsOf(*dst[0]), times({1, 2, 3, 4}, float(k + 2)));
  }
}

TEST_F(NetTest, ResultsAreTheSameWithOneAndFourThreads) {
  // Eight branches of different factors between a split and a join, on a larger tensor.
  Net net;
  net.addLayer(scale(1, {}, {"data"}));
  Names split, branches;
  for (int i = 0; i < 8; ++i) {
    split.push_back("s" + std::to_string(i));
    branches.push_back("b" + std::to_string(i));
  }
  net.addLayer(graphLayer(GraphTestLayer::SPLIT, {"data"}, split));
  for (int i = 0; i < 8; ++i) net.addLayer(scale(uint32_t(i + 1), {split[size_t(i)]}, {branches[size_t(i)]}));
  net.addLayer(graphLayer(GraphTestLayer::JOIN, branches, {"j"}));
  net.completeConstruction();
  std::vector<float> x(4096);
  // The values run from -12 to 12 in steps of a quarter, and even times 8 they are exact floats,
  // so results can be compared for equality. The period of 97 doesn't divide 4096, so exchanged
  // blocks of the tensor would be likely to show.
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(int(i % 97) - 48) * 0.25f;
  std::vector<float> expected;
  for (int i = 0; i < 8; ++i)
    for (float v : x) expected.push_back(v * float(i + 1));
  // The thread count holds for the whole process and is set back after the runs, so other tests
  // see the former value.
  const int before = zu::getThreadCount();
  std::vector<std::vector<float>> results;
  // Switching back and forth also shows that a network already built copes with a new count
  // between two forwards.
  for (int threads : {1, 4, 1, 4}) {
    zu::setThreadCount(threads);
    for (int round = 0; round < 3; ++round) {
      TensorVector dst;
      // "b7" feeds the join and is also asked for as an output, so its values must still be intact
      // after the join has used them.
      net.forward(input(x), dst, {"j", "b7"});
      results.push_back(floatsOf(*dst[0]));
      EXPECT_EQ(floatsOf(*dst[1]), times(x, 8.0f));
    }
  }
  zu::setThreadCount(before);
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST_F(NetTest, NetworksRunFromSeveralThreadsAtOnce) {
  Net a, b;
  addChain(a);
  addChain(b);
  a.completeConstruction();
  b.completeConstruction();
  // Takes its own network and a pool of its own, so the two callers share no tensor through the
  // test. Mismatches are counted in an int that belongs to one thread, which needs no lock.
  auto drive = [&](Net& net, float base, int* failures) {
    zu::TensorPool local;
    for (int i = 0; i < 50; ++i) {
      TensorVector src;
      src.pushBack(local.take());
      src[0]->reuse(TensorLayout(zu::TENSOR_FLOAT_32, 2, 2, 1, 1));
      for (int k = 0; k < 4; ++k) src[0]->dataAs<float>()[k] = base + float(i + k);
      TensorVector dst;
      net.forward(src, dst, {"out"});
      for (int k = 0; k < 4; ++k)
        if (dst[0]->constDataAs<float>()[k] != 6.0f * (base + float(i + k))) ++*failures;
    }
  };
  int fa = 0, fb = 0;
  // The ranges can't overlap: with base 0 the results stay at or below 312, with base 1000 they
  // start at 6000. A value that strayed from one network to the other would therefore count as a
  // failure.
  std::thread t([&] { drive(b, 1000.0f, &fb); });
  drive(a, 0.0f, &fa);
  // Has to come before `fb` is read, since the other thread writes to it until it ends.
  t.join();
  EXPECT_EQ(fa, 0);
  EXPECT_EQ(fb, 0);
}

}  // namespace
