/*
 * Implements one get, set, list, delete, clear and size contract for host zone records, driven by
 * a zuZoneFamily table rather than by code for each module. A call checks its pointers and id,
 * finds the zone collection at the family's byte offset in the instance's input data, then hands
 * the work to zuCollection. The zones belong to the settings, while the optional results
 * collection belongs to the calling module and is reached through a pointer to its pointer, so the
 * first result set can create it. A result is reachable only while its key has a zone, which is
 * why results are dropped before their zones.
 */
#include "zuZoneProperty.h"

#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuPropertyValues.h"

namespace {

// dataId 0 means the family has no results, so it is tested first; otherwise an id of 0 would pass
// as a result id.
bool inFamily(const zuZoneFamily* f, int id) {
  return id == f->zoneId || (f->dataId != 0 && id == f->dataId);
}

// zonesField counts bytes, hence the char pointer arithmetic. Null comes back for an unbound
// module and also when the field itself holds null; callers treat both as ZU_RESULT_NULL.
zuCollection* zonesOf(const zuZoneFamily* f, zuAllData* data) {
  if (data == nullptr || data->inputData == nullptr) return nullptr;
  return *reinterpret_cast<zuCollection**>(reinterpret_cast<char*>(data->inputData) +
                                           f->zonesField);
}

// The result id of a family whose results are only computed: read-only.
bool isReadOnlyResult(const zuZoneFamily* f, zuCollection** results, int id) {
  // A module that passes no results pointer, or a family with resultSetWithoutZone 1, cannot have
  // its results changed by the host.
  return f->dataId != 0 && id == f->dataId && (results == nullptr || f->resultSetWithoutZone == 1);
}

// A host result record into the stored result of a key whose zone exists.
zuEngineResult setResult(const zuZoneFamily* f, zuAllData* data, zuCollection** results, int key,
                         const void* element) {
  // This test has to come before the zone lookup: past it, resultSetWithoutZone is never 1, so
  // returning it for a missing zone cannot be taken for success.
  if (results == nullptr || f->resultSetWithoutZone == 1) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  const uint32_t k = static_cast<uint32_t>(key);
  void* stored = nullptr;
  if (zuCollection_GetElementPtr(zones, k, &stored) != 1) return f->resultSetWithoutZone;
  // The new value is assembled in this zeroed buffer, so the stored result changes only through
  // the final SetElement.
  unsigned char record[64] = {};
  // A 64-byte result record still fits; one of 65 bytes is refused before any byte is copied.
  if (f->dataSize > sizeof(record)) return ZU_RESULT_NOT_SUPPORTED;
  // Created after the refusals above, so a refused set does not leave an empty collection behind.
  // Results are plain bytes and need no copy or cleanup callbacks.
  if (*results == nullptr && zuCollection_Create(results, static_cast<int>(f->dataSize), nullptr,
                                                 nullptr, nullptr, nullptr) != 1)
    return ZU_RESULT_NO_MEMORY;
  void* result = nullptr;
  // The present result is loaded first because merge writes just the fields it takes; the others
  // keep their stored values, or zero for a first set.
  if (zuCollection_GetElementPtr(*results, k, &result) == 1)
    std::memcpy(record, result, f->dataSize);
  if (f->merge != nullptr)
    f->merge(element, record);
  else
    std::memcpy(record, element, f->dataSize);
  return zuCollection_SetElement(*results, record, k);
}

// The value type of the settings collection that keeps the family's records; -1 for none.
int valueTypeOf(const zuZoneFamily* f) {
  // The field offset serves as the search key, tying a family to its settings entry without a
  // second id to keep in step. With -1 the two checks below let the record through.
  for (const zuSettingsCollectionSpec& spec : kZuSettingsCollections)
    if (spec.fieldOffset == f->zonesField) return spec.valueType;
  return -1;
}

// A host record whose masks are well-formed one-channel masks and whose floats have a JSON
// form.
bool isStorable(const zuZoneFamily* f, const void* element) {
  const int type = valueTypeOf(f);
  return type < 0 || zuPropertyValues_IsStorable(type, element);
}

// A caller's record whose mask buffers can take the stored masks.
bool canReceive(const zuZoneFamily* f, const void* element) {
  const int type = valueTypeOf(f);
  return type < 0 || zuPropertyValues_CanReceive(type, element);
}

// The collection's answer is ignored, since a zone without a result is normal.
void dropResult(zuCollection** results, uint32_t key) {
  if (results != nullptr && *results != nullptr) zuCollection_DeleteKey(*results, key);
}

}  // namespace

zuCollection* zuZoneProperty_Zones(const zuZoneFamily* f, zuAllData* data) {
  return f != nullptr ? zonesOf(f, data) : nullptr;
}

