#include "HeatMap/zuHeatMapManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuHeatMapManager_Create(zuHeatMapManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuHeatMapManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuHeatMapManager));
  *slot = static_cast<zuHeatMapManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_Release(zuHeatMapManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuHeatMapManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->heatmapEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_SetVideoFormat(zuHeatMapManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_Clear(zuHeatMapManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuHeatMapManager_Process(zuHeatMapManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {10200, kZuCellInt, offsetof(zuInputData, heatmapEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuHeatMapManager* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuHeatMapManager_SetProperty(zuHeatMapManager* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuHeatMapManager_GetProperty(zuHeatMapManager* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

// The update interval is not negative.
bool acceptHeatMapInput(const zuCollection*, int, const void* record) {
  return static_cast<const iHeatMapInData*>(record)->m_i_updateIntervalMs >= 0;
}

const zuZoneFamily kZones = {10201, 0, offsetof(zuInputData, heatMapInputs), 0, acceptHeatMapInput, 1, nullptr};

}  // namespace

zuEngineResult zuHeatMapManager_CollectionProperty_GetElement(zuHeatMapManager* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuHeatMapManager_CollectionProperty_SetElement(zuHeatMapManager* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuHeatMapManager_CollectionProperty_GetKeys(zuHeatMapManager* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuHeatMapManager_CollectionProperty_DeleteKey(zuHeatMapManager* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, nullptr, id, key);
}

zuEngineResult zuHeatMapManager_CollectionProperty_ClearKeys(zuHeatMapManager* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, nullptr, id);
}

zuEngineResult zuHeatMapManager_CollectionProperty_GetSize(zuHeatMapManager* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
