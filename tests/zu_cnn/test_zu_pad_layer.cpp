#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zu_cnn/zu_pad_layer.h"
#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::Bytes;
using zutest::floatsOf;
using zutest::LayerRig;
using zutest::thrown;

// A version-1 header: data type and version in byte 0, 24-bit extents at 1, 4, 7, 10.
Bytes header1(uint8_t type, const std::vector<uint32_t>& extents) {
  Bytes out(16, 0);
  out[0] = uint8_t(type | 0x10);
  for (size_t i = 0; i < extents.size(); ++i)
    for (int b = 0; b < 3; ++b) out[1 + 3 * i + b] = uint8_t(extents[i] >> (8 * b));
  return out;
}

Bytes padRecord(uint8_t sourceType, uint32_t depth, uint8_t paddingType,
                const std::vector<int32_t>& counts, uint32_t value) {
  Bytes body = zutest::header0(sourceType, 1, 1, depth);
  const Bytes h = header1(paddingType, {uint32_t(counts.size())});
  body.insert(body.end(), h.begin(), h.end());
  zutest::putLe(body, value, 4);
  for (int32_t c : counts) zutest::putLe(body, uint32_t(c), 4);
  return zutest::record(zu::kPadLayerTypeId, body, {"x"}, {"y"});
}

// Pads an NCHW ramp with -1 by the eight counts, written out per output element.
std::vector<float> naivePad(const std::vector<uint32_t>& s, const std::vector<int32_t>& p) {
  const uint32_t on = s[0] + p[0] + p[1], oc = s[1] + p[2] + p[3], oh = s[2] + p[4] + p[5],
                 ow = s[3] + p[6] + p[7];
  std::vector<float> y;
  for (uint32_t n = 0; n < on; ++n)
    for (uint32_t c = 0; c < oc; ++c)
      for (uint32_t h = 0; h < oh; ++h)
        for (uint32_t w = 0; w < ow; ++w) {
          const int in = int(n) - p[0], ic = int(c) - p[2], ih = int(h) - p[4], iw = int(w) - p[6];
          const bool inside = in >= 0 && in < int(s[0]) && ic >= 0 && ic < int(s[1]) && ih >= 0 &&
                              ih < int(s[2]) && iw >= 0 && iw < int(s[3]);
          y.push_back(inside ? float(((in * s[1] + ic) * s[2] + ih) * s[3] + iw) : -1.0f);
        }
  return y;
}

TEST(PadLayer, SurroundsTheInputWithThePadValue) {
  struct Case {
    std::vector<uint32_t> shape;
    std::vector<int32_t> counts;
  } cases[] = {
      {{1, 3, 4, 5}, {0, 0, 0, 0, 1, 1, 2, 2}},
      {{2, 3, 2, 2}, {0, 0, 1, 0, 0, 0, 0, 0}},
      {{2, 3, 2, 3}, {1, 2, 0, 2, 3, 0, 0, 1}},
  };
  for (const Case& k : cases) {
    zu::SharedPtr<zu::ILayer> layer =
        zutest::loadRecord(padRecord(0x04, 3, 0x03, k.counts, 0xbf800000u));  // -1.0f
    LayerRig rig;
    zu::TensorVector y = rig.run(*layer, {rig.ramp(k.shape)});
    const std::vector<float> ref = naivePad(k.shape, k.counts);
    EXPECT_EQ(floatsOf(*y[0]), ref);
    zutest::roundTrip(*layer);
  }
  LayerRig rig;
  zu::SharedPtr<zu::ILayer> layer =
      zutest::loadRecord(padRecord(0x04, 3, 0x03, {0, 0, 0, 0, 1, 1, 2, 2}, 0));
  EXPECT_EQ(zutest::shapeOf(rig.run(*layer, {rig.ramp({1, 3, 4, 5})})[0]->layout()),
            (std::vector<uint32_t>{1, 3, 6, 9}));
  // Any 4-byte element type is copied unchanged.
  zu::SharedPtr<zu::ILayer> ints =
      zutest::loadRecord(padRecord(0x03, 1, 0x03, {0, 0, 0, 0, 0, 0, 1, 0}, 7));
  zu::PoolPtr<zu::Tensor> x = rig.pool.take();
  x->reuse(zutest::floatLayout({1, 1, 1, 2}, zu::TENSOR_FIXED_32));
  x->dataAs<int32_t>()[0] = -5;
  x->dataAs<int32_t>()[1] = 9;
  EXPECT_EQ(zutest::intsOf(*rig.run(*ints, {x})[0]), (std::vector<int32_t>{7, -5, 9}));
}

