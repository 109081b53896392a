#include "ObjectDetection/zuObjectDescriptor.h"

#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuObjectDescriptor_Create(zuObjectDescriptor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuObjectDescriptor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuObjectDescriptor));
  *slot = static_cast<zuObjectDescriptor*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectDescriptor_Release(zuObjectDescriptor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuObjectDescriptor_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectDescriptor_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop525 = 0;
  s->descriptorWords[0] = 0;
  s->descriptorWords[1] = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectDescriptor_SetVideoFormat(zuObjectDescriptor* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectDescriptor_Clear(zuObjectDescriptor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectDescriptor_Process(zuObjectDescriptor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}
