// zuIntrusionDetector, the intrusion detector: watches the host's intrusion zones (up to 32
// working zones). For each zone it keeps the tracked objects inside it (hysteresis: in at the
// minimum inside percentage, out at half of it), raises zone-in (26) and zone-out (27) events,
// and runs the zone's alarm machine: a qualified object (confirmed, not suspect, moving the
// zone's way when the zone has a direction) puts the zone into alarm after 2 x (100 - p) ms at
// p percent inside, and while the zone is in alarm every object inside raises the intrusion
// state event (2). Mode 2 also sets the zone's flag while recent motion covers enough of the
// zone. A zone may be limited to object classes (while classification is on).
//
// The engine instance creates it into its slot, binds it at every video format (the working
// zones start again at the new internal size; the engine then sets every stored zone again),
// runs it once per processed frame after the tracker and the classifier, and releases it with
// the instance. The host zones live in the settings block (zuZoneDetector.h).
#ifndef ZU_ENGINE_ZUINTRUSIONDETECTOR_H
#define ZU_ENGINE_ZUINTRUSIONDETECTOR_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "zuEngineResult.h"
#include "zuWrongDirection.h"
#include "zuZoneDetector.h"

struct zuAllData;
struct zuInputData;
struct zuObject;

enum { kZuIntrusionMaxZones = 32 };


// The working state of one zone.
struct zuIntrusionZoneState {
  int32_t enable;
  zuZoneMask zone;     // mask and integral image at the internal size
  int32_t intrusion;   // flag of the last frame
  int32_t classMask;
  zuDynArray* inside;   // int32 ids in order of entry
  zuDynArray* entered;  // ids that entered in this frame
  zuDynArray* left;     // ids that left in this frame
  uint32_t stateTime;   // engine ms the alarm state was last entered or refreshed
  int32_t alarmState;   // 0 idle, 1 pending, 2 alarm
  // The direction filter as a wrong-direction settings group: enable = the zone's switch,
  // method 0, one direction record under key 0 (the zone's direction x 100, acceptance 90).
  zuWrongDirectionGroup direction;
  zuWrongDirection* directionDetector;  // created on demand
};

struct zuIntrusionDetector {
  zuAllData* allData;  // the instance data, bound at set-video-format
  zuZoneStates zones;  // zuIntrusionZoneState under the host keys
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuIntrusionDetector_Create(zuIntrusionDetector** slot);
// Releases every working zone, frees the record and clears *slot; an empty slot is fine. -2 for
// a null address.
zuEngineResult zuIntrusionDetector_Release(zuIntrusionDetector** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuIntrusionDetector_SetDefaults(zuInputData* settings);
// Binds the module to the instance data and drops every working zone (the stored zones stay).
// -2 for a null argument; -4 out of memory.
zuEngineResult zuIntrusionDetector_SetVideoFormat(zuIntrusionDetector* module, zuAllData* allData);
// Drops every working zone; the stored zones stay. -2 for a null module.
zuEngineResult zuIntrusionDetector_Clear(zuIntrusionDetector* module);
// The per-frame step: 1 at once while the detector is off; else the zone analysis, then the
// events (also when the analysis failed); the analysis result (1, -4 out of memory). -2 null.
zuEngineResult zuIntrusionDetector_Process(zuIntrusionDetector* module);
// The two halves of the step.
zuEngineResult zuIntrusionDetector_AnalyseZones(zuIntrusionDetector* module);
zuEngineResult zuIntrusionDetector_ProcessEvents(zuIntrusionDetector* module);

// Share of the object inside the zone, in percent (may exceed 100): the object's own label
// pixels in its last measured box (clipped) that lie inside the zone, over the smaller of the
// zone area and the object's pixel count; 0 when that is below 1.
int zuIntrusionDetector_InsidePercent(const zuIntrusionDetector* module, const zuObject* object,
                                      const zuIntrusionZoneState* zone);

// Scalar properties 1203 (a float cell of the minimum inside percentage, kept truncated toward
// zero; -1 and the value stays when the truncated value lies outside 0..100), 1204 and 1205. 1;
// -6 for another id; -2 for a null module or cell, or a module not bound to the instance data;
// -1 for a float cell that does not fit its integer field (the field keeps its value).
zuEngineResult zuIntrusionDetector_SetProperty(zuIntrusionDetector* module, int id,
                                               const void* cell);
zuEngineResult zuIntrusionDetector_GetProperty(zuIntrusionDetector* module, int id, void* cell);

// Collection properties 1201 (the zones) and 1202 (their results, read only). A zone set is
// validated first (-1: a mask that is malformed or not one channel, a float that is not
// finite; nothing stored), then stored and its working zone built; a new key beyond the 32
// working zones is refused with 0. A failed build leaves the key's record and working zone as
// they were. 1202 fills iIntrusionDetectorData: the flag and the reported ids of the first 32
// objects inside (ids without a reported id are skipped); all zero when there is no working
// zone at all, -1 for a key without one.
zuEngineResult zuIntrusionDetector_CollectionProperty_GetElement(zuIntrusionDetector* module, int id, int key, void* element);
zuEngineResult zuIntrusionDetector_CollectionProperty_SetElement(zuIntrusionDetector* module, int id, int key,
                                                const void* element);
zuEngineResult zuIntrusionDetector_CollectionProperty_GetKeys(zuIntrusionDetector* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuIntrusionDetector_CollectionProperty_DeleteKey(zuIntrusionDetector* module, int id, int key);
zuEngineResult zuIntrusionDetector_CollectionProperty_ClearKeys(zuIntrusionDetector* module, int id);
zuEngineResult zuIntrusionDetector_CollectionProperty_GetSize(zuIntrusionDetector* module, int id, int* size);
zuEngineResult zuIntrusionDetector_GetZoneData(zuIntrusionDetector* module,
                                               iIntrusionDetectorData* record, int key);

// 1201: a zone record with a zeroed mask of the create-value size; 1202: a zeroed result. -6
// other ids; -2 null; -4 out of memory.
zuEngineResult zuIntrusionDetector_CreatePropertyValue(zuIntrusionDetector* module, int id,
                                                       void** value);
zuEngineResult zuIntrusionDetector_ReleasePropertyValue(int id, void** value);

// Releases what a working zone owns (the collection's release callback).
void zuIntrusionDetector_ReleaseZoneState(void* state);

#endif  // ZU_ENGINE_ZUINTRUSIONDETECTOR_H
