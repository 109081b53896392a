// The offset-based document arena, its views and its builders.
#include "zu_core/zu_document.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zu_core/zu_exception.h"

namespace zu {

namespace {

// Arena layout: a 32-entry name cache, then the root record, then records, names and texts.
constexpr uint32_t kCacheEntries = 32;
// Each entry holds a 16-bit name hash, 16 zero bits and the 32-bit arena offset of the name's
// text.
constexpr uint32_t kCacheEntrySize = 8;
using impl::kRootOffset;
using impl::kRecordSize;
using impl::kNameBound;
// 32 entries of 8 bytes take bytes 0 to 255, so the root record starts at 256. Offset 0 therefore
// cannot be a record or a name, which lets 0 mean "none" in links and lookups.
static_assert(kRootOffset == kCacheEntries * kCacheEntrySize, "the root follows the name cache");

using impl::kRecType;
using impl::kRecHash;
using impl::kRecPayload;
using impl::kRecNext;
using impl::kRecName;
using impl::kRecCount;
using impl::kRecLast;

// Every multi-byte field is little-endian and may lie at any alignment.
inline uint16_t get16(const uint8_t* p) { return impl::load16(p); }
inline uint32_t get32(const uint8_t* p) { return impl::load32(p); }
inline void put16(uint8_t* p, uint16_t v) { impl::storeLe<uint16_t>(p, v); }
inline void put32(uint8_t* p, uint32_t v) { impl::storeLe<uint32_t>(p, v); }

inline uint16_t nameHash(const char* name) { return impl::nameHash(name, std::strlen(name)); }

// Copies the bytes instead of casting the pointer, which would break the aliasing rules.
// Value::asFloating() reverses this.
inline uint64_t doubleBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof(bits));
  return bits;
}

// Length of text, looking at no more than bound bytes (a 64-bit bound, so 0xFFFFFFFF + 1 works
// on 32-bit hosts too).
inline uint64_t boundedLength(const char* text, uint64_t bound) {
  const size_t limit = bound > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bound);
  return ::strnlen(text, limit);
}

// Lookup table that lets crc32c() take in a whole byte per step. Entry i is the remainder left
// after shifting the eight bits of i through the bit-reversed polynomial.
struct Crc32cTable {
  uint32_t entries[256];
  Crc32cTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      entries[i] = c;
    }
  }
};

}  // namespace

namespace impl {

// The crc argument is the running state, and no inversion is applied at either end. Feeding the
// result of one block into the next call thus equals one call over both blocks. Null data returns
// the state unchanged.
uint32_t crc32c(const void* data, size_t size, uint32_t crc) {
  // Built during the first call; C++ makes the initialization of a local static thread-safe.
  static const Crc32cTable table;
  if (data == nullptr) return crc;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) crc = table.entries[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

}  // namespace impl

const char* valueTypeName(uint32_t type) {
  switch (type) {
    case VALUE_NULL: return "VALUE_NULL";
    case VALUE_OBJECT: return "VALUE_OBJECT";
    case VALUE_ARRAY: return "VALUE_ARRAY";
    case VALUE_INTEGER: return "VALUE_INTEGER";
    case VALUE_FLOATING: return "VALUE_FLOATING";
    case VALUE_BOOLEAN: return "VALUE_BOOLEAN";
    case VALUE_STRING: return "VALUE_STRING";
    default: return "UNKNOWN ValueType";
  }
}

// Range check rather than a clamp: limit(300, 0, 255) throws, while limit(255, 0, 255) returns
// 255, as both ends are inclusive. The value is 64-bit so that it can be compared before any
// narrowing to 32 bits.
int64_t limit(int64_t value, int32_t min_value, int32_t max_value) {
  if (min_value > max_value)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "limit(...): 'min_value' is greater than 'max_value'");
  if (value < min_value || value > max_value)
    ZU_THROW(ZU_STATUS_PARSE_ERROR, "limit(...): 'value' is not belong specified line section");
  return value;
}

// ---------------------------------------------------------------------------------------------
// Document

