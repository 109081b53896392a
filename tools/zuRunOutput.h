// zuRunOutput: the host program's output files, every write checked. A failed write (a full disk,
// a closed pipe) is reported as "cannot write <file>: <reason>" so the run can stop with it
// instead of losing results silently.
//
//   TextOut    a text stream (the JSON lines), a file or standard output
//   writeFile  one whole file at once (a PNG frame, a property document)
//   AviWriter  an AVI file of Motion-JPEG frames (fourcc MJPG), written here so that every
//              write is checked and the container and codec are always the same
#ifndef ZU_TOOLS_ZURUNOUTPUT_H
#define ZU_TOOLS_ZURUNOUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace zuRun {

// "cannot write <path>: <strerror(err)>".
std::string writeError(const std::string& path, int err);

class TextOut {
 public:
  TextOut() = default;
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut();
  // path "-" is standard output. false with *error when the file cannot be created.
  bool open(const std::string& path, std::string* error);
  bool isOpen() const { return file_ != nullptr; }
  bool isStdout() const { return file_ == stdout; }
  // Appends text; false with *error when the stream refuses it.
  bool write(const std::string& text, std::string* error);
  // Flushes and closes (standard output is flushed only); false with *error when the last
  // bytes cannot be written.
  bool close(std::string* error);
  // Closes without checking (after a failure has been reported).
  void abandon();
  // Bytes handed to the stream so far.
  uint64_t written() const { return written_; }
  // A write or the close has failed.
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
  FILE* file_ = nullptr;
  std::string path_;
  uint64_t written_ = 0;
};

// Writes bytes to path in one go (created or truncated); false with *error on any failure.
bool writeFile(const std::string& path, const void* bytes, size_t size, std::string* error);

class AviWriter {
 public:
  AviWriter() = default;
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;
  ~AviWriter();
  // Creates path; the stream headers follow with the first frame. false with *error.
  bool open(const std::string& path, double fps, std::string* error);
  bool isOpen() const { return file_ != nullptr; }
  // Appends an 8-bit BGR frame as a JPEG; every frame must have the size of the first.
  bool write(const cv::Mat& bgr, std::string* error);
  // Writes the index and completes the headers, then closes; false with *error.
  bool close(std::string* error);
  void abandon();
  uint32_t frames() const { return static_cast<uint32_t>(index_.size()); }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
  bool put(const void* bytes, size_t n, std::string* error);
  bool putAt(long offset, uint32_t value, std::string* error);
  bool begin(int width, int height, std::string* error);

  struct Entry {
    uint32_t offset;  // from the "movi" tag
    uint32_t size;
  };
  FILE* file_ = nullptr;
  std::string path_;
  double fps_ = 25.0;
  int width_ = 0;
  int height_ = 0;
  uint64_t size_ = 0;  // bytes written
  uint32_t largest_ = 0;
  std::vector<Entry> index_;
  std::vector<uchar> jpeg_;
};

}  // namespace zuRun

#endif  // ZU_TOOLS_ZURUNOUTPUT_H
