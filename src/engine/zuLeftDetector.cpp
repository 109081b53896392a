#include "zuLeftDetector.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuLeftDetector_Create(zuLeftDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuLeftDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuLeftDetector));
  *slot = static_cast<zuLeftDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_Release(zuLeftDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_SetDefaults(zuInputData* settings) {
  if (settings == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_SetVideoFormat(zuLeftDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuLeftDetector_Process(zuLeftDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
