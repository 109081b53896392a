// zuAdMonitor, the advertising monitor: measures how people dwell in front of an advertisement.
// For every host zone it keeps a record per object that came in from outside the zone, counts
// the object once it has stayed a tenth of the viewing time, promotes it to a viewer after the
// viewing time and to a long viewer after the long time (both measured from its first entry),
// raises the loitering state event (22) after the loitering time, lets it step out for up to a
// tenth of the viewing time without losing its record, and reports its presence when it goes:
// ad counted (19) and ad counted left (20, id3 the ms of presence). Totals and current counts
// per zone are read through 1702; a host restores the three totals by setting 1702.
//
// The engine instance creates it into its slot, binds it at every video format (the zone states
// start again at the new internal size; totals restart), runs it once per processed frame after
// the crowd detector, and releases it with the instance. The host zones live in the settings
// block (zuZoneDetector.h).
#ifndef ZU_ENGINE_ZUADMONITOR_H
#define ZU_ENGINE_ZUADMONITOR_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "zuEngineResult.h"
#include "zuZoneDetector.h"

struct zuAllData;
struct zuInputData;
struct zuObject;

// Record states of an object in a zone.
enum {
  kZuAdInside = 1,   // inside, not yet counted
  kZuAdAway = 2,     // counted, away for a moment
  kZuAdCounted = 3,  // counted and present
  kZuAdGone = 4      // the record goes
};

// One object in one zone.
struct zuAdRecord {
  int32_t objectId;
  int32_t state;
  int32_t dwellStage;       // 0 none, 1 viewer, 2 long viewer
  uint32_t firstInside;     // engine ms
  uint32_t countedTime;     // 0 until counted
  uint32_t lastChange;      // engine ms
  int32_t weight;           // the object's count weight, at least 1
  int32_t groupPending;     // 1 while made for a group member not yet seen alone
};

// The working state of one zone.
struct zuAdZoneState {
  int32_t enable;
  int32_t loitering;
  int32_t minInsidePerc;
  float minSecs, longSecs, loiteringSecs;
  zuZoneMask zone;      // mask and integral image at the internal size
  zuDynArray* records;  // zuAdRecord
  int32_t objCounter, objCounterDwell, objCounterDwellLong;
  int32_t objCurrent, objCurrentDwell, objCurrentDwellLong;
  uint32_t startTime;  // engine ms when built
  int32_t pathCheck;
};

struct zuAdMonitor {
  zuAllData* allData;  // the instance data, bound at set-video-format
  zuZoneStates zones;  // zuAdZoneState under the host keys
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuAdMonitor_Create(zuAdMonitor** slot);
// Releases every zone state, frees the record and clears *slot; an empty slot is fine. -2 for a
// null address.
zuEngineResult zuAdMonitor_Release(zuAdMonitor** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuAdMonitor_SetDefaults(zuInputData* settings);
// Binds the module to the instance data and drops every zone state (the stored zones stay).
// -2 for a null argument; -4 out of memory.
zuEngineResult zuAdMonitor_SetVideoFormat(zuAdMonitor* module, zuAllData* allData);
// Drops every zone state; the stored zones stay. -2 for a null module.
zuEngineResult zuAdMonitor_Clear(zuAdMonitor* module);
// The per-frame step: 1 at once while the monitor is off; -6 while its type is 3 or more; else
// the zone update (1; -4 out of memory). -2 null.
zuEngineResult zuAdMonitor_Process(zuAdMonitor* module);
zuEngineResult zuAdMonitor_ProcessZones(zuAdMonitor* module);

// Share of the box inside the zone, in percent: the box clipped to the image (at least one
// pixel each way), its zone pixels over the smaller of its area and the zone area; 0 when that
// is below 1.
int zuAdMonitor_InsidePercent(const zuZoneMask* zone, int x, int y, int width, int height);

// Scalar properties 1700 and 1706. 1; -6 for another id; -2 for a null module or cell, or a
// module not bound to the instance data; -1 for a float cell that does not fit its integer field.
zuEngineResult zuAdMonitor_SetProperty(zuAdMonitor* module, int id, const void* cell);
zuEngineResult zuAdMonitor_GetProperty(zuAdMonitor* module, int id, void* cell);

// Collection properties 1701 (the zones) and 1702 (their counters). A zone set is validated
// first (-1: an empty or malformed mask, a mask of more than one channel, seconds that are
// negative or not finite; nothing stored), then stored and its state built. 1702 get fills
// iAdMonitorData from the key's zone state (all zero with result 1 when there is no zone state
// at all, -1 for a key without one); 1702 set overwrites the three totals of the key's zone
// state (-1 for a key without one).
zuEngineResult zuAdMonitor_CollectionProperty_GetElement(zuAdMonitor* module, int id, int key, void* element);
zuEngineResult zuAdMonitor_CollectionProperty_SetElement(zuAdMonitor* module, int id, int key,
                                                const void* element);
zuEngineResult zuAdMonitor_CollectionProperty_GetKeys(zuAdMonitor* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuAdMonitor_CollectionProperty_DeleteKey(zuAdMonitor* module, int id, int key);
zuEngineResult zuAdMonitor_CollectionProperty_ClearKeys(zuAdMonitor* module, int id);
zuEngineResult zuAdMonitor_CollectionProperty_GetSize(zuAdMonitor* module, int id, int* size);
zuEngineResult zuAdMonitor_GetZoneData(zuAdMonitor* module, iAdMonitorData* record, int key);
zuEngineResult zuAdMonitor_SetZoneData(zuAdMonitor* module, const iAdMonitorData* record, int key);

// 1701: a zone record with a zeroed mask of the create-value size; 1702: a zeroed counter
// record. -6 other ids; -2 null; -4 out of memory.
zuEngineResult zuAdMonitor_CreatePropertyValue(zuAdMonitor* module, int id, void** value);
zuEngineResult zuAdMonitor_ReleasePropertyValue(int id, void** value);

// Releases what a zone state owns (the collection's release callback).
void zuAdMonitor_ReleaseZoneState(void* state);

#endif  // ZU_ENGINE_ZUADMONITOR_H
