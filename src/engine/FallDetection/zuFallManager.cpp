/*
 * Runs one of two owned detectors per frame, as the method setting selects, and then turns the
 * poses left on the tracked objects into events. Settings are not kept here: they live in the
 * instance's input data, reached through a pointer that stays null until the video format is set,
 * so that call has to come before processing and property access. Setting the format also drops
 * old detector state and prepares the chosen detector, which is why property changes that affect
 * the choice go through it again.
 */
#include "FallDetection/zuFallManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FallDetection/zuFallDetector.h"
#include "FallDetection/zuFallSpeedDetector.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuEventManager.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"

namespace {


// Event codes of the poses.
enum { kEventFall = 0, kEventFallen = 1, kEventAbnormal = 14, kEventRunning = 17 };

// Maps a property id to its cell type and its field's offset in the settings block. Set and get
// both search this table, so a new row exposes a field to both; range checks and re-initialisation
// are coded separately in the setter.
const zuCellField kProperties[] = {
    {1100, kZuCellInt, offsetof(zuInputData, fallDetectorEnabled)},
    {1101, kZuCellFloatToInt, offsetof(zuInputData, prop1101)},
    {1102, kZuCellFloat, offsetof(zuInputData, fallDetectorMinDurTime)},
    {1103, kZuCellFloatToInt, offsetof(zuInputData, prop1103)},
    {1104, kZuCellFloatToInt, offsetof(zuInputData, prop1104)},
    {1114, kZuCellInt, offsetof(zuInputData, fallDetectorAbnormalEnabled)},
    {1115, kZuCellInt, offsetof(zuInputData, fallDetectorRunningEnabled)},
    {1117, kZuCellFloat, offsetof(zuInputData, fallDetectorRunningSpeedThr)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuFallManager* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

// The box-shape and speed methods judge only side views with a normal field of view while
// abnormal-motion detection is on.
bool simpleMethodsBlocked(const zuInputData* s) {
  // With abnormal-motion detection off nothing is blocked. With it on, view 2 with field of view 0
  // passes, while view 2 with field of view 1, or view 0, is blocked.
  return s->fallDetectorAbnormalEnabled != 0 &&
         !(s->cameraView == 2 && s->cameraFieldOfView == 0);
}

}  // namespace

zuEngineResult zuFallManager_Create(zuFallManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuFallManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroing leaves allData null, which later calls read as not yet bound.
  std::memset(record, 0, sizeof(zuFallManager));
  zuFallManager* m = static_cast<zuFallManager*>(record);
  zuFallDetector_Create(&m->imageDetector);
  zuFallSpeedDetector_Create(&m->speedDetector);
  *slot = m;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallManager_Release(zuFallManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuFallManager* m = *slot;
  zuFallManager_Clear(m);
  zuFallDetector_Release(&m->imageDetector);
  zuFallSpeedDetector_Release(&m->speedDetector);
  // The free function takes the address of a void pointer, so the typed pointer is copied into one
  // first.
  void* record = m;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->fallDetectorEnabled = 0;
  s->prop1101 = 2;
  s->prop1103 = 0;
  return zuFallDetector_SetDefaults(s);
}

zuEngineResult zuFallManager_SetVideoFormat(zuFallManager* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // Both detectors are reset before the enabled check, so switching the module off or changing the
  // method leaves no records of the earlier run.
  if (module->imageDetector != nullptr) zuFallDetector_Reset(module->imageDetector);
  if (module->speedDetector != nullptr) zuFallSpeedDetector_Reset(module->speedDetector);
  // Bound even when detection is disabled, because the property setter needs the settings to
  // switch it on later.
  module->allData = allData;
  const zuInputData* s = allData->inputData;
  if (s == nullptr || s->fallDetectorEnabled == 0) return ZU_RESULT_OK;
  if (s->prop1101 == 1) {
    if (module->speedDetector == nullptr) return ZU_RESULT_NULL;
    return zuFallSpeedDetector_Init(module->speedDetector, allData);
  }
  // Methods 0 and 2 share the image detector and differ only in the function called per frame.
  if (s->prop1101 == 0 || s->prop1101 == 2) {
    if (module->imageDetector == nullptr) return ZU_RESULT_NULL;
    return zuFallDetector_Init(module->imageDetector, allData);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuFallManager_Clear(zuFallManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (module->imageDetector != nullptr) zuFallDetector_Reset(module->imageDetector);
  if (module->speedDetector != nullptr) zuFallSpeedDetector_Reset(module->speedDetector);
  return ZU_RESULT_OK;
}

namespace {

constexpr const char* kStageName = "zuFallManager_Process";

zuEngineResult process(zuFallManager* module) {
  const zuInputData* s = settingsOf(module);
  if (s == nullptr) return ZU_RESULT_NULL;
  if (s->fallDetectorEnabled == 0 || !zuCommonStorage_IsSceneModelReady(module->allData))
    return ZU_RESULT_OK;
  zuEngineResult r = ZU_RESULT_OK;
  switch (s->prop1101) {
    case 1:
      // Returns instead of breaking, so poses set earlier raise no events while the method is
      // blocked.
      if (simpleMethodsBlocked(s)) return ZU_RESULT_OK;
      r = zuFallSpeedDetector_Process(module->speedDetector);
      break;
    case 0:
      if (simpleMethodsBlocked(s)) return ZU_RESULT_OK;
      r = module->imageDetector != nullptr ? zuFallDetector_ProcessBoxShape(module->imageDetector)
                                           : ZU_RESULT_NULL;
      break;
    case 2:
      r = zuFallDetector_Process(module->imageDetector);
      break;
    // An unknown method leaves r at OK, so the event step still runs on the poses as they stand.
    default:
      break;
  }
  if (r != ZU_RESULT_OK) return r;
  return zuFallManager_ProcessEvents(module);
}

zuEngineResult processEvents(zuFallManager* module) {
  const zuInputData* s = module->allData->inputData;
  const zuCommonData* c = module->allData->commonData;
  if (s == nullptr || c == nullptr) return ZU_RESULT_NULL;
  if (s->fallDetectorEnabled == 0 || c->objectList == nullptr) return ZU_RESULT_OK;
  int count = 0;
  zuObjectList_GetCount(c->objectList, &count);
  // One state event per qualifying object is raised on every call while its pose lasts; poses 0
  // and 1 raise none. The confidence test is negated so that NaN is rejected too.
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK) continue;
    // A suspect or doubtful object is not judged, and its old pose raises nothing either.
    if ((o->flags & kZuObjectConfirmed) == 0 || o->suspect == 1 ||
        !(o->confidence >= kZuFallMinConfidence))
      continue;
    zuEvent e{};
    e.id1 = o->id;
    e.id2 = -1;
    e.id3 = -1;
    e.isState = 1;
    if (o->pose == 2)
      e.type = kEventFall;
    else if (o->pose == 3)
      e.type = kEventFallen;
    else if (o->pose == 4 && s->fallDetectorAbnormalEnabled != 0)
      e.type = kEventAbnormal;
    else if (o->pose == 5 && s->fallDetectorRunningEnabled != 0)
      e.type = kEventRunning;
    else
      continue;
    zuEventManager_AddEvent(module->allData, e);
  }
  return ZU_RESULT_OK;
}

}  // namespace

zuEngineResult zuFallManager_Process(zuFallManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  zuDbgTrace_Enter(kStageName, 2);
  // The work sits in a separate function so that its early returns still reach the matching trace
  // leave.
  const zuEngineResult r = process(module);
  zuDbgTrace_Leave(kStageName, 2, r);
  return r;
}

zuEngineResult zuFallManager_ProcessEvents(zuFallManager* module) {
  if (module == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  zuDbgTrace_Enter(kStageName, 2);
  const zuEngineResult r = processEvents(module);
  zuDbgTrace_Leave(kStageName, 2, r);
  return r;
}

zuEngineResult zuFallManager_SetProperty(zuFallManager* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (cell == nullptr) return ZU_RESULT_FAIL;
  // The id is checked before the settings, so an unknown id gives the same answer on an unbound
  // module.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  zuInputData* s = settingsOf(module);
  if (s == nullptr) return ZU_RESULT_NULL;
  // Checked before the write so a refused value leaves the field unchanged: -0.5 is refused, 0 is
  // accepted. NaN passes this comparison and is left to the cell setter.
  if (id == 1102) {
    float v = 0.0f;
    std::memcpy(&v, cell, sizeof(v));
    if (v < 0.0f) return ZU_RESULT_BAD_ARG;
  }
  const zuEngineResult r = zuPropertyCell_SetIn(kProperties, kPropertyCount, s, id, cell);
  if (r != ZU_RESULT_OK) return r;
  // Runs after the write because the re-initialisation reads the new settings. For example,
  // writing 1.0 to 1101 while enabled resets both detectors and initialises the speed detector;
  // while disabled it is only stored. Writing 1100 discards the fall records even if the value is
  // unchanged. The result returned is that of the write.
  if (id == 1100 || (id == 1101 && s->fallDetectorEnabled != 0))
    zuFallManager_SetVideoFormat(module, module->allData);
  return ZU_RESULT_OK;
}

zuEngineResult zuFallManager_GetProperty(zuFallManager* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (cell == nullptr) return ZU_RESULT_FAIL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}
