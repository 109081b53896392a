// A small image classifier of the built layers (convolution, batch normalisation, ReLU, max
// and global average pooling, fully connected, softmax) saved by the runtime into a model
// container, loaded back from its stream and run; the class probabilities are compared with a
// naive double-precision evaluation of the same network written out here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zu_cnn/zu_input_layer.h"
#include "zu_cnn/zu_net.h"
#include "zu_cnn/zu_relu_layer.h"
#include "zu_cnn/zu_softmax_layer.h"
#include "zu_cnn/zu_test_conv.h"
#include "zu_cnn/zu_test_layers.h"
#include "zu_core/zu_container.h"
#include "zu_core/zu_encrypted_binary_stream.h"
#include "zu_core/zu_file_binary_stream.h"
#include "zu_core/zu_memory_binary_stream.h"
#include "zu_core/zu_thread.h"

namespace {

using zutest::Bytes;
using Names = std::vector<std::string>;

constexpr uint32_t kIn = 3, kSize = 8, kMid = 4, kClasses = 5;
// Worst absolute difference allowed between a probability of the runtime (single precision,
// its own summation orders) and of the double-precision reference.
constexpr double kTolerance = 2e-6;

// The network and the reference read the same numbers from here, and the fixed seeds repeat them
// on every run. The variances are written out as positive values because the square root of
// variance plus epsilon is taken.
struct Weights {
  std::vector<float> conv = zutest::noise(kMid * kIn * 9, 11);
  std::vector<float> convBias = zutest::noise(kMid, 12);
  std::vector<float> mean = zutest::noise(kMid, 13);
  std::vector<float> variance{0.5f, 1.0f, 2.0f, 0.25f};
  float epsilon = 1e-3f;
  std::vector<float> fc = zutest::noise(kClasses * kMid, 14);
  std::vector<float> fcBias = zutest::noise(kClasses, 15);
};

// Builds a layer from its saved form. The layer types are registered first so that loadLayer can
// find the one that belongs to the id.
zu::SharedPtr<zu::ILayer> fromRecord(uint64_t id, const Bytes& body, const Names& src,
                                     const Names& dst) {
  zu::registerCnnLayers();
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT, zutest::record(id, body, src, dst));
  return zu::loadLayer(in, 0);
}

// Adds the eight layers in the order they run. They are joined by name alone: each takes as its
// source the output name of the one before, from "data" to "prob", so renaming an output means
// renaming it in the next layer too.
void buildNetwork(zu::Net& net, const Weights& w) {
  const zu::TensorLayout input(zu::TENSOR_FLOAT_32, kSize, kSize, kIn, 1);
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::InputLayer>(input, Names{"data"}, Names{}));
  zutest::ConvRecord conv;
  conv.channels = kIn;
  conv.height = conv.width = kSize;
  conv.outputChannels = kMid;
  // A 3x3 kernel with a padding of 1 keeps the size, 8 + 2 - 3 + 1 = 8, and the batch
  // normalisation header below counts on that.
  conv.kernelH = conv.kernelW = 3;
  conv.padH = conv.padW = 1;
  conv.flags = 0x12;  // bias, no activation
  conv.weights = w.conv;
  conv.bias = w.convBias;
  net.addLayer(fromRecord(zu::kConvolutionLayerTypeId, zutest::convBody(conv), {"data"}, {"conv"}));

  Bytes bn = zutest::header0(0x04, kSize, kSize, kMid);
  zutest::putFloat(bn, w.epsilon);
  zutest::putLe(bn, 0, 4);
  for (float v : w.mean) zutest::putFloat(bn, v);
  for (float v : w.variance) zutest::putFloat(bn, v);
  net.addLayer(fromRecord(zu::kBatchnormLayerTypeId, bn, {"conv"}, {"bn"}));

  const zu::TensorLayout mid(zu::TENSOR_FLOAT_32, kSize, kSize, kMid, 1);
  // The constructors take the output names before the source names, the reverse of fromRecord.
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::ReluLayer>(mid, 0.0f, Names{"relu"},
                                                                   Names{"bn"}));
  // The body holds the strides before the kernel sizes, although the parameters here come the
  // other way round.
  auto pool = [](uint32_t size, int32_t kernel, int32_t stride, uint32_t flags) {
    Bytes b = zutest::header0(0x04, size, size, kMid);
    for (int32_t v : {stride, stride, kernel, kernel, 0, 0}) zutest::putLe(b, uint32_t(v), 4);
    zutest::putLe(b, flags, 4);
    return b;
  };
  // The first pooling takes 2x2 blocks and turns 8x8 into 4x4. The kernel of the second is as
  // large as that whole map, so one value per channel is left for the fully connected layer.
  net.addLayer(fromRecord(zu::kPoolLayerTypeId, pool(kSize, 2, 2, 0), {"relu"}, {"pool"}));
  net.addLayer(fromRecord(zu::kPoolLayerTypeId, pool(kSize / 2, kSize / 2, 1, 0x11), {"pool"},
                          {"global"}));

  Bytes fc = zutest::header0(0x04, 1, 1, kMid);
  zutest::putLe(fc, kClasses, 4);
  zutest::putFloat(fc, 0.0f);
  zutest::putLe(fc, 0x32, 4);  // bias, no activation
  // The weights run class by class, kMid of them for each, which is how the reference indexes
  // them.
  for (float v : w.fc) zutest::putFloat(fc, v);
  for (float v : w.fcBias) zutest::putFloat(fc, v);
  net.addLayer(fromRecord(zu::kFullyConnectedLayerTypeId, fc, {"global"}, {"fc"}));

  const zu::TensorLayout scores(zu::TENSOR_FLOAT_32, 1, 1, kClasses, 1);
  net.addLayer(zu::SharedPtr<zu::ILayer>::createAs<zu::SoftMaxLayer>(scores, Names{"prob"},
                                                                      Names{"fc"}));
  net.completeConstruction();
}