TEST(PadLayer, RefusesBadPaddingTensorsAndInputs) {
  struct Case {
    const char* name;
    uint8_t paddingType;
    std::vector<int32_t> counts;
    zu::StatusCode code;
    std::string message;
  } cases[] = {
      {"float counts", 0x04, {0, 0, 0, 0, 0, 0, 0, 0}, zu::ZU_STATUS_UNSUPPORTED,
       "Unsupported data type of padding tensor"},
      {"seven counts", 0x03, {0, 0, 0, 0, 0, 0, 0}, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Invalid padding tensor: 7 counts, 8 expected."},
      {"nine counts", 0x03, {0, 0, 0, 0, 0, 0, 0, 0, 0}, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Invalid padding tensor: 9 counts, 8 expected."},
      {"a negative count", 0x03, {0, 0, 0, 0, 0, -1, 0, 0}, zu::ZU_STATUS_UNSUPPORTED,
       "Negative padding (-1) is not supported."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Loads, and is refused by the first forward.
    zu::SharedPtr<zu::ILayer> layer = zutest::loadRecord(padRecord(0x04, 2, k.paddingType, k.counts, 0));
    LayerRig rig;
    const zu::Exception e = thrown([&] { rig.run(*layer, {rig.ramp({1, 2, 2, 2})}); });
    EXPECT_EQ(e.code(), k.code);
    EXPECT_EQ(std::string(e.message()), k.message);
  }
  zu::SharedPtr<zu::ILayer> layer =
      zutest::loadRecord(padRecord(0x04, 2, 0x03, {0, 0, 0, 0, 1, 1, 1, 1}, 0));
  LayerRig rig;
  const zu::Exception depth = thrown([&] { rig.run(*layer, {rig.ramp({1, 3, 2, 2})}); });
  EXPECT_EQ(depth.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(depth.message(), "Invalid Layouts of input tensors.");
  EXPECT_EQ(thrown([&] { rig.run(*layer, {rig.ramp({1, 2})}); }).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);
  // A count that would overflow an axis is refused with the record.
  EXPECT_EQ(thrown([&] {
              zutest::loadRecord(
                  padRecord(0x04, 2, 0x03, {0, 0, 0, 0, 0, 0, 0x7fffffff, 0x7fffffff}, 0));
            }).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);
}

// The output a record's own source makes is bounded at load: 94 bytes that pad 1 x 1 to
// 16383 x 32768 floats (2 GiB) are refused, and so is 1 x 4 x 1 x 1 padded to 4 x 2050 x 2050
// (64 MiB and a little more). Padded to 4 x 2048 x 2048 (64 MiB) it loads.
TEST(PadLayer, RecordsWhoseOutputExceedsTheBoundAreRefused) {
  const Bytes small = padRecord(0x04, 1, 0x03, {0, 0, 0, 0, 16382, 0, 32767, 0}, 0);
  EXPECT_EQ(small.size(), 94u);
  zu::Exception e = thrown([&] { zutest::loadRecord(small); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE) << e.message();
  EXPECT_EQ(thrown([&] {
              zutest::loadRecord(padRecord(0x04, 4, 0x03, {0, 0, 0, 0, 1025, 1024, 1025, 1024}, 0));
            }).code(),
            zu::ZU_STATUS_OUT_OF_RANGE);
  zutest::loadRecord(padRecord(0x04, 4, 0x03, {0, 0, 0, 0, 1024, 1023, 1024, 1023}, 0));
}

// An input that the counts would pad past 64 MiB is refused before the output is allocated:
// 4 x 1200 x 1200 padded by 512 on every side is 4 x 2224 x 2224 floats (75 MiB).
TEST(PadLayer, InputsPaddedPastTheBoundAreRefusedBeforeAllocating) {
  zu::SharedPtr<zu::ILayer> layer =
      zutest::loadRecord(padRecord(0x04, 4, 0x03, {0, 0, 0, 0, 512, 512, 512, 512}, 0xbf800000u));
  LayerRig rig;
  zu::TensorVector src, dst;
  src.pushBack(rig.ramp({1, 4, 1200, 1200}));
  dst.pushBack(rig.pool.take());
  const zu::Exception e = thrown([&] { layer->forward(src, dst); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_OUT_OF_RANGE) << e.message();
  EXPECT_FALSE(dst[0]->isInitialized());
  // 4 x 1024 x 1024 becomes 4 x 2048 x 2048: 64 MiB, which a layer may make.
  zu::TensorVector out = rig.run(*layer, {rig.ramp({1, 4, 1024, 1024})});
  EXPECT_EQ(zutest::shapeOf(out[0]->layout()), (std::vector<uint32_t>{1, 4, 2048, 2048}));
  const float* y = out[0]->constDataAs<float>();
  EXPECT_EQ(y[512 * 2048 + 511], -1.0f);  // the pad value
  EXPECT_EQ(y[512 * 2048 + 512], 0.0f);  // the first input element
  EXPECT_EQ(y[512 * 2048 + 513], 1.0f);
}

TEST(PadLayer, APaddingHeaderLargerThanTheRecordIsRefusedBeforeAllocating) {
  // The header claims 2^20 x 511 counts (2 GiB), and the record ends after eight of them.
  Bytes body = zutest::header0(0x04, 1, 1, 2);
  const Bytes h = header1(0x03, {0x100000, 0x1ff});
  body.insert(body.end(), h.begin(), h.end());
  zutest::putLe(body, 0, 4);
  for (int i = 0; i < 8; ++i) zutest::putLe(body, 0, 4);
  const Bytes rec = zutest::record(zu::kPadLayerTypeId, body, {"x"}, {"y"});
  EXPECT_EQ(thrown([&] { zutest::loadRecord(rec); }).code(), zu::ZU_STATUS_READ_ERROR);
}

}  // namespace
