/*
 * Implements a growable array of fixed-size byte elements on pool memory. An existing array
 * changes capacity through one of two helpers: replaceStorage, which fills a new block before
 * letting go of the old one, or freeStorage, which drops to capacity 0. Resize and Reserve choose
 * between them and differ in the count they leave behind; SetCount, Clear, CopyTo and InsertArray
 * build on those two. Insert has its own growth rule and, like InsertArray, copes with a source
 * that lies in the array being changed.
 */
#include "CommonClasses/zuDynArray.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "zu_core/zu_memory_pool.h"

namespace {

// Bytes for n elements, or 0 when n elements cannot be addressed (the pool's largest block).
size_t storageBytes(int n, int elementSize) {
  // The product is formed in 64 bits, so two positive int arguments cannot wrap it before the
  // comparison with the pool limit. Callers take 0 as failure, so a request for no elements has to
  // be dealt with before replaceStorage is reached.
  const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(elementSize);
  if (bytes == 0 || bytes > kZuMemMaxSize) return 0;
  return static_cast<size_t>(bytes);
}

uint8_t* elementAt(const zuDynArray* a, int i) {
  return a->data + static_cast<size_t>(i) * static_cast<size_t>(a->elementSize);
}

size_t bytesOf(const zuDynArray* a, int n) {
  return static_cast<size_t>(n) * static_cast<size_t>(a->elementSize);
}

// New storage of exactly n elements (n > 0) holding the first min(n, capacity) elements, the
// rest zeroed. Nothing changes on failure.
bool replaceStorage(zuDynArray* a, int n) {
  const size_t bytes = storageBytes(n, a->elementSize);
  if (bytes == 0) return false;
  auto* fresh = static_cast<uint8_t*>(zuMemAlloc(bytes));
  if (fresh == nullptr) return false;
  // The copy covers the old capacity, not just the count, so bytes past the count survive a growth
  // too. Insert relies on this when its source points anywhere into the storage.
  const int kept = std::min(n, a->capacity);
  if (kept > 0) std::memcpy(fresh, a->data, bytesOf(a, kept));
  if (n > kept) std::memset(fresh + bytesOf(a, kept), 0, bytesOf(a, n - kept));
  void* old = a->data;
  // The old block goes only after its contents are copied, so both blocks exist for a moment.
  zuMemFree(&old);
  a->data = fresh;
  a->capacity = n;
  return true;
}

void freeStorage(zuDynArray* a) {
  void* old = a->data;
  zuMemFree(&old);
  a->data = nullptr;
  a->capacity = 0;
  a->count = 0;
}

// Tests against the count, so slots between count and capacity are out of reach for GetAt,
// CopyOut, Set and Remove although their storage exists.
bool validIndex(const zuDynArray* a, int index) { return index >= 0 && index < a->count; }

}  // namespace

int zuDynArray_Create(zuDynArray** out, int elementSize, int initialCapacity, int growFactor) {
  if (out == nullptr || elementSize < 1) return 0;
  const int capacity = std::max(initialCapacity, 1);
  const size_t bytes = storageBytes(capacity, elementSize);
  if (bytes == 0) return -4;
  auto* a = static_cast<zuDynArray*>(zuMemAlloc(sizeof(zuDynArray)));
  if (a == nullptr) return -4;
  a->data = static_cast<uint8_t*>(zuMemAlloc(bytes));
  if (a->data == nullptr) {
    // The caller has not been given the record yet, so nobody else could free it.
    void* p = a;
    zuMemFree(&p);
    return -4;
  }
  std::memset(a->data, 0, bytes);
  a->count = 0;
  a->capacity = capacity;
  a->growFactor = std::max(growFactor, 2);
  a->elementSize = elementSize;
  *out = a;
  return 1;
}

int zuDynArray_Release(zuDynArray** pp) {
  if (pp == nullptr || *pp == nullptr) return 0;
  // The storage pointer lives in the record, so the storage has to be freed first.
  void* data = (*pp)->data;
  zuMemFree(&data);
  void* rec = *pp;
  zuMemFree(&rec);
  *pp = nullptr;
  return 1;
}

