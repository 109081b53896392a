#include "zuCTDManager.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuCTDManager_Create(zuCTDManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuCTDManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuCTDManager));
  *slot = static_cast<zuCTDManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_Release(zuCTDManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuCTDManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->cameraCheckEnabled = 0;
  s->cameraCheckSensitivity = 50;
  s->prop130 = 1;
  s->prop133 = 1;
  s->cameraCheckScenechangeReq = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_SetVideoFormat(zuCTDManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_Clear(zuCTDManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_Process(zuCTDManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
