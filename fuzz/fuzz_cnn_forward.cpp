// Fuzz target: small networks of the built-in CNN layers, run forward.
//
// The bytes describe an input tensor (up to 2^21 channels, so that channel counts reach the
// layers' limits) and a chain of up to eight layers: convolution, deconvolution, pooling,
// padding, fully connected, the element-wise layers, LRN, reshape, split, concatenation and
// addition, each with its channel counts, kernels, strides, pads, padding counts and
// parameters taken from the bytes. Each layer's record is written for the tensor that reaches
// it (with as many weights as its sizes name, or as a 32-bit product of them names when that
// wraps), read back with loadLayer and run on that tensor. Any record must load or throw
// zu::Exception and any forward must run or throw, without a crash, an overrun, a leak or a
// sanitizer report; a layer that loads must hold the weights its sizes name, and neither a
// loaded layer's output (nor a convolution's column matrix) nor a forward's output may exceed
// kLayerMaxTensorBytes. A layer whose work would take the fuzzer too long is loaded, not run.
// When every layer ran, the records form a model that zu::Net loads and runs once, and its
// output must be the chain's, bit for bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "zu_cnn/zu_cnn_layers.h"
#include "zu_cnn/zu_conv_layer.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_net.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_memory_binary_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMaxLayers = 8;
constexpr uint64_t kMaxInputElements = uint64_t(1) << 21;
// Weights written into one record at most (a record that names more is cut short there).
constexpr uint64_t kMaxRecordWeights = uint64_t(1) << 20;
// Multiply-accumulates the layers of one chain may take; the layer that would pass it is only
// loaded (layers that only copy are bounded by the size bound of their output).
constexpr uint64_t kMaxWork = uint64_t(1) << 23;

void check(bool ok) {
  if (!ok) std::abort();
}

// The fuzzer's bytes, read from the front; past the end every read gives 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : _data(data), _size(size) {}
  uint32_t u8() { return _at < _size ? _data[_at++] : 0; }
  uint32_t u16() { return u8() | (u8() << 8); }
  uint32_t u24() { return u16() | (u8() << 16); }
  int32_t i16() { return int16_t(uint16_t(u16())); }
  bool done() const { return _at >= _size; }

 private:
  const uint8_t* _data;
  size_t _size;
  size_t _at = 0;
};

