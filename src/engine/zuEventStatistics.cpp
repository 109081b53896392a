#include "zuEventStatistics.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zuAllData.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuEventStatistics_Create(zuEventStatistics** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuEventStatistics));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuEventStatistics));
  *slot = static_cast<zuEventStatistics*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_Release(zuEventStatistics** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuEventStatistics_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop1901 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_SetVideoFormat(zuEventStatistics* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_Clear(zuEventStatistics* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_Process(zuEventStatistics* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {1901, kZuCellFloatToInt, offsetof(zuInputData, prop1901)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuEventStatistics* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuEventStatistics_SetProperty(zuEventStatistics* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuEventStatistics_GetProperty(zuEventStatistics* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}
