#include "CommonClasses/zuKeyedArray.h"

#include <algorithm>
#include <cstring>

#include "zu_core/zu_memory_pool.h"

namespace {

void refreshMirrors(zuKeyedArray* a) {
  a->count = a->values->count;
  a->capacity = a->values->capacity;
  a->growFactor = a->values->growFactor;
  a->elementSize = a->values->elementSize;
}

void freeKeys(zuKeyedArray* a) {
  void* k = a->keys;
  zuMemFree(&k);
  a->keys = nullptr;
}

// The hash index: open addressing with linear probing over slot numbers. It only speeds
// lookups up: when it cannot be allocated the array scans, as small arrays always do.

void freeIndex(zuKeyedArray* a) {
  void* p = a->index;
  zuMemFree(&p);
  a->index = nullptr;
  a->indexMask = 0;
}

inline uint32_t indexHome(uint32_t key, int32_t mask) {
  uint32_t h = key * 0x9E3779B1u;
  h ^= h >> 15;
  return h & static_cast<uint32_t>(mask);
}

void indexPut(zuKeyedArray* a, int slot) {
  uint32_t i = indexHome(a->keys[slot], a->indexMask);
  while (a->index[i] != 0) i = (i + 1) & static_cast<uint32_t>(a->indexMask);
  a->index[i] = slot + 1;
}

// A fresh index of every used slot, at most half full; none for a small array.
void rebuildIndex(zuKeyedArray* a) {
  if (a->keys == nullptr || a->count < kZuKeyedArrayIndexFrom) {
    freeIndex(a);
    return;
  }
  int32_t entries = 32;
  while (entries < 2 * a->count && entries < (1 << 29)) entries *= 2;
  if (a->index == nullptr || a->indexMask + 1 != entries) {
    freeIndex(a);
    a->index = static_cast<int32_t*>(zuMemAlloc(static_cast<size_t>(entries) * sizeof(int32_t)));
    if (a->index == nullptr) return;
    a->indexMask = entries - 1;
  }
  std::memset(a->index, 0, static_cast<size_t>(entries) * sizeof(int32_t));
  for (int slot = 0; slot < a->count; ++slot) indexPut(a, slot);
}

// The key of slot `slot` was just stored (slot = count - 1).
void indexAdded(zuKeyedArray* a, int slot) {
  if (a->index != nullptr && 2 * a->count <= a->indexMask + 1)
    indexPut(a, slot);
  else if (a->count >= kZuKeyedArrayIndexFrom)
    rebuildIndex(a);
}

// Slot of the key among the used slots, or -1.
int slotOf(const zuKeyedArray* a, uint32_t key) {
  if (a->keys == nullptr) return -1;
  if (a->index != nullptr) {
    for (uint32_t i = indexHome(key, a->indexMask);; i = (i + 1) & static_cast<uint32_t>(a->indexMask)) {
      const int32_t e = a->index[i];
      if (e == 0) return -1;
      if (a->keys[e - 1] == key) return e - 1;
    }
  }
  for (int i = 0; i < a->count; ++i)
    if (a->keys[i] == key) return i;
  return -1;
}

}  // namespace

// n equal to the current slot count only sets the count mirror; n = 0 frees the key storage;
// otherwise new storage keeps the first min(n, old slots) keys and frees the rest. The count
// and capacity mirrors become n; callers refresh them from the value array right after.
int zuKeyedArray_ResizeKeys(zuKeyedArray* array, int n) {
  if (array == nullptr) return -2;
  if (n < 0) return -1;
  if (n == array->capacity) {
    array->count = n;
    return 1;
  }
  if (n == 0) {
    freeIndex(array);
    freeKeys(array);
    array->count = 0;
    array->capacity = 0;
    return 1;
  }
  if (static_cast<uint64_t>(n) * sizeof(uint32_t) > kZuMemMaxSize) return -4;
  auto* keys = static_cast<uint32_t*>(zuMemAlloc(static_cast<size_t>(n) * sizeof(uint32_t)));
  if (keys == nullptr) return -4;
  const int old = (array->keys != nullptr) ? array->capacity : 0;
  const int kept = std::min(n, old);
  if (kept > 0) std::memcpy(keys, array->keys, static_cast<size_t>(kept) * sizeof(uint32_t));
  for (int i = kept; i < n; ++i) keys[i] = kZuKeyedArrayFreeKey;
  freeKeys(array);
  array->keys = keys;
  array->count = n;
  array->capacity = n;
  return 1;
}

int zuKeyedArray_Create(zuKeyedArray** out, int elementSize, int initialCapacity,
                        int growFactor) {
  if (out == nullptr) return -2;
  if (elementSize < 1) return -1;
  auto* a = static_cast<zuKeyedArray*>(zuMemAlloc(sizeof(zuKeyedArray)));
  if (a == nullptr) return -4;
  std::memset(a, 0, sizeof(*a));
  if (zuDynArray_Create(&a->values, elementSize, initialCapacity, growFactor) != 1 ||
      zuKeyedArray_ResizeKeys(a, a->values->capacity) != 1) {
    zuDynArray_Release(&a->values);
    void* p = a;
    zuMemFree(&p);
    return -4;
  }
  refreshMirrors(a);
  *out = a;
  return 1;
}

