// zuDynArray: the engine's growable array of fixed-size elements, used for every list of the
// engine (objects, blobs, events, output records, per-object and per-zone state). Elements are
// byte copies, contiguous at data + i * elementSize and kept in order; removal closes the gap.
// Record and storage come from the memory pool; whoever creates an array releases it.
//
// Any call that changes the capacity (resize, reserve, clear, set-count above the capacity,
// an insertion into a full array, insert-array, copy-to) moves the storage, so element
// pointers stay valid only until then. Storage added by a capacity increase is zero-filled;
// storage re-exposed by raising the count within the capacity keeps its old bytes.
//
// Results: 1 success, 0 for every failure (null argument, bad index, allocation failure,
// which leaves the array as it was); creation alone reports -4 for out of memory.
#ifndef ZU_ENGINE_COMMONCLASSES_ZUDYNARRAY_H
#define ZU_ENGINE_COMMONCLASSES_ZUDYNARRAY_H

#include <cstdint>

struct zuDynArray {
  uint8_t* data;        // capacity * elementSize bytes; null while capacity is 0
  int32_t count;        // elements in use
  int32_t capacity;     // elements the storage holds
  int32_t growFactor;   // at least 2; applied when an insertion finds the array full
  int32_t elementSize;  // bytes per element, fixed at creation
};

// count 0, capacity max(initialCapacity, 1), growFactor max(growFactor, 2), zeroed storage.
// *out is written only on success. 0 for a null out or an element size below 1.
int zuDynArray_Create(zuDynArray** out, int elementSize, int initialCapacity, int growFactor);
int zuDynArray_Release(zuDynArray** pp);  // 0 when pp or *pp is null
int zuDynArray_GetCount(const zuDynArray* array, int* count);
// Capacity and count both become exactly n (n equal to the capacity only sets the count).
int zuDynArray_Resize(zuDynArray* array, int n);
// Above the capacity: resize to n (new elements zeroed); otherwise only the count changes.
int zuDynArray_SetCount(zuDynArray* array, int n);
// Capacity becomes exactly n (grows or shrinks); count = min(count, n).
int zuDynArray_Reserve(zuDynArray* array, int n);
int zuDynArray_Clear(zuDynArray* array);  // storage freed; growFactor and elementSize kept
int zuDynArray_GetAt(const zuDynArray* array, int index, void** out);  // address, no copy
int zuDynArray_CopyOut(const zuDynArray* array, int index, void* destination);
int zuDynArray_Set(zuDynArray* array, int index, const void* source);  // null source: zeroes
// Inserts before index; -1 appends, an index at or past the count appends too; a null source
// inserts zeroes. Grows to max(count * growFactor, 1) when full.
int zuDynArray_Insert(zuDynArray* array, const void* source, int index);
int zuDynArray_Append(zuDynArray* array, const void* source);
// For arrays of 4-byte elements only (0 for any other element size).
int zuDynArray_AppendInt(zuDynArray* array, int32_t value);
int zuDynArray_SetInt(zuDynArray* array, int index, int32_t value);
int zuDynArray_Remove(zuDynArray* array, int index);
// Inserts every element of source before index (at or past the count: appends), after
// reserving exactly count + source count. Both arrays have the same element size.
int zuDynArray_InsertArray(zuDynArray* destination, const zuDynArray* source, int index);
// New array: source's element size, capacity max(source count, 1), growFactor 2, a copy of
// the source's elements.
int zuDynArray_Clone(const zuDynArray* source, zuDynArray** out);
// Destination resized to the source's capacity, then given the source's count and elements.
// Both arrays have the same element size.
int zuDynArray_CopyTo(const zuDynArray* source, zuDynArray* destination);

#endif  // ZU_ENGINE_COMMONCLASSES_ZUDYNARRAY_H
