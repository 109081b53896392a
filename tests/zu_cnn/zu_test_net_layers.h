// Small layers for the network and graph tests and the network fuzz target, beside TestLayer
// (zu_test_layer.h, which scales its input by its parameter). GraphTestLayer's body is one u32
// mode:
//   JOIN   all inputs' elements, in input order, as one [1, total] float tensor;
//   SPLIT  hands its one input on unchanged (dst refers to the input tensor);
//   PAIR   two outputs: the input, and the input plus 100;
//   FAIL   copies its input, but throws ZU_STATUS_INVALID_ARGUMENT when an element is negative.
// Registered under the concat layer's id by GraphTestLayerRegistration.
#ifndef ZU_TESTS_ZU_CNN_ZU_TEST_NET_LAYERS_H
#define ZU_TESTS_ZU_CNN_ZU_TEST_NET_LAYERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_layer.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_test_layer.h"

namespace zutest {

class GraphTestLayer : public zu::BaseLayer {
 public:
  static constexpr uint64_t kTypeId = zu::kConcatLayerTypeId;
  enum Mode : uint32_t { JOIN = 0, SPLIT = 1, PAIR = 2, FAIL = 3 };
  static constexpr uint32_t kMaxJoinElements = 1u << 20;

  GraphTestLayer() = default;
  GraphTestLayer(Mode mode, std::vector<std::string> srcNames, std::vector<std::string> dstNames)
      : BaseLayer(std::move(srcNames), std::move(dstNames)), mode(mode) {}

  void forward(const zu::TensorVector& src, zu::TensorVector& dst) override {
    if (mode == SPLIT) {
      dst = src;
      return;
    }
    if (mode == JOIN) {
      uint32_t total = 0;
      for (uint32_t i = 0; i < src.size(); ++i) total += src[i]->layout().elementCount();
      // Joins of splits of joins grow 16-fold per level: keep fuzzed models small.
      if (total > kMaxJoinElements)
        ZU_THROW(zu::ZU_STATUS_OUT_OF_RANGE, "join of %u elements", total);
      zu::Tensor& out = *dst[0];
      out.reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, zu::TensorSize{1, total}));
      float* p = out.dataAs<float>();
      for (uint32_t i = 0; i < src.size(); ++i) {
        const float* q = src[i]->constDataAs<float>();
        for (uint32_t k = 0; k < src[i]->layout().elementCount(); ++k) *p++ = q[k];
      }
      return;
    }
    const zu::Tensor& in = *src[0];
    if (mode == FAIL)
      for (uint32_t k = 0; k < in.layout().elementCount(); ++k)
        if (in.constDataAs<float>()[k] < 0.0f)
          ZU_THROW(zu::ZU_STATUS_INVALID_ARGUMENT, "negative element %u", k);
    in.copyTo(*dst[0]);
    if (mode == PAIR) {
      zu::PoolPtr<zu::Tensor> second = pool.take();
      in.copyTo(*second);
      for (uint32_t k = 0; k < in.layout().elementCount(); ++k)
        second->dataAs<float>()[k] += 100.0f;
      dst.pushBack(second);
    }
  }

  void load(zu::IBinaryStream& stream, int) override {
    const uint32_t m = zu::readValue<uint32_t>(stream);
    if (m > FAIL) ZU_THROW(zu::ZU_STATUS_PARSE_ERROR, "bad mode %u", m);
    mode = Mode(m);
  }
  void save(zu::IBinaryStream& stream) const override {
    zu::writeValue<uint32_t>(stream, mode);
  }
  uint64_t typeId() const override { return kTypeId; }

  Mode mode = JOIN;
  zu::TensorPool pool;  // the PAIR mode's second outputs
};

using GraphTestLayerRegistration = LayerRegistration<GraphTestLayer>;

}  // namespace zutest

#endif  // ZU_TESTS_ZU_CNN_ZU_TEST_NET_LAYERS_H
