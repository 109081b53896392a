// JSON reader and writer over RapidJSON's event reader and writers.
#include "zu_core/zu_json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <rapidjson/encodings.h>
#include <rapidjson/error/error.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include "zu_core/zu_exception.h"

namespace zu {

// ---------------------------------------------------------------------------------------------
// JsonPoolAllocator

// Plain system heap allocation under the pool.
struct JsonPoolAllocator::HeapAllocator {
  void* Malloc(size_t size) { return std::malloc(size); }
  static void Free(void* p) { std::free(p); }
};

namespace {
constexpr size_t alignUp(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }
}  // namespace

uint8_t* JsonPoolAllocator::room(Chunk* chunk) {
  return reinterpret_cast<uint8_t*>(chunk) + alignUp(sizeof(Chunk), kAlignment);
}

JsonPoolAllocator::JsonPoolAllocator(uint32_t chunkCapacity)
    : _p_current(nullptr),
      _p_first(nullptr),
      _chunkCapacity(chunkCapacity != 0 ? chunkCapacity : kDefaultChunkCapacity),
      _p_base(nullptr),
      _p_ownBase(nullptr) {
  _p_ownBase = _p_base = new HeapAllocator();
}

JsonPoolAllocator::~JsonPoolAllocator() {
  Chunk* chunk = _p_first;
  while (chunk) {
    Chunk* next = chunk->next;
    HeapAllocator::Free(chunk);
    chunk = next;
  }
  delete _p_ownBase;
}

void* JsonPoolAllocator::Malloc(size_t size) {
  if (size == 0) return nullptr;
  if (size > 0xFFFFFFFFu - 2 * kAlignment)
    ZU_THROW(ZU_STATUS_OUT_OF_MEMORY, "Not enough memory to allocate %llu bytes.",
             static_cast<unsigned long long>(size));
  const uint32_t n = static_cast<uint32_t>(alignUp(size, kAlignment));
  Chunk* last = nullptr;
  for (Chunk* chunk = _p_current; chunk; chunk = chunk->next) {
    if (uint64_t(chunk->used) + n <= chunk->capacity) {
      _p_current = chunk;
      uint8_t* block = room(chunk) + chunk->used;
      chunk->used += n;
      return block;
    }
    last = chunk;
  }
  const uint64_t capacity =
      n < _chunkCapacity ? _chunkCapacity : (uint64_t(n) / _chunkCapacity + 1) * _chunkCapacity;
  void* memory = capacity > 0xFFFFFFFFu
                     ? nullptr
                     : _p_base->Malloc(alignUp(sizeof(Chunk), kAlignment) + size_t(capacity));
  // RapidJSON's stacks write through whatever they get, so a failed allocation has to throw.
  if (memory == nullptr)
    ZU_THROW(ZU_STATUS_OUT_OF_MEMORY, "Not enough memory to allocate %llu bytes.",
             static_cast<unsigned long long>(size));
  Chunk* chunk = static_cast<Chunk*>(memory);
  chunk->capacity = static_cast<uint32_t>(capacity);
  chunk->used = n;
  chunk->prev = last;
  chunk->next = nullptr;
  if (last)
    last->next = chunk;
  else
    _p_first = chunk;
  _p_current = chunk;
  return room(chunk);
}

void* JsonPoolAllocator::Realloc(void* block, size_t oldSize, size_t newSize) {
  if (block == nullptr) return Malloc(newSize);
  const size_t oldRounded = alignUp(oldSize, kAlignment);
  const size_t newRounded = alignUp(newSize, kAlignment);
  if (newRounded <= oldRounded) return block;
  Chunk* chunk = _p_current;
  if (chunk && static_cast<uint8_t*>(block) + oldRounded == room(chunk) + chunk->used &&
      uint64_t(chunk->used) + (newRounded - oldRounded) <= chunk->capacity) {
    chunk->used += static_cast<uint32_t>(newRounded - oldRounded);
    return block;
  }
  void* moved = Malloc(newSize);
  std::memcpy(moved, block, oldSize);
  return moved;
}

void JsonPoolAllocator::reset() {
  for (Chunk* chunk = _p_current; chunk; chunk = chunk->prev) chunk->used = 0;
  _p_current = _p_first;
}

size_t JsonPoolAllocator::chunkCount() const {
  size_t n = 0;
  for (const Chunk* chunk = _p_first; chunk; chunk = chunk->next) ++n;
  return n;
}

size_t JsonPoolAllocator::totalCapacity() const {
  size_t n = 0;
  for (const Chunk* chunk = _p_first; chunk; chunk = chunk->next) n += chunk->capacity;
  return n;
}

// ---------------------------------------------------------------------------------------------
// JsonDocumentHandler

JsonDocumentHandler::JsonDocumentHandler()
    : _keyLength(0),
      _keyHash(0),
      _keyOffset(0),
      _keySearched(false),
      _p_document(nullptr),
      _numberTooBig(false) {}

void JsonDocumentHandler::reset(Document* p_document) {
  while (!_builders.empty()) _builders.pop_back();
  _keyLength = 0;
  _pendingKey.clear();
  _p_document = p_document;
  _numberTooBig = false;
}

Builder& JsonDocumentHandler::top() {
  // A scalar at the top level has no container to go into: the document model only has
  // object and array roots.
  if (_builders.empty())
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Root element should be either object or array.");
  return _builders.back();
}

const char* JsonDocumentHandler::pendingKey() const {
  if (_keyOffset != 0)
    return reinterpret_cast<const char*>(_p_document->_p_data + _keyOffset);
  return _pendingKey.c_str();
}

Builder::Name JsonDocumentHandler::takeKey() {
  Builder::Name name{nullptr, 0, 0, 0, false};
  if (_keyLength != 0) {
    name.text = pendingKey();
    name.length = _keyLength;
    name.hash = _keyHash;
    name.offset = _keyOffset;
    name.cacheSearched = _keySearched;
    _keyLength = 0;
  }
  return name;
}

bool JsonDocumentHandler::Null() {
  Builder& builder = top();
  builder._addRecord(takeKey(), VALUE_NULL, 0);
  return true;
}

bool JsonDocumentHandler::Bool(bool b) {
  Builder& builder = top();
  builder._addRecord(takeKey(), VALUE_BOOLEAN, b ? 1 : 0);
  return true;
}

bool JsonDocumentHandler::Int(int i) {
  Builder& builder = top();
  builder._addRecord(takeKey(), VALUE_INTEGER, static_cast<uint64_t>(static_cast<int64_t>(i)));
  return true;
}

bool JsonDocumentHandler::Uint(unsigned u) {
  Builder& builder = top();
  builder._addRecord(takeKey(), VALUE_INTEGER, static_cast<uint64_t>(u));
  return true;
}

bool JsonDocumentHandler::Int64(int64_t i) {
  Builder& builder = top();
  builder._addRecord(takeKey(), VALUE_INTEGER, static_cast<uint64_t>(i));
  return true;
}

bool JsonDocumentHandler::Uint64(uint64_t u) {
  Builder& builder = top();
  builder._addRecord(takeKey(), VALUE_INTEGER, u);
  return true;
}

bool JsonDocumentHandler::Double(double d) {
  if (!std::isfinite(d)) {
    _numberTooBig = true;
    return false;
  }
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof(bits));
  Builder& builder = top();
  builder._addRecord(takeKey(), VALUE_FLOATING, bits);
  return true;
}

