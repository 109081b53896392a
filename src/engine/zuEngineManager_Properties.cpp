// The property exports: the registry queries, the scalar dispatcher, the string, collection and
// array functions and the creation and release of property values. Every export that takes a
// handle clears the instance's last-error text first and lets no exception out.
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "FGExtractors/zuFGManager.h"
#include "FaceDetection/zuFaceDetector.h"
#include "FallDetection/zuFallManager.h"
#include "HeatMap/zuHeatMapManager.h"
#include "ObjClassification/zuObjectClassifier.h"
#include "ObjectDetection/zuSceneModel.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "iImage.h"
#include "zuActivityDetector.h"
#include "zuAdMonitor.h"
#include "zuAllData.h"
#include "zuCTDManager.h"
#include "zuCommonStorage.h"
#include "zuCounterManager.h"
#include "zuCrowdDetector.h"
#include "zuDbgTrace.h"
#include "zuEngine.h"
#include "zuEngineGuard.h"
#include "zuEngineManager.h"
#include "zuEngineProperties.h"
#include "zuEngineTuneMgr.h"
#include "zuEventStatistics.h"
#include "zuImageAlloc.h"
#include "zuImageEqualizer.h"
#include "zuIntrusionDetector.h"
#include "zuLeftDetector.h"
#include "zuLightChange.h"
#include "zuMotionDetection.h"
#include "zuPropertyCell.h"
#include "zuPropertyRegistry.h"
#include "zuPropertyValues.h"
#include "zuQueueDetector.h"
#include "zuServiceMonitor.h"
#include "zuSpeed.h"
#include "zuStatusCollector.h"
#include "zuWorkerTeam.h"
#include "zuWrongDirection.h"
#include "zu_core/zu_exception.h"
#include "zu_core/zu_memory_pool.h"
#include "zu_core/zu_simd.h"
#include "zuengine/zuEngineManager.h"

