/*
 * Handles the lifetime and binding of a record that holds one link to the instance data. The
 * record leaves Create zeroed, gains its link in SetVideoFormat, and is freed by Release, which
 * also empties the slot. The defaults go into a settings block and do not depend on a record.
 */
#include "zuEventManager.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuEventManager_Create(zuEventManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuEventManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Pool memory is cleared here so that allData reads as null until SetVideoFormat binds it.
  std::memset(record, 0, sizeof(zuEventManager));
  *slot = static_cast<zuEventManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_Release(zuEventManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  // Makes a second release of the same slot harmless, as the first one leaves it null.
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuEventManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop1001 = 1;
  s->prop1000 = 0;
  s->minTimeBwEvents = 3.0f;
  s->prop1005 = 3.0f;
  s->singleEventsEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_SetVideoFormat(zuEventManager* module, zuAllData* allData,
                                             zuEngine* engine) {
  if (module == nullptr || allData == nullptr || engine == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_Clear(zuEventManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_Process(zuEventManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
