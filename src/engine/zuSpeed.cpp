/*
 * Finds tracked objects that stand still in the host's zones and raises an event for them. Zones
 * arrive as settings records; buildZoneState turns a record into a working state, which
 * module->zones keeps under the host's key. For each frame zuSpeed_Process tests the on/off
 * setting, then zuSpeed_CheckZones pairs the enabled states with the tracked objects. The property
 * functions forward to shared helpers, with kZones and kProperties naming the settings fields
 * concerned. zuSpeed_SetVideoFormat must run before zones are set or frames processed, because it
 * supplies the allData pointer both depend on.
 */
#include "zuSpeed.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuDbgTrace.h"
#include "zuEngineClock.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kEventStopped = 16;
constexpr int kMinShare = 10;  // percent of the box; more is needed

const zuZoneFamily kZones = {2201, 0, offsetof(zuInputData, speedZones), 0, nullptr, 1, nullptr};

zuInputData* settingsOf(const zuSpeed* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

// Build callback of the zone collection. It reads allData and commonData unchecked, so the module
// must be bound first. When the mask cannot be built, the error goes back with enable and the time
// still unwritten.
zuEngineResult buildZoneState(void* m, const void* storedRecord, void* out) {
  auto* module = static_cast<zuSpeed*>(m);
  const auto* rec = static_cast<const iSpeedDetector*>(storedRecord);
  auto* st = static_cast<zuSpeedZoneState*>(out);
  const zuCommonData* c = module->allData->commonData;
  const zuEngineResult r = zuZoneMask_Build(&rec->m_u_speedZoneMask, c->internalWidth,
                                            c->internalHeight, &st->zone);
  if (r != ZU_RESULT_OK) return r;
  st->enable = rec->m_i_enableSpeed;
  st->timeBeforeAlarmSec = rec->m_i_timeBeforAlarmSec;
  return ZU_RESULT_OK;
}

// Zero seconds is accepted: the still test then looks only at path points stamped with the current
// time.
bool usableZone(const iSpeedDetector* rec) {
  const iImage& m = rec->m_u_speedZoneMask;
  return m.data != nullptr && m.width > 0 && m.height > 0 && rec->m_i_timeBeforAlarmSec >= 0;
}

}  // namespace

// Dividing by the smaller area lets a small zone count fully when a large box covers it. Example:
// a 40 x 50 box (2000 pixels) with 300 zone pixels in a zone of 1000 gives 100 * 300 / 1000 = 30.
// The 64-bit arithmetic keeps x + w from overflowing.
int zuSpeed_InsidePercent(const zuZoneMask* zone, int x, int y, int w, int h) {
  if (zone == nullptr || zone->mask == nullptr || zone->integral == nullptr) return 0;
  const int64_t W = zone->mask->width, H = zone->mask->height;
  const auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
  const int64_t x0 = clamp(x, 0, W - 1), y0 = clamp(y, 0, H - 1);
  int64_t x1 = static_cast<int64_t>(x) + w, y1 = static_cast<int64_t>(y) + h;
  x1 = x1 < W ? x1 : W;
  y1 = y1 < H ? y1 : H;
  // A box wholly outside the image shrinks to a one-pixel strip at the border: x = -30, w = 10
  // gives x0 = 0 and x1 = -20, raised to 1.
  if (x1 < x0 + 1) x1 = x0 + 1;
  if (y1 < y0 + 1) y1 = y0 + 1;
  const int64_t count = zuZoneMask_CountRect(zone, static_cast<int>(x0), static_cast<int>(y0),
                                             static_cast<int>(x1), static_cast<int>(y1));
  const int64_t boxArea = (x1 - x0) * (y1 - y0);
  const int64_t d = boxArea < zone->area ? boxArea : zone->area;
  if (d < 1) return 0;
  return static_cast<int>(100 * count / d);
}

// Examples: 1 s gives 1000 + 3000 = 4000, 10 s gives 10000 + 10000 = 20000, 60 s gives 60000 +
// 15000 = 75000. A negative sum becomes 0, since converting it to unsigned would be undefined.
uint32_t zuSpeed_MinimumAge(int32_t seconds) {
  const double t = static_cast<double>(static_cast<float>(seconds) * 1000.0f);
  const double d = t <= 3000.0 ? 3000.0 : (t < 15000.0 ? t : 15000.0);
  const double age = d + t;
  if (!(age > 0.0)) return 0;
  return age >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(age);
}

