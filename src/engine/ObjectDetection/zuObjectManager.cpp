#include "ObjectDetection/zuObjectManager.h"

#include <cstring>

#include "zuAllData.h"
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

zuEngineResult zuObjectManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop456 = 0;
  s->prop402 = 0;
  std::memset(&s->mergeBox, 0, sizeof(s->mergeBox));
  s->prop476 = 0;
  s->prop478 = 1;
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