Document::Document()
    : _valueCount(0),
      _builderCount(0),
      _locked(0),
      _p_data(nullptr),
      _capacity(0),
      _rootOffset(0),
      _used(0),
      _cacheCount(0),
      _cacheSlots(),
      _cacheLengths(),
      _crc(0),
      _crcValid(0) {}

Document::~Document() {
  // Builders left on the stack decrement this document's counter when destroyed, so they go while
  // the document is still whole.
  _workStack.clear();
  std::free(_p_data);
}

void Document::_grow(uint64_t required) {
  // Adds half as much again so that a run of small additions does not reallocate each time: 400
  // bytes required gives 600. Above the threshold the exact size is requested, which keeps the
  // result within the 32-bit capacity.
  const uint64_t grown = required > 0x55555554ull ? required : required + required / 2;
  // Grown in place when the heap can, else moved with its contents; on failure the arena is
  // left as it was.
  void* data = grown > SIZE_MAX ? nullptr : std::realloc(_p_data, static_cast<size_t>(grown));
  if (data == nullptr) ZU_THROW(ZU_STATUS_OUT_OF_MEMORY, "Allocation error");
  _p_data = static_cast<uint8_t*>(data);
  _capacity = static_cast<uint32_t>(grown);
}

// A hint only: a request that is too large, already met or refused by the heap is ignored, and
// _allocz() will grow the arena later if it must.
void Document::_reserve(uint64_t capacity) {
  if (capacity <= _capacity || capacity > 0xFFFFFFFFull || capacity > SIZE_MAX) return;
  void* data = std::realloc(_p_data, static_cast<size_t>(capacity));
  if (data == nullptr) return;
  _p_data = static_cast<uint8_t*>(data);
  _capacity = static_cast<uint32_t>(capacity);
}

// Appends a zeroed block and returns its offset. The arena may move here, so pointers into _p_data
// taken before the call are stale afterwards; callers keep offsets and rebuild their pointers.
uint32_t Document::_allocz(uint64_t size) {
  // Rounds up to a multiple of 4: 6 bytes take 8, and 8 stay 8. The sum is done in 64 bits so that
  // the 4 GiB check below sees the true total.
  const uint64_t n = (size + 3) & ~uint64_t(3);
  const uint64_t required = uint64_t(_used) + n;
  if (required > 0xFFFFFFFFull)
    ZU_THROW(ZU_STATUS_OUT_OF_MEMORY,
             "Not enough memory to allocate %llu bytes. Currently allocated %u bytes allocated.",
             static_cast<unsigned long long>(n), _used);
  if (_capacity < required) _grow(required);
  const uint32_t offset = _used;
  _used = static_cast<uint32_t>(required);
  _crcValid = 0;
  // Zero is relied on later: it ends names and texts, marks empty links, and gives the padding a
  // fixed value for the byte comparison in isEqualTo().
  std::memset(_p_data + offset, 0, static_cast<size_t>(n));
  return offset;
}

// Returns the offset of the name's text, sharing an earlier copy when the cache has one. With
// searched set the lookup is skipped, so the caller must already have looked and found nothing, or
// a name could be cached twice.
uint32_t Document::_addName(const char* name, size_t length, uint16_t hash, bool searched) {
  if (length == 0) ZU_THROW(ZU_STATUS_NULL, "Value name is empty.");
  if (length >= kNameBound) ZU_THROW(ZU_STATUS_CAPACITY_EXCEEDED, "Value name is too long.");
  const uint32_t cached = searched ? 0 : _findCachedName(name, length, hash);
  if (cached != 0) return cached;
  // The extra byte stays zero and terminates the name. The entry pointer below is formed after
  // this call because the arena may have moved.
  const uint32_t offset = _allocz(length + 1);
  std::memcpy(_p_data + offset, name, length);
  // Once 32 names are cached, a further new name is still stored but not remembered, so repeating
  // it stores its text again.
  if (_cacheCount < kCacheEntries) {
    uint8_t* entry = _p_data + _cacheCount * kCacheEntrySize;
    put16(entry, hash);
    put16(entry + 2, 0);
    put32(entry + 4, offset);
    _cacheSlots[hash & 63u] |= 1u << _cacheCount;
    _cacheLengths[_cacheCount] = static_cast<uint16_t>(length);
    ++_cacheCount;
  }
  return offset;
}

