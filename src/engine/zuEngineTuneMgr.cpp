/*
 * Looks after a small record whose one field links to the instance data. Create hands it out
 * zeroed and therefore unbound, SetVideoFormat sets the link, and Release frees the record and
 * empties the caller's slot. SetDefaults needs no record and works on a settings block alone.
 */
#include "zuEngineTuneMgr.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuEngineTuneMgr_Create(zuEngineTuneMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuEngineTuneMgr));
  // *slot is still untouched here, so a failed allocation leaves it as it was.
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuEngineTuneMgr));
  *slot = static_cast<zuEngineTuneMgr*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_Release(zuEngineTuneMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuEngineTuneMgr_Clear(*slot);
  void* record = *slot;
  // zuMemFree takes the address of a void pointer, hence the untyped copy; the caller's slot is
  // cleared separately.
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->tuneWords[0] = 1;  // property 604
  s->tuneWords[1] = 0;  // property 600
  s->tuneWords[2] = 0;  // property 602
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_SetVideoFormat(zuEngineTuneMgr* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_Clear(zuEngineTuneMgr* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_Process(zuEngineTuneMgr* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