bool JsonDocumentHandler::RawNumber(const char* text, unsigned length, bool copy) {
  return String(text, length, copy);
}

bool JsonDocumentHandler::String(const char* text, unsigned length, bool copy) {
  if (text == nullptr) ZU_THROW(ZU_STATUS_NULL, "Attempt to add NULL pointer string in document");
  // The text up to its first zero byte (an escaped zero ends it).
  const size_t n = impl::zeroEnd(text, length);
  Builder& builder = top();
  builder._addString(takeKey(), text, n);
  return true;
}

bool JsonDocumentHandler::StartObject() {
  if (_builders.empty()) {
    if (_p_document == nullptr) ZU_THROW(ZU_STATUS_NULL, "Parameter 'p_document' is NULL");
    _builders.push_back(_p_document->build(VALUE_OBJECT));
  } else {
    Builder& builder = _builders.back();
    _builders.push_back(builder._addContainer(takeKey(), VALUE_OBJECT));
  }
  return true;
}

bool JsonDocumentHandler::StartArray() {
  if (_builders.empty()) {
    if (_p_document == nullptr) ZU_THROW(ZU_STATUS_NULL, "Parameter 'p_document' is NULL");
    _builders.push_back(_p_document->build(VALUE_ARRAY));
  } else {
    Builder& builder = _builders.back();
    _builders.push_back(builder._addContainer(takeKey(), VALUE_ARRAY));
  }
  return true;
}

