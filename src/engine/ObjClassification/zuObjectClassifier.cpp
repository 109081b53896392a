/*
 * Wraps one zuObjectClassifierHOG in a small record and steers it from settings that live in
 * zuInputData, not in the record. A new record has no data block; SetVideoFormat must bind one
 * before properties can be stored or Process does any work. That pointer is kept, and later calls
 * reach the settings through it. SetProperty finds an id in a table of field offsets, checks and
 * stores the value, then rebuilds the classifier, or one network of it, for the ids that need it.
 */
#include "ObjClassification/zuObjectClassifier.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ObjClassification/zuObjectClassifierHOG.h"
#include "zuAllData.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuObjectClassifier_Create(zuObjectClassifier** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuObjectClassifier));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // The zeroed allData pointer is what marks the module as not yet bound.
  std::memset(record, 0, sizeof(zuObjectClassifier));
  auto* module = static_cast<zuObjectClassifier*>(record);
  const zuEngineResult r = zuObjectClassifierHOG_Create(&module->classifier);
  if (r != ZU_RESULT_OK) {
    // *slot has not been written yet, so after a failure the caller's slot still holds what it
    // held before.
    zuMemFree(&record);
    return r;
  }
  *slot = module;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_Release(zuObjectClassifier** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuObjectClassifier_Clear(*slot);
  zuObjectClassifierHOG_Release(&(*slot)->classifier);
  // zuMemFree takes the address of a void pointer, so it gets a local copy and the typed slot is
  // cleared separately.
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  // With this default Process skips the classifier until property 1401 is set to a non-zero value.
  // These are plain stores: nothing is re-initialised here.
  s->objClassEnabled = 0;
  s->objClassMask = 0;
  s->objClassDetectorsPerSample = 2;
  s->objClassSamplingPeriod = 1;
  s->objClassContinuousEnabled = 0;
  s->objClassAreaExpansionPerc = 130;
  s->objClassCpuQuota = 2147483;
  s->objClassDecisionConfidence = 0.9f;
  s->prop1416 = 0;
  s->prop1417 = 2.0f;
  s->prop1418 = 1.2f;
  s->prop1419 = 3.0f;
  s->prop1420 = 2.5f;
  s->prop1423 = 16;
  s->prop1424 = 0;
  s->prop1426 = 3;
  s->prop1429 = 1;
  // This value and the 50 below lie inside the ranges that inPoolRange accepts for 1427 and 1428.
  s->prop1427 = 1;
  s->prop1428 = 50;
  s->objClassQualityProfile = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_SetVideoFormat(zuObjectClassifier* module, zuAllData* allData) {
  if (module == nullptr || module->classifier == nullptr || allData == nullptr)
    return ZU_RESULT_NULL;
  // Binding comes before initialisation, so a module whose Init fails is still bound: its
  // properties stay reachable and Reinitialise can try again.
  module->allData = allData;
  zuObjectClassifierHOG_Clear(module->classifier);
  return zuObjectClassifierHOG_Init(module->classifier, allData);
}

zuEngineResult zuObjectClassifier_Clear(zuObjectClassifier* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (module->classifier != nullptr) zuObjectClassifierHOG_Clear(module->classifier);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_Process(zuObjectClassifier* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The switch is read from the live settings on each call, so no copy of it has to be kept in
  // step.
  const zuInputData* s = module->allData != nullptr ? module->allData->inputData : nullptr;
  if (s != nullptr && s->objClassEnabled != 0 && module->classifier != nullptr)
    zuObjectClassifierHOG_Process(module->classifier);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectClassifier_Reinitialise(zuObjectClassifier* module) {
  if (module == nullptr || module->allData == nullptr || module->allData->inputData == nullptr)
    return ZU_RESULT_NULL;
  const zuEngineResult r = zuObjectClassifier_SetVideoFormat(module, module->allData);
  const zuInputData* s = module->allData->inputData;
  const bool knownProfile = s->objClassQualityProfile >= 0 && s->objClassQualityProfile <= 3;
  // With classification off, profile 2 and an unloadable network give 1, but profile 7 still gives
  // -6. SetProperty stores 1411 without a range check of its own, so this is where a bad profile
  // shows.
  if (r == ZU_RESULT_NOT_SUPPORTED && knownProfile && s->objClassEnabled == 0) return ZU_RESULT_OK;
  return r;
}

const char* zuObjectClassifier_GetLastError(const zuObjectClassifier* module) {
  return module != nullptr ? zuObjectClassifierHOG_GetLastError(module->classifier) : "";
}

namespace {

// Each row gives the id, how the cell is converted and where the field lies. A new property needs
// a row here, and a case in SetProperty too if its change must rebuild something.
const zuCellField kProperties[] = {
    {1401, kZuCellInt, offsetof(zuInputData, objClassEnabled)},
    {1406, kZuCellInt, offsetof(zuInputData, objClassMask)},
    {1407, kZuCellInt, offsetof(zuInputData, objClassDetectorsPerSample)},
    {1408, kZuCellInt, offsetof(zuInputData, objClassSamplingPeriod)},
    {1409, kZuCellInt, offsetof(zuInputData, objClassContinuousEnabled)},
    {1410, kZuCellInt, offsetof(zuInputData, objClassAreaExpansionPerc)},
    {1411, kZuCellInt, offsetof(zuInputData, objClassQualityProfile)},
    {1412, kZuCellFloatToInt, offsetof(zuInputData, objClassCpuQuota)},
    {1413, kZuCellFloat, offsetof(zuInputData, objClassDecisionConfidence)},
    {1416, kZuCellFloatToInt, offsetof(zuInputData, prop1416)},
    {1417, kZuCellFloat, offsetof(zuInputData, prop1417)},
    {1418, kZuCellFloat, offsetof(zuInputData, prop1418)},
    {1419, kZuCellFloat, offsetof(zuInputData, prop1419)},
    {1420, kZuCellFloat, offsetof(zuInputData, prop1420)},
    {1423, kZuCellFloatToInt, offsetof(zuInputData, prop1423)},
    {1424, kZuCellFloatToInt, offsetof(zuInputData, prop1424)},
    {1426, kZuCellFloatToInt, offsetof(zuInputData, prop1426)},
    {1427, kZuCellInt, offsetof(zuInputData, prop1427)},
    {1428, kZuCellFloatToInt, offsetof(zuInputData, prop1428)},
    {1429, kZuCellFloatToInt, offsetof(zuInputData, prop1429)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuObjectClassifier* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

// The worker count (1427) and the job queue capacity (1428) take only what the worker pool can
// run with; the field of any other id has no range here.
bool inPoolRange(int id, int32_t value) {
  if (id == 1427) return value >= 0 && value <= 8;
  if (id == 1428) return value >= 1 && value <= 1000;
  return true;
}

}  // namespace

zuEngineResult zuObjectClassifier_SetProperty(zuObjectClassifier* module, int id,
                                              const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is looked up before the binding is tested, so an unknown id gives -6 even on an unbound
  // module.
  const zuCellField* field = zuPropertyCell_Find(kProperties, kPropertyCount, id);
  if (field == nullptr) return ZU_RESULT_NOT_SUPPORTED;
  zuInputData* s = settingsOf(module);
  if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  // This drops the reason left by an earlier call, even when the new value is then rejected.
  if (module->classifier != nullptr) module->classifier->lastError[0] = '\0';
  if (id == 1427 || id == 1428 || id == 1411) {
    // The cell is first converted into a local, so a value out of range is refused before the
    // field changes: 1500 for 1428 returns -1 and the old capacity stays.
    int32_t value = 0;
    const zuEngineResult r = zuPropertyCell_Set(&value, field->kind, cell);
    if (r != ZU_RESULT_OK) return r;
    if (!inPoolRange(id, value)) return ZU_RESULT_BAD_ARG;
    // The same profile keeps the running workers.
    if (id == 1411 && value == s->objClassQualityProfile) return ZU_RESULT_OK;
  }
  if (id == 1416) {
    // An on/off switch: any non-zero value turns it on.
    float value;
    // The test is made on the float itself, so 0.3 turns the switch on; NaN and infinity are
    // refused. This id returns here and does not reach the table's store.
    std::memcpy(&value, cell, sizeof value);
    if (!std::isfinite(value)) return ZU_RESULT_BAD_ARG;
    s->prop1416 = value != 0.0f ? 1 : 0;
    return ZU_RESULT_OK;
  }
  // The value is stored before any rebuild, because the rebuild reads it from the settings. It
  // stays stored when the rebuild fails.
  const zuEngineResult stored = zuPropertyCell_SetIn(kProperties, kPropertyCount, s, id, cell);
  if (stored != ZU_RESULT_OK) return stored;
  switch (id) {
    case 1401:
    case 1411:
    case 1427:
    case 1428:
      return zuObjectClassifier_Reinitialise(module);
    // Whatever code the network's set-up fails with is reduced to 0 here.
    case 1426:
      return zuObjectClassifierHOG_InitDiffClassifier(module->classifier) == ZU_RESULT_OK
                 ? ZU_RESULT_OK
                 : ZU_RESULT_FAIL;
    default:
      return ZU_RESULT_OK;
  }
}

zuEngineResult zuObjectClassifier_GetProperty(zuObjectClassifier* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  // An unbound module passes a null settings block on, and the helper's result is returned as it
  // is.
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}
