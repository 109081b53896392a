/*
 * Decides for each frame which tracked objects are inside each configured zone and whether the
 * zone is in intrusion, and reports both as events. zuIntrusionDetector_Process first runs the
 * analysis, which refreshes the direction filters, measures each object's share inside a zone, and
 * moves the zone's alarm state and id lists on. The event step then turns those lists into events
 * and empties the ones for entering and leaving. Zone states are built from the stored settings
 * through callbacks registered at creation, so the module must be bound to its data before it can
 * work. The property functions give access to the settings and the live results.
 */
#include "zuIntrusionDetector.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuDbgTrace.h"
#include "zuEngineManager_Results.h"
#include "zuPropertyCell.h"
#include "zuPropertyValues.h"
#include "zuWrongDirection.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kEventIntrusion = 2;
constexpr int kEventZoneIn = 26;
constexpr int kEventZoneOut = 27;

// 1201 is the collection of stored zone records and 1202 the matching per-zone results, as the
// create and get functions below show.
const zuZoneFamily kZones = {1201, 1202, offsetof(zuInputData, intrusionZones),
                             sizeof(iIntrusionDetectorData), nullptr, 1, nullptr};

// Null until zuIntrusionDetector_SetVideoFormat has bound the module, because creation zeroes
// allData.
zuInputData* settingsOf(const zuIntrusionDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

// The element callbacks of the wrong-direction zones, which the direction records share.
const zuSettingsCollectionSpec* directionSpec() {
  // The entry is looked up by value type, so its place in the table does not matter. Without such
  // an entry buildZoneState fails.
  for (const zuSettingsCollectionSpec& spec : kZuSettingsCollections)
    if (spec.valueType == ZU_VALUE_TYPE_WRONG_DIRECTION_DETECTOR) return &spec;
  return nullptr;
}

// A direction component x 100 as an int, truncated toward zero and held to the int range.
int32_t directionCell(float v) {
  const double scaled = static_cast<double>(v) * 100.0;
  // Written as a negated comparison so that NaN also ends here; casting NaN to an integer would be
  // undefined. An ordinary 0.707 becomes 70, and a component smaller than 0.01 becomes 0, which
  // counts as no direction on that axis.
  if (!(scaled > -2147483648.0)) return INT32_MIN;
  if (scaled >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(scaled);
}

bool hasId(const zuDynArray* ids, int32_t id, int* at) {
  int n = 0;
  zuDynArray_GetCount(ids, &n);
  for (int i = 0; i < n; ++i) {
    void* p = nullptr;
    zuDynArray_GetAt(ids, i, &p);
    // zuDynArray_GetAt hands out a pointer to the element, not its value, hence the dereference
    // here and in idAt.
    if (*static_cast<const int32_t*>(p) == id) {
      if (at != nullptr) *at = i;
      return true;
    }
  }
  return false;
}

int idCount(const zuDynArray* ids) {
  int n = 0;
  zuDynArray_GetCount(ids, &n);
  return n;
}

int32_t idAt(const zuDynArray* ids, int i) {
  void* p = nullptr;
  zuDynArray_GetAt(ids, i, &p);
  return *static_cast<const int32_t*>(p);
}

// Registered as the build callback of the zone states, so it gets untyped pointers. The module
// must be bound by then, because the mask is built at the internal frame size found in allData.
zuEngineResult buildZoneState(void* m, const void* storedRecord, void* out) {
  auto* module = static_cast<zuIntrusionDetector*>(m);
  const auto* rec = static_cast<const iIntrusionDetector*>(storedRecord);
  auto* st = static_cast<zuIntrusionZoneState*>(out);
  const zuCommonData* c = module->allData->commonData;
  zuEngineResult r = zuZoneMask_Build(&rec->m_u_intrusionMask, c->internalWidth,
                                      c->internalHeight, &st->zone);
  if (r != ZU_RESULT_OK) return r;
  const zuSettingsCollectionSpec* dirSpec = directionSpec();
  // The chain stops at the first failure, leaving the later fields unmade. The release function
  // skips null pointers, so it can clean up a half-built state as long as the fields not yet made
  // are null.
  if (zuDynArray_Create(&st->inside, 4, 10, 2) != 1 ||
      zuDynArray_Create(&st->entered, 4, 10, 2) != 1 ||
      zuDynArray_Create(&st->left, 4, 10, 2) != 1 || dirSpec == nullptr ||
      zuCollection_Create(&st->direction.zones, static_cast<int>(dirSpec->elementSize),
                          dirSpec->cleanup, dirSpec->validate, dirSpec->copyOut,
                          dirSpec->copyIn) != 1) {
    zuIntrusionDetector_ReleaseZoneState(st);
    return ZU_RESULT_NO_MEMORY;
  }
  // The zone's float direction is turned into a wrong-direction record so that the same direction
  // code can serve both detectors. It is stored under key 0, where directionRecord looks for it.
  iWrongDirectionDetector direction{};
  direction.m_i_directionX = directionCell(rec->m_f_directionX);
  direction.m_i_directionY = directionCell(rec->m_f_directionY);
  direction.m_i_acceptanceAngle = 90;
  if (zuCollection_SetElement(st->direction.zones, &direction, 0) != 1) {
    zuIntrusionDetector_ReleaseZoneState(st);
    return ZU_RESULT_NO_MEMORY;
  }
  // The per-frame code works from these copies and not from the stored record.
  st->enable = rec->m_i_enable;
  st->classMask = rec->m_i_objClassBitMask;
  st->direction.enable = rec->m_i_enableDirection;
  st->direction.method = 0;
  return ZU_RESULT_OK;
}

// The zone's direction record (key 0), or null.
const iWrongDirectionDetector* directionRecord(const zuIntrusionZoneState* z) {
  void* p = nullptr;
  if (z->direction.zones == nullptr || zuCollection_GetElementPtr(z->direction.zones, 0, &p) != 1)
    return nullptr;
  return static_cast<const iWrongDirectionDetector*>(p);
}

void releaseDirectionDetector(zuIntrusionZoneState* z) {
  if (z->directionDetector != nullptr) zuWrongDirection_Release(&z->directionDetector);
  z->directionDetector = nullptr;
}

// The direction sub-detectors: one per zone whose direction filter is on with a direction;
// their track update keeps each object's history of motion along the zone direction.
void updateDirections(zuIntrusionDetector* module, const uint32_t* keys, int n) {
  for (int i = 0; i < n; ++i) {
    auto* z = static_cast<zuIntrusionZoneState*>(zuZoneStates_Find(&module->zones, keys[i]));
    if (z == nullptr) continue;
    const iWrongDirectionDetector* d = directionRecord(z);
    const bool wanted =
        z->direction.enable != 0 && d != nullptr && (d->m_i_directionX != 0 || d->m_i_directionY != 0);
    if (!wanted) {
      releaseDirectionDetector(z);
      continue;
    }
    // The chain reaches the release only when creation worked and binding to the video format did
    // not. The zone then has no sub-detector for this frame, and creation is tried again on the
    // next one.
    if (z->directionDetector == nullptr &&
        zuWrongDirection_Create(&z->directionDetector) == ZU_RESULT_OK &&
        zuWrongDirection_SetVideoFormat(z->directionDetector, module->allData) != ZU_RESULT_OK)
      releaseDirectionDetector(z);
    if (z->directionDetector != nullptr)
      zuWrongDirection_UpdateTracks(z->directionDetector, &z->direction);
  }
}

// 1 when the zone has no direction sub-detector, else the object's moving-along flag (0
// without a track).
bool directionHolds(const zuIntrusionZoneState* z, const zuObject* o) {
  if (z->directionDetector == nullptr) return true;
  int along = 0;
  return zuWrongDirection_IsMovingAlong(z->directionDetector, o->id, &along) == ZU_RESULT_OK &&
         along != 0;
}

bool isQualified(const zuObject* o) {
  // Confirmed is tested as one bit, while the finished state is compared with the whole flags
  // value elsewhere in this detector.
  return (o->flags & kZuObjectConfirmed) != 0 && o->suspect == 0;
}

// The recent-motion mask (pixels changed within the last 100 ms) once it has seen enough
// updates, else null.
const ZuImage* recentMotion(zuAllData* data) {
  ZuImage* motion = nullptr;
  int reached = 0;
  if (zuCommonStorage_GetRecentMotionMask(data, 10, &motion, &reached) != ZU_RESULT_OK ||
      reached == 0 || motion == nullptr || motion->depth != IPL_DEPTH_8U ||
      motion->nChannels != 1)
    return nullptr;
  return motion;
}

// Coverage of the zone by the recent motion: the motion values inside the zone (only its box
// holds any), summed and counted in whole 255s.
bool coverageHolds(const ZuImage* motion, const zuIntrusionZoneState* z, int minPercent) {
  const ZuImage* mask = z->zone.mask;
  if (motion == nullptr || mask == nullptr || motion->width != mask->width ||
      motion->height != mask->height)
    return false;
  // Motion values are summed, not counted, so a pixel below 255 adds only part of itself. In a
  // zone of 200 pixels, 30 pixels at 255 sum to 7650, which is 30 whole pixels or 15 per cent.
  uint64_t sum = 0;
  for (int y = z->zone.y0; y < z->zone.y1; ++y) {
    const auto* m = reinterpret_cast<const uint8_t*>(mask->imageData) +
                    static_cast<size_t>(y) * static_cast<size_t>(mask->widthStep);
    const auto* v = reinterpret_cast<const uint8_t*>(motion->imageData) +
                    static_cast<size_t>(y) * static_cast<size_t>(motion->widthStep);
    for (int x = z->zone.x0; x < z->zone.x1; ++x) sum += m[x] != 0 ? v[x] : 0u;
  }
  const int64_t covered = static_cast<int64_t>(sum / 255);
  // A zone without area has coverage 0, which avoids the division but still meets a minimum of 0.
  const int64_t coverage = z->zone.area > 0 ? 100 * covered / z->zone.area : 0;
  return coverage >= minPercent;
}

// Ids inside whose objects are gone, or finished, leave the zone.
void sweepInside(const zuObjectList* objects, zuIntrusionZoneState* z) {
  // The count is read again on each pass and i stays put after a removal, because index i then
  // holds an id that has not been checked.
  for (int i = 0; i < idCount(z->inside);) {
    const int32_t id = idAt(z->inside, i);
    zuObject* o = nullptr;
    if (objects == nullptr || zuObjectList_FindById(objects, id, &o) != 1 ||
        o->flags == kZuObjectFinished) {
      zuDynArray_Remove(z->inside, i);
      zuDynArray_AppendInt(z->left, id);
    } else {
      ++i;
    }
  }
}

// The alarm machine over the objects of the frame (percent[i] of object i).
void runAlarm(const zuObjectList* objects, int n, const int32_t* percent, zuIntrusionZoneState* z,
              int minPercent, uint32_t now) {
  // Starting takes the full minimum, but staying only more than half of it, so an object at the
  // border does not make the alarm flicker. With a minimum of 10 an object starts it at 10, keeps
  // it going at 6 to 9 and counts towards release at 5 or less.
  const int half = minPercent / 2;
  bool hold = false, release = false;
  for (int i = 0; i < n; ++i) {
    zuObject* o = nullptr;
    zuObjectList_GetAt(objects, i, &o);
    const int p = percent[i];
    const bool qualified = isQualified(o);
    bool toRelease = p <= half;
    if (!toRelease) {
      const bool direction = directionHolds(z, o);
      bool pending = true;  // (b): the object may hold or refresh the alarm
      // Direction decides only whether the alarm may start. Once the state is 1 or 2, a qualified
      // object above half the minimum carries it on whichever way it moves.
      if (z->alarmState == 0) {
        if (p >= minPercent && qualified && direction) {
          z->alarmState = 1;
          z->stateTime = now;
        } else {
          pending = false;
        }
      }
      if (pending) {
        // An unqualified object cannot confirm the alarm, but while one is pending or active it
        // prevents the release.
        if (!qualified) {
          hold = true;
        } else {
          // Unsigned subtraction stays right when the clock wraps: with stateTime 4294967291 and
          // now 5 the result is 10.
          const int32_t elapsed = static_cast<int32_t>(now - z->stateTime);
          // The wait shrinks as more of the object is inside: at 60 per cent it is 80 clock units,
          // and at 100 per cent it is 0, so state 1 and state 2 are passed in the same frame. An
          // alarm already active is refreshed without a wait.
          if (static_cast<int64_t>(elapsed) >= 2 * (100 - static_cast<int64_t>(p)) ||
              z->alarmState == 2) {
            z->alarmState = 2;
            z->stateTime = now;
            return;  // refreshed: no release decision in this frame
          }
          hold = true;
        }
      }
      if (qualified) continue;  // (c)
      toRelease = true;
    }
    // (r)
    const int32_t elapsed = static_cast<int32_t>(now - z->stateTime);
    // An active alarm lingers after its last refresh: an object at 4 per cent releases it only
    // once more than 104 clock units have passed. A pending alarm, or an object that is finished,
    // asks for release at once.
    if (z->alarmState == 2 && o->flags != kZuObjectFinished) {
      if (static_cast<int64_t>(elapsed) > static_cast<int64_t>(p) + 100) release = true;
    } else {
      release = true;
    }
  }
  // Reached only when no object refreshed the alarm in this frame. A pending alarm therefore
  // survives objects outside the zone as long as another one is still waiting inside.
  if (release && !hold) z->alarmState = 0;
}

// Entering at the minimum, leaving at half of it or when the object stops qualifying.
void updateMembership(const zuObjectList* objects, int n, const int32_t* percent,
                      zuIntrusionZoneState* z, int minPercent, bool classFilter) {
  const int half = minPercent / 2;
  for (int i = 0; i < n; ++i) {
    zuObject* o = nullptr;
    zuObjectList_GetAt(objects, i, &o);
    const int p = percent[i];
    // The class mask applies to membership but not to runAlarm. An object of another class can
    // thus raise the alarm state, yet the zone's intrusion flag also needs a member inside or
    // enough motion coverage.
    const bool classOk = !classFilter || (z->classMask & o->objClass) != 0;
    int at = -1;
    if (p > half && isQualified(o) && classOk && directionHolds(z, o)) {
      if (p >= minPercent && !hasId(z->inside, o->id, nullptr)) {
        zuDynArray_AppendInt(z->inside, o->id);
        zuDynArray_AppendInt(z->entered, o->id);
      }
    } else if (hasId(z->inside, o->id, &at)) {
      zuDynArray_Remove(z->inside, at);
      zuDynArray_AppendInt(z->left, o->id);
    }
  }
}

// Per-frame percentages of every object; the module's buffer grows as needed.
struct PercentBuffer {
  int32_t* values = nullptr;
  ~PercentBuffer() {
    // zuMemFree takes the address of a void pointer, and an int32_t pointer cannot be passed that
    // way, so a copy is handed over.
    void* p = values;
    zuMemFree(&p);
  }
};

}  // namespace

// Serves both as the release callback of the zone states and as the cleanup of a failed build. It
// sets the pointers it frees to null, so those members are not released twice.
void zuIntrusionDetector_ReleaseZoneState(void* state) {
  auto* z = static_cast<zuIntrusionZoneState*>(state);
  if (z == nullptr) return;
  zuZoneMask_Release(&z->zone);
  if (z->inside != nullptr) zuDynArray_Release(&z->inside);
  if (z->entered != nullptr) zuDynArray_Release(&z->entered);
  if (z->left != nullptr) zuDynArray_Release(&z->left);
  if (z->direction.zones != nullptr) zuCollection_Release(&z->direction.zones);
  releaseDirectionDetector(z);
  z->inside = z->entered = z->left = nullptr;
  z->direction.zones = nullptr;
}

zuEngineResult zuIntrusionDetector_Create(zuIntrusionDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuIntrusionDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroing leaves allData null, and the processing and analysis functions refuse to run until the
  // module is bound. The callbacks are filled in afterwards, since clearing the record later would
  // erase them.
  std::memset(record, 0, sizeof(zuIntrusionDetector));
  auto* module = static_cast<zuIntrusionDetector*>(record);
  module->zones.stateSize = static_cast<int32_t>(sizeof(zuIntrusionZoneState));
  module->zones.release = zuIntrusionDetector_ReleaseZoneState;
  module->zones.build = buildZoneState;
  *slot = module;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_Release(zuIntrusionDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  // The zone states go first, because their bookkeeping, including the release callback, lives
  // inside the record freed next.
  zuZoneStates_Release(&(*slot)->zones);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->intrusionDetectorEnabled = 0;
  s->intrusionDetectorMinInsidePerc = 10;
  s->intrusionDetectorMode = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_SetVideoFormat(zuIntrusionDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  // Stored before binding, because buildZoneState reads the frame size through module->allData.
  module->allData = allData;
  return zuZoneStates_Bind(&module->zones);
}

zuEngineResult zuIntrusionDetector_Clear(zuIntrusionDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneStates_Clear(&module->zones);
}

// Counts the pixels that lie in the zone mask and carry the object's label. It answers 0 when the
// label image or mask is absent or their sizes differ, so the object then simply reads as outside.
int zuIntrusionDetector_InsidePercent(const zuIntrusionDetector* module, const zuObject* o,
                                      const zuIntrusionZoneState* z) {
  if (module == nullptr || o == nullptr || z == nullptr || module->allData == nullptr) return 0;
  const ZuImage* mask = z->zone.mask;
  const ZuImage* labels = module->allData->commonData->objectLabels;
  if (mask == nullptr || labels == nullptr || labels->depth != IPL_DEPTH_16U ||
      labels->width != mask->width || labels->height != mask->height)
    return 0;
  const int W = mask->width, H = mask->height;
  // The smaller of the two areas is the base, so a large object covering a small zone can still
  // reach 100. With a zone of 400 pixels, an object of 1000 and 100 shared pixels the result is
  // 25, not 10.
  const int64_t d = z->zone.area < o->pixelCount ? z->zone.area : o->pixelCount;
  if (d < 1 || W < 2 || H < 2) return 0;
  const ZuRect& b = o->measuredBlob.box;
  const auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
  // The ranges are held so that x0 < x1 <= W - 1, and likewise for y, which is why images under 2
  // pixels a side are refused above. The loops include the far ends: a box at x = 10 with width 5
  // is scanned over columns 10 to 15, and the label test rejects foreign pixels in the extra
  // column.
  const int64_t x0 = clamp(b.x, 0, W - 2), y0 = clamp(b.y, 0, H - 2);
  int64_t x1 = static_cast<int64_t>(b.x) + b.width, y1 = static_cast<int64_t>(b.y) + b.height;
  x1 = x1 < W - 1 ? x1 : W - 1;
  y1 = y1 < H - 1 ? y1 : H - 1;
  if (x1 < x0 + 1) x1 = x0 + 1;
  if (y1 < y0 + 1) y1 = y0 + 1;
  // Only the zone's box holds inside pixels.
  if (x1 < z->zone.x0 || x0 >= z->zone.x1 || y1 < z->zone.y0 || y0 >= z->zone.y1) return 0;
  // Labels are the object id plus one, so the object with id 0 is marked with 1.
  const uint16_t label = static_cast<uint16_t>(o->id + 1);
  int64_t count = 0;
  for (int64_t y = y0; y <= y1; ++y) {
    const auto* m = reinterpret_cast<const uint8_t*>(mask->imageData) +
                    static_cast<size_t>(y) * static_cast<size_t>(mask->widthStep);
    const auto* l = reinterpret_cast<const uint16_t*>(
        labels->imageData + static_cast<size_t>(y) * static_cast<size_t>(labels->widthStep));
    for (int64_t x = x0; x <= x1; ++x) count += (m[x] != 0 && l[x] == label) ? 1 : 0;
  }
  // The division truncates: 1 pixel of 300 gives 0 per cent.
  return static_cast<int>(100 * count / d);
}

// Updates each enabled zone from the current frame without raising any events. The input settings
// and common data must be set, which zuIntrusionDetector_Process checks for the settings. The key
// array is a temporary that this function has to free on each exit after it was filled.
zuEngineResult zuIntrusionDetector_AnalyseZones(zuIntrusionDetector* module) {
  if (module == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  if (zuZoneStates_Count(&module->zones) == 0) return ZU_RESULT_OK;
  uint32_t* keys = nullptr;
  int nKeys = 0;
  if (zuZoneStates_Keys(&module->zones, &keys, &nKeys) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  zuAllData* data = module->allData;
  const zuInputData* s = data->inputData;
  const zuObjectList* objects = data->commonData->objectList;
  updateDirections(module, keys, nKeys);

  int n = 0;
  if (objects != nullptr) zuObjectList_GetCount(objects, &n);
  PercentBuffer percent;
  if (n > 0) {
    percent.values = static_cast<int32_t*>(zuMemAlloc(static_cast<size_t>(n) * sizeof(int32_t)));
    if (percent.values == nullptr) {
      void* k = keys;
      zuMemFree(&k);
      return ZU_RESULT_NO_MEMORY;
    }
  }
  const int minPercent = s->intrusionDetectorMinInsidePerc;
  uint32_t now = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  // The motion mask is fetched once for all zones and only in mode 2. In other modes the pointer
  // stays null and coverage plays no part.
  const ZuImage* motion = s->intrusionDetectorMode == 2 ? recentMotion(data) : nullptr;
  for (int k = 0; k < nKeys; ++k) {
    auto* z = static_cast<zuIntrusionZoneState*>(zuZoneStates_Find(&module->zones, keys[k]));
    if (z == nullptr || z->enable == 0) continue;
    // Both lists describe a single frame, so they are emptied before sweepInside and
    // updateMembership add to them.
    zuDynArray_SetCount(z->entered, 0);
    zuDynArray_SetCount(z->left, 0);
    const bool covered = motion != nullptr && coverageHolds(motion, z, minPercent);
    sweepInside(objects, z);
    // Without objects the alarm state is left as it is, but sweepInside has just emptied the
    // inside list, so the alarm alone cannot set the flag below.
    if (n > 0) {
      for (int i = 0; i < n; ++i) {
        zuObject* o = nullptr;
        zuObjectList_GetAt(objects, i, &o);
        percent.values[i] = zuIntrusionDetector_InsidePercent(module, o, z);
      }
      runAlarm(objects, n, percent.values, z, minPercent, now);
      updateMembership(objects, n, percent.values, z, minPercent, s->objClassEnabled != 0);
    }
    // An alarm counts only while some member is inside. Motion coverage is enough by itself, but
    // with nobody inside it raises no intrusion event, because those are raised per object id.
    z->intrusion = ((z->alarmState == 2 && idCount(z->inside) > 0) || covered) ? 1 : 0;
  }
  void* k = keys;
  zuMemFree(&k);
  return ZU_RESULT_OK;
}

// For each zone the events go out as entering, intrusion, leaving, so an object is announced in
// the zone before it is reported as intruding. Entering and leaving are reported once, because
// their lists are emptied here, while the intrusion event is repeated for each member on each call
// as long as the flag is 1.
zuEngineResult zuIntrusionDetector_ProcessEvents(zuIntrusionDetector* module) {
  if (module == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  zuDbgTrace_Enter("zuIntrusionDetector_ProcessEvents", 1);
  uint32_t* keys = nullptr;
  int nKeys = 0;
  if (zuZoneStates_Keys(&module->zones, &keys, &nKeys) != ZU_RESULT_OK) {
    zuDbgTrace_Leave("zuIntrusionDetector_ProcessEvents", 1, ZU_RESULT_NO_MEMORY);
    return ZU_RESULT_NO_MEMORY;
  }
  for (int k = 0; k < nKeys; ++k) {
    auto* z = static_cast<zuIntrusionZoneState*>(zuZoneStates_Find(&module->zones, keys[k]));
    if (z == nullptr) continue;
    const int key = static_cast<int>(keys[k]);
    for (int i = 0; i < idCount(z->entered); ++i)
      zuZoneDetector_RaiseEvent(module->allData, kEventZoneIn, idAt(z->entered, i), key, -1, 0);
    zuDynArray_SetCount(z->entered, 0);
    if (z->intrusion == 1)
      for (int i = 0; i < idCount(z->inside); ++i)
        zuZoneDetector_RaiseEvent(module->allData, kEventIntrusion, idAt(z->inside, i), key, -1, 1);
    for (int i = 0; i < idCount(z->left); ++i)
      zuZoneDetector_RaiseEvent(module->allData, kEventZoneOut, idAt(z->left, i), key, -1, 0);
    zuDynArray_SetCount(z->left, 0);
  }
  void* p = keys;
  zuMemFree(&p);
  zuDbgTrace_Leave("zuIntrusionDetector_ProcessEvents", 1, ZU_RESULT_OK);
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_Process(zuIntrusionDetector* module) {
  zuDbgTrace_Enter("zuIntrusionDetector_Process", 1);
  zuEngineResult r = ZU_RESULT_OK;
  if (module == nullptr || module->allData == nullptr || module->allData->inputData == nullptr) {
    r = ZU_RESULT_NULL;
  } else if (module->allData->inputData->intrusionDetectorEnabled != 0) {
    // Events are sent whatever the analysis returned, and the caller gets the result of the
    // analysis, not of the event step. While the detector is disabled neither runs, so the zone
    // states stay as they were.
    r = zuIntrusionDetector_AnalyseZones(module);
    zuIntrusionDetector_ProcessEvents(module);
  }
  zuDbgTrace_Leave("zuIntrusionDetector_Process", 1, r);
  return r;
}

namespace {

// 1203 travels as a float in the caller's cell but is kept as an int in the settings; the other
// two are ints on both sides.
const zuCellField kProperties[] = {
    {1203, kZuCellFloatToInt, offsetof(zuInputData, intrusionDetectorMinInsidePerc)},
    {1204, kZuCellInt, offsetof(zuInputData, intrusionDetectorEnabled)},
    {1205, kZuCellInt, offsetof(zuInputData, intrusionDetectorMode)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuIntrusionDetector_SetProperty(zuIntrusionDetector* module, int id,
                                               const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 1203) {
    // The percentage is kept truncated; only 0 .. 100 is a share of the zone.
    float percent;
    int32_t truncated = 0;
    if (cell == nullptr) return ZU_RESULT_NULL;
    // Copied byte by byte because the cell is untyped and need not be aligned for a float.
    std::memcpy(&percent, cell, sizeof(percent));
    if (zuPropertyCell_FloatToInt(percent, &truncated) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
    // The range is checked on the truncated value, so 100.9 is accepted as 100. Checking here
    // means a value out of range never reaches the settings.
    if (truncated < 0 || truncated > 100) return ZU_RESULT_BAD_ARG;
  }
  // Asked before the settings are touched, so that an id outside the table is answered as not
  // supported.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuIntrusionDetector_GetProperty(zuIntrusionDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuIntrusionDetector_GetZoneData(zuIntrusionDetector* module,
                                               iIntrusionDetectorData* record, int key) {
  if (module == nullptr || record == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  // With no zones at all, any key gets a zeroed record and success. Once zones exist, an unknown
  // key is an error and the record is left untouched.
  if (zuZoneStates_Count(&module->zones) == 0) {
    std::memset(record, 0, sizeof(*record));
    return ZU_RESULT_OK;
  }
  const auto* z = static_cast<const zuIntrusionZoneState*>(
      zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  if (z == nullptr) return ZU_RESULT_BAD_ARG;
  record->m_i_intrusion = z->intrusion;
  const zuDynArray* idMap =
      module->allData->outputData != nullptr ? module->allData->outputData->idMap : nullptr;
  int n = idCount(z->inside);
  // The limit is applied before the ids are translated, so it also counts ids that turn out to
  // have no output id.
  if (n > ZU_INTRUSION_MAX_OBJECT_IDS) n = ZU_INTRUSION_MAX_OBJECT_IDS;
  int written = 0;
  for (int i = 0; i < n; ++i) {
    int out = 0;
    // Internal ids are translated to output ids, and those without one are dropped without leaving
    // a hole. If 4, 9 and 12 are inside and 9 has no output id, two entries are written and
    // m_i_numObjects is 2. Entries beyond that count are not touched.
    if (zuEngineManager_GetOutputId(idMap, idAt(z->inside, i), &out) == 1)
      record->m_pi_objectIds[written++] = out;
  }
  record->m_i_numObjects = written;
  return ZU_RESULT_OK;
}

zuEngineResult zuIntrusionDetector_CollectionProperty_GetElement(zuIntrusionDetector* module, int id, int key, void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  // Results come from the live zone states; other ids are passed on to be answered from the
  // settings data.
  if (id == 1202)
    return zuIntrusionDetector_GetZoneData(module, static_cast<iIntrusionDetectorData*>(element), key);
  return zuZoneDetector_GetElement(&kZones, module->allData, id, key, element);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_SetElement(zuIntrusionDetector* module, int id, int key,
                                                const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  // A new key beyond the working zones is refused, whatever the count of stored records.
  if (id == kZones.zoneId && module->zones.states != nullptr &&
      zuPropertyValues_IsStorable(ZU_VALUE_TYPE_INTRUSION_DETECTOR, element) &&
      zuZoneStates_Count(&module->zones) >= kZuIntrusionMaxZones &&
      zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)) == nullptr)
    return ZU_RESULT_FAIL;
  return zuZoneDetector_SetElement(&kZones, &module->zones, module, module->allData, id, key,
                                   element);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_GetKeys(zuIntrusionDetector* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr || keys == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_DeleteKey(zuIntrusionDetector* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The working zone states are handed over along with the settings data, here and in ClearKeys,
  // whereas GetKeys and GetSize pass none.
  return zuZoneDetector_DeleteKey(&kZones, &module->zones, module->allData, id, key);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_ClearKeys(zuIntrusionDetector* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->zones, module->allData, id);
}

zuEngineResult zuIntrusionDetector_CollectionProperty_GetSize(zuIntrusionDetector* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}

zuEngineResult zuIntrusionDetector_CreatePropertyValue(zuIntrusionDetector* module, int id,
                                                       void** value) {
  if (module == nullptr || value == nullptr) return ZU_RESULT_NULL;
  if (id == 1201) return zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_INTRUSION_DETECTOR, value);
  if (id == 1202)
    return zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_INTRUSION_DETECTOR_DATA, value);
  return ZU_RESULT_NOT_SUPPORTED;
}

// Needs no module, because the id alone selects the value type. A value must therefore be released
// under the same id it was created with.
zuEngineResult zuIntrusionDetector_ReleasePropertyValue(int id, void** value) {
  if (value == nullptr) return ZU_RESULT_NULL;
  if (id == 1201) return zuZoneDetector_ReleaseValue(ZU_VALUE_TYPE_INTRUSION_DETECTOR, value);
  if (id == 1202) return zuZoneDetector_ReleaseValue(ZU_VALUE_TYPE_INTRUSION_DETECTOR_DATA, value);
  return ZU_RESULT_NOT_SUPPORTED;
}
