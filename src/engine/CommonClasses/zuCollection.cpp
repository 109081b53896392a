/*
 * Keeps fixed-size elements under 32-bit keys in a keyed array and manages the resources those
 * elements own through callbacks given at creation. A host record is validated, converted by
 * copyIn into a stored element and offered to an optional onAdded callback, which can refuse it;
 * copyOut takes the way back. The keyed array knows nothing of owned resources, so the code here
 * runs cleanup before an element is removed or overwritten. Paired calls apply the same deletion
 * to a settings collection and a module collection.
 */
#include "CommonClasses/zuCollection.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

namespace {

// The keys of a collection in insertion order, in a temporary block of the memory pool.
// Returns 1 (keys null when there are none), or -4.
int snapshotKeys(const zuCollection* c, uint32_t** keys, int* count) {
  *keys = nullptr;
  *count = c->map->count;
  // An empty collection counts as success with null keys, so callers must go by the count.
  // Otherwise the caller owns the block and frees it.
  if (*count == 0) return 1;
  *keys = static_cast<uint32_t*>(zuMemAlloc(static_cast<size_t>(*count) * sizeof(uint32_t)));
  if (*keys == nullptr) return -4;
  zuKeyedArray_GetKeys(c->map, *count, *keys, count);
  return 1;
}

void freeBlock(void* block) { zuMemFree(&block); }

}  // namespace

int zuCollection_Create(zuCollection** out, int elementSize, zuCollectionCleanupFn cleanup,
                        zuCollectionValidateFn validate, zuCollectionCopyOutFn copyOut,
                        zuCollectionCopyInFn copyIn) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* c = static_cast<zuCollection*>(zuMemAlloc(sizeof(zuCollection)));
  if (c == nullptr) return -4;
  std::memset(c, 0, sizeof(*c));
  // 0 tells a failed keyed array apart from -4, where the collection record itself could not be
  // allocated.
  if (zuKeyedArray_Create(&c->map, elementSize, 10, 2) != 1) {
    freeBlock(c);
    return 0;
  }
  c->elementSize = elementSize;
  c->cleanup = cleanup;
  c->validate = validate;
  c->copyOut = copyOut;
  c->copyIn = copyIn;
  *out = c;
  return 1;
}

int zuCollection_Release(zuCollection** pp) {
  if (pp == nullptr || *pp == nullptr) return -2;
  zuCollection* c = *pp;
  // Clear fails for lack of memory before it touches any element, so the fallback loop cannot
  // clean an element twice.
  if (zuCollection_Clear(c) != 1 && c->cleanup != nullptr) {
    // No memory for the key snapshot: release what the elements own in place.
    for (int i = 0; i < c->map->count; ++i) {
      void* element = nullptr;
      if (zuDynArray_GetAt(c->map->values, i, &element) == 1) c->cleanup(element);
    }
  }
  zuKeyedArray_Release(&c->map);
  freeBlock(c);
  *pp = nullptr;
  return 1;
}

int zuCollection_Clear(zuCollection* collection) {
  if (collection == nullptr || collection->map == nullptr) return -2;
  uint32_t* keys = nullptr;
  int n = 0;
  // The keys are copied first because the loop removes entries from the map it would otherwise be
  // walking.
  if (snapshotKeys(collection, &keys, &n) != 1) return -4;
  for (int i = 0; i < n; ++i) {
    // Cleanup has to come before the removal, since it finds the element through its key.
    zuCollection_CleanupElement(collection, keys[i]);
    zuKeyedArray_Remove(collection->map, keys[i]);
  }
  freeBlock(keys);
  return 1;
}

// Releases what the element owns but leaves its entry in the map. The caller must remove or
// overwrite that entry next, or a later cleanup would run on the same element again.
int zuCollection_CleanupElement(zuCollection* collection, uint32_t key) {
  if (collection == nullptr || collection->map == nullptr) return -2;
  void* element = nullptr;
  if (zuKeyedArray_GetPtr(collection->map, key, &element) != 1) return 0;
  if (collection->cleanup != nullptr) collection->cleanup(element);
  return 1;
}

int zuCollection_GetSize(const zuCollection* collection, int* count) {
  if (collection == nullptr || count == nullptr || collection->map == nullptr) return -2;
  return zuKeyedArray_GetCount(collection->map, count);
}

int zuCollection_GetElementPtr(const zuCollection* collection, uint32_t key, void** element) {
  if (collection == nullptr || element == nullptr || collection->map == nullptr) return -2;
  // A missing key gives -1 here, while zuCollection_GetElement reports it as 0 and keeps -1 for a
  // record that fails validation.
  return zuKeyedArray_GetPtr(collection->map, key, element) == 1 ? 1 : -1;
}

int zuCollection_GetElement(const zuCollection* collection, uint32_t key, void* userRecord) {
  if (collection == nullptr || userRecord == nullptr || collection->map == nullptr) return -2;
  if (collection->validate != nullptr) {
    int ok = 0;
    // The output record is also an input: validate sees it before anything is written, so the
    // caller must prepare it beforehand.
    collection->validate(userRecord, &ok);
    if (ok == 0) return -1;
  }
  void* element = nullptr;
  if (zuKeyedArray_GetPtr(collection->map, key, &element) != 1) return 0;
  if (collection->copyOut != nullptr) collection->copyOut(element, userRecord);
  return 1;
}

