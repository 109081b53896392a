#include "FaceDetection/zuFaceDetector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zuAllData.h"
#include "zuPropertyCell.h"
#include "zuPropertyValues.h"
#include "zuengine/zuEngineProperties.h"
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

namespace {

const zuCellField kProperties[] = {
    {2300, kZuCellInt, offsetof(zuInputData, faceDetectorEnabled)},
    {2301, kZuCellInt, offsetof(zuInputData, faceDetectorMethod)},
    {2303, kZuCellInt, offsetof(zuInputData, faceDetectorMode)},
    {2305, kZuCellFloat, offsetof(zuInputData, faceDetectorBboxScale)},
    {2306, kZuCellFloatToInt, offsetof(zuInputData, faceDetectorMinSize)},
    {2307, kZuCellFloatToInt, offsetof(zuInputData, faceDetectorMaxSize)},
    {2310, kZuCellFloatToInt, offsetof(zuInputData, prop2310)},
    {2311, kZuCellFloatToInt, offsetof(zuInputData, prop2311)},
    {2312, kZuCellFloatToInt, offsetof(zuInputData, prop2312)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuFaceDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuFaceDetector_SetProperty(zuFaceDetector* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 2304) {
    zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    if (!zuPropertyValues_IsStorable(ZU_VALUE_TYPE_REGION, cell)) return ZU_RESULT_BAD_ARG;
    std::memcpy(s->faceDetectorRegion, cell, sizeof(s->faceDetectorRegion));
    return ZU_RESULT_OK;
  }
  if (id == 2300) {
    zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    int32_t enabled;
    std::memcpy(&enabled, cell, sizeof(enabled));
    s->faceDetectorEnabled = enabled != 0 ? 1 : 0;  // the face list is empty while none are found
    return ZU_RESULT_OK;
  }
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuFaceDetector_GetProperty(zuFaceDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 2304) {
    const zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    std::memcpy(cell, s->faceDetectorRegion, sizeof(s->faceDetectorRegion));
    return ZU_RESULT_OK;
  }
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuFaceDetector_GetFaceCount(zuFaceDetector* module, int* count) {
  if (module == nullptr || count == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_GetFaces(zuFaceDetector* module, void* faces, int capacity,
                                       int* count) {
  if (module == nullptr || faces == nullptr || count == nullptr) return ZU_RESULT_NULL;
  *count = 0;
  return capacity < 0 ? ZU_RESULT_BAD_ARG : ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_GetFaceById(zuFaceDetector* module, int index, void* face) {
  if (module == nullptr || face == nullptr) return ZU_RESULT_NULL;
  (void)index;  // no face is held
  return ZU_RESULT_FAIL;
}
