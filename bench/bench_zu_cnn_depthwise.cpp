// Depthwise convolution and a depthwise-separable backbone: the CNN runtime's network beside
// OpenCV's dnn on the same layers and weights, both on one thread (cv::setNumThreads(1), the
// runtime's scheduler held to one thread, OpenBLAS on one thread).
//
// Rows:
// - a depthwise 3x3 convolution (pad 1, stride 1, bias, ReLU) of 128 channels at 75x75 and of
//   512 channels at 19x19, the two sizes of a 300x300 detector's backbone;
// - that backbone: a 300x300 MobileNet-style stack (a 3x3 stride-2 convolution to 32 channels,
//   then 13 depthwise 3x3 + pointwise 1x1 pairs, every convolution with a bias and ReLU, down
//   to 1024 channels at 10x10).
// Before timing, both sides give the same output within 1e-4 of its largest magnitude.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#if defined(ZU_BENCH_HAVE_DNN)
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#endif

#include "zu_cnn/zu_conv_layer.h"
#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_net.h"
#include "zu_core/zu_thread.h"

namespace {

using Names = std::vector<std::string>;

// One convolution: its parameters and weights, [out][in of the group][row][column].
struct Conv {
  int in, out, kernel, pad, stride, group;
  std::vector<float> w, b;
};

struct Model {
  int channels, side;
  std::vector<Conv> convs;
};

// Weights scaled by the fan-in, so that the activations stay near 1 through the stack.
void fill(Conv& c, std::mt19937& rng) {
  const int fanIn = c.in / c.group * c.kernel * c.kernel;
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float scale = std::sqrt(6.0f / float(fanIn));
  c.w.resize(size_t(c.out) * size_t(fanIn));
  c.b.resize(size_t(c.out));
  for (float& v : c.w) v = scale * u(rng);
  for (float& v : c.b) v = 0.1f * u(rng);
}

Model depthwise(int channels, int side) {
  std::mt19937 rng(uint32_t(channels * 1000 + side));
  Model m{channels, side, {{channels, channels, 3, 1, 1, channels, {}, {}}}};
  fill(m.convs[0], rng);
  return m;
}

Model backbone() {
  std::mt19937 rng(300);
  Model m{3, 300, {{3, 32, 3, 1, 2, 1, {}, {}}}};
  const int blocks[13][2] = {{64, 1},  {128, 2}, {128, 1}, {256, 2}, {256, 1},
                             {512, 2}, {512, 1}, {512, 1}, {512, 1}, {512, 1},
                             {512, 1}, {1024, 2}, {1024, 1}};
  int c = 32;
  for (const auto& b : blocks) {
    m.convs.push_back({c, c, 3, 1, b[1], c, {}, {}});
    m.convs.push_back({c, b[0], 1, 0, 1, 1, {}, {}});
    c = b[0];
  }
  for (Conv& conv : m.convs) fill(conv, rng);
  return m;
}

std::vector<float> input(const Model& m) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(size_t(m.channels) * m.side * m.side);
  for (float& v : x) v = u(rng);
  return x;
}

// The runtime's side: an input layer and the convolutions, each with its bias and ReLU fused.
struct EngineNet {
  zu::Net net;
  zu::TensorPool pool;
  zu::TensorVector src, dst;
  Names outputs;

  explicit EngineNet(const Model& m) {
    uint32_t s = uint32_t(m.side);
    zu::TensorLayout layout(zu::TENSOR_FLOAT_32, s, s, uint32_t(m.channels), 1);
    net.addLayer(
        zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(layout, Names{"data"}, Names{}));
    std::string prev = "data";
    for (size_t i = 0; i < m.convs.size(); ++i) {
      const Conv& c = m.convs[i];
      const std::string name = "conv" + std::to_string(i);
      zu::SharedPtr<zu::ILayer> l = zu::SharedPtr<zu::ILayer>::createAs<zu::ConvolutionLayer>(
          layout, uint32_t(c.out), c.kernel, c.kernel, c.pad, c.pad, c.stride, c.stride, c.group,
          true, zu::CNN_ACTIVATION_LEAKY_RELU, 0.0f, Names{name}, Names{prev});
      auto* conv = static_cast<zu::ConvolutionLayer*>(l.get());
      std::memcpy(conv->weights().data(), c.w.data(), c.w.size() * 4);
      std::memcpy(conv->bias().data(), c.b.data(), c.b.size() * 4);
      net.addLayer(l);
      s = (s + 2 * uint32_t(c.pad) - uint32_t(c.kernel)) / uint32_t(c.stride) + 1;
      layout = zu::TensorLayout(zu::TENSOR_FLOAT_32, s, s, uint32_t(c.out), 1);
      prev = name;
    }
    net.completeConstruction();
    outputs = {prev};
    zu::PoolPtr<zu::Tensor> in = pool.take();
    in->reuse(net.srcLayout());
    const std::vector<float> x = input(m);
    std::memcpy(in->data(), x.data(), x.size() * 4);
    src.pushBack(in);
  }
  const zu::Tensor& run() {
    dst.clear();
    net.forward(src, dst, outputs);
    return *dst[0];
  }
};

