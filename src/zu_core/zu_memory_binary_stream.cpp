/*
 * Reads or writes a byte buffer in memory, in the one direction fixed by the constructor used.
 * Both directions share _position: write() appends there and grows the buffer, read() copies from
 * there and stops at the end. An input stream is sized up front, with its storage reachable
 * through data().
 */
#include "zu_core/zu_memory_binary_stream.h"

#include <cstring>

#include "zu_core/zu_exception.h"

namespace zu {

namespace {
constexpr uint32_t kOutputReserve = 1024;
}

MemoryStream::MemoryStream(uint32_t mode) : _mode(mode) {
  if (mode != STREAM_MODE_OUTPUT)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Parameter 'mode' should be STREAM_MODE_OUTPUT");
  _data.reuse(kOutputReserve, false, 0, kCpuContext);
  _data.clear();
}

MemoryStream::MemoryStream(uint32_t mode, uint32_t size) : _mode(mode) {
  if (mode != STREAM_MODE_INPUT)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Parameter 'mode' should be STREAM_MODE_INPUT");
  _data.reuse(size, false, 0, kCpuContext);
}

void* MemoryStream::data() { return _data.data(); }

uint32_t MemoryStream::size() const { return _data.size(); }

uint32_t MemoryStream::mode() { return _mode; }

uint32_t MemoryStream::read(void* data, uint32_t size) {
  if (_mode != STREAM_MODE_INPUT)
    ZU_THROW(ZU_STATUS_INVALID_OPERATION, "MemoryStream is oppened for non reading.");
  if (data == nullptr) ZU_THROW(ZU_STATUS_NULL, "Null pointer of p_data.");
  const uint32_t total = _data.size();
  // Guards the unsigned subtraction, which would wrap with the position past the end.
  const uint32_t left = total > _position ? total - _position : 0;
  // A short read is no error: with 10 bytes, position 8 and size 5, 2 bytes are copied and
  // returned, and the next call returns 0.
  const uint32_t n = size < left ? size : left;
  if (n > 0) std::memcpy(data, static_cast<const uint8_t*>(_data.data()) + _position, n);
  _position += n;
  return n;
}

void MemoryStream::write(const void* data, uint32_t size) {
  if (_mode != STREAM_MODE_OUTPUT)
    ZU_THROW(ZU_STATUS_INVALID_OPERATION, "MemoryStream is oppened for non writting.");
  if (data == nullptr) ZU_THROW(ZU_STATUS_NULL, "Null pointer of p_data.");
  // The size is a 32-bit count: a write that would pass 4 GiB is refused rather than wrapped.
  if (size > UINT32_MAX - _position)
    ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "MemoryStream can't grow beyond 4294967295 bytes.");
  if (size == 0) return;
  _data.reuse(_position + size, true, 0, kCpuContext);
  std::memcpy(static_cast<uint8_t*>(_data.data()) + _position, data, size);
  // Moved last, so if growing the buffer throws, the position is unchanged.
  _position += size;
}

void MemoryStream::close() {}

bool MemoryStream::eof() { return _position >= _data.size(); }

bool MemoryStream::peek() { return _position >= _data.size(); }

uint64_t MemoryStream::available() {
  if (_mode != STREAM_MODE_INPUT) return 0;
  return _position < _data.size() ? _data.size() - _position : 0;
}

void MemoryStream::rewind() {
  // An output stream ignores this, so later writes still append rather than overwrite.
  if (_mode == STREAM_MODE_INPUT) _position = 0;
}

}  // namespace zu
