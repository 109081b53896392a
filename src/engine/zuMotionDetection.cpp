#include "zuMotionDetection.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuMotionDetection_Create(zuMotionDetection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuMotionDetection));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuMotionDetection));
  *slot = static_cast<zuMotionDetection*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_Release(zuMotionDetection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuMotionDetection_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->motionEnabled = 0;
  s->motionSmartMotion = 1;
  s->motionGridSensitivity = 85;
  s->motionSourceMode = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_SetVideoFormat(zuMotionDetection* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_Clear(zuMotionDetection* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_Process(zuMotionDetection* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {1600, kZuCellInt, offsetof(zuInputData, motionEnabled)},
    {1602, kZuCellFloatToInt, offsetof(zuInputData, motionGridSensitivity)},
    {1605, kZuCellInt, offsetof(zuInputData, motionSmartMotion)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuMotionDetection* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuMotionDetection_SetProperty(zuMotionDetection* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuMotionDetection_GetProperty(zuMotionDetection* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

const zuZoneFamily kZones = {1607, 1608, offsetof(zuInputData, motionZones), sizeof(iMotionDetectorData), nullptr, 1, nullptr};

}  // namespace

zuEngineResult zuMotionDetection_CollectionProperty_GetElement(zuMotionDetection* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuMotionDetection_CollectionProperty_SetElement(zuMotionDetection* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuMotionDetection_CollectionProperty_GetKeys(zuMotionDetection* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuMotionDetection_CollectionProperty_DeleteKey(zuMotionDetection* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, nullptr, id, key);
}

zuEngineResult zuMotionDetection_CollectionProperty_ClearKeys(zuMotionDetection* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, nullptr, id);
}

zuEngineResult zuMotionDetection_CollectionProperty_GetSize(zuMotionDetection* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
