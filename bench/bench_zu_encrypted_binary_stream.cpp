// Reading a model through the enciphered stream over a memory stream, against a plain read of
// the same memory stream and a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zu_core/zu_encrypted_binary_stream.h"
#include "zu_core/zu_memory_binary_stream.h"

namespace {

constexpr uint32_t kModelBytes = 4 << 20;

zu::MemoryStream& modelStream() {
  static zu::MemoryStream* s = [] {
    auto* m = new zu::MemoryStream(zu::STREAM_MODE_INPUT, kModelBytes);
    std::memset(m->data(), 0x5a, kModelBytes);
    return m;
  }();
  return *s;
}

void BM_EncryptedRead(benchmark::State& state) {
  zu::MemoryStream& source = modelStream();
  std::vector<uint8_t> out(kModelBytes);
  for (auto _ : state) {
    source.rewind();
    zu::EncryptedStream s;
    s.attach(&source, zu::modelFileKey());
    benchmark::DoNotOptimize(s.read(out.data(), kModelBytes));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kModelBytes);
}

void BM_PlainRead(benchmark::State& state) {
  zu::MemoryStream& source = modelStream();
  std::vector<uint8_t> out(kModelBytes);
  for (auto _ : state) {
    source.rewind();
    benchmark::DoNotOptimize(source.read(out.data(), kModelBytes));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kModelBytes);
}

// A loader reads a model's header and records field by field: 4-byte reads of the first
// 64 KB, enciphered and plain, with the bytes read back checked equal once before timing.
constexpr uint32_t kFieldBytes = 64 << 10;

void readFields(zu::IBinaryStream& s, uint8_t* out) {
  for (uint32_t at = 0; at < kFieldBytes; at += 4) s.read(out + at, 4);
}

void BM_EncryptedReadFields(benchmark::State& state) {
  zu::MemoryStream& source = modelStream();
  std::vector<uint8_t> out(kFieldBytes), whole(kFieldBytes);
  {
    source.rewind();
    zu::EncryptedStream s;
    s.attach(&source, zu::modelFileKey());
    s.read(whole.data(), kFieldBytes);
  }
  for (auto _ : state) {
    source.rewind();
    zu::EncryptedStream s;
    s.attach(&source, zu::modelFileKey());
    readFields(s, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  if (out != whole) state.SkipWithError("field reads differ from one whole read");
  state.SetBytesProcessed(int64_t(state.iterations()) * kFieldBytes);
}

void BM_PlainReadFields(benchmark::State& state) {
  zu::MemoryStream& source = modelStream();
  std::vector<uint8_t> out(kFieldBytes);
  for (auto _ : state) {
    source.rewind();
    readFields(source, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFieldBytes);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> in(kModelBytes, 0x5a), out(kModelBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kModelBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kModelBytes);
}

}  // namespace

BENCHMARK(BM_EncryptedRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedReadFields)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainReadFields)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
