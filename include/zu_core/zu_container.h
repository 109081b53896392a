// zu::Container: named byte streams kept together in one file (the model container).
//
// The engine's model container holds several networks, each under a string key. load() reads
// every record of a source stream into an input zu::MemoryStream of its own; openStream()
// hands out the stream of a key. A container is built with createStream() (an empty output
// stream per key, written by the caller) and save().
//
// File format, all integers little-endian, records back to back with no file header or
// trailer; each record:
//   0  u64  magic 0xb4152f247bc55796
//   8  u64  data size in bytes (at most 4294967295)
//   16 u64  record value (kept and written back unchanged; not interpreted)
//   24 u32  format version 257
//   28 16   reserved, written as zero, ignored when read
//   44 u32  key length L (at most 4095)
//   48 L    key bytes
//   48+L    data
// A source with no byte is an empty container; a record may hold no data.
#ifndef ZU_CORE_ZU_CONTAINER_H
#define ZU_CORE_ZU_CONTAINER_H

#include <cstdint>
#include <string>
#include <vector>

#include "zu_core/zu_binary_stream.h"
#include "zu_core/zu_memory_binary_stream.h"
#include "zu_core/zu_shared_ptr.h"

namespace zu {

// Longest string readString() accepts unless told otherwise (keys and names).
constexpr uint32_t kZuMaxStringLength = 4095;

// A u32 length in bytes, then the bytes, no terminator.
void writeString(IBinaryStream& stream, const std::string& text);
// Reads a string written by writeString. A short read, a length above maxLength and a length
// beyond the bytes left in the stream throw ZU_STATUS_READ_ERROR; nothing is allocated then.
void readString(IBinaryStream& stream, std::string& text, uint32_t maxLength = kZuMaxStringLength);

class Container {
 public:
  static constexpr uint64_t kMagic = 0xb4152f247bc55796ull;
  static constexpr uint32_t kVersion = 257;
  static constexpr uint32_t kHeaderSize = 44;
  static constexpr uint64_t kMaxDataSize = 4294967295ull;

  struct Record {
    uint64_t value = 0;
    std::string key;
    SharedPtr<MemoryStream> stream;
  };

  Container();
  // Streams still held by callers live on with them.
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // Appends the records of an input stream. On failure the records before the failing one stay.
  void load(IBinaryStream& source);
  // The stream of a key, read from its first byte on every call (one stream per key: finish
  // reading before opening the key again).
  SharedPtr<MemoryStream> openStream(const std::string& key);
  // A new, empty output stream under a new key, at the end of the list.
  SharedPtr<MemoryStream> createStream(const std::string& key, uint64_t value);
  // Writes every record in list order (nothing for an empty container).
  void save(IBinaryStream& destination);
  std::vector<std::string> keys() const;

 private:
  struct Impl;
  Impl* _impl;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_CONTAINER_H
