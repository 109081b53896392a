// The engine instance: its module table and the fixed orders in which it creates, defaults,
// formats, clears and releases its modules.
#include "zuEngine.h"

#include <algorithm>
#include <cstring>

#include "FGExtractors/zuFGManager.h"
#include "FaceDetection/zuFaceDetector.h"
#include "FallDetection/zuFallManager.h"
#include "HeatMap/zuHeatMapManager.h"
#include "ObjClassification/zuObjectClassifier.h"
#include "ObjectDetection/zuBlobManager.h"
#include "ObjectDetection/zuObjectDescriptor.h"
#include "ObjectDetection/zuObjectManager.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "Trackers/zuTrackerManager.h"
#include "zuActivityDetector.h"
#include "zuAdMonitor.h"
#include "zuCTDManager.h"
#include "zuEngineManager_Json.h"
#include "zuCommonStorage.h"
#include "zuCounterManager.h"
#include "zuCrowdDetector.h"
#include "zuEngineTuneMgr.h"
#include "zuEventManager.h"
#include "zuEventStatistics.h"
#include "zuImageEqualizer.h"
#include "zuIntrusionDetector.h"
#include "zuLeftDetector.h"
#include "zuLightChange.h"
#include "zuMotionDetection.h"
#include "zuPreProcessor.h"
#include "zuQueueDetector.h"
#include "zuServiceMonitor.h"
#include "zuShadow.h"
#include "zuSpeed.h"
#include "zuStatusCollector.h"
#include "zuWrongDirection.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// The module in a slot, typed.
template <typename M>
M* slotOf(const zuEngine* e, int slot) {
  // The cast is unchecked: M must be the type that was created into this slot. An empty slot comes
  // back as null.
  return static_cast<M*>(e->modules[slot]);
}

// Create and release go through a typed local so the slot itself stays a plain void*.
template <typename M>
void createInto(zuEngine* e, int slot, zuEngineResult (*create)(M**)) {
  // Starts null, so a create that fails without writing its output leaves the slot empty. The
  // result code is dropped here; zuEngine_IsComplete finds the empty slot later.
  M* module = nullptr;
  create(&module);
  e->modules[slot] = module;
}

// Hands the release function the address of a local and stores back what it leaves there, which is
// null for a release that clears its pointer, as zuCrowdDetector_Release does. An empty slot is
// passed on too, so the release functions have to accept one.
template <typename M>
void releaseSlot(zuEngine* e, int slot, zuEngineResult (*release)(M**)) {
  M* module = static_cast<M*>(e->modules[slot]);
  release(&module);
  e->modules[slot] = module;
}

// Drops the module's result, so one module that fails does not keep the following ones from being
// formatted.
template <typename M>
void formatSlot(zuEngine* e, int slot, zuEngineResult (*setVideoFormat)(M*, zuAllData*)) {
  setVideoFormat(slotOf<M>(e, slot), e->allData);
}

// Passes the slot's pointer on without a null test; the optional shadow slot is therefore tested
// by the caller.
template <typename M>
void clearSlot(zuEngine* e, int slot, zuEngineResult (*clear)(M*)) {
  clear(slotOf<M>(e, slot));
}

void releaseArray(zuDynArray** array) {
  if (*array != nullptr) zuDynArray_Release(array);
  *array = nullptr;
}

}  // namespace

