#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "zu_cnn/zu_pool_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::thrown;

struct PoolParams {
  int32_t kernelH, kernelW, strideH, strideW, padH, padW;
  uint32_t flags;
};

Bytes poolRecord(uint8_t type, uint32_t w, uint32_t h, uint32_t d, const PoolParams& p) {
  Bytes body = zutest::header0(type, w, h, d);
  for (int32_t v : {p.strideH, p.strideW, p.kernelH, p.kernelW, p.padH, p.padW})
    zutest::putLe(body, uint32_t(v), 4);
  zutest::putLe(body, p.flags, 4);
  return zutest::record(zu::kPoolLayerTypeId, body, {"x"}, {"y"});
}

zu::SharedPtr<zu::ILayer> poolLayer(uint32_t w, uint32_t h, uint32_t d, const PoolParams& p) {
  return zutest::loadRecord(poolRecord(0x04, w, h, d, p));
}

// Ceil-mode pooling with explicit pads, written out directly: the outputs cover the padded
// input, the last window may hang over it; max ignores padded positions, the average divides
// by the window clipped to the padded border.
std::vector<float> naivePool(const std::vector<float>& x, uint32_t n, uint32_t c, int h, int w,
                             const PoolParams& p, int& oh, int& ow) {
  oh = int(std::ceil(double(h + 2 * p.padH - p.kernelH) / p.strideH)) + 1;
  ow = int(std::ceil(double(w + 2 * p.padW - p.kernelW) / p.strideW)) + 1;
  std::vector<float> y;
  for (uint32_t plane = 0; plane < n * c; ++plane)
    for (int i = 0; i < oh; ++i)
      for (int j = 0; j < ow; ++j) {
        const int r0 = i * p.strideH - p.padH, c0 = j * p.strideW - p.padW;
        float best = -3.4028235e38f, sum = 0.0f;
        int area = 0;
        for (int r = r0; r < r0 + p.kernelH; ++r)
          for (int q = c0; q < c0 + p.kernelW; ++q) {
            if (r < h + p.padH && q < w + p.padW) ++area;
            if (r < 0 || q < 0 || r >= h || q >= w) continue;
            const float v = x[plane * h * w + r * w + q];
            best = std::max(best, v);
            sum += v;
          }
        y.push_back((p.flags & 1) != 0 ? sum / float(area) : best);
      }
  return y;
}

std::vector<float> wave(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(0.37f * float(i)) * 10.0f;
  return v;
}