int zuDynArray_GetCount(const zuDynArray* array, int* count) {
  if (array == nullptr || count == nullptr) return 0;
  *count = array->count;
  return 1;
}

int zuDynArray_Resize(zuDynArray* array, int n) {
  if (array == nullptr || n < 0) return 0;
  // Also ends a clear of an array that has no storage, so freeStorage below runs only when there
  // is a block to free.
  if (n == array->capacity) {
    array->count = n;
    return 1;
  }
  if (n == 0) {
    freeStorage(array);
    return 1;
  }
  if (!replaceStorage(array, n)) return 0;
  array->count = n;
  return 1;
}

int zuDynArray_SetCount(zuDynArray* array, int n) {
  if (array == nullptr || n < 0) return 0;
  if (n > array->capacity) return zuDynArray_Resize(array, n);
  array->count = n;
  return 1;
}

int zuDynArray_Reserve(zuDynArray* array, int n) {
  if (array == nullptr || n < 0) return 0;
  if (n == array->capacity) return 1;
  if (n == 0) {
    freeStorage(array);
    return 1;
  }
  if (!replaceStorage(array, n)) return 0;
  // Unlike Resize, a growing Reserve leaves the count alone: with count 5, Reserve to 8 keeps 5,
  // while Reserve to 3 drops the last two elements and leaves 3.
  array->count = std::min(array->count, n);
  return 1;
}

int zuDynArray_Clear(zuDynArray* array) { return zuDynArray_Resize(array, 0); }

int zuDynArray_GetAt(const zuDynArray* array, int index, void** out) {
  if (array == nullptr || out == nullptr || !validIndex(array, index)) return 0;
  *out = elementAt(array, index);
  return 1;
}

int zuDynArray_CopyOut(const zuDynArray* array, int index, void* destination) {
  if (array == nullptr || destination == nullptr || !validIndex(array, index)) return 0;
  std::memcpy(destination, elementAt(array, index), bytesOf(array, 1));
  return 1;
}

int zuDynArray_Set(zuDynArray* array, int index, const void* source) {
  if (array == nullptr || !validIndex(array, index)) return 0;
  uint8_t* e = elementAt(array, index);
  if (source == nullptr) {
    std::memset(e, 0, bytesOf(array, 1));
  } else if (source != e) {
    std::memmove(e, source, bytesOf(array, 1));
  }
  return 1;
}

int zuDynArray_Insert(zuDynArray* array, const void* source, int index) {
  if (array == nullptr || (index < 0 && index != -1)) return 0;
  int p = (index == -1) ? array->count : index;
  if (array->count == array->capacity) {
    // A full array of 10 with factor 2 grows to 20. A cleared array gives 0 * 2 = 0, which is
    // raised to 1 so that there is room for the new element. The 64-bit product lets the INT_MAX
    // test see the true value.
    const int64_t grown =
        std::max<int64_t>(static_cast<int64_t>(array->count) * array->growFactor, 1);
    if (grown > INT_MAX) return 0;
    // The source may lie inside the storage that is about to move.
    const uint8_t* src = static_cast<const uint8_t*>(source);
    const bool inside = src != nullptr && array->data != nullptr && src >= array->data &&
                        src < array->data + bytesOf(array, array->capacity);
    const size_t offset = inside ? static_cast<size_t>(src - array->data) : 0;
    if (!replaceStorage(array, static_cast<int>(grown))) return 0;
    // The old block is gone by now, so the source is found again by its distance from the start of
    // the storage.
    if (inside) source = array->data + offset;
  }
  if (p < array->count) {
    // Moving the tail up may move the source too when it is an element behind p.
    const uint8_t* src = static_cast<const uint8_t*>(source);
    // With count 5 and p 2, elements 2 to 4 move to 3 to 5. A source at element 3 is then found at
    // 4, so the pointer advances by one element; a source before p stays where it is.
    if (src != nullptr && src >= elementAt(array, p) && src < elementAt(array, array->count))
      source = src + bytesOf(array, 1);
    std::memmove(elementAt(array, p + 1), elementAt(array, p), bytesOf(array, array->count - p));
  } else {
    p = array->count;
  }
  array->count += 1;
  uint8_t* e = elementAt(array, p);
  if (source == nullptr) {
    std::memset(e, 0, bytesOf(array, 1));
  } else {
    std::memmove(e, source, bytesOf(array, 1));
  }
  return 1;
}

