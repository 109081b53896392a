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
      _numberTooBig(false),
      _depthBound(false),
      _tooDeep(false) {}

void JsonDocumentHandler::reset(Document* p_document, bool depthBound) {
  while (!_builders.empty()) _builders.pop_back();
  _keyLength = 0;
  _pendingKey.clear();
  _p_document = p_document;
  _numberTooBig = false;
  _depthBound = depthBound;
  _tooDeep = false;
}

void JsonDocumentHandler::reserveFor(Document* p_document, size_t textLength) {
  // Moving the arena under live views or builders would leave them stale.
  if (p_document == nullptr || p_document->_valueCount != 0 || p_document->_builderCount != 0)
    return;
  p_document->_reserve(uint64_t(textLength) + textLength / 2 + impl::kRootOffset +
                       impl::kRecordSize);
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

__attribute__((always_inline)) inline uint32_t JsonDocumentHandler::_add(uint16_t type,
                                                                        uint64_t payload) {
  if (!_builders.empty()) {
    const Builder& builder = _builders.back();
    Document& doc = *builder._p_document;
    const bool named = _keyLength != 0;
    // What the builder would refuse (a member without a name, a named item, a locked
    // document) or a key not yet in the arena takes the checked route.
    if (named == (builder._type == VALUE_OBJECT) && (!named || _keyOffset != 0) && !doc._locked) {
      _keyLength = 0;
      return doc._linkRecord(builder._offset, named ? _keyOffset : 0, named ? _keyHash : 0, type,
                             payload);
    }
  }
  return _addChecked(type, payload);
}

uint32_t JsonDocumentHandler::_addChecked(uint16_t type, uint64_t payload) {
  Builder& builder = top();
  return builder._addRecord(takeKey(), type, payload);
}

bool JsonDocumentHandler::Null() {
  _add(VALUE_NULL, 0);
  return true;
}

bool JsonDocumentHandler::Bool(bool b) {
  _add(VALUE_BOOLEAN, b ? 1 : 0);
  return true;
}

bool JsonDocumentHandler::Int(int i) {
  _add(VALUE_INTEGER, static_cast<uint64_t>(static_cast<int64_t>(i)));
  return true;
}

bool JsonDocumentHandler::Uint(unsigned u) {
  _add(VALUE_INTEGER, static_cast<uint64_t>(u));
  return true;
}

bool JsonDocumentHandler::Int64(int64_t i) {
  _add(VALUE_INTEGER, static_cast<uint64_t>(i));
  return true;
}

bool JsonDocumentHandler::Uint64(uint64_t u) {
  _add(VALUE_INTEGER, u);
  return true;
}

bool JsonDocumentHandler::Double(double d) {
  if (!std::isfinite(d)) {
    _numberTooBig = true;
    return false;
  }
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof(bits));
  _add(VALUE_FLOATING, bits);
  return true;
}

bool JsonDocumentHandler::RawNumber(const char* text, unsigned length, bool copy) {
  return String(text, length, copy);
}

bool JsonDocumentHandler::String(const char* text, unsigned length, bool copy) {
  if (text == nullptr) ZU_THROW(ZU_STATUS_NULL, "Attempt to add NULL pointer string in document");
  // The text up to its first zero byte (an escaped zero ends it).
  const size_t n = impl::zeroEnd(text, length);
  // Linked first as a null record, as the builder does; the text follows it.
  const uint32_t record = _add(VALUE_NULL, 0);
  _builders.back()._p_document->_fillString(record, text, n);
  return true;
}

inline bool JsonDocumentHandler::_startContainer(uint32_t type) {
  if (_depthBound && _builders.size() >= kRecursiveDepth) {
    _tooDeep = true;
    return false;
  }
  if (_builders.empty()) {
    if (_p_document == nullptr) ZU_THROW(ZU_STATUS_NULL, "Parameter 'p_document' is NULL");
    _builders.push_back(_p_document->build(type));
  } else {
    const uint32_t record = _add(static_cast<uint16_t>(type), 0);
    _builders.push_back(Builder(_builders.back()._p_document, record, type));
  }
  return true;
}

