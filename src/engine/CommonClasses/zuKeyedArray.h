// zuKeyedArray: values of a fixed size under unique 32-bit keys, kept in insertion order. The
// values live in a zuDynArray; the keys in a parallel array with one slot per value slot,
// unused slots holding 0xFFFFFFFF. It is the storage behind every zuCollection. Lookups look
// at the used slots only, so 0xFFFFFFFF is an ordinary key for them: a small array is scanned,
// a larger one keeps a hash index beside the keys (slot numbers by key), rebuilt when slots
// move; the keys themselves stay in insertion order.
//
// count, capacity, growFactor and elementSize mirror the value array and are refreshed after
// every change, so readers take them from the keyed array itself.
//
// Results follow the engine result code: 1, 0 failure, -1 key absent, -2 null, -4 out of
// memory.
#ifndef ZU_ENGINE_COMMONCLASSES_ZUKEYEDARRAY_H
#define ZU_ENGINE_COMMONCLASSES_ZUKEYEDARRAY_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"

constexpr uint32_t kZuKeyedArrayFreeKey = 0xFFFFFFFFu;

struct zuKeyedArray {
  uint32_t* keys;       // capacity slots: 0 .. count-1 in insertion order, the rest free
  zuDynArray* values;   // value i belongs to key slot i
  int32_t count;        // mirrors of the value array
  int32_t capacity;     // also the number of key slots
  int32_t growFactor;
  int32_t elementSize;
  int32_t* index;       // null, or indexMask + 1 entries: slot + 1 of a key, 0 for an empty entry
  int32_t indexMask;
};

// Arrays with at least this many keys keep the hash index.
constexpr int32_t kZuKeyedArrayIndexFrom = 8;

// Value array created as zuDynArray_Create does (capacity at least 1, growFactor at least 2),
// every key slot free. Nothing is created on failure (-4; -2 for a null out, -1 for an element
// size below 1).
int zuKeyedArray_Create(zuKeyedArray** out, int elementSize, int initialCapacity, int growFactor);
int zuKeyedArray_Release(zuKeyedArray** pp);
// Value storage and key storage freed; the record stays for new keys.
int zuKeyedArray_Clear(zuKeyedArray* array);
// *index = slot of the key; for an absent key the first free slot (count) when one is left,
// else -1.
int zuKeyedArray_Find(const zuKeyedArray* array, uint32_t key, int* index);
// Stores a byte copy of value (zeroes for null) under the key: replaces in place, fills the
// first free slot, or appends and grows values and key slots together.
int zuKeyedArray_Set(zuKeyedArray* array, const void* value, uint32_t key);
int zuKeyedArray_GetCopy(const zuKeyedArray* array, void* value, uint32_t key);
int zuKeyedArray_GetPtr(const zuKeyedArray* array, uint32_t key, void** value);
// Later keys and values move down one place; also 1 for an absent key.
int zuKeyedArray_Remove(zuKeyedArray* array, uint32_t key);
int zuKeyedArray_GetCount(const zuKeyedArray* array, int* count);
// The first min(count, maxCount) keys in insertion order; *count = that number.
int zuKeyedArray_GetKeys(const zuKeyedArray* array, int maxCount, uint32_t* keys, int* count);
int zuKeyedArray_Clone(const zuKeyedArray* source, zuKeyedArray** out);
// Internal step, offered for the array's own functions: key storage to n slots (see source).
int zuKeyedArray_ResizeKeys(zuKeyedArray* array, int n);

#endif  // ZU_ENGINE_COMMONCLASSES_ZUKEYEDARRAY_H
