#include "FallDetection/zuFallManager.h"

#include <cstring>

#include "zuAllData.h"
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
