// The document model: a tree of named, typed values (the shape of a JSON text) kept in one
// contiguous byte arena.
//
// Nodes refer to each other by byte offsets into the arena, never by pointers, so the arena may
// be reallocated while it grows and a finished document can be copied, checksummed and compared
// as bytes. A document is written through zu::Builder objects and read through zu::Value
// objects; it counts the live ones and refuses to be read while it is being built, or rebuilt
// while it is being read. The JSON reader fills documents and the JSON writer prints them; the
// property export and import of the engine build and walk them.
//
// Calling order: build() -> add through the root builder and the builders it hands out ->
// destroy every builder -> root() -> walk with firstValue / nextValue / getValue -> destroy every
// Value before building again. Values and Builders must not outlive their document. Every
// failure throws zu::Exception.
#ifndef ZU_CORE_ZU_DOCUMENT_H
#define ZU_CORE_ZU_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "zu_core/zu_buffer.h"

namespace zu {

// Type of a document value (u16 in the arena).
enum ValueType : uint32_t {
  VALUE_NULL = 0,
  VALUE_OBJECT = 1,
  VALUE_ARRAY = 2,
  VALUE_INTEGER = 3,
  VALUE_FLOATING = 4,
  VALUE_BOOLEAN = 5,
  VALUE_STRING = 6,
};

// "VALUE_NULL" ... "VALUE_STRING"; "UNKNOWN ValueType" for any other code.
const char* valueTypeName(uint32_t type);

// Range check for integers read from a document: throws when min > max, or when value lies
// outside [min, max]; otherwise hands the value back.
int64_t limit(int64_t value, int32_t min, int32_t max);

namespace impl {
// CRC-32C (Castagnoli, reflected 0x82F63B78) of size bytes, continued from crc; no final
// inversion. A null or empty range gives crc back.
uint32_t crc32c(const void* data, size_t size, uint32_t crc = 0xFFFFFFFFu);
}  // namespace impl

class Document;

// Read-only view of one record of a document. A default-constructed Value is a null view (no
// document); firstValue / nextValue give null views at the end of a list. The accessors do not
// check the type: test type() first.
class Value {
 public:
  Value();
  // View of the record at offset (the root offset, a first-child or a next-sibling offset).
  Value(Document* p_document, uint32_t offset);
  Value(const Value& other);
  Value& operator=(const Value& other);
  ~Value();

  // False for a null view.
  bool isInitialized() const { return _p_document != nullptr; }
  uint32_t type() const { return _type; }
  // Name of an object member; null for array items and the root.
  const char* name() const { return _name; }
  // Members or items of a container, text length of a string, else 0.
  uint32_t count() const { return _count; }
  int64_t asInteger() const { return static_cast<int64_t>(_payload); }
  // The double of a VALUE_FLOATING value, otherwise the integer payload as a double.
  double asFloating() const;
  bool asBoolean() const { return _payload != 0; }
  // Zero-terminated text of a VALUE_STRING value (null for other types).
  const char* asString() const { return _text; }

  // First member or item of a container; a null view when it has none (or is no container).
  Value firstValue() const;
  // Next sibling; a null view after the last one.
  Value nextValue() const;

  // Member lookup in an object: the first member of that name wins.
  bool hasValue(const char* name) const;
  Value getValue(const char* name) const;
  Value getValue(const char* name, uint32_t type) const;
  bool getValue(const char* name, Value& out) const;

 private:
  uint32_t _findValue(const char* name) const;

  Document* _p_document;
  uint32_t _offset;
  const char* _name;
  uint32_t _type;
  uint64_t _payload;  // integer, double bits, boolean byte or first-child offset
  const char* _text;  // string text inside the arena
  uint32_t _count;
};

// Writer bound to one object or array record of a document. Members of an object need a name,
// items of an array have none (pass null).
class Builder {
 public:
  Builder(Document* p_document, uint32_t offset);
  Builder(const Builder& other);
  Builder& operator=(const Builder& other);
  ~Builder();

  void addNull(const char* name);
  void addBoolean(const char* name, uint8_t value);
  void addInteger(const char* name, int64_t value);
  void addFloating(const char* name, double value);
  // Copies text (up to its terminator), which must not be longer than maxLength bytes.
  void addString(const char* name, const char* text, uint32_t maxLength);
  // Adds a string of length zero bytes (plus a terminator) and returns the room to write it
  // in place. The document accepts no other add until completeString().
  char* startString(const char* name, uint32_t length);
  void completeString();
  // Copies one scalar value (null, integer, floating, boolean, string) from any document.
  void addSimple(const char* name, const Value& value);
  Builder addObject(const char* name);
  Builder addArray(const char* name);
  // Copies a whole value, containers with all their descendants, from another document.
  void addValue(const char* name, const Value& value);

 private:
  uint32_t _addRecord(const char* name);
  void _release();

  Document* _p_document;
  uint32_t _offset;
  uint8_t _editing;
  uint32_t _type;
};

class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Starts a new document whose root is an object (VALUE_OBJECT) or an array (VALUE_ARRAY).
  Builder build(uint32_t rootType);
  Value root() const;
  // Makes destination an exact byte copy of this document.
  void copyTo(Document& destination) const;
  // True when both arenas hold the same used bytes (checksum first, then bytes).
  bool isEqualTo(const Document& other) const;

  // Arena bytes in use and used name-cache entries (0 to 32).
  uint32_t usedBytes() const { return _used; }
  uint32_t nameCacheCount() const { return _cacheCount; }

 private:
  friend class Value;
  friend class Builder;

  uint32_t _allocz(uint64_t size);
  uint32_t _addName(const char* name, uint16_t* p_hash);
  uint32_t _checksum() const;

  mutable uint32_t _valueCount;
  uint32_t _builderCount;
  uint8_t _locked;
  Buffer _arena;
  uint8_t* _p_data;  // CPU address and capacity of the arena, refreshed whenever it is
  uint32_t _capacity;  // reallocated
  uint32_t _rootOffset;
  uint32_t _used;
  uint32_t _cacheCount;
  mutable uint32_t _crc;
  mutable uint8_t _crcValid;
  std::vector<std::pair<Builder, Value>> _workStack;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_DOCUMENT_H
