/*
 * Manages the lifetime of a small record that holds one pointer to the instance data, and gives
 * access by numeric id to settings stored outside that record. Property calls look the id up in a
 * table, then follow the bound pointer to the zuInputData block and read or write the field there.
 * A record therefore has to be created and then bound with zuCTDManager_SetVideoFormat before its
 * properties can be reached.
 */
#include "zuCTDManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zuAllData.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuCTDManager_Create(zuCTDManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuCTDManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroing leaves allData null, the state settingsOf reads as not yet bound.
  std::memset(record, 0, sizeof(zuCTDManager));
  *slot = static_cast<zuCTDManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_Release(zuCTDManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuCTDManager_Clear(*slot);
  // zuMemFree takes the address of a void pointer, so it gets a local copy and *slot is cleared
  // separately. A second release then finds null and returns OK.
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->cameraCheckEnabled = 0;
  s->cameraCheckSensitivity = 50;
  s->prop130 = 1;
  s->prop133 = 1;
  s->cameraCheckScenechangeReq = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_SetVideoFormat(zuCTDManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // The pointer is borrowed: releasing the module does not free the instance data.
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_Clear(zuCTDManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuCTDManager_Process(zuCTDManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

// Ties each id to a cell kind and a byte offset in zuInputData. Ids 131 and 132 have no row, so
// they are refused as not supported.
const zuCellField kProperties[] = {
    {128, kZuCellInt, offsetof(zuInputData, cameraCheckEnabled)},
    {129, kZuCellFloatToInt, offsetof(zuInputData, cameraCheckSensitivity)},
    {130, kZuCellFloatToInt, offsetof(zuInputData, prop130)},
    {133, kZuCellFloatToInt, offsetof(zuInputData, prop133)},
    {134, kZuCellInt, offsetof(zuInputData, cameraCheckScenechangeReq)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

// Needs a non-null module, which both callers check first.
zuInputData* settingsOf(const zuCTDManager* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuCTDManager_SetProperty(zuCTDManager* module, int id, const void* cell,
                                        void* unused) {
  (void)unused;
  if (module == nullptr) return ZU_RESULT_NULL;
  // Checking the id first means an unknown one is reported as not supported even while the module
  // is unbound.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuCTDManager_GetProperty(zuCTDManager* module, int id, void* cell, int zero) {
  (void)zero;
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuCTDManager_IsTampered(zuCTDManager* module, int* tampered) {
  if (module == nullptr || tampered == nullptr) return ZU_RESULT_NULL;
  *tampered = 0;
  return ZU_RESULT_OK;
}
