// The engine's memory pool: 64-byte aligned blocks in 28 power-of-two size classes.
//
// Every allocation of the engine proper (module records, images, arrays) goes through
// zuMemAlloc / zuMemFree on one library-wide pool, created thread-safely on first use. Freed
// blocks wait on their class's free list and are reused last-freed-first without a system
// call; memory goes back to the system only when a pool is cleared or destroyed. Each pool
// indexes the blocks it holds, so a release recognises a pointer it never handed out. The
// pool-level functions below take an explicit pool, so tests and tools can run a private one;
// the dump, check and search functions are debugging aids with no caller inside the engine.
#ifndef ZU_CORE_ZU_MEMORY_POOL_H
#define ZU_CORE_ZU_MEMORY_POOL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Largest request the pool serves (the block size of the last class).
constexpr size_t kZuMemMaxSize = size_t(1) << 31;
constexpr uint32_t kZuMemClassCount = 28;
constexpr uint32_t kZuMemHeaderSize = 64;
constexpr uint32_t kZuMemSignature = 0x87534568u;

struct zuMemoryPool;

// The 64 bytes in front of every block's data. Links and the data pointer are pointer-sized,
// so on 64-bit hosts the header holds wider fields than on 32-bit ARM; it stays 64 bytes.
struct zuMemoryBlockHeader {
  zuMemoryBlockHeader* next;  // used or free list
  zuMemoryBlockHeader* prev;  // used list only
  uint32_t signature;         // kZuMemSignature
  uint32_t classIndex;        // 0..27
  size_t requestedSize;       // size of the latest allocation that handed this block out
  void* data;                 // header address + 64
  uint32_t used;              // 1 while handed out, 0 on the free list
};
static_assert(sizeof(zuMemoryBlockHeader) <= kZuMemHeaderSize, "block header exceeds 64 bytes");

// Filled by find_memory in detailed mode.
struct zuMemoryCheckResult {
  uint32_t foundAllocated;       // the pointer is the data pointer of a block in use
  uint32_t foundFreed;           // the pointer is the data pointer of a free block
  uint32_t insideAllocated;      // strictly inside the requested range of a block in use
  uint32_t insideFreed;          // strictly inside a free block
  uint32_t outOfAllocatedRange;  // in the tail of a block in use (requested size .. block size)
  size_t requestedSize;
  size_t blockSize;
  void* data;
};

// Engine-facing functions on the library-wide pool.
void* zuMemAlloc(size_t size);
// Returns *ptr to the pool and nulls it. A pointer the pool does not hold in use (never handed
// out, from malloc or the stack, or already freed) is reported on standard error and ignored:
// the memory in front of it is never read and *ptr stays as it was.
void zuMemFree(void** ptr);
void zuMemDump();
void zuMemClear();
zuMemoryCheckResult zuMemCheckPointer(const void* ptr);
// Live-block count and requested bytes of the library-wide pool (0 when it does not exist).
uint32_t zuMemLiveBlocks();
size_t zuMemLiveBytes();

// System allocation with alignment (rounded up to a multiple of 4; the size is rounded up to a
// multiple of the alignment). Null on failure. zuAlignedFree ignores null.
void* zuAlignedAlloc(size_t size, size_t alignment);
void zuAlignedFree(void* ptr);

// Pool-level operations.
zuMemoryPool* create_memory_pool();
// Drops the owner's reference: the pool is destroyed now, or when its last block comes back.
void release_memory_pool(zuMemoryPool* pool);
void* alloc_memory(zuMemoryPool* pool, size_t size);
void free_memory(zuMemoryPool* pool, void* data);
int get_pool_index(size_t size, uint32_t* index);
int check_memory_header(zuMemoryPool* pool, const zuMemoryBlockHeader* header, int mode);
int check_memory(zuMemoryPool* pool, zuMemoryBlockHeader* header, int mode, size_t newSize);
int find_memory(zuMemoryPool* pool, const void* ptr, int detailed, zuMemoryCheckResult* result);
void check_memory_existing(zuMemoryPool* pool, FILE* stream, const void* ptr,
                           const zuMemoryCheckResult* result);
void dump_memory(zuMemoryPool* pool, FILE* stream);
void dump_memory_to_file(zuMemoryPool* pool, const char* path);
void clear_memory(zuMemoryPool* pool);
// Sums over every registered pool; all three are zeroed first.
void get_memory_totals(uint32_t* pointers, size_t* usage, size_t* allocated);

// Counters of one pool, read under its lock.
struct zuMemoryPoolStats {
  uint32_t pointers;
  size_t usage;
  size_t allocated;
  uint32_t freeCount[kZuMemClassCount];
  uint32_t usedCount[kZuMemClassCount];
};
zuMemoryPoolStats get_memory_stats(zuMemoryPool* pool);

#endif  // ZU_CORE_ZU_MEMORY_POOL_H
