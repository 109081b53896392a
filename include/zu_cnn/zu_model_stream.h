// Reading and writing the CNN model stream: its header and the checked primitives every layer
// record is read with.
//
// Model stream (integers little-endian, the byte order of every target):
//   0  u64  format id 0xa9949f3806dd71f6
//   8  u32  format version 257
//   12      layer records, one after another, until the stream ends
// Every read checks its byte count: data cut short throws ZU_STATUS_READ_ERROR and is never
// taken as zeros. Sizes read from a model are checked against the bytes left in the stream
// before anything is allocated for them.
#ifndef ZU_CNN_ZU_MODEL_STREAM_H
#define ZU_CNN_ZU_MODEL_STREAM_H

#include <cstdint>
#include <type_traits>

#include "zu_cnn/zu_tensor.h"
#include "zu_core/zu_binary_stream.h"

namespace zu {

constexpr uint64_t CNN_FORMAT_ID = 0xa9949f3806dd71f6ull;
constexpr uint32_t CNN_FORMAT_VERSION = 257;

// Reads exactly size bytes; fewer throws ZU_STATUS_READ_ERROR.
void readExact(IBinaryStream& stream, void* data, uint32_t size);
// Throws ZU_STATUS_READ_ERROR unless at least `bytes` are left to read (what: for the message).
void requireAvailable(IBinaryStream& stream, uint64_t bytes, const char* what);

template <typename T>
T readValue(IBinaryStream& stream) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  T value;
  readExact(stream, &value, sizeof(T));
  return value;
}

template <typename T>
void writeValue(IBinaryStream& stream, const T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  stream.write(&value, sizeof(T));
}

// The raw elements of an initialized tensor (its byte size): the read checks the bytes left
// first, so a layout larger than the stream fails before the tensor is filled.
void readTensorData(IBinaryStream& stream, Tensor& tensor);
void writeTensorData(IBinaryStream& stream, const Tensor& tensor);

void writeModelHeader(IBinaryStream& stream);
// A version other than 257 throws ZU_STATUS_INCOMPATIBLE (checked first), then a wrong format
// id ZU_STATUS_PARSE_ERROR.
void readModelHeader(IBinaryStream& stream);

}  // namespace zu

#endif  // ZU_CNN_ZU_MODEL_STREAM_H
