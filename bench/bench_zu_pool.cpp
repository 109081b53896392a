// Object pool take/return against std::make_shared of a fresh object, for an object that owns
// storage (as a tensor does): the pool hands back the same object with its storage.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "zu_core/zu_pool.h"
#include "zu_core/zu_shared_ptr.h"

namespace {

struct Storage {
  std::vector<float> values;
  void reuse(size_t n) {
    // Storage only grows: a vector already holding n or more values is left as it is, old contents
    // included, so a reused object skips both allocation and zero-filling.
    if (values.size() < n) values.resize(n);
  }
};

void BM_PoolTakeReturn(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  zu::SharedPtr<zu::SharedPool<Storage>> pool = zu::SharedPtr<zu::SharedPool<Storage>>::create();
  for (auto _ : state) {
    // The handle dies at the end of each iteration, so giving the object back is timed along with
    // taking it.
    zu::PoolPtr<Storage> t = pool->take();
    t->reuse(n);
    benchmark::DoNotOptimize(t->values.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MakeSharedFresh(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // A new object starts with an empty vector, so reuse() allocates and zeroes n floats every
    // iteration, and freeing them is timed too.
    std::shared_ptr<Storage> t = std::make_shared<Storage>();
    t->reuse(n);
    benchmark::DoNotOptimize(t->values.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SharedPtrCopy(benchmark::State& state) {
  zu::SharedPtr<int> p = zu::SharedPtr<int>::create(1);
  for (auto _ : state) {
    zu::SharedPtr<int> q(p);
    benchmark::DoNotOptimize(q.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StdSharedPtrCopy(benchmark::State& state) {
  std::shared_ptr<int> p = std::make_shared<int>(1);
  for (auto _ : state) {
    // p outlives q, so the count goes from 1 to 2 and back and the int is never freed inside the
    // loop.
    std::shared_ptr<int> q(p);
    benchmark::DoNotOptimize(q.get());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Arguments count floats, not bytes: 64 is 256 bytes and 64 * 1024 is 256 KiB.
BENCHMARK(BM_PoolTakeReturn)->Arg(64)->Arg(64 * 1024);
BENCHMARK(BM_MakeSharedFresh)->Arg(64)->Arg(64 * 1024);
BENCHMARK(BM_SharedPtrCopy);
BENCHMARK(BM_StdSharedPtrCopy);
BENCHMARK_MAIN();
