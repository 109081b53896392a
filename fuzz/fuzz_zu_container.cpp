// Fuzz target: loading a model container from bytes in memory.
//
// Any input must either load or throw zu::Exception, without a crash, a leak or a sanitizer
// report. Whatever loaded must read back in full and survive a save and a second load with the
// same keys and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zu_core/zu_container.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_memory_binary_stream.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<uint8_t> readAll(zu::IBinaryStream& s) {
  std::vector<uint8_t> out;
  uint8_t piece[97];
  for (;;) {
    const uint32_t n = s.read(piece, sizeof(piece));
    out.insert(out.end(), piece, piece + n);
    if (n < sizeof(piece)) return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  zu::MemoryStream source(zu::STREAM_MODE_INPUT, static_cast<uint32_t>(size));
  if (size > 0) std::memcpy(source.data(), data, size);
  zu::Container container;
  try {
    container.load(source);
  } catch (const zu::Exception&) {
    // Damaged input; the records before the damage stay loaded.
  }

  const std::vector<std::string> keys = container.keys();
  std::vector<std::vector<uint8_t>> contents;
  for (const std::string& key : keys) {
    zu::SharedPtr<zu::MemoryStream> s = container.openStream(key);
    contents.push_back(readAll(*s));
    check(contents.back().size() == s->size());
    check(readAll(*container.openStream(key)) == contents.back());
  }

  zu::MemoryStream saved(zu::STREAM_MODE_OUTPUT);
  container.save(saved);
  zu::MemoryStream again(zu::STREAM_MODE_INPUT, saved.size());
  if (saved.size() > 0) std::memcpy(again.data(), saved.data(), saved.size());
  zu::Container copy;
  copy.load(again);  // a saved container always loads
  check(copy.keys() == keys);
  for (size_t i = 0; i < keys.size(); ++i)
    check(readAll(*copy.openStream(keys[i])) == contents[i]);
  return 0;
}