// Evaluates the same network in double precision with plain loops. Convolution, normalisation and
// ReLU share one pass because the last two need only the value just computed. The input x is laid
// out channel by channel, then row by row.
std::vector<double> reference(const Weights& w, const std::vector<float>& x) {
  const int n = int(kSize);
  std::vector<double> a(kMid * n * n);
  for (int o = 0; o < int(kMid); ++o)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = w.convBias[o];
        for (int c = 0; c < int(kIn); ++c)
          for (int ki = 0; ki < 3; ++ki)
            for (int kj = 0; kj < 3; ++kj) {
              // The - 1 is the padding. Positions outside the image count as zero and are skipped:
              // i = 0 with ki = 0 gives row -1.
              const int r = i + ki - 1, q = j + kj - 1;
              if (r < 0 || q < 0 || r >= n || q >= n) continue;
              // Weights are ordered by output channel, input channel, row and column. For o = 1, c
              // = 2, ki = 0, kj = 1 the index is ((1 * 3 + 2) * 3 + 0) * 3 + 1 = 46.
              s += double(w.conv[((o * kIn + c) * 3 + ki) * 3 + kj]) * x[(c * n + r) * n + q];
            }
        s = (s - w.mean[o]) / std::sqrt(double(w.variance[o]) + w.epsilon);
        a[(o * n + i) * n + j] = std::max(s, 0.0);
      }
  std::vector<double> feature(kMid, 0.0);
  for (int o = 0; o < int(kMid); ++o) {
    // Takes the maximum of each 2x2 block and adds it up at once, so the second pooling needs no
    // array of its own.
    for (int i = 0; i < n; i += 2)
      for (int j = 0; j < n; j += 2) {
        double m = a[(o * n + i) * n + j];
        for (int di = 0; di < 2; ++di)
          for (int dj = 0; dj < 2; ++dj) m = std::max(m, a[(o * n + i + di) * n + j + dj]);
        feature[o] += m;
      }
    // This evaluates from left to right, 8 / 2 * 8 / 2 = 16, the number of blocks added.
    feature[o] /= double(n / 2 * n / 2);
  }
  std::vector<double> logits(kClasses);
  // top starts below any score that can occur and ends as the largest. Subtracting it before exp
  // keeps the exponentials at 1 or less, so they cannot overflow, and the common factor cancels in
  // the division.
  double top = -1e300, sum = 0;
  for (int k = 0; k < int(kClasses); ++k) {
    logits[k] = w.fcBias[k];
    for (int o = 0; o < int(kMid); ++o) logits[k] += double(w.fc[k * kMid + o]) * feature[o];
    top = std::max(top, logits[k]);
  }
  // Each score is replaced by its exponential while being summed, so the next loop only has to
  // divide.
  for (double& l : logits) sum += (l = std::exp(l - top));
  for (double& l : logits) l /= sum;
  return logits;
}

TEST(CnnClassifier, LoadsFromAContainerStreamAndMatchesANaiveReference) {
  const Weights w;
  // mkstemp writes the final name into this array, so it cannot be a string constant. Only the
  // name is needed, as the file is opened again by path.
  char path[] = "/tmp/zu_classifier_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    // The objects of this block are destroyed before the file is loaded below, in reverse order,
    // so each encrypting stream goes before the stream it is attached to.
    zu::Container container;
    zu::SharedPtr<zu::MemoryStream> s = container.createStream("classifier", 0);
    // The network is encrypted twice: on its way into the container's stream here, and again with
    // the whole container on its way to the file.
    zu::EncryptedStream model;
    model.attach(s.get(), zu::modelFileKey());
    zu::Net net;
    buildNetwork(net, w);
    net.save(model);
    zu::FileStream file;
    file.open(path, zu::STREAM_MODE_OUTPUT);
    zu::EncryptedStream out;
    out.attach(&file, zu::modelFileKey());
    // The container is saved only after the network has been written into its stream, or the file
    // would lack the model.
    container.save(out);
  }
  zu::Net net;
  net.load(path, "classifier", 0);
  // The file goes away before the first run, so the network has to work from what load read.
  std::remove(path);
  ASSERT_EQ(net.layerCount(), 8u);

  zu::TensorPool pool;
  // Kept so that the last line can restore the thread count for later tests in the same process.
  const int before = zu::getThreadCount();
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<float> x = zutest::noise(kIn * kSize * kSize, seed);
    const std::vector<double> ref = reference(w, x);
    std::vector<std::vector<float>> results;
    for (int threads : {1, 4}) {
      zu::setThreadCount(threads);
      zu::TensorVector src, dst;
      src.pushBack(pool.take());
      src[0]->reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, kSize, kSize, kIn, 1));
      std::memcpy(src[0]->data(), x.data(), x.size() * 4);
      // dst goes in empty and comes back with one tensor for the one name asked for.
      net.forward(src, dst, {"prob"});
      ASSERT_EQ(dst.size(), 1u);
      EXPECT_EQ(zutest::shapeOf(dst[0]->layout()), (std::vector<uint32_t>{1, kClasses, 1, 1}));
      results.push_back(zutest::floatsOf(*dst[0]));
    }
    ASSERT_EQ(results[0].size(), kClasses);
    // Only the single-thread result is held against the reference. The check below requires the
    // four-thread result to match it bit for bit, so the tolerance covers both.
    for (uint32_t k = 0; k < kClasses; ++k) EXPECT_NEAR(results[0][k], ref[k], kTolerance) << k;
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), kClasses * 4), 0);
  }
  zu::setThreadCount(before);
}

}  // namespace
