#include "zuServiceMonitor.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuServiceMonitor_Create(zuServiceMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuServiceMonitor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuServiceMonitor));
  *slot = static_cast<zuServiceMonitor*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_Release(zuServiceMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuServiceMonitor_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->serviceMonitorEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_SetVideoFormat(zuServiceMonitor* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_Clear(zuServiceMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_Process(zuServiceMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