// Builds the instance with its modules, still without a video format. Only a failure of the record
// or of the default settings is reported; the results of the other creates are ignored, so OK does
// not promise a full instance. zuEngine_IsComplete gives that answer.
zuEngineResult zuEngine_Create(zuEngine** handle) {
  if (handle == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuEngine));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Makes the module slots and the pointers null, so that whatever is not created later can be
  // told from what is.
  std::memset(record, 0, sizeof(zuEngine));
  zuEngine* e = static_cast<zuEngine*>(record);
  // Nothing but the record exists yet, so on failure it is the only thing to free.
  if (zuInputData_CreateBare(&e->defaults) != ZU_RESULT_OK) {
    zuMemFree(&record);
    return ZU_RESULT_NO_MEMORY;
  }

  zuAllData_Create(&e->allData);
  createInto(e, ZU_SLOT_PRE_PROCESSOR, zuPreProcessor_Create);
  createInto(e, ZU_SLOT_IMAGE_EQUALIZER, zuImageEqualizer_Create);
  createInto(e, ZU_SLOT_FG_MANAGER, zuFGManager_Create);
  createInto(e, ZU_SLOT_BLOB_MANAGER, zuBlobManager_Create);
  createInto(e, ZU_SLOT_OBJECT_MANAGER, zuObjectManager_Create);
  createInto(e, ZU_SLOT_TRACKER_MANAGER, zuTrackerManager_Create);
  createInto(e, ZU_SLOT_COUNTER_MANAGER, zuCounterManager_Create);
  createInto(e, ZU_SLOT_CTD_MANAGER, zuCTDManager_Create);
  createInto(e, ZU_SLOT_LIGHT_CHANGE, zuLightChange_Create);
  createInto(e, ZU_SLOT_INTRUSION_DETECTOR, zuIntrusionDetector_Create);
  createInto(e, ZU_SLOT_AD_MONITOR, zuAdMonitor_Create);
  createInto(e, ZU_SLOT_SERVICE_MONITOR, zuServiceMonitor_Create);
  createInto(e, ZU_SLOT_EVENT_STATISTICS, zuEventStatistics_Create);
  createInto(e, ZU_SLOT_FALL_MANAGER, zuFallManager_Create);
  createInto(e, ZU_SLOT_EVENT_MANAGER, zuEventManager_Create);
  createInto(e, ZU_SLOT_COMMON_STORAGE, zuCommonStorage_Create);
  createInto(e, ZU_SLOT_VALIDATE_MGR, zuValidateMgr_Create);
  createInto(e, ZU_SLOT_TUNE_MGR, zuEngineTuneMgr_Create);
  createInto(e, ZU_SLOT_MOTION_DETECTION, zuMotionDetection_Create);
  createInto(e, ZU_SLOT_ACTIVITY_DETECTOR, zuActivityDetector_Create);
  createInto(e, ZU_SLOT_STATUS_COLLECTOR, zuStatusCollector_Create);
  createInto(e, ZU_SLOT_HEAT_MAP_MANAGER, zuHeatMapManager_Create);
  createInto(e, ZU_SLOT_OBJECT_CLASSIFIER, zuObjectClassifier_Create);
  createInto(e, ZU_SLOT_OBJECT_DESCRIPTOR, zuObjectDescriptor_Create);
  createInto(e, ZU_SLOT_CROWD_DETECTOR, zuCrowdDetector_Create);
  createInto(e, ZU_SLOT_QUEUE_DETECTOR, zuQueueDetector_Create);
  createInto(e, ZU_SLOT_LEFT_DETECTOR, zuLeftDetector_Create);
  createInto(e, ZU_SLOT_WRONG_DIRECTION, zuWrongDirection_Create);
  createInto(e, ZU_SLOT_SPEED, zuSpeed_Create);
  createInto(e, ZU_SLOT_FACE_DETECTOR, zuFaceDetector_Create);
  zuDynArray_Create(&e->objectOutputArray, kZuObjectOutputSize, 10, 1);
  zuDynArray_Create(&e->eventOutputArray, kZuEventOutputSize, 10, 1);
  zuDynArray_Create(&e->recordArray20, 20, 10, 1);
  zuPropertyAccessors_Create(&e->propertyAccessors);
  // The one module an instance may lack: zuEngine_IsComplete skips its slot, and format and clear
  // test it for null.
  createInto(e, ZU_SLOT_SHADOW, zuShadow_Create);

  *handle = e;
  zuEngine_SetDefaults(e->defaults);
  // Comes after the defaults so that none of them can overwrite it. It changes this block only,
  // not the working settings in allData.
  e->defaults->videoScaleFactor = 0;
  return ZU_RESULT_OK;
}

// Makes up for the results that zuEngine_Create ignores: 1 only when the settings blocks, the
// shared data and the modules other than the shadow all exist. zuEngine_SetVideoFormat and
// zuEngine_ApplyPreset rely on it before they use those pointers unchecked.
int zuEngine_IsComplete(const zuEngine* e) {
  if (e == nullptr || e->defaults == nullptr || e->allData == nullptr ||
      e->allData->inputData == nullptr || e->allData->commonData == nullptr ||
      e->allData->outputData == nullptr)
    return 0;
  for (int slot = 0; slot < ZU_SLOT_COUNT; ++slot)
    if (slot != ZU_SLOT_SHADOW && e->modules[slot] == nullptr) return 0;
  return 1;
}