// Returns the cached text's offset, or 0 if there is none. Each of the 64 slots is a bit mask over
// the 32 entries, picked by the low six bits of the hash: hash 0x0141 looks in slot 1. The loop
// clears the lowest set bit on each pass.
uint32_t Document::_findCachedName(const char* name, size_t length, uint16_t hash) const {
  // A name is cached at most once, so the entry with the same text is the first in order.
  for (uint32_t entries = _cacheSlots[hash & 63u]; entries != 0; entries &= entries - 1) {
    const uint32_t i = static_cast<uint32_t>(__builtin_ctz(entries));
    const uint8_t* entry = _p_data + i * kCacheEntrySize;
    // Different hashes can share a slot, and different names can share a hash, so the hash and
    // length only narrow the choice and the text decides.
    if (get16(entry) != hash || _cacheLengths[i] != length) continue;
    const uint32_t offset = get32(entry + 4);
    const uint8_t* text = _p_data + offset;
    size_t k = 0;
    while (k < length && text[k] == static_cast<uint8_t>(name[k])) ++k;
    if (k == length) return offset;
  }
  return 0;
}

// Rebuilds the slot masks and lengths, which live outside the arena and so do not come along when
// copyTo() copies its bytes. The entries named by _cacheCount must already be in place.
void Document::_indexNameCache() {
  std::memset(_cacheSlots, 0, sizeof(_cacheSlots));
  for (uint32_t i = 0; i < _cacheCount; ++i) {
    const uint8_t* entry = _p_data + i * kCacheEntrySize;
    _cacheSlots[get16(entry) & 63u] |= 1u << i;
    _cacheLengths[i] = static_cast<uint16_t>(
        ::strnlen(reinterpret_cast<const char*>(_p_data + get32(entry + 4)), kNameBound));
  }
}

// Computes the checksum on first need and keeps it until _allocz(), completeString() or a copy
// into this document clears the valid flag.
uint32_t Document::_checksum() const {
  if (!_crcValid) {
    _crc = impl::crc32c(_p_data, _used);
    _crcValid = 1;
  }
  return _crc;
}

// Starts the document afresh. The old buffer and its capacity are kept, so building repeatedly in
// one document can avoid new allocations. Live views or builders are refused because their offsets
// would point into overwritten data.
Builder Document::build(uint32_t rootType) {
  if (rootType != VALUE_OBJECT && rootType != VALUE_ARRAY)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Root element should be either object or array.");
  if (_valueCount != 0)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Document is currently viewed. %u instances of Value objects refer it.", _valueCount);
  if (_builderCount != 0)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Document is already under construction. %u instances of Builder objects refer it.",
             _builderCount);
  _used = 0;
  // Cleared before the allocation: if that throws, the document counts as uninitialized and root()
  // refuses it.
  _rootOffset = 0;
  _cacheCount = 0;
  std::memset(_cacheSlots, 0, sizeof(_cacheSlots));
  _allocz(kRootOffset + kRecordSize);
  _rootOffset = kRootOffset;
  put16(_p_data + kRootOffset + kRecType, static_cast<uint16_t>(rootType));
  return Builder(this, kRootOffset);
}

// Gives a view of the root record, and only when no builder is alive, since a builder could move
// the arena under the view.
Value Document::root() const {
  if (_rootOffset == 0)
    ZU_THROW(ZU_STATUS_UNINITIALIZED, "Document was not initialized. Call build(...) function first");
  if (_builderCount != 0)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Document is under construction. %u instances of Builder objects refer it.",
             _builderCount);
  return Value(const_cast<Document*>(this), _rootOffset);
}

