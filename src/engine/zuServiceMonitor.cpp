/*
 * Decides whether a service area is occupied from how much of its mask the listed objects cover,
 * and keeps the number, total and average duration of finished services. Per frame, Process walks
 * the working zones, UpdateZone has MeasureZone compute the coverage and then moves the zone
 * between free and occupied, and the end of a service may raise an event. What counts as covered
 * depends on the zone's current state, so measuring and updating belong together. SetVideoFormat
 * must bind the instance data first, because the settings, clock, object list and foreground mask
 * are reached through it. Zone definitions (2401) go through the shared zone helpers, while zone
 * results (2402) are read from and written to the working zones here.
 */
#include "zuServiceMonitor.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"
#include "zuPropertyCell.h"
#include "zuPropertyValues.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kEventService = 32;

// A service zone needs a mask with pixels.
bool acceptServiceZone(const zuCollection*, int, const void* record) {
  const iImage& mask = static_cast<const iServiceMonitor*>(record)->m_u_serviceZoneMask;
  return mask.data != nullptr && mask.width > 0 && mask.height > 0 && mask.size > 0;
}

const zuZoneFamily kZones = {2401, 2402, offsetof(zuInputData, serviceZones),
                             sizeof(iServiceMonitorData), acceptServiceZone, -1, nullptr};