// Lets the modules write their defaults into one shared block, one after another. If two of them
// write the same field the later call wins, so moving a call can change a default. It serves both
// the instance's own defaults block and the working settings of allData.
zuEngineResult zuEngine_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  zuIntrusionDetector_SetDefaults(s);
  zuAllData_SetDefaults(s);
  zuPreProcessor_SetDefaults(s);
  zuImageEqualizer_SetDefaults(s);
  zuFGManager_SetDefaults(s);  // also the light-change detector's
  zuBlobManager_SetDefaults(s);
  zuObjectManager_SetDefaults(s);
  zuTrackerManager_SetDefaults(s);
  zuCounterManager_SetDefaults(s);
  zuFallManager_SetDefaults(s);
  zuValidateMgr_SetDefaults(s);
  zuEngineTuneMgr_SetDefaults(s);
  zuEventManager_SetDefaults(s);
  zuObjectClassifier_SetDefaults(s);
  zuObjectDescriptor_SetDefaults(s);
  zuCrowdDetector_SetDefaults(s);
  zuQueueDetector_SetDefaults(s);
  zuLeftDetector_SetDefaults(s);
  zuWrongDirection_SetDefaults(s);
  zuAdMonitor_SetDefaults(s);
  zuServiceMonitor_SetDefaults(s);
  zuEventStatistics_SetDefaults(s);
  zuCTDManager_SetDefaults(s);
  // The shadow module gives its defaults in a parameter record of its own, so they are copied into
  // the settings by hand. zuEngine_SetVideoFormat later passes the same two fields back to
  // zuShadow_Init. If the call fails, both fields keep what they had.
  zuShadowParams shadow{};
  if (zuShadow_SetDefaults(&shadow) == ZU_RESULT_OK) {
    s->prop121 = shadow.enabled;
    s->prop109 = shadow.margin;
  }
  zuMotionDetection_SetDefaults(s);
  zuSpeed_SetDefaults(s);
  zuActivityDetector_SetDefaults(s);
  zuHeatMapManager_SetDefaults(s);
  zuFaceDetector_SetDefaults(s);
  return ZU_RESULT_OK;
}

