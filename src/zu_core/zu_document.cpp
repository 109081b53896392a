// The offset-based document arena, its views and its builders.
#include "zu_core/zu_document.h"

#include <cmath>
#include <cstring>

#include "zu_core/zu_exception.h"

namespace zu {

namespace {

// Arena layout: a 32-entry name cache, then the root record, then records, names and texts.
constexpr uint32_t kCacheEntries = 32;
constexpr uint32_t kCacheEntrySize = 8;
constexpr uint32_t kRootOffset = kCacheEntries * kCacheEntrySize;  // 256
constexpr uint32_t kRecordSize = 28;
constexpr size_t kNameBound = 4096;  // names are 1 to 4095 bytes

// Record fields.
constexpr uint32_t kRecType = 0;
constexpr uint32_t kRecHash = 2;
constexpr uint32_t kRecPayload = 4;
constexpr uint32_t kRecNext = 12;
constexpr uint32_t kRecName = 16;
constexpr uint32_t kRecCount = 20;
constexpr uint32_t kRecLast = 24;

// Every multi-byte field is little-endian and accessed byte by byte (no alignment needed).
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline uint16_t nameHash(const char* name) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = h * 31 + *p;
  return static_cast<uint16_t>(h);
}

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

uint32_t crc32c(const void* data, size_t size, uint32_t crc) {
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
      _crc(0),
      _crcValid(0) {}

Document::~Document() { _workStack.clear(); }

uint32_t Document::_allocz(uint64_t size) {
  const uint64_t n = (size + 3) & ~uint64_t(3);
  const uint64_t required = uint64_t(_used) + n;
  if (required > 0xFFFFFFFFull)
    ZU_THROW(ZU_STATUS_OUT_OF_MEMORY,
             "Not enough memory to allocate %llu bytes. Currently allocated %u bytes allocated.",
             static_cast<unsigned long long>(n), _used);
  if (_capacity < required) {
    const uint64_t grown = required > 0x55555554ull ? required : required + required / 2;
    _arena.reuse(static_cast<uint32_t>(grown), true, 0, kCpuContext);
    _p_data = static_cast<uint8_t*>(_arena.data());
    _capacity = _arena.capacity();
  }
  const uint32_t offset = _used;
  _used = static_cast<uint32_t>(required);
  _crcValid = 0;
  std::memset(_p_data + offset, 0, static_cast<size_t>(n));
  return offset;
}

uint32_t Document::_addName(const char* name, uint16_t* p_hash) {
  const size_t length = static_cast<size_t>(boundedLength(name, kNameBound));
  if (length == 0) ZU_THROW(ZU_STATUS_NULL, "Value name is empty.");
  if (length >= kNameBound) ZU_THROW(ZU_STATUS_CAPACITY_EXCEEDED, "Value name is too long.");
  const uint16_t hash = nameHash(name);
  *p_hash = hash;
  for (uint32_t i = 0; i < _cacheCount; ++i) {
    const uint8_t* entry = _p_data + i * kCacheEntrySize;
    if (get16(entry) != hash) continue;
    const uint32_t offset = get32(entry + 4);
    if (std::strcmp(reinterpret_cast<const char*>(_p_data + offset), name) == 0) return offset;
  }
  const uint32_t offset = _allocz(length + 1);
  std::memcpy(_p_data + offset, name, length);
  if (_cacheCount < kCacheEntries) {
    uint8_t* entry = _p_data + _cacheCount * kCacheEntrySize;
    put16(entry, hash);
    put16(entry + 2, 0);
    put32(entry + 4, offset);
    ++_cacheCount;
  }
  return offset;
}

uint32_t Document::_checksum() const {
  if (!_crcValid) {
    _crc = impl::crc32c(_p_data, _used);
    _crcValid = 1;
  }
  return _crc;
}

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
  _rootOffset = 0;
  _cacheCount = 0;
  _allocz(kRootOffset + kRecordSize);
  _rootOffset = kRootOffset;
  put16(_p_data + kRootOffset + kRecType, static_cast<uint16_t>(rootType));
  return Builder(this, kRootOffset);
}

Value Document::root() const {
  if (_rootOffset == 0)
    ZU_THROW(ZU_STATUS_UNINITIALIZED, "Document was not initialized. Call build(...) function first");
  if (_builderCount != 0)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Document is under construction. %u instances of Builder objects refer it.",
             _builderCount);
  return Value(const_cast<Document*>(this), _rootOffset);
}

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
  // The buffer copy comes first, so a failure leaves the destination as it was.
  const_cast<Buffer&>(_arena).copyTo(destination._arena);
  destination._p_data = static_cast<uint8_t*>(destination._arena.data());
  destination._capacity = destination._arena.capacity();
  destination._rootOffset = _rootOffset;
  destination._used = _used;
  destination._cacheCount = _cacheCount;
  destination._crcValid = 0;
}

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

