#include "zuIntrusionDetector.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuIntrusionDetector_Create(zuIntrusionDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuIntrusionDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuIntrusionDetector));
  *slot = static_cast<zuIntrusionDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_Release(zuIntrusionDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuIntrusionDetector_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->intrusionDetectorEnabled = 0;
  s->intrusionDetectorMinInsidePerc = 10;
  s->intrusionDetectorMode = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_SetVideoFormat(zuIntrusionDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_Clear(zuIntrusionDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_Process(zuIntrusionDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
