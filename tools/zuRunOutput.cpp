#include "zuRunOutput.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

namespace zuRun {

std::string writeError(const std::string& path, int err) {
  return "cannot write " + path + ": " + (err != 0 ? std::strerror(err) : "write failed");
}

namespace {

// Flushes and closes f; a failure of either leaves its reason, naming path, in *error. `ok`
// false means an earlier write already failed: its reason is kept and f is only closed.
bool flushAndClose(FILE* f, const std::string& path, bool ok, std::string* error) {
  if (!ok) {
    std::fclose(f);
    return false;
  }
  errno = 0;
  const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
  const int flushErr = errno;
  errno = 0;
  const bool closed = std::fclose(f) == 0;
  if (!flushed || !closed) {
    *error = writeError(path, flushed ? errno : flushErr);
    return false;
  }
  return true;
}

}  // namespace

// --- TextOut ---------------------------------------------------------------------------------

TextOut::~TextOut() { abandon(); }

bool TextOut::open(const std::string& path, std::string* error) {
  path_ = path == "-" ? "standard output" : path;
  if (path == "-") {
    file_ = stdout;
    return true;
  }
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    *error = writeError(path_, errno);
    return false;
  }
  return true;
}

bool TextOut::write(const std::string& text, std::string* error) {
  if (file_ == nullptr) {
    *error = writeError(path_, EBADF);
    return false;
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::ferror(file_)) {
    *error = writeError(path_, errno);
    failed_ = true;
    return false;
  }
  written_ += text.size();
  return true;
}

bool TextOut::close(std::string* error) {
  if (file_ == nullptr) return true;
  FILE* f = file_;
  file_ = nullptr;
  if (f == stdout) {
    errno = 0;
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    if (!flushed) *error = writeError(path_, errno);
    failed_ = failed_ || !flushed;
    return flushed;
  }
  if (flushAndClose(f, path_, true, error)) return true;
  failed_ = true;
  return false;
}

void TextOut::abandon() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  file_ = nullptr;
}

// --- whole files ----------------------------------------------------------------------------

bool writeFile(const std::string& path, const void* bytes, size_t size, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = writeError(path, errno);
    return false;
  }
  errno = 0;
  if (std::fwrite(bytes, 1, size, f) != size) {
    *error = writeError(path, errno);
    return flushAndClose(f, path, false, error);
  }
  return flushAndClose(f, path, true, error);
}

// --- AviWriter -------------------------------------------------------------------------------
//
// Layout: RIFF "AVI " { LIST "hdrl" { "avih", LIST "strl" { "strh", "strf" } }, LIST "movi" {
// "00dc" chunks }, "idx1" }. The counts and sizes that are known only at the end are written as
// 0 first and filled in by close().

namespace {

// Offsets of the words close() fills in.
constexpr long kRiffSize = 4;
constexpr long kAvihFrames = 48;
constexpr long kAvihBuffer = 60;
constexpr long kStrhLength = 140;
constexpr long kStrhBuffer = 144;
constexpr long kMoviSize = 216;
constexpr uint32_t kMoviTag = 220;  // the "movi" tag; index offsets count from it
// An AVI 1.0 file stays below 2 GiB.
constexpr uint64_t kMaxFile = 0x7FF00000u;

void le32(std::vector<uchar>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<uchar>(v >> (8 * k)));
}
void le16(std::vector<uchar>* out, uint16_t v) {
  out->push_back(static_cast<uchar>(v));
  out->push_back(static_cast<uchar>(v >> 8));
}
void tag(std::vector<uchar>* out, const char* t) { out->insert(out->end(), t, t + 4); }

}  // namespace

AviWriter::~AviWriter() { abandon(); }

bool AviWriter::open(const std::string& path, double fps, std::string* error) {
  path_ = path;
  fps_ = fps > 0 && fps < 1000 ? fps : 25.0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = writeError(path, errno);
    return false;
  }
  return true;
}

bool AviWriter::put(const void* bytes, size_t n, std::string* error) {
  errno = 0;
  if (std::fwrite(bytes, 1, n, file_) != n) {
    *error = writeError(path_, errno);
    failed_ = true;
    return false;
  }
  size_ += n;
  return true;
}

bool AviWriter::putAt(long offset, uint32_t value, std::string* error) {
  uchar b[4];
  for (int k = 0; k < 4; ++k) b[k] = static_cast<uchar>(value >> (8 * k));
  errno = 0;
  if (std::fseek(file_, offset, SEEK_SET) != 0 || std::fwrite(b, 1, 4, file_) != 4) {
    *error = writeError(path_, errno);
    failed_ = true;
    return false;
  }
  return true;
}

