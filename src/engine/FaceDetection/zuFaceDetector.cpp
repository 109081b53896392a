#include "FaceDetection/zuFaceDetector.h"

#include <cstring>

#include "zuAllData.h"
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

zuEngineResult zuFaceDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->faceDetectorEnabled = 0;
  s->faceDetectorMethod = 0;
  s->faceDetectorMode = 1;
  s->faceDetectorRegion[0] = 100.0f;
  s->faceDetectorRegion[1] = 0.0f;
  s->faceDetectorRegion[2] = 100.0f;
  s->faceDetectorRegion[3] = 0.0f;
  s->prop2310 = 2;
  s->prop2311 = 2;
  s->prop2312 = 0;
  s->faceDetectorBboxScale = 200.0f;
  s->faceDetectorMinSize = 1;
  s->faceDetectorMaxSize = 20;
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