// The runtime's convolution layer alone, on its input tensor.
struct EngineLayer {
  zu::ConvolutionLayer layer;
  zu::TensorPool pool;
  zu::TensorVector src, dst;

  explicit EngineLayer(const Model& m)
      : layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, uint32_t(m.side), uint32_t(m.side),
                               uint32_t(m.channels), 1),
              uint32_t(m.convs[0].out), m.convs[0].kernel, m.convs[0].kernel, m.convs[0].pad,
              m.convs[0].pad, m.convs[0].stride, m.convs[0].stride, m.convs[0].group, true,
              zu::CNN_ACTIVATION_LEAKY_RELU, 0.0f, Names{"y"}, Names{"x"}) {
    const Conv& c = m.convs[0];
    std::memcpy(layer.weights().data(), c.w.data(), c.w.size() * 4);
    std::memcpy(layer.bias().data(), c.b.data(), c.b.size() * 4);
    zu::PoolPtr<zu::Tensor> in = pool.take();
    in->reuse(layer.srcLayout());
    const std::vector<float> x = input(m);
    std::memcpy(in->data(), x.data(), x.size() * 4);
    src.pushBack(in);
    dst.pushBack(pool.take());
  }
  const zu::Tensor& run() {
    layer.forward(src, dst);
    return *dst[0];
  }
};

#if defined(ZU_BENCH_HAVE_DNN)
cv::dnn::LayerParams convParams(const Conv& c, const std::string& name) {
  cv::dnn::LayerParams p;
  p.set("kernel_h", c.kernel);
  p.set("kernel_w", c.kernel);
  p.set("pad_h", c.pad);
  p.set("pad_w", c.pad);
  p.set("stride_h", c.stride);
  p.set("stride_w", c.stride);
  p.set("group", c.group);
  p.set("num_output", c.out);
  p.set("bias_term", true);
  const int shape[4] = {c.out, c.in / c.group, c.kernel, c.kernel};
  p.blobs.push_back(cv::Mat(4, shape, CV_32F, const_cast<float*>(c.w.data())).clone());
  p.blobs.push_back(cv::Mat(1, c.out, CV_32F, const_cast<float*>(c.b.data())).clone());
  p.name = name;
  p.type = "Convolution";
  return p;
}

cv::Mat inputBlob(const Model& m) {
  const int shape[4] = {1, m.channels, m.side, m.side};
  const std::vector<float> x = input(m);
  return cv::Mat(4, shape, CV_32F, const_cast<float*>(x.data())).clone();
}

// dnn's convolution layer alone: made by the layer factory, finalized for the input, with the
// ReLU fused as dnn's network would fuse it, run on the input blob into a preallocated output.
struct DnnLayer {
  cv::Ptr<cv::dnn::Layer> conv;
  std::vector<cv::Mat> inputs, outputs, internals;

  explicit DnnLayer(const Model& m) {
    const Conv& c = m.convs[0];
    cv::dnn::LayerParams p = convParams(c, "conv0");
    conv = cv::dnn::LayerFactory::createLayerInstance("Convolution", p);
    cv::dnn::LayerParams r;
    r.name = "conv0_relu";
    r.type = "ReLU";
    cv::Ptr<cv::dnn::ActivationLayer> relu = cv::dnn::ReLULayer::create(r);
    if (!conv->setActivation(relu)) conv.reset();
    inputs = {inputBlob(m)};
    const int side = (m.side + 2 * c.pad - c.kernel) / c.stride + 1;
    const int shape[4] = {1, c.out, side, side};
    outputs = {cv::Mat(4, shape, CV_32F)};
    if (conv) conv->finalize(cv::InputArrayOfArrays(inputs), cv::OutputArrayOfArrays(outputs));
  }
  const cv::Mat& run() {
    conv->forward(inputs, outputs, internals);
    return outputs[0];
  }
};

