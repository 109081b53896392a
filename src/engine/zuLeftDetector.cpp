#include "zuLeftDetector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuLeftDetector_Create(zuLeftDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuLeftDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuLeftDetector));
  *slot = static_cast<zuLeftDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_Release(zuLeftDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->enableObjectLeftRemoved = 0;
  s->minTimeForLeftEvent = 0;
  s->minTimeForRemovedEvent = 0;
  s->leftRemovedAdvancedValidationEnabled = 0;
  s->prop2528 = 5000;
  s->prop2530 = 0.99f;
  s->prop2529 = 0.0f;
  s->leftRemovedSensitivity = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_SetVideoFormat(zuLeftDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_Process(zuLeftDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {2514, kZuCellInt, offsetof(zuInputData, enableObjectLeftRemoved)},
    {2515, kZuCellFloatToInt, offsetof(zuInputData, minTimeForLeftEvent)},
    {2517, kZuCellInt, offsetof(zuInputData, leftRemovedSensitivity)},
    {2518, kZuCellFloatToInt, offsetof(zuInputData, minTimeForRemovedEvent)},
    {2527, kZuCellInt, offsetof(zuInputData, leftRemovedAdvancedValidationEnabled)},
    {2528, kZuCellInt, offsetof(zuInputData, prop2528)},
    {2529, kZuCellFloat, offsetof(zuInputData, prop2529)},
    {2530, kZuCellFloat, offsetof(zuInputData, prop2530)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuLeftDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuLeftDetector_SetProperty(zuLeftDetector* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuLeftDetector_GetProperty(zuLeftDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

const zuZoneFamily kZones = {2523, 0, offsetof(zuInputData, leftZones), 0, nullptr, 1, nullptr};

}  // namespace

zuEngineResult zuLeftDetector_CollectionProperty_GetElement(zuLeftDetector* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuLeftDetector_CollectionProperty_SetElement(zuLeftDetector* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuLeftDetector_CollectionProperty_GetKeys(zuLeftDetector* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuLeftDetector_CollectionProperty_DeleteKey(zuLeftDetector* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, nullptr, id, key);
}

zuEngineResult zuLeftDetector_CollectionProperty_ClearKeys(zuLeftDetector* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, nullptr, id);
}

zuEngineResult zuLeftDetector_CollectionProperty_GetSize(zuLeftDetector* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