namespace {

enum { kTextField = 256 };

bool isSetUp(const zuEngine* e) {
  return e != nullptr && e->allData != nullptr && e->allData->inputData != nullptr &&
         e->allData->commonData != nullptr && e->allData->outputData != nullptr;
}


// Runs an export between the entry and exit trace hooks, the result passed to the exit hook.
template <typename Body>
int traced(const char* name, const zuEngine* handle, Body body) {
  zuDbgTrace_EnterInstance(name, 1, handle);
  const int result = body();
  zuDbgTrace_LeaveInstance(name, 1, result, handle);
  return result;
}
template <typename Body>
int tracedNoHandle(const char* name, Body body) {
  zuDbgTrace_Enter(name, 1);
  const int result = body();
  zuDbgTrace_Leave(name, 1, result);
  return result;
}

template <typename T>
T* slotOf(const zuEngine* e, zuModuleSlot slot) {
  return static_cast<T*>(e->modules[slot]);
}

// --- settings fields ---------------------------------------------------------------------------

// The scalars stored in the settings block without a service behind them.
// kImageSide: an int cell of 1 to 16384, the side of the masks that values are created with.
enum FieldKind { kCopyInt, kCopyFloat, kFloatToInt, kFloatToInt16, kImageSide };

struct SettingsField {
  int id;
  FieldKind kind;
  size_t offset;
};

#define ZU_FIELD(id, kind, member) \
  { id, kind, offsetof(zuInputData, member) }

const SettingsField kSettingsFields[] = {
    // copied as they are
    ZU_FIELD(400, kCopyFloat, prop400),
    ZU_FIELD(404, kCopyFloat, prop404),
    ZU_FIELD(408, kCopyFloat, prop408),
    ZU_FIELD(438, kCopyFloat, prop438),
    ZU_FIELD(440, kCopyFloat, prop440),
    ZU_FIELD(441, kCopyFloat, prop441),
    ZU_FIELD(450, kCopyFloat, prop450),
    ZU_FIELD(452, kCopyFloat, prop452),
    ZU_FIELD(453, kCopyFloat, prop453),
    ZU_FIELD(467, kCopyInt, objValidByObjClass),
    ZU_FIELD(470, kCopyInt, prop470),
    ZU_FIELD(475, kCopyFloat, prop475),
    ZU_FIELD(479, kCopyInt, prop479),
    ZU_FIELD(480, kCopyInt, prop480),
    ZU_FIELD(481, kCopyInt, prop481),
    ZU_FIELD(482, kCopyInt, prop482),
    ZU_FIELD(483, kCopyFloat, prop483),
    ZU_FIELD(484, kCopyFloat, prop484),
    ZU_FIELD(500, kCopyFloat, kalmanNoiseFactor3),
    ZU_FIELD(501, kCopyFloat, kalmanNoiseFactor1),
    ZU_FIELD(502, kCopyFloat, kalmanNoiseFactor2),
    ZU_FIELD(504, kCopyFloat, prop504),
    ZU_FIELD(506, kCopyFloat, fadeMaxMs),
    ZU_FIELD(507, kCopyInt, trackerType),
    ZU_FIELD(513, kCopyFloat, confirmRampMs),
    ZU_FIELD(903, kImageSide, createValueImageWidth),
    ZU_FIELD(904, kImageSide, createValueImageHeight),
    ZU_FIELD(1002, kCopyFloat, minTimeBwEvents),
    ZU_FIELD(1003, kCopyInt, singleEventsEnabled),
    ZU_FIELD(1004, kCopyInt, trkEnteredExitedEnabled),
    ZU_FIELD(1005, kCopyFloat, prop1005),
    ZU_FIELD(10000, kCopyFloat, processingFps),
    ZU_FIELD(10013, kCopyInt, ignoreMaskEnabled),
    ZU_FIELD(10014, kCopyInt, sceneType),
    ZU_FIELD(10024, kCopyInt, sensorType),
    // float cells over integer fields
    ZU_FIELD(102, kFloatToInt, prop102),
    ZU_FIELD(109, kFloatToInt, prop109),
    ZU_FIELD(121, kFloatToInt, prop121),
    ZU_FIELD(123, kFloatToInt, prop123),
    ZU_FIELD(159, kFloatToInt, prop159),
    ZU_FIELD(226, kFloatToInt, prop226),
    ZU_FIELD(301, kFloatToInt, prop301),
    ZU_FIELD(302, kFloatToInt, prop302),
    ZU_FIELD(303, kFloatToInt, prop303),
    ZU_FIELD(304, kFloatToInt, prop304),
    ZU_FIELD(305, kFloatToInt, prop305),
    ZU_FIELD(314, kFloatToInt, prop314),
    ZU_FIELD(317, kFloatToInt, prop317),
    ZU_FIELD(318, kFloatToInt, prop318),
    ZU_FIELD(401, kFloatToInt, objDoubtMsec),
    ZU_FIELD(402, kFloatToInt, prop402),
    ZU_FIELD(403, kFloatToInt, prop403),
    ZU_FIELD(405, kFloatToInt, prop405),
    ZU_FIELD(406, kFloatToInt, prop406),
    ZU_FIELD(407, kFloatToInt, prop407),
    ZU_FIELD(429, kFloatToInt, prop429),
    ZU_FIELD(430, kFloatToInt, prop430),
    ZU_FIELD(431, kFloatToInt, prop431),
    ZU_FIELD(432, kFloatToInt, prop432),
    ZU_FIELD(433, kFloatToInt, prop433),
    ZU_FIELD(434, kFloatToInt, prop434),
    ZU_FIELD(435, kFloatToInt, prop435),
    ZU_FIELD(436, kFloatToInt, prop436),
    ZU_FIELD(437, kFloatToInt, prop437),
    ZU_FIELD(439, kFloatToInt, prop439),
    ZU_FIELD(442, kFloatToInt, prop442),
    ZU_FIELD(443, kFloatToInt, prop443),
    ZU_FIELD(444, kFloatToInt, prop444),
    ZU_FIELD(445, kFloatToInt, prop445),
    ZU_FIELD(447, kFloatToInt, prop447),
    ZU_FIELD(448, kFloatToInt, prop448),
    ZU_FIELD(449, kFloatToInt, prop449),
    ZU_FIELD(451, kFloatToInt, prop451),
    ZU_FIELD(454, kFloatToInt, prop454),
    ZU_FIELD(455, kFloatToInt, prop455),
    ZU_FIELD(456, kFloatToInt, prop456),
    ZU_FIELD(462, kFloatToInt, prop462),
    ZU_FIELD(463, kFloatToInt, prop463),
    ZU_FIELD(464, kFloatToInt, prop464),
    ZU_FIELD(465, kFloatToInt, prop465),
    ZU_FIELD(471, kFloatToInt, prop471),
    ZU_FIELD(476, kFloatToInt, prop476),
    ZU_FIELD(477, kFloatToInt, prop477),
    ZU_FIELD(478, kFloatToInt, prop478),
    ZU_FIELD(508, kFloatToInt, prop508),
    ZU_FIELD(509, kFloatToInt, prop509),
    ZU_FIELD(510, kFloatToInt, prop510),
    ZU_FIELD(511, kFloatToInt, trackingEnabled),
    ZU_FIELD(512, kFloatToInt, prop512),
    ZU_FIELD(516, kFloatToInt, prop516),
    ZU_FIELD(519, kFloatToInt, speedStateEventsEnabled),
    ZU_FIELD(520, kFloatToInt, undergroundMode),
    ZU_FIELD(521, kFloatToInt, waitForBackground),
    ZU_FIELD(522, kFloatToInt, prop522),
    ZU_FIELD(525, kFloatToInt, prop525),
    ZU_FIELD(526, kFloatToInt, flowMaskMode),
    ZU_FIELD(800, kFloatToInt, prop800),
    ZU_FIELD(801, kFloatToInt, prop801),
    ZU_FIELD(803, kFloatToInt, prop803),
    ZU_FIELD(1000, kFloatToInt, prop1000),
    ZU_FIELD(1001, kFloatToInt, prop1001),
    ZU_FIELD(10003, kFloatToInt, prop10003),
    ZU_FIELD(10011, kFloatToInt, prop10011),
    ZU_FIELD(10016, kFloatToInt, prop10016),
    ZU_FIELD(10026, kFloatToInt, prop10026),
    // float cells over signed 16-bit fields
    ZU_FIELD(311, kFloatToInt16, prop311),
    ZU_FIELD(312, kFloatToInt16, prop312),
    ZU_FIELD(313, kFloatToInt16, prop313),
};

#undef ZU_FIELD

const SettingsField* findSettingsField(int id) {
  for (const SettingsField& f : kSettingsFields)
    if (f.id == id) return &f;
  return nullptr;
}

float cellFloat(const void* cell) {
  float v;
  std::memcpy(&v, cell, sizeof(v));
  return v;
}
int32_t cellInt(const void* cell) {
  int32_t v;
  std::memcpy(&v, cell, sizeof(v));
  return v;
}
void putFloat(void* cell, float v) { std::memcpy(cell, &v, sizeof(v)); }
void putInt(void* cell, int32_t v) { std::memcpy(cell, &v, sizeof(v)); }

// A float cell truncated toward zero: 1, or -1 when it is not finite or beyond the int32 range.
zuEngineResult truncCell(const void* cell, int32_t* out) {
  return zuPropertyCell_FloatToInt(cellFloat(cell), out);
}

zuEngineResult settingsFieldAccess(zuInputData* s, const SettingsField& f, int isSet,
                                   const void* in, void* out) {
  char* field = reinterpret_cast<char*>(s) + f.offset;
  if (isSet) {
    int32_t v = 0;
    switch (f.kind) {
      case kCopyInt:
        std::memcpy(field, in, 4);
        return ZU_RESULT_OK;
      case kImageSide:
        if (cellInt(in) < 1 || cellInt(in) > kZuMaxFrameSide) return ZU_RESULT_BAD_ARG;
        std::memcpy(field, in, 4);
        return ZU_RESULT_OK;
      case kCopyFloat:
        if (!std::isfinite(cellFloat(in))) return ZU_RESULT_BAD_ARG;
        std::memcpy(field, in, 4);
        return ZU_RESULT_OK;
      case kFloatToInt:
        if (truncCell(in, &v) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
        std::memcpy(field, &v, 4);
        return ZU_RESULT_OK;
      case kFloatToInt16: {
        if (truncCell(in, &v) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
        // The low 16 bits of the truncated value.
        const int16_t low = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
        std::memcpy(field, &low, sizeof(low));
        return ZU_RESULT_OK;
      }
    }
    return ZU_RESULT_NOT_SUPPORTED;
  }
  switch (f.kind) {
    case kCopyInt:
    case kImageSide:
    case kCopyFloat:
      std::memcpy(out, field, 4);
      return ZU_RESULT_OK;
    case kFloatToInt: {
      int32_t v;
      std::memcpy(&v, field, 4);
      putFloat(out, static_cast<float>(v));
      return ZU_RESULT_OK;
    }
    case kFloatToInt16: {
      int16_t v;
      std::memcpy(&v, field, sizeof(v));
      putFloat(out, static_cast<float>(v));
      return ZU_RESULT_OK;
    }
  }
  return ZU_RESULT_NOT_SUPPORTED;
}

// --- module-served scalars -----------------------------------------------------------------------

bool inList(int id, std::initializer_list<int> ids) {
  for (int x : ids)
    if (x == id) return true;
  return false;
}
bool inRange(int id, int lo, int hi) { return id >= lo && id <= hi; }

bool isFGManagerId(int id) {
  return inList(id, {103, 114, 122, 155, 158, 160, 161, 162, 209, 211, 213, 214, 215}) ||
         inRange(id, 201, 206) || inRange(id, 217, 225) || inRange(id, 228, 234);
}

// Passes a module-served id to its module; *served = false when no module serves it.
zuEngineResult moduleProperty(zuEngine* e, int id, int isSet, const void* in, void* out,
                              bool* served) {
  *served = true;
  zuInputData* s = e->allData->inputData;
#define ZU_ROUTE(Type, slot, Prefix)                                                   \
  do {                                                                                 \
    Type* m = slotOf<Type>(e, slot);                                                   \
    return isSet ? Prefix##_SetProperty(m, id, in) : Prefix##_GetProperty(m, id, out); \
  } while (0)

  if (isFGManagerId(id)) {
    zuFGManager* m = slotOf<zuFGManager>(e, ZU_SLOT_FG_MANAGER);
    return isSet ? zuFGManager_SetProperty(m, id, in, nullptr)
                 : zuFGManager_GetProperty(m, id, out, 0);
  }
  if (inList(id, {128, 129, 130, 133, 134})) {
    zuCTDManager* m = slotOf<zuCTDManager>(e, ZU_SLOT_CTD_MANAGER);
    return isSet ? zuCTDManager_SetProperty(m, id, in, nullptr)
                 : zuCTDManager_GetProperty(m, id, out, 0);
  }
  if (inList(id, {131, 132, 210, 212}))
    return isSet ? zuLightChange_SetProperty(s, id, in, nullptr)
                 : zuLightChange_GetProperty(s, id, out, 0);
  if (inList(id, {600, 602, 604})) {
    zuEngineTuneMgr* m = slotOf<zuEngineTuneMgr>(e, ZU_SLOT_TUNE_MGR);
    return isSet ? zuEngineTuneMgr_SetProperty(s->tuneWords, m, id, in)
                 : zuEngineTuneMgr_GetProperty(s->tuneWords, m, id, out);
  }
  if (inList(id, {530, 534})) ZU_ROUTE(zuWrongDirection, ZU_SLOT_WRONG_DIRECTION, zuWrongDirection);
  if (inList(id, {1100, 1101, 1102, 1103, 1104, 1114, 1115, 1117}))
    ZU_ROUTE(zuFallManager, ZU_SLOT_FALL_MANAGER, zuFallManager);
  if (inList(id, {1203, 1204, 1205}))
    ZU_ROUTE(zuIntrusionDetector, ZU_SLOT_INTRUSION_DETECTOR, zuIntrusionDetector);
  if (id == 1332) ZU_ROUTE(zuCounterManager, ZU_SLOT_COUNTER_MANAGER, zuCounterManager);
  if (id == 1401 || inRange(id, 1406, 1413) || inRange(id, 1416, 1420) || id == 1423 ||
      id == 1424 || inRange(id, 1426, 1429)) {
    zuObjectClassifier* m = slotOf<zuObjectClassifier>(e, ZU_SLOT_OBJECT_CLASSIFIER);
    if (!isSet) return zuObjectClassifier_GetProperty(m, id, out);
    // A re-initialisation that failed says why (a missing model file, for instance).
    const zuEngineResult r = zuObjectClassifier_SetProperty(m, id, in);
    const char* why = zuObjectClassifier_GetLastError(m);
    if (r != ZU_RESULT_OK && why[0] != '\0') zuEngine_SetLastError(e, why);
    return r;
  }
  if (inRange(id, 1500, 1506)) ZU_ROUTE(zuCrowdDetector, ZU_SLOT_CROWD_DETECTOR, zuCrowdDetector);
  if (inList(id, {1600, 1602, 1604, 1605}))
    ZU_ROUTE(zuMotionDetection, ZU_SLOT_MOTION_DETECTION, zuMotionDetection);
  if (inList(id, {1700, 1706})) ZU_ROUTE(zuAdMonitor, ZU_SLOT_AD_MONITOR, zuAdMonitor);
  if (id == 1801) ZU_ROUTE(zuQueueDetector, ZU_SLOT_QUEUE_DETECTOR, zuQueueDetector);
  if (inList(id, {1901, 1902}))
    ZU_ROUTE(zuEventStatistics, ZU_SLOT_EVENT_STATISTICS, zuEventStatistics);
  if (id == 2100 || id == 2101 || inRange(id, 2103, 2111))
    ZU_ROUTE(zuActivityDetector, ZU_SLOT_ACTIVITY_DETECTOR, zuActivityDetector);
  if (inList(id, {2000, 2001}))
    ZU_ROUTE(zuImageEqualizer, ZU_SLOT_IMAGE_EQUALIZER, zuImageEqualizer);
  if (id == 2200) ZU_ROUTE(zuSpeed, ZU_SLOT_SPEED, zuSpeed);
  if (inList(id, {2300, 2301, 2303, 2304, 2305, 2306, 2307, 2310, 2311, 2312}))
    ZU_ROUTE(zuFaceDetector, ZU_SLOT_FACE_DETECTOR, zuFaceDetector);
  if (id == 2400) ZU_ROUTE(zuServiceMonitor, ZU_SLOT_SERVICE_MONITOR, zuServiceMonitor);
  if (inList(id, {2514, 2515, 2517, 2518}) || inRange(id, 2527, 2530))
    ZU_ROUTE(zuLeftDetector, ZU_SLOT_LEFT_DETECTOR, zuLeftDetector);
  if (id == 10200) ZU_ROUTE(zuHeatMapManager, ZU_SLOT_HEAT_MAP_MANAGER, zuHeatMapManager);
#undef ZU_ROUTE
  *served = false;
  return ZU_RESULT_NOT_SUPPORTED;
}

// --- special cases -------------------------------------------------------------------------------

zuCommonStorage* storageOf(const zuEngine* e) {
  return slotOf<zuCommonStorage>(e, ZU_SLOT_COMMON_STORAGE);
}

// The scene model of the current format, fitted or not; null before a format.
zuSceneModel* sceneModelOf(const zuEngine* e) {
  const zuCommonStorage* storage = storageOf(e);
  if (storage == nullptr || storage->ext == nullptr) return nullptr;
  return storage->ext->sceneModel;
}

zuEngineResult refit(zuEngine* e) {
  zuSceneModel* model = sceneModelOf(e);
  if (model == nullptr) return ZU_RESULT_FAIL;
  return zuSceneModel_Fit(model) == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// Runs the set-video-format export again with the stored format and size.
zuEngineResult reformat(zuEngine* e, int scalePreset) {
  const zuInputData* s = e->allData->inputData;
  const int r = zuEngineManager_SetVideoFormat(e, s->pixelFormat, s->width, s->height, scalePreset);
  return r == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// The minimum-area fraction from the product of the new minimum, 0.00005 and the other one.
void updateMinSizeEpsilon(zuInputData* s, float value, float other) {
  const float a = value * 0.00005f * other;
  s->minSizeEpsilon = a >= 0.001f ? 0.001f : (a > 0.0f ? a : 0.0f);
}

// A host image record the masks accept: pixels, a size, and a step that agrees with the size.
bool isMaskRecord(const iImage* img) {
  if (img == nullptr || img->data == nullptr || img->width == 0 || img->height == 0 ||
      img->size == 0)
    return false;
  return img->step == 0 || static_cast<uint64_t>(img->size) == static_cast<uint64_t>(img->height) *
                                                                   static_cast<uint64_t>(img->step);
}

bool isImage8U(const ZuImage* img) {
  return img != nullptr && img->imageData != nullptr && img->width > 0 && img->height > 0 &&
         img->depth == IPL_DEPTH_8U;
}

// 10001: the foreground mask resized bilinearly into the caller's one-channel image.
zuEngineResult getForegroundMask(zuEngine* e, void* out, int fromDefaults) {
  const ZuImage* mask = e->allData->commonData->fgMask;
  if (!isImage8U(mask)) return ZU_RESULT_NULL;
  if (fromDefaults) return ZU_RESULT_NOT_SUPPORTED;
  ZuImage header;
  const int wrapped = iImage_WrapAsZuImage(static_cast<const iImage*>(out), &header);
  if (wrapped <= 0) return wrapped;
  if (header.nChannels != 1 || mask->nChannels != 1) return ZU_RESULT_BAD_ARG;
  cvResize(mask, &header, CV_INTER_LINEAR);
  return ZU_RESULT_OK;
}

// The frame history entry of id 10025: the newest one at least minAgeMs older than newest.
const zuHistoryEntry* olderFrame(const zuCommonStorage* storage, uint32_t minAgeMs) {
  const int count =
      storage->historyCount < kZuHistoryLength ? storage->historyCount : kZuHistoryLength;
  if (count < 1) return nullptr;
  const uint32_t newest = storage->history[0].timeMs;
  for (int i = 1; i < count; ++i)
    if (newest - storage->history[i].timeMs >= minAgeMs) return &storage->history[i];
  return nullptr;
}

// 10002, 10020, 10025: images delivered into the caller's record; 0 for every failure.
zuEngineResult getImageView(zuEngine* e, int id, void* out) {
  ZuImage header;
  if (iImage_WrapAsZuImage(static_cast<const iImage*>(out), &header) != 1) return ZU_RESULT_FAIL;
  const int channels = id == 10025 ? 1 : 3;
  if (header.nChannels != channels) return ZU_RESULT_FAIL;
  zuAllData* data = e->allData;
  if (id == 10002 || id == 10020) {
    ZuImage* src = nullptr;
    const zuEngineResult r = id == 10002 ? zuCommonStorage_GetBackgroundBgrImage(data, &src)
                                         : zuCommonStorage_GetBgrImage(data, &src);
    if (r != ZU_RESULT_OK || !isImage8U(src) || src->nChannels != 3) return ZU_RESULT_FAIL;
    cvResize(src, &header, CV_INTER_LINEAR);
    return ZU_RESULT_OK;
  }
  const zuCommonStorage* storage = storageOf(e);
  if (storage == nullptr || storage->historyCount < 1) return ZU_RESULT_FAIL;
  const ZuImage* newest = storage->history[0].gray;
  if (!isImage8U(newest) || newest->nChannels != 1) return ZU_RESULT_FAIL;
  const zuHistoryEntry* older = olderFrame(storage, 50u + static_cast<uint32_t>(std::rand() % 70));
  ZuImage* scratch = nullptr;
  if (zuImageAlloc_Create(&scratch, newest->width, newest->height, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
    return ZU_RESULT_FAIL;
  cvSetZero(scratch);
  if (older != nullptr && isImage8U(older->gray) && older->gray->nChannels == 1 &&
      older->gray->width == newest->width && older->gray->height == newest->height)
    cvAbsDiff(newest, older->gray, scratch);
  cvResize(scratch, &header, CV_INTER_CUBIC);
  zuImageAlloc_Release(&scratch);
  return ZU_RESULT_OK;
}

// The length of a host text that ends at its terminator or after maxLength bytes, whichever
// comes first; no byte past either is read. -1 when it needs capacity characters or more.
zuEngineResult boundedText(const char* text, int maxLength, size_t capacity, size_t* length) {
  const size_t limit = maxLength < 1 ? 0 : std::min(static_cast<size_t>(maxLength), capacity);
  *length = strnlen(text, limit);
  return *length >= capacity ? ZU_RESULT_BAD_ARG : ZU_RESULT_OK;
}

// A text of at most 255 characters into a 256-byte field: 1; -2 null; -1 longer.
zuEngineResult storeText(char* field, const char* text, int maxLength = kTextField) {
  if (text == nullptr) return ZU_RESULT_NULL;
  size_t n = 0;
  if (boundedText(text, maxLength, kTextField, &n) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
  std::memset(field, 0, kTextField);
  std::memcpy(field, text, n);
  return ZU_RESULT_OK;
}

// A stored text into the caller's 256-byte buffer, zeroed first.
void copyText(void* out, const char* field) {
  std::memset(out, 0, kTextField);
  std::memcpy(out, field, strnlen(field, kTextField - 1));
}

zuEngineResult setWorkerTeam(zuEngine* e, const void* in) {
  const int32_t count = cellInt(in);
  zuWorkerTeam* team = nullptr;
  if (zuWorkerTeam_Create(&team, count) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
  zuCommonData* c = e->allData->commonData;
  zuWorkerTeam* old = c->workerTeam;
  c->workerTeam = nullptr;
  if (old != nullptr) zuWorkerTeam_Release(&old);
  e->allData->inputData->detectionThreadNum = count;
  c->workerTeam = team;
  return ZU_RESULT_OK;
}

// The special cases; *served = false when id is none of them.
zuEngineResult specialProperty(zuEngine* e, int id, int isSet, const void* in, void* out,
                               int fromDefaults, bool* served) {
  *served = true;
  zuAllData* data = e->allData;
  zuInputData* s = data->inputData;
  zuCommonData* c = data->commonData;
  int32_t v = 0;
  switch (id) {
    case 101:  // sensitivity
      if (!isSet) {
        putFloat(out, static_cast<float>(s->sensitivity));
        return ZU_RESULT_OK;
      }
      if (truncCell(in, &v) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
      s->sensitivity = v;
      if (zuEngineTuneMgr* tune = slotOf<zuEngineTuneMgr>(e, ZU_SLOT_TUNE_MGR))
        tune->baseSensitivity = v;
      zuEngineManager_UpdateSensitivity(e);
      zuFGManager_UpdateParams(s);
      return ZU_RESULT_OK;
    case 421:
    case 423: {
      float* field = id == 421 ? &s->objOtherWidthMin : &s->objOtherHeightMin;
      if (!isSet) {
        putFloat(out, *field);
        return ZU_RESULT_OK;
      }
      const float value = cellFloat(in);
      if (!std::isfinite(value)) return ZU_RESULT_BAD_ARG;
      *field = value;
      updateMinSizeEpsilon(s, value, id == 421 ? s->objOtherHeightMin : s->objOtherWidthMin);
      zuFGManager_UpdateParams(s);
      return ZU_RESULT_OK;
    }
    case 422:
    case 424: {
      float* field = id == 422 ? &s->objOtherWidthMax : &s->objOtherHeightMax;
      if (!isSet) {
        putFloat(out, *field);
        return ZU_RESULT_OK;
      }
      if (!std::isfinite(cellFloat(in))) return ZU_RESULT_BAD_ARG;
      *field = cellFloat(in);
      zuAllData_UpdateMaxObjectArea(s, data);
      return ZU_RESULT_OK;
    }
    case 10015:
      if (!isSet) {
        putFloat(out, static_cast<float>(s->prop10015));
        return ZU_RESULT_OK;
      }
      if (truncCell(in, &v) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
      s->prop10015 = v;
      zuFGManager_UpdateParams(s);
      return ZU_RESULT_OK;
    case 10018:
      if (!isSet) {
        putFloat(out, static_cast<float>(s->prop10018));
        return ZU_RESULT_OK;
      }
      if (!std::isfinite(cellFloat(in))) return ZU_RESULT_BAD_ARG;
      s->prop10018 = 0;
      return ZU_RESULT_OK;
    case 10006:
      if (!isSet) {
        putInt(out, s->videoScaleFactor);
        return ZU_RESULT_OK;
      }
      return reformat(e, cellInt(in));
    case 10008:
      if (!isSet) {
        putFloat(out, static_cast<float>(s->prop10008));
        return ZU_RESULT_OK;
      }
      if (truncCell(in, &v) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
      s->prop10008 = v;
      return reformat(e, s->videoScaleFactor);
    case 10019: {
      if (!isSet) {
        putFloat(out, s->prop10019);
        return ZU_RESULT_OK;
      }
      const float value = cellFloat(in);
      if (!std::isfinite(value)) return ZU_RESULT_BAD_ARG;
      s->prop10019 = value < 0.9999999f ? 0.0f : value;
      return reformat(e, s->videoScaleFactor);
    }
    case 1105:
      if (!isSet) {
        putInt(out, s->perspective3dEnabled);
        return ZU_RESULT_OK;
      }
      s->perspective3dEnabled = cellInt(in);
      return refit(e);
    case 1118:
      if (sceneModelOf(e) == nullptr) return ZU_RESULT_NULL;
      if (!isSet) {
        putInt(out, s->prop1118);
        return ZU_RESULT_OK;
      }
      s->prop1118 = cellInt(in);
      return refit(e);
    case 1119:
    case 1120: {
      zuSceneModel* model = sceneModelOf(e);
      if (model == nullptr) return ZU_RESULT_NULL;
      if (!isSet) {
        float v = 0.0f;
        const zuEngineResult r = zuSceneModel_GetUserValue(model, id, &v);
        if (r == ZU_RESULT_OK) putFloat(out, v);
        return r;
      }
      const zuEngineResult r = zuSceneModel_SetUserValue(model, id, cellFloat(in));
      return r == ZU_RESULT_BAD_ARG ? r : (r == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL);
    }
    case 10010:
      if (!isSet) {
        putInt(out, s->cameraView);
        return ZU_RESULT_OK;
      }
      s->cameraView = cellInt(in);
      if (sceneModelOf(e) != nullptr) zuSceneModel_Reset(sceneModelOf(e));
      return refit(e);
    case 10021:
      if (!isSet) {
        putInt(out, s->cameraFieldOfView);
        return ZU_RESULT_OK;
      }
      s->cameraFieldOfView = cellInt(in);
      return refit(e);
    case 216:
      if (!isSet) {
        putInt(out, s->detectionThreadNum);
        return ZU_RESULT_OK;
      }
      return setWorkerTeam(e, in);
    case 900:
      if (!isSet) {
        putInt(out, c->workMode);
        return ZU_RESULT_OK;
      }
      return zuEngineManager_ApplyWorkMode(e, cellInt(in));
    case 10101:
      if (isSet)
        std::memcpy(&c->property10101, in, 4);
      else
        std::memcpy(out, &c->property10101, 4);
      return ZU_RESULT_OK;
    case 10300:
    case 10301:
      if (isSet) return ZU_RESULT_NOT_SUPPORTED;
      putInt(out, id == 10300 ? c->internalWidth : c->internalHeight);
      return ZU_RESULT_OK;
    case 10302:
    case 10303: {
      if (isSet) return ZU_RESULT_NOT_SUPPORTED;
      const ZuImage* plane = s->inputPlanes[0];
      if (plane == nullptr) return ZU_RESULT_NULL;
      putInt(out, id == 10302 ? plane->width : plane->height);
      return ZU_RESULT_OK;
    }
    case 10030:
      if (isSet) {
        zuSimd_SetEnabled(cellInt(in));
      } else {
        putInt(out, zuSimd_GetEnabled() != 0 ? 1 : 0);
      }
      return ZU_RESULT_OK;
    case 10031:
      if (isSet) return ZU_RESULT_NOT_SUPPORTED;
      putInt(out, static_cast<int32_t>(zuSimd_IsAvailable()));
      return ZU_RESULT_OK;
    case 10007: {
      if (isSet) return ZU_RESULT_FAIL;
      int state = 0;
      const zuEngineResult r =
          zuFGManager_GetLearnState(slotOf<zuFGManager>(e, ZU_SLOT_FG_MANAGER), &state);
      if (r != ZU_RESULT_OK) return r;
      putFloat(out, static_cast<float>(state));
      return ZU_RESULT_OK;
    }
    case 10001:
      if (isSet) return ZU_RESULT_NOT_SUPPORTED;
      return getForegroundMask(e, out, fromDefaults);
    case 10002:
    case 10020:
    case 10025:
      if (isSet || fromDefaults) return ZU_RESULT_NOT_SUPPORTED;
      return getImageView(e, id, out);
    case 10012:
    case 227: {
      if (!isSet && id == 227) return zuCommonStorage_GetAuxMask(data, static_cast<iImage*>(out));
      const iImage* img = static_cast<const iImage*>(isSet ? in : out);
      if (!isMaskRecord(img)) return ZU_RESULT_FAIL;
      if (id == 10012)
        return isSet ? zuCommonStorage_SetIgnoreMask(data, img)
                     : zuCommonStorage_GetIgnoreMask(data, static_cast<iImage*>(out));
      return zuCommonStorage_SetAuxMask(data, img);
    }
    case 446:
      if (!isSet) {
        copyText(out, s->prop446);
        return ZU_RESULT_OK;
      }
      if (strnlen(static_cast<const char*>(in), kTextField) >= kTextField) return ZU_RESULT_BAD_ARG;
      return zuValidateMgr_SetPathString(slotOf<zuValidateMgr>(e, ZU_SLOT_VALIDATE_MGR),
                                         static_cast<const char*>(in));
    case 802:
      if (!isSet) {
        copyText(out, s->prop802);
        return ZU_RESULT_OK;
      }
      if (strnlen(static_cast<const char*>(in), kTextField) >= kTextField) return ZU_RESULT_BAD_ARG;
      return zuCommonStorage_SetIgnoreMaskPath(data, static_cast<const char*>(in));
    case 11000:
    case 11003: {
      char* field = id == 11000 ? s->prop11000 : s->prop11003;
      if (!isSet) {
        copyText(out, field);
        return ZU_RESULT_OK;
      }
      return storeText(field, static_cast<const char*>(in));
    }
    default:
      *served = false;
      return ZU_RESULT_NOT_SUPPORTED;
  }
}

// --- string worker ---------------------------------------------------------------------------

zuEngineResult stringProperty(zuEngine* e, int id, const char* text, char* buffer, int size,
                              int* length, int isSet) {
  if (e == nullptr || length == nullptr) return ZU_RESULT_NULL;
  if (size < 1) return ZU_RESULT_FAIL;
  zuEngine_ClearLastError(e);
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  zuInputData* s = e->allData->inputData;
  if (id == 901 && !isSet) {
    if (buffer == nullptr) return ZU_RESULT_NULL;
    const int n = size <= kTextField ? size - 1 : kTextField - 1;
    std::memset(buffer, 0, static_cast<size_t>(size));
    const size_t copied = strnlen(s->dataDirectoryString, static_cast<size_t>(n));
    std::memcpy(buffer, s->dataDirectoryString, copied);
    *length = static_cast<int>(copied);
    return ZU_RESULT_OK;
  }
  if (id == 901) {
    if (text == nullptr) return ZU_RESULT_NULL;
    size_t length = 0;
    if (boundedText(text, size, kTextField, &length) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
    const int n = size < kTextField - 1 ? size : kTextField - 1;
    char* field = s->dataDirectoryString;
    std::memset(field, 0, kTextField);
    std::memcpy(field, text, std::min(length, static_cast<size_t>(n - 1)));
    // At most 254 characters were copied: the slash and the terminator fit.
    const size_t stored = std::strlen(field);
    if (stored > 0 && field[stored - 1] != '/') {
      field[stored] = '/';
      field[stored + 1] = '\0';
    }
    // The classifier loads its networks from the new directory; a failure is in the last-error
    // text and does not refuse the directory.
    zuObjectClassifier* classifier = slotOf<zuObjectClassifier>(e, ZU_SLOT_OBJECT_CLASSIFIER);
    if (classifier != nullptr && classifier->allData != nullptr &&
        zuObjectClassifier_Reinitialise(classifier) != ZU_RESULT_OK)
      zuEngine_SetLastError(e, zuObjectClassifier_GetLastError(classifier));
    // The left-object detector loads its validation network from the new directory.
    zuLeftDetector_SetVideoFormat(slotOf<zuLeftDetector>(e, ZU_SLOT_LEFT_DETECTOR), e->allData);
    return ZU_RESULT_OK;
  }
  if (id == I_PROP_STATUS_STRING && !isSet) {
    if (buffer == nullptr) return ZU_RESULT_NULL;
    return zuStatusCollector_GetText(slotOf<zuStatusCollector>(e, ZU_SLOT_STATUS_COLLECTOR), buffer,
                                     size, length);
  }
  if (id == 11000 && isSet) return storeText(s->prop11000, text, size);
  if ((id == 11001 || id == 11002) && isSet) {
    zuCommonStorage* storage = storageOf(e);
    if (storage == nullptr || storage->ext == nullptr) return ZU_RESULT_NULL;
    char* prefix = id == 11001 ? storage->ext->rawDumpPrefix : storage->ext->processedDumpPrefix;
    if (text == nullptr) return ZU_RESULT_NULL;
    size_t length = 0;
    if (boundedText(text, size, kZuDumpPrefixSize, &length) != ZU_RESULT_OK)
      return ZU_RESULT_BAD_ARG;
    std::memset(prefix, 0, kZuDumpPrefixSize);
    std::memcpy(prefix, text, length);
    return ZU_RESULT_OK;
  }
  return ZU_RESULT_NOT_SUPPORTED;
}

// --- value creation --------------------------------------------------------------------------

// The ids whose value is a 4-byte cell.
bool isCellValueId(int id) {
  static const int kIds[] = {
      101,   103,   114,   128,   129,   131,   132,   134,   160,   201,   202,   203,
      204,   205,   209,   210,   211,   212,   213,   214,   216,   223,   224,   401,
      421,   422,   423,   424,   467,   479,   480,   481,   482,   483,   484,   507,
      527,   530,   534,   900,   903,   904,   1002,  1003,  1004,  1100,  1102,  1105,
      1114,  1115,  1117,  1118,  1119,  1120,  1203,  1204,  1205,  1332,  1401,  1406,  1407,  1408,
      1409,  1410,  1411,  1412,  1413,  1427,  1500,  1503,  1504,  1505,  1506,  1600,
      1602,  1605,  1700,  1706,  1801,  2100,  2200,  2300,  2301,  2303,  2305,  2306,
      2307,  2400,  2514,  2515,  2517,  2518,  2527,  2528,  2529,  2530,  10000, 10006,
      10010, 10013, 10014, 10021, 10024, 10030, 10031, 10200, 10300, 10301, 10302, 10303};
  for (int x : kIds)
    if (x == id) return true;
  return false;
}

// The value type of the module records, the model rectangles and the faces.
int recordTypeOf(int id) {
  switch (id) {
    case 535:
      return ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR;
    case 1201:
      return ZU_VALUE_TYPE_INTRUSION_DETECTOR;
    case 1202:
      return ZU_VALUE_TYPE_INTRUSION_DETECTOR_DATA;
    case 1310:
      return ZU_VALUE_TYPE_COUNTER_LINE;
    case 1311:
      return ZU_VALUE_TYPE_COUNTER_LINE_DATA;
    case 1501:
      return ZU_VALUE_TYPE_CROWD_DETECTOR_IN_DATA;
    case 1502:
      return ZU_VALUE_TYPE_CROWD_DETECTOR_OUT_DATA;
    case 1607:
      return ZU_VALUE_TYPE_MOTION_DETECTOR;
    case 1608:
      return ZU_VALUE_TYPE_MOTION_DETECTOR_DATA;
    case 1701:
      return ZU_VALUE_TYPE_AD_MONITOR;
    case 1702:
      return ZU_VALUE_TYPE_AD_MONITOR_DATA;
    case 1802:
      return ZU_VALUE_TYPE_QUEUE_DETECTOR;
    case 1803:
      return ZU_VALUE_TYPE_QUEUE_DETECTOR_DATA;
    case 2112:
      return ZU_VALUE_TYPE_ACTIVITY_DETECTOR;
    case 2114:
      return ZU_VALUE_TYPE_ACTIVITY_DETECTOR_DATA;
    case 2201:
      return ZU_VALUE_TYPE_SPEED_DETECTOR;
    case 2401:
      return ZU_VALUE_TYPE_SERVICE_MONITOR;
    case 2402:
      return ZU_VALUE_TYPE_SERVICE_MONITOR_DATA;
    case 2523:
      return ZU_VALUE_TYPE_LEFT_REMOVED_DETECTOR;
    case 10201:
      return ZU_VALUE_TYPE_HEAT_MAP_IN_DATA;
    case 10202:
      return ZU_VALUE_TYPE_HEAT_MAP_OUT_DATA;
    case 1116:
      return ZU_VALUE_TYPE_REGION;
    case 2304:
      return ZU_VALUE_TYPE_REGION;
    case 2302:
      return ZU_VALUE_TYPE_FACE;
    case 2308:
      return ZU_VALUE_TYPE_SEPARATED_INFO;
    case 1604:
    case 10012:
    case 10100:
      return ZU_VALUE_TYPE_IMAGE;
    default:
      return -1;
  }
}

}  // namespace

// --- the dispatcher ------------------------------------------------------------------------------

zuEngineResult zuEngineManager_Property(zuEngine* e, int id, int isSet, const void* in, void* out,
                                        int fromDefaults) {
  if (!isSetUp(e)) return ZU_RESULT_NULL;
  if (isSet ? in == nullptr : out == nullptr) return isSet ? ZU_RESULT_BAD_ARG : ZU_RESULT_NULL;
  if (const SettingsField* f = findSettingsField(id))
    return settingsFieldAccess(e->allData->inputData, *f, isSet, in, out);
  bool served = false;
  const zuEngineResult special = specialProperty(e, id, isSet, in, out, fromDefaults, &served);
  if (served) return special;
  const zuEngineResult routed = moduleProperty(e, id, isSet, in, out, &served);
  if (served) return routed;
  return ZU_RESULT_NOT_SUPPORTED;
}

extern "C" {

// --- registry ----------------------------------------------------------------------------------

ZU_API int zuEngineManager_GetPropertyType(int id, int* valueType, int* kind, int* readOnly) {
  return tracedNoHandle("zuEngineManager_GetPropertyType", [&]() -> int {
    try {
      return zuPropertyRegistry_GetType(id, valueType, kind, readOnly);
    } catch (...) {
      return ZU_RESULT_FAIL;
    }
  });
}

ZU_API int zuEngineManager_Property_GetValueMinMax(int id, float* min, float* max) {
  return tracedNoHandle("zuEngineManager_Property_GetValueMinMax", [&]() -> int {
    try {
      return zuPropertyRegistry_GetMinMax(id, min, max);
    } catch (...) {
      return ZU_RESULT_FAIL;
    }
  });
}

ZU_API int zuEngineManager_Property_GetValueMaxBufferSize(int id, int* size) {
  return tracedNoHandle("zuEngineManager_Property_GetValueMaxBufferSize", [&]() -> int {
    try {
      return zuPropertyRegistry_GetMaxBufferSize(id, size);
    } catch (...) {
      return ZU_RESULT_FAIL;
    }
  });
}

ZU_API int zuEngineManager_Property_GetValueByDefault(zuEngine* handle, int id, void* value) {
  return traced("zuEngineManager_Property_GetValueByDefault", handle, [&]() -> int {
    if (handle == nullptr || value == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    if (!isSetUp(handle) || handle->defaults == nullptr) return ZU_RESULT_NULL;
    zuInputData* live = handle->allData->inputData;
    // The defaults block stands in for the live settings for the length of the call.
    struct Restore {
      zuAllData* data;
      zuInputData* live;
      ~Restore() { data->inputData = live; }
    } restore{handle->allData, live};
    // Computed values have no default; the input size reads the defaults block's (absent) plane
    // header and gives -2.
    const zuPropertyInfo* info = zuPropertyRegistry_Find(id);
    if (id != 10302 && id != 10303 && (info == nullptr || !info->hasDefault))
      return ZU_RESULT_NOT_SUPPORTED;
    handle->allData->inputData = handle->defaults;
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      return zuEngineManager_Property(handle, id, 0, nullptr, value, 1);
    });
  });
}

// --- scalar ------------------------------------------------------------------------------------

ZU_API int zuEngineManager_ScalarProperty_GetValue(zuEngine* handle, int id, void* value4) {
  return traced("zuEngineManager_ScalarProperty_GetValue", handle, [&]() -> int {
    if (handle == nullptr || value4 == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      zuDbgTrace_ScalarProperty(0, handle, id, value4);
      return zuEngineManager_Property(handle, id, 0, nullptr, value4, 0);
    });
  });
}

ZU_API int zuEngineManager_ScalarProperty_SetValue(zuEngine* handle, int id, const void* value4) {
  return traced("zuEngineManager_ScalarProperty_SetValue", handle, [&]() -> int {
    if (handle == nullptr) return ZU_RESULT_NULL;
    if (value4 == nullptr) return ZU_RESULT_BAD_ARG;
    zuEngine_ClearLastError(handle);
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      zuDbgTrace_ScalarProperty(1, handle, id, value4);
      return zuEngineManager_Property(handle, id, 1, value4, nullptr, 0);
    });
  });
}

// --- string ------------------------------------------------------------------------------------

ZU_API int zuEngineManager_StringProperty_GetValue(zuEngine* handle, int id, char* buffer,
                                                   int bufferSize, int* length) {
  return traced("zuEngineManager_StringProperty_GetValue", handle, [&]() -> int {
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      return stringProperty(handle, id, nullptr, buffer, bufferSize, length, 0);
    });
  });
}

ZU_API int zuEngineManager_StringProperty_SetValue(zuEngine* handle, int id, const char* text,
                                                   int maxLength) {
  return traced("zuEngineManager_StringProperty_SetValue", handle, [&]() -> int {
    int length = 0;
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      return stringProperty(handle, id, text, nullptr, maxLength, &length, 1);
    });
  });
}

// --- collections -------------------------------------------------------------------------------

namespace {

// The six collection functions of a module, over its slot's record.
struct CollectionRoute {
  zuModuleSlot slot;
  int (*getElement)(void* module, int id, int key, void* element);
  int (*setElement)(void* module, int id, int key, const void* element);
  int (*getKeys)(void* module, int id, int* keys, int capacity, int* count);
  int (*deleteKey)(void* module, int id, int key);
  int (*clearKeys)(void* module, int id);
  int (*getSize)(void* module, int id, int* size);
};

#define ZU_COLLECTION_ROUTE(slot, Type)                                                       \
  CollectionRoute {                                                                           \
    slot,                                                                                     \
        [](void* m, int id, int key, void* el) -> int {                                       \
          return Type##_CollectionProperty_GetElement(static_cast<Type*>(m), id, key, el);    \
        },                                                                                    \
        [](void* m, int id, int key, const void* el) -> int {                                 \
          return Type##_CollectionProperty_SetElement(static_cast<Type*>(m), id, key, el);    \
        },                                                                                    \
        [](void* m, int id, int* keys, int capacity, int* count) -> int {                     \
          return Type##_CollectionProperty_GetKeys(static_cast<Type*>(m), id, keys, capacity, \
                                                   count);                                    \
        },                                                                                    \
        [](void* m, int id, int key) -> int {                                                 \
          return Type##_CollectionProperty_DeleteKey(static_cast<Type*>(m), id, key);         \
        },                                                                                    \
        [](void* m, int id) -> int {                                                          \
          return Type##_CollectionProperty_ClearKeys(static_cast<Type*>(m), id);              \
        },                                                                                    \
        [](void* m, int id, int* size) -> int {                                               \
          return Type##_CollectionProperty_GetSize(static_cast<Type*>(m), id, size);          \
        },                                                                                    \
  }

// The module of a collection id, or false for an id that is not a collection.
bool collectionRoute(int id, CollectionRoute* route) {
  switch (id) {
    case 535:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_WRONG_DIRECTION, zuWrongDirection);
      return true;
    case 1201:
    case 1202:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_INTRUSION_DETECTOR, zuIntrusionDetector);
      return true;
    case 1310:
    case 1311:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_COUNTER_MANAGER, zuCounterManager);
      return true;
    case 1607:
    case 1608:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_MOTION_DETECTION, zuMotionDetection);
      return true;
    case 1701:
    case 1702:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_AD_MONITOR, zuAdMonitor);
      return true;
    case 1802:
    case 1803:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_QUEUE_DETECTOR, zuQueueDetector);
      return true;
    case 2112:
    case 2114:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_ACTIVITY_DETECTOR, zuActivityDetector);
      return true;
    case 2201:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_SPEED, zuSpeed);
      return true;
    case 2401:
    case 2402:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_SERVICE_MONITOR, zuServiceMonitor);
      return true;
    case 2523:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_LEFT_DETECTOR, zuLeftDetector);
      return true;
    case 10201:
    case 10202:
      *route = ZU_COLLECTION_ROUTE(ZU_SLOT_HEAT_MAP_MANAGER, zuHeatMapManager);
      return true;
    default:
      return false;
  }
}

