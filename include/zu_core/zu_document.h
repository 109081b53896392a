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
#include <cstring>
#include <utility>
#include <vector>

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
// Little-endian fields of the arena, at any alignment. A little-endian host moves them as
// unaligned words (one load or store each); any other host assembles them byte by byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
template <typename T>
inline T loadLe(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
template <typename T>
inline void storeLe(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(v));
}
#else
template <typename T>
inline T loadLe(const uint8_t* p) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (T(p[i]) << (8 * i)));
  return v;
}
template <typename T>
inline void storeLe(uint8_t* p, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
#endif
inline uint16_t load16(const uint8_t* p) { return loadLe<uint16_t>(p); }
inline uint32_t load32(const uint8_t* p) { return loadLe<uint32_t>(p); }
inline uint64_t load64(const uint8_t* p) { return loadLe<uint64_t>(p); }
// Names are 1 to kNameBound - 1 bytes long.
constexpr size_t kNameBound = 4096;
// Hash of a member name: h = h * 31 + byte over its length bytes, low 16 bits. Eight and four
// bytes per step (the powers of 31 folded in), the same value in 32-bit arithmetic.
inline uint16_t nameHash(const char* name, size_t length) {
  uint32_t h = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  size_t i = 0;
  for (; i + 8 <= length; i += 8)
    h = h * 2487512833u + p[i] * 1742810335u + p[i + 1] * 887503681u + p[i + 2] * 28629151u +
        p[i + 3] * 923521u + p[i + 4] * 29791u + p[i + 5] * 961u + p[i + 6] * 31u + p[i + 7];
  for (; i + 4 <= length; i += 4)
    h = h * 923521u + p[i] * 29791u + p[i + 1] * 961u + p[i + 2] * 31u + p[i + 3];
  for (; i < length; ++i) h = h * 31 + p[i];
  return static_cast<uint16_t>(h);
}
// Length of text up to its first zero byte within its first max bytes, which must all be
// readable (they are read eight at a time: short texts are measured without a library call).
inline size_t zeroEnd(const char* text, size_t max) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  size_t n = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The lowest flagged byte of (v - ones) & ~v & highs is the first zero byte of v (bytes
  // above it may be flagged falsely, never bytes below).
  for (; n + 8 <= max; n += 8) {
    uint64_t v;
    std::memcpy(&v, text + n, sizeof(v));
    const uint64_t zeros = (v - kOnes) & ~v & kHighs;
    if (zeros != 0) return n + (static_cast<size_t>(__builtin_ctzll(zeros)) >> 3);
  }
  if (n == max) return max;
  if (max >= 8) {
    // The last eight bytes, of which the first 8 - (max - n) are known not to be zero.
    uint64_t v;
    std::memcpy(&v, text + max - 8, sizeof(v));
    const size_t known = n - (max - 8);
    const uint64_t zeros = (v - kOnes) & ~v & kHighs & (~0ull << (8 * known));
    return zeros != 0 ? max - 8 + (static_cast<size_t>(__builtin_ctzll(zeros)) >> 3) : max;
  }
#else
  for (; n + 8 <= max; n += 8) {
    uint64_t v;
    std::memcpy(&v, text + n, sizeof(v));
    if ((v - kOnes) & ~v & kHighs) break;
  }
#endif
  while (n < max && text[n] != 0) ++n;
  return n;
}
// Record layout: size and field offsets.
constexpr uint32_t kRecordSize = 28;
constexpr uint32_t kRecType = 0;
constexpr uint32_t kRecHash = 2;
constexpr uint32_t kRecPayload = 4;
constexpr uint32_t kRecNext = 12;
constexpr uint32_t kRecName = 16;
constexpr uint32_t kRecCount = 20;
constexpr uint32_t kRecLast = 24;
constexpr uint32_t kRootOffset = 256;  // after the 32-entry name cache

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
  Value()
      : _p_document(nullptr), _offset(0), _name(nullptr), _type(0), _payload(0), _text(nullptr),
        _count(0) {}
  // View of the record at offset (the root offset, a first-child or a next-sibling offset).
  inline Value(Document* p_document, uint32_t offset);
  Value(const Value& other)
      : _p_document(other._p_document),
        _offset(other._offset),
        _name(other._name),
        _type(other._type),
        _payload(other._payload),
        _text(other._text),
        _count(other._count) {
    _retain();
  }
  Value& operator=(const Value& other);
  ~Value() { _releaseView(); }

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
  inline Value firstValue() const;
  // Next sibling; a null view after the last one.
  inline Value nextValue() const;

  // Member lookup in an object: the first member of that name wins.
  bool hasValue(const char* name) const;
  Value getValue(const char* name) const;
  Value getValue(const char* name, uint32_t type) const;
  bool getValue(const char* name, Value& out) const;

 private:
  uint32_t _findValue(const char* name) const;
  [[noreturn]] static void _throwNullDocument();
  [[noreturn]] static void _throwUninitialized(const char* function);
  [[noreturn]] static void _throwAssertion(const char* condition);
  inline void _retain() const;
  inline void _releaseView() const;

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
  // The JSON reader measures each member name once, when its key arrives.
  friend class JsonDocumentHandler;

  // A member name measured once: its text (null for an array item), its length up to the
  // terminator, its hash (when that length is below the name bound) and, when the document's
  // name cache was searched for it, the offset of the cached text (0 when it is not there).
  struct Name {
    const char* text;
    size_t length;
    uint16_t hash;
    uint32_t offset;
    bool cacheSearched;
  };
  static Name _measure(const char* name);
  // Links a new record of that type and 8-byte payload last under the bound record and
  // returns its offset (inline: the JSON reader adds one per value).
  inline uint32_t _addRecord(const Name& name, uint16_t type, uint64_t payload);
  enum { kNotBound, kLocked, kUnnamedMember, kNamedItem };
  [[noreturn]] static void _refuse(int reason);
  void _addString(const Name& name, const char* text, size_t length);
  Builder _addContainer(const Name& name, uint32_t type);
  // Binds to a container record just made (nothing to check).
  Builder(Document* p_document, uint32_t offset, uint32_t type);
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
  friend class JsonDocumentHandler;

  uint32_t _allocz(uint64_t size);
  void _grow(uint64_t required);
  // Gives the arena room for capacity bytes ahead of a build that is known to need about that
  // many (the contents stay; a failure leaves the arena as it was and is not reported).
  void _reserve(uint64_t capacity);
  // Links a new record (name offset 0: none) last under the container record at parentOffset
  // and returns its offset; nothing is checked (inline: the JSON reader adds one per value).
  inline uint32_t _linkRecord(uint32_t parentOffset, uint32_t nameOffset, uint16_t hash,
                              uint16_t type, uint64_t payload);
  // Makes the null record at offset record the string text (length bytes and a terminator).
  void _fillString(uint32_t record, const char* text, size_t length);
  // searched: the name cache is known not to hold the name.
  uint32_t _addName(const char* name, size_t length, uint16_t hash, bool searched);
  // Offset of the cached text equal to name (of that length and hash), or 0.
  uint32_t _findCachedName(const char* name, size_t length, uint16_t hash) const;
  void _indexNameCache();
  uint32_t _checksum() const;

  mutable uint32_t _valueCount;
  uint32_t _builderCount;
  uint8_t _locked;
  // The arena: one block of _capacity bytes owned by the document. It grows in place where
  // the heap allows (contents kept), so building a large document copies little.
  uint8_t* _p_data;
  uint32_t _capacity;
  uint32_t _rootOffset;
  uint32_t _used;
  uint32_t _cacheCount;
  // Index of the name cache (not part of the arena): for each value of a name hash's low six
  // bits, the cache entries whose hash has them, one bit per entry.
  uint32_t _cacheSlots[64];
  uint16_t _cacheLengths[32];  // text length of each cache entry
  mutable uint32_t _crc;
  mutable uint8_t _crcValid;
  std::vector<std::pair<Builder, Value>> _workStack;
};