// Two passes over the same recent points: the first averages their box diagonals into a limit, the
// second measures their distance from the current box centre. Boxes of 30 x 40 have a diagonal of
// 50, so a point may lie up to 25.5 pixels away.
bool zuSpeed_IsStill(const zuObject* o, uint32_t now, uint32_t stillMs) {
  int n = o->pathCount;
  if (n > kZuObjectPathLength) n = kZuObjectPathLength;
  double diagonalSum = 0.0;
  int recent = 0;
  for (int i = 0; i < n; ++i) {
    const zuPathEntry& e = o->path[i];
    // The unsigned difference stays right when the millisecond clock wraps. A point stamped later
    // than now yields a huge difference and is skipped.
    if (now - e.time > stillMs) continue;
    diagonalSum += std::sqrt(static_cast<double>(e.boxWidth) * e.boxWidth +
                             static_cast<double>(e.boxHeight) * e.boxHeight);
    ++recent;
  }
  // This also guards the division by recent below.
  if (recent == 0) return true;
  const double limit = 0.51 * (diagonalSum / recent);
  const double cx = o->blob.box.x + o->blob.box.width / 2.0;
  const double cy = o->blob.box.y + o->blob.box.height / 2.0;
  for (int i = 0; i < n; ++i) {
    const zuPathEntry& e = o->path[i];
    if (now - e.time > stillMs) continue;
    if (std::hypot(e.x - cx, e.y - cy) > limit) return false;
  }
  return true;
}

// Frees only the mask data the state owns, not the memory of the state itself.
void zuSpeed_ReleaseZoneState(void* state) {
  auto* z = static_cast<zuSpeedZoneState*>(state);
  if (z != nullptr) zuZoneMask_Release(&z->zone);
}

zuEngineResult zuSpeed_Create(zuSpeed** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuSpeed));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuSpeed));
  auto* module = static_cast<zuSpeed*>(record);
  // The shared zone code handles states as untyped memory, so the size and both callbacks must be
  // in place before the collection is used.
  module->zones.stateSize = static_cast<int32_t>(sizeof(zuSpeedZoneState));
  module->zones.release = zuSpeed_ReleaseZoneState;
  module->zones.build = buildZoneState;
  *slot = module;
  return ZU_RESULT_OK;
}