// Brings the whole instance to a new format: default settings first, then the shared data, then
// the modules, which are bound to that data. The module results are dropped, so the code returned
// comes from the completeness check, the shared data or the shadow module.
zuEngineResult zuEngine_SetVideoFormat(zuEngine* e, const int* keptScaleMode) {
  if (!zuEngine_IsComplete(e)) return ZU_RESULT_NULL;
  zuAllData* all = e->allData;
  // Puts the settings back to their defaults on every format, so values set earlier have to be set
  // again; the crowd detector, for one, is switched off. Its stored area is not among the fields
  // its defaults write.
  zuEngine_SetDefaults(all->inputData);
  // Put back after the defaults, which could overwrite it, and before zuAllData_SetVideoFormat,
  // which gets the settings with it in place. A null pointer keeps the default.
  if (keptScaleMode != nullptr) all->inputData->prop10008 = *keptScaleMode;
  // Has to succeed before any module is formatted, since modules read the shared data while they
  // bind: the crowd detector sizes its mask from internalWidth and internalHeight. On an error no
  // module has been touched.
  const zuEngineResult r = zuAllData_SetVideoFormat(all);
  if (r != ZU_RESULT_OK) return r;
  zuCommonData* common = all->commonData;

  // Called directly because it takes the engine itself and not allData.
  zuCommonStorage_SetVideoFormat(slotOf<zuCommonStorage>(e, ZU_SLOT_COMMON_STORAGE), e);
  // A borrowed pointer, set before the other modules are formatted so that they find the storage
  // in the shared data. The slot remains the owner.
  common->storage = slotOf<zuCommonStorage>(e, ZU_SLOT_COMMON_STORAGE);

  formatSlot(e, ZU_SLOT_PRE_PROCESSOR, zuPreProcessor_SetVideoFormat);
  formatSlot(e, ZU_SLOT_IMAGE_EQUALIZER, zuImageEqualizer_SetVideoFormat);
  formatSlot(e, ZU_SLOT_FG_MANAGER, zuFGManager_SetVideoFormat);
  formatSlot(e, ZU_SLOT_BLOB_MANAGER, zuBlobManager_SetVideoFormat);
  formatSlot(e, ZU_SLOT_OBJECT_MANAGER, zuObjectManager_SetVideoFormat);
  formatSlot(e, ZU_SLOT_TRACKER_MANAGER, zuTrackerManager_SetVideoFormat);
  formatSlot(e, ZU_SLOT_COUNTER_MANAGER, zuCounterManager_SetVideoFormat);
  formatSlot(e, ZU_SLOT_INTRUSION_DETECTOR, zuIntrusionDetector_SetVideoFormat);
  formatSlot(e, ZU_SLOT_CROWD_DETECTOR, zuCrowdDetector_SetVideoFormat);
  formatSlot(e, ZU_SLOT_QUEUE_DETECTOR, zuQueueDetector_SetVideoFormat);
  formatSlot(e, ZU_SLOT_LEFT_DETECTOR, zuLeftDetector_SetVideoFormat);
  formatSlot(e, ZU_SLOT_WRONG_DIRECTION, zuWrongDirection_SetVideoFormat);
  formatSlot(e, ZU_SLOT_AD_MONITOR, zuAdMonitor_SetVideoFormat);
  formatSlot(e, ZU_SLOT_SERVICE_MONITOR, zuServiceMonitor_SetVideoFormat);
  formatSlot(e, ZU_SLOT_EVENT_STATISTICS, zuEventStatistics_SetVideoFormat);
  // Joins two modules, so it waits until both have been formatted.
  zuEventStatistics_BindAdMonitor(slotOf<zuEventStatistics>(e, ZU_SLOT_EVENT_STATISTICS),
                                 slotOf<zuAdMonitor>(e, ZU_SLOT_AD_MONITOR));
  formatSlot(e, ZU_SLOT_HEAT_MAP_MANAGER, zuHeatMapManager_SetVideoFormat);
  formatSlot(e, ZU_SLOT_CTD_MANAGER, zuCTDManager_SetVideoFormat);
  formatSlot(e, ZU_SLOT_LIGHT_CHANGE, zuLightChange_SetVideoFormat);
  formatSlot(e, ZU_SLOT_FALL_MANAGER, zuFallManager_SetVideoFormat);
  // Takes the engine as a third argument, which formatSlot cannot pass.
  zuEventManager_SetVideoFormat(slotOf<zuEventManager>(e, ZU_SLOT_EVENT_MANAGER), all, e);
  formatSlot(e, ZU_SLOT_VALIDATE_MGR, zuValidateMgr_SetVideoFormat);
  // Borrowed like the storage pointer, but set only here, so modules formatted earlier cannot
  // count on it during their own format step. The same holds for tuneMgr below.
  common->validateMgr = slotOf<zuValidateMgr>(e, ZU_SLOT_VALIDATE_MGR);
  formatSlot(e, ZU_SLOT_TUNE_MGR, zuEngineTuneMgr_SetVideoFormat);
  common->tuneMgr = slotOf<zuEngineTuneMgr>(e, ZU_SLOT_TUNE_MGR);
  formatSlot(e, ZU_SLOT_MOTION_DETECTION, zuMotionDetection_SetVideoFormat);
  formatSlot(e, ZU_SLOT_SPEED, zuSpeed_SetVideoFormat);
  formatSlot(e, ZU_SLOT_ACTIVITY_DETECTOR, zuActivityDetector_SetVideoFormat);
  formatSlot(e, ZU_SLOT_STATUS_COLLECTOR, zuStatusCollector_SetVideoFormat);
  formatSlot(e, ZU_SLOT_OBJECT_CLASSIFIER, zuObjectClassifier_SetVideoFormat);
  formatSlot(e, ZU_SLOT_OBJECT_DESCRIPTOR, zuObjectDescriptor_SetVideoFormat);
  formatSlot(e, ZU_SLOT_FACE_DETECTOR, zuFaceDetector_SetVideoFormat);

  zuPropertyAccessors_Fill(e->propertyAccessors);
  // Error text from before the format does not carry over into it.
  zuEngine_ClearLastError(e);
  // The shadow module gets plain numbers instead of allData: the two settings kept for it and the
  // internal frame size, which is why this follows the format of the shared data. It is the one
  // module whose result is returned, and its absence counts as success.
  zuShadow* shadow = slotOf<zuShadow>(e, ZU_SLOT_SHADOW);
  if (shadow != nullptr) {
    zuShadowParams params{all->inputData->prop121, all->inputData->prop109, common->internalWidth,
                          common->internalHeight};
    return zuShadow_Init(shadow, &params);
  }
  return ZU_RESULT_OK;
}

