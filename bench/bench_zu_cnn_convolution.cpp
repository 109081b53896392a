// The convolution layer on typical shapes beside cblas_sgemm alone on the same matrix sizes
// (M = output channels, N = output pixels, K = input channels x kernel area), both on one
// thread: the layer inside a one-thread task arena, OpenBLAS set to one thread. Counters give
// the rate in FLOP/s (2 M N K per forward); the layer's extra work is im2col, the clearing of
// the output and its split into chunks.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_conv_layer.h"
#include "zu_core/zu_pool.h"

namespace {

struct Shape {
  int channels, outputs, kernel, side;
};

const Shape kShapes[] = {
    {16, 16, 3, 112}, {32, 32, 3, 56},  {64, 64, 3, 56},   {128, 128, 3, 32},
    {16, 32, 1, 112}, {64, 128, 1, 56}, {128, 128, 1, 32},
};

std::vector<float> noise(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = float(seed >> 8) / float(1u << 23) - 1.0f;
  }
  return v;
}

// One shape's layer, input, column matrix and the two outputs.
struct Setup {
  Shape s;
  int m, n, k;
  zu::ConvolutionLayer layer;
  zu::TensorPool pool;
  zu::TensorVector src, dst;
  std::vector<float> col, gemmOut;

  explicit Setup(const Shape& shape)
      : s(shape),
        m(shape.outputs),
        n(shape.side * shape.side),
        k(shape.channels * shape.kernel * shape.kernel),
        layer(zu::TensorLayout(zu::TENSOR_FLOAT_32, uint32_t(shape.side), uint32_t(shape.side),
                               uint32_t(shape.channels), 1),
              uint32_t(shape.outputs), shape.kernel, shape.kernel, zu::CNN_PADDING_SAME,
              zu::CNN_PADDING_SAME, 1, 1, 1, false, zu::CNN_ACTIVATION_NONE, 0.0f, {"y"}, {"x"}) {
    const std::vector<float> w = noise(size_t(m) * k, 1);
    std::memcpy(layer.weights().data(), w.data(), w.size() * 4);
    zu::PoolPtr<zu::Tensor> in = pool.take();
    in->reuse(layer.srcLayout());
    const std::vector<float> x = noise(in->layout().elementCount(), 2);
    std::memcpy(in->data(), x.data(), x.size() * 4);
    src.pushBack(in);
    dst.pushBack(pool.take());
    col.resize(size_t(k) * n);
    const int pad = (shape.kernel - 1) / 2;
    zu::im2col(x.data(), s.channels, s.side, s.side, s.kernel, s.kernel, pad, pad, 1, 1, 1, 1,
               col.data());
    gemmOut.assign(size_t(m) * n, 0.0f);
  }
  void gemm() {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f,
                layer.weights().constDataAs<float>(), k, col.data(), n, 0.0f, gemmOut.data(), n);
  }
  // Both routes must agree before either is timed.
  bool agree() {
    tbb::task_arena(1).execute([&] { layer.forward(src, dst); });
    gemm();
    const float* y = dst[0]->constDataAs<float>();
    for (size_t i = 0; i < gemmOut.size(); ++i)
      if (std::fabs(y[i] - gemmOut[i]) > 1e-3f * (1.0f + std::fabs(gemmOut[i]))) return false;
    return true;
  }
  double flops() const { return 2.0 * m * n * k; }
};

void setCounters(benchmark::State& state, const Setup& setup) {
  state.counters["FLOP/s"] =
      benchmark::Counter(setup.flops(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ConvolutionLayer(benchmark::State& state) {
  Setup setup(kShapes[state.range(0)]);
  if (!setup.agree()) {
    state.SkipWithError("layer and sgemm disagree");
    return;
  }
  tbb::task_arena arena(1);
  for (auto _ : state) {
    arena.execute([&] { setup.layer.forward(setup.src, setup.dst); });
    benchmark::DoNotOptimize(setup.dst[0]->data());
  }
  setCounters(state, setup);
}

void BM_SgemmAlone(benchmark::State& state) {
  Setup setup(kShapes[state.range(0)]);
  if (!setup.agree()) {
    state.SkipWithError("layer and sgemm disagree");
    return;
  }
  for (auto _ : state) {
    setup.gemm();
    benchmark::DoNotOptimize(setup.gemmOut.data());
  }
  setCounters(state, setup);
}

void shapeArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("shape");
  for (int i = 0; i < int(sizeof(kShapes) / sizeof(kShapes[0])); ++i) b->Arg(i);
}

}  // namespace

BENCHMARK(BM_ConvolutionLayer)->Apply(shapeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgemmAlone)->Apply(shapeArgs)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  for (const Shape& s : kShapes)
    std::printf("shape: %d -> %d channels, %dx%d kernel, %dx%d\n", s.channels, s.outputs,
                s.kernel, s.kernel, s.side, s.side);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
