#include "zuImageEqualizer.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuImageEqualizer_Create(zuImageEqualizer** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuImageEqualizer));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuImageEqualizer));
  *slot = static_cast<zuImageEqualizer*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_Release(zuImageEqualizer** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuImageEqualizer_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop2000 = 0;
  s->prop2001 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_SetVideoFormat(zuImageEqualizer* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_Clear(zuImageEqualizer* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuImageEqualizer_Process(zuImageEqualizer* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
