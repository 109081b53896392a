// zuZoneProperty: the collection-property contract shared by the modules that keep host zones
// and lines (counting lines, intrusion, ad-monitor, service, queue, wrong-direction, heat-map,
// speed, left-object, motion and activity zones). A family pairs the id of the host records
// with the id of their results; the host records live in a settings collection (zuAllData.h),
// each with its own copies of its masks.
//
// Element get copies a stored record out (its masks into the caller's own mask buffers, each of
// which must be empty or one 8-bit channel: -1 otherwise, nothing written), or for the result
// id gives the zeroed result record of a key whose zone exists; element set validates the
// record (well-formed one-channel masks, floats with a JSON form: zuPropertyValues_IsStorable;
// -1 otherwise, nothing stored) and stores a copy under the key; keys lists at most capacity keys in
// insertion order; delete and clear remove keys (1 also when a key is absent); size counts the
// stored records. Families whose results a host may set keep them in the module's results
// collection (created on the first set, released with zuZoneProperty_ReleaseResults); delete
// and clear remove a key's result with its zone. Results: 1; -1 a key that is absent, a record
// refused or a negative capacity; -2 a null argument or a module not bound to the instance data; -4
// out of memory; -6 an id outside the family, or a result set of a family whose results are only
// computed (also its delete and clear, which leave the zones as they are).
#ifndef ZU_ENGINE_ZUZONEPROPERTY_H
#define ZU_ENGINE_ZUZONEPROPERTY_H

#include <cstddef>

#include "zuAllData.h"
#include "zuEngineResult.h"

// Module-specific acceptance of a host record about to be stored under key (zones holds the
// records stored so far): true to accept.
typedef bool (*zuZoneAcceptFn)(const zuCollection* zones, int key, const void* record);

// Writes the fields of a host result record that a result set takes into the stored result.
typedef void (*zuZoneMergeFn)(const void* record, void* stored);

struct zuZoneFamily {
  int zoneId;             // id of the host records
  int dataId;             // id of their results; 0 when the family has none
  size_t zonesField;      // offset of the zuCollection* in zuInputData
  size_t dataSize;        // bytes of a result record
  zuZoneAcceptFn accept;  // may be null
  // Result sets (counters a host restores): the result when the key has no zone; 1 when the
  // family's results cannot be set. merge null: the whole record is taken.
  int resultSetWithoutZone;
  zuZoneMergeFn merge;
};

zuEngineResult zuZoneProperty_GetElement(const zuZoneFamily* family, zuAllData* data,
                                         zuCollection** results, int id, int key, void* element);
zuEngineResult zuZoneProperty_SetElement(const zuZoneFamily* family, zuAllData* data,
                                         zuCollection** results, int id, int key,
                                         const void* element);
// As SetElement for the family's zone id, with onAdded(arg, key) called once the record is stored:
// any result other than 1 puts the collection back as it was and is the result.
zuEngineResult zuZoneProperty_SetElementThen(const zuZoneFamily* family, zuAllData* data, int id,
                                             int key, const void* element,
                                             zuCollectionOnAddedFn onAdded, void* arg);
zuEngineResult zuZoneProperty_GetKeys(const zuZoneFamily* family, zuAllData* data,
                                      zuCollection** results, int id, int* keys, int capacity,
                                      int* count);
zuEngineResult zuZoneProperty_DeleteKey(const zuZoneFamily* family, zuAllData* data,
                                        zuCollection** results, int id, int key);
zuEngineResult zuZoneProperty_ClearKeys(const zuZoneFamily* family, zuAllData* data,
                                        zuCollection** results, int id);
zuEngineResult zuZoneProperty_GetSize(const zuZoneFamily* family, zuAllData* data,
                                      zuCollection** results, int id, int* size);

// The settings collection of the family's host records; null when the module is not bound.
zuCollection* zuZoneProperty_Zones(const zuZoneFamily* family, zuAllData* data);

// Releases a module's results collection; *results = null. Null-safe.
void zuZoneProperty_ReleaseResults(zuCollection** results);

#endif  // ZU_ENGINE_ZUZONEPROPERTY_H