#undef ZU_COLLECTION_ROUTE

}  // namespace

ZU_API int zuEngineManager_CollectionProperty_GetElement(zuEngine* handle, int id, int key,
                                                         void* element) {
  return traced("zuEngineManager_CollectionProperty_GetElement", handle, [&]() -> int {
    if (handle == nullptr || element == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    CollectionRoute r;
    if (!collectionRoute(id, &r)) return ZU_RESULT_NOT_SUPPORTED;
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      return r.getElement(handle->modules[r.slot], id, key, element);
    });
  });
}

ZU_API int zuEngineManager_CollectionProperty_SetElement(zuEngine* handle, int id, int key,
                                                         const void* element) {
  return traced("zuEngineManager_CollectionProperty_SetElement", handle, [&]() -> int {
    if (handle == nullptr || element == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    CollectionRoute r;
    if (!collectionRoute(id, &r)) return ZU_RESULT_NOT_SUPPORTED;
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      return r.setElement(handle->modules[r.slot], id, key, element);
    });
  });
}

ZU_API int zuEngineManager_CollectionProperty_GetKeys(zuEngine* handle, int id, int* keys,
                                                      int capacity, int* count) {
  return traced("zuEngineManager_CollectionProperty_GetKeys", handle, [&]() -> int {
    if (handle == nullptr || keys == nullptr || count == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    if (capacity < 0) {
      *count = 0;
      return ZU_RESULT_BAD_ARG;
    }
    if (capacity < 1) {
      *count = 0;
      return ZU_RESULT_OK;
    }
    CollectionRoute r;
    if (!collectionRoute(id, &r)) return ZU_RESULT_NOT_SUPPORTED;
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      return r.getKeys(handle->modules[r.slot], id, keys, capacity, count);
    });
  });
}

