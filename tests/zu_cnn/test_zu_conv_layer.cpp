/*
 * Tests the convolution layer by loading it from byte records built in the tests and comparing its
 * output with a slow reference, naiveConv, that computes sums in double precision. A ConvRecord
 * describes the layer; withWeights fills in its weights and bias, convRecord turns it into bytes,
 * and LayerRig runs the loaded layer. Other tests check that bad, cut or oversized records and
 * inputs are refused with a given code, and that results stay identical between the plain and NEON
 * kernels and between thread counts. The thread count and the NEON setting are global, so tests
 * that change them put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_conv_layer.h"
#include "zu_cnn/zu_test_conv.h"
#include "zu_core/zu_simd.h"
#include "zu_core/zu_thread.h"

namespace {

using zutest::Bytes;
using zutest::ConvRecord;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::thrown;

constexpr uint64_t kConvId = zu::kConvolutionLayerTypeId;

// Output extent and leading pad of one axis, from the padding rules written out here.
void axisGeometry(int32_t in, int32_t kernel, int32_t pad, int32_t stride, int32_t& out,
                  int32_t& before) {
  // Pad -1 means same padding and -2 valid padding; other values are taken as an explicit count on
  // both sides.
  if (pad == -1) {
    out = (in + stride - 1) / stride;
    // The total is held at zero when the stride skips past the kernel, then halved rounding down,
    // so an odd cell goes to the far side. Input 6, kernel 4, stride 1: 6 outputs need 5 + 4 - 6 =
    // 3 cells, and 1 of them leads.
    before = std::max(0, (out - 1) * stride + kernel - in) / 2;
  } else if (pad == -2) {
    // Division truncates, so input cells left over after the last full window are dropped: 7 with
    // kernel 3 and stride 2 gives 3 outputs.
    out = (in - kernel) / stride + 1;
    before = 0;
  } else {
    out = (in + 2 * pad - kernel) / stride + 1;
    before = pad;
  }
}

// A convolution of a [batch, C, H, W] input in double precision.
std::vector<double> naiveConv(const ConvRecord& r, uint32_t batch, const std::vector<float>& x,
                              int32_t& outH, int32_t& outW) {
  int32_t padTop, padLeft;
  axisGeometry(int32_t(r.height), r.kernelH, r.padH, r.strideH, outH, padTop);
  axisGeometry(int32_t(r.width), r.kernelW, r.padW, r.strideW, outW, padLeft);
  // Channels and outputs are cut into equal consecutive blocks, and an output sees only the inputs
  // of its own block. With 4 channels, 6 outputs and 2 groups, the blocks are 2 inputs and 3
  // outputs, so output 4 is in group 1 and reads channels 2 and 3.
  const int32_t cinGroup = int32_t(r.channels) / r.group;
  const int32_t coutGroup = int32_t(r.outputChannels) / r.group;
  // Bit 0x10 of the flags says whether the record carries a bias; without it r.bias is not read at
  // all.
  const bool bias = (r.flags & 0x10) != 0;
  std::vector<double> y;
  // The loop order is also the order of the results: values are appended by batch, output channel,
  // row and column, which matches the layer's flat output.
  for (uint32_t b = 0; b < batch; ++b)
    for (int32_t co = 0; co < int32_t(r.outputChannels); ++co)
      for (int32_t oy = 0; oy < outH; ++oy)
        for (int32_t ox = 0; ox < outW; ++ox) {
          double sum = bias ? r.bias[co] : 0.0;
          const int32_t g = co / coutGroup;
          for (int32_t ci = 0; ci < cinGroup; ++ci)
            for (int32_t ky = 0; ky < r.kernelH; ++ky)
              for (int32_t kx = 0; kx < r.kernelW; ++kx) {
                const int32_t iy = oy * r.strideH - padTop + ky;
                const int32_t ix = ox * r.strideW - padLeft + kx;
                // Taps over the padding count as zero. The check has to come before the index
                // below, where a negative coordinate would be converted to unsigned and wrap.
                if (iy < 0 || ix < 0 || iy >= int32_t(r.height) || ix >= int32_t(r.width))
                  continue;
                const int32_t c = g * cinGroup + ci;
                const double xv = x[((b * r.channels + c) * r.height + iy) * r.width + ix];
                // Weights are stored by output, then by input within the group, then by kernel row
                // and column. The input index is therefore `ci`, not the absolute channel `c` used
                // for the image.
                const double wv =
                    r.weights[((co * cinGroup + ci) * r.kernelH + ky) * r.kernelW + kx];
                sum += xv * wv;
              }
          // The sum is narrowed to float before the activation, so only the summing itself has the
          // extra precision.
          y.push_back(zutest::activate(float(sum), r.flags, r.param));
        }
  return y;
}

ConvRecord withWeights(ConvRecord r, uint32_t seed) {
  // The refusal table also passes records with group 0 or bad kernel sizes through here. Raising
  // the group to at least 1 avoids a division by zero, and raising the kernel sides to at least 0
  // keeps the size from going negative.
  const uint32_t perOutput = (r.channels / uint32_t(std::max(r.group, 1))) *
                             uint32_t(std::max(r.kernelH, 0) * std::max(r.kernelW, 0));
  // The remainder keeps deliberately huge records cheap to build. A valid record gets its full set
  // of weights only while the product is below 100000; the 66-output case needs 66 * 8 * 9 = 4752.
  // Channels, group, outputs and kernel must be final before this call, since they decide the
  // count.
  r.weights = zutest::noise(r.outputChannels * perOutput % 100000, seed);
  r.bias = zutest::noise(r.outputChannels, seed + 1);
  return r;
}

// The record of a table case (any struct with the fields below) with weights from `seed`.
template <typename Case>
ConvRecord recordFor(const Case& c, int32_t group, uint32_t seed) {
  ConvRecord r;
  r.channels = c.channels;
  r.height = c.height;
  r.width = c.width;
  r.outputChannels = c.outputs;
  r.kernelH = c.kernelH;
  r.kernelW = c.kernelW;
  r.padH = c.padH;
  r.padW = c.padW;
  r.strideH = c.strideH;
  r.strideW = c.strideW;
  // Passed separately because the depthwise table has no group field and uses its channel count
  // instead.
  r.group = group;
  r.flags = c.flags;
  r.param = c.param;
  return withWeights(r, seed);
}

TEST(ConvolutionLayer, RecordChecksRefuseBadParameters) {
  struct Case {
    const char* what;
    ConvRecord r;
    uint32_t code;
    const char* message;
  };
  // Starts from a record that would load, 8 channels of 6x6 to 4 outputs with a 3x3 kernel, and
  // applies one change, so the refusal can be traced to the field named in the message. For
  // outputs by groups, two fields change: group 2 divides the 8 inputs but not the 5 outputs.
  auto rec = [](auto change) {
    ConvRecord r;
    r.channels = 8;
    r.height = 6;
    r.width = 6;
    r.outputChannels = 4;
    r.kernelH = r.kernelW = 3;
    change(r);
    return r;
  };
  const uint32_t range = zu::ZU_STATUS_OUT_OF_RANGE;
  const Case cases[] = {
      {"no outputs", rec([](ConvRecord& r) { r.outputChannels = 0; }), range,
       "Invalid: output_channels (0) is out of range."},
      {"too many outputs", rec([](ConvRecord& r) { r.outputChannels = 8193; }), range,
       "Invalid: output_channels (8193) is out of range."},
      {"kernel_h", rec([](ConvRecord& r) { r.kernelH = 129; }), range,
       "Invalid tensor layout: kernel_h (129) is out of range."},
      {"kernel_w", rec([](ConvRecord& r) { r.kernelW = 0; }), range,
       "Invalid tensor layout: kernel_w (0) is out of range."},
      {"stride_h", rec([](ConvRecord& r) { r.strideH = 0; }), range,
       "Invalid: stride_h (0) is out of range."},
      {"stride_w", rec([](ConvRecord& r) { r.strideW = -5; }), range,
       "Invalid: stride_w (-5) is out of range."},
      {"pad_h", rec([](ConvRecord& r) { r.padH = -3; }), range,
       "Invalid: pad_h (-3) is out of range."},
      {"pad_w", rec([](ConvRecord& r) { r.padW = 129; }), range,
       "Invalid: pad_w (129) is out of range."},
      {"group 0", rec([](ConvRecord& r) { r.group = 0; }), range,
       "Invalid: group (0) is out of range."},
      {"group not dividing", rec([](ConvRecord& r) { r.group = 3; }), range,
       "Invalid: group (3) is out of range."},
      {"group over inputs", rec([](ConvRecord& r) { r.group = 16; }), range,
       "Invalid: group (16) is out of range."},
      {"outputs by groups", rec([](ConvRecord& r) { r.group = 2; r.outputChannels = 5; }), range,
       "Cannot divide channels (5) to groups (2)"},
      {"kernel taller", rec([](ConvRecord& r) { r.kernelH = 7; }), range,
       "Invalid: output height out of range (src_size:6, kernel:7, pad:0, stride:1, "
       "dilation:1)."},
      {"kernel wider, valid", rec([](ConvRecord& r) { r.kernelW = 8; r.padW = -2; }), range,
       "Invalid: output width out of range (src_size:6, kernel:8, pad:-2, stride:1, "
       "dilation:1)."},
      {"activation 0", rec([](ConvRecord& r) { r.flags = 0x00; }), zu::ZU_STATUS_UNSUPPORTED,
       "Activation (0) is not supported"},
      {"activation 7", rec([](ConvRecord& r) { r.flags = 0x17; }), zu::ZU_STATUS_UNSUPPORTED,
       "Activation (0) is not supported"},
      {"fixed-point record", rec([](ConvRecord& r) { r.type = 0x03; }),
       zu::ZU_STATUS_UNSUPPORTED,
       "Only 32-bit float elements are supported (data type TENSOR_FIXED_32)."},
  };
  for (const Case& c : cases) {
    zu::Exception e = zutest::loadFailure(zutest::convRecord(kConvId, withWeights(c.r, 1)));
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
  }
  // The parameter constructor runs the same checks.
  zu::Exception e = thrown([] {
    zu::ConvolutionLayer(zu::TensorLayout(zu::TENSOR_FLOAT_32, 6, 6, 8, 1), 5, 3, 3, 0, 0, 1, 1,
                         2, false, 2, 0.0f, {"y"}, {"x"});
  });
  EXPECT_STREQ(e.message(), "Cannot divide channels (5) to groups (2)");
}

// The expected extents are written by hand in the table, so an error shared by the layer and
// axisGeometry would still be noticed. In "same, even kernel" the width 5 with kernel 2 and stride
// 2 gives 3 outputs and one cell of padding, which falls entirely on the right.
TEST(ConvolutionLayer, MatchesANaiveConvolution) {
  struct Case {
    const char* what;
    uint32_t batch, channels, height, width, outputs;
    int32_t kernelH, kernelW, padH, padW, strideH, strideW, group;
    uint32_t flags;
    float param;
    uint32_t outH, outW;
  };
  const Case cases[] = {
      {"3x3 pad 1", 1, 3, 6, 5, 4, 3, 3, 1, 1, 1, 1, 1, 0x12, 0.0f, 6, 5},
      {"same, stride 2", 1, 2, 7, 7, 3, 3, 3, -1, -1, 2, 2, 1, 0x02, 0.0f, 4, 4},
      {"valid, stride 2", 1, 2, 7, 7, 3, 3, 3, -2, -2, 2, 2, 1, 0x12, 0.0f, 3, 3},
      {"same, even kernel", 1, 2, 6, 5, 2, 4, 2, -1, -1, 1, 2, 1, 0x12, 0.0f, 6, 3},
      {"1x1, ReLU", 2, 4, 4, 4, 8, 1, 1, 0, 0, 1, 1, 1, 0x11, 0.0f, 4, 4},
      {"leaky ReLU", 1, 3, 5, 5, 2, 3, 3, 1, 1, 1, 1, 1, 0x11, 0.125f, 5, 5},
      {"ELU", 1, 3, 5, 5, 2, 3, 3, 0, 0, 1, 1, 1, 0x13, 0.5f, 3, 3},
      {"groups", 2, 4, 5, 6, 6, 3, 3, 1, 1, 1, 1, 2, 0x12, 0.0f, 5, 6},
      {"depthwise", 1, 4, 5, 5, 4, 3, 3, 1, 1, 2, 2, 4, 0x12, 0.0f, 3, 3},
      {"66 channels", 1, 8, 12, 12, 66, 3, 3, 1, 1, 1, 1, 1, 0x12, 0.0f, 12, 12},
      // 1x1 with stride 1 and no padding multiplies the input itself.
      {"1x1 same", 2, 5, 3, 7, 4, 1, 1, -1, -1, 1, 1, 1, 0x12, 0.0f, 3, 7},
      {"1x1 groups", 1, 6, 4, 5, 4, 1, 1, 0, 0, 1, 1, 2, 0x11, 0.0f, 4, 5},
      {"1x1 pad 1", 1, 3, 3, 4, 2, 1, 1, 1, 1, 1, 1, 1, 0x12, 0.0f, 5, 6},
      {"1x1 stride 2", 1, 3, 5, 6, 2, 1, 1, 0, 0, 2, 2, 1, 0x12, 0.0f, 3, 3},
  };
  // Moves on with each use, so cases get different data while a failing case can be repeated.
  uint32_t seed = 10;
  for (const Case& c : cases) {
    const ConvRecord r = recordFor(c, c.group, seed++);
    zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kConvId, r));
    const std::vector<float> x =
        zutest::noise(c.batch * c.channels * c.height * c.width, seed++);
    LayerRig rig;
    zu::TensorVector out =
        rig.run(*layer, {rig.tensor({c.batch, c.channels, c.height, c.width}, x)});
    int32_t outH, outW;
    // Also fills outH and outW, which are checked against the table below before the values are
    // compared.
    const std::vector<double> want = naiveConv(r, c.batch, x, outH, outW);
    EXPECT_EQ(zutest::shapeOf(out[0]->layout()),
              (std::vector<uint32_t>{c.batch, c.outputs, c.outH, c.outW}))
        << c.what;
    EXPECT_EQ(outH, int32_t(c.outH)) << c.what;
    // Adds the case name to failures reported from inside expectNear, which does not know the
    // case.
    SCOPED_TRACE(c.what);
    zutest::expectNear(floatsOf(*out[0]), want);
  }
}

// Restores the NEON switch when a test ends.
struct SimdSwitch {
  // Member initializers run before the constructor body, so this holds the setting from before
  // zuSimd_Detect is called. The destructor puts it back even when the test leaves early through
  // an exception.
  int saved = zuSimd_GetEnabled();
  SimdSwitch() { zuSimd_Detect(); }
  ~SimdSwitch() { zuSimd_SetEnabled(saved); }
};

// Depthwise convolutions (one input channel per group) take the direct kernel: the table
// covers both strides, explicit, same and valid padding, padding wider than the image, kernels
// other than 3x3, two outputs per input channel, a batch of two, every activation and widths
// on either side of the kernel's blocks of outputs. The plain and the NEON kernel (where the
// build has one) must match the reference, and each other bit for bit.
TEST(ConvolutionLayer, DepthwiseMatchesANaiveConvolutionWithAndWithoutNeon) {
  struct Case {
    const char* what;
    uint32_t batch, channels, height, width, outputs;
    int32_t kernelH, kernelW, padH, padW, strideH, strideW;
    uint32_t flags;
    float param;
  };
  const Case cases[] = {
      {"3x3 pad 1", 1, 7, 9, 11, 7, 3, 3, 1, 1, 1, 1, 0x12, 0.0f},
      {"3x3 pad 1, stride 2, ReLU", 1, 5, 13, 10, 5, 3, 3, 1, 1, 2, 2, 0x11, 0.0f},
      {"3x3 same, stride 2, odd", 1, 3, 7, 7, 3, 3, 3, -1, -1, 2, 2, 0x12, 0.0f},
      {"3x3 valid, no bias", 1, 3, 6, 17, 3, 3, 3, -2, -2, 1, 1, 0x01, 0.0f},
      {"5x5 pad 2, leaky ReLU", 1, 4, 12, 9, 4, 5, 5, 2, 2, 1, 1, 0x11, 0.125f},
      {"3x5, strides 1 and 2, ELU", 1, 3, 8, 19, 3, 3, 5, 1, 2, 1, 2, 0x13, 0.5f},
      {"two outputs per channel", 1, 3, 6, 6, 6, 3, 3, 1, 1, 1, 1, 0x12, 0.0f},
      {"batch of two, 1x1, stride 2", 2, 4, 5, 9, 4, 1, 1, 0, 0, 2, 2, 0x12, 0.0f},
      {"pad wider than the image", 1, 2, 2, 2, 2, 3, 3, 2, 2, 1, 1, 0x12, 0.0f},
      {"40 wide, stride 2", 1, 8, 21, 40, 8, 3, 3, 1, 1, 2, 2, 0x12, 0.0f},
      {"33 wide, stride 1", 2, 3, 5, 33, 3, 3, 3, 1, 1, 1, 1, 0x11, 0.0f},
      {"7x7, stride 3", 1, 2, 16, 23, 2, 7, 7, 3, 3, 3, 3, 0x12, 0.0f},
      {"3x3 pad 0, one row", 1, 2, 3, 12, 2, 3, 3, 0, 0, 1, 1, 0x12, 0.0f},
  };
  SimdSwitch simd;
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One group per input channel makes the convolution depthwise. The case with 3 channels and 6
    // outputs then has two outputs reading each channel, with separate weights.
    const ConvRecord r = recordFor(c, int32_t(c.channels), seed++);
    zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kConvId, r));
    const std::vector<float> x =
        zutest::noise(c.batch * c.channels * c.height * c.width, seed++);
    int32_t outH, outW;
    // Computed once per case, outside the kernel loop, because the reference does not depend on
    // the switch.
    const std::vector<double> want = naiveConv(r, c.batch, x, outH, outW);
    std::vector<std::vector<float>> results;
    // The plain kernel runs with 0 and the NEON kernel with 3. Where NEON is not available the
    // second pass is skipped, leaving the comparison with the reference as the only check.
    for (int neon : {0, 3}) {
      if (neon != 0 && !zuSimd_IsAvailable()) continue;
      zuSimd_SetEnabled(neon);
      LayerRig rig;
      zu::TensorVector out =
          rig.run(*layer, {rig.tensor({c.batch, c.channels, c.height, c.width}, x)});
      EXPECT_EQ(zutest::shapeOf(out[0]->layout()),
                (std::vector<uint32_t>{c.batch, c.outputs, uint32_t(outH), uint32_t(outW)}));
      results.push_back(floatsOf(*out[0]));
      zutest::expectNear(results.back(), want);
    }
    // Both results exist only when NEON ran. They are compared for equality, while expectNear
    // above tolerates small differences; a change in the order of additions in one kernel could
    // pass there and fail here.
    if (results.size() == 2) {
      EXPECT_EQ(results[0], results[1]) << "plain and NEON differ";
    }
  }
}

// The direct kernel computes each plane alone, so the split into tasks leaves the result
// unchanged.
TEST(ConvolutionLayer, DepthwiseGivesTheSameResultWithOneAndFourThreads) {
  // The thread count is global, so it is saved here and put back at the end for the tests that
  // follow.
  const int before = zu::getThreadCount();
  ConvRecord r;
  r.channels = r.outputChannels = 64;
  r.group = 64;
  r.height = r.width = 30;
  r.kernelH = r.kernelW = 3;
  r.padH = r.padW = 1;
  r.flags = 0x11;
  r = withWeights(r, 9);
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kConvId, r));
  // With a single task both runs would do the same work and the comparison would prove nothing.
  // The cast to a reference throws if the record loaded as another type.
  EXPECT_GT(dynamic_cast<const zu::ConvolutionLayer&>(*layer).taskCount(), 1u);
  const std::vector<float> x = zutest::noise(64 * 30 * 30, 2);
  std::vector<std::vector<float>> results;
  for (int threads : {1, 4}) {
    zu::setThreadCount(threads);
    LayerRig rig;
    results.push_back(floatsOf(*rig.run(*layer, {rig.tensor({1, 64, 30, 30}, x)})[0]));
  }
  EXPECT_EQ(results[0], results[1]);
  zu::setThreadCount(before);
}

// A pad of 1 keeps the 8x8 size under the 3x3 kernel, and the flags ask for a bias and no
// activation. Callers may change height and width afterwards, since the weight count does not
// depend on them, but after changing the group they must call withWeights again.
ConvRecord threeByThree(uint32_t channels, uint32_t outputs) {
  ConvRecord r;
  r.channels = channels;
  r.height = r.width = 8;
  r.outputChannels = outputs;
  r.kernelH = r.kernelW = 3;
  r.padH = r.padW = 1;
  r.flags = 0x12;
  return withWeights(r, 3);
}

TEST(ConvolutionLayer, RefusesInputsItWasNotLoadedFor) {
  zu::SharedPtr<zu::ILayer> layer =
      zutest::loadRecord(zutest::convRecord(kConvId, threeByThree(2, 3)));
  LayerRig rig;
  zu::Exception depth = thrown([&] { rig.run(*layer, {rig.ramp({1, 3, 8, 8})}); });
  EXPECT_EQ(depth.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(depth.message(), "Invalid Layouts of input tensors.");
  // Three axes instead of four: the right channel count does not make up for a missing axis.
  zu::Exception axes = thrown([&] { rig.run(*layer, {rig.ramp({1, 2, 8})}); });
  EXPECT_EQ(axes.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  zu::PoolPtr<zu::Tensor> fixed = rig.pool.take();
  // The shape is the one the layer was loaded for, so only the element type can cause the refusal.
  fixed->reuse(zutest::floatLayout({1, 2, 8, 8}, zu::TENSOR_FIXED_32));
  fixed->setZero();
  EXPECT_EQ(thrown([&] { rig.run(*layer, {fixed}); }).code(), zu::ZU_STATUS_UNSUPPORTED);
  // A 3x3 kernel without padding on a 2x2 input: refused before any layout is built.
  ConvRecord valid = threeByThree(2, 3);
  valid.padH = valid.padW = 0;
  zu::SharedPtr<zu::ILayer> unpadded = zutest::loadRecord(zutest::convRecord(kConvId, valid));
  zu::Exception small = thrown([&] { rig.run(*unpadded, {rig.ramp({1, 2, 2, 2})}); });
  EXPECT_EQ(small.code(), zu::ZU_STATUS_OUT_OF_RANGE);
  EXPECT_STREQ(small.message(),
               "Invalid: output height out of range (src_size:2, kernel:3, pad:0, stride:1, "
               "dilation:1).");
  // The refused 2x2 input must leave the stored layout alone: it still describes the loaded 8x8
  // input, for which 8 - 3 + 1 = 6.
  EXPECT_EQ(zutest::shapeOf(unpadded->dstLayout()), (std::vector<uint32_t>{1, 3, 6, 6}));
  // A default-constructed layer has had no parameters or weights loaded and must refuse to run.
  zu::ConvolutionLayer empty;
  EXPECT_EQ(thrown([&] { rig.run(empty, {rig.ramp({1, 2, 8, 8})}); }).code(),
            zu::ZU_STATUS_INVALID_ARGUMENT);
}

TEST(ConvolutionLayer, FollowsTheInputsSpatialSize) {
  ConvRecord r = threeByThree(2, 3);
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kConvId, r));
  LayerRig rig;
  // One layer takes its loaded size, then a larger one, then a smaller one, so anything it keeps
  // between runs has to adapt in both directions.
  for (uint32_t side : {8u, 13u, 4u}) {
    // Changes only the description used by the reference; the layer was already loaded and learns
    // the size from its input.
    r.height = r.width = side;
    const std::vector<float> x = zutest::noise(2 * side * side, side);
    zu::TensorVector out = rig.run(*layer, {rig.tensor({1, 2, side, side}, x)});
    int32_t outH, outW;
    SCOPED_TRACE(side);
    zutest::expectNear(floatsOf(*out[0]), naiveConv(r, 1, x, outH, outW));
  }
}

TEST(ConvolutionLayer, RecordRoundTripsAndKeepsTheFlags) {
  ConvRecord r = threeByThree(4, 6);
  r.group = 2;
  r.flags = 0x12;
  r.param = 0.25f;
  // With two groups an output reads 4 / 2 = 2 channels, so 6 * 2 * 9 = 108 weights are needed in
  // place of the 216 made for one group.
  r = withWeights(r, 8);
  const Bytes rec = zutest::convRecord(kConvId, r);
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(rec);
  // Saving must give back the same bytes that were loaded, flags and parameter included.
  EXPECT_EQ(zutest::recordOf(*layer), rec);
  zutest::roundTrip(*layer);
  const auto& conv = dynamic_cast<const zu::ConvolutionLayer&>(*layer);
  EXPECT_TRUE(conv.params().bias);
  EXPECT_EQ(conv.params().activation, zu::CNN_ACTIVATION_NONE);
  EXPECT_EQ(conv.params().group, 2);
  EXPECT_EQ(floatsOf(conv.weights()), r.weights);
  EXPECT_EQ(floatsOf(conv.bias()), r.bias);
  // Without bit 4 no bias follows the weights, and the layer adds none.
  ConvRecord plain = threeByThree(4, 6);
  plain.flags = 0x02;
  const Bytes plainRecord = zutest::convRecord(kConvId, plain);
  zu::SharedPtr<zu::ILayer> noBias = zutest::loadRecord(plainRecord);
  EXPECT_EQ(zutest::recordOf(*noBias), plainRecord);
  // The bias values in `plain` are not part of the record, so bias() has to read as six zeros and
  // not as the noise made by withWeights.
  EXPECT_EQ(floatsOf(dynamic_cast<const zu::ConvolutionLayer&>(*noBias).bias()),
            std::vector<float>(6, 0.0f));
}

TEST(ConvolutionLayer, CutRecordsAreRefusedWithoutACrash) {
  zu::registerCnnLayers();
  ConvRecord r = threeByThree(2, 2);
  // Both layer types are tried with the same record contents.
  for (uint64_t id : {kConvId, zu::kDeconvolutionLayerTypeId}) {
    const Bytes full = zutest::convRecord(id, r);
    // Tries each length from 8 bytes up to one short of the full record, so the cut falls inside
    // the header, the names, the parameters and the weights in turn. All must end in a read error.
    for (size_t cut = 8; cut < full.size(); ++cut) {
      zutest::RecordingStream in(zu::STREAM_MODE_INPUT, Bytes(full.begin(), full.begin() + cut));
      EXPECT_EQ(thrown([&] { zu::loadLayer(in, 0); }).code(), zu::ZU_STATUS_READ_ERROR) << cut;
    }
  }
  // A record that names 1 GB of weights and holds none is refused before they are allocated.
  ConvRecord huge;
  huge.channels = 1024;
  huge.height = huge.width = 16;
  huge.outputChannels = 2048;
  huge.kernelH = huge.kernelW = 11;
  zu::Exception e = zutest::loadFailure(zutest::convRecord(kConvId, huge));
  EXPECT_EQ(e.code(), zu::ZU_STATUS_READ_ERROR);
  EXPECT_NE(std::string(e.message()).find("1015021568 bytes needed"), std::string::npos)
      << e.message();
}

// Records whose sizes do not fit a layer: weights, column matrix or output beyond 64 MiB, or
// beyond 32 bits, where a 32-bit product would wrap to a small count. Each is refused at load,
// whatever weights follow (here as many as the wrapped count names), before anything is
// allocated for them.
TEST(ConvolutionLayer, OversizedRecordsAreRefusedAtLoad) {
  // `weights` is the number of values actually put in the record, which need not be the number its
  // sizes call for.
  struct Case {
    const char* what;
    uint32_t channels, side, outputs;
    int32_t kernel, pad;
    uint32_t weights;
    uint32_t code;
  };
  const Case cases[] = {
      // 4096 x 1048577 = 2^32 + 4096 weights.
      {"4096 x 1048577 weights", 1048577, 1, 4096, 1, 0, 4096, zu::ZU_STATUS_READ_ERROR},
      // 8 x 4096 x 4096 floats: 512 MiB.
      {"an output of 512 MiB", 1, 4096, 8, 1, 0, 8, zu::ZU_STATUS_OUT_OF_RANGE},
      // 64 x 3 x 3 rows of 256 x 256 floats: 144 MiB.
      {"a column matrix of 144 MiB", 64, 256, 1, 3, 1, 576, zu::ZU_STATUS_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    ConvRecord r;
    r.channels = c.channels;
    r.height = r.width = c.side;
    r.outputChannels = c.outputs;
    r.kernelH = r.kernelW = c.kernel;
    r.padH = r.padW = c.pad;
    // In the first case these 4096 values are what the true count 2^32 + 4096 wraps to in 32 bits;
    // a check done in 32 bits would find the record complete and accept it.
    r.weights = zutest::noise(c.weights, 1);
    const zu::Exception e = zutest::loadFailure(zutest::convRecord(kConvId, r));
    EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.message();
  }
  // 1040 x 1024 x 4 x 4 weights (65 MiB), all of them in the record.
  ConvRecord wide;
  wide.channels = 1024;
  wide.height = wide.width = 4;
  wide.outputChannels = 1040;
  wide.kernelH = wide.kernelW = 4;
  Bytes body = zutest::convBody(wide);
  // Zero bytes stand in for all the weights, so the read check is satisfied and the size limit
  // itself must refuse the record. Output and column matrix are small here: a 4x4 kernel on a 4x4
  // image has one position.
  body.resize(body.size() + size_t(1040) * 1024 * 16 * 4, 0);
  EXPECT_EQ(zutest::loadFailure(zutest::record(kConvId, body, {"x"}, {"y"})).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);
}

// An input that would make the output or the column matrix exceed 64 MiB is refused before
// either is allocated; the layer then still runs inputs of its own size.
TEST(ConvolutionLayer, InputsThatWouldMakeOversizedTensorsAreRefused) {
  LayerRig rig;
  ConvRecord wideOut;  // 32 outputs of 1024 x 1024: 128 MiB
  wideOut.height = wideOut.width = 8;
  wideOut.outputChannels = 32;
  wideOut = withWeights(wideOut, 4);
  // Input and output stay small, 16 MiB and 1 MiB for this size, so only the column matrix goes
  // over the limit. In the record above it is the output.
  ConvRecord deepColumns = threeByThree(16, 1);  // 16 x 9 rows of 512 x 512: 144 MiB
  for (const ConvRecord& r : {wideOut, deepColumns}) {
    zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kConvId, r));
    // Both layers are loaded for 8x8, where they fit; the side chosen here is what pushes one of
    // their tensors past the limit.
    const uint32_t side = r.outputChannels == 32 ? 1024 : 512;
    // Calls forward directly and not through the rig, so that the output tensor can be examined
    // after the exception.
    zu::TensorVector src, dst;
    src.pushBack(rig.ramp({1, r.channels, side, side}));
    dst.pushBack(rig.pool.take());
    const zu::Exception e = thrown([&] { layer->forward(src, dst); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE) << r.outputChannels << ": " << e.message();
    EXPECT_FALSE(dst[0]->isInitialized());
    // 64 is the 8 * 8 pixels of each channel at the loaded size.
    const std::vector<float> x = zutest::noise(r.channels * 64, 5);
    int32_t outH, outW;
    zutest::expectNear(floatsOf(*rig.run(*layer, {rig.tensor({1, r.channels, 8, 8}, x)})[0]),
                       naiveConv(r, 1, x, outH, outW));
  }
}

TEST(ConvolutionLayer, SplitsItsWorkIntoChunksWhateverTheThreadCount) {
  const int before = zu::getThreadCount();
  // 1x1, 8 outputs on a 4-channel 16x16 input: 4 * 2048 operations, one task.
  zu::ConvolutionLayer small(zu::TensorLayout(zu::TENSOR_FLOAT_32, 16, 16, 4, 1), 8, 1, 1, 0, 0,
                             1, 1, 1, false, 2, 0.0f, {"y"}, {"x"});
  EXPECT_EQ(small.operationCount(), 8192u);
  EXPECT_EQ(small.taskCount(), 1u);
  // 8 x (66 * 12 * 12) x 9 = 684288 operations: 7 would be asked, 5 at most.
  ConvRecord r = threeByThree(8, 66);
  r.height = r.width = 12;
  zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kConvId, r));
  const auto& conv = dynamic_cast<const zu::ConvolutionLayer&>(*layer);
  EXPECT_EQ(conv.operationCount(), 684288u);
  // The task count depends on the layer's work and not on the threads, so the split, and with it
  // the result, is the same on machines with different core counts.
  for (int threads : {1, 4, 16}) {
    zu::setThreadCount(threads);
    EXPECT_EQ(conv.taskCount(), 5u) << threads;
  }
  // 2 x (8 * 4 * 4) x 9 / 2 = 1152 operations in two groups.
  zu::ConvolutionLayer grouped(zu::TensorLayout(zu::TENSOR_FLOAT_32, 4, 4, 2, 1), 8, 3, 3, 1, 1,
                               1, 1, 2, false, 2, 0.0f, {"y"}, {"x"});
  EXPECT_EQ(grouped.operationCount(), 1152u);
  zu::setThreadCount(before);
}

TEST(ConvolutionLayer, GivesTheSameResultWithOneAndFourThreads) {
  const int before = zu::getThreadCount();
  // The three output counts vary how the rows of the product can be divided among tasks, including
  // one as small as 5.
  for (uint32_t outputs : {64u, 66u, 5u}) {
    ConvRecord r = threeByThree(16, outputs);
    // Set after the weights were made, which is fine because their count does not involve the
    // image size.
    r.height = r.width = 40;  // 1600 pixels: four chunks
    r.flags = 0x11;
    zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(zutest::convRecord(kConvId, r));
    // Holds a batch of two, so the second element must also come out the same when tasks run at
    // once.
    const std::vector<float> x = zutest::noise(2 * 16 * 40 * 40, outputs);
    std::vector<std::vector<float>> results;
    for (int threads : {1, 4}) {
      zu::setThreadCount(threads);
      LayerRig rig;
      results.push_back(floatsOf(*rig.run(*layer, {rig.tensor({2, 16, 40, 40}, x)})[0]));
    }
    // Exact equality, without a tolerance: threads may change when a chunk is computed but not how
    // its sums are formed.
    EXPECT_EQ(results[0], results[1]) << outputs << " outputs";
  }
  zu::setThreadCount(before);
}

}  // namespace
