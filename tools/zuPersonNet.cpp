/*
 * Builds a small convolutional classifier as a zu::Net from eight float tensors, and saves it as a
 * plain byte vector or inside an encrypted container. The tensor list runs weights then bias for
 * three convolutions and the final product; tensorSizes sets that order and the lengths, and the
 * reader, the zero filler and buildNet all follow it. Convolution and pooling layers are made by
 * writing a serialized record into memory and loading it back, while the input and softmax layers
 * are constructed directly. Layers are joined by matching output and input names, from "data" to
 * "prob".
 */
#include "zuPersonNet.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "zu_cnn/zu_cnn_layers.h"
#include "zu_cnn/zu_conv_layer.h"
#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_softmax_layer.h"
#include "zu_cnn/zu_tensor_header.h"
#include "zu_core/zu_container.h"
#include "zu_core/zu_encrypted_binary_stream.h"
#include "zu_core/zu_file_binary_stream.h"
#include "zu_core/zu_memory_binary_stream.h"

namespace zuPersonNet {

namespace {

using Names = std::vector<std::string>;

constexpr uint32_t kVersion = 1;
constexpr int kFeatureSide = kWindow / 8;  // three 2x2 poolings
constexpr uint32_t kFlagBias = 0x10;
constexpr uint32_t kActivationRelu = 1;  // leaky ReLU with slope 0
constexpr uint32_t kActivationNone = 2;

zu::TensorLayout planes(int side, int depth) {
  return zu::TensorLayout(zu::TENSOR_FLOAT_32, uint32_t(side), uint32_t(side), uint32_t(depth),
                          1);
}

// Writes raw values with no length before them, so the fields written earlier in the record must
// already fix how many floats follow.
void writeFloats(zu::IBinaryStream& s, const std::vector<float>& v) {
  s.write(v.data(), uint32_t(v.size() * sizeof(float)));
}

// One layer record (type id, body, names) read back by the runtime's own loader.
class Record {
 public:
  explicit Record(uint64_t typeId) : _out(zu::STREAM_MODE_OUTPUT) {
    zu::writeValue<uint64_t>(_out, typeId);
  }
  zu::IBinaryStream& body() { return _out; }
  // Completes the record with its names and parses it from a copy of exactly the written size.
  // Leftover bytes mean the body does not match what the loader reads, so they throw. The names
  // are appended to the same buffer as the body, so a Record serves for one load, after the body
  // is complete.
  zu::SharedPtr<zu::ILayer> load(const std::string& src, const std::string& dst) {
    zu::writeValue<uint32_t>(_out, 1);
    zu::writeValue<uint32_t>(_out, 1);
    zu::writeString(_out, src);
    zu::writeString(_out, dst);
    zu::MemoryStream in(zu::STREAM_MODE_INPUT, _out.size());
    std::memcpy(in.data(), _out.data(), _out.size());
    zu::registerCnnLayers();
    zu::SharedPtr<zu::ILayer> layer = zu::loadLayer(in, 0);
    if (in.available() != 0) throw std::runtime_error("layer record not consumed: " + dst);
    return layer;
  }

