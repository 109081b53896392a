#include "zuAdMonitor.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuAdMonitor_Create(zuAdMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuAdMonitor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuAdMonitor));
  *slot = static_cast<zuAdMonitor*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_Release(zuAdMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuAdMonitor_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->adMonitorEnabled = 0;
  s->adMonitorType = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_SetVideoFormat(zuAdMonitor* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_Clear(zuAdMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_Process(zuAdMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
