#include "zuZoneProperty.h"

#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"

namespace {

bool inFamily(const zuZoneFamily* f, int id) {
  return id == f->zoneId || (f->dataId != 0 && id == f->dataId);
}

zuCollection* zonesOf(const zuZoneFamily* f, zuAllData* data) {
  if (data == nullptr || data->inputData == nullptr) return nullptr;
  return *reinterpret_cast<zuCollection**>(reinterpret_cast<char*>(data->inputData) +
                                           f->zonesField);
}

}  // namespace

zuEngineResult zuZoneProperty_GetElement(const zuZoneFamily* f, zuAllData* data, int id, int key,
                                         void* element) {
  if (f == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (!inFamily(f, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  const uint32_t k = static_cast<uint32_t>(key);
  if (id == f->dataId) {
    void* stored = nullptr;
    if (zuCollection_GetElementPtr(zones, k, &stored) != 1) return ZU_RESULT_BAD_ARG;
    std::memset(element, 0, f->dataSize);  // nothing counted yet
    return ZU_RESULT_OK;
  }
  const int r = zuCollection_GetElement(zones, k, element);
  return r == 1 ? ZU_RESULT_OK : (r == 0 ? ZU_RESULT_BAD_ARG : r);
}

zuEngineResult zuZoneProperty_SetElement(const zuZoneFamily* f, zuAllData* data, int id, int key,
                                         const void* element) {
  if (f == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id != f->zoneId) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  if (f->accept != nullptr && !f->accept(zones, key, element)) return ZU_RESULT_BAD_ARG;
  return zuCollection_AddElement(element, static_cast<uint32_t>(key), zones, nullptr, nullptr);
}

zuEngineResult zuZoneProperty_GetKeys(const zuZoneFamily* f, zuAllData* data, int id, int* keys,
                                      int capacity, int* count) {
  if (f == nullptr || keys == nullptr || count == nullptr) return ZU_RESULT_NULL;
  if (!inFamily(f, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  if (capacity < 0) return ZU_RESULT_BAD_ARG;
  if (capacity == 0) return ZU_RESULT_OK;
  // Keys travel as the host's ints; the collection keeps the same 32 bits unsigned.
  const int r = zuCollection_GetKeys(zones, capacity, reinterpret_cast<uint32_t*>(keys), count);
  return r == 1 ? ZU_RESULT_OK : r;
}

zuEngineResult zuZoneProperty_DeleteKey(const zuZoneFamily* f, zuAllData* data, int id, int key) {
  if (f == nullptr) return ZU_RESULT_NULL;
  if (!inFamily(f, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  return zuCollection_DeleteKey(zones, static_cast<uint32_t>(key));
}

zuEngineResult zuZoneProperty_ClearKeys(const zuZoneFamily* f, zuAllData* data, int id) {
  if (f == nullptr) return ZU_RESULT_NULL;
  if (!inFamily(f, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  return zuCollection_Clear(zones);
}

zuEngineResult zuZoneProperty_GetSize(const zuZoneFamily* f, zuAllData* data, int id, int* size) {
  if (f == nullptr || size == nullptr) return ZU_RESULT_NULL;
  if (!inFamily(f, id)) return ZU_RESULT_NOT_SUPPORTED;
  zuCollection* zones = zonesOf(f, data);
  if (zones == nullptr) return ZU_RESULT_NULL;
  return zuCollection_GetSize(zones, size);
}
