/*
 * Turns a status code, an optional source location and a printf-style message into two texts held
 * in fixed arrays inside the exception. The constructor formats the short message first, then
 * builds the full text around it and appends the full text of an inner exception, so a chain reads
 * from the outermost error inwards. Both texts go through FixedStringWriter, which tracks the
 * length used and keeps the buffer terminated after each append.
 */
#include "zu_core/zu_exception.h"

#include <cstdio>
#include <cstring>

namespace zu {

namespace {
// Indexed directly by status code, so the order here has to follow the numeric values of the
// codes.
const char* const kStatusNames[] = {
    "ZU_STATUS_OK",           "ZU_STATUS_UNKNOWN",           "ZU_STATUS_ASSERTION",
    "ZU_STATUS_STD_EXCEPTION", "ZU_STATUS_NULL",             "ZU_STATUS_OUT_OF_RANGE",
    "ZU_STATUS_INVALID_ARGUMENT", "ZU_STATUS_UNINITIALIZED", "ZU_STATUS_UNSUPPORTED",
    "ZU_STATUS_INCOMPATIBLE", "ZU_STATUS_ALREADY",           "ZU_STATUS_INVALID_OPERATION",
    "ZU_STATUS_OPERATION_ERROR", "ZU_STATUS_TIMEOUT",        "ZU_STATUS_NO_DATA",
    "ZU_STATUS_CORRUPTED",    "ZU_STATUS_NOT_POWER_OF_TWO",  "ZU_STATUS_NOT_ALIGNED",
    "ZU_STATUS_OUT_OF_MEMORY", "ZU_STATUS_CAPACITY_EXCEEDED", "ZU_STATUS_OPEN_ERROR",
    "ZU_STATUS_READ_ERROR",   "ZU_STATUS_WRITE_ERROR",       "ZU_STATUS_SEEK_ERROR",
    "ZU_STATUS_NOT_OPENED",   "ZU_STATUS_PARSE_ERROR",       "ZU_STATUS_SERIALIZE_ERROR",
    "ZU_STATUS_DECODE_ERROR", "ZU_STATUS_ENCODE_ERROR",      "ZU_STATUS_SYSTEM_ERROR",
};
constexpr uint32_t kStatusCount = sizeof(kStatusNames) / sizeof(kStatusNames[0]);
}  // namespace

const char* statusName(uint32_t code) {
  return code < kStatusCount ? kStatusNames[code] : "UNKNOWN";
}

namespace impl {

void FixedStringWriter::attach(char* buffer, size_t capacity, bool keepContent,
                               bool allowTruncation) {
  _allowTruncation = allowTruncation;
  _length = 0;
  // Pointer and capacity are cleared together, so a null buffer never comes with a nonzero
  // capacity.
  if (buffer == nullptr || capacity == 0) {
    _buffer = nullptr;
    _capacity = 0;
    return;
  }
  _buffer = buffer;
  _capacity = capacity;
  // Kept text needs a terminator within the capacity: "abc" in 8 bytes gives length 3. Without one
  // its length is unknown, and the buffer is emptied instead.
  if (keepContent) {
    const void* end = std::memchr(buffer, '\0', capacity);
    if (end != nullptr) {
      _length = static_cast<size_t>(static_cast<const char*>(end) - buffer);
      return;
    }
  }
  _buffer[0] = '\0';
}

bool FixedStringWriter::append(const char* text) {
  if (text == nullptr || !usable()) return false;
  const size_t n = std::strlen(text);
  if (full()) return n == 0;
  if (n == 0) return true;
  // With capacity 8 and length 5, room is 2: appending "abc" stores "ab" if truncation is allowed,
  // and otherwise fails with the buffer unchanged.
  const size_t room = _capacity - _length - 1;  // characters that fit before the terminator
  size_t take = n;
  if (n > room) {
    if (!_allowTruncation) return false;
    take = room;
  }
  std::memcpy(_buffer + _length, text, take);
  _length += take;
  _buffer[_length] = '\0';
  return take > 0;
}

bool FixedStringWriter::appendFormatted(const char* format, va_list args) {
  if (format == nullptr || !usable() || full()) return false;
  const size_t room = _capacity - _length;  // including the terminator
  // vsnprintf uses up the list it is given, so it works on a copy and the caller's list stays
  // valid.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(_buffer + _length, room, format, copy);
  va_end(copy);
  if (n < 0) {
    _buffer[_length] = '\0';
    return false;
  }
  // The result counts the whole text without its terminator, so equality already means a cut: with
  // room 4, "abcd" returns 4 but only "abc" is stored.
  if (static_cast<size_t>(n) >= room) {
    if (!_allowTruncation) {
      // Part of the text is already in the buffer; ending it at the old length takes that back.
      _buffer[_length] = '\0';
      return false;
    }
    _length = _capacity - 1;  // vsnprintf kept room - 1 characters and the terminator
    return true;
  }
  _length += static_cast<size_t>(n);
  // A format that yields no characters returns false, whereas append reports success for an empty
  // string.
  return n > 0;
}

bool FixedStringWriter::appendFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = appendFormatted(format, args);
  va_end(args);
  return ok;
}

}  // namespace impl

Exception::Exception() : _code(0) {
  std::memset(_message, 0, sizeof(_message));
  std::memset(_fullText, 0, sizeof(_fullText));
}

Exception::Exception(const Exception* inner, uint32_t code, const char* function,
                     const char* file, int line, const char* format, ...)
    : _code(code) {
  std::memset(_message, 0, sizeof(_message));
  std::memset(_fullText, 0, sizeof(_fullText));
  // Both writers may truncate, so an overlong text is shortened rather than refused.
  impl::FixedStringWriter message(_message, sizeof(_message), false, true);
  impl::FixedStringWriter full(_fullText, sizeof(_fullText), false, true);

  const char* name = statusName(code);
  const int icode = static_cast<int>(code);
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    message.appendFormatted(format, args);
    va_end(args);
  } else {
    message.appendFormatted("Exception %s (code %d)", name, icode);
  }

  if (function != nullptr && file != nullptr) {
    full.appendFormatted("Exception %s (code %d) in function %s, file %s line %d, message %s\n",
                         name, icode, function, file, line, _message);
  } else if (function != nullptr) {
    full.appendFormatted("Exception %s (code %d) in function %s, message: %s\n", name, icode,
                         function, _message);
  } else if (file != nullptr) {
    full.appendFormatted("Exception %s (code %d) in file %s line %d, message: %s\n", name,
                         icode, file, line, _message);
  } else {
    full.appendFormatted("Exception %s (code %d) in unspecified location, message: %s\n", name,
                         icode, _message);
  }
  // The inner full text already includes its own inner texts, so one append carries the whole
  // chain; when space runs out, the innermost causes are lost first.
  if (inner != nullptr) full.append(inner->_fullText);
}

}  // namespace zu
