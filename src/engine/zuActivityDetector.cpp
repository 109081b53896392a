#include "zuActivityDetector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuActivityDetector_Create(zuActivityDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuActivityDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuActivityDetector));
  *slot = static_cast<zuActivityDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_Release(zuActivityDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuActivityDetector_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->activityEnabled = 0;
  s->prop2101 = 0;
  s->prop2103 = 1;
  s->prop2104 = 0.005f;
  s->prop2105 = 0.12f;
  s->prop2107 = 2;
  s->prop2106 = 2;
  s->prop2108 = 1200;
  s->prop2109 = 1;
  s->prop2110 = 0.9f;
  s->prop2111 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_SetVideoFormat(zuActivityDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_Clear(zuActivityDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_Process(zuActivityDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {2100, kZuCellInt, offsetof(zuInputData, activityEnabled)},
    {2101, kZuCellRawSet, offsetof(zuInputData, prop2101)},
    {2103, kZuCellRawSet, offsetof(zuInputData, prop2103)},
    {2104, kZuCellFloat, offsetof(zuInputData, prop2104)},
    {2105, kZuCellFloat, offsetof(zuInputData, prop2105)},
    {2106, kZuCellFloatToInt, offsetof(zuInputData, prop2106)},
    {2107, kZuCellFloatToInt, offsetof(zuInputData, prop2107)},
    {2108, kZuCellFloatToInt, offsetof(zuInputData, prop2108)},
    {2109, kZuCellFloatToInt, offsetof(zuInputData, prop2109)},
    {2110, kZuCellFloat, offsetof(zuInputData, prop2110)},
    {2111, kZuCellFloatToInt, offsetof(zuInputData, prop2111)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuActivityDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuActivityDetector_SetProperty(zuActivityDetector* module, int id,
                                              const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuActivityDetector_GetProperty(zuActivityDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

const zuZoneFamily kZones = {2112, 2114, offsetof(zuInputData, activityZones), sizeof(iActivityDetectorData), nullptr, 1, nullptr};

}  // namespace

zuEngineResult zuActivityDetector_CollectionProperty_GetElement(zuActivityDetector* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuActivityDetector_CollectionProperty_SetElement(zuActivityDetector* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuActivityDetector_CollectionProperty_GetKeys(zuActivityDetector* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuActivityDetector_CollectionProperty_DeleteKey(zuActivityDetector* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, nullptr, id, key);
}

zuEngineResult zuActivityDetector_CollectionProperty_ClearKeys(zuActivityDetector* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, nullptr, id);
}

zuEngineResult zuActivityDetector_CollectionProperty_GetSize(zuActivityDetector* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
