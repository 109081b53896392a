#include "zu_core/zu_memory_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct zuMemorySizeClass {
  zuMemoryBlockHeader* freeHead = nullptr;  // stack: last freed, first reused
  zuMemoryBlockHeader* usedFirst = nullptr;
  zuMemoryBlockHeader* usedLast = nullptr;
  size_t blockSize = 0;
  uint32_t freeCount = 0;
  uint32_t usedCount = 0;
};

// The owner field lives in the header's spare bytes; it lets a release recognise a block of
// another pool.
struct HeaderWithOwner {
  zuMemoryBlockHeader h;
  zuMemoryPool* owner;
};
static_assert(sizeof(HeaderWithOwner) <= kZuMemHeaderSize, "header exceeds 64 bytes");

HeaderWithOwner* headerOf(const void* data) {
  return reinterpret_cast<HeaderWithOwner*>(
      static_cast<char*>(const_cast<void*>(data)) - kZuMemHeaderSize);
}

}  // namespace

struct zuMemoryPool {
  uint32_t pointers = 0;
  size_t usage = 0;
  size_t allocated = 0;
  zuMemoryPool* registryNext = nullptr;
  zuMemoryPool* registryPrev = nullptr;
  uint32_t refCount = 0;
  zuMemorySizeClass classes[kZuMemClassCount];
  std::mutex mutex;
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

zuMemoryPool* libraryPool() {
  zuMemoryPool* pool = g_libraryPool.load(std::memory_order_acquire);
  if (pool != nullptr) return pool;
  std::lock_guard<std::mutex> lock(creationMutex());
  pool = g_libraryPool.load(std::memory_order_relaxed);
  if (pool == nullptr) {
    pool = create_memory_pool();
    g_libraryPool.store(pool, std::memory_order_release);
  }
  return pool;
}

// At unload the library drops its owner's reference; a pool with blocks still out lives on
// until the last of them is freed.
struct LibraryPoolHolder {
  ~LibraryPoolHolder() {
    zuMemoryPool* pool = g_libraryPool.load(std::memory_order_acquire);
    if (pool != nullptr) release_memory_pool(pool);
  }
} g_libraryPoolHolder;

}  // namespace

zuMemoryPool* create_memory_pool() {
  zuMemoryPool* pool = new (std::nothrow) zuMemoryPool();
  if (pool == nullptr) return nullptr;
  for (uint32_t c = 0; c < kZuMemClassCount; ++c) pool->classes[c].blockSize = size_t(16) << c;
  pool->refCount = 1;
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
  uint32_t left;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    left = --pool->refCount;
  }
  if (left == 0) {
    zuMemoryPool* expected = pool;
    g_libraryPool.compare_exchange_strong(expected, nullptr);
    destroyPool(pool);
  }
}