// Null until SetVideoFormat has bound the instance data, so Process and GetProperty test the
// result before using it.
zuInputData* settingsOf(const zuServiceMonitor* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

// Installed by Create as the collection's build step. It sets the mask, the two settings and
// objectId; the occupied flag, the counters and the times keep whatever the output record holds on
// entry. It reads allData without a test, so the module must be bound before a zone is built.
zuEngineResult buildZoneState(void* m, const void* storedRecord, void* out) {
  auto* module = static_cast<zuServiceMonitor*>(m);
  const auto* rec = static_cast<const iServiceMonitor*>(storedRecord);
  auto* st = static_cast<zuServiceZone*>(out);
  if (rec->m_u_serviceZoneMask.data == nullptr) return static_cast<zuEngineResult>(-3);  // a stored zone without pixels
  const zuCommonData* c = module->allData->commonData;
  // The mask is built at the internal size so that MeasureZone can use one pair of coordinates for
  // the mask, the foreground and the union image.
  const zuEngineResult r = zuZoneMask_Build(&rec->m_u_serviceZoneMask, c->internalWidth,
                                            c->internalHeight, &st->zone);
  if (r != ZU_RESULT_OK) return r;
  st->enabled = rec->m_i_enableServiceMonitor;
  st->minOccupationPerc = rec->m_i_minZoneOccupationAreaPerc;
  // -1 stands for no known object. UpdateZone tests for it before raising an event, and a zero
  // here would pass as a real id.
  st->objectId = -1;
  return ZU_RESULT_OK;
}

// Each pointer is tested on its own because SetVideoFormat also calls this after a failed
// allocation, when just one of the images may exist.
void releaseImages(zuServiceMonitor* module) {
  if (module->footprintImage != nullptr) zuImageAlloc_Release(&module->footprintImage);
  if (module->occupiedImage != nullptr) zuImageAlloc_Release(&module->occupiedImage);
}

// Rows are widthStep bytes apart, which may be more than the width because of row padding. The row
// number must not be negative, as it is cast to an unsigned type.
inline uint8_t* rowOf(const ZuImage* img, int64_t y) {
  return reinterpret_cast<uint8_t*>(img->imageData) +
         static_cast<size_t>(y) * static_cast<size_t>(img->widthStep);
}

// A half-open pixel rectangle.
struct Span {
  // The ends are exclusive, and 64 bits keep the sum of a box's position and size from overflowing
  // an int.
  int64_t x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Rectangles that do not overlap give an end at or before the start, which empty() reports, so no
// separate test for overlap is needed.
Span intersect(const Span& a, const Span& b) {
  return {a.x0 > b.x0 ? a.x0 : b.x0, a.y0 > b.y0 ? a.y0 : b.y0, a.x1 < b.x1 ? a.x1 : b.x1,
          a.y1 < b.y1 ? a.y1 : b.y1};
}

// The footprint of a box inside the zone's box: while the zone is free the box itself (a box
// with a negative side holds nothing), while it is occupied the box one pixel larger to the
// right and bottom, both corners included (corners in either order).
Span footprintSpan(const ZuRect& b, bool occupied, const Span& zoneBox) {
  // A box at x 10 with width 5 covers columns 10 to 14 while the zone is free and 10 to 15 while
  // it is occupied, before clipping to the zone's box.
  int64_t x0 = b.x, y0 = b.y;
  int64_t x1 = x0 + static_cast<int64_t>(b.width), y1 = y0 + static_cast<int64_t>(b.height);
  if (occupied) {
    // The swap must come before the enlargement. With x 10 and width -3 the corners become 7 and
    // 10, and the added pixel makes the span cover columns 7 to 10; in a free zone the same box
    // stays reversed and counts as empty.
    if (x1 < x0) { const int64_t t = x0; x0 = x1; x1 = t; }
    if (y1 < y0) { const int64_t t = y0; y0 = y1; y1 = t; }
    ++x1;
    ++y1;
  }
  return intersect({x0, y0, x1, y1}, zoneBox);
}

}  // namespace

// Frees what the zone owns but not the state record itself, which belongs to the collection.
void zuServiceMonitor_ReleaseZoneState(void* state) {
  auto* z = static_cast<zuServiceZone*>(state);
  if (z == nullptr) return;
  zuZoneMask_Release(&z->zone);
}

zuEngineResult zuServiceMonitor_Create(zuServiceMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuServiceMonitor));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // The zeroes matter: the first SetVideoFormat calls releaseImages, which relies on null image
  // pointers, and settingsOf relies on a null allData until the module is bound.
  std::memset(record, 0, sizeof(zuServiceMonitor));
  auto* module = static_cast<zuServiceMonitor*>(record);
  module->zones.stateSize = static_cast<int32_t>(sizeof(zuServiceZone));
  module->zones.release = zuServiceMonitor_ReleaseZoneState;
  module->zones.build = buildZoneState;
  *slot = module;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_Release(zuServiceMonitor** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  releaseImages(*slot);
  zuZoneStates_Release(&(*slot)->zones);
  // zuMemFree takes the address of a void pointer, hence the local copy. The images and zones are
  // released before it because they are reached through the record.
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->serviceMonitorEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_SetVideoFormat(zuServiceMonitor* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr || allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  module->allData = allData;
  // The old images go before new ones are made, since their size may no longer fit and their
  // pointers are about to be overwritten.
  releaseImages(module);
  const zuEngineResult bound = zuZoneStates_Bind(&module->zones);
  if (bound != ZU_RESULT_OK) return bound;
  const int W = allData->commonData->internalWidth, H = allData->commonData->internalHeight;
  // The module stays bound but has no work images, so measuring a zone with pixels in this state
  // returns ZU_RESULT_NULL.
  if (W < 1 || H < 1) return ZU_RESULT_OK;  // no frame size yet: nothing to watch
  if (zuImageAlloc_Create(&module->footprintImage, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK ||
      zuImageAlloc_Create(&module->occupiedImage, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK) {
    // The second allocation may have failed after the first succeeded; this frees the one that was
    // made.
    releaseImages(module);
    return ZU_RESULT_NO_MEMORY;
  }
  std::memset(module->footprintImage->imageData, 0,
              static_cast<size_t>(module->footprintImage->imageSize));
  std::memset(module->occupiedImage->imageData, 0,
              static_cast<size_t>(module->occupiedImage->imageSize));
  return ZU_RESULT_OK;
}

// The instance data stays bound, so the settings can still be reached, but the work images come
// back only with the next SetVideoFormat.
zuEngineResult zuServiceMonitor_Clear(zuServiceMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  releaseImages(module);
  return zuZoneStates_Clear(&module->zones);
}

// Only the zone's box can hold footprint pixels, so the work image is used inside it: the
// footprint of each object is counted where it is made, and the union is kept in occupiedImage.
zuEngineResult zuServiceMonitor_MeasureZone(zuServiceMonitor* module, const zuServiceZone* z,
                                            int* occupiedPerc, int* mainObject) {
  if (module == nullptr || z == nullptr || module->allData == nullptr || occupiedPerc == nullptr ||
      mainObject == nullptr)
    return ZU_RESULT_NULL;
  *occupiedPerc = 0;
  *mainObject = -1;
  // A zone without pixels reports 0 per cent and no object. This also keeps the divisions by the
  // area below from dividing by zero.
  if (z->zone.area <= 0 || z->zone.mask == nullptr) return ZU_RESULT_OK;
  const zuCommonData* c = module->allData->commonData;
  ZuImage* occupiedImage = module->occupiedImage;
  const ZuImage* mask = z->zone.mask;
  if (occupiedImage == nullptr || occupiedImage->width != mask->width ||
      occupiedImage->height != mask->height)
    return ZU_RESULT_NULL;
  const ZuImage* fg = c->fgMask;
  // The foreground is read only while the zone is free. If it is missing or has another format or
  // size, that is no error: a free zone then measures 0 per cent and an occupied one is measured
  // as usual.
  const bool fgUsable = fg != nullptr && fg->depth == IPL_DEPTH_8U && fg->nChannels == 1 &&
                        fg->width == mask->width && fg->height == mask->height;
  const int64_t area = z->zone.area;
  const Span zoneBox{z->zone.x0, z->zone.y0, z->zone.x1, z->zone.y1};
  // The loop below only adds pixels to the union, so anything left from the previous measurement
  // would go on counting as covered.
  for (int64_t y = zoneBox.y0; y < zoneBox.y1; ++y)
    std::memset(rowOf(occupiedImage, y) + zoneBox.x0, 0, static_cast<size_t>(zoneBox.x1 - zoneBox.x0));

  // Starting a service takes foreground pixels inside an object's box, while keeping it going
  // takes just the box over the mask. An object with little foreground can therefore hold a zone
  // it could not have occupied, which steadies the state.
  const bool occupied = z->isOccupied != 0;
  int best = -1;
  int64_t mainShare = 0;
  int n = 0;
  if (c->objectList != nullptr) zuObjectList_GetCount(c->objectList, &n);
  for (int i = 0; i < n; ++i) {
    zuObject* o = nullptr;
    const int got = zuObjectList_GetAt(c->objectList, i, &o);
    // A failed lookup ends the measurement with the outputs still at 0 and -1; UpdateZone passes
    // the error on and leaves the zone's state as it was.
    if (got != 1 || o == nullptr) return got == 1 ? ZU_RESULT_FAIL : got;
    const Span s = footprintSpan(o->measuredBlob.box, occupied, zoneBox);
    if (s.empty() || (!occupied && !fgUsable)) continue;
    int64_t count = 0;
    for (int64_t y = s.y0; y < s.y1; ++y) {
      const uint8_t* m = rowOf(mask, y);
      const uint8_t* f = occupied ? nullptr : rowOf(fg, y);
      uint8_t* u = rowOf(occupiedImage, y);
      for (int64_t x = s.x0; x < s.x1; ++x) {
        const bool in = m[x] != 0 && (occupied || f[x] != 0);
        count += in ? 1 : 0;
        // Overlapping objects share pixels here but are counted separately above. Two objects on
        // the same 50 pixels of a 200 pixel zone have a share of 25 each, and the zone is 25 per
        // cent occupied, not 50.
        u[x] |= in ? 255 : 0;
      }
    }
    // Whole per cents, rounded down. In a zone of 1000 pixels an object on 9 of them has share 0
    // and cannot become the main object, so the result may be coverage above 0 with object -1. On
    // equal shares the earlier object in the list stays.
    const int64_t share = 100 * count / area;
    if (share > mainShare) {
      mainShare = share;
      best = o->id;
    }
  }
  int64_t covered = 0;
  for (int64_t y = zoneBox.y0; y < zoneBox.y1; ++y) {
    const uint8_t* u = rowOf(occupiedImage, y);
    for (int64_t x = zoneBox.x0; x < zoneBox.x1; ++x) covered += u[x] != 0 ? 1 : 0;
  }
  *occupiedPerc = static_cast<int>(100 * covered / area);
  *mainObject = best;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_UpdateZone(zuServiceMonitor* module, zuServiceZone* z, int key) {
  if (module == nullptr || z == nullptr || module->allData == nullptr) return ZU_RESULT_NULL;
  if (z->enabled == 0 || z->zone.area <= 0 || z->zone.mask == nullptr) return ZU_RESULT_OK;
  zuAllData* data = module->allData;
  const zuCommonData* c = data->commonData;
  int occupiedPerc = 0, mainObject = -1;
  const zuEngineResult measured = zuServiceMonitor_MeasureZone(module, z, &occupiedPerc, &mainObject);
  if (measured != ZU_RESULT_OK) return measured;
  const bool occupied = z->isOccupied != 0;
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->clock, &now);
  // With a minimum of 30 and a zone of 1000 pixels, 299 covered pixels give 29 and leave the zone
  // free, while 300 occupy it. A minimum of 0 or less is met by any coverage, so such a zone
  // becomes occupied and its service does not end.
  if (occupiedPerc >= z->minOccupationPerc) {
    if (!occupied) {
      z->isOccupied = 1;
      // Set at the start of a service and not refreshed while it lasts; it may be -1 when no
      // single object reached 1 per cent.
      z->objectId = mainObject;
      z->serviceStartMs = now;
    }
    return ZU_RESULT_OK;
  }
  if (!occupied) return ZU_RESULT_OK;
  uint32_t d = 0;
  zuEngineClock_GetElapsed(&c->clock, z->serviceStartMs, &d);
  // The zone is freed and the figures are updated before the event is raised, so a failing event
  // cannot make the same service end twice.
  z->isOccupied = 0;
  // A restored count may stand at the int limit: the count holds there.
  z->serviceCounter = z->serviceCounter <= 0 ? 1
                      : z->serviceCounter < INT32_MAX ? z->serviceCounter + 1
                                                      : INT32_MAX;
  z->totalServiceTimeSecs += static_cast<float>(d) / 1000.0f;
  // The counter is at least 1 here. Services of 30000 ms and 10000 ms give a total of 40 seconds
  // and an average of 20.
  z->avgServiceTimeSecs = z->totalServiceTimeSecs / static_cast<float>(z->serviceCounter);
  // An object still covering part of the zone, though below the minimum, is preferred to the one
  // that began the service. If neither is known, the service is counted but no event is raised.
  const int who = mainObject != -1 ? mainObject : z->objectId;
  if (who == -1) return ZU_RESULT_OK;
  // The event carries the duration in milliseconds as a signed int, so durations above INT32_MAX,
  // nearly 25 days, are held at that limit.
  const int value = d > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(d);
  return zuZoneDetector_RaiseEvent(data, kEventService, who, key, value, 0);
}

zuEngineResult zuServiceMonitor_Process(zuServiceMonitor* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = settingsOf(module);
  if (s == nullptr) return ZU_RESULT_NULL;
  // While switched off, the zone states stay as they are. A service under way keeps its start
  // time, so the time spent off counts towards its duration once processing resumes.
  if (s->serviceMonitorEnabled == 0 || zuZoneStates_Count(&module->zones) == 0)
    return ZU_RESULT_OK;
  uint32_t* keys = nullptr;
  int nKeys = 0;
  if (zuZoneStates_Keys(&module->zones, &keys, &nKeys) != ZU_RESULT_OK) return ZU_RESULT_NO_MEMORY;
  zuEngineResult r = ZU_RESULT_OK;
  // The first error stops the walk, so later zones are not updated in this frame, but the loop
  // still falls through to the code that frees the key list.
  for (int k = 0; k < nKeys && r == ZU_RESULT_OK; ++k) {
    auto* z = static_cast<zuServiceZone*>(zuZoneStates_Find(&module->zones, keys[k]));
    if (z != nullptr) r = zuServiceMonitor_UpdateZone(module, z, static_cast<int>(keys[k]));
  }
  void* p = keys;
  zuMemFree(&p);
  return r;
}

namespace {

const zuCellField kProperties[] = {
    {2400, kZuCellInt, offsetof(zuInputData, serviceMonitorEnabled)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

zuEngineResult zuServiceMonitor_SetProperty(zuServiceMonitor* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is checked before the settings are looked up, so an unknown id gets
  // ZU_RESULT_NOT_SUPPORTED even on a module that is not yet bound.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuServiceMonitor_GetProperty(zuServiceMonitor* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id == 2400) {
    const zuInputData* s = settingsOf(module);
    if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
    // Any nonzero setting is reported as 1. The bytes are copied, so the cell needs no particular
    // alignment.
    const int32_t enabled = s->serviceMonitorEnabled != 0 ? 1 : 0;
    std::memcpy(cell, &enabled, sizeof(enabled));
    return ZU_RESULT_OK;
  }
  return ZU_RESULT_NOT_SUPPORTED;
}

zuEngineResult zuServiceMonitor_GetZoneData(zuServiceMonitor* module, iServiceMonitorData* record,
                                            int key) {
  if (module == nullptr || record == nullptr) return ZU_RESULT_NULL;
  const auto* z = static_cast<const zuServiceZone*>(
      zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  // A key is known here only while it has a working zone; a definition held in the settings is not
  // enough.
  if (z == nullptr) return ZU_RESULT_BAD_ARG;
  record->m_i_isOccupied = z->isOccupied;
  record->m_i_serviceCounter = z->serviceCounter;
  record->m_f_avgServiceTimeSecs = z->avgServiceTimeSecs;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_SetZoneData(zuServiceMonitor* module,
                                            const iServiceMonitorData* record, int key) {
  if (module == nullptr || record == nullptr) return ZU_RESULT_NULL;
  // A restored average must be a number, like every stored float.
  if (!std::isfinite(record->m_f_avgServiceTimeSecs)) return ZU_RESULT_BAD_ARG;
  auto* z = static_cast<zuServiceZone*>(zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  if (z == nullptr) return ZU_RESULT_BAD_ARG;
  z->serviceCounter = record->m_i_serviceCounter;
  z->avgServiceTimeSecs = record->m_f_avgServiceTimeSecs;
  // The total is rebuilt from the average so that later services continue it. An average of 20
  // over 3 services restores 60 seconds; a further service of 40 seconds makes 100 over 4, an
  // average of 25.
  z->totalServiceTimeSecs = record->m_f_avgServiceTimeSecs * static_cast<float>(record->m_i_serviceCounter);
  // Must run before the flag is overwritten below. A zone that becomes occupied by restoring has
  // no known object and starts timing now, as an old start time would inflate the duration; one
  // already occupied keeps its object and start.
  if (z->isOccupied == 0 && record->m_i_isOccupied != 0) {
    z->objectId = -1;
    zuEngineClock_GetNow(&module->allData->commonData->clock, &z->serviceStartMs);
  }
  z->isOccupied = record->m_i_isOccupied;
  return ZU_RESULT_OK;
}

zuEngineResult zuServiceMonitor_CollectionProperty_GetElement(zuServiceMonitor* module, int id, int key, void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id == kZones.dataId)
    return zuServiceMonitor_GetZoneData(module, static_cast<iServiceMonitorData*>(element), key);
  return zuZoneDetector_GetElement(&kZones, module->allData, id, key, element);
}

zuEngineResult zuServiceMonitor_CollectionProperty_SetElement(zuServiceMonitor* module, int id, int key,
                                                const void* element) {
  if (module == nullptr || element == nullptr) return ZU_RESULT_NULL;
  if (id == kZones.dataId)
    return zuServiceMonitor_SetZoneData(module, static_cast<const iServiceMonitorData*>(element), key);
  return zuZoneDetector_SetElement(&kZones, &module->zones, module, module->allData, id, key,
                                   element);
}

zuEngineResult zuServiceMonitor_CollectionProperty_GetKeys(zuServiceMonitor* module, int id, int* keys, int capacity,
                                             int* count) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetKeys(&kZones, module->allData, nullptr, id, keys, capacity, count);
}

zuEngineResult zuServiceMonitor_CollectionProperty_DeleteKey(zuServiceMonitor* module, int id, int key) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_DeleteKey(&kZones, &module->zones, module->allData, id, key);
}

zuEngineResult zuServiceMonitor_CollectionProperty_ClearKeys(zuServiceMonitor* module, int id) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneDetector_ClearKeys(&kZones, &module->zones, module->allData, id);
}

zuEngineResult zuServiceMonitor_CollectionProperty_GetSize(zuServiceMonitor* module, int id, int* size) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return zuZoneProperty_GetSize(&kZones, module->allData, nullptr, id, size);
}

zuEngineResult zuServiceMonitor_CreatePropertyValue(zuServiceMonitor* module, int id, void** value) {
  if (module == nullptr || value == nullptr) return ZU_RESULT_NULL;
  if (id == 2401) {
    const zuEngineResult r =
        zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_SERVICE_MONITOR, value);
    // Running out of memory is reported as ZU_RESULT_FAIL for 2401, whereas 2402 passes the
    // helper's result on unchanged.
    return r == ZU_RESULT_NO_MEMORY ? ZU_RESULT_FAIL : r;
  }
  if (id == 2402)
    return zuZoneDetector_CreateValue(module->allData, ZU_VALUE_TYPE_SERVICE_MONITOR_DATA, value);
  return ZU_RESULT_NOT_SUPPORTED;
}

// Works without a module: the id alone selects the value type, so it must be the id the value was
// created with. An empty value fails before the id is looked at.
zuEngineResult zuServiceMonitor_ReleasePropertyValue(int id, void** value) {
  if (value == nullptr || *value == nullptr) return ZU_RESULT_FAIL;
  if (id == 2401) return zuZoneDetector_ReleaseValue(ZU_VALUE_TYPE_SERVICE_MONITOR, value);
  if (id == 2402) return zuZoneDetector_ReleaseValue(ZU_VALUE_TYPE_SERVICE_MONITOR_DATA, value);
  return ZU_RESULT_NOT_SUPPORTED;
}
