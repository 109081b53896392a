/*
 * Loads deconvolution layers from records and checks their refusals, their results and their saved
 * bytes. The deconv helper fills a ConvRecord, convRecord turns it into bytes, and loadRecord or
 * loadFailure feeds those bytes to the loader. Layers that load are run through a LayerRig, and
 * most of their results are compared with naiveDeconv, a direct double-precision sum over the same
 * record. The size tests cover both moments at which a tensor can turn out too large: at load,
 * from the sizes in the record, and at forward, from a larger input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zu_cnn/zu_deconv_layer.h"
#include "zu_cnn/zu_test_conv.h"
#include "zu_core/zu_thread.h"

namespace {

using zutest::Bytes;
using zutest::ConvRecord;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::thrown;

constexpr uint64_t kDeconvId = zu::kDeconvolutionLayerTypeId;

// Builds a record with a square kernel and equal stride and pad on both axes. Weights come from
// the given seed and biases from seed + 1, so a case is reproducible. The weight count ignores the
// group: 4 channels, 6 outputs and kernel 3 give 216 values whatever the group is, and naiveDeconv
// splits them accordingly.
ConvRecord deconv(uint32_t channels, uint32_t height, uint32_t width, uint32_t outputs,
                  int32_t kernel, int32_t stride, int32_t pad, int32_t group = 1,
                  uint32_t flags = 0x12, uint32_t seed = 1) {
  ConvRecord r;
  r.channels = channels;
  r.height = height;
  r.width = width;
  r.outputChannels = outputs;
  r.kernelH = r.kernelW = kernel;
  r.strideH = r.strideW = stride;
  r.padH = r.padW = pad;
  r.group = group;
  r.flags = flags;
  // A negative kernel counts as 0 here; converted to unsigned directly it would become a huge
  // extent.
  const uint32_t k = uint32_t(std::max(kernel, 0));
  // The remainder keeps records with extreme sizes small. Kernel 129 with 4 channels and 4 outputs
  // asks for 266256 values and gets 66256, which suffices because that case expects the kernel's
  // range error.
  r.weights = zutest::noise(channels * outputs * k * k % 100000, seed);
  r.bias = zutest::noise(outputs, seed + 1);
  return r;
}

// The transposed convolution in double precision: every input value spreads its kernel over
// the output, pad rows and columns cut off on each side.
std::vector<double> naiveDeconv(const ConvRecord& r, uint32_t batch, const std::vector<float>& x,
                                int32_t& outH, int32_t& outW) {
  // A negative pad adds rows instead of cutting them. Height 4 with kernel 2, stride 2 and pad -1
  // gives 2 + 3 * 2 + 2 = 10.
  outH = r.kernelH + (int32_t(r.height) - 1) * r.strideH - 2 * r.padH;
  outW = r.kernelW + (int32_t(r.width) - 1) * r.strideW - 2 * r.padW;
  const int32_t cinGroup = int32_t(r.channels) / r.group;
  const int32_t coutGroup = int32_t(r.outputChannels) / r.group;
  const int32_t kk = r.kernelH * r.kernelW;
  // Each group starts at its share of the stored weights, which can be more than the group reads.
  // With 4 channels, 6 outputs, kernel 3 and 2 groups the blocks hold 108 values, and 2 * 3 * 9 =
  // 54 of them are used.
  const size_t block = r.weights.size() / size_t(r.group);
  const size_t plane = size_t(outH) * size_t(outW);
  std::vector<double> y(batch * r.outputChannels * plane, 0.0);
  for (uint32_t b = 0; b < batch; ++b)
    for (int32_t ci = 0; ci < int32_t(r.channels); ++ci) {
      const int32_t g = ci / cinGroup;
      for (int32_t iy = 0; iy < int32_t(r.height); ++iy)
        for (int32_t ix = 0; ix < int32_t(r.width); ++ix) {
          const double xv = x[((b * r.channels + ci) * r.height + iy) * r.width + ix];
          for (int32_t co = 0; co < coutGroup; ++co)
            for (int32_t ky = 0; ky < r.kernelH; ++ky)
              for (int32_t kx = 0; kx < r.kernelW; ++kx) {
                const int32_t oy = iy * r.strideH - r.padH + ky;
                const int32_t ox = ix * r.strideW - r.padW + kx;
                // Kernel taps in the cut-off pad area are dropped. With pad -1 the opposite
                // happens: on a height of 4 the taps reach rows 1 to 8 of 10, so rows 0 and 9 get
                // nothing but the bias.
                if (oy < 0 || ox < 0 || oy >= outH || ox >= outW) continue;
                // Inside a group the weights run by input channel, then output channel, then
                // kernel row and column, so the output channel is the inner of the two channel
                // indices.
                const size_t row = size_t(ci - g * cinGroup) * size_t(coutGroup * kk);
                const double wv =
                    r.weights[g * block + row + size_t(co) * kk + size_t(ky) * r.kernelW + kx];
                const uint32_t c = uint32_t(g * coutGroup + co);
                y[(b * r.outputChannels + c) * plane + size_t(oy) * outW + ox] += xv * wv;
              }
        }
    }
  // Bit 0x10 of the flags switches the bias on. A record without it still carries bias values in
  // this struct, and they must not be added.
  const bool bias = (r.flags & 0x10) != 0;
  for (size_t i = 0; i < y.size(); ++i) {
    // Dividing by the plane size counts planes across the batch; the remainder takes the batch
    // out. With 2 outputs, plane 3 is channel 1 of image 1.
    const size_t c = (i / plane) % r.outputChannels;
    // The sum is narrowed to float before the bias is added, so the activation gets a
    // single-precision value although the sum was built in double.
    y[i] = zutest::activate(float(float(y[i]) + (bias ? r.bias[c] : 0.0f)), r.flags, r.param);
  }
  return y;
}

TEST(DeconvolutionLayer, RecordChecksRefuseBadParameters) {
  struct Case {
    const char* what;
    ConvRecord r;
    uint32_t code;
    const char* message;
  };
  // Applies one change to a valid 4-channel, 4 x 4 record and builds it again, so that weights and
  // biases are sized for the changed numbers. The rebuild reads kernelH, strideH and padH for both
  // axes; a change made to a width member of these would be lost.
  auto rec = [](auto change) {
    ConvRecord r = deconv(4, 4, 4, 4, 2, 2, 0);
    change(r);
    return deconv(r.channels, r.height, r.width, r.outputChannels, r.kernelH, r.strideH, r.padH,
                  r.group, r.flags);
  };
  const uint32_t range = zu::ZU_STATUS_OUT_OF_RANGE;
  // The other numbers of a case are picked so that the named rule is the one that fails. Group 3
  // comes with 6 outputs, which it divides, so the refusal must come from the 4 inputs; group 4
  // divides the inputs and leaves 6 outputs to fail. Pad -1 on 3 x 3 leaves 3 - 2 = 1 row for a
  // kernel of 2.
  const Case cases[] = {
      {"no outputs", rec([](ConvRecord& r) { r.outputChannels = 0; }), range,
       "Invalid: output_channels (0) is out of range."},
      {"kernel", rec([](ConvRecord& r) { r.kernelH = 129; }), range,
       "Invalid tensor layout: kernel_h (129) is out of range."},
      {"stride", rec([](ConvRecord& r) { r.strideH = 0; }), range,
       "Invalid: stride_h (0) is out of range."},
      {"valid padding is no mode here", rec([](ConvRecord& r) { r.padH = -2; }), range,
       "Invalid: pad_h (-2) is out of range."},
      {"group 0", rec([](ConvRecord& r) { r.group = 0; }), range,
       "Invalid: group (0) is out of range."},
      {"group 129", rec([](ConvRecord& r) { r.group = 129; }), range,
       "Invalid: group (129) is out of range."},
      {"kernel over the padded height", rec([](ConvRecord& r) { r.height = 2; r.kernelH = 3; }),
       range, "Source tensor height with padding (2) is less than kernel_h size (3)"},
      {"pad -1 on 3x3", rec([](ConvRecord& r) { r.height = r.width = 3; r.padH = -1; }), range,
       "Source tensor height with padding (1) is less than kernel_h size (2)"},
      {"kernel over the padded width", rec([](ConvRecord& r) { r.width = 2; r.kernelH = 3; }),
       range, "Source tensor width with padding (2) is less than kernel_w size (3)"},
      {"stride over the padded height",
       rec([](ConvRecord& r) { r.height = r.width = 2; r.kernelH = 1; r.strideH = 3; }), range,
       "Source tensor height with padding (2) is less than stride_h (3)"},
      {"group not dividing the inputs",
       rec([](ConvRecord& r) { r.group = 3; r.outputChannels = 6; }), range,
       "Invalid: group (3) is out of range."},
      {"outputs by groups", rec([](ConvRecord& r) { r.group = 4; r.outputChannels = 6; }), range,
       "Cannot divide channels (6) to groups (4)"},
      {"activation 0", rec([](ConvRecord& r) { r.flags = 0x10; }), zu::ZU_STATUS_UNSUPPORTED,
       "Activation (0) is not supported"},
  };
  for (const Case& c : cases) {
    zu::Exception e = zutest::loadFailure(zutest::convRecord(kDeconvId, c.r));
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
  }
  // The sizes are valid here, so the refusal comes from the type, which deconv leaves at its
  // default and this test overrides.
  ConvRecord fixed = deconv(2, 3, 3, 2, 2, 2, 0);
  fixed.type = 0x03;
  EXPECT_EQ(zutest::loadFailure(zutest::convRecord(kDeconvId, fixed)).code(),
            zu::ZU_STATUS_UNSUPPORTED);
}

// The expected extents are written by hand as well as computed by naiveDeconv, so a mistake in the
// size formula would show up in the shape check. For kernel 4, stride 2 and pad 1 on 5 x 5 they
// are 4 + 4 * 2 - 2 = 10.
TEST(DeconvolutionLayer, MatchesANaiveTransposedConvolution) {
  struct Case {
    const char* what;
    uint32_t batch;
    ConvRecord r;
    uint32_t outH, outW;
  };
  // The activation parameter is not an argument of deconv, so the two cases that need one set it
  // afterwards.
  ConvRecord leaky = deconv(3, 3, 3, 2, 3, 2, 1, 1, 0x11, 7);
  leaky.param = 0.2f;
  ConvRecord elu = deconv(2, 3, 4, 3, 3, 1, 0, 1, 0x13, 8);
  elu.param = 0.75f;
  const Case cases[] = {
      {"2x2 stride 2 on 3x4", 1, deconv(2, 3, 4, 3, 2, 2, 0, 1, 0x12, 2), 6, 8},
      {"kernel 4 stride 2 pad 1 on 5x5", 2, deconv(3, 5, 5, 2, 4, 2, 1, 1, 0x12, 3), 10, 10},
      {"pad -1 on 4x4", 1, deconv(2, 4, 4, 2, 2, 2, -1, 1, 0x02, 4), 10, 10},
      {"kernel 1 stride 2", 1, deconv(2, 3, 3, 2, 1, 2, 0, 1, 0x12, 5), 5, 5},
      {"groups", 2, deconv(4, 3, 3, 6, 3, 2, 0, 2, 0x12, 6), 7, 7},
      {"leaky ReLU", 1, leaky, 5, 5},
      {"ELU", 1, elu, 5, 6},
  };
  for (const Case& c : cases) {
    zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kDeconvId, c.r));
    // The expected height serves as the seed, which gives a case the same input on every run.
    const std::vector<float> x =
        zutest::noise(c.batch * c.r.channels * c.r.height * c.r.width, c.outH);
    LayerRig rig;
    zu::TensorVector out =
        rig.run(*layer, {rig.tensor({c.batch, c.r.channels, c.r.height, c.r.width}, x)});
    int32_t outH, outW;
    const std::vector<double> want = naiveDeconv(c.r, c.batch, x, outH, outW);
    EXPECT_EQ(zutest::shapeOf(out[0]->layout()),
              (std::vector<uint32_t>{c.batch, c.r.outputChannels, c.outH, c.outW}))
        << c.what;
    // expectNear does not get the case name; the trace adds it to a failure reported from inside.
    SCOPED_TRACE(c.what);
    zutest::expectNear(floatsOf(*out[0]), want);
  }
}

// With a stride above the kernel some outputs receive no input at all. The extent is 1 + 1 * 2 =
// 3, the four inputs doubled by the weight land on the corners, and the five positions between
// them must be 0.
TEST(DeconvolutionLayer, AKernelOneStrideTwoLayerRuns) {
  ConvRecord r = deconv(1, 2, 2, 1, 1, 2, 0, 1, 0x02);
  r.weights = {2.0f};
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kDeconvId, r));
  EXPECT_GE(dynamic_cast<const zu::DeconvolutionLayer&>(*layer).operationCount(), 1u);
  LayerRig rig;
  zu::TensorVector out = rig.run(*layer, {rig.tensor({1, 1, 2, 2}, {1, 2, 3, 4})});
  EXPECT_EQ(floatsOf(*out[0]), (std::vector<float>{2, 0, 4, 0, 0, 0, 6, 0, 8}));
}

TEST(DeconvolutionLayer, RefusesInputsItWasNotLoadedFor) {
  zu::SharedPtr<zu::ILayer> layer =
      zutest::loadRecord(zutest::convRecord(kDeconvId, deconv(2, 4, 4, 2, 2, 2, -1)));
  LayerRig rig;
  // The layer was loaded for 2 channels. Height and width match, so the depth of 3 is what gets
  // refused.
  zu::Exception depth = thrown([&] { rig.run(*layer, {rig.ramp({1, 3, 4, 4})}); });
  EXPECT_EQ(depth.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(depth.message(), "Invalid Layouts of input tensors.");
  zu::PoolPtr<zu::Tensor> fixed = rig.pool.take();
  // The shape equals the loaded one, which leaves the element type as the reason for the refusal.
  fixed->reuse(zutest::floatLayout({1, 2, 4, 4}, zu::TENSOR_FIXED_32));
  fixed->setZero();
  EXPECT_EQ(thrown([&] { rig.run(*layer, {fixed}); }).code(), zu::ZU_STATUS_UNSUPPORTED);
  // A new input too small for the kernel with pad -1 is refused; the layouts stay.
  zu::Exception small = thrown([&] { rig.run(*layer, {rig.ramp({1, 2, 3, 3})}); });
  EXPECT_STREQ(small.message(),
               "Source tensor height with padding (1) is less than kernel_h size (2)");
  // 10 is the extent of the loaded 4 x 4 input, 2 + 3 * 2 + 2. A refused input must not leave its
  // own sizes in the layer.
  EXPECT_EQ(zutest::shapeOf(layer->dstLayout()), (std::vector<uint32_t>{1, 2, 10, 10}));
  // A default-constructed layer has had no record loaded, and forward has to refuse it instead of
  // running without weights.
  zu::DeconvolutionLayer empty;
  EXPECT_EQ(thrown([&] { rig.run(empty, {rig.ramp({1, 2, 4, 4})}); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
}

// Weights of 4096 x 1048577 values (a 32-bit product names 4096, which the record holds), an
// output of 2 x 4034 x 4034 floats (124 MiB) and a column matrix of 64 x 3 x 3 rows of
// 256 x 256 (144 MiB) are refused at load.
TEST(DeconvolutionLayer, OversizedRecordsAreRefusedAtLoad) {
  struct Case {
    const char* what;
    ConvRecord r;
    uint32_t weights;
    uint32_t code;
  };
  // The output extent in the second case is 2 + 63 * 64 = 4034. The weights given to the second
  // and third cases are complete (2 * 2 * 2 = 8 and 64 * 3 * 3 = 576), so those two fail for the
  // size of a tensor and not for a short record.
  const Case cases[] = {
      {"4096 x 1048577 weights", deconv(1048577, 1, 1, 4096, 1, 1, 0), 4096,
       zu::ZU_STATUS_READ_ERROR},
      {"an output of 124 MiB", deconv(1, 64, 64, 2, 2, 64, 0), 8, zu::ZU_STATUS_OUT_OF_RANGE},
      {"a column matrix of 144 MiB", deconv(1, 256, 256, 64, 3, 1, 0), 576,
       zu::ZU_STATUS_OUT_OF_RANGE},
  };
  // The case is copied because its weights are replaced by a list of the stated length.
  for (Case c : cases) {
    c.r.weights = zutest::noise(c.weights, 3);
    const zu::Exception e = zutest::loadFailure(zutest::convRecord(kDeconvId, c.r));
    EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.message();
  }
}

// Inputs that would make those tensors are refused before anything is allocated; inputs of
// the loaded size still run.
TEST(DeconvolutionLayer, InputsThatWouldMakeOversizedTensorsAreRefused) {
  LayerRig rig;
  const ConvRecord wideOut = deconv(1, 8, 8, 2, 2, 8, 0);        // 512 x 512 in: 2 x 4090^2
  const ConvRecord deepColumns = deconv(1, 8, 8, 64, 3, 1, 0);   // 256 x 256 in: 144 MiB
  // Both records load, since their 8 x 8 input is small (outputs of 58 x 58 and 10 x 10). The
  // larger input appears first at forward, so the limits must be checked there again.
  for (const ConvRecord& r : {wideOut, deepColumns}) {
    zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kDeconvId, r));
    const uint32_t side = r.outputChannels == 2 ? 512 : 256;
    zu::TensorVector src, dst;
    src.pushBack(rig.ramp({1, 1, side, side}));
    // A fresh pool tensor without a layout serves as the output. If it is still uninitialized
    // after the refusal, forward threw before giving it a size. Forward is called directly because
    // the output has to stay within reach.
    dst.pushBack(rig.pool.take());
    const zu::Exception e = thrown([&] { layer->forward(src, dst); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE) << r.outputChannels << ": " << e.message();
    EXPECT_FALSE(dst[0]->isInitialized());
    // The same layer runs next at its loaded size, which shows that the refused input left no
    // broken state behind.
    const std::vector<float> x = zutest::noise(64, 7);
    int32_t outH, outW;
    zutest::expectNear(floatsOf(*rig.run(*layer, {rig.tensor({1, 1, 8, 8}, x)})[0]),
                       naiveDeconv(r, 1, x, outH, outW));
  }
}

TEST(DeconvolutionLayer, RecordRoundTripsAndResultsDoNotDependOnThreads) {
  ConvRecord r = deconv(4, 6, 6, 4, 4, 2, 1, 2, 0x11, 9);
  r.param = 0.1f;
  const Bytes rec = zutest::convRecord(kDeconvId, r);
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(rec);
  EXPECT_EQ(zutest::recordOf(*layer), rec);
  zutest::roundTrip(*layer);
  // The thread count outlives the test, so it is read here and set again at the end for the tests
  // that follow.
  const int before = zu::getThreadCount();
  const std::vector<float> x = zutest::noise(2 * 4 * 6 * 6, 11);
  std::vector<std::vector<float>> results;
  for (int threads : {1, 4}) {
    zu::setThreadCount(threads);
    LayerRig rig;
    results.push_back(floatsOf(*rig.run(*layer, {rig.tensor({2, 4, 6, 6}, x)})[0]));
  }
  // Exact equality is intended: splitting the work among 4 threads may not change the order in
  // which floats are summed, or rounding would differ.
  EXPECT_EQ(results[0], results[1]);
  zu::setThreadCount(before);
}

}  // namespace