bool JsonDocumentHandler::Key(const char* text, unsigned length, bool copy) {
  if (text == nullptr)
    ZU_THROW(ZU_STATUS_NULL, "Attempt to add NULL pointer as JSON field name");
  if (length == 0)
    ZU_THROW(ZU_STATUS_NULL, "Attempt to add JSON field name with length equal to zero");
  const size_t n = impl::zeroEnd(text, length);
  _keyLength = n;
  _keyHash = 0;
  _keyOffset = 0;
  _keySearched = false;
  if (n == 0 || n >= impl::kNameBound) {
    // No name at all, or one the document refuses when the value is added.
    _pendingKey.assign(text, n);
    return true;
  }
  _keyHash = impl::nameHash(text, n);
  // Nothing is added to the document before the key's value, so the search holds for it.
  if (_p_document != nullptr && !_builders.empty()) {
    _keyOffset = _p_document->_findCachedName(text, n, _keyHash);
    _keySearched = true;
  }
  if (_keyOffset == 0) _pendingKey.assign(text, n);
  return true;
}

bool JsonDocumentHandler::EndObject(unsigned memberCount) {
  if (_keyLength != 0) ZU_THROW(ZU_STATUS_NULL, "No value specified for a key: %s", pendingKey());
  if (!_builders.empty()) _builders.pop_back();
  return true;
}

bool JsonDocumentHandler::EndArray(unsigned elementCount) {
  if (!_builders.empty()) _builders.pop_back();
  return true;
}

// ---------------------------------------------------------------------------------------------
// JsonReader

namespace {
typedef rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonPoolAllocator>
    RapidReader;
}  // namespace

struct JsonReader::State {
  static constexpr uint32_t kReaderChunkCapacity = 512;

  JsonDocumentHandler handler;
  JsonPoolAllocator pool;
  // Made afresh for every parse, over the pool that was just reset: an empty working stack
  // with no initial reservation, a clear result and the start state.
  alignas(RapidReader) unsigned char readerStorage[sizeof(RapidReader)];
  bool hasReader;

  State() : pool(kReaderChunkCapacity), hasReader(false) {}
  ~State() { dropReader(); }
  RapidReader& newReader() {
    dropReader();
    RapidReader* reader = new (readerStorage) RapidReader(&pool, 0);
    hasReader = true;
    return *reader;
  }
  void dropReader() {
    if (hasReader) reinterpret_cast<RapidReader*>(readerStorage)->~RapidReader();
    hasReader = false;
  }
};

JsonReader::JsonReader() : _p_state(new State()) {}

JsonReader::~JsonReader() { delete _p_state; }

const char* JsonReader::errorText(uint32_t code) {
  switch (code) {
    case 1: return "The document is empty";
    case 2: return "The document root must not follow by other values";
    case 3: return "Invalid value";
    case 4: return "Missing a name for object member";
    case 5: return "Missing a colon after a name of object member";
    case 6: return "Missing a comma or '}' after an object member";
    case 7: return "Missing a comma or ']' after an array element";
    case 8: return "Incorrect hex digit after \\u escape in string";
    case 9: return "The surrogate pair in string is invalid";
    case 10: return "Invalid escape character in string";
    case 11: return "Missing a closing quotation mark in string";
    case 12: return "Invalid encoding in string";
    case 13: return "Number too big to be stored in double";
    case 14: return "Miss fraction part in number";
    case 15: return "Miss exponent in number";
    case 16: return "Parsing was terminated";
    case 17: return "Unspecific syntax error";
    default: return "Unknown error";
  }
}

