#include "zuActivityDetector.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuActivityDetector_Create(zuActivityDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuActivityDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuActivityDetector));
  *slot = static_cast<zuActivityDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_Release(zuActivityDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuActivityDetector_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->activityEnabled = 0;
  s->prop2101 = 0;
  s->prop2103 = 1;
  s->prop2104 = 0.005f;
  s->prop2105 = 0.12f;
  s->prop2107 = 2;
  s->prop2106 = 2;
  s->prop2108 = 1200;
  s->prop2109 = 1;
  s->prop2110 = 0.9f;
  s->prop2111 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_SetVideoFormat(zuActivityDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_Clear(zuActivityDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuActivityDetector_Process(zuActivityDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
