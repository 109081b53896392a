#include "zuCounterManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuCounterManager_Create(zuCounterManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuCounterManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuCounterManager));
  *slot = static_cast<zuCounterManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_Release(zuCounterManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuCounterManager_Clear(*slot);
  zuZoneProperty_ReleaseResults(&(*slot)->results);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->counterEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_SetVideoFormat(zuCounterManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_Clear(zuCounterManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuCounterManager_Process(zuCounterManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {1332, kZuCellInt, offsetof(zuInputData, counterEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuCounterManager* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuCounterManager_SetProperty(zuCounterManager* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuCounterManager_GetProperty(zuCounterManager* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

// A line's end points lie within the frame (at most 100 percent), its in-direction is not zero,
// and an area-based line knows its camera height.
bool acceptCounterLine(const zuCollection*, int, const void* record) {
  const iCounterLine* line = static_cast<const iCounterLine*>(record);
  if (line->m_i_x1 > 100 || line->m_i_y1 > 100 || line->m_i_x2 > 100 || line->m_i_y2 > 100)
    return false;
  if (line->m_i_directionInX == 0 && line->m_i_directionInY == 0) return false;
  return line->m_i_enableAreaBased == 0 || line->m_i_cameraHeight >= 1;
}

const zuZoneFamily kZones = {1310, 1311, offsetof(zuInputData, counterLines), sizeof(iCounterLineData), acceptCounterLine, 0, nullptr};

}  // namespace

zuEngineResult zuCounterManager_CollectionProperty_GetElement(zuCounterManager* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, &module->results, id, key, element);
}

zuEngineResult zuCounterManager_CollectionProperty_SetElement(zuCounterManager* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, &module->results, id, key, element);
}

zuEngineResult zuCounterManager_CollectionProperty_GetKeys(zuCounterManager* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, &module->results, id, keys, capacity, count);
}

zuEngineResult zuCounterManager_CollectionProperty_DeleteKey(zuCounterManager* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, &module->results, id, key);
}

zuEngineResult zuCounterManager_CollectionProperty_ClearKeys(zuCounterManager* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, &module->results, id);
}

zuEngineResult zuCounterManager_CollectionProperty_GetSize(zuCounterManager* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, &module->results, id, size);
}
