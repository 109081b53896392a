/*
 * Computes (scale * x + shift) ^ power for each element, with the three parameters taken from the
 * constructor or from a model record. The forward pass writes a constant when the input cannot
 * influence the result, and otherwise scales and shifts into the output and raises that in place.
 */
#include "zu_cnn/zu_power_layer.h"

#include <cmath>
#include <utility>

#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_model_stream.h"
#include "zu_cnn/zu_tensor_header.h"
#include "zu_cnn/zu_tensor_primitives.h"

namespace zu {

PowerLayer::PowerLayer(const TensorLayout& source, std::vector<std::string> dstNames,
                       std::vector<std::string> srcNames, float scale, float shift, float power)
    : BaseLayer(source, std::move(dstNames), std::move(srcNames)),
      _power(power),
      _scale(scale),
      _shift(shift) {}

void PowerLayer::forward(const TensorVector& src, TensorVector& dst) {
  const Tensor* source = nullptr;
  Tensor& target = adoptInputLayoutStaged(src, dst, _srcCopy, _dstStage, source);
  const uint32_t count = _dstLayout.elementCount();
  float* y = target.dataAs<float>();
  const float d = _power * _scale;
  // A zero power or scale removes x from the formula, so the input is not read. Power 0 gives 1;
  // scale 0 with shift 3 and power 2 gives 9.
  if (d == 0.0f) {
    const float v = _power == 0.0f ? 1.0f : powf(_shift, _power);
    if (v == 0.0f)
      target.setZero();
    else
      tensor_fill(target, v);
  } else {
    scale_shift(y, source->constDataAs<float>(), _scale, _shift, count);
    // Works on the values scale_shift has just stored in y; power 1 needs no second pass.
    if (_power != 1.0f)
      for (uint32_t i = 0; i < count; ++i) y[i] = powf(y[i], _power);
  }
  flush_host_output(_dstStage);
}

// The record holds power, scale, shift, an order that differs from the constructor's scale, shift,
// power.
void PowerLayer::load(IBinaryStream& stream, int /*weightPrecision*/) {
  loadSourceLayout(stream, __FILE__, __LINE__);
  _power = readValue<float>(stream);
  _scale = readValue<float>(stream);
  _shift = readValue<float>(stream);
}

void PowerLayer::save(IBinaryStream& stream) const {
  saveSourceLayout(stream);
  writeValue<float>(stream, _power);
  writeValue<float>(stream, _scale);
  writeValue<float>(stream, _shift);
}

uint64_t PowerLayer::typeId() const { return kPowerLayerTypeId; }

}  // namespace zu