ZU_API int zuEngineManager_CollectionProperty_DeleteKey(zuEngine* handle, int id, int key) {
  return traced("zuEngineManager_CollectionProperty_DeleteKey", handle, [&]() -> int {
    if (handle == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    CollectionRoute r;
    if (!collectionRoute(id, &r)) return ZU_RESULT_NOT_SUPPORTED;
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL,
                   [&]() -> int { return r.deleteKey(handle->modules[r.slot], id, key); });
  });
}

ZU_API int zuEngineManager_CollectionProperty_ClearKeys(zuEngine* handle, int id) {
  return traced("zuEngineManager_CollectionProperty_ClearKeys", handle, [&]() -> int {
    if (handle == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    CollectionRoute r;
    if (!collectionRoute(id, &r)) return ZU_RESULT_NOT_SUPPORTED;
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL,
                   [&]() -> int { return r.clearKeys(handle->modules[r.slot], id); });
  });
}

ZU_API int zuEngineManager_CollectionProperty_GetSize(zuEngine* handle, int id, int* size) {
  return traced("zuEngineManager_CollectionProperty_GetSize", handle, [&]() -> int {
    if (handle == nullptr || size == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    CollectionRoute r;
    if (!collectionRoute(id, &r)) return ZU_RESULT_FAIL;  // not a collection
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL,
                   [&]() -> int { return r.getSize(handle->modules[r.slot], id, size); });
  });
}

