// Tiny networks of the CNN runtime for the classifier tests, built in the test and saved with
// the runtime's own writer: as a whole model file and under a key of a model container, in a
// scratch data directory of their own.
//
// The networks are an input layer, a convolution whose kernel covers the whole input (so each
// output is a weighted sum of every input element, plus its bias), and an optional softmax.
// Weights are given in the convolution's order [output][input plane][row][column].
#ifndef ZU_TESTS_ENGINE_OBJCLASSIFICATION_CNN_FIXTURE_H
#define ZU_TESTS_ENGINE_OBJCLASSIFICATION_CNN_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zu_cnn/zu_conv_layer.h"
#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_net.h"
#include "zu_cnn/zu_softmax_layer.h"
#include "zu_core/zu_container.h"
#include "zu_core/zu_encrypted_binary_stream.h"
#include "zu_core/zu_file_binary_stream.h"
#include "zu_core/zu_memory_binary_stream.h"

namespace zutest {

struct TinyNet {
  uint32_t channels = 3, width = 8, height = 8, outputs = 3;
  std::vector<float> weights;  // outputs x channels x height x width; zero when empty
  std::vector<float> bias;     // outputs; zero when empty
  bool softmax = false;

  size_t weightCount() const { return size_t(outputs) * channels * height * width; }
  // The weight index of (output o, input plane c, row y, column x).
  size_t at(uint32_t o, uint32_t c, uint32_t y, uint32_t x) const {
    return ((size_t(o) * channels + c) * height + y) * width + x;
  }
};

// Four outputs on a 3-channel 8 x 8 input: the means of input planes 0, 1 and 2, and plane 0
// at row 1, column 2.
inline TinyNet planeProbe() {
  TinyNet t;
  t.outputs = 4;
  t.weights.assign(t.weightCount(), 0.0f);
  for (uint32_t o = 0; o < 3; ++o)
    for (uint32_t y = 0; y < t.height; ++y)
      for (uint32_t x = 0; x < t.width; ++x) t.weights[t.at(o, o, y, x)] = 1.0f / 64.0f;
  t.weights[t.at(3, 0, 1, 2)] = 1.0f;
  return t;
}

inline void buildNet(zu::Net& net, const TinyNet& t) {
  using Names = std::vector<std::string>;
  const zu::TensorLayout input(zu::TENSOR_FLOAT_32, t.width, t.height, t.channels, 1);
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(input, Names{"data"}, Names{}));
  zu::SharedPtr<zu::ILayer> layer = zu::SharedPtr<zu::ILayer>::createAs<zu::ConvolutionLayer>(
      input, t.outputs, int32_t(t.height), int32_t(t.width), 0, 0, 1, 1, 1, true,
      zu::CNN_ACTIVATION_NONE, 0.0f, Names{t.softmax ? "fc" : "scores"}, Names{"data"});
  auto* conv = static_cast<zu::ConvolutionLayer*>(layer.get());
  float* w = conv->weights().dataAs<float>();
  for (size_t i = 0; i < t.weightCount(); ++i) w[i] = i < t.weights.size() ? t.weights[i] : 0.0f;
  float* b = conv->bias().dataAs<float>();
  for (uint32_t o = 0; o < t.outputs; ++o) b[o] = o < t.bias.size() ? t.bias[o] : 0.0f;
  net.addLayer(layer);
  if (t.softmax) {
    const zu::TensorLayout scores(zu::TENSOR_FLOAT_32, 1, 1, t.outputs, 1);
    net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::SoftMaxLayer>(scores, Names{"scores"},
                                                                        Names{"fc"}));
  }
  net.completeConstruction();
}

inline void saveWhole(const std::string& path, const TinyNet& t) {
  zu::Net net;
  buildNet(net, t);
  net.save(path);
}

// Each (key, network) as a stream of the container at path, enciphered as the network's loader
// expects: each model on its own and the container file again.
inline void saveInContainer(const std::string& path,
                            const std::vector<std::pair<std::string, TinyNet>>& models) {
  zu::Container container;
  for (const auto& m : models) {
    zu::SharedPtr<zu::MemoryStream> s = container.createStream(m.first, 0);
    zu::EncryptedStream model;
    model.attach(s.get(), zu::modelFileKey());
    zu::Net net;
    buildNet(net, m.second);
    net.save(model);
  }
  zu::FileStream file;
  file.open(path, zu::STREAM_MODE_OUTPUT);
  zu::EncryptedStream out;
  out.attach(&file, zu::modelFileKey());
  container.save(out);
}

// A scratch data directory (with its trailing slash), removed with its files at the end.
struct ScratchDir {
  std::string path;
  std::vector<std::string> files;

  ScratchDir() {
    char tmpl[] = "/tmp/zu_cnn_models_XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    if (d != nullptr) path = std::string(d) + "/";
  }
  ~ScratchDir() {
    for (const std::string& f : files) std::remove((path + f).c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
  std::string file(const std::string& name) {
    files.push_back(name);
    return path + name;
  }
};

}  // namespace zutest

#endif  // ZU_TESTS_ENGINE_OBJCLASSIFICATION_CNN_FIXTURE_H