inline uint32_t Document::_linkRecord(uint32_t parentOffset, uint32_t nameOffset, uint16_t hash,
                                      uint16_t type, uint64_t payload) {
  using namespace impl;
  uint32_t record;
  if (_capacity - _used >= kRecordSize) {
    record = _used;
    _used = record + kRecordSize;
    _crcValid = 0;
  } else {
    record = _allocz(kRecordSize);
  }
  uint8_t* const data = _p_data;
  uint8_t* const rec = data + record;
  storeLe<uint16_t>(rec + kRecType, type);
  storeLe<uint16_t>(rec + kRecHash, hash);
  storeLe<uint64_t>(rec + kRecPayload, payload);
  storeLe<uint32_t>(rec + kRecNext, 0);
  storeLe<uint32_t>(rec + kRecName, nameOffset);
  storeLe<uint32_t>(rec + kRecCount, 0);
  storeLe<uint32_t>(rec + kRecLast, 0);
  uint8_t* const parent = data + parentOffset;
  const uint32_t count = load32(parent + kRecCount);
  const uint32_t last = load32(parent + kRecLast);
  storeLe<uint32_t>(parent + kRecCount, count + 1);
  storeLe<uint32_t>(last != 0 ? data + last + kRecNext : parent + kRecPayload, record);
  storeLe<uint32_t>(parent + kRecLast, record);
  return record;
}