// --- arrays ------------------------------------------------------------------------------------

ZU_API int zuEngineManager_ArrayProperty_Set(zuEngine* handle, int id, const void* elements,
                                             int count) {
  return traced("zuEngineManager_ArrayProperty_Set", handle, [&]() -> int {
    if (handle == nullptr || elements == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      if (id == I_PROP_FACE_DETECTOR_FACES_ARRAY)
        return zuFaceDetector_ArrayProperty_Set(
            slotOf<zuFaceDetector>(handle, ZU_SLOT_FACE_DETECTOR), elements, count);
      if (id != I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY) return ZU_RESULT_NOT_SUPPORTED;
      if (count < 0) return ZU_RESULT_BAD_ARG;
      // The rectangles kept must have a form in pixels and in JSON: nothing is stored else.
      const iRegion* rects = static_cast<const iRegion*>(elements);
      for (int i = 0; i < count && i < kZuSceneModelRects; ++i)
        if (!zuPropertyValues_IsStorable(ZU_VALUE_TYPE_REGION, &rects[i])) return ZU_RESULT_BAD_ARG;
      zuSceneModel* model = sceneModelOf(handle);
      if (model == nullptr) return ZU_RESULT_FAIL;
      const zuEngineResult r =
          zuSceneModel_ArrayProperty_Set(model, static_cast<const iRegion*>(elements), count);
      // A refused set (a rectangle outside the frame) keeps its -1; a failed fit reports 0.
      return r == ZU_RESULT_OK || r == ZU_RESULT_BAD_ARG ? r : ZU_RESULT_FAIL;
    });
  });
}