Value::Value()
    : _p_document(nullptr), _offset(0), _name(nullptr), _type(0), _payload(0), _text(nullptr),
      _count(0) {}

Value::Value(Document* p_document, uint32_t offset)
    : _p_document(nullptr), _offset(0), _name(nullptr), _type(0), _payload(0), _text(nullptr),
      _count(0) {
  if (p_document == nullptr) ZU_THROW(ZU_STATUS_NULL, "Value::Value(...): 'p_document' is NULL");
  // A view caches pointers into the arena, which only stay valid while nothing is added.
  ZU_ASSERT(p_document->_builderCount == 0);
  ZU_ASSERT(offset >= kRootOffset && uint64_t(offset) + kRecordSize <= p_document->_used);
  const uint8_t* rec = p_document->_p_data + offset;
  _type = get16(rec + kRecType);
  _count = get32(rec + kRecCount);
  const uint32_t nameOffset = get32(rec + kRecName);
  if (nameOffset != 0) _name = reinterpret_cast<const char*>(p_document->_p_data + nameOffset);
  switch (_type) {
    case VALUE_OBJECT:
    case VALUE_ARRAY: _payload = get32(rec + kRecPayload); break;
    case VALUE_INTEGER:
    case VALUE_FLOATING: _payload = get64(rec + kRecPayload); break;
    case VALUE_BOOLEAN: _payload = rec[kRecPayload]; break;
    case VALUE_STRING:
      _text = reinterpret_cast<const char*>(p_document->_p_data + get32(rec + kRecPayload));
      break;
    default: break;
  }
  _p_document = p_document;
  _offset = offset;
  ++p_document->_valueCount;
}

Value::Value(const Value& other)
    : _p_document(other._p_document),
      _offset(other._offset),
      _name(other._name),
      _type(other._type),
      _payload(other._payload),
      _text(other._text),
      _count(other._count) {
  if (_p_document) ++_p_document->_valueCount;
}

Value& Value::operator=(const Value& other) {
  if (&other == this) return *this;
  if (other._p_document) ++other._p_document->_valueCount;
  if (_p_document) --_p_document->_valueCount;
  _p_document = other._p_document;
  _offset = other._offset;
  _name = other._name;
  _type = other._type;
  _payload = other._payload;
  _text = other._text;
  _count = other._count;
  return *this;
}

Value::~Value() {
  if (_p_document) --_p_document->_valueCount;
}

double Value::asFloating() const {
  if (_type == VALUE_FLOATING) {
    double d;
    std::memcpy(&d, &_payload, sizeof(d));
    return d;
  }
  return static_cast<double>(static_cast<int64_t>(_payload));
}

Value Value::firstValue() const {
  if (_p_document == nullptr || (_type != VALUE_OBJECT && _type != VALUE_ARRAY) || _payload == 0)
    return Value();
  return Value(_p_document, static_cast<uint32_t>(_payload));
}

Value Value::nextValue() const {
  if (_p_document == nullptr) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Value is not initialized.");
  const uint32_t next = get32(_p_document->_p_data + _offset + kRecNext);
  return next != 0 ? Value(_p_document, next) : Value();
}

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
  ZU_ASSERT(offset >= kRootOffset && uint64_t(offset) + kRecordSize <= p_document->_used);
  const uint32_t type = get16(p_document->_p_data + offset + kRecType);
  if (type != VALUE_OBJECT && type != VALUE_ARRAY)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Builder should be bound to object or array record.");
  _p_document = p_document;
  _offset = offset;
  _type = type;
  ++p_document->_builderCount;
}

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
  if (other._p_document) ++other._p_document->_builderCount;
  _release();
  _p_document = other._p_document;
  _offset = other._offset;
  _type = other._type;
  return *this;
}

Builder::~Builder() { _release(); }

void Builder::_release() {
  if (_p_document) {
    if (_editing) _p_document->_locked = 0;
    --_p_document->_builderCount;
  }
  _p_document = nullptr;
  _editing = 0;
}

