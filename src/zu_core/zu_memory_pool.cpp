#include "zu_core/zu_memory_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zu_spin.h"

namespace {

struct zuMemorySizeClass {
  zuMemoryBlockHeader* freeHead = nullptr;  // stack: last freed, first reused
  zuMemoryBlockHeader* usedFirst = nullptr;
  zuMemoryBlockHeader* usedLast = nullptr;
  size_t blockSize = 0;
  uint32_t freeCount = 0;
  uint32_t usedCount = 0;
};

zuMemoryBlockHeader* headerOf(const void* data) {
  // Address arithmetic only: nothing is read until the block index has vouched for it.
  return reinterpret_cast<zuMemoryBlockHeader*>(reinterpret_cast<uintptr_t>(data) -
                                                kZuMemHeaderSize);
}

// The pool's lock. Its sections are a few list operations long, so a waiter spins briefly
// before it gives up the processor; releasing is a single store. Not recursive.
class PoolLock {
 public:
  void lock() {
    if (!_locked.exchange(true, std::memory_order_acquire)) return;
    lockContended();
  }
  void unlock() { _locked.store(false, std::memory_order_release); }

 private:
  // Waits with a growing pause between looks at the lock, so that a busy holder keeps it for
  // several sections in a row instead of handing the pool's cache lines over every time.
  __attribute__((noinline)) void lockContended() {
    uint32_t pauses = 1;
    for (uint32_t step = 0;; ++step) {
      if (step < zu::spin::kSpinSteps && zu::spin::spinningPays()) {
        for (uint32_t i = 0; i < pauses; ++i) zu::spin::spinPause();
        if (pauses < 64) pauses *= 2;
      } else {
        zu::spin::backOff(step);
      }
      if (!_locked.load(std::memory_order_relaxed) &&
          !_locked.exchange(true, std::memory_order_acquire))
        return;
    }
  }

  alignas(64) std::atomic<bool> _locked{false};
};

using PoolHold = std::lock_guard<PoolLock>;

// Every block the pool obtained from the system and still holds, by header address: an open
// addressing table with linear probing. A release asks it before it reads a header, so a
// pointer from anywhere else (malloc, the stack, another pool) is recognised without touching
// the memory in front of it.
class BlockIndex {
 public:
  ~BlockIndex() { std::free(_slots); }

  bool contains(const zuMemoryBlockHeader* h) const {
    if (_slots == nullptr || h == nullptr) return false;  // null marks an empty slot
    for (size_t i = home(h);; i = (i + 1) & _mask) {
      if (_slots[i] == h) return true;
      if (_slots[i] == nullptr) return false;
    }
  }

  // False when the table cannot grow (out of memory); the block is then not entered.
  bool insert(zuMemoryBlockHeader* h) {
    if ((_count + 1) * 2 > _mask + 1 || _slots == nullptr) {
      if (!grow()) return false;
    }
    size_t i = home(h);
    while (_slots[i] != nullptr) i = (i + 1) & _mask;
    _slots[i] = h;
    ++_count;
    return true;
  }

  void erase(const zuMemoryBlockHeader* h) {
    if (_slots == nullptr || h == nullptr) return;
    size_t i = home(h);
    while (_slots[i] != h) {
      if (_slots[i] == nullptr) return;
      i = (i + 1) & _mask;
    }
    // Backward shift: later entries of the probe run move into the hole when their home slot
    // does not lie cyclically in (hole, entry].
    for (size_t j = (i + 1) & _mask; _slots[j] != nullptr; j = (j + 1) & _mask) {
      const size_t k = home(_slots[j]);
      const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (!stays) {
        _slots[i] = _slots[j];
        i = j;
      }
    }
    _slots[i] = nullptr;
    --_count;
  }