namespace {

// The separated-info list of the output data, or null.
const zuDynArray* separatedInfoOf(const zuEngine* e) {
  return e->allData->outputData->separatedInfo;
}

// Element i of the separated-info list as the host's record: words 0, 5, 2 and 3.
bool separatedInfoAt(const zuDynArray* list, int i, zuSeparatedInfo* out) {
  void* record = nullptr;
  if (zuDynArray_GetAt(list, i, &record) != 1 || record == nullptr) return false;
  int32_t words[6];
  std::memcpy(words, record, sizeof(words));
  out->linkedId = words[0];
  out->outputId = words[5];
  out->linkedOutputId = words[2];
  out->timeDiffMs = static_cast<uint32_t>(words[3]);
  return true;
}

int dynArrayCount(const zuDynArray* list) {
  int n = 0;
  if (list == nullptr || zuDynArray_GetCount(list, &n) != 1) return -1;
  return n;
}

}  // namespace

ZU_API int zuEngineManager_ArrayProperty_Get(zuEngine* handle, int id, void* elements, int capacity,
                                             int* count) {
  return traced("zuEngineManager_ArrayProperty_Get", handle, [&]() -> int {
    if (handle == nullptr || elements == nullptr || count == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      if (!isSetUp(handle)) return ZU_RESULT_NULL;
      if (capacity < 0) {
        *count = 0;
        return ZU_RESULT_BAD_ARG;
      }
      if (id == I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY) {
        const zuSceneModel* model = sceneModelOf(handle);
        if (model == nullptr) return ZU_RESULT_NULL;
        const int n = capacity < model->referenceCount ? capacity : model->referenceCount;
        std::memset(elements, 0, static_cast<size_t>(capacity) * sizeof(iRegion));
        std::memcpy(elements, model->references, static_cast<size_t>(n) * sizeof(iRegion));
        *count = n;
        return ZU_RESULT_OK;
      }
      if (id == I_PROP_FACE_DETECTOR_FACES_ARRAY)
        return zuFaceDetector_ArrayProperty_Get(
            slotOf<zuFaceDetector>(handle, ZU_SLOT_FACE_DETECTOR), elements, capacity, count);
      if (id == I_PROP_SEPARATED_INFO_ARRAY) {
        const zuDynArray* list = separatedInfoOf(handle);
        const int total = dynArrayCount(list);
        if (total < 0) return ZU_RESULT_NULL;
        const int n = capacity < total ? capacity : total;
        auto* out = static_cast<zuSeparatedInfo*>(elements);
        std::memset(out, 0, static_cast<size_t>(capacity) * sizeof(zuSeparatedInfo));
        for (int i = 0; i < n; ++i) separatedInfoAt(list, i, &out[i]);
        *count = n;
        return ZU_RESULT_OK;
      }
      return ZU_RESULT_NOT_SUPPORTED;
    });
  });
}