int get_pool_index(size_t size, uint32_t* index) {
  if (size > kZuMemMaxSize) return -1;
  uint32_t log2 = 0;
  size_t v = size;
  for (uint32_t shift : {16u, 8u, 4u, 2u, 1u}) {
    if (v >= (size_t(1) << shift)) {
      v >>= shift;
      log2 += shift;
    }
  }
  const bool powerOfTwo = size != 0 && (size & (size - 1)) == 0;
  const uint32_t ceilLog2 = log2 + (powerOfTwo ? 0 : 1);
  const uint32_t c = ceilLog2 > 4 ? ceilLog2 - 4 : 0;
  if (index) *index = c;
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

void* alloc_memory(zuMemoryPool* pool, size_t size) {
  if (pool == nullptr) return nullptr;
  uint32_t ci = 0;
  if (get_pool_index(size, &ci) != 0) {
    std::printf("alloc_memory: required size is too large\n");
    std::printf("alloc_memory: allocating size is %llu, maximum size is %llu\n",
                static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(kZuMemMaxSize));
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(pool->mutex);
  zuMemorySizeClass& c = pool->classes[ci];
  zuMemoryBlockHeader* h = c.freeHead;
  if (h != nullptr) {
    c.freeHead = h->next;
    h->requestedSize = size;
    h->used = 1;
    appendUsed(c, h);
    --c.freeCount;
    ++c.usedCount;
  } else {
    void* raw = zuAlignedAlloc(c.blockSize + kZuMemHeaderSize, 64);
    if (raw == nullptr) {
      std::printf("alloc_memory: can't allocate memory for data\n");
      return nullptr;
    }
    pool->allocated += c.blockSize;
    auto* hw = static_cast<HeaderWithOwner*>(raw);
    std::memset(hw, 0, sizeof(HeaderWithOwner));
    h = &hw->h;
    h->requestedSize = size;
    h->data = static_cast<char*>(raw) + kZuMemHeaderSize;
    h->signature = kZuMemSignature;
    h->classIndex = ci;
    h->used = 1;
    hw->owner = pool;
    appendUsed(c, h);
    ++c.usedCount;
  }
  ++pool->pointers;
  ++pool->refCount;
  pool->usage += size;
  return h->data;
}

void free_memory(zuMemoryPool* pool, void* data) {
  if (pool == nullptr || data == nullptr) return;
  HeaderWithOwner* hw = headerOf(data);
  zuMemoryBlockHeader* h = &hw->h;
  uint32_t left;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    // A pointer the pool did not hand out, or one already released, must never be linked into
    // a free list: the next two allocations of its class would share one block.
    if (h->signature != kZuMemSignature || h->classIndex >= kZuMemClassCount ||
        h->data != data || h->used != 1 || hw->owner != pool) {
      std::fprintf(stderr,
                   "free_memory: pointer %p is not a block in use of this pool, ignored\n",
                   data);
      return;
    }
    zuMemorySizeClass& c = pool->classes[h->classIndex];
    unlinkUsed(c, h);
    h->next = c.freeHead;
    c.freeHead = h;
    h->used = 0;
    --c.usedCount;
    ++c.freeCount;
    --pool->pointers;
    pool->usage -= h->requestedSize;
    left = --pool->refCount;
  }
  if (left == 0) {
    zuMemoryPool* expected = pool;
    g_libraryPool.compare_exchange_strong(expected, nullptr);
    destroyPool(pool);
  }
}

void clear_memory(zuMemoryPool* pool) {
  if (pool == nullptr) return;
  std::lock_guard<std::mutex> lock(pool->mutex);
  for (zuMemorySizeClass& c : pool->classes) {
    for (zuMemoryBlockHeader* h = c.freeHead; h != nullptr;) {
      zuMemoryBlockHeader* next = h->next;
      pool->allocated -= c.blockSize;
      zuAlignedFree(h);
      h = next;
    }
    c.freeHead = nullptr;
    c.freeCount = 0;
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
  std::lock_guard<std::mutex> lock(pool->mutex);
  if (!detailed) {
    for (const zuMemorySizeClass& c : pool->classes)
      for (const zuMemoryBlockHeader* h = c.usedFirst; h != nullptr; h = h->next)
        if (h->data == ptr) return 0;
    return -1;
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
  std::lock_guard<std::mutex> lock(pool->mutex);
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
      std::lock_guard<std::mutex> poolLock(pool->mutex);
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
  std::lock_guard<std::mutex> lock(pool->mutex);
  s.pointers = pool->pointers;
  s.usage = pool->usage;
  s.allocated = pool->allocated;
  for (uint32_t c = 0; c < kZuMemClassCount; ++c) {
    s.freeCount[c] = pool->classes[c].freeCount;
    s.usedCount[c] = pool->classes[c].usedCount;
  }
  return s;
}

void* zuMemAlloc(size_t size) { return alloc_memory(libraryPool(), size); }

void zuMemFree(void** ptr) {
  if (ptr == nullptr || *ptr == nullptr) return;
  free_memory(libraryPool(), *ptr);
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