bool AviWriter::begin(int width, int height, std::string* error) {
  width_ = width;
  height_ = height;
  // The rate as a fraction rate / scale with a scale of 1000.
  const uint32_t scale = 1000;
  const uint32_t rate = static_cast<uint32_t>(std::lround(fps_ * scale));
  const uint32_t usPerFrame = static_cast<uint32_t>(std::lround(1e6 / fps_));
  std::vector<uchar> h;
  tag(&h, "RIFF");
  le32(&h, 0);
  tag(&h, "AVI ");
  tag(&h, "LIST");
  le32(&h, 192);
  tag(&h, "hdrl");
  tag(&h, "avih");
  le32(&h, 56);
  le32(&h, usPerFrame);
  le32(&h, 0);     // max bytes per second
  le32(&h, 0);     // padding granularity
  le32(&h, 0x10);  // has an index
  le32(&h, 0);     // frames (filled in)
  le32(&h, 0);     // initial frames
  le32(&h, 1);     // streams
  le32(&h, 0);     // suggested buffer size (filled in)
  le32(&h, static_cast<uint32_t>(width));
  le32(&h, static_cast<uint32_t>(height));
  for (int k = 0; k < 4; ++k) le32(&h, 0);
  tag(&h, "LIST");
  le32(&h, 116);
  tag(&h, "strl");
  tag(&h, "strh");
  le32(&h, 56);
  tag(&h, "vids");
  tag(&h, "MJPG");
  le32(&h, 0);  // flags
  le16(&h, 0);  // priority
  le16(&h, 0);  // language
  le32(&h, 0);  // initial frames
  le32(&h, scale);
  le32(&h, rate);
  le32(&h, 0);           // start
  le32(&h, 0);           // length in frames (filled in)
  le32(&h, 0);           // suggested buffer size (filled in)
  le32(&h, 0xFFFFFFFF);  // quality: the codec's default
  le32(&h, 0);           // sample size: frames vary
  le16(&h, 0);
  le16(&h, 0);
  le16(&h, static_cast<uint16_t>(width));
  le16(&h, static_cast<uint16_t>(height));
  tag(&h, "strf");
  le32(&h, 40);
  le32(&h, 40);  // size of the bitmap header
  le32(&h, static_cast<uint32_t>(width));
  le32(&h, static_cast<uint32_t>(height));
  le16(&h, 1);   // planes
  le16(&h, 24);  // bits per pixel
  tag(&h, "MJPG");
  le32(&h, static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3);
  for (int k = 0; k < 4; ++k) le32(&h, 0);
  tag(&h, "LIST");
  le32(&h, 0);  // movi size (filled in)
  tag(&h, "movi");
  return put(h.data(), h.size(), error);
}

bool AviWriter::write(const cv::Mat& bgr, std::string* error) {
  if (file_ == nullptr) {
    *error = writeError(path_, EBADF);
    return false;
  }
  if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.cols > 65535 || bgr.rows > 65535) {
    *error = "cannot write " + path_ + ": a frame is not an 8-bit BGR image";
    return false;
  }
  if (index_.empty() && size_ == 0 && !begin(bgr.cols, bgr.rows, error)) return false;
  if (bgr.cols != width_ || bgr.rows != height_) {
    *error = "cannot write " + path_ + ": a frame changes the video size";
    return false;
  }
  jpeg_.clear();
  if (!cv::imencode(".jpg", bgr, jpeg_, {cv::IMWRITE_JPEG_QUALITY, 90})) {
    *error = "cannot write " + path_ + ": a frame cannot be encoded as JPEG";
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(jpeg_.size());
  const uint64_t grown = size_ + 8 + n + (n & 1) + 16 * (index_.size() + 1) + 8;
  if (grown > kMaxFile) {
    *error = "cannot write " + path_ + ": the video would outgrow the 2 GiB an AVI file holds";
    return false;
  }
  const uint32_t at = static_cast<uint32_t>(size_) - kMoviTag;
  std::vector<uchar> head;
  tag(&head, "00dc");
  le32(&head, n);
  if (n & 1) jpeg_.push_back(0);  // chunks keep an even length
  if (!put(head.data(), head.size(), error) || !put(jpeg_.data(), jpeg_.size(), error))
    return false;
  index_.push_back({at, n});
  if (n > largest_) largest_ = n;
  return true;
}

bool AviWriter::close(std::string* error) {
  if (file_ == nullptr) return true;
  bool ok = true;
  if (size_ == 0) ok = begin(1, 1, error);  // no frame: still a well-formed, empty video
  const uint64_t moviEnd = size_;
  if (ok) {
    std::vector<uchar> idx;
    tag(&idx, "idx1");
    le32(&idx, static_cast<uint32_t>(16 * index_.size()));
    for (const Entry& e : index_) {
      tag(&idx, "00dc");
      le32(&idx, 0x10);  // a key frame
      le32(&idx, e.offset);
      le32(&idx, e.size);
    }
    ok = put(idx.data(), idx.size(), error);
  }
  const uint32_t frames = static_cast<uint32_t>(index_.size());
  ok = ok && putAt(kRiffSize, static_cast<uint32_t>(size_ - 8), error) &&
       putAt(kAvihFrames, frames, error) && putAt(kAvihBuffer, largest_, error) &&
       putAt(kStrhLength, frames, error) && putAt(kStrhBuffer, largest_, error) &&
       putAt(kMoviSize, static_cast<uint32_t>(moviEnd - kMoviTag), error);
  FILE* f = file_;
  file_ = nullptr;
  if (!ok) return flushAndClose(f, path_, false, error);
  if (flushAndClose(f, path_, true, error)) return true;
  failed_ = true;
  return false;
}

void AviWriter::abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace zuRun
