#include "zuWrongDirection.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuWrongDirection_Create(zuWrongDirection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuWrongDirection));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuWrongDirection));
  *slot = static_cast<zuWrongDirection*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_Release(zuWrongDirection** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->wrongDirectionEnabled = 0;
  s->wrongDirectionMethod = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_SetVideoFormat(zuWrongDirection* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuWrongDirection_Process(zuWrongDirection* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
