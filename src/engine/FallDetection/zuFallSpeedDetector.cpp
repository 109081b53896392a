/*
 * Judges each candidate object by the number of fast, long-lasting motion tracks that carry its
 * id. A frame takes three passes: fallValue is cleared, counted up from the tracks, then compared
 * with a threshold to set pose, while poseAux keeps the previous pose. The passes must stay in
 * this order because the count lives in the objects, not in the detector. The detector holds only
 * a borrowed data pointer, which Init must bind before Process can work.
 */
#include "FallDetection/zuFallSpeedDetector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "FallDetection/zuFallDetector.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

namespace {

constexpr float kFastStep = 5.0f;  // pixels per step a track must exceed
constexpr int kFastTracks = 10;    // more fast tracks than this mark a fallen object

bool isCandidate(const zuObject* o) {
  return (o->flags & kZuObjectConfirmed) != 0 && o->suspect != 1;
}

}  // namespace

zuEngineResult zuFallSpeedDetector_Create(zuFallSpeedDetector** detector) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuFallSpeedDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Leaves data null, so Process returns -2 until Init has bound it.
  std::memset(record, 0, sizeof(zuFallSpeedDetector));
  *detector = static_cast<zuFallSpeedDetector*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuFallSpeedDetector_Release(zuFallSpeedDetector** detector) {
  if (detector == nullptr || *detector == nullptr) return ZU_RESULT_OK;
  (*detector)->data = nullptr;
  void* record = *detector;
  zuMemFree(&record);
  *detector = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallSpeedDetector_Init(zuFallSpeedDetector* detector, zuAllData* data) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  detector->data = data;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallSpeedDetector_Reset(zuFallSpeedDetector* detector) {
  if (detector == nullptr) return ZU_RESULT_NULL;
  detector->data = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFallSpeedDetector_SetDefaults(zuInputData* settings) {
  return settings == nullptr ? ZU_RESULT_NULL : ZU_RESULT_OK;
}

zuEngineResult zuFallSpeedDetector_Process(zuFallSpeedDetector* detector) {
  if (detector == nullptr || detector->data == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = detector->data->inputData;
  const zuCommonData* c = detector->data->commonData;
  if (s == nullptr || c == nullptr || c->objectList == nullptr) return ZU_RESULT_NULL;
  // Only whole seconds count: 2.9 gives 2000 ms. A negative or NaN setting gives 0, and the cap
  // keeps the cast in range.
  const double secs = std::trunc(static_cast<double>(s->fallDetectorMinDurTime));
  const int64_t minMs = secs > 0.0 ? static_cast<int64_t>(std::min(secs * 1000.0, 1e12)) : 0;
  zuObjectList* list = c->objectList;
  int count = 0;
  zuObjectList_GetCount(list, &count);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    zuObjectList_GetAt(list, i, &o);
    if (isCandidate(o)) o->fallValue = 0;
  }
  const zuDynArray* tracks = c->regionList;
  if (tracks != nullptr && tracks->elementSize >= static_cast<int>(sizeof(zuFallMotionTrack))) {
    for (int k = tracks->count - 1; k >= 0; --k) {
      zuFallMotionTrack t;
      // Records are stepped by the list's elementSize, which may exceed the struct, and copying
      // them out needs no alignment.
      std::memcpy(&t, tracks->data + static_cast<size_t>(k) * tracks->elementSize, sizeof(t));
      zuObject* o = nullptr;
      if (zuObjectList_FindById(list, t.objectId, &o) != ZU_RESULT_OK) continue;
      // The axes are tested separately, so a step of (4, 4) is not fast although it is longer than
      // 5 pixels.
      const bool fast = std::fabs(t.dx) > kFastStep || std::fabs(t.dy) > kFastStep;
      if (fast && t.active > 0 && minMs < t.lengthMs && o->fallValue < INT32_MAX) ++o->fallValue;
    }
  }
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    zuObjectList_GetAt(list, i, &o);
    if (!isCandidate(o)) continue;
    o->poseAux = o->pose;
    // A count of 10 still gives 0. From 11 on, a ratio up to 100 gives 3, and a larger one leaves
    // the pose as it was.
    if (o->fallValue <= kFastTracks)
      o->pose = 0;
    else if (zuFallDetector_AspectRatio(o->blob.box) <= 100)
      o->pose = 3;
  }
  return ZU_RESULT_OK;
}