 private:
  size_t home(const zuMemoryBlockHeader* h) const {
    const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h) >> 6);
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & _mask;
  }

  bool grow() {
    const size_t capacity = _slots == nullptr ? 64 : (_mask + 1) * 2;
    auto* slots = static_cast<zuMemoryBlockHeader**>(std::calloc(capacity, sizeof(void*)));
    if (slots == nullptr) return false;
    zuMemoryBlockHeader** old = _slots;
    const size_t oldCapacity = _slots == nullptr ? 0 : _mask + 1;
    _slots = slots;
    _mask = capacity - 1;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (old[i] == nullptr) continue;
      size_t j = home(old[i]);
      while (_slots[j] != nullptr) j = (j + 1) & _mask;
      _slots[j] = old[i];
    }
    std::free(old);
    return true;
  }

  zuMemoryBlockHeader** _slots = nullptr;
  size_t _mask = 0;
  size_t _count = 0;
};

}  // namespace

struct zuMemoryPool {
  uint32_t pointers = 0;
  size_t usage = 0;
  size_t allocated = 0;
  zuMemoryPool* registryNext = nullptr;
  zuMemoryPool* registryPrev = nullptr;
  // The owner's share of the reference count; with `pointers` it makes the whole count
  // (1 for the owner plus 1 per block handed out), so no separate word is kept up to date.
  bool ownerHolds = true;
  zuMemorySizeClass classes[kZuMemClassCount];
  BlockIndex index;
  PoolLock lock;
};

namespace {

// Process-wide list of pools, so the counters of all of them can be summed. Its mutex is never
// destroyed, so pools released during static destruction can still unregister.
struct zuMemoryPoolRegistry {
  std::mutex mutex;
  zuMemoryPool* first = nullptr;
  zuMemoryPool* last = nullptr;
  uint32_t count = 0;
};

zuMemoryPoolRegistry& registry() {
  static zuMemoryPoolRegistry* r = new zuMemoryPoolRegistry();
  return *r;
}

void unlinkUsed(zuMemorySizeClass& c, zuMemoryBlockHeader* h) {
  if (h->prev) h->prev->next = h->next; else c.usedFirst = h->next;
  if (h->next) h->next->prev = h->prev; else c.usedLast = h->prev;
  h->next = h->prev = nullptr;
}

void appendUsed(zuMemorySizeClass& c, zuMemoryBlockHeader* h) {
  h->next = nullptr;
  h->prev = c.usedLast;
  if (c.usedLast) c.usedLast->next = h; else c.usedFirst = h;
  c.usedLast = h;
}

// The reference count that the caller's change produced is 0: no owner, no block out.
bool unreferenced(const zuMemoryPool* pool) { return !pool->ownerHolds && pool->pointers == 0; }

void destroyPool(zuMemoryPool* pool) {
  clear_memory(pool);
  {
    zuMemoryPoolRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (pool->registryPrev) pool->registryPrev->registryNext = pool->registryNext;
    else r.first = pool->registryNext;
    if (pool->registryNext) pool->registryNext->registryPrev = pool->registryPrev;
    else r.last = pool->registryPrev;
    --r.count;
  }
  delete pool;
}

// The library-wide pool: created once, under a lock, by whichever thread asks first.
std::atomic<zuMemoryPool*> g_libraryPool{nullptr};

std::mutex& creationMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

__attribute__((noinline)) zuMemoryPool* createLibraryPool() {
  std::lock_guard<std::mutex> lock(creationMutex());
  zuMemoryPool* pool = g_libraryPool.load(std::memory_order_relaxed);
  if (pool == nullptr) {
    pool = create_memory_pool();
    g_libraryPool.store(pool, std::memory_order_release);
  }
  return pool;
}

inline zuMemoryPool* libraryPool() {
  zuMemoryPool* pool = g_libraryPool.load(std::memory_order_acquire);
  return pool != nullptr ? pool : createLibraryPool();
}

__attribute__((noinline)) void destroyUnreferenced(zuMemoryPool* pool) {
  zuMemoryPool* expected = pool;
  g_libraryPool.compare_exchange_strong(expected, nullptr);
  destroyPool(pool);
}

// At unload the library drops its owner's reference; a pool with blocks still out lives on
// until the last of them is freed.
struct LibraryPoolHolder {
  ~LibraryPoolHolder() {
    zuMemoryPool* pool = g_libraryPool.load(std::memory_order_acquire);
    if (pool != nullptr) release_memory_pool(pool);
  }
} g_libraryPoolHolder;

// Class of a size known to be at most kZuMemMaxSize: ceil(log2(size)) - 4, at least 0.
inline uint32_t classOf(size_t size) {
  if (size <= 16) return 0;
  const uint64_t v = static_cast<uint64_t>(size) - 1;  // ceil(log2(size)) = bit length of v
  return static_cast<uint32_t>(64 - __builtin_clzll(v)) - 4;
}

// Returns the block to its class; false (nothing changed, nothing read in front of the
// pointer) when it is not a block in use of this pool.
inline bool releaseBlock(zuMemoryPool* pool, void* data) {
  zuMemoryBlockHeader* h = headerOf(data);
  bool destroy;
  {
    PoolHold hold(pool->lock);
    // A pointer the pool did not hand out, or one already released, must never be linked into
    // a free list: the next two allocations of its class would share one block.
    if (!pool->index.contains(h) || h->used != 1 || h->signature != kZuMemSignature ||
        h->classIndex >= kZuMemClassCount || h->data != data)
      return false;
    zuMemorySizeClass& c = pool->classes[h->classIndex];
    unlinkUsed(c, h);
    h->next = c.freeHead;
    c.freeHead = h;
    h->used = 0;
    --c.usedCount;
    ++c.freeCount;
    --pool->pointers;
    pool->usage -= h->requestedSize;
    destroy = unreferenced(pool);
  }
  if (destroy) destroyUnreferenced(pool);
  return true;
}

__attribute__((noinline)) void reportRefusedRelease(const void* data) {
  std::fprintf(stderr, "free_memory: pointer %p is not a block in use of this pool, ignored\n",
               data);
}

}  // namespace

