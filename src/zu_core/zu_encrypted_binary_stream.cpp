#include "zu_core/zu_encrypted_binary_stream.h"

#include <atomic>
#include <cstring>

#include "zu_core/zu_exception.h"

#ifndef ZU_MODEL_FILE_KEY
// Build constant of the model files; a build may supply its own with -DZU_MODEL_FILE_KEY=...
#define ZU_MODEL_FILE_KEY 0x5a1c3e97u
#endif

namespace zu {

namespace {

std::atomic<uint32_t> g_modelFileKey{ZU_MODEL_FILE_KEY};

// splitmix64 finaliser: every output bit depends on every input bit.
inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// Eight keystream bytes of the 8-byte block at index block.
inline uint64_t keystreamBlock(uint64_t keySeed, uint64_t block) {
  return mix64(keySeed + block * 0x9e3779b97f4a7c15ull);
}

}  // namespace

uint32_t modelFileKey() { return g_modelFileKey.load(std::memory_order_relaxed); }

void setModelFileKey(uint32_t key) { g_modelFileKey.store(key, std::memory_order_relaxed); }

void applyModelFileCipher(uint32_t key, uint64_t offset, const void* src, uint32_t count,
                          void* dst) {
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  const uint64_t keySeed = mix64(0x3c6ef372fe94f82bull ^ key);
  uint64_t block = offset >> 3;
  uint32_t lane = static_cast<uint32_t>(offset & 7);
  uint32_t i = 0;
  // One keystream block serves all the bytes of its 8 that the call covers: a part block at
  // the start (reads and writes of small fields mostly start and end inside a block), the
  // whole blocks, a part block at the end.
  auto partBlock = [&](uint32_t n) {
    const uint64_t ks = keystreamBlock(keySeed, block) >> (8 * lane);
    for (uint32_t j = 0; j < n; ++j)
      out[i + j] = static_cast<uint8_t>(in[i + j] ^ static_cast<uint8_t>(ks >> (8 * j)));
    i += n;
    lane = 0;
    ++block;
  };
  if (lane != 0) partBlock(count < 8 - lane ? count : 8 - lane);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // On a little-endian machine byte n of a loaded word is byte n of the block, which the
  // keystream's shift by 8 * n selects as well.
  for (; count - i >= 8; i += 8, ++block) {
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    word ^= keystreamBlock(keySeed, block);
    std::memcpy(out + i, &word, 8);
  }
#endif
  while (i < count) partBlock(count - i < 8 ? count - i : 8);
}

// The cipher state: the key parameter, the running stream offset and the work buffer through
// which every chunk passes.
struct EncryptedStream::CipherState {
  uint32_t keyParameter;
  uint64_t offset;
  uint8_t work[kChunkSize];
};

EncryptedStream::EncryptedStream() : _state(new CipherState()) {}

EncryptedStream::~EncryptedStream() {
  if (_stream != nullptr) {
    try {
      _stream->close();
    } catch (...) {
      // A destructor reports nothing; the attached stream stays as it is.
    }
  }
  // The work buffer held plain model bytes.
  std::memset(_state, 0, sizeof(*_state));
  delete _state;
}

IBinaryStream* EncryptedStream::attached(const char* function) const {
  if (_stream == nullptr)
    throw Exception(nullptr, ZU_STATUS_UNINITIALIZED, function, __FILE__, __LINE__,
                    "EncryptedStream is not attached to any stream.");
  return _stream;
}

void EncryptedStream::attach(IBinaryStream* stream, uint32_t keyParameter) {
  if (_stream != nullptr) ZU_THROW(ZU_STATUS_ALREADY, "EncryptedStream has already attached.");
  if (stream == nullptr) ZU_THROW(ZU_STATUS_NULL, "Null pointer of p_stream.");
  if (stream == this) ZU_THROW(ZU_STATUS_INVALID_ARGUMENT, "Can't attach to self.");
  _stream = stream;
  _state->keyParameter = keyParameter;
  _state->offset = 0;
}

uint32_t EncryptedStream::mode() { return attached("mode")->mode(); }
void EncryptedStream::close() { attached("close")->close(); }
bool EncryptedStream::eof() { return attached("eof")->eof(); }
bool EncryptedStream::peek() { return attached("peek")->peek(); }
uint64_t EncryptedStream::available() { return attached("available")->available(); }

uint32_t EncryptedStream::read(void* data, uint32_t size) {
  IBinaryStream* stream = attached("read");
  if (stream->mode() != STREAM_MODE_INPUT)
    ZU_THROW(ZU_STATUS_INVALID_OPERATION, "Attached stream is oppened for non reading.");
  if (data == nullptr) ZU_THROW(ZU_STATUS_NULL, "Null pointer of p_data.");
  uint8_t* out = static_cast<uint8_t*>(data);
  uint32_t total = 0;
  while (total < size) {
    const uint32_t want = size - total < kChunkSize ? size - total : kChunkSize;
    const uint32_t got = stream->read(_state->work, want);
    applyModelFileCipher(_state->keyParameter, _state->offset, _state->work, got, out + total);
    _state->offset += got;
    total += got;
    if (got < want) break;
  }
  return total;
}

void EncryptedStream::write(const void* data, uint32_t size) {
  IBinaryStream* stream = attached("write");
  if (stream->mode() != STREAM_MODE_OUTPUT)
    ZU_THROW(ZU_STATUS_INVALID_OPERATION, "Attached stream is oppened for non writing.");
  if (data == nullptr) ZU_THROW(ZU_STATUS_NULL, "Null pointer of p_data.");
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < size) {
    const uint32_t n = size - done < kChunkSize ? size - done : kChunkSize;
    applyModelFileCipher(_state->keyParameter, _state->offset, in + done, n, _state->work);
    stream->write(_state->work, n);
    _state->offset += n;
    done += n;
  }
}

}  // namespace zu