bool JsonDocumentHandler::StartObject() { return _startContainer(VALUE_OBJECT); }

bool JsonDocumentHandler::StartArray() { return _startContainer(VALUE_ARRAY); }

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
  if (n == 0 || n >= impl::kNameBound || _p_document == nullptr || _builders.empty()) {
    // No name at all, or one the document refuses when the value is added.
    _pendingKey.assign(text, n);
    return true;
  }
  _keyHash = impl::nameHash(text, n);
  // Nothing else is added to the document before the key's value, so the name goes in now,
  // where the value's record would have put it.
  _keySearched = true;
  _keyOffset = _p_document->_findCachedName(text, n, _keyHash);
  if (_keyOffset == 0) _keyOffset = _p_document->_addName(text, n, _keyHash, true);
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

// The text a parse reads: RapidJSON's string stream with the end of the text known, so that
// white space (the indentation of written documents) is skipped a word at a time.
struct JsonTextStream : rapidjson::StringStream {
  JsonTextStream(const char* text, size_t length)
      : rapidjson::StringStream(text), end(text + length) {}
  const char* end;  // the terminator
};
// The same over the reader's own copy of a short text, which RapidJSON reads in place: strings
// are unescaped where they stand instead of being gathered on the reader's stack.
struct JsonCopyStream : rapidjson::InsituStringStream {
  JsonCopyStream(char* text, size_t length)
      : rapidjson::InsituStringStream(text), end(text + length) {}
  const char* end;
};

// JSON white space (space, line feed, carriage return, tab) from p on; a run of spaces goes
// eight bytes at a time where eight bytes lie before end.
inline const char* skipSpace(const char* p, const char* end) {
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  for (;;) {
    const char c = *p;
    if (c == ' ') {
      uint64_t word;
      if (end - p >= 8 && (std::memcpy(&word, p, sizeof(word)), word == kSpaces)) {
        p += 8;
        continue;
      }
      ++p;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      ++p;
    } else {
      return p;
    }
  }
}
}  // namespace
}  // namespace zu

namespace rapidjson {
template <>
struct StreamTraits<zu::JsonTextStream> {
  enum { copyOptimization = 1 };
};
template <>
struct StreamTraits<zu::JsonCopyStream> {
  enum { copyOptimization = 1 };
};
template <>
inline void SkipWhitespace<zu::JsonTextStream>(zu::JsonTextStream& is) {
  is.src_ = zu::skipSpace(is.src_, is.end);
}
template <>
inline void SkipWhitespace<zu::JsonCopyStream>(zu::JsonCopyStream& is) {
  is.src_ += zu::skipSpace(is.src_, is.end) - is.src_;
}
}  // namespace rapidjson

namespace zu {

struct JsonReader::State {
  static constexpr uint32_t kReaderChunkCapacity = 512;
  // Texts up to this length are read from a copy (in place); longer ones from the caller's
  // text, so that a large document is not held twice.
  static constexpr size_t kCopyBound = 256 * 1024;
  std::vector<char> copy;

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
  state.handler.reserveFor(&document, length);
  {
    state.handler.reset(&document, true);
    state.pool.reset();
    RapidReader& reader = state.newReader();
    bool read;
    if (length <= State::kCopyBound) {
      state.copy.assign(json, json + length + 1);
      JsonCopyStream stream(state.copy.data(), length);
      read = !reader.Parse<rapidjson::kParseInsituFlag>(stream, state.handler).IsError();
    } else {
      JsonTextStream stream(json, length);
      read = !reader.Parse<rapidjson::kParseNoFlags>(stream, state.handler).IsError();
    }
    if (read) return;
  }
  // Too deep for the recursive pass, or refused: the iterative pass reads the text again and
  // reports what it finds.
  state.handler.reset(&document);
  state.pool.reset();
  RapidReader& reader = state.newReader();
  JsonTextStream stream(json, length);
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
