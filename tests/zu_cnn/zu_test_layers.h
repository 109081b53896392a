// Helpers of the layer tests: float tensors from a pool, one forward with a pooled output, and
// the record of a layer written with saveLayer and read back with loadLayer.
#ifndef ZU_TESTS_ZU_CNN_ZU_TEST_LAYERS_H
#define ZU_TESTS_ZU_CNN_ZU_TEST_LAYERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "support/zu_test_streams.h"
#include "zu_cnn/zu_cnn_layers.h"
#include "zu_cnn/zu_layer.h"
#include "zu_cnn/zu_layer_persistence.h"
#include "zu_cnn/zu_test_tensors.h"

namespace zutest {

using Shape = std::vector<uint32_t>;

inline zu::TensorLayout floatLayout(const Shape& shape, uint32_t type = zu::TENSOR_FLOAT_32) {
  zu::TensorSize s;
  for (uint32_t e : shape) s.pushBack(e);
  return zu::TensorLayout(type, s);
}

// A pool and the tensors of one test.
struct LayerRig {
  zu::TensorPool pool;

  zu::PoolPtr<zu::Tensor> tensor(const Shape& shape, const std::vector<float>& values) {
    zu::PoolPtr<zu::Tensor> t = pool.take();
    t->reuse(floatLayout(shape));
    EXPECT_EQ(t->layout().elementCount(), values.size());
    if (!values.empty()) std::memcpy(t->data(), values.data(), values.size() * 4);
    return t;
  }
  // start, start + step, ... over the whole shape.
  zu::PoolPtr<zu::Tensor> ramp(const Shape& shape, float start = 0.0f, float step = 1.0f) {
    uint64_t n = 1;
    for (uint32_t e : shape) n *= e;
    std::vector<float> v;
    for (uint64_t i = 0; i < n; ++i) v.push_back(start + step * float(i));
    return tensor(shape, v);
  }
  // One forward: the inputs in order, one pooled tensor as the output.
  zu::TensorVector run(zu::ILayer& layer, std::initializer_list<zu::PoolPtr<zu::Tensor>> inputs) {
    zu::TensorVector src, dst;
    for (const zu::PoolPtr<zu::Tensor>& t : inputs) src.pushBack(t);
    dst.pushBack(pool.take());
    layer.forward(src, dst);
    return dst;
  }
};

// The record saveLayer writes.
inline Bytes recordOf(const zu::ILayer& layer) {
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  zu::saveLayer(layer, out);
  return out.bytes;
}

// The layer loadLayer reads from a record (with the built-in factories); the whole record must
// be consumed.
inline zu::SharedPtr<zu::ILayer> loadRecord(const Bytes& record) {
  zu::registerCnnLayers();
  RecordingStream in(zu::STREAM_MODE_INPUT, record);
  zu::SharedPtr<zu::ILayer> layer = zu::loadLayer(in, 0);
  EXPECT_EQ(in.position, record.size());
  return layer;
}

// The record of a layer read back and written again must not change.
inline zu::SharedPtr<zu::ILayer> roundTrip(const zu::ILayer& layer) {
  const Bytes record = recordOf(layer);
  zu::SharedPtr<zu::ILayer> copy = loadRecord(record);
  EXPECT_EQ(copy->typeId(), layer.typeId());
  EXPECT_EQ(copy->srcNames(), layer.srcNames());
  EXPECT_EQ(copy->dstNames(), layer.dstNames());
  EXPECT_EQ(recordOf(*copy), record);
  return copy;
}

// A record: the type id, the body bytes, then the name lists.
inline Bytes record(uint64_t id, const Bytes& body, const std::vector<std::string>& srcNames,
                    const std::vector<std::string>& dstNames) {
  Bytes out;
  putLe(out, id, 8);
  out.insert(out.end(), body.begin(), body.end());
  putLe(out, srcNames.size(), 4);
  putLe(out, dstNames.size(), 4);
  for (const std::string& s : srcNames) putString(out, s);
  for (const std::string& s : dstNames) putString(out, s);
  return out;
}

// A version-0 tensor header: data type, width, height, depth.
inline Bytes header0(uint8_t typeAndVersion, uint32_t width, uint32_t height, uint32_t depth) {
  Bytes out{typeAndVersion, 0, 0, 0};
  putLe(out, width, 4);
  putLe(out, height, 4);
  putLe(out, depth, 4);
  return out;
}

inline void putFloat(Bytes& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  putLe(out, bits, 4);
}

}  // namespace zutest

#endif  // ZU_TESTS_ZU_CNN_ZU_TEST_LAYERS_H