ZU_API int zuEngineManager_ArrayProperty_GetById(zuEngine* handle, int id, int index,
                                                 void* element) {
  return traced("zuEngineManager_ArrayProperty_GetById", handle, [&]() -> int {
    if (handle == nullptr || element == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      if (!isSetUp(handle)) return ZU_RESULT_NULL;
      if (id == I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY) {
        const zuSceneModel* model = sceneModelOf(handle);
        if (model == nullptr) return ZU_RESULT_NULL;
        if (index < 0 || index >= model->referenceCount) return ZU_RESULT_FAIL;
        std::memcpy(element, &model->references[index], sizeof(iRegion));
        return ZU_RESULT_OK;
      }
      if (id == I_PROP_FACE_DETECTOR_FACES_ARRAY)
        return zuFaceDetector_ArrayProperty_GetById(
            slotOf<zuFaceDetector>(handle, ZU_SLOT_FACE_DETECTOR), index, element);
      if (id == I_PROP_SEPARATED_INFO_ARRAY) {
        const zuDynArray* list = separatedInfoOf(handle);
        const int total = dynArrayCount(list);
        if (total < 0) return ZU_RESULT_NULL;
        if (index < 0 || index >= total) return ZU_RESULT_FAIL;
        zuSeparatedInfo info{};
        if (!separatedInfoAt(list, index, &info)) return ZU_RESULT_FAIL;
        std::memcpy(element, &info, sizeof(info));
        return ZU_RESULT_OK;
      }
      if (id == I_PROP_DEBUG_IMAGES_ARRAY) {
        const iImage* img = static_cast<const iImage*>(element);
        if (index < 0 || index >= kZuDebugImageCount || !isMaskRecord(img)) return ZU_RESULT_FAIL;
        return zuCommonStorage_GetDebugImageById(handle->allData, index,
                                                 static_cast<iImage*>(element));
      }
      return ZU_RESULT_NOT_SUPPORTED;
    });
  });
}