TEST(PoolLayer, MatchesANaiveCeilModeReference) {
  struct Case {
    const char* name;
    uint32_t n, c, h, w;
    PoolParams p;
  } cases[] = {
      {"max 2x2 s2 on 5x5", 1, 2, 5, 5, {2, 2, 2, 2, 0, 0, 0}},
      {"avg 3x3 s1 p1 on 4x4", 1, 3, 4, 4, {3, 3, 1, 1, 1, 1, 1}},
      {"avg 2x2 s2 on 5x5", 2, 2, 5, 5, {2, 2, 2, 2, 0, 0, 1}},
      {"max 3x3 s2 p1 on 7x6", 2, 3, 7, 6, {3, 3, 2, 2, 1, 1, 0}},
      {"avg 3x2 s2x1 p1x0 on 6x5", 1, 4, 6, 5, {3, 2, 2, 1, 1, 0, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LayerRig rig;
    zu::SharedPtr<zu::ILayer> layer = poolLayer(k.w, k.h, k.c, k.p);
    const std::vector<float> x = wave(k.n * k.c * k.h * k.w);
    zu::TensorVector out = rig.run(*layer, {rig.tensor({k.n, k.c, k.h, k.w}, x)});
    int oh = 0, ow = 0;
    const std::vector<float> ref = naivePool(x, k.n, k.c, int(k.h), int(k.w), k.p, oh, ow);
    EXPECT_EQ(zutest::shapeOf(out[0]->layout()),
              (std::vector<uint32_t>{k.n, k.c, uint32_t(oh), uint32_t(ow)}));
    const std::vector<float> y = floatsOf(*out[0]);
    ASSERT_EQ(y.size(), ref.size());
    for (size_t i = 0; i < y.size(); ++i) EXPECT_FLOAT_EQ(y[i], ref[i]) << i;
  }
  // By hand: 2x2 max pooling of 5x5 gives 3x3, the last window holding one value; the corner
  // of 3x3 average pooling with pad 1 is the sum of 4 values over 9; the bottom-right window of
  // 2x2 average pooling on 5x5 holds one value, divided by 1.
  LayerRig rig;
  zu::TensorVector m = rig.run(*poolLayer(5, 5, 1, {2, 2, 2, 2, 0, 0, 0}), {rig.ramp({1, 1, 5, 5})});
  EXPECT_EQ(floatsOf(*m[0]), (std::vector<float>{6, 8, 9, 16, 18, 19, 21, 23, 24}));
  zu::TensorVector a = rig.run(*poolLayer(4, 4, 1, {3, 3, 1, 1, 1, 1, 1}), {rig.ramp({1, 1, 4, 4})});
  EXPECT_FLOAT_EQ(floatsOf(*a[0])[0], (0 + 1 + 4 + 5) / 9.0f);
  zu::TensorVector b = rig.run(*poolLayer(5, 5, 1, {2, 2, 2, 2, 0, 0, 1}), {rig.ramp({1, 1, 5, 5})});
  EXPECT_FLOAT_EQ(floatsOf(*b[0])[8], 24.0f);
}

// Same padding (-1) makes ceil(in / stride) outputs, padded by (kernel + (out - 1) stride - in)
// / 2 before; valid padding (-2) makes (in - kernel) / stride + 1 outputs, rounded down, with
// no padding. Each case differs from what the explicit pads 0 or 1 would give. Hand values on
// ramps (element (r, c) of a W-wide plane holds r W + c).
TEST(PoolLayer, SameAndValidPaddingResolveToTheirPads) {
  struct Case {
    const char* name;
    uint32_t h, w;
    PoolParams p;
    uint32_t oh, ow;
    std::vector<float> out;
  };
  const Case cases[] = {
      // 4 outputs (pad 0 would give 3); the last window holds one row and one column.
      {"max 2x2 s1 same on 4x4", 4, 4, {2, 2, 1, 1, -1, -1, 0}, 4, 4,
       {5, 6, 7, 7, 9, 10, 11, 11, 13, 14, 15, 15, 13, 14, 15, 15}},
      // The same windows averaged: the last one divides by its one row (or column).
      {"avg 2x2 s1 same on 4x4", 4, 4, {2, 2, 1, 1, -1, -1, 1}, 4, 4,
       {2.5f, 3.5f, 4.5f, 5, 6.5f, 7.5f, 8.5f, 9, 10.5f, 11.5f, 12.5f, 13, 12.5f, 13.5f, 14.5f,
        15}},
      // Pad 1 before: windows start at -1, 1, 3 and divide by 9, padded positions counted.
      {"avg 3x3 s2 same on 5x5", 5, 5, {3, 3, 2, 2, -1, -1, 1}, 3, 3,
       {12.0f / 9, 27.0f / 9, 24.0f / 9, 63.0f / 9, 108.0f / 9, 81.0f / 9, 72.0f / 9,
        117.0f / 9, 84.0f / 9}},
      // 2 outputs (pad 0 would give 3: its last window would hang over the input).
      {"max 3x3 s2 valid on 6x6", 6, 6, {3, 3, 2, 2, -2, -2, 0}, 2, 2, {14, 16, 26, 28}},
      {"avg 2x2 s2 valid on 5x5", 5, 5, {2, 2, 2, 2, -2, -2, 1}, 2, 2, {3, 5, 13, 15}},
      // Same padding down the rows, valid across the columns.
      {"max 2x3 s1x2 same x valid on 4x8", 4, 8, {2, 3, 1, 2, -1, -2, 0}, 4, 3,
       {10, 12, 14, 18, 20, 22, 26, 28, 30, 26, 28, 30}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LayerRig rig;
    zu::SharedPtr<zu::ILayer> layer = poolLayer(k.w, k.h, 2, k.p);
    EXPECT_EQ(zutest::shapeOf(layer->dstLayout()), (std::vector<uint32_t>{1, 2, k.oh, k.ow}));
    // Two channels: the second is three times the first.
    std::vector<float> x;
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t i = 0; i < k.h * k.w; ++i) x.push_back(float(i) * (c == 0 ? 1.0f : 3.0f));
    zu::TensorVector out = rig.run(*layer, {rig.tensor({1, 2, k.h, k.w}, x)});
    ASSERT_EQ(zutest::shapeOf(out[0]->layout()), (std::vector<uint32_t>{1, 2, k.oh, k.ow}));
    const std::vector<float> y = floatsOf(*out[0]);
    for (size_t i = 0; i < k.out.size(); ++i) {
      EXPECT_FLOAT_EQ(y[i], k.out[i]) << i;
      EXPECT_FLOAT_EQ(y[k.out.size() + i], 3.0f * k.out[i]) << i;
    }
  }
}

// The output is bounded at 64 MiB: 4096 planes of 1 x 1 padded by 128 (1 GiB of output) are
// refused with the record; 64 planes load, and an input that would pad past the bound is
// refused before the output is allocated.
TEST(PoolLayer, OutputsPastTheBoundAreRefused) {
  zu::registerCnnLayers();
  zutest::RecordingStream in(zu::STREAM_MODE_INPUT,
                             poolRecord(0x04, 1, 1, 4096, {1, 1, 1, 1, 128, 128, 0}));
  EXPECT_EQ(thrown([&] { zu::loadLayer(in, 0); }).code(), zu::ZU_STATUS_OUT_OF_RANGE);

  zu::SharedPtr<zu::ILayer> layer = poolLayer(1, 1, 64, {1, 1, 1, 1, 128, 128, 0});
  EXPECT_EQ(zutest::shapeOf(layer->dstLayout()), (std::vector<uint32_t>{1, 64, 257, 257}));
  LayerRig rig;
  zu::TensorVector src, dst;
  src.pushBack(rig.ramp({1, 64, 300, 300}));  // 64 x 556 x 556 floats out: 75 MiB
  dst.pushBack(rig.pool.take());
  const zu::Exception e = thrown([&] { layer->forward(src, dst); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE) << e.message();
  EXPECT_FALSE(dst[0]->isInitialized());
  zu::TensorVector out = rig.run(*layer, {rig.ramp({1, 64, 2, 2})});
  EXPECT_EQ(zutest::shapeOf(out[0]->layout()), (std::vector<uint32_t>{1, 64, 258, 258}));
  EXPECT_EQ(out[0]->constDataAs<float>()[128 * 258 + 128], 0.0f);
  EXPECT_EQ(out[0]->constDataAs<float>()[128 * 258 + 129], 1.0f);
  EXPECT_EQ(out[0]->constDataAs<float>()[0], -3.4028235e38f);  // a window of padding only
}

TEST(PoolLayer, GlobalPoolingFollowsTheInput) {
  LayerRig rig;
  zu::SharedPtr<zu::ILayer> layer = poolLayer(7, 7, 3, {1, 1, 1, 1, 0, 0, 0x11});
  const auto& pool = static_cast<const zu::PoolLayer&>(*layer);
  EXPECT_TRUE(pool.global());
  EXPECT_EQ(pool.poolType(), uint32_t(zu::PoolLayer::POOL_AVERAGE));
  for (uint32_t size : {7u, 9u}) {
    zu::TensorVector out = rig.run(*layer, {rig.ramp({2, 3, size, size})});
    EXPECT_EQ(zutest::shapeOf(out[0]->layout()), (std::vector<uint32_t>{2, 3, 1, 1}));
    EXPECT_EQ(pool.kernelH(), int32_t(size));
    EXPECT_EQ(pool.kernelW(), int32_t(size));
    const float plane = float(size * size);
    const std::vector<float> y = floatsOf(*out[0]);
    for (uint32_t i = 0; i < 6; ++i)
      EXPECT_FLOAT_EQ(y[i], plane * float(i) + (plane - 1) / 2) << size << " " << i;
  }
  // The kernel that followed the last input is what the record keeps.
  const Bytes again = zutest::recordOf(*layer);
  EXPECT_EQ(again[8 + 24], 9u);
  EXPECT_EQ(again[8 + 40], 0x11u);
  zutest::roundTrip(*layer);
}

TEST(PoolLayer, ChunksHoldAboutTenThousandOperationsAndResultsIgnoreTheThreadCount) {
  zu::SharedPtr<zu::ILayer> layer = poolLayer(56, 56, 64, {2, 2, 2, 2, 0, 0, 0});
  const auto& pool = static_cast<const zu::PoolLayer&>(*layer);
  EXPECT_EQ(pool.operationCount(), 200704u);
  EXPECT_EQ(pool.channelsPerChunk(), 4u);
  // A huge kernel still gives one channel per chunk.
  EXPECT_EQ(static_cast<const zu::PoolLayer&>(*poolLayer(128, 128, 3, {128, 128, 1, 1, 0, 0, 0}))
                .channelsPerChunk(),
            1u);
  std::vector<std::vector<float>> results;
  for (int threads : {1, 4}) {
    LayerRig rig;
    tbb::task_arena arena(threads);
    arena.execute([&] {
      zu::TensorVector out = rig.run(*layer, {rig.tensor({2, 64, 56, 56}, wave(2 * 64 * 56 * 56))});
      results.push_back(floatsOf(*out[0]));
    });
  }
  ASSERT_EQ(results[0].size(), 2u * 64 * 28 * 28);
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * 4), 0);
}

TEST(PoolLayer, RefusesBadRecordsAndInputs) {
  struct Case {
    const char* name;
    uint8_t type;
    uint32_t size;
    PoolParams p;
    zu::StatusCode code;
    std::string message;
  } cases[] = {
      {"kernel 0", 0x04, 5, {0, 2, 1, 1, 0, 0, 0}, zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: kernel_h (0) is out of range."},
      {"kernel_w 129", 0x04, 5, {2, 129, 1, 1, 0, 0, 0}, zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid tensor layout: kernel_w (129) is out of range."},
      {"stride 0", 0x04, 5, {2, 2, 0, 1, 0, 0, 0}, zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid: stride_h (0) is out of range."},
      {"stride_w -1", 0x04, 5, {2, 2, 1, -1, 0, 0, 0}, zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid: stride_w (-1) is out of range."},
      {"pad -3", 0x04, 5, {2, 2, 1, 1, -3, 0, 0}, zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid: pad_h (-3) is out of range."},
      {"pad_w 129", 0x04, 5, {2, 2, 1, 1, 0, 129, 0}, zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid: pad_w (129) is out of range."},
      {"window larger than the input", 0x04, 2, {4, 1, 1, 1, 0, 0, 0}, zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid: output height out of range (src_size:2, kernel:4, pad:0, stride:1)."},
      {"window wider than the input", 0x04, 2, {1, 5, 1, 1, 0, 0, 0}, zu::ZU_STATUS_OUT_OF_RANGE,
       "Invalid: output width out of range (src_size:2, kernel:5, pad:0, stride:1)."},
      {"32-bit integer record", 0x03, 5, {2, 2, 1, 1, 0, 0, 0}, zu::ZU_STATUS_UNSUPPORTED,
       "Only 32-bit float tensors are supported (data type TENSOR_FIXED_32)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes r = poolRecord(k.type, k.size, k.size, 2, k.p);
    zu::registerCnnLayers();
    zutest::RecordingStream in(zu::STREAM_MODE_INPUT, r);
    const zu::Exception e = thrown([&] { zu::loadLayer(in, 0); });
    EXPECT_EQ(e.code(), k.code);
    EXPECT_EQ(std::string(e.message()), k.message);
  }
  LayerRig rig;
  zu::SharedPtr<zu::ILayer> layer = poolLayer(4, 4, 2, {3, 3, 1, 1, 0, 0, 0});
  zu::Exception depth = thrown([&] { rig.run(*layer, {rig.ramp({1, 3, 4, 4})}); });
  EXPECT_EQ(depth.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(depth.message(), "Invalid Layouts of input tensors.");
  // An input smaller than the window is refused before anything is written.
  EXPECT_EQ(thrown([&] { rig.run(*layer, {rig.ramp({1, 2, 2, 4})}); }).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);
  zu::PoolPtr<zu::Tensor> ints = rig.pool.take();
  ints->reuse(zutest::floatLayout({1, 2, 4, 4}, zu::TENSOR_FIXED_32));
  EXPECT_EQ(thrown([&] { rig.run(*layer, {ints}); }).code(), zu::ZU_STATUS_UNSUPPORTED);
  EXPECT_EQ(thrown([&] { rig.run(*layer, {rig.ramp({3, 2})}); }).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);
}

TEST(PoolLayer, RecordRoundTrips) {
  for (uint32_t flags : {0u, 1u, 0x10u, 0x11u}) {
    zu::SharedPtr<zu::ILayer> layer = poolLayer(6, 5, 3, {3, 2, 2, 1, -1, 1, flags});
    zutest::roundTrip(*layer);
    EXPECT_EQ(zutest::recordOf(*layer), poolRecord(0x04, 6, 5, 3, {3, 2, 2, 1, -1, 1, flags}));
  }
}

}  // namespace
