#include "zuAdMonitor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuAdMonitor_Create(zuAdMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuAdMonitor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuAdMonitor));
  *slot = static_cast<zuAdMonitor*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_Release(zuAdMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuAdMonitor_Clear(*slot);
  zuZoneProperty_ReleaseResults(&(*slot)->results);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->adMonitorEnabled = 0;
  s->adMonitorType = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_SetVideoFormat(zuAdMonitor* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_Clear(zuAdMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_Process(zuAdMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {1700, kZuCellInt, offsetof(zuInputData, adMonitorEnabled)},
    {1706, kZuCellInt, offsetof(zuInputData, adMonitorType)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuAdMonitor* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuAdMonitor_SetProperty(zuAdMonitor* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuAdMonitor_GetProperty(zuAdMonitor* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

// A restored ad-monitor result takes the three counters only.
void mergeAdCounters(const void* record, void* stored) {
  const iAdMonitorData* in = static_cast<const iAdMonitorData*>(record);
  iAdMonitorData* out = static_cast<iAdMonitorData*>(stored);
  out->m_i_objCounter = in->m_i_objCounter;
  out->m_i_objCounterDwell = in->m_i_objCounterDwell;
  out->m_i_objCounterDwellLong = in->m_i_objCounterDwellLong;
}

const zuZoneFamily kZones = {1701, 1702, offsetof(zuInputData, adZones), sizeof(iAdMonitorData), nullptr, -1, mergeAdCounters};

}  // namespace

zuEngineResult zuAdMonitor_CollectionProperty_GetElement(zuAdMonitor* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, &module->results, id, key, element);
}

zuEngineResult zuAdMonitor_CollectionProperty_SetElement(zuAdMonitor* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_SetElement(&kZones, module->allData, &module->results, id, key, element);
}

zuEngineResult zuAdMonitor_CollectionProperty_GetKeys(zuAdMonitor* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, &module->results, id, keys, capacity, count);
}

zuEngineResult zuAdMonitor_CollectionProperty_DeleteKey(zuAdMonitor* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, &module->results, id, key);
}

zuEngineResult zuAdMonitor_CollectionProperty_ClearKeys(zuAdMonitor* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, &module->results, id);
}

zuEngineResult zuAdMonitor_CollectionProperty_GetSize(zuAdMonitor* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, &module->results, id, size);
}