int zuCollection_SetElement(zuCollection* collection, const void* element, uint32_t key) {
  if (collection == nullptr || element == nullptr || collection->map == nullptr) return -2;
  // The stored element's resources go first, so the new element must not share them. Unlike
  // zuCollection_AddElement, there is no validation, conversion or way back.
  zuCollection_CleanupElement(collection, key);
  return zuKeyedArray_Set(collection->map, element, key) == 1 ? 1 : -4;
}

// Deleting an unknown key changes nothing and still returns 1, so callers can delete without
// looking first.
int zuCollection_DeleteKey(zuCollection* collection, uint32_t key) {
  if (collection == nullptr || collection->map == nullptr) return -2;
  zuCollection_CleanupElement(collection, key);
  zuKeyedArray_Remove(collection->map, key);
  return 1;
}

int zuCollection_DeleteKeyPair(uint32_t key, zuCollection* settingsCollection,
                               zuCollection* moduleCollection) {
  // Both results are ignored, so a key present in just one of the collections, or a null
  // collection, does not stop the other deletion.
  zuCollection_DeleteKey(moduleCollection, key);
  zuCollection_DeleteKey(settingsCollection, key);
  return 1;
}

int zuCollection_AddElement(const void* userRecord, uint32_t key, zuCollection* collection,
                            zuCollectionOnAddedFn onAdded, void* arg) {
  if (userRecord == nullptr || collection == nullptr || collection->map == nullptr) return -2;
  if (collection->validate != nullptr) {
    int ok = 0;
    collection->validate(userRecord, &ok);
    if (ok == 0) return -1;
  }
  const size_t size = static_cast<size_t>(collection->elementSize);
  void* fresh = zuMemAlloc(size);
  if (fresh == nullptr) return -4;
  std::memset(fresh, 0, size);
  if (collection->copyIn == nullptr) {
    freeBlock(fresh);
    return 0;
  }

  // The earlier element under the key is kept aside, not cleaned up, until the new one is
  // accepted, so that a refusal can put it back.
  void* earlier = nullptr;
  void* stored = nullptr;
  const bool hadEarlier = zuKeyedArray_GetPtr(collection->map, key, &stored) == 1;
  if (hadEarlier) {
    earlier = zuMemAlloc(size);
    if (earlier == nullptr) {
      freeBlock(fresh);
      return -4;
    }
    // This copies bytes only, so any pointers in the copy still refer to the earlier element's
    // resources. Exactly one cleanup may follow: on acceptance the copy is cleaned, on refusal it
    // goes back into the map uncleaned.
    std::memcpy(earlier, stored, size);
  }

  collection->copyIn(userRecord, fresh);
  if (zuKeyedArray_Set(collection->map, fresh, key) != 1) {
    if (collection->cleanup != nullptr) collection->cleanup(fresh);  // still ours
    freeBlock(fresh);
    freeBlock(earlier);
    return -4;
  }
  freeBlock(fresh);  // what copyIn allocated belongs to the stored element now

  // The new element is already in the map when onAdded runs, so the callback can look it up by
  // key. Any result other than 1 is a refusal and is returned to the caller unchanged.
  const int result = (onAdded != nullptr) ? onAdded(arg, key) : 1;
  if (result == 1) {
    if (hadEarlier && collection->cleanup != nullptr) collection->cleanup(earlier);
  } else {
    // Refused: release the new element's resources and return to the earlier state.
    zuCollection_CleanupElement(collection, key);
    if (hadEarlier) {
      // The entry still exists because cleanup does not remove it, so this overwrites the released
      // element with the saved bytes.
      zuKeyedArray_Set(collection->map, earlier, key);  // in place: cannot fail
    } else {
      zuKeyedArray_Remove(collection->map, key);
    }
  }
  freeBlock(earlier);
  return result;
}

int zuCollection_GetKeys(const zuCollection* collection, int maxCount, uint32_t* keys,
                         int* count) {
  if (collection == nullptr || keys == nullptr || count == nullptr || collection->map == nullptr)
    return -2;
  return zuKeyedArray_GetKeys(collection->map, maxCount, keys, count);
}

int zuCollection_ClearKeysPair(zuCollection* settingsCollection, zuCollection* moduleCollection) {
  if (settingsCollection == nullptr || moduleCollection == nullptr ||
      settingsCollection->map == nullptr)
    return -2;
  uint32_t* keys = nullptr;
  int n = 0;
  if (snapshotKeys(settingsCollection, &keys, &n) != 1) return -4;
  for (int i = 0; i < n; ++i) {
    // Only keys found in the settings collection are deleted; an element that the module
    // collection holds under another key stays. The snapshot keeps the key list valid while
    // entries disappear.
    zuCollection_DeleteKey(moduleCollection, keys[i]);
    zuCollection_DeleteKey(settingsCollection, keys[i]);
  }
  freeBlock(keys);
  return 1;
}
