// Test helpers for the binary streams: a plain in-memory stream that records the size of every
// read and write request it receives, and a helper that returns the zu::Exception a call throws.
#ifndef TESTS_SUPPORT_ZU_TEST_STREAMS_H
#define TESTS_SUPPORT_ZU_TEST_STREAMS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zu_core/zu_binary_stream.h"
#include "zu_core/zu_exception.h"

namespace zutest {

class RecordingStream : public zu::IBinaryStream {
 public:
  explicit RecordingStream(uint32_t mode, std::vector<uint8_t> content = {})
      : bytes(std::move(content)), _mode(mode) {}

  uint32_t mode() override { return _mode; }
  uint32_t read(void* data, uint32_t size) override {
    reads.push_back(size);
    const size_t n = std::min<size_t>(size, bytes.size() - position);
    if (n > 0) std::memcpy(data, bytes.data() + position, n);
    position += n;
    return static_cast<uint32_t>(n);
  }
  void write(const void* data, uint32_t size) override {
    writes.push_back(size);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
  void close() override { ++closes; }
  bool eof() override { return position >= bytes.size(); }
  bool peek() override { return position >= bytes.size(); }
  uint64_t available() override { return bytes.size() - position; }

  std::vector<uint8_t> bytes;
  size_t position = 0;
  std::vector<uint32_t> reads;
  std::vector<uint32_t> writes;
  int closes = 0;

 private:
  uint32_t _mode;
};

template <typename F>
zu::Exception thrown(F&& f) {
  try {
    f();
  } catch (const zu::Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no zu::Exception thrown";
  return zu::Exception();
}

}  // namespace zutest

#endif  // TESTS_SUPPORT_ZU_TEST_STREAMS_H
