#include "ObjectDetection/zuValidateMgr.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuValidateMgr_Create(zuValidateMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuValidateMgr));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuValidateMgr));
  *slot = static_cast<zuValidateMgr*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_Release(zuValidateMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuValidateMgr_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_SetDefaults(zuInputData* settings) {
  if (settings == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_SetVideoFormat(zuValidateMgr* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_Clear(zuValidateMgr* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
