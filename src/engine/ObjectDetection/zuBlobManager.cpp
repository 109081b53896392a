#include "ObjectDetection/zuBlobManager.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuBlobManager_Create(zuBlobManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuBlobManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuBlobManager));
  *slot = static_cast<zuBlobManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_Release(zuBlobManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuBlobManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop318 = 1;
  s->prop302 = 1;
  s->prop301 = 0;
  s->prop311 = 0;
  s->prop312 = 0;
  s->prop313 = 0;
  s->prop317 = 0;
  s->prop314 = 0;
  s->prop303 = 1;
  s->prop304 = 50;
  s->prop305 = 20;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_SetVideoFormat(zuBlobManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_Clear(zuBlobManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuBlobManager_Process(zuBlobManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
