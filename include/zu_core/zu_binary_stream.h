// The byte-stream interface through which model data reaches the CNN runtime.
//
// A stream is opened either for input or for output, never both. Implementations: FileStream
// (a stdio file), MemoryStream (bytes in memory) and EncryptedStream (passes the bytes of an
// attached stream through the model-file cipher). Every misuse and I/O failure is thrown as
// zu::Exception; a refused call changes nothing.
#ifndef ZU_CORE_ZU_BINARY_STREAM_H
#define ZU_CORE_ZU_BINARY_STREAM_H

#include <cstdint>

namespace zu {

constexpr uint32_t STREAM_MODE_NOT_OPENED = 0;
constexpr uint32_t STREAM_MODE_INPUT = 1;
constexpr uint32_t STREAM_MODE_OUTPUT = 2;

class IBinaryStream {
 public:
  virtual uint32_t mode() = 0;
  // Delivers up to size bytes and returns how many were delivered (fewer only at the end).
  virtual uint32_t read(void* data, uint32_t size) = 0;
  virtual void write(const void* data, uint32_t size) = 0;
  virtual void close() = 0;
  virtual bool eof() = 0;
  // True when the record loops are to stop reading: no byte is left to read.
  virtual bool peek() = 0;
  // Bytes that are left to read in an input stream, so that a loader can refuse a size field
  // larger than its source before allocating for it.
  virtual uint64_t available() = 0;
  virtual ~IBinaryStream() = default;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_BINARY_STREAM_H
