#include "zuCrowdDetector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iImage.h"
#include "zuAllData.h"
#include "zuPropertyCell.h"
#include "zuPropertyValues.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

zuEngineResult zuCrowdDetector_Create(zuCrowdDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuCrowdDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuCrowdDetector));
  *slot = static_cast<zuCrowdDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_Release(zuCrowdDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->crowdDetectorEnabled = 0;
  s->crowdDetectorDuration = 5000;
  s->crowdDetectorMinobjs = 5;
  s->crowdDetectorMinarea = 50;
  s->crowdDetectorType = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_SetVideoFormat(zuCrowdDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuCrowdDetector_Process(zuCrowdDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {1500, kZuCellFloatToInt, offsetof(zuInputData, crowdDetectorType)},
    {1503, kZuCellInt, offsetof(zuInputData, crowdDetectorEnabled)},
    {1504, kZuCellSecondsToMs, offsetof(zuInputData, crowdDetectorDuration)},
    {1505, kZuCellFloatToInt, offsetof(zuInputData, crowdDetectorMinarea)},
    {1506, kZuCellFloatToInt, offsetof(zuInputData, crowdDetectorMinobjs)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuCrowdDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuCrowdDetector_SetProperty(zuCrowdDetector* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 1501) {
    zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    if (!zuPropertyValues_IsStorable(ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA, cell))
      return ZU_RESULT_BAD_ARG;  // a malformed mask: nothing changes
    const iImage* mask = &static_cast<const iCrowdDetectorInData*>(cell)->m_u_crowdMask;
    int empty = 1;
    iImage_CheckEmpty(mask, &empty);
    iImage* copy = nullptr;
    if (!empty) {
      const int r = iImage_Clone(mask, &copy);
      if (r != 1) return r == 0 ? ZU_RESULT_FAIL : r;  // a malformed mask is refused
    }
    iImage_Destroy(&s->crowdDetectorInData);
    s->crowdDetectorInData = copy;
    return ZU_RESULT_OK;
  }
  if (id == 1502) return ZU_RESULT_NOT_SUPPORTED;  // read only
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuCrowdDetector_GetProperty(zuCrowdDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 1501) {
    const zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    iImage* mask = &static_cast<iCrowdDetectorInData*>(cell)->m_u_crowdMask;
    if (s->crowdDetectorInData == nullptr) {
      int empty = 1;
      iImage_CheckEmpty(mask, &empty);
      if (!empty) iImage_Zero(mask);  // no crowd mask: an empty one
      return ZU_RESULT_OK;
    }
    return iImage_CopyResized(s->crowdDetectorInData, mask);
  }
  if (id == 1502) {
    if (settingsOf(module) == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    std::memset(cell, 0, sizeof(iCrowdDetectorOutData));  // no crowd detected yet
    return ZU_RESULT_OK;
  }
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}