uint32_t Builder::_addRecord(const char* name) {
  if (_p_document == nullptr) ZU_THROW(ZU_STATUS_UNINITIALIZED, "Builder is not initialized.");
  Document& doc = *_p_document;
  if (doc._locked)
    ZU_THROW(ZU_STATUS_OPERATION_ERROR,
             "Document is currently locked by startString(...). Call completeString() to "
             "complete in-place string construction and unlock the document.");
  if (_type == VALUE_OBJECT && name == nullptr)
    ZU_THROW(ZU_STATUS_NULL, "An attempt to add unnamed item to an object.");
  if (_type == VALUE_ARRAY && name != nullptr)
    ZU_THROW(ZU_STATUS_NULL, "An attempt to add named item to an array.");
  uint16_t hash = 0;
  uint32_t nameOffset = 0;
  if (name != nullptr) nameOffset = doc._addName(name, &hash);
  const uint32_t record = doc._allocz(kRecordSize);
  uint8_t* rec = doc._p_data + record;
  put16(rec + kRecHash, hash);
  put32(rec + kRecName, nameOffset);
  uint8_t* parent = doc._p_data + _offset;
  put32(parent + kRecCount, get32(parent + kRecCount) + 1);
  const uint32_t last = get32(parent + kRecLast);
  if (last != 0)
    put32(doc._p_data + last + kRecNext, record);
  else
    put32(parent + kRecPayload, record);
  put32(parent + kRecLast, record);
  return record;
}

void Builder::addNull(const char* name) { _addRecord(name); }

void Builder::addBoolean(const char* name, uint8_t value) {
  const uint32_t record = _addRecord(name);
  uint8_t* rec = _p_document->_p_data + record;
  put16(rec + kRecType, VALUE_BOOLEAN);
  rec[kRecPayload] = value;
}

void Builder::addInteger(const char* name, int64_t value) {
  const uint32_t record = _addRecord(name);
  uint8_t* rec = _p_document->_p_data + record;
  put16(rec + kRecType, VALUE_INTEGER);
  put64(rec + kRecPayload, static_cast<uint64_t>(value));
}

void Builder::addFloating(const char* name, double value) {
  const uint32_t record = _addRecord(name);
  uint8_t* rec = _p_document->_p_data + record;
  put16(rec + kRecType, VALUE_FLOATING);
  put64(rec + kRecPayload, doubleBits(value));
}

void Builder::addString(const char* name, const char* text, uint32_t maxLength) {
  if (text == nullptr) ZU_THROW(ZU_STATUS_NULL, "String 'p_value' is null.");
  const uint64_t length = boundedLength(text, uint64_t(maxLength) + 1);
  if (length > maxLength) ZU_THROW(ZU_STATUS_CAPACITY_EXCEEDED, "String 'p_value' is too long.");
  const uint32_t record = _addRecord(name);
  Document& doc = *_p_document;
  const uint32_t textOffset = doc._allocz(length + 1);
  uint8_t* rec = doc._p_data + record;
  put16(rec + kRecType, VALUE_STRING);
  put32(rec + kRecPayload, textOffset);
  put32(rec + kRecCount, static_cast<uint32_t>(length));
  std::memcpy(doc._p_data + textOffset, text, static_cast<size_t>(length));
}

char* Builder::startString(const char* name, uint32_t length) {
  if (length > 0xFFFFFFFBu) ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Parameter 'length' is too large.");
  if (length == 0) ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "Parameter 'length' is zero.");
  const uint32_t record = _addRecord(name);
  Document& doc = *_p_document;
  const uint32_t textOffset = doc._allocz(uint64_t(length) + 1);
  uint8_t* rec = doc._p_data + record;
  put16(rec + kRecType, VALUE_STRING);
  put32(rec + kRecPayload, textOffset);
  put32(rec + kRecCount, length);
  doc._locked = 1;
  _editing = 1;
  return reinterpret_cast<char*>(doc._p_data + textOffset);
}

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

Builder Builder::addObject(const char* name) {
  const uint32_t record = _addRecord(name);
  put16(_p_document->_p_data + record + kRecType, VALUE_OBJECT);
  return Builder(_p_document, record);
}

Builder Builder::addArray(const char* name) {
  const uint32_t record = _addRecord(name);
  put16(_p_document->_p_data + record + kRecType, VALUE_ARRAY);
  return Builder(_p_document, record);
}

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
      if (!pair.second.isInitialized()) {
        stack.pop_back();
        continue;
      }
      const Value child = pair.second;
      if (child.type() == VALUE_OBJECT || child.type() == VALUE_ARRAY) {
        Builder inner = child.type() == VALUE_OBJECT ? pair.first.addObject(child.name())
                                                     : pair.first.addArray(child.name());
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
