/*
 * Manages the lifetime of a record that holds only a pointer to the instance data; clearing and
 * processing check the module for null and do nothing more.
 */
#include "zuStatusCollector.h"

#include <cstring>

#include "zu_core/zu_memory_pool.h"

zuEngineResult zuStatusCollector_Create(zuStatusCollector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuStatusCollector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroing leaves allData null until zuStatusCollector_SetVideoFormat binds it.
  std::memset(record, 0, sizeof(zuStatusCollector));
  *slot = static_cast<zuStatusCollector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuStatusCollector_Release(zuStatusCollector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  // Clearing comes first because it needs the record still allocated.
  zuStatusCollector_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuStatusCollector_SetVideoFormat(zuStatusCollector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // The pointer is borrowed: releasing the module does not free the instance data.
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuStatusCollector_Clear(zuStatusCollector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuStatusCollector_Process(zuStatusCollector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
