// zu::FileStream: a binary stream over a stdio file, opened for input ("rb") or output ("wb").
#ifndef ZU_CORE_ZU_FILE_BINARY_STREAM_H
#define ZU_CORE_ZU_FILE_BINARY_STREAM_H

#include <cstdio>
#include <string>

#include "zu_core/zu_binary_stream.h"

namespace zu {

class FileStream : public IBinaryStream {
 public:
  FileStream() = default;
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // mode STREAM_MODE_INPUT or STREAM_MODE_OUTPUT; throws when a file is already open, for any
  // other mode and when the file cannot be opened.
  void open(const std::string& path, uint32_t mode);

  uint32_t mode() override;
  // A short count at the end of the file is returned as it is; any other short read throws.
  uint32_t read(void* data, uint32_t size) override;
  void write(const void* data, uint32_t size) override;
  // Never throws; a closed stream may be opened again.
  void close() override;
  // The file's end-of-file indicator: true once a read has hit the end.
  bool eof() override;
  // True exactly when no byte is left; clears the end-of-file indicator.
  bool peek() override;
  uint64_t available() override;

 private:
  void checkOpened(const char* function) const;

  FILE* _file = nullptr;
  uint32_t _mode = STREAM_MODE_NOT_OPENED;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_FILE_BINARY_STREAM_H