struct DnnNet {
  cv::dnn::Net net;
  cv::Mat blob;

  explicit DnnNet(const Model& m) {
    for (size_t i = 0; i < m.convs.size(); ++i) {
      const std::string name = "conv" + std::to_string(i);
      cv::dnn::LayerParams p = convParams(m.convs[i], name);
      net.addLayerToPrev(name, "Convolution", p);
      cv::dnn::LayerParams r;
      r.name = name + "_relu";
      r.type = "ReLU";
      net.addLayerToPrev(r.name, "ReLU", r);
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    blob = inputBlob(m);
  }
  cv::Mat run() {
    net.setInput(blob);
    return net.forward();
  }
};

// Both sides' outputs, element by element, within 1e-4 of the largest magnitude.
bool agree(const zu::Tensor& y, const cv::Mat& ref) {
  if (size_t(y.layout().elementCount()) != ref.total()) return false;
  const float* a = y.constDataAs<float>();
  const float* b = ref.ptr<float>();
  float scale = 1e-6f;
  for (size_t i = 0; i < ref.total(); ++i) scale = std::max(scale, std::fabs(b[i]));
  for (size_t i = 0; i < ref.total(); ++i)
    if (!(std::fabs(a[i] - b[i]) <= 1e-4f * scale)) {
      std::fprintf(stderr, "element %zu: engine %.7g dnn %.7g\n", i, a[i], b[i]);
      return false;
    }
  return true;
}
#endif

Model modelOf(int64_t which) {
  if (which == 0) return depthwise(128, 75);
  if (which == 1) return depthwise(512, 19);
  return backbone();
}

void name(benchmark::internal::Benchmark* b) {
  b->ArgName("model");  // 0: depthwise 128 ch 75x75; 1: depthwise 512 ch 19x19; 2: backbone
  for (int i = 0; i < 3; ++i) b->Arg(i);
}

void BM_EngineNet(benchmark::State& state) {
  const Model m = modelOf(state.range(0));
  EngineNet engine(m);
#if defined(ZU_BENCH_HAVE_DNN)
  DnnNet dnn(m);
  if (!agree(engine.run(), dnn.run())) {
    state.SkipWithError("the runtime and dnn disagree");
    return;
  }
#endif
  for (auto _ : state) benchmark::DoNotOptimize(engine.run().constData());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineNet)->Apply(name)->Unit(benchmark::kMicrosecond);

#if defined(ZU_BENCH_HAVE_DNN)
void BM_OpenCvDnn(benchmark::State& state) {
  const Model m = modelOf(state.range(0));
  EngineNet engine(m);
  DnnNet dnn(m);
  if (!agree(engine.run(), dnn.run())) {
    state.SkipWithError("the runtime and dnn disagree");
    return;
  }
  for (auto _ : state) {
    cv::Mat r = dnn.run();
    benchmark::DoNotOptimize(r.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvDnn)->Apply(name)->Unit(benchmark::kMicrosecond);
#endif

// The depthwise layers alone (models 0 and 1).
void layers(benchmark::internal::Benchmark* b) {
  b->ArgName("model");
  for (int i = 0; i < 2; ++i) b->Arg(i);
}

void BM_EngineLayer(benchmark::State& state) {
  const Model m = modelOf(state.range(0));
  EngineLayer engine(m);
#if defined(ZU_BENCH_HAVE_DNN)
  DnnLayer dnn(m);
  if (!dnn.conv || !agree(engine.run(), dnn.run())) {
    state.SkipWithError("the runtime and dnn disagree");
    return;
  }
#endif
  for (auto _ : state) benchmark::DoNotOptimize(engine.run().constData());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineLayer)->Apply(layers)->Unit(benchmark::kMicrosecond);

#if defined(ZU_BENCH_HAVE_DNN)
void BM_OpenCvLayer(benchmark::State& state) {
  const Model m = modelOf(state.range(0));
  EngineLayer engine(m);
  DnnLayer dnn(m);
  if (!dnn.conv || !agree(engine.run(), dnn.run())) {
    state.SkipWithError("the runtime and dnn disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(dnn.run().data);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvLayer)->Apply(layers)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  zu::setThreadCount(1);
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
