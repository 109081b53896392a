// zu::EncryptedStream: passes the bytes read from or written to an attached stream through the
// model-file cipher.
//
// The cipher is obfuscation of model files, not protection: it keeps model files from being
// read as plain data, and anyone with the library can undo it. Each byte is XORed with a
// keystream byte that depends only on the key parameter and the byte's absolute offset in the
// stream (counted from attach), so a file reads back correctly whatever the sizes of the reads
// and writes that produced and consume it.
//
// The key parameter of model files is one process-wide setting, modelFileKey(), whose default
// is the build constant of the model files; the model loader attaches every model stream with
// it. The key is never printed or put into an error text.
#ifndef ZU_CORE_ZU_ENCRYPTED_BINARY_STREAM_H
#define ZU_CORE_ZU_ENCRYPTED_BINARY_STREAM_H

#include <cstdint>

#include "zu_core/zu_binary_stream.h"

namespace zu {

// Key parameter of the model files (process-wide, atomic).
uint32_t modelFileKey();
void setModelFileKey(uint32_t key);

// XORs count bytes of src with the keystream of key starting at stream offset offset into dst
// (src and dst may be the same). Enciphering and deciphering are the same operation.
void applyModelFileCipher(uint32_t key, uint64_t offset, const void* src, uint32_t count,
                          void* dst);

class EncryptedStream : public IBinaryStream {
 public:
  static constexpr uint32_t kChunkSize = 1024;

  EncryptedStream();
  // Closes the attached stream (without destroying it).
  ~EncryptedStream() override;
  EncryptedStream(const EncryptedStream&) = delete;
  EncryptedStream& operator=(const EncryptedStream&) = delete;

  // The stream is not owned. Throws when already attached, for null and for this stream.
  void attach(IBinaryStream* stream, uint32_t keyParameter);

  uint32_t mode() override;
  // Reads in chunks of at most 1024 bytes and stops at the first short chunk.
  uint32_t read(void* data, uint32_t size) override;
  // Writes in chunks of at most 1024 bytes, in order.
  void write(const void* data, uint32_t size) override;
  void close() override;
  bool eof() override;
  bool peek() override;
  uint64_t available() override;

 private:
  struct CipherState;
  IBinaryStream* attached(const char* function) const;

  CipherState* _state;
  IBinaryStream* _stream = nullptr;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_ENCRYPTED_BINARY_STREAM_H
