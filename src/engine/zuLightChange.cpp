#include "zuLightChange.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuLightChange_Create(zuLightChange** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuLightChange));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuLightChange));
  *slot = static_cast<zuLightChange*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_Release(zuLightChange** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuLightChange_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->lightChangeDetectorEnabled = 1;
  s->lightChangeSensitivity = 60;
  s->cameraCheckLightsoffReq = 1;
  s->cameraCheckLightsonReq = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_SetVideoFormat(zuLightChange* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_Clear(zuLightChange* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_Process(zuLightChange* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