inline uint32_t Builder::_addRecord(const Name& name, uint16_t type, uint64_t payload) {
  if (_p_document == nullptr) _refuse(kNotBound);
  Document& doc = *_p_document;
  if (doc._locked) _refuse(kLocked);
  if (_type == VALUE_OBJECT && name.text == nullptr) _refuse(kUnnamedMember);
  if (_type == VALUE_ARRAY && name.text != nullptr) _refuse(kNamedItem);
  uint16_t hash = 0;
  uint32_t nameOffset = 0;
  if (name.text != nullptr) {
    hash = name.hash;
    nameOffset = name.offset != 0
                     ? name.offset
                     : doc._addName(name.text, name.length, hash, name.cacheSearched);
  }
  // The name is in the arena before the record: its bytes may alias any field of name.
  return doc._linkRecord(_offset, nameOffset, hash, type, payload);
}

// The views are made and dropped for every node a walk visits: their counting stays inline.

inline void Value::_retain() const {
  if (_p_document) ++_p_document->_valueCount;
}

inline void Value::_releaseView() const {
  if (_p_document) --_p_document->_valueCount;
}

inline Value::Value(Document* p_document, uint32_t offset)
    : _p_document(nullptr), _offset(0), _name(nullptr), _type(0), _payload(0), _text(nullptr),
      _count(0) {
  if (p_document == nullptr) _throwNullDocument();
  // A view caches pointers into the arena, which only stay valid while nothing is added.
  if (p_document->_builderCount != 0) _throwAssertion("p_document->_builderCount == 0");
  if (offset < impl::kRootOffset || uint64_t(offset) + impl::kRecordSize > p_document->_used)
    _throwAssertion(
        "offset >= kRootOffset && uint64_t(offset) + kRecordSize <= p_document->_used");
  const uint8_t* data = p_document->_p_data;
  const uint8_t* rec = data + offset;
  _type = impl::load16(rec + impl::kRecType);
  _count = impl::load32(rec + impl::kRecCount);
  const uint32_t nameOffset = impl::load32(rec + impl::kRecName);
  if (nameOffset != 0) _name = reinterpret_cast<const char*>(data + nameOffset);
  switch (_type) {
    case VALUE_OBJECT:
    case VALUE_ARRAY: _payload = impl::load32(rec + impl::kRecPayload); break;
    case VALUE_INTEGER:
    case VALUE_FLOATING: _payload = impl::load64(rec + impl::kRecPayload); break;
    case VALUE_BOOLEAN: _payload = rec[impl::kRecPayload]; break;
    case VALUE_STRING:
      _text = reinterpret_cast<const char*>(data + impl::load32(rec + impl::kRecPayload));
      break;
    default: break;
  }
  _p_document = p_document;
  _offset = offset;
  ++p_document->_valueCount;
}

inline Value Value::firstValue() const {
  if (_p_document == nullptr || (_type != VALUE_OBJECT && _type != VALUE_ARRAY) || _payload == 0)
    return Value();
  return Value(_p_document, static_cast<uint32_t>(_payload));
}

inline Value Value::nextValue() const {
  if (_p_document == nullptr) _throwUninitialized("nextValue");
  const uint32_t next = impl::load32(_p_document->_p_data + _offset + impl::kRecNext);
  return next != 0 ? Value(_p_document, next) : Value();
}

inline Value& Value::operator=(const Value& other) {
  if (&other == this) return *this;
  other._retain();
  _releaseView();
  _p_document = other._p_document;
  _offset = other._offset;
  _name = other._name;
  _type = other._type;
  _payload = other._payload;
  _text = other._text;
  _count = other._count;
  return *this;
}

}  // namespace zu

#endif  // ZU_CORE_ZU_DOCUMENT_H
