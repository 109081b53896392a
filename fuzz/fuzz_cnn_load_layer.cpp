// Fuzz target: reading CNN layer records from bytes in memory.
//
// The bytes are read as a sequence of layer records, as a network's model reader does: the
// built-in layer classes, and under the tanh id the test layer of the CNN suite (its body has
// tensor headers of both versions, a parameter and raw weights). Any input must load or throw
// zu::Exception, without a crash, an over-read, a leak or a sanitizer report. Every layer that
// loaded must save to a record that loads again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../tests/zu_cnn/zu_test_layer.h"
#include "zu_cnn/zu_cnn_layers.h"
#include "zu_cnn/zu_layer_persistence.h"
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
  zu::registerCnnLayers();  // keeps the test layer
  done = true;
}

zu::MemoryStream* copyOf(zu::MemoryStream& out) {
  auto* in = new zu::MemoryStream(zu::STREAM_MODE_INPUT, out.size());
  if (out.size() > 0) std::memcpy(in->data(), out.data(), out.size());
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  registerOnce();
  zu::MemoryStream source(zu::STREAM_MODE_INPUT, static_cast<uint32_t>(size));
  if (size > 0) std::memcpy(source.data(), data, size);
  // The first byte picks the weight precision, so rounding runs over loaded weights too.
  int precision = 0;
  if (size > 0) {
    uint8_t p;
    source.read(&p, 1);
    precision = (p & 0x80) ? -int(p & 0x07) : 0;
  }
  for (int records = 0; records < 64 && !source.peek(); ++records) {
    zu::SharedPtr<zu::ILayer> layer;
    try {
      layer = zu::loadLayer(source, precision);
    } catch (const zu::Exception&) {
      break;  // damaged record; the stream stays where it failed
    }
    check(layer->srcNames().size() <= zu::kLayerMaxNames);
    zu::MemoryStream saved(zu::STREAM_MODE_OUTPUT);
    zu::saveLayer(*layer, saved);
    zu::MemoryStream* again = copyOf(saved);
    zu::SharedPtr<zu::ILayer> copy = zu::loadLayer(*again, 0);  // a saved record always loads
    check(again->peek());
    delete again;
    zu::MemoryStream resaved(zu::STREAM_MODE_OUTPUT);
    zu::saveLayer(*copy, resaved);
    check(resaved.size() == saved.size());
    check(saved.size() == 0 || std::memcmp(resaved.data(), saved.data(), saved.size()) == 0);
  }
  return 0;
}
