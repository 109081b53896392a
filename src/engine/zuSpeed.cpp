#include "zuSpeed.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuSpeed_Create(zuSpeed** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuSpeed));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuSpeed));
  *slot = static_cast<zuSpeed*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuSpeed_Release(zuSpeed** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuSpeed_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuSpeed_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->speedEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuSpeed_SetVideoFormat(zuSpeed* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuSpeed_Clear(zuSpeed* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuSpeed_Process(zuSpeed* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {2200, kZuCellInt, offsetof(zuInputData, speedEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuSpeed* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuSpeed_SetProperty(zuSpeed* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuSpeed_GetProperty(zuSpeed* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

const zuZoneFamily kZones = {2201, 0, offsetof(zuInputData, speedZones), 0, nullptr, 1, nullptr};

}  // namespace

zuEngineResult zuSpeed_CollectionProperty_GetElement(zuSpeed* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuSpeed_CollectionProperty_SetElement(zuSpeed* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuSpeed_CollectionProperty_GetKeys(zuSpeed* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuSpeed_CollectionProperty_DeleteKey(zuSpeed* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, nullptr, id, key);
}

zuEngineResult zuSpeed_CollectionProperty_ClearKeys(zuSpeed* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, nullptr, id);
}

zuEngineResult zuSpeed_CollectionProperty_GetSize(zuSpeed* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
