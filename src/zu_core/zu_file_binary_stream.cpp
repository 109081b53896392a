/*
 * Implements a binary stream over a C stdio file that is opened either for reading or for writing.
 * A null file handle marks the closed state, in which the other operations throw, while close does
 * nothing harmful and can be repeated. Reading, peeking and measuring share the one file position,
 * so the latter two put it back.
 */
#include "zu_core/zu_file_binary_stream.h"

#include <sys/types.h>

#include "zu_core/zu_exception.h"

namespace zu {

FileStream::~FileStream() { close(); }

void FileStream::checkOpened(const char* function) const {
  if (_file == nullptr)
    throw Exception(nullptr, ZU_STATUS_UNINITIALIZED, function, __FILE__, __LINE__,
                    "FileStream is not oppened.");
}

void FileStream::open(const std::string& path, uint32_t mode) {
  if (_file != nullptr) ZU_THROW(ZU_STATUS_OPEN_ERROR, "File has already opened.");
  // Any other mode leaves this null and ends in the open error below without touching the file
  // system.
  const char* how = mode == STREAM_MODE_INPUT ? "rb" : mode == STREAM_MODE_OUTPUT ? "wb" : nullptr;
  FILE* file = how != nullptr ? std::fopen(path.c_str(), how) : nullptr;
  if (file == nullptr) ZU_THROW(ZU_STATUS_OPEN_ERROR, "Can't open file: %s.", path.c_str());
  // Set only after fopen succeeded, so a failed open leaves the stream closed and open can be
  // tried again.
  _file = file;
  _mode = mode;
}

uint32_t FileStream::mode() {
  checkOpened("mode");
  return _mode;
}

uint32_t FileStream::read(void* data, uint32_t size) {
  checkOpened("read");
  if (_mode != STREAM_MODE_INPUT)
    ZU_THROW(ZU_STATUS_INVALID_OPERATION, "FileStream is oppened for non reading.");
  if (data == nullptr) ZU_THROW(ZU_STATUS_NULL, "Null pointer of p_data.");
  const size_t got = std::fread(data, 1, size, _file);
  // A short count is normal at the end of the file: asking for 10 bytes with 4 left returns 4.
  if (got < size && !std::feof(_file))
    ZU_THROW(ZU_STATUS_READ_ERROR, "Error is happened while reading.");
  return static_cast<uint32_t>(got);
}

void FileStream::write(const void* data, uint32_t size) {
  checkOpened("write");
  if (_mode != STREAM_MODE_OUTPUT)
    ZU_THROW(ZU_STATUS_INVALID_OPERATION, "FileStream is oppened for non writting.");
  if (data == nullptr) ZU_THROW(ZU_STATUS_NULL, "Null pointer of p_data.");
  if (std::fwrite(data, 1, size, _file) < size)
    ZU_THROW(ZU_STATUS_WRITE_ERROR, "Error is happend while writting.");
}

void FileStream::close() {
  if (_file != nullptr) std::fclose(_file);
  _file = nullptr;
  _mode = STREAM_MODE_NOT_OPENED;
}

bool FileStream::eof() {
  checkOpened("eof");
  // Becomes true only once a read has tried to go past the end; reading exactly the remaining
  // bytes leaves it false.
  return std::feof(_file) != 0;
}

bool FileStream::peek() {
  checkOpened("peek");
  unsigned char byte;
  const size_t got = std::fread(&byte, 1, 1, _file);
  const bool atEnd = std::feof(_file) != 0;
  // Stepping back (also by 0 bytes) clears the end-of-file indicator again.
  fseeko(_file, -static_cast<off_t>(got), SEEK_CUR);
  return atEnd;
}

uint64_t FileStream::available() {
  checkOpened("available");
  if (_mode != STREAM_MODE_INPUT) return 0;
  const off_t here = ftello(_file);
  if (here < 0 || fseeko(_file, 0, SEEK_END) != 0)
    ZU_THROW(ZU_STATUS_SEEK_ERROR, "Can't find the end of the file.");
  const off_t end = ftello(_file);
  // The seek back comes first in the condition, so it runs even if the end position could not be
  // obtained.
  if (fseeko(_file, here, SEEK_SET) != 0 || end < 0)
    ZU_THROW(ZU_STATUS_SEEK_ERROR, "Can't find the end of the file.");
  return end > here ? static_cast<uint64_t>(end - here) : 0;
}

}  // namespace zu