zuMemoryPool* create_memory_pool() {
  zuMemoryPool* pool = new (std::nothrow) zuMemoryPool();
  if (pool == nullptr) return nullptr;
  for (uint32_t c = 0; c < kZuMemClassCount; ++c) pool->classes[c].blockSize = size_t(16) << c;
  zuMemoryPoolRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  pool->registryPrev = r.last;
  if (r.last) r.last->registryNext = pool; else r.first = pool;
  r.last = pool;
  ++r.count;
  return pool;
}

void release_memory_pool(zuMemoryPool* pool) {
  if (pool == nullptr) return;
  bool destroy;
  {
    PoolHold hold(pool->lock);
    pool->ownerHolds = false;
    destroy = unreferenced(pool);
  }
  if (destroy) destroyUnreferenced(pool);
}

int get_pool_index(size_t size, uint32_t* index) {
  if (size > kZuMemMaxSize) return -1;
  if (index) *index = classOf(size);
  return 0;
}

void* zuAlignedAlloc(size_t size, size_t alignment) {
  alignment = (alignment + 3) & ~size_t(3);
  if (alignment == 0) alignment = 4;
  // posix_memalign needs a power of two that is a multiple of sizeof(void*).
  size_t a = sizeof(void*);
  while (a < alignment) a <<= 1;
  if (size > SIZE_MAX - a) return nullptr;
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = nullptr;
  if (posix_memalign(&p, a, rounded == 0 ? a : rounded) != 0) return nullptr;
  return p;
}

void zuAlignedFree(void* ptr) {
  if (ptr) std::free(ptr);
}