void putLe(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putFloat(Bytes& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  putLe(out, bits, 4);
}
void putString(Bytes& out, const std::string& s) {
  putLe(out, s.size(), 4);
  out.insert(out.end(), s.begin(), s.end());
}
// Fills n floats at p with a deterministic pattern: 1021 values in [-1, 1) from the seed,
// repeated (copied in doubling blocks, so large tensors fill quickly).
void fillPattern(float* p, uint64_t n, uint32_t seed) {
  uint32_t s = seed * 2654435761u + 1u;
  const uint64_t head = std::min<uint64_t>(n, 1021);
  for (uint64_t i = 0; i < head; ++i) {
    s = s * 1664525u + 1013904223u;
    p[i] = float(s >> 9) / float(1u << 22) - 1.0f;
  }
  for (uint64_t done = head; done < n;) {
    const uint64_t block = std::min(done, n - done);
    std::memcpy(p + done, p, size_t(block) * 4);
    done += block;
  }
}

// n pattern values, as raw little-endian floats.
void putWeights(Bytes& out, uint64_t n, uint32_t seed) {
  std::vector<float> values(static_cast<size_t>(n));
  fillPattern(values.data(), n, seed);
  const size_t at = out.size();
  out.resize(at + size_t(n) * 4);
  if (n != 0) std::memcpy(&out[at], values.data(), size_t(n) * 4);
}
// A count in 1 .. limit on a logarithmic scale: a byte picks the magnitude, so small and huge
// counts are as likely.
uint32_t count(Reader& r, uint32_t limit) {
  const uint32_t magnitude = r.u8() % 22;
  return 1 + r.u24() % std::min<uint32_t>(limit, 1u << magnitude);
}

// A small float from one byte: -8 .. 7.9375.
float smallFloat(Reader& r) { return float(int8_t(uint8_t(r.u8()))) / 16.0f; }

// The version-0 header of a four-axis float layout.
Bytes header0(const zu::TensorLayout& l) {
  Bytes out{0x04, 0, 0, 0};
  putLe(out, l.axis(3), 4);
  putLe(out, l.axis(2), 4);
  putLe(out, l.axis(1), 4);
  return out;
}

Bytes record(uint64_t id, const Bytes& body, const std::vector<std::string>& src,
             const std::vector<std::string>& dst) {
  Bytes out;
  putLe(out, id, 8);
  out.insert(out.end(), body.begin(), body.end());
  putLe(out, src.size(), 4);
  putLe(out, dst.size(), 4);
  for (const std::string& s : src) putString(out, s);
  for (const std::string& s : dst) putString(out, s);
  return out;
}

enum Kind : uint32_t {
  CONV, DECONV, POOL, PAD, FC, RELU, PRELU, POWER, TANH, SIGMOID, SOFTMAX, SCALE, BATCHNORM,
  BOUNDED_RELU, LRN, RESHAPE, SPLIT, CONCAT, ADD, KIND_COUNT
};

// One layer of the chain as the fuzzer's bytes describe it for the tensor `in`.
struct Step {
  uint64_t id = 0;
  Bytes body;
  uint32_t inputs = 1;  // copies of the tensor the layer reads (through a split in the model)
  uint64_t weights = 0;  // the weights the sizes name (convolutions), 0 when not checked
  // The padded output in bytes (padding layer, 0 when not checked) of the record's own source
  // (whose header keeps no batch) and of the tensor it runs on.
  uint64_t padded = 0;
  uint64_t paddedRun = 0;
  uint64_t pooled = 0;   // the output elements of a pooling layer for this input
  // The work per output element and per input element, in multiply-accumulates, counting a
  // little for each element written; layers that only copy count nothing.
  uint64_t work = 0;
  uint64_t inputWork = 0;
};

uint64_t elements(const zu::TensorLayout& l) { return l.elementCount(); }

// Output extent of a pooling window along one axis (explicit pads round up; -1 same and -2
// valid padding), 0 where the layer refuses the window.
uint64_t pooledSize(int64_t in, int64_t kernel, int64_t stride, int64_t pad) {
  if (pad == -1) return uint64_t((in + stride - 1) / stride);
  if (pad == -2) return in >= kernel ? uint64_t((in - kernel) / stride + 1) : 0;
  if (pad < 0 || in + 2 * pad < kernel) return 0;
  return uint64_t((in + 2 * pad - kernel + stride - 1) / stride + 1);
}

void convStep(Reader& r, const zu::TensorLayout& in, bool transposed, Step& s) {
  const uint32_t channels = in.axis(1);
  const uint32_t outputs = count(r, 8200);  // a few past 8192
  const int32_t kernel = int32_t(1 + r.u8() % 130), stride = int32_t(1 + r.u8() % 130);
  const int32_t pad = int32_t(r.u8() % 132) - 2;
  const uint32_t g = r.u8();
  int32_t group = 1;
  if (g & 1) group = int32_t(std::min<uint32_t>(std::gcd(channels, outputs), 2048));
  if (g & 2) group = int32_t(g >> 2);  // anything, refused unless it divides
  const uint32_t flags = (r.u8() % 4) | (r.u8() & 0x10);
  s.id = transposed ? zu::kDeconvolutionLayerTypeId : zu::kConvolutionLayerTypeId;
  s.body = header0(in);
  putLe(s.body, outputs, 4);
  for (int32_t v : {kernel, kernel, pad, pad, stride, stride, group}) putLe(s.body, uint32_t(v), 4);
  putFloat(s.body, 0.25f);
  putLe(s.body, flags, 4);
  const uint64_t k = uint64_t(kernel) * uint64_t(kernel);
  const uint32_t perGroup = group > 0 ? channels / uint32_t(group) : 0;
  const uint64_t count =
      transposed ? uint64_t(channels) * outputs * k : uint64_t(outputs) * perGroup * k;
  // A writer that counts in 32 bits names the wrapped count.
  uint64_t written = count <= kMaxRecordWeights ? count : uint32_t(count);
  written = std::min(written, kMaxRecordWeights);
  putWeights(s.body, written, uint32_t(count));
  if (flags & 0x10) putWeights(s.body, outputs, 7);
  s.weights = count;
  if (transposed) {
    s.inputWork = (group > 0 ? outputs / uint32_t(group) : 0) * k;
    s.work = 2;
  } else {
    s.work = uint64_t(perGroup) * k + 2;
  }
}

void padStep(Reader& r, const zu::TensorLayout& in, Step& s) {
  s.id = zu::kPadLayerTypeId;
  s.body = header0(in);
  const bool fixed = (r.u8() & 7) != 0;
  Bytes h(16, 0);
  h[0] = fixed ? 0x13 : 0x14;  // int32 or float counts, version 1
  h[1] = 8;
  s.body.insert(s.body.end(), h.begin(), h.end());
  putLe(s.body, r.u16() | (r.u16() << 16), 4);  // the pad value
  int32_t p[8];
  bool valid = fixed;
  for (int32_t& c : p) {
    const uint32_t b = r.u8();
    c = (b & 0x80) ? r.i16() : int32_t(b & 0x3f);  // mostly small, sometimes anything
    valid = valid && c >= 0;
  }
  for (int32_t c : p) putLe(s.body, uint32_t(c), 4);
  if (valid) {
    uint64_t bytes = 4;
    for (uint32_t i = 1; i < 4; ++i) {
      bytes *= uint64_t(in.axis(i)) + uint32_t(p[2 * i]) + uint32_t(p[2 * i + 1]);
      bytes = std::min<uint64_t>(bytes, uint64_t(1) << 40);
    }
    s.padded = bytes * (1 + uint64_t(uint32_t(p[0])) + uint32_t(p[1]));
    s.paddedRun = bytes * (in.axis(0) + uint64_t(uint32_t(p[0])) + uint32_t(p[1]));
  }
  s.work = 0;  // a copy, bounded by the output's bound
}

Step makeStep(Reader& r, const zu::TensorLayout& in, uint32_t& seed) {
  Step s;
  const uint32_t channels = in.axis(1);
  const uint32_t kind = r.u8() % KIND_COUNT;
  switch (kind) {
    case CONV:
    case DECONV:
      convStep(r, in, kind == DECONV, s);
      break;
    case POOL: {
      s.id = zu::kPoolLayerTypeId;
      s.body = header0(in);
      const int32_t kernel = int32_t(1 + r.u8() % 130), stride = int32_t(1 + r.u8() % 130);
      const int32_t pad = int32_t(r.u8() % 132) - 3;
      for (int32_t v : {stride, stride, kernel, kernel, pad, pad}) putLe(s.body, uint32_t(v), 4);
      const uint32_t flags = r.u8() & 0x11;
      putLe(s.body, flags, 4);
      // A global window grows to the input when it runs.
      const bool global = (flags & 0x10) != 0;
      const int64_t kh = global ? in.axis(2) : kernel, kw = global ? in.axis(3) : kernel;
      s.pooled = uint64_t(in.axis(0)) * channels * pooledSize(in.axis(2), kh, stride, pad) *
                 pooledSize(in.axis(3), kw, stride, pad);
      s.work = uint64_t(kh) * uint64_t(kw) + 32;  // its windows cost more than their values
      break;
    }
    case PAD:
      padStep(r, in, s);
      break;
    case FC: {
      s.id = zu::kFullyConnectedLayerTypeId;
      s.body = header0(in);
      const uint32_t outputs = count(r, 8200);
      putLe(s.body, outputs, 4);
      putFloat(s.body, smallFloat(r));
      const uint32_t flags = (1 + r.u8() % 3) | (r.u8() & 0x30);
      putLe(s.body, flags, 4);
      const uint64_t n = uint64_t(channels) * outputs;
      putWeights(s.body, std::min(n, kMaxRecordWeights), seed++);
      if (flags & 0x10) putWeights(s.body, outputs, seed++);
      s.work = uint64_t(channels) + 2;
      break;
    }
    case RELU:
      s.id = zu::kReluLayerTypeId;
      s.body = header0(in);
      putFloat(s.body, smallFloat(r));
      s.work = 2;
      break;
    case PRELU:
      s.id = zu::kPReLULayerTypeId;
      s.body = header0(in);
      s.body.push_back(uint8_t(r.u8() & 1));
      putWeights(s.body, channels, seed++);
      s.work = 2;
      break;
    case POWER:
      s.id = zu::kPowerLayerTypeId;
      s.body = header0(in);
      for (int i = 0; i < 3; ++i) putFloat(s.body, smallFloat(r));
      s.work = 2;
      break;
    case TANH:
    case SIGMOID:
    case SOFTMAX:
      s.id = kind == TANH ? zu::kTanHLayerTypeId
             : kind == SIGMOID ? zu::kSigmoidLayerTypeId : zu::kSoftMaxLayerTypeId;
      s.body = header0(in);
      s.work = 8;
      break;
    case SCALE: {
      s.id = zu::kScaleLayerTypeId;
      s.body = header0(in);
      const uint32_t bias = r.u8() & 1;
      putLe(s.body, bias, 4);
      putWeights(s.body, channels, seed++);
      if (bias) putWeights(s.body, channels, seed++);
      s.work = 2;
      break;
    }
    case BATCHNORM:
      s.id = zu::kBatchnormLayerTypeId;
      s.body = header0(in);
      putFloat(s.body, 1e-3f);
      putLe(s.body, r.u8(), 4);
      putWeights(s.body, channels, seed++);  // means
      putWeights(s.body, channels, seed++);  // variances: some negative, some NaN after
      s.work = 2;
      break;
    case BOUNDED_RELU:
      s.id = zu::kBoundedReluLayerTypeId;
      s.body = header0(in);
      putFloat(s.body, smallFloat(r));
      s.work = 2;
      break;
    case LRN:
      s.id = zu::kLRNLayerTypeId;
      s.body = header0(in);
      putLe(s.body, uint32_t(int32_t(r.u8() % 10) - 1), 4);
      putFloat(s.body, 1e-4f);
      putFloat(s.body, 0.75f);
      s.work = 16;
      break;
    case RESHAPE: {
      s.id = zu::kReshapeLayerTypeId;
      s.body = header0(in);
      const uint32_t mode = r.u8() % 3;
      zu::TensorLayout to = in;
      if (mode == 0 && uint64_t(channels) * in.axis(2) * in.axis(3) <= 0x200000)
        to = zu::TensorLayout(zu::TENSOR_FLOAT_32, 1, 1, channels * in.axis(2) * in.axis(3), 1);
      else if (mode == 1 && uint64_t(channels) * in.axis(2) <= 0x1FFFF)
        to = zu::TensorLayout(zu::TENSOR_FLOAT_32, in.axis(3), in.axis(2) * channels, 1, 1);
      Bytes h = header0(to);
      if (mode == 2) {  // any shape: refused unless the counts agree
        h = {0x04, 0, 0, 0};
        for (int i = 0; i < 3; ++i) putLe(h, 1 + r.u8(), 4);
      }
      s.body.insert(s.body.end(), h.begin(), h.end());
      s.work = 0;  // copies
      break;
    }
    case SPLIT:
      s.id = zu::kSplitLayerTypeId;
      break;
    case CONCAT:
      s.id = zu::kConcatLayerTypeId;
      s.inputs = 2 + r.u8() % 15;
      break;
    default:  // ADD
      s.id = zu::kAddLayerTypeId;
      s.body = header0(in);
      putLe(s.body, 1, 4);
      s.inputs = 2;
      s.work = 2;
      break;
  }
  return s;
}

// The input: channels up to the depth limit, planes of up to 256 x 256, at most 2^21 values.
zu::TensorLayout inputLayout(Reader& r) {
  uint64_t c = count(r, 0x200000), h = 1 + r.u8(), w = 1 + r.u8();
  while (c * h * w > kMaxInputElements) {
    if (h > 1) h = (h + 1) / 2;
    else if (w > 1) w = (w + 1) / 2;
    else c = kMaxInputElements;
  }
  return zu::TensorLayout(zu::TENSOR_FLOAT_32, uint32_t(w), uint32_t(h), uint32_t(c), 1);
}

// What a loaded layer may hold: the weights its sizes name, an output (and for a convolution
// a column matrix) within the bound.
void checkLoaded(const zu::ILayer& layer, const Step& s) {
  if (s.id == zu::kConvolutionLayerTypeId || s.id == zu::kDeconvolutionLayerTypeId) {
    const auto& conv = static_cast<const zu::ConvBaseLayer&>(layer);
    check(conv.weights().layout().elementCount() == s.weights);
    const zu::TensorLayout& src = layer.srcLayout();
    const zu::TensorLayout& dst = layer.dstLayout();
    const uint64_t k = uint64_t(conv.params().kernelH) * uint64_t(conv.params().kernelW);
    const uint64_t columns = s.id == zu::kConvolutionLayerTypeId
                                 ? uint64_t(src.axis(1)) * k * dst.axis(2) * dst.axis(3)
                                 : uint64_t(dst.axis(1)) * k * src.axis(2) * src.axis(3);
    check(columns * 4 <= zu::kLayerMaxTensorBytes);
  }
  if (layer.dstLayout().isInitialized())
    check(layer.dstLayout().byteSize() <= zu::kLayerMaxTensorBytes);
  check(s.padded <= zu::kLayerMaxTensorBytes);
}

zu::SharedPtr<zu::ILayer> loadRecord(const Bytes& rec) {
  zu::MemoryStream in(zu::STREAM_MODE_INPUT, uint32_t(rec.size()));
  std::memcpy(in.data(), rec.data(), rec.size());
  return zu::loadLayer(in, 0);
}

std::string nameOf(uint32_t i) { return "t" + std::to_string(i); }

// The chain as a model: an input layer, then each layer, a split in front of those that read
// several copies of their input.
Bytes modelOf(const zu::TensorLayout& input, const std::vector<Step>& steps) {
  Bytes model;
  putLe(model, 0xa9949f3806dd71f6ull, 8);
  putLe(model, 257, 4);
  Bytes r = record(zu::kInputLayerTypeId, header0(input), {}, {nameOf(0)});
  model.insert(model.end(), r.begin(), r.end());
  for (uint32_t i = 0; i < steps.size(); ++i) {
    std::vector<std::string> src{nameOf(i)};
    if (steps[i].inputs > 1) {
      src.clear();
      for (uint32_t k = 0; k < steps[i].inputs; ++k)
        src.push_back(nameOf(i) + "_" + std::to_string(k));
      r = record(zu::kSplitLayerTypeId, {}, {nameOf(i)}, src);
      model.insert(model.end(), r.begin(), r.end());
    }
    r = record(steps[i].id, steps[i].body, src, {nameOf(i + 1)});
    model.insert(model.end(), r.begin(), r.end());
  }
  return model;
}

// Runs the chain the bytes describe, then the same chain as one network.
int runChain(const uint8_t* data, size_t size) {
  Reader r(data, size);
  const uint32_t layers = 1 + r.u8() % kMaxLayers;
  const zu::TensorLayout input = inputLayout(r);

  zu::TensorPool pool;
  zu::PoolPtr<zu::Tensor> x = pool.take();
  x->reuse(input);
  fillPattern(x->dataAs<float>(), input.elementCount(), 99);
  const zu::PoolPtr<zu::Tensor> first = x;

  std::vector<Step> steps;
  uint32_t seed = 1;
  uint64_t budget = kMaxWork;
  bool ranAll = true;
  for (uint32_t n = 0; n < layers && !r.done(); ++n) {
    const zu::TensorLayout in = x->layout();
    if (in.axisCount() != 4) break;
    Step s = makeStep(r, in, seed);
    const Bytes rec = record(s.id, s.body, std::vector<std::string>(s.inputs, "x"), {"y"});
    zu::SharedPtr<zu::ILayer> layer;
    try {
      layer = loadRecord(rec);
    } catch (const zu::Exception&) {
      ranAll = false;
      break;
    }
    checkLoaded(*layer, s);
    // A record keeps no batch: its layer's layouts are for one batch element.
    const uint64_t outputs = std::max<uint64_t>(
        {layer->dstLayout().isInitialized() ? elements(layer->dstLayout()) * in.axis(0) : 0,
         elements(in) * s.inputs, s.paddedRun / 4, s.pooled});
    const uint64_t each = s.work;
    const auto over = [](uint64_t n, uint64_t e) { return n != 0 && e > kMaxWork / n; };
    if (over(outputs, each) || over(elements(in), s.inputWork) ||
        outputs * each + elements(in) * s.inputWork > budget) {
      ranAll = false;
      break;  // loaded, but too slow to run here
    }
    budget -= outputs * each + elements(in) * s.inputWork;
    zu::TensorVector src, dst;
    for (uint32_t k = 0; k < s.inputs; ++k) src.pushBack(x);
    dst.pushBack(pool.take());
    try {
      layer->forward(src, dst);
    } catch (const zu::Exception&) {
      ranAll = false;
      break;
    }
    check(dst.size() >= 1 && !dst[0].isNull());
    check(dst[0]->layout().byteSize() <= zu::kLayerMaxTensorBytes);
    x = dst[0];
    steps.push_back(s);
  }
  if (!ranAll || steps.empty()) return 0;

  // The same chain as one network gives the same output.
  const Bytes model = modelOf(input, steps);
  zu::MemoryStream in(zu::STREAM_MODE_INPUT, uint32_t(model.size()));
  std::memcpy(in.data(), model.data(), model.size());
  zu::Net net;
  net.load(in, 0);
  zu::TensorVector src, dst;
  src.pushBack(first);
  net.forward(src, dst, {nameOf(uint32_t(steps.size()))});
  check(dst.size() == 1);
  check(dst[0]->layout().matches(x->layout()));
  check(std::memcmp(dst[0]->constData(), x->constData(), x->layout().byteSize()) == 0);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  zu::registerCnnLayers();
  // One thread: the layers' results do not depend on the thread count, and the fuzzer's
  // coverage counters would make several threads slower than one.
  static tbb::task_arena arena(1);
  return arena.execute([&] { return runChain(data, size); });
}
