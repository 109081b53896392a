#include "ObjClassification/zuObjectClassifier.h"

#include <cstring>

#include "zuAllData.h"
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

zuEngineResult zuObjectClassifier_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->objClassEnabled = 0;
  s->objClassMask = 0;
  s->objClassDetectorsPerSample = 2;
  s->objClassSamplingPeriod = 1;
  s->objClassContinuousEnabled = 0;
  s->objClassAreaExpansionPerc = 130;
  s->objClassCpuQuota = 2147483;
  s->objClassDecisionConfidence = 0.9f;
  s->prop1416 = 0;
  s->prop1417 = 2.0f;
  s->prop1418 = 1.2f;
  s->prop1419 = 3.0f;
  s->prop1420 = 2.5f;
  s->prop1423 = 16;
  s->prop1424 = 0;
  s->prop1426 = 3;
  s->prop1429 = 1;
  s->prop1427 = 1;
  s->prop1428 = 50;
  s->objClassQualityProfile = 0;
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