int zuKeyedArray_Release(zuKeyedArray** pp) {
  if (pp == nullptr || *pp == nullptr) return -2;
  zuKeyedArray* a = *pp;
  zuDynArray_Release(&a->values);
  freeIndex(a);
  freeKeys(a);
  void* p = a;
  zuMemFree(&p);
  *pp = nullptr;
  return 1;
}

int zuKeyedArray_Clear(zuKeyedArray* array) {
  if (array == nullptr || array->values == nullptr) return -2;
  if (zuDynArray_Clear(array->values) != 1) return 0;
  zuKeyedArray_ResizeKeys(array, 0);
  refreshMirrors(array);
  return 1;
}

int zuKeyedArray_Find(const zuKeyedArray* array, uint32_t key, int* index) {
  if (index != nullptr) *index = -1;
  if (array == nullptr || index == nullptr || array->keys == nullptr) return -2;
  const int slot = slotOf(array, key);
  if (slot >= 0)
    *index = slot;
  else if (array->count < array->capacity)
    *index = array->count;
  return 1;
}

int zuKeyedArray_Set(zuKeyedArray* array, const void* value, uint32_t key) {
  if (array == nullptr || array->values == nullptr) return -2;
  int index = -1;
  zuKeyedArray_Find(array, key, &index);  // only the index matters: -1 also for no key storage
  if (index >= 0 && index < array->count) return zuDynArray_Set(array->values, index, value);
  const int slot = array->count;
  if (index == slot) {
    if (zuDynArray_Insert(array->values, value, slot) != 1) return 0;
    refreshMirrors(array);
    array->keys[slot] = key;
    indexAdded(array, slot);
    return 1;
  }
  if (zuDynArray_Append(array->values, value) != 1) return 0;
  if (zuKeyedArray_ResizeKeys(array, array->values->capacity) != 1) {
    // No key slot for the appended value: take it back, so keys and values stay paired.
    zuDynArray_Remove(array->values, array->values->count - 1);
    array->count = array->values->count;  // the key slots are unchanged
    return -4;
  }
  refreshMirrors(array);
  array->keys[array->count - 1] = key;
  indexAdded(array, array->count - 1);
  return 1;
}

int zuKeyedArray_GetCopy(const zuKeyedArray* array, void* value, uint32_t key) {
  if (array == nullptr || value == nullptr || array->values == nullptr) return -2;
  const int i = slotOf(array, key);
  if (i < 0) return -1;
  return zuDynArray_CopyOut(array->values, i, value) == 1 ? 1 : 0;
}

int zuKeyedArray_GetPtr(const zuKeyedArray* array, uint32_t key, void** value) {
  if (array == nullptr || value == nullptr || array->values == nullptr) return -2;
  const int i = slotOf(array, key);
  if (i < 0) return -1;
  const zuDynArray* values = array->values;
  if (i >= values->count) return 0;
  *value = values->data + static_cast<size_t>(i) * static_cast<size_t>(values->elementSize);
  return 1;
}

int zuKeyedArray_Remove(zuKeyedArray* array, uint32_t key) {
  if (array == nullptr || array->values == nullptr) return -2;
  const int i = slotOf(array, key);
  if (i < 0) return 1;
  const int oldCount = array->count;
  if (zuDynArray_Remove(array->values, i) != 1) return 0;
  refreshMirrors(array);
  if (oldCount - i - 1 > 0)
    std::memmove(array->keys + i, array->keys + i + 1,
                 static_cast<size_t>(oldCount - i - 1) * sizeof(uint32_t));
  array->keys[array->count] = kZuKeyedArrayFreeKey;
  rebuildIndex(array);  // the later keys moved down one slot
  return 1;
}

int zuKeyedArray_GetCount(const zuKeyedArray* array, int* count) {
  if (array == nullptr || count == nullptr) return -2;
  *count = array->count;
  return 1;
}

int zuKeyedArray_GetKeys(const zuKeyedArray* array, int maxCount, uint32_t* keys, int* count) {
  if (array == nullptr || keys == nullptr || count == nullptr) return -2;
  const int n = std::max(0, std::min(array->count, maxCount));
  if (n > 0) std::memcpy(keys, array->keys, static_cast<size_t>(n) * sizeof(uint32_t));
  *count = n;
  return 1;
}

int zuKeyedArray_Clone(const zuKeyedArray* source, zuKeyedArray** out) {
  if (source == nullptr || out == nullptr || source->values == nullptr) return -2;
  zuKeyedArray* copy = nullptr;
  if (zuKeyedArray_Create(&copy, source->elementSize, source->capacity, source->growFactor) != 1)
    return 0;
  if (zuDynArray_CopyTo(source->values, copy->values) != 1 ||
      zuKeyedArray_ResizeKeys(copy, source->capacity) != 1) {
    zuKeyedArray_Release(&copy);
    return 0;
  }
  refreshMirrors(copy);
  if (source->capacity > 0 && source->keys != nullptr)
    std::memcpy(copy->keys, source->keys, static_cast<size_t>(source->capacity) * sizeof(uint32_t));
  rebuildIndex(copy);
  *out = copy;
  return 1;
}
