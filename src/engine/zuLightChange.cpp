/*
 * Manages the lifetime of a light-change record and gives access by property id to the settings
 * that belong to it. Those settings live in the caller's zuInputData, not in the record, so
 * defaults and property calls work without a record. One table maps ids to fields and serves both
 * the set and the get path.
 */
#include "zuLightChange.h"

#include <cstddef>
#include <cstring>

#include "zuAllData.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuLightChange_Create(zuLightChange** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuLightChange));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // A new record has no block bound until zuLightChange_SetVideoFormat stores one. The slot's old
  // value is overwritten unread, so release a filled slot first or its record leaks.
  std::memset(record, 0, sizeof(zuLightChange));
  *slot = static_cast<zuLightChange*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_Release(zuLightChange** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuLightChange_Clear(*slot);
  // zuMemFree takes the address of a void pointer, hence the local copy; the caller's slot is
  // cleared separately, which makes a repeated release return OK.
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->lightChangeDetectorEnabled = 1;
  s->lightChangeSensitivity = 60;
  s->cameraCheckLightsoffReq = 1;
  s->cameraCheckLightsonReq = 1;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_SetVideoFormat(zuLightChange* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // Borrowed pointer: release frees the record but not this block.
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_Clear(zuLightChange* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuLightChange_Process(zuLightChange* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

namespace {

// A row added here becomes both settable and readable. Id 210 alone uses the float-to-int cell
// kind.
const zuCellField kProperties[] = {
    {131, kZuCellInt, offsetof(zuInputData, cameraCheckLightsoffReq)},
    {132, kZuCellInt, offsetof(zuInputData, cameraCheckLightsonReq)},
    {210, kZuCellFloatToInt, offsetof(zuInputData, lightChangeSensitivity)},
    {212, kZuCellInt, offsetof(zuInputData, lightChangeDetectorEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuLightChange_SetProperty(zuInputData* settings, int id, const void* cell,
                                         void* unused) {
  (void)unused;
  if (settings == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settings, id, cell);
}

zuEngineResult zuLightChange_GetProperty(const zuInputData* settings, int id, void* cell,
                                         int zero) {
  (void)zero;
  if (settings == nullptr) return ZU_RESULT_NULL;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settings, id, cell);
}

zuEngineResult zuLightChange_IsChanged(zuLightChange* module, int* changed) {
  if (module == nullptr || changed == nullptr) return ZU_RESULT_NULL;
  *changed = 0;
  return ZU_RESULT_OK;
}
