// The engine's growable and keyed arrays against the standard containers a user would take
// instead: appending records to a list, and looking zone keys up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuKeyedArray.h"

namespace {

struct Record {  // about the size of a blob entry
  int32_t words[12];
};

void BM_DynArrayAppend(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Record r{};
  for (auto _ : state) {
    // The array is created and released inside the timed loop, so each iteration pays for
    // allocation, growth and freeing as well as the n appends.
    zuDynArray* a = nullptr;
    zuDynArray_Create(&a, sizeof(Record), 16, 2);
    for (int i = 0; i < n; ++i) {
      r.words[0] = i;
      zuDynArray_Append(a, &r);
    }
    benchmark::DoNotOptimize(a->data);
    zuDynArray_Release(&a);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorPushBack(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Record r{};
  for (auto _ : state) {
    std::vector<Record> v;
    // Matches the 16 passed to zuDynArray_Create; both Args (32 and 1000) exceed it, so growth can
    // be part of the cost.
    v.reserve(16);
    for (int i = 0; i < n; ++i) {
      r.words[0] = i;
      v.push_back(r);
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_KeyedArrayLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  zuKeyedArray* k = nullptr;
  zuKeyedArray_Create(&k, sizeof(Record), 10, 2);
  Record r{};
  // Keys are spaced by 7 from 1 (n = 8 gives 1, 8, 15 .. 50), so a key is not its element's index.
  for (int i = 0; i < n; ++i) zuKeyedArray_Set(k, &r, static_cast<uint32_t>(i * 7 + 1));
  uint32_t key = 0;
  for (auto _ : state) {
    void* p = nullptr;
    // key % n cycles through the stored keys in insertion order, so every lookup asks for a key
    // that was set: with n = 8, key 9 gives 1 * 7 + 1 = 8. n must not be 0.
    zuKeyedArray_GetPtr(k, static_cast<uint32_t>((key % n) * 7 + 1), &p);
    benchmark::DoNotOptimize(p);
    ++key;
  }
  zuKeyedArray_Release(&k);
  state.SetItemsProcessed(state.iterations());
}

void BM_StdMapLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::map<uint32_t, Record> m;
  // Same keys as in BM_KeyedArrayLookup, filled before timing, so only find is measured.
  for (int i = 0; i < n; ++i) m[static_cast<uint32_t>(i * 7 + 1)] = Record{};
  uint32_t key = 0;
  for (auto _ : state) {
    auto it = m.find(static_cast<uint32_t>((key % n) * 7 + 1));
    benchmark::DoNotOptimize(it);
    ++key;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_DynArrayAppend)->Arg(32)->Arg(1000);
BENCHMARK(BM_VectorPushBack)->Arg(32)->Arg(1000);
BENCHMARK(BM_KeyedArrayLookup)->Arg(8)->Arg(64);
BENCHMARK(BM_StdMapLookup)->Arg(8)->Arg(64);
BENCHMARK_MAIN();