namespace {

__attribute__((noinline)) void* refuseTooLarge(size_t size) {
  std::printf("alloc_memory: required size is too large\n");
  std::printf("alloc_memory: allocating size is %llu, maximum size is %llu\n",
              static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(kZuMemMaxSize));
  return nullptr;
}

// A class without free blocks: the system is asked, and the header filled, outside the lock.
__attribute__((noinline)) void* allocNewBlock(zuMemoryPool* pool, uint32_t ci, size_t size) {
  zuMemorySizeClass& c = pool->classes[ci];
  const size_t blockSize = size_t(16) << ci;
  void* raw = zuAlignedAlloc(blockSize + kZuMemHeaderSize, 64);
  if (raw == nullptr) {
    std::printf("alloc_memory: can't allocate memory for data\n");
    return nullptr;
  }
  auto* h = static_cast<zuMemoryBlockHeader*>(raw);
  std::memset(h, 0, sizeof(*h));
  h->requestedSize = size;
  h->data = static_cast<char*>(raw) + kZuMemHeaderSize;
  h->signature = kZuMemSignature;
  h->classIndex = ci;
  h->used = 1;
  {
    PoolHold hold(pool->lock);
    if (pool->index.insert(h)) {
      pool->allocated += blockSize;
      appendUsed(c, h);
      ++c.usedCount;
      ++pool->pointers;
      pool->usage += size;
      return h->data;
    }
  }
  zuAlignedFree(raw);
  std::printf("alloc_memory: can't allocate memory for data\n");
  return nullptr;
}

// The common case, a block of the class's free list, in a few list operations under the lock.
inline void* allocBlock(zuMemoryPool* pool, size_t size) {
  if (size > kZuMemMaxSize) return refuseTooLarge(size);
  const uint32_t ci = classOf(size);
  zuMemorySizeClass& c = pool->classes[ci];
  {
    PoolHold hold(pool->lock);
    zuMemoryBlockHeader* h = c.freeHead;
    if (h != nullptr) {
      c.freeHead = h->next;
      h->requestedSize = size;
      h->used = 1;
      appendUsed(c, h);
      --c.freeCount;
      ++c.usedCount;
      ++pool->pointers;
      pool->usage += size;
      return h->data;
    }
  }
  return allocNewBlock(pool, ci, size);
}

}  // namespace

void* alloc_memory(zuMemoryPool* pool, size_t size) {
  if (pool == nullptr) return nullptr;
  return allocBlock(pool, size);
}

void free_memory(zuMemoryPool* pool, void* data) {
  if (pool == nullptr || data == nullptr) return;
  if (!releaseBlock(pool, data)) reportRefusedRelease(data);
}

void clear_memory(zuMemoryPool* pool) {
  if (pool == nullptr) return;
  zuMemoryBlockHeader* giveBack = nullptr;
  {
    PoolHold hold(pool->lock);
    for (zuMemorySizeClass& c : pool->classes) {
      for (zuMemoryBlockHeader* h = c.freeHead; h != nullptr;) {
        zuMemoryBlockHeader* next = h->next;
        pool->index.erase(h);
        pool->allocated -= c.blockSize;
        h->next = giveBack;
        giveBack = h;
        h = next;
      }
      c.freeHead = nullptr;
      c.freeCount = 0;
    }
  }
  // Out of the pool's reach now: the system gets the blocks back without the lock held.
  while (giveBack != nullptr) {
    zuMemoryBlockHeader* next = giveBack->next;
    zuAlignedFree(giveBack);
    giveBack = next;
  }
}

int check_memory_header(zuMemoryPool* pool, const zuMemoryBlockHeader* header, int mode) {
  if (header == nullptr) {
    std::puts("check_memory_header: attempt to operate with null pointer");
    if (mode == 2) std::fputs("Freeng: invalid pointer to memory header", stdout);
    return -1;
  }
  if (header->signature != kZuMemSignature) {
    std::puts("check_memory_header: invalid signature");
    return -1;
  }
  if (header->classIndex >= kZuMemClassCount) {
    std::puts("check_memory_header: invalid pool index");
    std::printf("check_memory_header: pool index %llu, max number of pools %d\n",
                static_cast<unsigned long long>(header->classIndex),
                static_cast<int>(kZuMemClassCount));
    return -1;
  }
  if (header->data == nullptr) {
    std::puts("check_memory_header: pointer to data is NULL");
    return -1;
  }
  const size_t blockSize = size_t(16) << header->classIndex;
  if (mode == 2) {
    if (header->requestedSize > blockSize ||
        (header->requestedSize == 0 && header->classIndex != 0)) {
      std::puts("check_memory_header: invalid data size");
      std::printf("check_memory_header: data size %llu, pool size %llu\n",
                  static_cast<unsigned long long>(header->requestedSize),
                  static_cast<unsigned long long>(blockSize));
      return -1;
    }
    if (header->used != 1) {
      std::puts("check_memory_header: Memory for freeing is not marked as USED");
      return -1;
    }
  }
  if (mode == 1 && header->used != 0) {
    std::puts("check_memory_header: Memory for allocating is not marked as FREED");
    return -1;
  }
  return 0;
}

