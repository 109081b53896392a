#include "FallDetection/zuFallManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zuAllData.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuFallManager_Create(zuFallManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuFallManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuFallManager));
  *slot = static_cast<zuFallManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuFallManager_Release(zuFallManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuFallManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->fallDetectorEnabled = 0;
  s->prop1101 = 2;
  s->fallDetectorMinDurTime = 5.0f;
  s->prop1103 = 0;
  s->prop1104 = 1;
  s->fallDetectorAbnormalEnabled = 0;
  s->fallDetectorRunningEnabled = 0;
  s->fallDetectorRunningSpeedThr = 1.9f;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallManager_SetVideoFormat(zuFallManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallManager_Clear(zuFallManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallManager_Process(zuFallManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {1100, kZuCellInt, offsetof(zuInputData, fallDetectorEnabled)},
    {1101, kZuCellFloatToInt, offsetof(zuInputData, prop1101)},
    {1102, kZuCellFloat, offsetof(zuInputData, fallDetectorMinDurTime)},
    {1103, kZuCellFloatToInt, offsetof(zuInputData, prop1103)},
    {1104, kZuCellFloatToInt, offsetof(zuInputData, prop1104)},
    {1114, kZuCellInt, offsetof(zuInputData, fallDetectorAbnormalEnabled)},
    {1115, kZuCellInt, offsetof(zuInputData, fallDetectorRunningEnabled)},
    {1117, kZuCellFloat, offsetof(zuInputData, fallDetectorRunningSpeedThr)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuFallManager* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuFallManager_SetProperty(zuFallManager* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuFallManager_GetProperty(zuFallManager* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}