void JsonReader::check(uint32_t code, uint32_t offset, const char* json) {
  if (code == 0) return;
  ZU_THROW(ZU_STATUS_PARSE_ERROR, "JSON parse error: %s at offset %u in JSON string: %s.",
           errorText(code), offset, json != nullptr ? json : "n/a");
}

void JsonReader::parse(const char* json, uint32_t maxLength, Document& document) {
  if (json == nullptr) ZU_THROW(ZU_STATUS_NULL, "Parameter 'json_string' is NULL");
  const uint64_t bound = uint64_t(maxLength) + 1;
  const size_t length = ::strnlen(json, bound > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bound));
  if (length > maxLength && maxLength != 0xFFFFFFFFu)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "String 'json_string' is longer than 'max_length'");
  State& state = *_p_state;
  state.handler.reset(&document);
  state.pool.reset();
  RapidReader& reader = state.newReader();
  rapidjson::StringStream stream(json);
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag>(stream, state.handler);
  uint32_t code = static_cast<uint32_t>(result.Code());
  // A refused infinity stops the parse at the start of its number.
  if (code == rapidjson::kParseErrorTermination && state.handler.numberTooBig())
    code = rapidjson::kParseErrorNumberTooBig;
  check(code, static_cast<uint32_t>(result.Offset()), json);
}

// ---------------------------------------------------------------------------------------------
// JsonOutStream

// Put itself is inline; its failure is raised here under Put's name.
void JsonOutStream::_throwNotInitialized() {
  throw Exception(nullptr, ZU_STATUS_UNINITIALIZED, "Put", __FILE__, __LINE__,
                  "JsonOutStream is not initialized.");
}

void JsonOutStream::_putSlow(char c) {
  if (_p_target == nullptr) _throwNotInitialized();
  commit();
  _p_target->push_back(c);
}

void JsonOutStream::_reserveSlow(size_t count) {
  if (_p_target == nullptr) _throwNotInitialized();
  commit();
  // A block at a time within the string's capacity; beyond it, the string's own growth
  // (geometric) takes over.
  constexpr size_t kBlock = 65536;
  const size_t used = _p_target->size();
  const size_t room = _p_target->capacity() - used;
  size_t grow = count > kBlock ? count : kBlock;
  if (grow > room && count <= room) grow = room;
  _p_target->resize(used + grow);
  _p_cur = &(*_p_target)[0] + used;
  _p_end = _p_cur + grow;
}

void JsonOutStream::commit() {
  if (_p_target == nullptr || _p_cur == _p_end) return;
  _p_target->resize(static_cast<size_t>(_p_cur - _p_target->data()));
  _p_cur = _p_end = nullptr;
}

char JsonOutStream::Peek() const {
  ZU_THROW(ZU_STATUS_ASSERTION, "JsonOutStream::Peek() should be never called.");
}

char JsonOutStream::Take() {
  ZU_THROW(ZU_STATUS_ASSERTION, "JsonOutStream::Take() should be never called.");
}

size_t JsonOutStream::Tell() const {
  ZU_THROW(ZU_STATUS_ASSERTION, "JsonOutStream::Tell() should be never called.");
}

char* JsonOutStream::PutBegin() {
  ZU_THROW(ZU_STATUS_ASSERTION, "JsonOutStream::PutBegin() should be never called.");
}

size_t JsonOutStream::PutEnd(char*) {
  ZU_THROW(ZU_STATUS_ASSERTION, "JsonOutStream::PutEnd(...) should be never called.");
}

// ---------------------------------------------------------------------------------------------
// JsonWriter

// The writers reserve room before runs of characters and write indentation as runs: give them
// the string's own bulk operations instead of one checked Put per character.
}  // namespace zu

