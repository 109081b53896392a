#include "HeatMap/zuHeatMapManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zuAllData.h"
#include "zuPropertyCell.h"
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
