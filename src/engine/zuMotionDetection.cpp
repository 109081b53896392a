#include "zuMotionDetection.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuMotionDetection_Create(zuMotionDetection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuMotionDetection));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuMotionDetection));
  *slot = static_cast<zuMotionDetection*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_Release(zuMotionDetection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuMotionDetection_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->motionEnabled = 0;
  s->motionSmartMotion = 1;
  s->motionGridSensitivity = 85;
  s->motionSourceMode = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_SetVideoFormat(zuMotionDetection* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_Clear(zuMotionDetection* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuMotionDetection_Process(zuMotionDetection* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