// Links inside the arena are offsets from its start, so a plain byte copy yields a complete
// document with nothing to relocate. The checks come before any change to the destination.
void Document::copyTo(Document& destination) const {
  if (&destination == this) return;
  if (destination._valueCount != 0)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Destination document is currently viewed. %u instances of Value objects refer it.",
             destination._valueCount);
  if (destination._builderCount != 0)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Destination document is under construction. %u instances of Builder objects refer "
             "it.",
             destination._builderCount);
  if (_builderCount != 0)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Document is under construction. %u instances of Builder objects refer it.",
             _builderCount);
  // A document that was never built has no arena to copy.
  if (_p_data == nullptr) ZU_THROW(ZU_STATUS_ASSERTION, "Assertion failed: %s", "_p_buffer");
  // The room comes first, so a failure leaves the destination as it was.
  if (destination._capacity < _used) {
    void* data = std::realloc(destination._p_data, _used);
    if (data == nullptr) ZU_THROW(ZU_STATUS_OUT_OF_MEMORY, "Allocation error");
    destination._p_data = static_cast<uint8_t*>(data);
    destination._capacity = _used;
  }
  if (_used != 0) std::memcpy(destination._p_data, _p_data, _used);
  destination._rootOffset = _rootOffset;
  destination._used = _used;
  destination._cacheCount = _cacheCount;
  destination._indexNameCache();
  destination._crcValid = 0;
}

// Compares the used bytes, not the meaning: the same members added in another order make a
// different arena and compare unequal. The size and the cached checksums reject most differences
// cheaply, and memcmp settles equal checksums.
bool Document::isEqualTo(const Document& other) const {
  if (_rootOffset == 0 || other._rootOffset == 0)
    ZU_THROW(ZU_STATUS_UNINITIALIZED, "One of documents was not initialized.");
  if (_builderCount != 0 || other._builderCount != 0)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR, "One of documents is under construction.");
  if (_used != other._used) return false;
  if (&other == this) return true;
  if (_checksum() != other._checksum()) return false;
  return std::memcmp(_p_data, other._p_data, _used) == 0;
}

// ---------------------------------------------------------------------------------------------
// Value

[[noreturn]] void Value::_throwNullDocument() {
  throw Exception(nullptr, ZU_STATUS_NULL, "Value", __FILE__, __LINE__,
                  "Value::Value(...): 'p_document' is NULL");
}

[[noreturn]] void Value::_throwUninitialized(const char* function) {
  throw Exception(nullptr, ZU_STATUS_UNINITIALIZED, function, __FILE__, __LINE__,
                  "Value is not initialized.");
}

[[noreturn]] void Value::_throwAssertion(const char* condition) {
  throw Exception(nullptr, ZU_STATUS_ASSERTION, "Value", __FILE__, __LINE__,
                  "Assertion failed: %s", condition);
}

double Value::asFloating() const {
  if (_type == VALUE_FLOATING) {
    double d;
    std::memcpy(&d, &_payload, sizeof(d));
    return d;
  }
  // An integer payload is converted by value, so 3 becomes 3.0; beyond 2^53 the nearest double is
  // returned.
  return static_cast<double>(static_cast<int64_t>(_payload));
}

// Walks the chain of members, starting at the offset in the object's payload, and returns the
// first one whose name matches, or 0. The cost grows with the number of members; the hash test
// spares most string comparisons.
uint32_t Value::_findValue(const char* name) const {
  if (name == nullptr) ZU_THROW(ZU_STATUS_NULL, "Parameter 'p_name' is NULL");
  if (boundedLength(name, kNameBound) >= kNameBound)
    ZU_THROW(ZU_STATUS_CAPACITY_EXCEEDED, "String 'p_name' is too long.");
  if (_p_document == nullptr) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Value is not initialized.");
  if (_type != VALUE_OBJECT) ZU_THROW(ZU_STATUS_INVALID_OPERATION, "Value is not an object.");
  const uint8_t* data = _p_document->_p_data;
  const uint16_t hash = nameHash(name);
  for (uint32_t offset = static_cast<uint32_t>(_payload); offset != 0;
       offset = get32(data + offset + kRecNext)) {
    const uint8_t* rec = data + offset;
    if (get16(rec + kRecHash) != hash) continue;
    const uint32_t nameOffset = get32(rec + kRecName);
    if (nameOffset != 0 &&
        std::strncmp(reinterpret_cast<const char*>(data + nameOffset), name, kNameBound - 1) == 0)
      return offset;
  }
  return 0;
}

bool Value::hasValue(const char* name) const { return _findValue(name) != 0; }

