// JSON text to document and back.
//
// zu::JsonReader parses a zero-terminated JSON text into a zu::Document with RapidJSON's event
// reader; values go straight from the events into the document arena. The reader's recursive
// mode (the faster one) reads texts nested up to JsonDocumentHandler::kRecursiveDepth levels,
// short texts in place from a copy the reader keeps (no string is gathered on its stack); a
// deeper text, and any text the recursive pass refuses, is read again from the start in the
// iterative mode (flat call stack at any depth), whose result and error report stand.
// zu::JsonWriter prints a document, compact or indented by four spaces, through RapidJSON's
// writers into a std::string, walking the document without recursion. The property import and
// export of the engine are their callers. Every failure throws zu::Exception.
//
// After a failed parse the reader keeps the builders of the unfinished levels, so the document
// refuses root() until the reader parses again or is destroyed; likewise a failed write keeps
// views of the document until the next write or the writer's destruction. Destroy (or reuse)
// the reader and the writer before the documents they worked on.
#ifndef ZU_CORE_ZU_JSON_H
#define ZU_CORE_ZU_JSON_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zu_core/zu_document.h"

namespace zu {

// Chunked pool allocator with the allocator interface RapidJSON's stacks expect. Blocks are
// never freed one by one; reset() empties every chunk without returning memory, the destructor
// returns it all.
class JsonPoolAllocator {
 public:
  static const bool kNeedFree = false;
  static constexpr uint32_t kDefaultChunkCapacity = 65536;
  // Blocks follow the platform's alignment (8 bytes on 64-bit hosts, 4 on 32-bit ARM).
  static constexpr size_t kAlignment = sizeof(void*) < 4 ? 4 : sizeof(void*);

  explicit JsonPoolAllocator(uint32_t chunkCapacity = kDefaultChunkCapacity);
  ~JsonPoolAllocator();
  JsonPoolAllocator(const JsonPoolAllocator&) = delete;
  JsonPoolAllocator& operator=(const JsonPoolAllocator&) = delete;

  void* Malloc(size_t size);
  void* Realloc(void* block, size_t oldSize, size_t newSize);
  static void Free(void*) {}
  void reset();

  uint32_t chunkCapacity() const { return _chunkCapacity; }
  // Number of chunks and their total room (bytes), for tests and tools.
  size_t chunkCount() const;
  size_t totalCapacity() const;

 private:
  struct Chunk {
    uint32_t capacity;
    uint32_t used;
    Chunk* prev;
    Chunk* next;
  };
  struct HeapAllocator;
  static uint8_t* room(Chunk* chunk);

  Chunk* _p_current;
  Chunk* _p_first;
  uint32_t _chunkCapacity;
  HeapAllocator* _p_base;
  HeapAllocator* _p_ownBase;
};

// Event handler that builds a document as RapidJSON's reader reports the text. Failures
// throw; every event returns true except Double with a non-finite number, which stops the
// parse (RapidJSON's fast conversion turns some decimals beyond the double range, such as
// 1.8e308, into an infinity without an error of its own) and is reported by the reader as
// "Number too big to be stored in double".
class JsonDocumentHandler {
 public:
  // Nesting the recursive pass reads before it gives way to the iterative one.
  static constexpr size_t kRecursiveDepth = 64;

  JsonDocumentHandler();
  // Releases the builders of an earlier failed parse and binds the handler to document. With
  // depthBound set, a container opened below kRecursiveDepth levels stops the parse (tooDeep()).
  void reset(Document* p_document, bool depthBound = false);
  // Gives an idle document's arena room for what a JSON text of that length takes (about one
  // and a half times the length; indented property documents take less), sparing the arena
  // its growth steps. The document's contents stay.
  static void reserveFor(Document* p_document, size_t textLength);
  // Number of open objects and arrays (builders held).
  size_t depth() const { return _builders.size(); }
  // Double was refused a non-finite number since the last reset.
  bool numberTooBig() const { return _numberTooBig; }
  // The depth bound stopped the parse since the last reset.
  bool tooDeep() const { return _tooDeep; }

  bool Null();
  bool Bool(bool b);
  bool Int(int i);
  bool Uint(unsigned u);
  bool Int64(int64_t i);
  bool Uint64(uint64_t u);
  bool Double(double d);
  // Only reported when numbers are parsed as strings; the number text is kept as a string.
  bool RawNumber(const char* text, unsigned length, bool copy);
  bool String(const char* text, unsigned length, bool copy);
  bool StartObject();
  bool Key(const char* text, unsigned length, bool copy);
  bool EndObject(unsigned memberCount);
  bool StartArray();
  bool EndArray(unsigned elementCount);

