#include "Trackers/zuTrackerManager.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuTrackerManager_Create(zuTrackerManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuTrackerManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuTrackerManager));
  *slot = static_cast<zuTrackerManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_Release(zuTrackerManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuTrackerManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop511 = 1;
  s->prop400 = 0.5f;
  s->objDoubtMsec = 150;
  s->prop506 = 2500.0f;
  s->prop513 = 250.0f;
  s->prop504 = 0.5f;
  s->prop501 = 1.0f;
  s->prop502 = 1.0f;
  s->prop500 = 1.0f;
  s->prop516 = 0;
  s->prop508 = 1;
  s->prop509 = 0;
  s->prop510 = 0;
  s->prop512 = 1;
  s->trackerType = 1;
  s->prop519 = 0;
  s->prop520 = 0;
  s->prop521 = 0;
  s->trkEnteredExitedEnabled = 1;
  s->prop522 = 0;
  s->prop526 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_SetVideoFormat(zuTrackerManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_Clear(zuTrackerManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_Process(zuTrackerManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuTrackerManager_ProcessEvents(zuTrackerManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
