#include "zuEventManager.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuEventManager_Create(zuEventManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuEventManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuEventManager));
  *slot = static_cast<zuEventManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_Release(zuEventManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuEventManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_SetDefaults(zuInputData* settings) {
  if (settings == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_SetVideoFormat(zuEventManager* module, zuAllData* allData,
                                             zuEngine* engine) {
  if (module == nullptr || allData == nullptr || engine == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_Clear(zuEventManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_Process(zuEventManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