Value Value::getValue(const char* name) const {
  const uint32_t offset = _findValue(name);
  if (offset == 0)
    ZU_THROW(ZU_STATUS_NO_DATA,
             "Value::getValue(...): there is no data record with such name: %s", name);
  return Value(_p_document, offset);
}

// The type must match exactly: asking for VALUE_FLOATING when the member is VALUE_INTEGER throws,
// with no conversion.
Value Value::getValue(const char* name, uint32_t type) const {
  const uint32_t offset = _findValue(name);
  if (offset == 0)
    ZU_THROW(ZU_STATUS_NO_DATA,
             "Value::getValue(...): there is no data record with such name: %s", name);
  Value member(_p_document, offset);
  if (member.type() != type)
    ZU_THROW(ZU_STATUS_PARSE_ERROR,
             "Value::getValue(...): type of data record %s is different from requested type. "
             "Requested type: %s, data record type %s.",
             name, valueTypeName(type), valueTypeName(member.type()));
  return member;
}

// The variant for optional members: an absent name returns false and leaves out untouched. A bad
// name or a view that is not an object still throws.
bool Value::getValue(const char* name, Value& out) const {
  const uint32_t offset = _findValue(name);
  if (offset == 0) return false;
  out = Value(_p_document, offset);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Builder

Builder::Builder(Document* p_document, uint32_t offset)
    : _p_document(nullptr), _offset(0), _editing(0), _type(0) {
  if (p_document == nullptr) ZU_THROW(ZU_STATUS_NULL, "Parameter 'p_document' is NULL");
  if (offset == 0) ZU_THROW(ZU_STATUS_NULL, "Parameter 'offset' is NULL");
  // Builders may reallocate the arena, which would leave live views with stale pointers.
  ZU_ASSERT(p_document->_valueCount == 0);
  // The sum is 64-bit so that an offset near 4 GiB cannot wrap around and pass the test.
  ZU_ASSERT(offset >= kRootOffset && uint64_t(offset) + kRecordSize <= p_document->_used);
  const uint32_t type = get16(p_document->_p_data + offset + kRecType);
  if (type != VALUE_OBJECT && type != VALUE_ARRAY)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Builder should be bound to object or array record.");
  _p_document = p_document;
  _offset = offset;
  _type = type;
  // Counted last, because the destructor does not run for a constructor that throws, and an
  // earlier increment would keep the document locked against views.
  ++p_document->_builderCount;
}

// The copy refers to the same record and counts as one more builder. The builder that started a
// string is refused, so a single builder stays responsible for unlocking the document.
Builder::Builder(const Builder& other)
    : _p_document(nullptr), _offset(0), _editing(0), _type(0) {
  if (other._editing)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Cannot copy builder that is in process of in-place string editing. Call "
             "completeString() first.");
  _p_document = other._p_document;
  _offset = other._offset;
  _type = other._type;
  if (_p_document) ++_p_document->_builderCount;
}

Builder& Builder::operator=(const Builder& other) {
  if (other._editing)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Cannot copy builder that is in process of in-place string editing. Call "
             "completeString() first.");
  if (&other == this) return *this;
  // Taken before _release(), so the count does not pass through zero when both builders belong to
  // the same document.
  if (other._p_document) ++other._p_document->_builderCount;
  _release();
  _p_document = other._p_document;
  _offset = other._offset;
  _type = other._type;
  return *this;
}

Builder::~Builder() { _release(); }

// Detaches from the document. A builder dropped between startString() and completeString() lifts
// the lock here, otherwise the document would refuse further records. The string stays in the
// document with whatever was written to it.
void Builder::_release() {
  if (_p_document) {
    if (_editing) _p_document->_locked = 0;
    --_p_document->_builderCount;
  }
  _p_document = nullptr;
  _editing = 0;
}

// Scans the name once for both length and hash. A null name has length 0, and one without a
// terminator within kNameBound bytes gets that length, which _addName() rejects, so its hash is
// left at 0.
Builder::Name Builder::_measure(const char* name) {
  Name n{name, 0, 0, 0, false};
  if (name != nullptr) {
    n.length = ::strnlen(name, kNameBound);
    if (n.length < kNameBound) n.hash = impl::nameHash(name, n.length);
  }
  return n;
}