// Clears the modules and the data of the current frame but does not write the default settings
// again. The crowd, queue, left and wrong-direction detectors are not called, so a running crowd
// keeps its start time across a clear. Completeness is not checked here, only the engine pointer.
zuEngineResult zuEngine_Clear(zuEngine* e) {
  if (e == nullptr) return ZU_RESULT_NULL;
  clearSlot(e, ZU_SLOT_PRE_PROCESSOR, zuPreProcessor_Clear);
  clearSlot(e, ZU_SLOT_IMAGE_EQUALIZER, zuImageEqualizer_Clear);
  clearSlot(e, ZU_SLOT_FG_MANAGER, zuFGManager_Clear);
  clearSlot(e, ZU_SLOT_BLOB_MANAGER, zuBlobManager_Clear);
  clearSlot(e, ZU_SLOT_OBJECT_MANAGER, zuObjectManager_Clear);
  clearSlot(e, ZU_SLOT_TRACKER_MANAGER, zuTrackerManager_Clear);
  clearSlot(e, ZU_SLOT_COUNTER_MANAGER, zuCounterManager_Clear);
  clearSlot(e, ZU_SLOT_INTRUSION_DETECTOR, zuIntrusionDetector_Clear);
  clearSlot(e, ZU_SLOT_AD_MONITOR, zuAdMonitor_Clear);
  clearSlot(e, ZU_SLOT_SERVICE_MONITOR, zuServiceMonitor_Clear);
  clearSlot(e, ZU_SLOT_EVENT_STATISTICS, zuEventStatistics_Clear);
  clearSlot(e, ZU_SLOT_HEAT_MAP_MANAGER, zuHeatMapManager_Clear);
  clearSlot(e, ZU_SLOT_CTD_MANAGER, zuCTDManager_Clear);
  clearSlot(e, ZU_SLOT_LIGHT_CHANGE, zuLightChange_Clear);
  clearSlot(e, ZU_SLOT_FALL_MANAGER, zuFallManager_Clear);
  clearSlot(e, ZU_SLOT_EVENT_MANAGER, zuEventManager_Clear);
  clearSlot(e, ZU_SLOT_COMMON_STORAGE, zuCommonStorage_Clear);
  clearSlot(e, ZU_SLOT_VALIDATE_MGR, zuValidateMgr_Clear);
  clearSlot(e, ZU_SLOT_TUNE_MGR, zuEngineTuneMgr_Clear);
  clearSlot(e, ZU_SLOT_MOTION_DETECTION, zuMotionDetection_Clear);
  clearSlot(e, ZU_SLOT_SPEED, zuSpeed_Clear);
  clearSlot(e, ZU_SLOT_ACTIVITY_DETECTOR, zuActivityDetector_Clear);
  clearSlot(e, ZU_SLOT_STATUS_COLLECTOR, zuStatusCollector_Clear);
  clearSlot(e, ZU_SLOT_OBJECT_CLASSIFIER, zuObjectClassifier_Clear);
  clearSlot(e, ZU_SLOT_OBJECT_DESCRIPTOR, zuObjectDescriptor_Clear);
  clearSlot(e, ZU_SLOT_FACE_DETECTOR, zuFaceDetector_Clear);
  // Tested first because a complete instance may be without this module.
  if (e->modules[ZU_SLOT_SHADOW] != nullptr) clearSlot(e, ZU_SLOT_SHADOW, zuShadow_Clear);
  // Follows the modules, so the shared frame data is still there while they clear themselves.
  zuAllData_ReleaseFrameData(e->allData);
  zuEngine_ClearLastError(e);
  return ZU_RESULT_OK;
}