// Takes the address of the module's pointer so that a second call finds null and does nothing.
void zuZoneProperty_ReleaseResults(zuCollection** results) {
  if (results == nullptr) return;
  if (*results != nullptr) zuCollection_Release(results);
  *results = nullptr;
}

zuEngineResult zuZoneProperty_GetElement(const zuZoneFamily* f, zuAllData* data,
                                         zuCollection** results, int id, int key, void* element) {
  if (f == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (!inFamily(f, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  const uint32_t k = static_cast<uint32_t>(key);
  if (id == f->dataId) {
    void* stored = nullptr;
    // The zone decides whether the key exists; a missing result for an existing zone is not an
    // error.
    if (zuCollection_GetElementPtr(zones, k, &stored) != 1) return ZU_RESULT_BAD_ARG;
    void* result = nullptr;
    if (results != nullptr && *results != nullptr &&
        zuCollection_GetElementPtr(*results, k, &result) == 1)
      std::memcpy(element, result, f->dataSize);
    else
      std::memset(element, 0, f->dataSize);  // nothing counted yet
    return ZU_RESULT_OK;
  }
  // Has to run before the collection's get, which writes into the caller's record and mask
  // buffers.
  if (!canReceive(f, element)) return ZU_RESULT_BAD_ARG;  // nothing written
  // The collection reports an absent key as 0, which becomes -1 here; other codes pass through
  // unchanged.
  const int r = zuCollection_GetElement(zones, k, element);
  return r == 1 ? ZU_RESULT_OK : (r == 0 ? ZU_RESULT_BAD_ARG : r);
}

zuEngineResult zuZoneProperty_SetElement(const zuZoneFamily* f, zuAllData* data,
                                         zuCollection** results, int id, int key,
                                         const void* element) {
  if (f == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (f->dataId != 0 && id == f->dataId) return setResult(f, data, results, key, element);
  return zuZoneProperty_SetElementThen(f, data, id, key, element, nullptr, nullptr);
}

zuEngineResult zuZoneProperty_SetElementThen(const zuZoneFamily* f, zuAllData* data, int id,
                                             int key, const void* element,
                                             zuCollectionOnAddedFn onAdded, void* arg) {
  if (f == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id != f->zoneId) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  if (!isStorable(f, element)) return ZU_RESULT_BAD_ARG;
  // accept runs after the format check, so it is given a storable record. It sees the collection
  // before the add: when a key is being replaced, its old record is still in there.
  if (f->accept != nullptr && !f->accept(zones, key, element)) return ZU_RESULT_BAD_ARG;
  return zuCollection_AddElement(element, static_cast<uint32_t>(key), zones, onAdded, arg);
}

zuEngineResult zuZoneProperty_GetKeys(const zuZoneFamily* f, zuAllData* data,
                                      zuCollection** results, int id, int* keys, int capacity,
                                      int* count) {
  if (f == nullptr || keys == nullptr || count == nullptr) return ZU_RESULT_NULL;
  if (!inFamily(f, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  if (capacity < 0) return ZU_RESULT_BAD_ARG;
  // Asking for no keys succeeds with a count of 0 and never reaches the collection.
  if (capacity == 0) return ZU_RESULT_OK;
  // Keys travel as the host's ints; the collection keeps the same 32 bits unsigned.
  const int r = zuCollection_GetKeys(zones, capacity, reinterpret_cast<uint32_t*>(keys), count);
  return r == 1 ? ZU_RESULT_OK : r;
}

zuEngineResult zuZoneProperty_DeleteKey(const zuZoneFamily* f, zuAllData* data,
                                        zuCollection** results, int id, int key) {
  if (f == nullptr) return ZU_RESULT_NULL;
  // Past this check either id of the family has the same effect: deleting by the result id removes
  // the zone as well.
  if (!inFamily(f, id) || isReadOnlyResult(f, results, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  dropResult(results, static_cast<uint32_t>(key));
  return zuCollection_DeleteKey(zones, static_cast<uint32_t>(key));
}

zuEngineResult zuZoneProperty_ClearKeys(const zuZoneFamily* f, zuAllData* data,
                                        zuCollection** results, int id) {
  if (f == nullptr) return ZU_RESULT_NULL;
  if (!inFamily(f, id) || isReadOnlyResult(f, results, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  // Results go first, as in DeleteKey, and the value returned is that of clearing the zones.
  if (results != nullptr && *results != nullptr) zuCollection_Clear(*results);
  return zuCollection_Clear(zones);
}

zuEngineResult zuZoneProperty_GetSize(const zuZoneFamily* f, zuAllData* data,
                                      zuCollection** results, int id, int* size) {
  if (f == nullptr || size == nullptr) return ZU_RESULT_NULL;
  if (!inFamily(f, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  return zuCollection_GetSize(zones, size);
}