// Turns a reason code into the matching exception; any code without its own case is reported as a
// named item in an array.
[[noreturn]] void Builder::_refuse(int reason) {
  switch (reason) {
    case kNotBound:
      throw Exception(nullptr, ZU_STATUS_UNINITIALIZED, "_addRecord", __FILE__, __LINE__,
                      "Builder is not initialized.");
    case kLocked:
      throw Exception(nullptr, ZU_STATUS_OPERATION_ERROR, "_addRecord", __FILE__, __LINE__,
                      "Document is currently locked by startString(...). Call completeString() "
                      "to complete in-place string construction and unlock the document.");
    case kUnnamedMember:
      throw Exception(nullptr, ZU_STATUS_NULL, "_addRecord", __FILE__, __LINE__,
                      "An attempt to add unnamed item to an object.");
    default:
      throw Exception(nullptr, ZU_STATUS_NULL, "_addRecord", __FILE__, __LINE__,
                      "An attempt to add named item to an array.");
  }
}

// Turns an existing record into a string. The type is written after the allocation, so a failure
// leaves the record as it was. The text must not lie in this arena, which the allocation may move
// before the copy.
void Document::_fillString(uint32_t record, const char* text, size_t length) {
  const uint32_t textOffset = _allocz(uint64_t(length) + 1);
  // Read after _allocz(), which may have replaced the buffer.
  uint8_t* const data = _p_data;
  std::memcpy(data + textOffset, text, length);
  uint8_t* const rec = data + record;
  put16(rec + kRecType, VALUE_STRING);
  put32(rec + kRecPayload, textOffset);
  put32(rec + kRecCount, static_cast<uint32_t>(length));
}

void Builder::_addString(const Name& name, const char* text, size_t length) {
  // The record is linked first, as a null member; it becomes the string once its room is
  // there.
  const uint32_t record = _addRecord(name, VALUE_NULL, 0);
  _p_document->_fillString(record, text, length);
}

// Adds an empty container, whose payload of 0 means no first child, and returns a builder bound to
// it.
Builder Builder::_addContainer(const Name& name, uint32_t type) {
  const uint32_t record = _addRecord(name, static_cast<uint16_t>(type), 0);
  Builder child(_p_document, record, type);
  return child;
}

// Skips the checks of the public route, so the caller must pass a live document and the offset of
// an object or array record of that same type.
Builder::Builder(Document* p_document, uint32_t offset, uint32_t type)
    : _p_document(p_document), _offset(offset), _editing(0), _type(type) {
  ++p_document->_builderCount;
}

void Builder::addNull(const char* name) { _addRecord(_measure(name), VALUE_NULL, 0); }

void Builder::addBoolean(const char* name, uint8_t value) {
  _addRecord(_measure(name), VALUE_BOOLEAN, value);
}

void Builder::addInteger(const char* name, int64_t value) {
  _addRecord(_measure(name), VALUE_INTEGER, static_cast<uint64_t>(value));
}

void Builder::addFloating(const char* name, double value) {
  _addRecord(_measure(name), VALUE_FLOATING, doubleBits(value));
}

void Builder::addString(const char* name, const char* text, uint32_t maxLength) {
  if (text == nullptr) ZU_THROW(ZU_STATUS_NULL, "String 'p_value' is null.");
  // Looks one byte past the limit to tell a full string from a longer one: with maxLength 3, "abc"
  // gives 3 and passes, while "abcd" gives 4 and throws. This happens before any record is added.
  const uint64_t length = boundedLength(text, uint64_t(maxLength) + 1);
  if (length > maxLength) ZU_THROW(ZU_STATUS_CAPACITY_EXCEEDED, "String 'p_value' is too long.");
  _addString(_measure(name), text, static_cast<size_t>(length));
}

