// Helpers of the convolution layer tests: the record body both convolution layers share,
// deterministic weights and a comparison with a tolerance relative to the reference's scale.
#ifndef ZU_TESTS_ZU_CNN_ZU_TEST_CONV_H
#define ZU_TESTS_ZU_CNN_ZU_TEST_CONV_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zu_cnn/zu_test_layers.h"

namespace zutest {

struct ConvRecord {
  uint8_t type = 0x04;  // data type of the source header (32-bit float)
  uint32_t channels = 1, height = 1, width = 1;
  uint32_t outputChannels = 1;
  int32_t kernelH = 1, kernelW = 1, padH = 0, padW = 0, strideH = 1, strideW = 1, group = 1;
  float param = 0.0f;
  uint32_t flags = 2;
  std::vector<float> weights;
  std::vector<float> bias;  // written when flags has bit 4
};

inline Bytes convBody(const ConvRecord& r) {
  Bytes out = header0(r.type, r.width, r.height, r.channels);
  putLe(out, r.outputChannels, 4);
  for (int32_t v : {r.kernelH, r.kernelW, r.padH, r.padW, r.strideH, r.strideW, r.group})
    putLe(out, uint32_t(v), 4);
  putFloat(out, r.param);
  putLe(out, r.flags, 4);
  for (float v : r.weights) putFloat(out, v);
  if ((r.flags & 0x10) != 0)
    for (float v : r.bias) putFloat(out, v);
  return out;
}

inline Bytes convRecord(uint64_t id, const ConvRecord& r) {
  return record(id, convBody(r), {"x"}, {"y"});
}

// The exception loadLayer raises for a record.
inline zu::Exception loadFailure(const Bytes& rec) {
  zu::registerCnnLayers();
  RecordingStream in(zu::STREAM_MODE_INPUT, rec);
  return thrown([&] { zu::loadLayer(in, 0); });
}

// count values in [-1, 1), the same for the same seed.
inline std::vector<float> noise(uint32_t count, uint32_t seed) {
  std::vector<float> v(count);
  uint32_t s = seed * 2654435761u + 12345u;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = float(s >> 8) / float(1u << 23) - 1.0f;
  }
  return v;
}

inline void expectNear(const std::vector<float>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  double scale = 1.0;
  for (double w : want) scale = std::max(scale, std::fabs(w));
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-5 * scale) << "element " << i;
}

inline double activate(double x, uint32_t flags, float param) {
  switch (flags & 0x0f) {
    case 1:
      return x > 0 ? x : double(float(x) * param);
    case 3:
      return x > 0 ? x : param * (std::exp(x) - 1.0);
    default:
      return x;
  }
}

}  // namespace zutest

#endif  // ZU_TESTS_ZU_CNN_ZU_TEST_CONV_H
