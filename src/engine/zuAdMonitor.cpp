/*
 * Counts tracked objects that stay inside the monitor zones and reports their stays as events and
 * per-zone totals. Each processed frame takes the object list and one clock reading, grades each
 * listed object against each zone, and feeds the grade to a per-object record that goes from
 * inside to counted, perhaps away, and finally gone. The current counts are taken afresh from
 * those records, while the totals accumulate and can be overwritten by the host. Zone settings sit
 * in the input data and the working states in the module, so the instance data must be bound
 * before a zone state is built or processed.
 */
#include "zuAdMonitor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuDbgTrace.h"
#include "zuEngineClock.h"
#include "zuPropertyCell.h"
#include "zuPropertyValues.h"
#include "zuSpeed.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// Event 19 carries the time the object was first inside, 20 the length of the stay in ms, and 22
// the current time.
constexpr int kEventAdCounted = 19;
constexpr int kEventAdCountedLeft = 20;
constexpr int kEventLoitering = 22;

// The shared zone functions find the stored zones through this table. Id 1702 is answered from the
// working states before the element get and set functions reach the table.
const zuZoneFamily kZones = {1701, 1702, offsetof(zuInputData, adZones), sizeof(iAdMonitorData),
                             nullptr, -1, nullptr};

zuInputData* settingsOf(const zuAdMonitor* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

bool validSeconds(float s) { return std::isfinite(s) && s >= 0.0f; }

// Seconds x scale as unsigned ms, held to the 32-bit range.
uint32_t toMs(float seconds, double scale) {
  const double ms = static_cast<double>(seconds) * scale;
  // The negated test also sends NaN to 0. Together with the upper limit it keeps the cast below
  // within the range where it is defined.
  if (!(ms > 0.0)) return 0;
  if (ms >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(ms);
}

// Builds the working state from a stored zone. The settings are copied, so a later change to the
// stored record has no effect until the state is built again. The mask is made at the internal
// frame size because the object boxes are compared with it directly.
zuEngineResult buildZoneState(void* m, const void* storedRecord, void* out) {
  auto* module = static_cast<zuAdMonitor*>(m);
  const auto* rec = static_cast<const iAdMonitor*>(storedRecord);
  auto* st = static_cast<zuAdZoneState*>(out);
  const zuCommonData* c = module->allData->commonData;
  zuEngineResult r = zuZoneMask_Build(&rec->m_u_adZoneMask, c->internalWidth, c->internalHeight,
                                      &st->zone);
  if (r != ZU_RESULT_OK) return r;
  if (zuDynArray_Create(&st->records, static_cast<int>(sizeof(zuAdRecord)), 10, 2) != 1) {
    // The mask already exists at this point, so it has to be released along with the state or it
    // would leak.
    zuAdMonitor_ReleaseZoneState(st);
    return ZU_RESULT_NO_MEMORY;
  }
  st->enable = rec->m_i_enableAdMonitor;
  st->loitering = rec->m_i_enableLoitering;
  st->minInsidePerc = rec->m_i_minInsidePerc;
  st->minSecs = rec->m_f_minInsideSecs;
  st->longSecs = rec->m_f_minInsideSecsLong;
  st->loiteringSecs = rec->m_f_minInsideSecsLoitering;
  st->pathCheck = rec->m_i_enablePathCheck;
  // Origin of the elapsed time that the zone data reports.
  zuEngineClock_GetNow(&c->clock, &st->startTime);
  return ZU_RESULT_OK;
}

int recordCount(const zuAdZoneState* z) {
  int n = 0;
  zuDynArray_GetCount(z->records, &n);
  return n;
}

// The pointer leads into the array's own element, which is how updateRecord changes a record in
// place. Fetch it again after an append or a removal.
zuAdRecord* recordAt(const zuAdZoneState* z, int i) {
  void* p = nullptr;
  zuDynArray_GetAt(z->records, i, &p);
  return static_cast<zuAdRecord*>(p);
}

int findRecord(const zuAdZoneState* z, int32_t id) {
  for (int i = 0, n = recordCount(z); i < n; ++i)
    if (recordAt(z, i)->objectId == id) return i;
  return -1;
}

// Adding wraps nowhere: the totals stop at the int range.
void grow(int32_t* counter, int32_t by) {
  // The sum is formed in 64 bits so that it can pass INT32_MAX before it is cut back.
  const int64_t v = static_cast<int64_t>(*counter) + by;
  *counter = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

int boxShare(const zuZoneMask* zone, const ZuRect& b) {
  return zuAdMonitor_InsidePercent(zone, b.x, b.y, b.width, b.height);
}

// Level of an object: 4 gone, 2 outside, 1 inside and countable, 0 hold.
int levelOf(const zuAdZoneState* z, const zuObject* o) {
  const bool confirmed = (o->flags & kZuObjectConfirmed) != 0;
  // An object is gone when it is finished or in the frame where a confirmed one turns suspect. One
  // that was already suspect falls through to the percentage tests and can only be outside or on
  // hold.
  if (o->flags == kZuObjectFinished || (confirmed && o->suspect == 1 && o->prevSuspect == 0))
    return kZuAdGone;
  const int p = boxShare(&z->zone, o->blob.box);
  // The gap between the two limits keeps a box on the zone's edge from flickering. With
  // minInsidePerc 50, a share up to 25 is outside, 50 or more is inside, and 26 to 49 holds the
  // record as it is. The halving is an integer division, so 25 gives 12.
  if (p <= z->minInsidePerc / 2) return 2;
  if (p >= z->minInsidePerc && o->countWeight != 0 && confirmed && o->suspect == 0) return 1;
  return 0;
}

// With the path check on, an object qualifies only if at least one remembered box lay below the
// inside limit, which means it was seen entering. An empty path fails. The check is made only
// before a record exists, so a refused object is tried again on each later frame.
bool pathPasses(const zuAdZoneState* z, const zuObject* o) {
  if (z->pathCheck == 0) return true;
  int n = o->pathCount;
  if (n > kZuObjectPathLength) n = kZuObjectPathLength;
  for (int i = 0; i < n; ++i) {
    const zuPathEntry& e = o->path[i];
    if (zuAdMonitor_InsidePercent(&z->zone, e.boxX, e.boxY, e.boxWidth, e.boxHeight) <
        z->minInsidePerc)
      return true;
  }
  return false;
}

// Ends a record, raising event 20 only when the zone is on, the record is not waiting on a group,
// and it was counted later than it was first inside. The reported stay runs up to lastChange, so
// the caller must set that first.
void removeRecord(zuAllData* data, zuAdZoneState* z, int at, int key) {
  const zuAdRecord r = *recordAt(z, at);
  const bool counted = static_cast<int32_t>(r.countedTime - r.firstInside) > 0;
  if (r.groupPending == 0 && r.weight > 0 && counted && z->enable != 0)
    zuZoneDetector_RaiseEvent(data, kEventAdCountedLeft, r.objectId, key,
                              static_cast<int>(r.lastChange - r.firstInside), 0);
  zuDynArray_Remove(z->records, at);
}

// Advances one object's record in one zone. The times are unsigned differences from firstInside,
// which stay right across a clock wrap: from 4294967290 to 5 is 11 ms.
void updateRecord(zuAllData* data, zuAdZoneState* z, const zuObject* o, int level, bool member,
                  uint32_t now, int key) {
  // The counting delay t0 is a tenth of minSecs and the dwell limit t1 is all of it: 5 s gives 500
  // ms and 5000 ms.
  const uint32_t t0 = toMs(z->minSecs, 100.0), t1 = toMs(z->minSecs, 1000.0);
  const uint32_t t2 = toMs(z->longSecs, 1000.0), t3 = toMs(z->loiteringSecs, 1000.0);
  const bool on = z->enable != 0;
  int at = findRecord(z, o->id);
  if (at < 0) {
    // Only a level 1 object opens a record; a hold or outside level leaves it untracked. The frame
    // that opens the record never counts it, even with a delay of 0.
    if (level != 1 || !pathPasses(z, o)) return;
    zuAdRecord r{};
    r.objectId = o->id;
    r.state = kZuAdInside;
    r.firstInside = now;
    // Weights below 1 are raised to 1, so each counted object adds at least one to the totals.
    r.weight = o->countWeight > 1 ? o->countWeight : 1;
    r.groupPending = member ? 1 : 0;
    zuDynArray_Append(z->records, &r);
    return;
  }
  zuAdRecord* r = recordAt(z, at);
  r->weight = o->countWeight > 1 ? o->countWeight : 1;
  const int prev = r->state;
  if (level == kZuAdGone) {
    r->state = kZuAdGone;
    // A member that finished inside a group is closed at the time it joined the group, so its stay
    // does not include the time since.
    r->lastChange = (member && o->flags == kZuObjectFinished) ? o->groupJoinTime : now;
  } else if (level == 2) {
    // A counted object that steps out gets a grace time of t0 before its record ends. With minSecs
    // 5, being back within 500 ms continues the same stay, while a longer absence ends it. A
    // record that was never counted ends at once.
    if (prev == kZuAdCounted) {
      r->state = kZuAdAway;
      r->lastChange = now;
    } else if (prev != kZuAdAway || now - r->lastChange > t0) {
      r->state = kZuAdGone;
      r->lastChange = now;
    }
  } else {
    // A record opened for a group member cannot be counted until the object is seen inside on its
    // own. The time spent in the group is kept, because firstInside does not move, so it may be
    // counted in this same pass.
    if (level == 1 && !member && r->groupPending != 0) {
      r->groupPending = 0;
      if (prev != kZuAdInside && on)
        zuZoneDetector_RaiseEvent(data, kEventAdCounted, r->objectId, key,
                                  static_cast<int>(r->firstInside), 0);
    }
    const uint32_t d = now - r->firstInside;
    // Levels 0 and 1 both reach this point, so an object on hold keeps gathering time. First
    // inside at 1000 with a delay of 500, it is counted on the first frame after 1500. The dwell
    // stages are not looked at until the next frame.
    if (prev == kZuAdInside) {
      if (d > t0 && r->groupPending == 0) {
        r->state = kZuAdCounted;
        r->countedTime = now;
        if (on) {
          zuZoneDetector_RaiseEvent(data, kEventAdCounted, r->objectId, key,
                                    static_cast<int>(r->firstInside), 0);
          grow(&z->objCounter, r->weight);
        }
      }
    } else {
      // This also brings an away record back to counted, even when the object is only on hold.
      r->state = kZuAdCounted;
      // The stage makes each dwell total grow once per record. It advances with the zone switched
      // off too, though nothing is added then. Both stages can pass in one frame when d is beyond
      // both limits.
      if (r->dwellStage == 0 && d > t1) {
        r->dwellStage = 1;
        if (on) grow(&z->objCounterDwell, r->weight);
      }
      if (r->dwellStage == 1 && d > t2) {
        r->dwellStage = 2;
        if (on) grow(&z->objCounterDwellLong, r->weight);
      }
      // No stage marks this event as sent, so it is raised again on every frame while the stay is
      // over the limit. The object must also have passed the first dwell limit.
      if (r->dwellStage >= 1 && d > t3 && z->loitering != 0 && on)
        zuZoneDetector_RaiseEvent(data, kEventLoitering, r->objectId, key,
                                  static_cast<int>(now), 1);
    }
  }
  // Removal comes last because r must not be used once the record has left the array.
  if (r->state == kZuAdGone) removeRecord(data, z, at, key);
}

// Updates the records from the object list, then recounts them. A record changes only through an
// object that is listed, so it closes when that object is seen as finished, newly suspect or
// outside for long enough.
void updateZone(zuAllData* data, zuAdZoneState* z, const zuObjectList* objects, uint32_t now,
                int key) {
  int n = 0;
  if (objects != nullptr) zuObjectList_GetCount(objects, &n);
  for (int i = 0; i < n; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(objects, i, &o) != 1 || o == nullptr) continue;
    const int level = levelOf(z, o);
    if (o->isGroup != 0 && o->members != nullptr) {
      int m = 0;
      zuObjectList_GetCount(o->members, &m);
      for (int j = 0; j < m; ++j) {
        zuObject* member = nullptr;
        // A member carrying the group's own id is left to the update of the group itself;
        // otherwise one record would be advanced twice in a frame.
        if (zuObjectList_GetAt(o->members, j, &member) != 1 || member == nullptr ||
            member->id == o->id)
          continue;
        // An unfinished member takes the level of the whole group, since that is measured on the
        // group's box. Its path check still uses its own path.
        const int ml = member->flags == kZuObjectFinished ? kZuAdGone : level;
        updateRecord(data, z, member, ml, true, now, key);
      }
    }
    updateRecord(data, z, o, level, false, now, key);
  }
  int current = 0, dwell = 0, dwellLong = 0;
  for (int i = 0, c = recordCount(z); i < c; ++i) {
    const zuAdRecord* r = recordAt(z, i);
    // Away records still count as present during their grace time. These are numbers of records,
    // whereas the totals add weights.
    if (r->state != kZuAdInside) ++current;
    if (r->dwellStage >= 1) ++dwell;
    if (r->dwellStage >= 2) ++dwellLong;
  }
  z->objCurrent = current;
  // A zone that is switched off reports no current dwellers, but objCurrent above is still filled
  // in.
  z->objCurrentDwell = z->enable != 0 ? dwell : 0;
  z->objCurrentDwellLong = z->enable != 0 ? dwellLong : 0;
}

// A zone record the monitor can use: a mask with pixels and seconds that are finite and not
// negative.
bool usableZone(const iAdMonitor* rec) {
  const iImage& m = rec->m_u_adZoneMask;
  return m.data != nullptr && m.width > 0 && m.height > 0 && validSeconds(rec->m_f_minInsideSecs) &&
         validSeconds(rec->m_f_minInsideSecsLong) && validSeconds(rec->m_f_minInsideSecsLoitering);
}

}  // namespace

int zuAdMonitor_InsidePercent(const zuZoneMask* zone, int x, int y, int w, int h) {
  return zuSpeed_InsidePercent(zone, x, y, w, h);
}

void zuAdMonitor_ReleaseZoneState(void* state) {
  auto* z = static_cast<zuAdZoneState*>(state);
  if (z == nullptr) return;
  zuZoneMask_Release(&z->zone);
  if (z->records != nullptr) zuDynArray_Release(&z->records);
  z->records = nullptr;
}

// Creates an unbound module and installs the functions by which the zone state collection builds
// and releases its entries. The slot is written only on success, and whatever it held before is
// not released.
zuEngineResult zuAdMonitor_Create(zuAdMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuAdMonitor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuAdMonitor));
  auto* module = static_cast<zuAdMonitor*>(record);
  module->zones.stateSize = static_cast<int32_t>(sizeof(zuAdZoneState));
  module->zones.release = zuAdMonitor_ReleaseZoneState;
  module->zones.build = buildZoneState;
  *slot = module;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_Release(zuAdMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  // The states go first, since they own masks and record arrays that are reachable only through
  // the module.
  zuZoneStates_Release(&(*slot)->zones);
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
  // buildZoneState reads the frame size and the clock through this pointer, so it has to be set
  // before any state is built.
  module->allData = allData;
  return zuZoneStates_Bind(&module->zones);
}

