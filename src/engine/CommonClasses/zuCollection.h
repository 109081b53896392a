// zuCollection: the keyed store behind every collection property (zones, lines and the other
// keyed settings a host sets element by element). Fixed-size elements live under 32-bit keys
// in a zuKeyedArray, in insertion order; the owning module attaches up to four callbacks:
//   cleanup  releases what an element owns (never the element itself);
//   validate sets *ok non-zero when a host record is acceptable (*ok is 0 on entry);
//   copyOut  fills a host record from a stored element;
//   copyIn   fills a zeroed element from a host record, and may allocate what it then owns.
// A stored element is a byte copy; what it points to belongs to the collection and is released
// through cleanup when the element is replaced, deleted or cleared, or the collection released.
//
// A zone-bearing module keeps two collections under the same keys: the settings copy in
// zuInputData (the host's records) and its own working states rebuilt from it. The *Pair
// functions act on such a pair.
//
// Results: 1, 0 failure, -1 refused by validate or key absent (where stated), -2 null,
// -4 out of memory.
#ifndef ZU_ENGINE_COMMONCLASSES_ZUCOLLECTION_H
#define ZU_ENGINE_COMMONCLASSES_ZUCOLLECTION_H

#include <cstdint>

#include "CommonClasses/zuKeyedArray.h"

typedef void (*zuCollectionCleanupFn)(void* element);
typedef void (*zuCollectionValidateFn)(const void* userRecord, int* ok);
typedef void (*zuCollectionCopyOutFn)(const void* element, void* userRecord);
typedef void (*zuCollectionCopyInFn)(const void* userRecord, void* element);
// Called once a host record is stored under key; any result other than 1 refuses it.
typedef int (*zuCollectionOnAddedFn)(void* arg, uint32_t key);

struct zuCollection {
  zuKeyedArray* map;  // created with capacity 10, growth factor 2
  int32_t elementSize;
  zuCollectionCleanupFn cleanup;    // may be null
  zuCollectionValidateFn validate;  // may be null
  zuCollectionCopyOutFn copyOut;    // may be null
  zuCollectionCopyInFn copyIn;      // may be null
};

int zuCollection_Create(zuCollection** out, int elementSize, zuCollectionCleanupFn cleanup,
                        zuCollectionValidateFn validate, zuCollectionCopyOutFn copyOut,
                        zuCollectionCopyInFn copyIn);
int zuCollection_Release(zuCollection** pp);  // cleans up every element first
// Cleanup of every element, in insertion order, each key removed after its cleanup.
int zuCollection_Clear(zuCollection* collection);
// cleanup on the element under key, which stays stored; 1 when present, 0 when absent.
int zuCollection_CleanupElement(zuCollection* collection, uint32_t key);
int zuCollection_GetSize(const zuCollection* collection, int* count);
// Address of the stored element itself; -1 when absent.
int zuCollection_GetElementPtr(const zuCollection* collection, uint32_t key, void** element);
// validate (refusal -1), then look up (absent 0), then copyOut into userRecord.
int zuCollection_GetElement(const zuCollection* collection, uint32_t key, void* userRecord);
// Cleanup of the element now under key, then a byte copy of element stored under key. -4 when
// the element cannot be stored (it then still belongs to the caller).
int zuCollection_SetElement(zuCollection* collection, const void* element, uint32_t key);
int zuCollection_DeleteKey(zuCollection* collection, uint32_t key);  // 1 also when absent
// Deletes key from the module collection, then from the settings collection; 1 always.
int zuCollection_DeleteKeyPair(uint32_t key, zuCollection* settingsCollection,
                               zuCollection* moduleCollection);
// A host record enters the collection: validate (-1), copyIn into a zeroed element (0 without
// copyIn), store it under key, then onAdded(arg, key). When onAdded refuses, the collection
// returns to what it held before (the earlier element under key, or no key) and the refusal
// is the result; the earlier element is cleaned up only once the new one is accepted.
int zuCollection_AddElement(const void* userRecord, uint32_t key, zuCollection* collection,
                            zuCollectionOnAddedFn onAdded, void* arg);
int zuCollection_GetKeys(const zuCollection* collection, int maxCount, uint32_t* keys,
                         int* count);
// Every key of the settings collection is deleted from the module collection, then from the
// settings collection; keys only the module collection has stay.
int zuCollection_ClearKeysPair(zuCollection* settingsCollection, zuCollection* moduleCollection);

#endif  // ZU_ENGINE_COMMONCLASSES_ZUCOLLECTION_H
