#include "ObjClassification/zuObjectClassifier.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuObjectClassifier_Create(zuObjectClassifier** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuObjectClassifier));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuObjectClassifier));
  *slot = static_cast<zuObjectClassifier*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_Release(zuObjectClassifier** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuObjectClassifier_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_SetDefaults(zuInputData* settings) {
  if (settings == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_SetVideoFormat(zuObjectClassifier* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_Clear(zuObjectClassifier* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_Process(zuObjectClassifier* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