// The instance data stays bound, so the settings remain reachable and the zone data reads as zeros
// once no states are left.
zuEngineResult zuAdMonitor_Clear(zuAdMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneStates_Clear(&module->zones);
}

zuEngineResult zuAdMonitor_ProcessZones(zuAdMonitor* module) {
  if (module == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  if (zuZoneStates_Count(&module->zones) == 0) return ZU_RESULT_OK;
  uint32_t* keys = nullptr;
  int nKeys = 0;
  if (zuZoneStates_Keys(&module->zones, &keys, &nKeys) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  zuAllData* data = module->allData;
  uint32_t now = 0;
  // One reading serves all zones, so an object's times agree between zones within a frame.
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  for (int k = 0; k < nKeys; ++k) {
    auto* z = static_cast<zuAdZoneState*>(zuZoneStates_Find(&module->zones, keys[k]));
    if (z != nullptr)
      updateZone(data, z, data->commonData->objectList, now, static_cast<int>(keys[k]));
  }
  // The key list belongs to this function once it has been fetched.
  void* p = keys;
  zuMemFree(&p);
  return ZU_RESULT_OK;
}

// Every outcome passes through the single exit, so each trace entry gets its leave with the
// result. While the monitor is disabled the records stand still, but stays are measured by the
// clock, so the pause counts into them.
zuEngineResult zuAdMonitor_Process(zuAdMonitor* module) {
  zuDbgTrace_Enter("zuAdMonitor_Process", 1);
  zuEngineResult r = ZU_RESULT_OK;
  const zuInputData* s =
      module != nullptr && module->allData != nullptr ? module->allData->inputData : nullptr;
  if (s == nullptr)
    r = ZU_RESULT_NULL;
  else if (s->adMonitorEnabled == 0)
    r = ZU_RESULT_OK;
  else if (s->adMonitorType >= 3)
    r = ZU_RESULT_NOT_SUPPORTED;
  else
    r = zuAdMonitor_ProcessZones(module);
  zuDbgTrace_Leave("zuAdMonitor_Process", 1, r);
  return r;
}

namespace {

const zuCellField kProperties[] = {
    {1700, kZuCellInt, offsetof(zuInputData, adMonitorEnabled)},
    {1706, kZuCellInt, offsetof(zuInputData, adMonitorType)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuAdMonitor_SetProperty(zuAdMonitor* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is checked before the settings are touched, so an unknown id is reported as not
  // supported even on an unbound module.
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

zuEngineResult zuAdMonitor_GetZoneData(zuAdMonitor* module, iAdMonitorData* record, int key) {
  if (module == nullptr || record == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  // With no zone states at all, any key gets a zeroed record and success. Once there is at least
  // one, an absent key is a bad argument.
  if (zuZoneStates_Count(&module->zones) == 0) {
    std::memset(record, 0, sizeof(*record));
    return ZU_RESULT_OK;
  }
  const auto* z = static_cast<const zuAdZoneState*>(
      zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  if (z == nullptr) return ZU_RESULT_BAD_ARG;
  uint32_t now = 0;
  zuEngineClock_GetNow(&module->allData->commonData->clock, &now);
  record->m_i_objCounter = z->objCounter;
  record->m_i_objCounterDwell = z->objCounterDwell;
  record->m_i_objCounterDwellLong = z->objCounterDwellLong;
  record->m_i_objCurrent = z->objCurrent;
  record->m_i_objCurrentDwell = z->objCurrentDwell;
  record->m_i_objCurrentDwellLong = z->objCurrentDwellLong;
  record->m_i_elapsedTime = static_cast<int32_t>(now - z->startTime);
  return ZU_RESULT_OK;
}

// Only the three totals are taken over, for example to restore earlier counts. The current numbers
// come from the records and the elapsed time from the start time, so those fields of the record
// are ignored.
zuEngineResult zuAdMonitor_SetZoneData(zuAdMonitor* module, const iAdMonitorData* record, int key) {
  if (module == nullptr || record == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  auto* z = static_cast<zuAdZoneState*>(zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  if (z == nullptr) return ZU_RESULT_BAD_ARG;
  z->objCounter = record->m_i_objCounter;
  z->objCounterDwell = record->m_i_objCounterDwell;
  z->objCounterDwellLong = record->m_i_objCounterDwellLong;
  return ZU_RESULT_OK;
}

zuEngineResult zuAdMonitor_CollectionProperty_GetElement(zuAdMonitor* module, int id, int key, void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id == kZones.dataId)
    return zuAdMonitor_GetZoneData(module, static_cast<iAdMonitorData*>(element), key);
  return zuZoneDetector_GetElement(&kZones, module->allData, id, key, element);
}

zuEngineResult zuAdMonitor_CollectionProperty_SetElement(zuAdMonitor* module, int id, int key,
                                                const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id == kZones.dataId)
    return zuAdMonitor_SetZoneData(module, static_cast<const iAdMonitorData*>(element), key);
  // Refused here, before the shared function is called, so a zone without mask pixels or with
  // negative or non-finite seconds is never stored.
  if (id == kZones.zoneId && !usableZone(static_cast<const iAdMonitor*>(element)))
    return ZU_RESULT_BAD_ARG;
  return zuZoneDetector_SetElement(&kZones, &module->zones, module, module->allData, id, key,
                                   element);
}

zuEngineResult zuAdMonitor_CollectionProperty_GetKeys(zuAdMonitor* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr || keys == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuAdMonitor_CollectionProperty_DeleteKey(zuAdMonitor* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The working states are handed over as well as the settings, since a zone is present in both.
  return zuZoneDetector_DeleteKey(&kZones, &module->zones, module->allData, id, key);
}

zuEngineResult zuAdMonitor_CollectionProperty_ClearKeys(zuAdMonitor* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->zones, module->allData, id);
}

zuEngineResult zuAdMonitor_CollectionProperty_GetSize(zuAdMonitor* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}

zuEngineResult zuAdMonitor_CreatePropertyValue(zuAdMonitor* module, int id, void** value) {
  if (module == nullptr || value == nullptr) return ZU_RESULT_NULL;
  if (id == 1701) return zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_AD_MONITOR, value);
  if (id == 1702)
    return zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_AD_MONITOR_DATA, value);
  return ZU_RESULT_NOT_SUPPORTED;
}

// No module is needed, because the id alone selects the value type. Pass the id the value was
// created with.
zuEngineResult zuAdMonitor_ReleasePropertyValue(int id, void** value) {
  if (value == nullptr) return ZU_RESULT_NULL;
  if (id == 1701) return zuZoneDetector_ReleaseValue(ZU_VALUE_TYPE_AD_MONITOR, value);
  if (id == 1702) return zuZoneDetector_ReleaseValue(ZU_VALUE_TYPE_AD_MONITOR_DATA, value);
  return ZU_RESULT_NOT_SUPPORTED;
}