int check_memory(zuMemoryPool* pool, zuMemoryBlockHeader* header, int mode, size_t newSize) {
  if (header == nullptr || header->classIndex >= kZuMemClassCount) return -1;
  auto* data = static_cast<unsigned char*>(header->data);
  const size_t blockSize = size_t(16) << header->classIndex;
  switch (mode) {
    case 0:
      if (header->requestedSize < blockSize)
        std::memset(data + header->requestedSize, 0xFF, blockSize - header->requestedSize);
      return 0;
    case 1:
      for (size_t i = 0; i < blockSize; ++i) {
        if (data[i] != 0) {
          std::puts("check_memory: Using of freed memory");
          return -1;
        }
      }
      if (newSize < blockSize) std::memset(data + newSize, 0xFF, blockSize - newSize);
      return 0;
    case 2:
      if (header->requestedSize < blockSize) {
        for (size_t i = header->requestedSize; i < blockSize; ++i) {
          if (data[i] != 0xFF) {
            std::puts("check_memory: Memory was changed out of allocated range");
            return -1;
          }
        }
      }
      std::memset(data, 0, blockSize);
      return 0;
    default:
      return 0;
  }
}

int find_memory(zuMemoryPool* pool, const void* ptr, int detailed, zuMemoryCheckResult* result) {
  if (pool == nullptr) return -1;
  const char* p = static_cast<const char*>(ptr);
  PoolHold hold(pool->lock);
  if (!detailed) {
    const zuMemoryBlockHeader* h = headerOf(ptr);
    return pool->index.contains(h) && h->used == 1 ? 0 : -1;
  }
  if (result == nullptr) return -1;
  std::memset(result, 0, sizeof(*result));
  auto fill = [&](uint32_t& flag, const zuMemoryBlockHeader* h, size_t blockSize, bool req) {
    flag = 1;
    if (req) result->requestedSize = h->requestedSize;
    result->blockSize = blockSize;
    result->data = h->data;
  };
  for (const zuMemorySizeClass& c : pool->classes) {
    for (const zuMemoryBlockHeader* h = c.usedFirst; h != nullptr; h = h->next) {
      const char* d = static_cast<const char*>(h->data);
      if (p == d) {
        fill(result->foundAllocated, h, c.blockSize, true);
        return 0;
      }
      if (p > d && p < d + h->requestedSize) {
        fill(result->insideAllocated, h, c.blockSize, true);
        return -1;
      }
      if (p >= d + h->requestedSize && p < d + c.blockSize) {
        fill(result->outOfAllocatedRange, h, c.blockSize, true);
        return -1;
      }
    }
    for (const zuMemoryBlockHeader* h = c.freeHead; h != nullptr; h = h->next) {
      const char* d = static_cast<const char*>(h->data);
      if (p == d) {
        fill(result->foundFreed, h, c.blockSize, false);
        return -1;
      }
      if (p > d && p < d + c.blockSize) {
        fill(result->insideFreed, h, c.blockSize, false);
        return -1;
      }
    }
  }
  return -1;
}

void check_memory_existing(zuMemoryPool* pool, FILE* stream, const void* ptr,
                           const zuMemoryCheckResult* result) {
  if (stream == nullptr || result == nullptr) return;
  auto poolLine = [&] {
    std::fprintf(stream, "check_memory_existing: Pool pointer %p, pool_size %llu\n",
                 result->data, static_cast<unsigned long long>(result->blockSize));
  };
  if (result->foundAllocated) {
    std::fprintf(stream, "check_memory_existing: pointer %p was found in allocated memory\n",
                 ptr);
    std::fprintf(stream, "check_memory_existing: allocated size %llu\n",
                 static_cast<unsigned long long>(result->requestedSize));
    poolLine();
  } else if (result->foundFreed) {
    std::fprintf(stream,
                 "check_memory_existing: pointer %p was found in freed memory. It's not "
                 "available for using.\n",
                 ptr);
    poolLine();
  } else if (result->insideAllocated) {
    std::fprintf(stream,
                 "check_memory_existing: pointer %p was found inside range of allocated "
                 "memory.\n",
                 ptr);
    poolLine();
  } else if (result->insideFreed) {
    std::fprintf(stream,
                 "check_memory_existing: pointer %p was found inside freed memory. It's not "
                 "available for using.\n",
                 ptr);
    poolLine();
  } else if (result->outOfAllocatedRange) {
    std::fprintf(stream,
                 "check_memory_existing: pointer %p was found out of allocated range. It's "
                 "not available for using.\n",
                 ptr);
    poolLine();
  } else {
    std::fprintf(stream, "check_memory_existing: pointer %p does not exist\n", ptr);
  }
}