// Takes the instance apart: modules, shared data, output arrays, default settings, and the record
// last because everything else is reached through it. An empty handle gives ZU_RESULT_NULL, unlike
// the crowd detector's release, which accepts an empty slot.
zuEngineResult zuEngine_Release(zuEngine** handle) {
  if (handle == nullptr || *handle == nullptr) return ZU_RESULT_NULL;
  zuEngine* e = *handle;
  releaseSlot(e, ZU_SLOT_PRE_PROCESSOR, zuPreProcessor_Release);
  releaseSlot(e, ZU_SLOT_FG_MANAGER, zuFGManager_Release);
  releaseSlot(e, ZU_SLOT_BLOB_MANAGER, zuBlobManager_Release);
  releaseSlot(e, ZU_SLOT_OBJECT_MANAGER, zuObjectManager_Release);
  releaseSlot(e, ZU_SLOT_TRACKER_MANAGER, zuTrackerManager_Release);
  releaseSlot(e, ZU_SLOT_COUNTER_MANAGER, zuCounterManager_Release);
  releaseSlot(e, ZU_SLOT_INTRUSION_DETECTOR, zuIntrusionDetector_Release);
  releaseSlot(e, ZU_SLOT_AD_MONITOR, zuAdMonitor_Release);
  releaseSlot(e, ZU_SLOT_SERVICE_MONITOR, zuServiceMonitor_Release);
  releaseSlot(e, ZU_SLOT_EVENT_STATISTICS, zuEventStatistics_Release);
  releaseSlot(e, ZU_SLOT_HEAT_MAP_MANAGER, zuHeatMapManager_Release);
  releaseSlot(e, ZU_SLOT_CTD_MANAGER, zuCTDManager_Release);
  releaseSlot(e, ZU_SLOT_LIGHT_CHANGE, zuLightChange_Release);
  releaseSlot(e, ZU_SLOT_FALL_MANAGER, zuFallManager_Release);
  releaseSlot(e, ZU_SLOT_EVENT_MANAGER, zuEventManager_Release);
  releaseSlot(e, ZU_SLOT_COMMON_STORAGE, zuCommonStorage_Release);
  releaseSlot(e, ZU_SLOT_VALIDATE_MGR, zuValidateMgr_Release);
  releaseSlot(e, ZU_SLOT_TUNE_MGR, zuEngineTuneMgr_Release);
  releaseSlot(e, ZU_SLOT_MOTION_DETECTION, zuMotionDetection_Release);
  releaseSlot(e, ZU_SLOT_ACTIVITY_DETECTOR, zuActivityDetector_Release);
  releaseSlot(e, ZU_SLOT_STATUS_COLLECTOR, zuStatusCollector_Release);
  releaseSlot(e, ZU_SLOT_OBJECT_CLASSIFIER, zuObjectClassifier_Release);
  releaseSlot(e, ZU_SLOT_OBJECT_DESCRIPTOR, zuObjectDescriptor_Release);
  releaseSlot(e, ZU_SLOT_CROWD_DETECTOR, zuCrowdDetector_Release);
  releaseSlot(e, ZU_SLOT_QUEUE_DETECTOR, zuQueueDetector_Release);
  releaseSlot(e, ZU_SLOT_LEFT_DETECTOR, zuLeftDetector_Release);
  releaseSlot(e, ZU_SLOT_WRONG_DIRECTION, zuWrongDirection_Release);
  releaseSlot(e, ZU_SLOT_SPEED, zuSpeed_Release);
  releaseSlot(e, ZU_SLOT_FACE_DETECTOR, zuFaceDetector_Release);
  releaseSlot(e, ZU_SLOT_IMAGE_EQUALIZER, zuImageEqualizer_Release);
  // Waits for the modules above, since they can hold borrowed pointers into allData; the crowd
  // detector keeps one from its format step.
  if (e->allData != nullptr) zuAllData_Release(&e->allData);
  releaseArray(&e->objectOutputArray);
  releaseArray(&e->eventOutputArray);
  releaseArray(&e->recordArray20);
  zuPropertyAccessors_Destroy(&e->propertyAccessors);
  // May follow allData, because its format step gave it a parameter record and no pointer to the
  // shared data.
  releaseSlot(e, ZU_SLOT_SHADOW, zuShadow_Release);
  // This block was made separately from the settings inside allData, so it needs its own release.
  zuInputData_Release(&e->defaults);
  // Only the local copy goes to zuMemFree and the handle is not written, so the caller must not
  // use its pointer again.
  void* record = e;
  zuMemFree(&record);
  return ZU_RESULT_OK;
}

// Only stores the values in the working settings: nothing is range-checked here and no module is
// told. zuEngine_SetVideoFormat is the call that formats the modules.
zuEngineResult zuEngine_SetInputFormat(zuEngine* e, const zuInputFormat* format) {
  if (e == nullptr || format == nullptr || e->allData == nullptr ||
      e->allData->inputData == nullptr)
    return ZU_RESULT_NULL;
  zuInputData* s = e->allData->inputData;
  s->width = format->width;
  s->height = format->height;
  s->prop10003 = format->prop10003;
  s->pixelFormat = format->pixelFormat;
  s->cameraView = format->cameraView;
  s->prop10015 = format->prop10015;
  s->cameraFieldOfView = format->cameraFieldOfView;
  s->sensorType = format->sensorType;
  return ZU_RESULT_OK;
}