ZU_API int zuEngineManager_ArrayProperty_GetSize(zuEngine* handle, int id, int* size) {
  return traced("zuEngineManager_ArrayProperty_GetSize", handle, [&]() -> int {
    if (handle == nullptr || size == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      if (!isSetUp(handle)) return ZU_RESULT_NULL;
      if (id == I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY) {
        const zuSceneModel* model = sceneModelOf(handle);
        if (model == nullptr) return ZU_RESULT_NULL;
        *size = model->referenceCount;
        return ZU_RESULT_OK;
      }
      if (id == I_PROP_FACE_DETECTOR_FACES_ARRAY)
        return zuFaceDetector_ArrayProperty_GetSize(
            slotOf<zuFaceDetector>(handle, ZU_SLOT_FACE_DETECTOR), size);
      if (id == I_PROP_SEPARATED_INFO_ARRAY) {
        const int total = dynArrayCount(separatedInfoOf(handle));
        if (total < 0) return ZU_RESULT_NULL;
        *size = total;
        return ZU_RESULT_OK;
      }
      if (id == I_PROP_DEBUG_IMAGES_ARRAY) {
        *size = kZuDebugImageCount;
        return ZU_RESULT_OK;
      }
      return ZU_RESULT_NOT_SUPPORTED;
    });
  });
}

// --- values ------------------------------------------------------------------------------------

ZU_API int zuEngineManager_CreatePropertyValue(zuEngine* handle, int id, void** value) {
  return traced("zuEngineManager_CreatePropertyValue", handle, [&]() -> int {
    if (handle == nullptr || value == nullptr) return ZU_RESULT_NULL;
    zuEngine_ClearLastError(handle);
    return zuEngine_Guarded(handle, ZU_RESULT_FAIL, [&]() -> int {
      if (id == 901 || id == 10304 || id == 11001 || id == 11002) return ZU_RESULT_NOT_SUPPORTED;
      *value = nullptr;
      if (id == I_PROP_FACE_DETECTOR_FACES_ARRAY)
        return zuFaceDetector_CreatePropertyValue(
            slotOf<zuFaceDetector>(handle, ZU_SLOT_FACE_DETECTOR), id, value);
      if (id == I_PROP_EVENT_STATISTICS_DATA) {
        void* record = zuMemAlloc(sizeof(zuEventStatisticsData));
        if (record == nullptr) return ZU_RESULT_NO_MEMORY;
        std::memset(record, 0, sizeof(zuEventStatisticsData));
        *value = record;
        return ZU_RESULT_OK;
      }
      if (isCellValueId(id)) {
        void* cell = zuMemAlloc(4);
        if (cell == nullptr) return ZU_RESULT_NO_MEMORY;
        std::memset(cell, 0, 4);
        *value = cell;
        return ZU_RESULT_OK;
      }
      if (id == I_PROP_MOTION_DETECTOR_COLLECTION || id == I_PROP_MOTION_DETECTOR_DATA_COLLECTION)
        return zuMotionDetection_CreatePropertyValue(
            slotOf<zuMotionDetection>(handle, ZU_SLOT_MOTION_DETECTION), id, value);
      if (id == I_PROP_ACTIVITY_DETECTOR_COLLECTION ||
          id == I_PROP_ACTIVITY_DETECTOR_DATA_COLLECTION)
        return zuActivityDetector_CreatePropertyValue(
            slotOf<zuActivityDetector>(handle, ZU_SLOT_ACTIVITY_DETECTOR), id, value);
      if (id == I_PROP_LEFT_REMOVED_DETECTOR_COLLECTION)
        return zuLeftDetector_CreatePropertyValue(
            slotOf<zuLeftDetector>(handle, ZU_SLOT_LEFT_DETECTOR), id, value);
      const int type = recordTypeOf(id);
      if (type < 0) return ZU_RESULT_NOT_SUPPORTED;
      int32_t width = 0, height = 0;
      zuEngineManager_ScalarProperty_GetValue(handle, I_PROP_CREATE_VALUE_IMAGE_WIDTH, &width);
      zuEngineManager_ScalarProperty_GetValue(handle, I_PROP_CREATE_VALUE_IMAGE_HEIGHT, &height);
      if (id == I_PROP_HEATMAP_OUT_DATA_COLLECTION) {  // the maps come at the input size
        width = handle->allData->inputData->width;
        height = handle->allData->inputData->height;
      }
      if (type == ZU_VALUE_TYPE_IMAGE) {
        iImage* img = nullptr;
        const int r = iImage_Create(&img, cvSize(width, height), 1);
        if (r != 1) return r;
        if (img->data != nullptr) std::memset(img->data, 0, img->size);
        *value = img;
        return ZU_RESULT_OK;
      }
      const zuEngineResult r = zuPropertyValues_Create(type, width, height, value);
      // The region and separated-info records report a pool failure as 0.
      if (r == ZU_RESULT_NO_MEMORY && (id == 2304 || id == 2308)) return ZU_RESULT_FAIL;
      return r;
    });
  });
}

ZU_API int zuEngineManager_ReleasePropertyValue(int id, void** value) {
  return tracedNoHandle("zuEngineManager_ReleasePropertyValue", [&]() -> int {
    if (value == nullptr) return ZU_RESULT_NULL;
    try {
      if (id == 901 || id == 10304 || id == 11001 || id == 11002) return ZU_RESULT_NOT_SUPPORTED;
      if (id == I_PROP_FACE_DETECTOR_FACES_ARRAY)
        return zuFaceDetector_ReleasePropertyValue(id, value);
      if (isCellValueId(id) || id == I_PROP_EVENT_STATISTICS_DATA) {
        zuMemFree(value);
        *value = nullptr;
        return ZU_RESULT_OK;
      }
      if (id == I_PROP_MOTION_DETECTOR_COLLECTION || id == I_PROP_MOTION_DETECTOR_DATA_COLLECTION)
        return zuMotionDetection_ReleasePropertyValue(id, value);
      if (id == I_PROP_ACTIVITY_DETECTOR_COLLECTION ||
          id == I_PROP_ACTIVITY_DETECTOR_DATA_COLLECTION)
        return zuActivityDetector_ReleasePropertyValue(id, value);
      if (id == I_PROP_LEFT_REMOVED_DETECTOR_COLLECTION)
        return zuLeftDetector_ReleasePropertyValue(id, value);
      const int type = recordTypeOf(id);
      if (type < 0) return ZU_RESULT_NOT_SUPPORTED;
      if (type == ZU_VALUE_TYPE_IMAGE) {
        iImage* img = static_cast<iImage*>(*value);
        iImage_Destroy(&img);
        *value = nullptr;
        return ZU_RESULT_OK;
      }
      return zuPropertyValues_Release(type, value);
    } catch (...) {
      return ZU_RESULT_FAIL;
    }
  });
}

}  // extern "C"
