#include "zuQueueDetector.h"

#include <cstddef>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuQueueDetector_Create(zuQueueDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuQueueDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuQueueDetector));
  *slot = static_cast<zuQueueDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuQueueDetector_Release(zuQueueDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuQueueDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  std::memset(s->queueBlock, 0, sizeof(s->queueBlock));
  return ZU_RESULT_OK;
}

zuEngineResult zuQueueDetector_SetVideoFormat(zuQueueDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuQueueDetector_Process(zuQueueDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {1801, kZuCellInt, offsetof(zuQueueDetector, enabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuQueueDetector_SetProperty(zuQueueDetector* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, module, id, cell);
}

zuEngineResult zuQueueDetector_GetProperty(zuQueueDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, module, id, cell);
}

namespace {

const zuZoneFamily kZones = {1802, 1803, offsetof(zuInputData, queueZones), sizeof(iQueueDetectorData), nullptr, 1, nullptr};

}  // namespace

zuEngineResult zuQueueDetector_CollectionProperty_GetElement(zuQueueDetector* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuQueueDetector_CollectionProperty_SetElement(zuQueueDetector* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, nullptr, id, key, element);
}

zuEngineResult zuQueueDetector_CollectionProperty_GetKeys(zuQueueDetector* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuQueueDetector_CollectionProperty_DeleteKey(zuQueueDetector* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, nullptr, id, key);
}

zuEngineResult zuQueueDetector_CollectionProperty_ClearKeys(zuQueueDetector* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, nullptr, id);
}

zuEngineResult zuQueueDetector_CollectionProperty_GetSize(zuQueueDetector* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}
