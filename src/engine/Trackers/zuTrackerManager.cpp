#include "Trackers/zuTrackerManager.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuTrackerManager_Create(zuTrackerManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuTrackerManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuTrackerManager));
  *slot = static_cast<zuTrackerManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_Release(zuTrackerManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuTrackerManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_SetDefaults(zuInputData* settings) {
  if (settings == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_SetVideoFormat(zuTrackerManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_Clear(zuTrackerManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_Process(zuTrackerManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