zuEngineResult zuSpeed_Release(zuSpeed** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  // The collection is embedded in the record, so its states have to go before the record is freed.
  zuZoneStates_Release(&(*slot)->zones);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuSpeed_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  // Only the switch is reset; zones already stored in the settings block are left alone.
  s->speedEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuSpeed_SetVideoFormat(zuSpeed* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  return zuZoneStates_Bind(&module->zones);
}

zuEngineResult zuSpeed_Clear(zuSpeed* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneStates_Clear(&module->zones);
}

// The tests run per zone and object, and an object must pass them all. Nothing remembers earlier
// events, so an object standing in two overlapping zones raises one event for each, in every
// frame.
zuEngineResult zuSpeed_CheckZones(zuSpeed* module) {
  if (module == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  if (zuZoneStates_Count(&module->zones) == 0) return ZU_RESULT_OK;
  // The key array belongs to this function from here on. The loops below leave only by continue,
  // so that the free at the end is reached; an early return would leak it.
  uint32_t* keys = nullptr;
  int nKeys = 0;
  if (zuZoneStates_Keys(&module->zones, &keys, &nKeys) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  zuAllData* data = module->allData;
  const zuObjectList* objects = data->commonData->objectList;
  int n = 0;
  if (objects != nullptr) zuObjectList_GetCount(objects, &n);
  uint32_t now = 0;
  zuEngineClock_GetNow(&data->commonData->clock, &now);
  for (int k = 0; k < nKeys; ++k) {
    const auto* z = static_cast<const zuSpeedZoneState*>(zuZoneStates_Find(&module->zones, keys[k]));
    if (z == nullptr || z->enable == 0) continue;
    const uint32_t minAge = zuSpeed_MinimumAge(z->timeBeforeAlarmSec);
    const float stillF = static_cast<float>(z->timeBeforeAlarmSec) * 1000.0f;
    // As a float the bound rounds up to 2^32, so any smaller value fits the conversion. Negative
    // seconds, which would not, are refused by usableZone when a zone is set.
    const uint32_t stillMs = stillF >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(stillF);
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(objects, i, &o) != 1 || o == nullptr) continue;
      const ZuRect& b = o->blob.box;
      // The share is a truncated percentage: 10.9 arrives as 10 and is rejected, 11 is the first
      // value to pass.
      if (zuSpeed_InsidePercent(&z->zone, b.x, b.y, b.width, b.height) <= kMinShare) continue;
      if (zuObject_GetPresenceChange(o) != 0) continue;
      // Unsigned as in zuSpeed_IsStill, so a clock wrap does not upset the age.
      if (now - o->creationTime < minAge) continue;
      if (!zuSpeed_IsStill(o, now, stillMs)) continue;
      zuZoneDetector_RaiseEvent(data, kEventStopped, o->id, static_cast<int>(keys[k]), -1, 1);
    }
  }
  void* p = keys;
  zuMemFree(&p);
  return ZU_RESULT_OK;
}

// The result is collected in r instead of being returned early, so that each path pairs the
// trace's Enter with its Leave.
zuEngineResult zuSpeed_Process(zuSpeed* module) {
  zuDbgTrace_Enter("zuSpeed_Process", 1);
  zuEngineResult r = ZU_RESULT_OK;
  const zuInputData* s =
      module != nullptr && module->allData != nullptr ? module->allData->inputData : nullptr;
  if (s == nullptr)
    r = ZU_RESULT_NULL;
  else if (s->speedEnabled != 0)
    r = zuSpeed_CheckZones(module);
  zuDbgTrace_Leave("zuSpeed_Process", 1, r);
  return r;
}

namespace {

// Scalar properties are looked up here by both the setter and the getter; a further one needs only
// a row with its id, cell type and settings offset.
const zuCellField kProperties[] = {
    {2200, kZuCellInt, offsetof(zuInputData, speedEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuSpeed_SetProperty(zuSpeed* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is tested before the settings are needed, so an unknown id is reported as unsupported
  // even on an unbound module.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuSpeed_GetProperty(zuSpeed* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuSpeed_CollectionProperty_GetElement(zuSpeed* module, int id, int key, void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.zoneId) return ZU_RESULT_NOT_SUPPORTED;
  return zuZoneDetector_GetElement(&kZones, module->allData, id, key, element);
}

zuEngineResult zuSpeed_CollectionProperty_SetElement(zuSpeed* module, int id, int key,
                                                const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.zoneId) return ZU_RESULT_NOT_SUPPORTED;
  // This must follow the id test, because only for the zone id is element known to be an
  // iSpeedDetector.
  if (!usableZone(static_cast<const iSpeedDetector*>(element))) return ZU_RESULT_BAD_ARG;
  return zuZoneDetector_SetElement(&kZones, &module->zones, module, module->allData, id, key,
                                   element);
}

zuEngineResult zuSpeed_CollectionProperty_GetKeys(zuSpeed* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr || keys == nullptr || count == nullptr) return ZU_RESULT_NULL;
  // Listing keys needs no working states, so only the settings side is passed; deleting and
  // clearing also pass module->zones, which holds the matching states.
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuSpeed_CollectionProperty_DeleteKey(zuSpeed* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_DeleteKey(&kZones, &module->zones, module->allData, id, key);
}

zuEngineResult zuSpeed_CollectionProperty_ClearKeys(zuSpeed* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->zones, module->allData, id);
}

zuEngineResult zuSpeed_CollectionProperty_GetSize(zuSpeed* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}

zuEngineResult zuSpeed_CreatePropertyValue(zuSpeed* module, int id, void** value) {
  if (module == nullptr || value == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.zoneId) return ZU_RESULT_NOT_SUPPORTED;
  return zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_SPEED_DETECTOR, value);
}

zuEngineResult zuSpeed_ReleasePropertyValue(int id, void** value) {
  if (value == nullptr) return ZU_RESULT_NULL;
  if (id != kZones.zoneId) return ZU_RESULT_NOT_SUPPORTED;
  // The type must match the one zuSpeed_CreatePropertyValue used.
  return zuZoneDetector_ReleaseValue(ZU_VALUE_TYPE_SPEED_DETECTOR, value);
}
