/*
 * Reads and writes a flat run of keyed records, each a fixed header, a length-prefixed key and raw
 * data, with integers in little-endian order whatever the host. Loading parses records until the
 * source has no byte left, and saving writes the same layout in list order. In between, the
 * records live in one list with unique keys, and the stream handles given out are shared with it.
 * Bytes written through a handle of a created stream are therefore part of the next save.
 */
#include "zu_core/zu_container.h"

#include <cstring>

#include "zu_core/zu_exception.h"

namespace zu {

namespace {

// The casts come before the shifts because a promoted byte is a signed int, which a top byte of
// 0x80 or more would overflow when shifted by 24. Bytes 78 56 34 12 give 0x12345678.
uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t getU64(const uint8_t* p) { return uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32; }
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU64(uint8_t* p, uint64_t v) {
  putU32(p, static_cast<uint32_t>(v));
  putU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// Writes a 4-byte length, then the bytes without a terminator: "abc" becomes 03 00 00 00 61 62 63,
// and an empty text is four zero bytes alone.
void writeString(IBinaryStream& stream, const std::string& text) {
  if (text.size() > 0xffffffffu) ZU_THROW(ZU_STATUS_OUT_OF_RANGE, "String is too long: %zu.", text.size());
  uint8_t length[4];
  putU32(length, static_cast<uint32_t>(text.size()));
  stream.write(length, 4);
  if (!text.empty()) stream.write(text.data(), static_cast<uint32_t>(text.size()));
}

void readString(IBinaryStream& stream, std::string& text, uint32_t maxLength) {
  uint8_t bytes[4];
  if (stream.read(bytes, 4) != 4) ZU_THROW(ZU_STATUS_READ_ERROR, "Error while reading.");
  const uint32_t length = getU32(bytes);
  if (length > maxLength) ZU_THROW(ZU_STATUS_READ_ERROR, "Size is out of range.");
  // Checked before the string is allocated, so a damaged length cannot claim memory for bytes the
  // source does not hold.
  if (length > stream.available()) ZU_THROW(ZU_STATUS_READ_ERROR, "Error while reading.");
  // Filled locally and swapped in at the end, so the caller's text keeps its old value when the
  // read fails.
  std::string s(length, '\0');
  if (length > 0 && stream.read(&s[0], length) != length)
    ZU_THROW(ZU_STATUS_READ_ERROR, "Error while reading.");
  text.swap(s);
}

struct Container::Impl {
  std::vector<SharedPtr<Record>> records;

  const SharedPtr<Record>* find(const std::string& key) const {
    for (const SharedPtr<Record>& r : records)
      if (r->key == key) return &r;
    return nullptr;
  }
};

Container::Container() : _impl(new Impl()) {}

Container::~Container() { delete _impl; }

void Container::load(IBinaryStream& source) {
  if (source.mode() != STREAM_MODE_INPUT)
    ZU_THROW(ZU_STATUS_INVALID_OPERATION, "Attached stream is oppened for non reading.");
  if (source.peek()) return;  // no byte at all: an empty container
  for (;;) {
    // Field offsets, shared with save: magic at 0, data size at 8, value at 16, version at 24.
    uint8_t header[kHeaderSize] = {};
    if (source.read(header, kHeaderSize) != kHeaderSize || getU64(header) != kMagic)
      ZU_THROW(ZU_STATUS_READ_ERROR, "Error while reading.");
    if (getU32(header + 24) != kVersion) ZU_THROW(ZU_STATUS_READ_ERROR, "Incompatible version.");
    const uint64_t size = getU64(header + 8);
    if (size > kMaxDataSize) ZU_THROW(ZU_STATUS_READ_ERROR, "Size is out of range.");

    auto record = SharedPtr<Record>::create();
    record->value = getU64(header + 16);
    try {
      readString(source, record->key);
    } catch (const Exception& e) {
      ZU_RETHROW(e);
    }
    // A size beyond the end of the source is a damaged file: refuse it before allocating.
    if (size > source.available()) ZU_THROW(ZU_STATUS_READ_ERROR, "Error while reading.");
    if (_impl->find(record->key) != nullptr)
      ZU_THROW(ZU_STATUS_ALREADY, "Container is already have stream with the same key %s.",
               record->key.c_str());

    const uint32_t bytes = static_cast<uint32_t>(size);
    record->stream = SharedPtr<MemoryStream>::create(STREAM_MODE_INPUT, bytes);
    if (bytes > 0 && source.read(record->stream->data(), bytes) != bytes)
      ZU_THROW(ZU_STATUS_READ_ERROR, "Error while reading.");
    // Added only once its data is complete: a failure keeps the records read before it, but no
    // partial one.
    _impl->records.push_back(record);
    if (source.peek()) return;
  }
}

SharedPtr<MemoryStream> Container::openStream(const std::string& key) {
  const SharedPtr<Record>* record = _impl->find(key);
  if (record == nullptr)
    ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Container doesn't have stream with requested key.");
  SharedPtr<MemoryStream> stream = (*record)->stream;
  // A loaded stream starts from its beginning on each open; an output stream keeps its position so
  // writing can go on.
  if (stream->mode() == STREAM_MODE_INPUT) stream->rewind();
  return stream;
}

SharedPtr<MemoryStream> Container::createStream(const std::string& key, uint64_t value) {
  if (_impl->find(key) != nullptr) ZU_THROW(ZU_STATUS_ALREADY, "MemoryStream is already created.");
  auto record = SharedPtr<Record>::create();
  record->value = value;
  record->key = key;
  record->stream = SharedPtr<MemoryStream>::create(STREAM_MODE_OUTPUT);
  _impl->records.push_back(record);
  return record->stream;
}

void Container::save(IBinaryStream& destination) {
  for (const SharedPtr<Record>& record : _impl->records) {
    MemoryStream& stream = *record->stream;
    const uint32_t size = stream.size();
    uint8_t header[kHeaderSize] = {};
    putU64(header, kMagic);
    putU64(header + 8, size);
    putU64(header + 16, record->value);
    putU32(header + 24, kVersion);
    destination.write(header, kHeaderSize);
    writeString(destination, record->key);
    if (size > 0) destination.write(stream.data(), size);
  }
}

std::vector<std::string> Container::keys() const {
  std::vector<std::string> out;
  out.reserve(_impl->records.size());
  for (const SharedPtr<Record>& r : _impl->records) out.push_back(r->key);
  return out;
}

}  // namespace zu
