// zuServiceMonitor, the service monitor: measures how long each occupation of the host's service
// zones (a desk, a counter) lasts. A zone becomes occupied when the footprints of the tracked
// objects cover at least the zone's share of it, and the service ends when the covered share
// falls below that share again; the end raises the service event (32) with its duration in ms,
// and each zone keeps its number of services and their average length in seconds (2402, which a
// host may also set to restore them). An object's footprint is its foreground pixels while the
// zone is free and its whole box (one pixel larger to the right and bottom) while the zone is
// occupied, so a still person keeps the zone occupied.
//
// The engine instance creates it into its slot, binds it at every video format (the working
// zones start again at the new internal size; the engine then sets every stored zone again),
// runs it once per processed frame after the tracker, clears it with the engine and releases it
// with the instance. The host zones live in the settings block (zuZoneDetector.h).
#ifndef ZU_ENGINE_ZUSERVICEMONITOR_H
#define ZU_ENGINE_ZUSERVICEMONITOR_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuZoneDetector.h"
#include "zuengine/zuEnginePropertyValues.h"

struct zuAllData;
struct zuInputData;

// The working state of one service zone.
struct zuServiceZone {
  int32_t enabled;
  int32_t minOccupationPerc;
  int32_t isOccupied;
  int32_t serviceCounter;  // finished services, held at the int limit
  float avgServiceTimeSecs;
  float totalServiceTimeSecs;
  zuZoneMask zone;          // mask at the internal size, its area and box
  int32_t objectId;         // the object that started the current service, -1 none
  uint32_t serviceStartMs;  // engine time the current service began
};

struct zuServiceMonitor {
  zuAllData* allData;        // the instance data, bound at set-video-format
  zuZoneStates zones;        // zuServiceZone under the host keys
  ZuImage* footprintImage;   // 8U internal size, zeroed; spare (footprints are counted in place)
  ZuImage* occupiedImage;    // 8U internal size: the union of the footprints inside a zone
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuServiceMonitor_Create(zuServiceMonitor** slot);
// Releases the working zones and images, frees the record and clears *slot. -2 for a null
// address or an empty slot.
zuEngineResult zuServiceMonitor_Release(zuServiceMonitor** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuServiceMonitor_SetDefaults(zuInputData* settings);
// Binds the module to the instance data, drops every working zone (the stored zones stay) and
// creates both work images zeroed at the internal size. -2 for a null argument; -4 out of memory.
zuEngineResult zuServiceMonitor_SetVideoFormat(zuServiceMonitor* module, zuAllData* allData);
// Drops every working zone and releases both work images. -2 for a null module.
zuEngineResult zuServiceMonitor_Clear(zuServiceMonitor* module);
// The per-frame step: 1 at once while the detector is off; else every zone in key order, ended
// by the first zone update that does not give 1. -2 null.
zuEngineResult zuServiceMonitor_Process(zuServiceMonitor* module);
// The zone's occupied share in percent (union of the footprints over the zone area) and the
// object with the largest own share above 0 (first on ties; -1 none); 0 and -1 for an empty zone.
// 1; -2 null or a module without work images of the zone's size.
zuEngineResult zuServiceMonitor_MeasureZone(zuServiceMonitor* module, const zuServiceZone* zone,
                                            int* occupiedPerc, int* mainObject);
// One zone of the step: occupation share, service start and end, event 32. 1; -2 null.
zuEngineResult zuServiceMonitor_UpdateZone(zuServiceMonitor* module, zuServiceZone* zone, int key);

// Scalar property 2400 (read back as 0 or 1). 1; -6 for another id; -2 for a null module or
// cell, or a module not bound to the instance data.
zuEngineResult zuServiceMonitor_SetProperty(zuServiceMonitor* module, int id, const void* cell);
zuEngineResult zuServiceMonitor_GetProperty(zuServiceMonitor* module, int id, void* cell);

// Collection properties 2401 (the zones) and 2402 (their results). A zone set is validated
// first (-1: a mask that is empty, malformed or not one channel; nothing stored), then stored
// and its working zone built (a failed build leaves the key's record and working zone as they
// were). 2402 reads and writes the results of a working zone: -1 for a key without one; a set
// with an average that is not finite is refused with -1; a restored count at the int limit
// stays there as further services end.
zuEngineResult zuServiceMonitor_CollectionProperty_GetElement(zuServiceMonitor* module, int id, int key, void* element);
zuEngineResult zuServiceMonitor_CollectionProperty_SetElement(zuServiceMonitor* module, int id, int key,
                                                const void* element);
zuEngineResult zuServiceMonitor_CollectionProperty_GetKeys(zuServiceMonitor* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuServiceMonitor_CollectionProperty_DeleteKey(zuServiceMonitor* module, int id, int key);
zuEngineResult zuServiceMonitor_CollectionProperty_ClearKeys(zuServiceMonitor* module, int id);
zuEngineResult zuServiceMonitor_CollectionProperty_GetSize(zuServiceMonitor* module, int id, int* size);
zuEngineResult zuServiceMonitor_GetZoneData(zuServiceMonitor* module, iServiceMonitorData* record,
                                            int key);
zuEngineResult zuServiceMonitor_SetZoneData(zuServiceMonitor* module, const iServiceMonitorData* record,
                                            int key);

// 2401: a zone record with a zeroed mask of the create-value size (0 when it cannot be made);
// 2402: a zeroed result (-4). -6 other ids; -2 null.
zuEngineResult zuServiceMonitor_CreatePropertyValue(zuServiceMonitor* module, int id, void** value);
// Frees a value made by CreatePropertyValue; *value = null. 1; -6 other ids; 0 for null.
zuEngineResult zuServiceMonitor_ReleasePropertyValue(int id, void** value);

// Releases what a working zone owns (the collection's release callback).
void zuServiceMonitor_ReleaseZoneState(void* state);

#endif  // ZU_ENGINE_ZUSERVICEMONITOR_H
