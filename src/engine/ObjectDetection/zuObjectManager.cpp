#include "ObjectDetection/zuObjectManager.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuObjectManager_Create(zuObjectManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuObjectManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuObjectManager));
  *slot = static_cast<zuObjectManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectManager_Release(zuObjectManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuObjectManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectManager_SetDefaults(zuInputData* settings) {
  if (settings == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectManager_SetVideoFormat(zuObjectManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectManager_Clear(zuObjectManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectManager_Process(zuObjectManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
