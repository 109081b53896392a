// A small layer for the tests and the fuzz target of the layer records: its body is a version-0
// header (source layout), a version-1 header (destination layout), a u32 parameter, and a
// version-1 header followed by the raw elements of its weights. Its forward copies the input
// with every element scaled by the parameter. Registered under the tanh layer's id by whoever
// uses it (TestLayerRegistration).
#ifndef ZU_TESTS_ZU_CNN_ZU_TEST_LAYER_H
#define ZU_TESTS_ZU_CNN_ZU_TEST_LAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_cnn/zu_cnn_primitives.h"
#include "zu_cnn/zu_layer.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"

namespace zutest {

class TestLayer : public zu::BaseLayer {
 public:
  static constexpr uint64_t kTypeId = zu::kTanHLayerTypeId;

  TestLayer() = default;
  TestLayer(const zu::TensorLayout& src, const zu::TensorLayout& dst, uint32_t parameter,
            const std::vector<float>& weights, std::vector<std::string> srcNames,
            std::vector<std::string> dstNames)
      : BaseLayer(std::move(srcNames), std::move(dstNames)), parameter(parameter) {
    _srcLayout = src;
    _dstLayout = dst;
    this->weights.reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32,
                                         zu::TensorSize{uint32_t(weights.size())}));
    for (size_t i = 0; i < weights.size(); ++i) this->weights.dataAs<float>()[i] = weights[i];
  }

  void forward(const zu::TensorVector& src, zu::TensorVector& dst) override {
    const zu::Tensor& in = *src[0];
    zu::Tensor& out = *dst[0];
    out.reuse(in.layout());
    zu::scale_shift(out.dataAs<float>(), in.constDataAs<float>(), float(parameter), 0.0f,
                    in.layout().elementCount());
  }

  void load(zu::IBinaryStream& stream, int weightPrecision) override {
    zu::TensorLayout weightLayout;
    loadWrapped(__FILE__, __LINE__, [&] {
      _srcLayout = zu::readTensorHeader(stream);
      _dstLayout = zu::readTensorHeader(stream);
    });
    parameter = zu::readValue<uint32_t>(stream);
    weightLayout = zu::readTensorHeader(stream);
    zu::requireAvailable(stream, weightLayout.byteSize(), "weights");
    weights.reuse(weightLayout);
    zu::readTensorData(stream, weights);
    if (weightLayout.dataType() == zu::TENSOR_FLOAT_32)
      zu::round_to_precision(weights.dataAs<float>(), weights.dataAs<float>(),
                             weightLayout.elementCount(), weightPrecision);
  }

  void save(zu::IBinaryStream& stream) const override {
    zu::writeTensorHeader(stream, _srcLayout, 0);
    zu::writeTensorHeader(stream, _dstLayout, 1);
    zu::writeValue<uint32_t>(stream, parameter);
    zu::writeTensorHeader(stream, weights.layout(), 1);
    zu::writeTensorData(stream, weights);
  }

  uint64_t typeId() const override { return kTypeId; }

  uint32_t parameter = 0;
  zu::Tensor weights;
};

// Registers a test layer class under its kTypeId for the lifetime of the object and restores
// the earlier factory.
template <typename L>
class LayerRegistration {
 public:
  LayerRegistration() : _previous(zu::registerLayerFactory(L::kTypeId, &zu::makeLayer<L>)) {}
  ~LayerRegistration() { zu::registerLayerFactory(L::kTypeId, _previous); }
  LayerRegistration(const LayerRegistration&) = delete;
  LayerRegistration& operator=(const LayerRegistration&) = delete;

 private:
  zu::LayerFactory _previous;
};

using TestLayerRegistration = LayerRegistration<TestLayer>;

}  // namespace zutest

#endif  // ZU_TESTS_ZU_CNN_ZU_TEST_LAYER_H