namespace rapidjson {
template <>
inline void PutReserve<zu::JsonOutStream>(zu::JsonOutStream& stream, size_t count) {
  stream.reserve(count);
}
template <>
inline void PutUnsafe<zu::JsonOutStream>(zu::JsonOutStream& stream, char c) {
  stream.putUnsafe(c);
}
template <>
inline void PutN<zu::JsonOutStream, char>(zu::JsonOutStream& stream, char c, size_t n) {
  stream.putN(c, n);
}
}  // namespace rapidjson

namespace zu {

namespace {

typedef rapidjson::Writer<JsonOutStream, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonPoolAllocator,
                          rapidjson::kWriteNoFlags>
    CompactWriter;
typedef rapidjson::PrettyWriter<JsonOutStream, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                JsonPoolAllocator, rapidjson::kWriteNoFlags>
    IndentedWriter;

template <class W>
void writeValue(W& writer, const Value& value) {
  switch (value.type()) {
    case VALUE_NULL: writer.Null(); break;
    case VALUE_OBJECT: writer.StartObject(); break;
    case VALUE_ARRAY: writer.StartArray(); break;
    case VALUE_INTEGER: writer.Int64(value.asInteger()); break;
    case VALUE_FLOATING: {
      const double d = value.asFloating();
      if (!std::isfinite(d)) {
        const char* text = std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
        if (value.name() != nullptr)
          ZU_THROW(ZU_STATUS_SERIALIZE_ERROR,
                   "Value '%s' holds the non-finite number %s, which JSON cannot represent.",
                   value.name(), text);
        ZU_THROW(ZU_STATUS_SERIALIZE_ERROR,
                 "Array item holds the non-finite number %s, which JSON cannot represent.", text);
      }
      writer.Double(d);
      break;
    }
    case VALUE_BOOLEAN: writer.Bool(value.asBoolean()); break;
    case VALUE_STRING: {
      const char* text = value.asString();
      writer.String(text, static_cast<rapidjson::SizeType>(std::strlen(text)));
      break;
    }
    default: break;
  }
}

}  // namespace

struct JsonWriter::State {
  JsonOutStream stream;
  CompactWriter compact;
  IndentedWriter indented;
  std::vector<Value> containers;

  State() : compact(nullptr), indented(nullptr) {
    // RapidJSON 1.1's stream-less PrettyWriter constructor leaves the format options unset.
    indented.SetIndent(' ', 4);
    indented.SetFormatOptions(rapidjson::kFormatDefault);
  }

  template <class W>
  void walk(W& writer, const Document& document) {
    Value current;
    {
      const Value root = document.root();
      if (root.type() == VALUE_OBJECT)
        writer.StartObject();
      else
        writer.StartArray();
      containers.push_back(root);
      current = root.firstValue();
    }
    while (!containers.empty()) {
      if (current.isInitialized()) {
        if (containers.back().type() == VALUE_OBJECT) {
          const char* name = current.name() != nullptr ? current.name() : "";
          writer.Key(name, static_cast<rapidjson::SizeType>(std::strlen(name)));
        }
        writeValue(writer, current);
        if (current.type() == VALUE_OBJECT || current.type() == VALUE_ARRAY) {
          containers.push_back(current);
          current = current.firstValue();
        } else {
          current = current.nextValue();
        }
      } else {
        const Value& container = containers.back();
        const uint32_t type = container.type();
        current = container.nextValue();
        if (type == VALUE_OBJECT)
          writer.EndObject();
        else
          writer.EndArray();
        containers.pop_back();
      }
    }
  }
};

JsonWriter::JsonWriter() : _p_state(new State()) {}

JsonWriter::~JsonWriter() { delete _p_state; }

void JsonWriter::write(const Document& document, std::string& out, uint32_t format) {
  State& state = *_p_state;
  state.containers.clear();
  state.stream.attach(out);
  try {
    if (format == JSON_FORMAT_INDENTED) {
      state.indented.Reset(state.stream);
      state.walk(state.indented, document);
    } else {
      state.compact.Reset(state.stream);
      state.walk(state.compact, document);
    }
  } catch (...) {
    state.stream.commit();  // out holds the text written so far
    throw;
  }
  state.stream.commit();
}

}  // namespace zu