// Reserves a string of exactly length bytes for the caller to fill through the returned pointer,
// with a zero byte after it. The pointer stays good while the document is locked, as new records,
// which could move the arena, are refused. The stored count remains length even if less is
// written.
char* Builder::startString(const char* name, uint32_t length) {
  // The largest size that fits: 0xFFFFFFFB plus the terminator is 0xFFFFFFFC, already a multiple
  // of 4, whereas one byte more would round up to 2^32.
  if (length > 0xFFFFFFFBu) ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Parameter 'length' is too large.");
  if (length == 0) ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Parameter 'length' is zero.");
  const uint32_t record = _addRecord(_measure(name), VALUE_NULL, 0);
  Document& doc = *_p_document;
  const uint32_t textOffset = doc._allocz(uint64_t(length) + 1);
  uint8_t* rec = doc._p_data + record;
  put16(rec + kRecType, VALUE_STRING);
  put32(rec + kRecPayload, textOffset);
  put32(rec + kRecCount, length);
  // Set after everything that can throw, so a failed start leaves the document unlocked.
  doc._locked = 1;
  _editing = 1;
  return reinterpret_cast<char*>(doc._p_data + textOffset);
}

// Must be called on the builder that called startString(), since the editing mark is kept per
// builder while the lock belongs to the document.
void Builder::completeString() {
  if (!_editing)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "No in-place string construction started. No call to startString(...).");
  ZU_ASSERT(_p_document != NULL);
  ZU_ASSERT(_p_document->_locked);
  _p_document->_locked = 0;
  _p_document->_crcValid = 0;  // the caller wrote into the arena
  _editing = 0;
}

// Copies one scalar or string under a new name. Objects and arrays end in the default case and
// throw; addValue() handles them.
void Builder::addSimple(const char* name, const Value& value) {
  switch (value.type()) {
    case VALUE_NULL: addNull(name); break;
    case VALUE_INTEGER: addInteger(name, value.asInteger()); break;
    case VALUE_FLOATING: addFloating(name, value.asFloating()); break;
    case VALUE_BOOLEAN: addBoolean(name, value.asBoolean() ? 1 : 0); break;
    case VALUE_STRING: addString(name, value.asString(), value.count()); break;
    default: ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Invalid value type");
  }
}

Builder Builder::addObject(const char* name) { return _addContainer(_measure(name), VALUE_OBJECT); }

Builder Builder::addArray(const char* name) { return _addContainer(_measure(name), VALUE_ARRAY); }

// Copies a whole subtree, using a stack held by the document instead of recursion, so deep nesting
// does not use up the call stack. Each entry pairs a target builder with the next source value to
// copy into it. For {a:1, b:[2]}, a is added, b is created and pushed, 2 goes into b, and then
// both entries are popped. If a step throws, records already added stay.
void Builder::addValue(const char* name, const Value& value) {
  if (value.type() != VALUE_OBJECT && value.type() != VALUE_ARRAY) {
    addSimple(name, value);
    return;
  }
  if (_p_document == nullptr) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Builder is not initialized.");
  std::vector<std::pair<Builder, Value>>& stack = _p_document->_workStack;
  stack.clear();
  try {
    Builder top = value.type() == VALUE_OBJECT ? addObject(name) : addArray(name);
    stack.emplace_back(top, value.firstValue());
    while (!stack.empty()) {
      std::pair<Builder, Value>& pair = stack.back();
      // An uninitialized view marks the end of the siblings, or an empty container, so this level
      // is finished.
      if (!pair.second.isInitialized()) {
        stack.pop_back();
        continue;
      }
      const Value child = pair.second;
      if (child.type() == VALUE_OBJECT || child.type() == VALUE_ARRAY) {
        Builder inner = child.type() == VALUE_OBJECT ? pair.first.addObject(child.name())
                                                     : pair.first.addArray(child.name());
        // The parent moves on to the next sibling before the push, because emplace_back may
        // reallocate the stack. The separate copy in child keeps the current value reachable after
        // the cursor has moved.
        pair.second = child.nextValue();
        stack.emplace_back(inner, child.firstValue());  // pair is stale from here on
      } else {
        pair.first.addSimple(child.name(), child);
        pair.second = child.nextValue();
      }
    }
  } catch (...) {
    // Leave no builder of this document and no view of the source behind.
    stack.clear();
    throw;
  }
}

}  // namespace zu
