// zuEventManager, the event manager (module slot 14): keeps the events the detectors raise,
// keyed by type, object and zone, across frames, and turns them once per processed frame into
// the output event list the host reads (the events list of the output data).
//
// State events (an object in a zone, a crowd, motion) last while their detector raises them
// every frame: they are reported when first raised and then at most once per repeat interval
// (once only in single-event mode), end without a report when the detector stops, and are held
// for the keep time after their end so that they cannot restart at once. One-shot events (a
// line crossed, an object left) are reported once when they first show up and dropped one
// frame after their detector stops raising them; a one-shot event raised again with a new value
// is a new event. Stored events live in the common data's eventList and are lost with the frame
// data. The manager itself holds only its bindings.
#ifndef ZU_ENGINE_ZUEVENTMANAGER_H
#define ZU_ENGINE_ZUEVENTMANAGER_H

#include <cstdint>

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;
struct zuEngine;

// A stored event. Detectors fill type, id1, id2, id3 and isState and leave the rest 0.
struct zuEvent {
  int32_t type;  // zuEventType code
  int32_t id1;   // object id, -1 for none
  int32_t id2;   // zone, line or region key, -1 for none
  int32_t id3;   // a value of the event (class, count ...), -1 for none
  uint32_t lastReportMs;
  uint32_t endMs;
  int32_t isState;
  int32_t notRefreshed;  // 1 from the report pass until the detector raises it again
  int32_t ended;
  int32_t dateTime[6];  // frame date of the frame that added it
  int32_t toReport;
};
static_assert(sizeof(zuEvent) == 64, "zuEvent is sixteen 32-bit words");

struct zuEventManager {
  zuAllData* allData;  // bound at set-video-format
  zuEngine* instance;
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuEventManager_Create(zuEventManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuEventManager_Release(zuEventManager** slot);
// Events on (1001: 1), tracker events only (1000: 0), repeat interval 3 s, keep time 3 s,
// single events off. -2 for null.
zuEngineResult zuEventManager_SetDefaults(zuInputData* settings);
// Binds the manager to the instance data and the instance. -2 for a null argument.
zuEngineResult zuEventManager_SetVideoFormat(zuEventManager* module, zuAllData* allData,
                                             zuEngine* engine);
// Does nothing. 1; -2 for a null module.
zuEngineResult zuEventManager_Clear(zuEventManager* module);
// With events on: the tracker's track events, then (unless tracker events only) the report
// pass. With events off the output list keeps its content. 1; -2 for a null module.
zuEngineResult zuEventManager_Process(zuEventManager* module);
// A detector raises an event. 1; -2 when the instance data is missing. An event that cannot be
// stored (out of memory) is lost.
zuEngineResult zuEventManager_AddEvent(zuAllData* allData, zuEvent event);
// The ageing and report pass: empties the output list, ages the stored events and outputs those
// due. 1; -2 for a null or unbound manager.
zuEngineResult zuEventManager_ProcessStandatd(zuEventManager* module);
// has = 1 when single events are off and this frame's output list holds an event of the object
// other than a tracker event (28). 1; -2 for null arguments or an unbound manager.
zuEngineResult zuEventManager_HasObjectEvent(zuEventManager* module, int objectId, int* has);

#endif  // ZU_ENGINE_ZUEVENTMANAGER_H
