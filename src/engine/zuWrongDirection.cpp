#include "zuWrongDirection.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuWrongDirection_Create(zuWrongDirection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuWrongDirection));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuWrongDirection));
  *slot = static_cast<zuWrongDirection*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_Release(zuWrongDirection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->wrongDirectionEnabled = 0;
  s->wrongDirectionMethod = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_SetVideoFormat(zuWrongDirection* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_Process(zuWrongDirection* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {530, kZuCellInt, offsetof(zuInputData, wrongDirectionEnabled)},
    {534, kZuCellInt, offsetof(zuInputData, wrongDirectionMethod)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuWrongDirection* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuWrongDirection_SetProperty(zuWrongDirection* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuWrongDirection_GetProperty(zuWrongDirection* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

const zuZoneFamily kZones = {535, 0, offsetof(zuInputData, wrongDirectionZones), 0, nullptr, 1, nullptr};

}  // namespace

zuEngineResult zuWrongDirection_CollectionProperty_GetElement(zuWrongDirection* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuWrongDirection_CollectionProperty_SetElement(zuWrongDirection* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuWrongDirection_CollectionProperty_GetKeys(zuWrongDirection* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuWrongDirection_CollectionProperty_DeleteKey(zuWrongDirection* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, nullptr, id, key);
}

zuEngineResult zuWrongDirection_CollectionProperty_ClearKeys(zuWrongDirection* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, nullptr, id);
}

zuEngineResult zuWrongDirection_CollectionProperty_GetSize(zuWrongDirection* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
