#include "zuPreProcessor.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuPreProcessor_Create(zuPreProcessor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuPreProcessor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuPreProcessor));
  *slot = static_cast<zuPreProcessor*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuPreProcessor_Release(zuPreProcessor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuPreProcessor_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuPreProcessor_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop803 = 1;
  s->prop800 = 0;
  s->prop801 = 0;
  s->prop10008 = 1;
  s->prop802[0] = '\0';
  s->prop10026 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuPreProcessor_SetVideoFormat(zuPreProcessor* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuPreProcessor_Clear(zuPreProcessor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuPreProcessor_Process(zuPreProcessor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
