// Small helpers of the CNN runtime's tests: the extents and strides of tensors as vectors, and
// little-endian record bytes built by hand.
#ifndef ZU_TESTS_ZU_CNN_ZU_TEST_TENSORS_H
#define ZU_TESTS_ZU_CNN_ZU_TEST_TENSORS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_tensor.h"

namespace zutest {

using Bytes = std::vector<uint8_t>;

inline std::vector<uint32_t> shapeOf(const zu::TensorLayout& l) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < l.axisCount(); ++i) out.push_back(l.axis(i));
  return out;
}

inline std::vector<uint32_t> stridesOf(const zu::Tensor& t) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < t.strides().size(); ++i) out.push_back(t.strides()[i]);
  return out;
}

// Appends the n low bytes of v, least significant first.
inline void putLe(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void putString(Bytes& out, const std::string& s) {
  putLe(out, s.size(), 4);
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace zutest

#endif  // ZU_TESTS_ZU_CNN_ZU_TEST_TENSORS_H