 private:
  Builder& top();
  // The name of the next value: the pending key, which is then cleared (no name when there
  // is none).
  Builder::Name takeKey();
  // Adds a scalar (or, for strings, a null record that becomes the string) under the open
  // container with the pending key and returns its offset: straight into the arena when the
  // key is there (or no key is due), through the builder's checks otherwise.
  inline uint32_t _add(uint16_t type, uint64_t payload);
  __attribute__((noinline)) uint32_t _addChecked(uint16_t type, uint64_t payload);
  inline bool _startContainer(uint32_t type);

  const char* pendingKey() const;

  std::vector<Builder> _builders;
  // The pending key: its length up to its first zero byte (0: no name) and its name hash.
  // A key of a length the document accepts is in the arena from its arrival on (its offset:
  // the cached copy, or a copy added right away, where adding its value would put it);
  // any other is kept in _pendingKey and refused when its value is added.
  size_t _keyLength;
  uint16_t _keyHash;
  uint32_t _keyOffset;
  bool _keySearched;  // the name cache was searched for the key
  std::string _pendingKey;
  Document* _p_document;
  bool _numberTooBig;
  bool _depthBound;
  bool _tooDeep;
};

class JsonReader {
 public:
  JsonReader();
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Parses json (at most maxLength bytes before its terminator) into document. The root must
  // be an object or an array.
  void parse(const char* json, uint32_t maxLength, Document& document);
  // Throws the parse-error exception for a non-zero RapidJSON error code; returns for 0.
  static void check(uint32_t code, uint32_t offset, const char* json);
  // Text of a RapidJSON parse error code ("Unknown error" for codes outside 1 to 17).
  static const char* errorText(uint32_t code);

 private:
  struct State;
  State* _p_state;
};

// Output stream over a std::string for RapidJSON's writers; only Put and Flush are used.
//
// The writers announce runs of characters (reserve, putUnsafe, putN): for them the target is
// grown ahead by whole blocks and written through a cursor, and the room not yet written is cut
// off again by commit() (which Flush and the JsonWriter call). A caller that only uses Put sees
// every character appended to the target at once.
class JsonOutStream {
 public:
  typedef char Ch;
  JsonOutStream() : _p_target(nullptr), _p_cur(nullptr), _p_end(nullptr) {}
  // Writes go to target, which is emptied first.
  void attach(std::string& target) {
    target.clear();
    _p_target = &target;
    _p_cur = _p_end = nullptr;
  }
  void Put(char c) {
    if (_p_cur != _p_end)
      *_p_cur++ = c;
    else
      _putSlow(c);
  }
  // Room for count more characters, written with putUnsafe.
  void reserve(size_t count) {
    if (static_cast<size_t>(_p_end - _p_cur) < count) _reserveSlow(count);
  }
  void putUnsafe(char c) { *_p_cur++ = c; }
  void putN(char c, size_t n) {
    reserve(n);
    std::memset(_p_cur, c, n);
    _p_cur += n;
  }
  // Cuts the target back to the characters written.
  void commit();
  void Flush() { commit(); }
  char Peek() const;
  char Take();
  size_t Tell() const;
  char* PutBegin();
  size_t PutEnd(char* begin);

 private:
  [[noreturn]] static void _throwNotInitialized();
  void _putSlow(char c);
  void _reserveSlow(size_t count);

  std::string* _p_target;
  char* _p_cur;  // the unwritten room at the target's end, when there is one
  char* _p_end;
};

enum JsonFormat : uint32_t {
  JSON_FORMAT_COMPACT = 0,
  JSON_FORMAT_INDENTED = 1,  // four spaces per level, one member or item per line
};

class JsonWriter {
 public:
  JsonWriter();
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Replaces out with document as JSON text; format JSON_FORMAT_INDENTED indents, any other
  // value writes the compact form. A non-finite floating value throws
  // ZU_STATUS_SERIALIZE_ERROR (JSON has no form for it).
  void write(const Document& document, std::string& out, uint32_t format);

 private:
  struct State;
  State* _p_state;
};

}  // namespace zu

#endif  // ZU_CORE_ZU_JSON_H
