#include "zuServiceMonitor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CommonClasses/zuCollection.h"
#include "zuAllData.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuPropertyCell.h"
#include "zuPropertyValues.h"
#include "zuZoneProperty.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuServiceMonitor_Create(zuServiceMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuServiceMonitor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuServiceMonitor));
  *slot = static_cast<zuServiceMonitor*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_Release(zuServiceMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuServiceMonitor_Clear(*slot);
  zuZoneProperty_ReleaseResults(&(*slot)->results);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->serviceMonitorEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_SetVideoFormat(zuServiceMonitor* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_Clear(zuServiceMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_Process(zuServiceMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

const zuCellField kProperties[] = {
    {2400, kZuCellInt, offsetof(zuInputData, serviceMonitorEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuServiceMonitor* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuServiceMonitor_SetProperty(zuServiceMonitor* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuServiceMonitor_GetProperty(zuServiceMonitor* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 2400) {
    const zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    const int32_t enabled = s->serviceMonitorEnabled != 0 ? 1 : 0;
    std::memcpy(cell, &enabled, sizeof(enabled));
    return ZU_RESULT_OK;
  }
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

namespace {

// A service zone needs a mask.
bool acceptServiceZone(const zuCollection*, int, const void* record) {
  const iImage& mask = static_cast<const iServiceMonitor*>(record)->m_u_serviceZoneMask;
  return mask.data != nullptr && mask.width > 0 && mask.height > 0 && mask.size > 0;
}

const zuZoneFamily kZones = {2401, 2402, offsetof(zuInputData, serviceZones), sizeof(iServiceMonitorData), acceptServiceZone, -1, nullptr};

}  // namespace

zuEngineResult zuServiceMonitor_CollectionProperty_GetElement(zuServiceMonitor* module, int id, int key, void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetElement(&kZones, module->allData, &module->results, id, key, element);
}

zuEngineResult zuServiceMonitor_CollectionProperty_SetElement(zuServiceMonitor* module, int id, int key,
                                                const void* element) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // A restored average service time must have a JSON form, like every stored float.
  if (id == 2402 && element != nullptr &&
      !zuPropertyValues_IsStorable(ZU_VALUE_TYPE_SERVICE_MONITOR_DATA, element))
    return ZU_RESULT_BAD_ARG;
  return zuZoneProperty_SetElement(&kZones, module->allData, &module->results, id, key, element);
}

zuEngineResult zuServiceMonitor_CollectionProperty_GetKeys(zuServiceMonitor* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, &module->results, id, keys, capacity, count);
}

zuEngineResult zuServiceMonitor_CollectionProperty_DeleteKey(zuServiceMonitor* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_DeleteKey(&kZones, module->allData, &module->results, id, key);
}

zuEngineResult zuServiceMonitor_CollectionProperty_ClearKeys(zuServiceMonitor* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_ClearKeys(&kZones, module->allData, &module->results, id);
}

zuEngineResult zuServiceMonitor_CollectionProperty_GetSize(zuServiceMonitor* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, &module->results, id, size);
}