 private:
  zu::MemoryStream _out;
};

// A convolution of square kernels, stride 1, one group, with bias; fused ReLU or none.
zu::SharedPtr<zu::ILayer> conv(int side, int depth, int outputs, int kernel, int pad, bool relu,
                               const std::vector<float>& w, const std::vector<float>& b,
                               const std::string& src, const std::string& dst) {
  // Fields go out in the order the loader reads them. With stride 1, kernel 3 and pad 1 keep the
  // side (side + 2 - 3 + 1), while kernel 4 and pad 0 reduce a 4 x 4 map to 1 x 1.
  Record r(zu::kConvolutionLayerTypeId);
  zu::writeTensorHeader(r.body(), planes(side, depth), 0);
  zu::writeValue<uint32_t>(r.body(), uint32_t(outputs));
  for (int32_t v : {kernel, kernel, pad, pad, 1, 1, 1}) zu::writeValue<int32_t>(r.body(), v);
  zu::writeValue<float>(r.body(), 0.0f);
  // The activation code and the bias flag share one word: 0x11 for ReLU with bias, 0x12 for no
  // activation with bias.
  zu::writeValue<uint32_t>(r.body(), (relu ? kActivationRelu : kActivationNone) | kFlagBias);
  writeFloats(r.body(), w);
  writeFloats(r.body(), b);
  return r.load(src, dst);
}

// Halves the side and keeps the depth, which is fixed at kKernels, so it fits only behind a
// convolution with that many outputs.
zu::SharedPtr<zu::ILayer> maxPool(int side, const std::string& src, const std::string& dst) {
  Record r(zu::kPoolLayerTypeId);
  zu::writeTensorHeader(r.body(), planes(side, kKernels), 0);
  for (int32_t v : {2, 2, 2, 2, 0, 0}) zu::writeValue<int32_t>(r.body(), v);  // stride, kernel, pad
  zu::writeValue<uint32_t>(r.body(), 0);                                      // max, not global
  return r.load(src, dst);
}

}  // namespace

std::vector<size_t> tensorSizes() {
  // Inputs of the final product: with a 4 x 4 map, f is 16 * kKernels. The factor 9 below is the
  // area of a 3 x 3 kernel.
  const size_t k = kKernels, f = size_t(kFeatureSide) * kFeatureSide * k;
  return {k * kChannels * 9, k, k * k * 9, k, k * k * 9, k, size_t(kOutputs) * f, kOutputs};
}

Weights zeroWeights() {
  Weights w;
  for (size_t n : tensorSizes()) w.tensors.emplace_back(n, 0.0f);
  return w;
}

// Layout: the magic "ZUPN", version, tensor count, then for each tensor its length and floats, all
// in host byte order. Any deviation throws, and the unique_ptr closes the file on every path.
Weights readWeights(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw std::runtime_error("cannot open " + path);
  auto fail = [&](const char* why) { throw std::runtime_error(path + ": " + why); };
  char magic[4];
  uint32_t version = 0, count = 0;
  if (std::fread(magic, 1, 4, f.get()) != 4 || std::memcmp(magic, "ZUPN", 4) != 0)
    fail("not a person network weights file");
  if (std::fread(&version, 4, 1, f.get()) != 1 || version != kVersion) fail("unknown version");
  const std::vector<size_t> sizes = tensorSizes();
  if (std::fread(&count, 4, 1, f.get()) != 1 || count != sizes.size()) fail("wrong tensor count");
  Weights w;
  for (size_t i = 0; i < sizes.size(); ++i) {
    uint32_t n = 0;
    // Compared before the vector is allocated, so a corrupt length cannot ask for a huge buffer.
    if (std::fread(&n, 4, 1, f.get()) != 1 || n != sizes[i]) fail("wrong tensor size");
    std::vector<float> t(n);
    if (std::fread(t.data(), 4, n, f.get()) != n) fail("truncated");
    w.tensors.push_back(std::move(t));
  }
  if (std::fgetc(f.get()) != EOF) fail("bytes after the last tensor");
  return w;
}

// Sizes are checked before the first layer is added, so weights of the wrong shape throw with the
// net unchanged.
void buildNet(zu::Net& net, const Weights& w) {
  const std::vector<size_t> sizes = tensorSizes();
  if (w.tensors.size() != sizes.size()) throw std::runtime_error("wrong tensor count");
  for (size_t i = 0; i < sizes.size(); ++i)
    if (w.tensors[i].size() != sizes[i]) throw std::runtime_error("wrong tensor size");
  const auto& t = w.tensors;
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(planes(kWindow, kChannels),
                                                                   Names{"data"}, Names{}));
  net.addLayer(conv(kWindow, kChannels, kKernels, 3, 1, true, t[0], t[1], "data", "conv1"));
  net.addLayer(maxPool(kWindow, "conv1", "pool1"));
  net.addLayer(conv(kWindow / 2, kKernels, kKernels, 3, 1, true, t[2], t[3], "pool1", "conv2"));
  net.addLayer(maxPool(kWindow / 2, "conv2", "pool2"));
  net.addLayer(conv(kWindow / 4, kKernels, kKernels, 3, 1, true, t[4], t[5], "pool2", "conv3"));
  net.addLayer(maxPool(kWindow / 4, "conv3", "pool3"));
  // The fully connected product as a convolution whose kernel covers the whole 4 x 4 map.
  net.addLayer(conv(kFeatureSide, kKernels, kOutputs, kFeatureSide, 0, false, t[6], t[7],
                    "pool3", "fc"));
  const zu::TensorLayout scores(zu::TENSOR_FLOAT_32, 1, 1, kOutputs, 1);
  // These constructors take output names before input names, the reverse of conv and maxPool.
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::SoftMaxLayer>(scores, Names{"prob"},
                                                                      Names{"fc"}));
  net.completeConstruction();
}

std::vector<uint8_t> modelStream(const Weights& w) {
  zu::Net net;
  buildNet(net, w);
  zu::MemoryStream out(zu::STREAM_MODE_OUTPUT);
  net.save(out);
  const uint8_t* p = static_cast<const uint8_t*>(out.data());
  return std::vector<uint8_t>(p, p + out.size());
}

// The model is encrypted inside its container entry, and the container is encrypted again as a
// whole, both with modelFileKey.
void saveInContainer(const std::string& path, const std::string& key, const Weights& w) {
  zu::Container container;
  {
    // Declared before the encrypting stream, so this reference outlives the stream that writes
    // through its raw pointer. The block ends before the container is saved.
    zu::SharedPtr<zu::MemoryStream> s = container.createStream(key, 0);
    zu::EncryptedStream model;
    model.attach(s.get(), zu::modelFileKey());
    zu::Net net;
    buildNet(net, w);
    net.save(model);
  }
  zu::FileStream file;
  file.open(path, zu::STREAM_MODE_OUTPUT);
  zu::EncryptedStream out;
  out.attach(&file, zu::modelFileKey());
  container.save(out);
  out.close();
}

}  // namespace zuPersonNet
