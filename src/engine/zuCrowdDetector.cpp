#include "zuCrowdDetector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zuAllData.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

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
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuCrowdDetector_GetProperty(zuCrowdDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}
