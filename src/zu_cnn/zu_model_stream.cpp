/*
 * Reads and writes the raw parts of a model stream: exact byte runs, tensor contents and the
 * leading format header. Tensor contents carry no length of their own, so the reader must size the
 * tensor from a known layout first. Short input is reported by throwing.
 */
#include "zu_cnn/zu_model_stream.h"

#include "zu_core/zu_exception.h"

namespace zu {

// A size of zero succeeds without touching the stream.
void readExact(IBinaryStream& stream, void* data, uint32_t size) {
  const uint32_t n = size == 0 ? 0 : stream.read(data, size);
  if (n != size)
    ZU_THROW(ZU_STATUS_READ_ERROR, "Unexpected end of model data: %u of %u bytes read.", n, size);
}

// Compares without consuming anything, so callers can check before allocating.
void requireAvailable(IBinaryStream& stream, uint64_t bytes, const char* what) {
  const uint64_t left = stream.available();
  if (left < bytes)
    ZU_THROW(ZU_STATUS_READ_ERROR,
             "Model data too short for %s: %llu bytes needed, %llu left.", what,
             static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(left));
}

void readTensorData(IBinaryStream& stream, Tensor& tensor) {
  const uint32_t bytes = tensor.layout().byteSize();
  requireAvailable(stream, bytes, "tensor data");
  if (bytes == 0) return;
  void* p = tensor.data();
  ZU_ASSERT(p != nullptr);
  readExact(stream, p, bytes);
}

void writeTensorData(IBinaryStream& stream, const Tensor& tensor) {
  const uint32_t bytes = tensor.layout().byteSize();
  // An empty tensor may have no storage, so it returns before the pointer is asserted.
  if (bytes == 0) return;
  const void* p = tensor.constData();
  ZU_ASSERT(p != nullptr);
  stream.write(p, bytes);
}

void writeModelHeader(IBinaryStream& stream) {
  writeValue<uint64_t>(stream, CNN_FORMAT_ID);
  writeValue<uint32_t>(stream, CNN_FORMAT_VERSION);
}

void readModelHeader(IBinaryStream& stream) {
  const uint64_t id = readValue<uint64_t>(stream);
  const uint32_t version = readValue<uint32_t>(stream);
  // Both fields are read before either is tested, and the version comes first: if both are wrong,
  // the error is the incompatible status, not the parse error.
  if (version != CNN_FORMAT_VERSION)
    ZU_THROW(ZU_STATUS_INCOMPATIBLE, "Cnn format is incompatible. Current version:%u, but nedded:%u.",
             version, CNN_FORMAT_VERSION);
  if (id != CNN_FORMAT_ID)
    ZU_THROW(ZU_STATUS_PARSE_ERROR, "Failure in Net::load(): File of model is corrupted.");
}

}  // namespace zu
