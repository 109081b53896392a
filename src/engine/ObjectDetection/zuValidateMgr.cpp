#include "ObjectDetection/zuValidateMgr.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuValidateMgr_Create(zuValidateMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuValidateMgr));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuValidateMgr));
  *slot = static_cast<zuValidateMgr*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_Release(zuValidateMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuValidateMgr_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->objOtherWidthMin = 10.0f;
  s->objOtherWidthMax = 100.0f;
  s->objOtherHeightMin = 10.0f;
  s->objOtherHeightMax = 100.0f;
  s->prop475 = 0.1f;
  s->prop403 = 1;
  s->prop429 = 1;
  s->prop430 = 0;
  s->prop431 = 30;
  s->prop432 = 15;
  s->prop479 = 1;
  s->prop480 = 1;
  s->prop481 = 1;
  s->prop482 = 1;
  s->prop483 = 0.45f;
  s->prop484 = 0.15f;
  s->prop433 = 0;
  s->prop434 = 35;
  s->prop435 = 20;
  s->prop477 = 0;
  s->prop436 = 0;
  s->prop465 = 1;
  s->prop439 = 0;
  s->prop440 = 0.1f;
  s->prop441 = 10.0f;
  s->prop443 = 0;
  s->prop444 = 0;
  s->prop442 = 0;
  s->prop404 = 0.6f;
  s->prop405 = 1;
  s->prop406 = 6;
  s->prop407 = 13;
  s->prop408 = 0.2f;
  s->minSizeEpsilon = 0.001f;
  s->prop445 = 0;
  s->prop450 = 100.0f;
  s->prop446[0] = '\0';
  s->prop447 = 0;
  s->prop448 = 0;
  s->prop449 = 90;
  s->prop451 = 0;
  s->prop452 = 1.0f;
  s->prop453 = 100.0f;
  s->prop454 = 0;
  s->prop455 = 0;
  s->prop462 = 0;
  s->prop463 = 0;
  s->prop464 = 0;
  s->objValidByObjClass = 0;
  s->prop437 = 0;
  s->prop438 = 0.001f;
  s->prop470 = 0;
  s->prop471 = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_SetVideoFormat(zuValidateMgr* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_Clear(zuValidateMgr* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuValidateMgr_SetPathString(zuValidateMgr* module, const char* text) {
  if (module == nullptr || module->allData == nullptr || module->allData->inputData == nullptr)
    return ZU_RESULT_NULL;
  char* path = module->allData->inputData->prop446;
  constexpr size_t kCapacity = sizeof(module->allData->inputData->prop446);
  if (text == nullptr || text[0] == '\0') {
    std::memset(path, 0, kCapacity);
    return ZU_RESULT_OK;
  }
  const size_t length = strnlen(text, kCapacity);
  if (length >= kCapacity) return ZU_RESULT_BAD_ARG;
  std::memset(path, 0, kCapacity);
  std::memcpy(path, text, length);
  return ZU_RESULT_OK;
}
