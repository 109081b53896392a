#include "zuCounterManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zuAllData.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuCounterManager_Create(zuCounterManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuCounterManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuCounterManager));
  *slot = static_cast<zuCounterManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_Release(zuCounterManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuCounterManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->counterEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_SetVideoFormat(zuCounterManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_Clear(zuCounterManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_Process(zuCounterManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {1332, kZuCellInt, offsetof(zuInputData, counterEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuCounterManager* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuCounterManager_SetProperty(zuCounterManager* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuCounterManager_GetProperty(zuCounterManager* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}