int zuDynArray_Append(zuDynArray* array, const void* source) {
  return zuDynArray_Insert(array, source, -1);
}

int zuDynArray_AppendInt(zuDynArray* array, int32_t value) {
  // Insert copies elementSize bytes from the address of value, so a larger element size would read
  // past it.
  if (array == nullptr || array->elementSize != static_cast<int32_t>(sizeof(value))) return 0;
  return zuDynArray_Insert(array, &value, -1);
}

int zuDynArray_SetInt(zuDynArray* array, int index, int32_t value) {
  if (array == nullptr || array->elementSize != static_cast<int32_t>(sizeof(value))) return 0;
  return zuDynArray_Set(array, index, &value);
}

int zuDynArray_Remove(zuDynArray* array, int index) {
  if (array == nullptr || !validIndex(array, index)) return 0;
  // Removing index 1 of 4 leaves after = 2, and elements 2 and 3 move down one place. The capacity
  // does not change.
  const int after = array->count - index - 1;
  if (after > 0)
    std::memmove(elementAt(array, index), elementAt(array, index + 1), bytesOf(array, after));
  array->count -= 1;
  return 1;
}

int zuDynArray_InsertArray(zuDynArray* destination, const zuDynArray* source, int index) {
  if (destination == nullptr || source == nullptr || index < 0) return 0;
  if (destination->elementSize != source->elementSize) return 0;
  const int c = destination->count;
  const int s = source->count;
  if (static_cast<int64_t>(c) + s > INT_MAX) return 0;
  // Inserting an array into itself: take the elements aside first, the storage moves.
  void* aside = nullptr;
  const uint8_t* from = source->data;
  if (source == destination && s > 0) {
    aside = zuMemAlloc(bytesOf(source, s));
    if (aside == nullptr) return 0;
    std::memcpy(aside, source->data, bytesOf(source, s));
    from = static_cast<const uint8_t*>(aside);
  }
  // The count survives because c + s is never below c, but spare capacity beyond c + s is given
  // up. When both arrays are empty this frees the storage, and the copying below is skipped.
  if (!zuDynArray_Reserve(destination, c + s)) {
    zuMemFree(&aside);
    return 0;
  }
  if (s > 0) {
    int p = index;
    if (p >= c) {
      p = c;
    } else {
      // With c = 4, s = 3 and index 1, elements 1 to 3 move to 4 to 6 and the source fills 1 to 3.
      std::memmove(elementAt(destination, p + s), elementAt(destination, p),
                   bytesOf(destination, c - p));
    }
    std::memcpy(elementAt(destination, p), from, bytesOf(destination, s));
  }
  destination->count = c + s;
  zuMemFree(&aside);
  return 1;
}

int zuDynArray_Clone(const zuDynArray* source, zuDynArray** out) {
  if (source == nullptr || out == nullptr) return 0;
  zuDynArray* copy = nullptr;
  if (zuDynArray_Create(&copy, source->elementSize, std::max(source->count, 1), 2) != 1) return 0;
  if (source->count > 0) std::memcpy(copy->data, source->data, bytesOf(source, source->count));
  copy->count = source->count;
  *out = copy;
  return 1;
}

int zuDynArray_CopyTo(const zuDynArray* source, zuDynArray* destination) {
  if (source == nullptr || destination == nullptr) return 0;
  if (source->elementSize != destination->elementSize) return 0;
  // Going on would change the array: Resize to its own capacity sets the count to the capacity,
  // and the real count would be lost.
  if (source == destination) return 1;
  if (!zuDynArray_Resize(destination, source->capacity)) return 0;
  if (source->count > 0)
    std::memcpy(destination->data, source->data, bytesOf(source, source->count));
  destination->count = source->count;
  return 1;
}
