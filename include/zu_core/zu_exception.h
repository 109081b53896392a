// Status codes and the one exception class of the support library and the CNN runtime.
//
// Every failure inside namespace zu is thrown as zu::Exception by value. The exception keeps a
// status code, a short message (what catchers show to users) and a full text naming the status,
// the throwing function, file and line, followed by the full texts of the exceptions it wraps.
// The ZU_THROW / ZU_ASSERT / ZU_RETHROW macros are the only throw sites callers should need.
#ifndef ZU_CORE_ZU_EXCEPTION_H
#define ZU_CORE_ZU_EXCEPTION_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zu {

enum StatusCode : uint32_t {
  ZU_STATUS_OK = 0,
  ZU_STATUS_UNKNOWN = 1,
  ZU_STATUS_ASSERTION = 2,
  ZU_STATUS_STD_EXCEPTION = 3,
  ZU_STATUS_NULL = 4,
  ZU_STATUS_OUT_OF_RANGE = 5,
  ZU_STATUS_INVALID_ARGUMENT = 6,
  ZU_STATUS_UNINITIALIZED = 7,
  ZU_STATUS_UNSUPPORTED = 8,
  ZU_STATUS_INCOMPATIBLE = 9,
  ZU_STATUS_ALREADY = 10,
  ZU_STATUS_INVALID_OPERATION = 11,
  ZU_STATUS_OPERATION_ERROR = 12,
  ZU_STATUS_TIMEOUT = 13,
  ZU_STATUS_NO_DATA = 14,
  ZU_STATUS_CORRUPTED = 15,
  ZU_STATUS_NOT_POWER_OF_TWO = 16,
  ZU_STATUS_NOT_ALIGNED = 17,
  ZU_STATUS_OUT_OF_MEMORY = 18,
  ZU_STATUS_CAPACITY_EXCEEDED = 19,
  ZU_STATUS_OPEN_ERROR = 20,
  ZU_STATUS_READ_ERROR = 21,
  ZU_STATUS_WRITE_ERROR = 22,
  ZU_STATUS_SEEK_ERROR = 23,
  ZU_STATUS_NOT_OPENED = 24,
  ZU_STATUS_PARSE_ERROR = 25,
  ZU_STATUS_SERIALIZE_ERROR = 26,
  ZU_STATUS_DECODE_ERROR = 27,
  ZU_STATUS_ENCODE_ERROR = 28,
  ZU_STATUS_SYSTEM_ERROR = 29,
};

// Constant name of a status code ("ZU_STATUS_READ_ERROR"); "UNKNOWN" for any other value.
const char* statusName(uint32_t code);

namespace impl {

// Bounded writer over a caller's char array; never writes past the capacity and always leaves
// the text zero-terminated.
class FixedStringWriter {
 public:
  FixedStringWriter() = default;
  FixedStringWriter(char* buffer, size_t capacity, bool keepContent, bool allowTruncation) {
    attach(buffer, capacity, keepContent, allowTruncation);
  }

  void attach(char* buffer, size_t capacity, bool keepContent, bool allowTruncation);
  bool append(const char* text);
  bool appendFormatted(const char* format, va_list args);
  bool appendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

  size_t length() const { return _length; }
  bool usable() const { return _buffer != nullptr && _capacity != 0; }

 private:
  bool full() const { return _capacity <= _length + 1; }

  char* _buffer = nullptr;
  size_t _capacity = 0;
  size_t _length = 0;
  bool _allowTruncation = false;
};

}  // namespace impl

// Plain, trivially copyable exception (no base class, no virtual operations).
class Exception {
 public:
  static constexpr size_t kMessageCapacity = 1024;
  static constexpr size_t kFullTextCapacity = 4096;

  Exception();
  // inner: the exception this one wraps (its full text is appended), or null. function and
  // file may be null; format null gives the default message "Exception <name> (code <n>)".
  Exception(const Exception* inner, uint32_t code, const char* function, const char* file,
            int line, const char* format, ...) __attribute__((format(printf, 7, 8)));

  uint32_t code() const { return _code; }
  const char* message() const { return _message; }
  const char* fullText() const { return _fullText; }

 private:
  uint32_t _code;
  char _message[kMessageCapacity];
  char _fullText[kFullTextCapacity];
};

}  // namespace zu

// A failed check: code, the throwing function, this file and line, and a printf message.
#define ZU_THROW(code, ...) \
  throw ::zu::Exception(nullptr, (code), __func__, __FILE__, __LINE__, __VA_ARGS__)

// An internal consistency check.
#define ZU_ASSERT(cond)                                                                    \
  do {                                                                                     \
    if (!(cond))                                                                           \
      throw ::zu::Exception(nullptr, ::zu::ZU_STATUS_ASSERTION, __func__, __FILE__,        \
                            __LINE__, "Assertion failed: %s", #cond);                      \
  } while (0)

// Re-throw a caught zu::Exception with this frame's location added to its full text.
#define ZU_RETHROW(caught)                                                                 \
  throw ::zu::Exception(&(caught), (caught).code(), __func__, __FILE__, __LINE__, "%s",    \
                        (caught).message())

#endif  // ZU_CORE_ZU_EXCEPTION_H
