// zuSpeed, the speed detector: reports tracked objects that have stopped inside the host's speed
// zones. An object that lies mostly inside an enabled zone (more than 10 percent of its box),
// has been confirmed in this frame and the one before, has existed for the zone's still time
// plus a settling time (3 to 15 s), and whose path points of the still time stay within about
// half its box diagonal of its centre raises the stopped-object state event (16) for that zone,
// again in every frame while it stays.
//
// The engine instance creates it into its slot, binds it at every video format (the zone states
// start again at the new internal size; the engine then sets every stored zone again), runs it
// once per processed frame after motion detection and releases it with the instance.
#ifndef ZU_ENGINE_ZUSPEED_H
#define ZU_ENGINE_ZUSPEED_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuZoneDetector.h"

struct zuAllData;
struct zuInputData;
struct zuObject;

// The working state of one zone.
struct zuSpeedZoneState {
  int32_t enable;
  int32_t timeBeforeAlarmSec;
  zuZoneMask zone;  // mask and integral image at the internal size
};

struct zuSpeed {
  zuAllData* allData;  // the instance data, bound at set-video-format
  zuZoneStates zones;  // zuSpeedZoneState under the host keys
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuSpeed_Create(zuSpeed** slot);
// Releases every zone state, frees the record and clears *slot; an empty slot is fine. -2 for a
// null address.
zuEngineResult zuSpeed_Release(zuSpeed** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuSpeed_SetDefaults(zuInputData* settings);
// Binds the module to the instance data and drops every zone state. -2 null; -4 out of memory.
zuEngineResult zuSpeed_SetVideoFormat(zuSpeed* module, zuAllData* allData);
// Drops every zone state; the stored zones stay. -2 for a null module.
zuEngineResult zuSpeed_Clear(zuSpeed* module);
// The per-frame step: 1 at once while the detector is off; else the zone check (1; -4 when the
// zone keys cannot be listed, nothing raised). -2 null.
zuEngineResult zuSpeed_Process(zuSpeed* module);
zuEngineResult zuSpeed_CheckZones(zuSpeed* module);

// Share of the box inside the zone, in percent: the box clipped to the image (at least one
// pixel each way), its zone pixels over the smaller of its area and the zone area; 0 when that
// is below 1.
int zuSpeed_InsidePercent(const zuZoneMask* zone, int x, int y, int width, int height);
// The ms an object must have existed for a still time of seconds: still time plus 3000 up to
// 3 s, plus itself up to 15 s, plus 15000 beyond; held to the 32-bit range.
uint32_t zuSpeed_MinimumAge(int32_t seconds);
// 1 when the object's path points younger than the still time (ms) lie within 0.51 of their
// mean box diagonal of its centre (also when there are none).
bool zuSpeed_IsStill(const zuObject* object, uint32_t now, uint32_t stillMs);

// Scalar property 2200. 1; -6 for another id; -2 for a null module or cell, or a module not
// bound to the instance data.
zuEngineResult zuSpeed_SetProperty(zuSpeed* module, int id, const void* cell);
zuEngineResult zuSpeed_GetProperty(zuSpeed* module, int id, void* cell);

// Collection property 2201, the zones. A set is validated first (-1: an empty or malformed
// mask, a mask of more than one channel, negative seconds; nothing stored), then stored and its
// state built.
zuEngineResult zuSpeed_CollectionProperty_GetElement(zuSpeed* module, int id, int key, void* element);
zuEngineResult zuSpeed_CollectionProperty_SetElement(zuSpeed* module, int id, int key,
                                                const void* element);
zuEngineResult zuSpeed_CollectionProperty_GetKeys(zuSpeed* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuSpeed_CollectionProperty_DeleteKey(zuSpeed* module, int id, int key);
zuEngineResult zuSpeed_CollectionProperty_ClearKeys(zuSpeed* module, int id);
zuEngineResult zuSpeed_CollectionProperty_GetSize(zuSpeed* module, int id, int* size);

// 2201: a zone record with a zeroed mask of the create-value size. -6 other ids; -2 null; -4.
zuEngineResult zuSpeed_CreatePropertyValue(zuSpeed* module, int id, void** value);
zuEngineResult zuSpeed_ReleasePropertyValue(int id, void** value);

// Releases what a zone state owns (the collection's release callback).
void zuSpeed_ReleaseZoneState(void* state);

#endif  // ZU_ENGINE_ZUSPEED_H