// Takes a settings block instead of the engine, so it can read the defaults as well as the working
// settings. It mirrors zuEngine_SetInputFormat field by field; a field added to one belongs in the
// other too.
zuEngineResult zuEngine_GetInputFormat(const zuInputData* s, zuInputFormat* format) {
  if (s == nullptr || format == nullptr) return ZU_RESULT_NULL;
  format->width = s->width;
  format->height = s->height;
  format->prop10003 = s->prop10003;
  format->pixelFormat = s->pixelFormat;
  format->cameraView = s->cameraView;
  format->prop10015 = s->prop10015;
  format->cameraFieldOfView = s->cameraFieldOfView;
  format->sensorType = s->sensorType;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngine_IsFormatActive(const zuEngine* e, int* active) {
  if (e == nullptr || active == nullptr || e->allData == nullptr ||
      e->allData->inputData == nullptr)
    return ZU_RESULT_NULL;
  // Judges by the stored size alone, not by whether the modules have been formatted. Both sides
  // need at least 2 pixels: 2 x 2 is active, 640 x 1 and 0 x 0 are not.
  const zuInputData* s = e->allData->inputData;
  *active = (s->width >= 2 && s->height >= 2) ? 1 : 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngine_ClearLastError(zuEngine* e) {
  if (e == nullptr) return ZU_RESULT_NULL;
  std::memset(e->lastError, 0, sizeof(e->lastError));
  return ZU_RESULT_OK;
}

zuEngineResult zuEngine_SetLastError(zuEngine* e, const char* text) {
  if (e == nullptr || text == nullptr) return ZU_RESULT_NULL;
  // Leaves one byte for the terminator; a longer text is cut to fit. The bounded length also means
  // that no more of the text is read than can be stored.
  const size_t n = strnlen(text, sizeof(e->lastError) - 1);
  // memmove and not memcpy, because text may point into lastError itself and the two ranges may
  // then overlap.
  std::memmove(e->lastError, text, n);
  e->lastError[n] = '\0';
  return ZU_RESULT_OK;
}

zuEngineResult zuEngine_GetLastError(const zuEngine* e, char* buf, int size, int* length) {
  if (e == nullptr || buf == nullptr || length == nullptr) return ZU_RESULT_NULL;
  // Has to come before the memset, where a negative size would turn into a huge unsigned one.
  if (size < 1) return ZU_RESULT_BAD_ARG;
  std::memset(buf, 0, static_cast<size_t>(size));
  // Bounded by the smaller of the two buffers, less one byte for the terminator, which the memset
  // has already written. With size 8 and a longer stored text, 7 characters are copied and length
  // becomes 7; size 1 gives an empty string and length 0.
  const size_t limit = std::min(static_cast<size_t>(size), sizeof(e->lastError)) - 1;
  const size_t n = strnlen(e->lastError, limit);
  std::memcpy(buf, e->lastError, n);
  *length = static_cast<int>(n);
  return ZU_RESULT_OK;
}

zuEngineResult zuEngine_ApplyPreset(zuEngine* e, int preset) {
  if (!zuEngine_IsComplete(e)) return ZU_RESULT_NULL;
  // Cells of ids 430, 431, 445 and 801; each field keeps the cell truncated toward zero.
  static const float kPresets[3][4] = {
      {1.0f, 40.0f, 0.1f, 2.0f}, {1.0f, 30.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
  // An unknown preset is not an error: the settings stay as they are and the call succeeds.
  if (preset < 0 || preset > 2) return ZU_RESULT_OK;
  zuInputData* s = e->allData->inputData;
  // The casts drop fractions, so preset 0 stores 1, 40, 0 and 2, its 0.1 becoming 0. Preset 1
  // stores 1, 30, 0 and 0, and preset 2 sets all four fields to 0.
  s->prop430 = static_cast<int32_t>(kPresets[preset][0]);
  s->prop431 = static_cast<int32_t>(kPresets[preset][1]);
  s->prop445 = static_cast<int32_t>(kPresets[preset][2]);
  s->prop801 = static_cast<int32_t>(kPresets[preset][3]);
  return ZU_RESULT_OK;
}
