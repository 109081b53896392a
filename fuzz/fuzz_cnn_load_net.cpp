// Fuzz target: loading whole CNN models from bytes in memory and running what loads.
//
// The first byte chooses the route: bit 0 set reads the rest through the model-file cipher
// (the bytes are enciphered with the model-file key first, so the fuzzer's mutations land on
// the model itself), otherwise the rest is read as a plain model stream. Two test layers of
// the CNN suite take the ids of two layer types (a scaling layer with tensor headers and
// weights, and a join / split / two-output / failing layer); the other ids load the built-in
// layers, which zu::Net registers. The graph of whatever loads is built and run once on a
// small input. Any input must load or throw zu::Exception, without a crash, a hang,
// an over-read, a leak or a sanitizer report; a network that loaded saves to a stream that
// loads again to the same layers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/zu_cnn/zu_test_layer.h"
#include "../tests/zu_cnn/zu_test_net_layers.h"
#include "zu_cnn/zu_net.h"
#include "zu_core/zu_encrypted_binary_stream.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_memory_binary_stream.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void registerOnce() {
  static bool done = false;
  if (done) return;
  zu::registerLayerFactory(zutest::TestLayer::kTypeId, &zu::makeLayer<zutest::TestLayer>);
  zu::registerLayerFactory(zutest::GraphTestLayer::kTypeId,
                           &zu::makeLayer<zutest::GraphTestLayer>);
  done = true;
}

void runOnce(zu::Net& net) {
  if (!net.isBuilt() || net.layerCount() == 0) return;
  std::vector<std::string> names;
  net.getDstNames(names);
  if (names.empty()) return;
  zu::TensorPool pool;
  zu::TensorVector src;
  src.pushBack(pool.take());
  src[0]->reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, 2, 2, 1, 1));
  for (int i = 0; i < 4; ++i) src[0]->dataAs<float>()[i] = float(i) - 1.0f;
  zu::TensorVector dst;
  try {
    net.forward(src, dst, {names.front(), names.back()});
    check(dst.size() == 2);
  } catch (const zu::Exception&) {
    check(dst.size() == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  registerOnce();
  const bool enciphered = (data[0] & 1) != 0;
  const uint32_t n = static_cast<uint32_t>(size - 1);
  zu::MemoryStream source(zu::STREAM_MODE_INPUT, n);
  if (n > 0) {
    std::memcpy(source.data(), data + 1, n);
    if (enciphered) zu::applyModelFileCipher(zu::modelFileKey(), 0, source.data(), n, source.data());
  }
  zu::Net net;
  try {
    if (enciphered) {
      zu::EncryptedStream model;
      model.attach(&source, zu::modelFileKey());
      net.load(model, 0);
    } else {
      net.load(source, 0);
    }
  } catch (const zu::Exception&) {
    check(net.layerCount() == 0 && !net.isBuilt());
    return 0;
  }
  zu::MemoryStream saved(zu::STREAM_MODE_OUTPUT);
  net.save(saved);
  zu::MemoryStream again(zu::STREAM_MODE_INPUT, saved.size());
  if (saved.size() > 0) std::memcpy(again.data(), saved.data(), saved.size());
  zu::Net copy;
  copy.load(again, 0);  // a saved network always loads
  check(copy.layerCount() == net.layerCount());
  runOnce(net);
  return 0;
}
