#include "zuIntrusionDetector.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuIntrusionDetector_Create(zuIntrusionDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuIntrusionDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuIntrusionDetector));
  *slot = static_cast<zuIntrusionDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_Release(zuIntrusionDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuIntrusionDetector_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->intrusionDetectorEnabled = 0;
  s->intrusionDetectorMinInsidePerc = 10;
  s->intrusionDetectorMode = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_SetVideoFormat(zuIntrusionDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_Clear(zuIntrusionDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_Process(zuIntrusionDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {1203, kZuCellFloatToInt, offsetof(zuInputData, intrusionDetectorMinInsidePerc)},
    {1204, kZuCellInt, offsetof(zuInputData, intrusionDetectorEnabled)},
    {1205, kZuCellInt, offsetof(zuInputData, intrusionDetectorMode)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuIntrusionDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuIntrusionDetector_SetProperty(zuIntrusionDetector* module, int id,
                                               const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 1203) {
    float percent;
    if (cell == nullptr) return ZU_RESULT_NULL;
    std::memcpy(&percent, cell, sizeof(percent));
    if (!std::isfinite(percent)) return ZU_RESULT_BAD_ARG;
    if (percent > 100.0f) return ZU_RESULT_OK;  // ignored
  }
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuIntrusionDetector_GetProperty(zuIntrusionDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

// At most 32 zones; replacing a stored one is always possible.
bool acceptIntrusionZone(const zuCollection* zones, int key, const void*) {
  void* stored = nullptr;
  if (zuCollection_GetElementPtr(zones, static_cast<uint32_t>(key), &stored) == 1) return true;
  int count = 0;
  return zuCollection_GetSize(zones, &count) == 1 && count < 32;
}

const zuZoneFamily kZones = {1201, 1202, offsetof(zuInputData, intrusionZones), sizeof(iIntrusionDetectorData), acceptIntrusionZone, 1, nullptr};

}  // namespace

zuEngineResult zuIntrusionDetector_CollectionProperty_GetElement(zuIntrusionDetector* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_SetElement(zuIntrusionDetector* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_GetKeys(zuIntrusionDetector* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_DeleteKey(zuIntrusionDetector* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, nullptr, id, key);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_ClearKeys(zuIntrusionDetector* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, nullptr, id);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_GetSize(zuIntrusionDetector* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