void dump_memory(zuMemoryPool* pool, FILE* stream) {
  if (pool == nullptr || stream == nullptr) return;
  PoolHold hold(pool->lock);
  std::fprintf(stream, "\n\tMEMORY DUMP\n");
  std::fprintf(stream, "%5s | %10s | %10s |", "Num", "Alloc size", "Pool size");
  std::fprintf(stream, "\n");
  int n = 0;
  for (const zuMemorySizeClass& c : pool->classes) {
    for (const zuMemoryBlockHeader* h = c.usedFirst; h != nullptr; h = h->next) {
      std::fprintf(stream, "%5d | %10llu | %10llu", n++,
                   static_cast<unsigned long long>(h->requestedSize),
                   static_cast<unsigned long long>(c.blockSize));
      std::fprintf(stream, "\n");
    }
  }
  std::fprintf(stream, "\n\tMEMORY INFO\n");
  std::fprintf(stream, "Number of pointers %d\n", static_cast<int>(pool->pointers));
  std::fprintf(stream, "Memory usage %llu\n", static_cast<unsigned long long>(pool->usage));
  std::fprintf(stream, "Memory allocated %llu\n",
               static_cast<unsigned long long>(pool->allocated));
}

void dump_memory_to_file(zuMemoryPool* pool, const char* path) {
  if (path == nullptr) return;
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  dump_memory(pool, f);
  std::fclose(f);
}

void get_memory_totals(uint32_t* pointers, size_t* usage, size_t* allocated) {
  uint32_t p = 0;
  size_t u = 0, a = 0;
  zuMemoryPoolRegistry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (zuMemoryPool* pool = r.first; pool != nullptr; pool = pool->registryNext) {
      PoolHold poolHold(pool->lock);
      p += pool->pointers;
      u += pool->usage;
      a += pool->allocated;
    }
  }
  if (pointers) *pointers = p;
  if (usage) *usage = u;
  if (allocated) *allocated = a;
}

zuMemoryPoolStats get_memory_stats(zuMemoryPool* pool) {
  zuMemoryPoolStats s{};
  if (pool == nullptr) return s;
  PoolHold hold(pool->lock);
  s.pointers = pool->pointers;
  s.usage = pool->usage;
  s.allocated = pool->allocated;
  for (uint32_t c = 0; c < kZuMemClassCount; ++c) {
    s.freeCount[c] = pool->classes[c].freeCount;
    s.usedCount[c] = pool->classes[c].usedCount;
  }
  return s;
}

void* zuMemAlloc(size_t size) {
  zuMemoryPool* pool = libraryPool();
  return pool != nullptr ? allocBlock(pool, size) : nullptr;
}

void zuMemFree(void** ptr) {
  if (ptr == nullptr || *ptr == nullptr) return;
  if (!releaseBlock(libraryPool(), *ptr)) {
    // Not a block of the pool (or one already freed): reported, and the caller's pointer is
    // left as it was.
    reportRefusedRelease(*ptr);
    return;
  }
  *ptr = nullptr;
}

void zuMemDump() { dump_memory(libraryPool(), stdout); }

void zuMemClear() { clear_memory(libraryPool()); }

zuMemoryCheckResult zuMemCheckPointer(const void* ptr) {
  zuMemoryCheckResult r{};
  zuMemoryPool* pool = libraryPool();
  find_memory(pool, ptr, 1, &r);
  check_memory_existing(pool, stdout, ptr, &r);
  return r;
}

uint32_t zuMemLiveBlocks() {
  zuMemoryPool* pool = g_libraryPool.load(std::memory_order_acquire);
  return pool ? get_memory_stats(pool).pointers : 0;
}

size_t zuMemLiveBytes() {
  zuMemoryPool* pool = g_libraryPool.load(std::memory_order_acquire);
  return pool ? get_memory_stats(pool).usage : 0;
}
