// zu::MemoryStream: a binary stream over bytes in memory (a zu::Buffer on the CPU).
//
// An output stream starts empty with 1024 bytes of capacity and grows with every write that
// passes its capacity (to exactly the new size). An input stream is made with its size; its
// creator fills the bytes through data() and then reads them back as a stream.
#ifndef ZU_CORE_ZU_MEMORY_BINARY_STREAM_H
#define ZU_CORE_ZU_MEMORY_BINARY_STREAM_H

#include <cstdint>

#include "zu_core/zu_binary_stream.h"
#include "zu_core/zu_buffer.h"

namespace zu {

class MemoryStream : public IBinaryStream {
 public:
  // Output stream; mode must be STREAM_MODE_OUTPUT.
  explicit MemoryStream(uint32_t mode);
  // Input stream of size bytes (contents not set); mode must be STREAM_MODE_INPUT.
  MemoryStream(uint32_t mode, uint32_t size);
  ~MemoryStream() override = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // CPU address of the bytes; null while the stream holds no storage (an input stream of 0).
  void* data();
  uint32_t size() const;

  uint32_t mode() override;
  uint32_t read(void* data, uint32_t size) override;
  void write(const void* data, uint32_t size) override;
  void close() override;
  // Both report the end when no byte is left to read.
  bool eof() override;
  bool peek() override;
  uint64_t available() override;
  // Moves the read position back to the first byte (input streams).
  void rewind();

 private:
  uint32_t _position = 0;
  Buffer _data;
  uint32_t _mode;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_MEMORY_BINARY_STREAM_H
