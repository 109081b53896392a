#include "FaceDetection/zuFaceDetector.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuFaceDetector_Create(zuFaceDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuFaceDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuFaceDetector));
  *slot = static_cast<zuFaceDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_Release(zuFaceDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuFaceDetector_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_SetDefaults(zuInputData* settings) {
  if (settings == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_SetVideoFormat(zuFaceDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_Clear(zuFaceDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_Process(zuFaceDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
