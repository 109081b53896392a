// zuCounterManager, the counting lines: counts the tracked objects that cross the host's lines
// (iCounterLine), separately for the in and the out direction, and raises events 7 (in) or 8
// (out) with the number of persons, then 31 (count changed), for every count. A line is given
// by its end points or by a polygon of 3 to 8 vertices (a segment through the polygon's box,
// perpendicular to the in direction), in percent of the image.
//
// Every frame each object's box is classified against each line: the in side (1), the out side
// (2), across the segment (3) or across its extension beside the segment (4). An object keeps
// its last three distinct zones; (2, 3, 1) is an in crossing and (1, 3, 2) an out crossing.
// Members of a group are classified by the group's box and their crossings wait until they are
// seen alone; crossings of objects that are not confirmed or suspect wait until they are
// confirmed and unsuspected. A record swept with waiting crossings settles them first, in one
// direction (out when it holds an out crossing, else in), and only when its object was confirmed
// and unsuspected at least once. An object that split off is checked for a crossing made while it
// was part of the other; that check counts an object at most once. Area-based lines count a
// crossing as 1 to 4 persons from the object's pixel area.
//
// The engine instance creates it into its slot, binds it at every video format (the line states
// start again; the engine then sets every stored line again), runs it once per processed frame
// and releases it with the instance. The host lines live in the settings block; the module
// keeps one line state per key. Everything runs on the thread that drives the instance.
#ifndef ZU_ENGINE_ZUCOUNTERMANAGER_H
#define ZU_ENGINE_ZUCOUNTERMANAGER_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "zuEngineResult.h"
#include "zuZoneDetector.h"
#include "zuengine/zuEnginePropertyValues.h"

struct zuAllData;
struct zuInputData;
struct zuCollection;
struct zuObject;

enum {
  kZuCounterSweepPeriod = 100,  // frames between two sweeps of a line's object records
  kZuCounterInitAgeMs = 500     // age below which a former group member takes the group's zones
};

// Zones of a box with respect to a line.
enum { kZuLineZoneIn = 1, kZuLineZoneOut = 2, kZuLineZoneAcross = 3, kZuLineZoneBeside = 4 };

// One object's crossing state on one line (a zuIdList record).
struct zuCounterObject {
  int32_t id;
  int32_t seen;
  int32_t zone2Back;
  int32_t zone1Back;
  int32_t zone;  // 0: no history yet
  int32_t inGroup;
  uint32_t firstSeen;  // engine ms of the first sighting alone; 0 while a member
  int32_t groupId;     // -1 none
  int32_t groupPendingIn;
  int32_t groupPendingOut;
  int32_t confirmed;  // confirmed and unsuspected at the last sighting
  int32_t unconfirmedPendingIn;
  int32_t unconfirmedPendingOut;
  int32_t qualified;     // 1 once the object was seen confirmed and unsuspected
  int32_t splitCounted;  // 1 once the split check counted the object
};

// The working state of one line.
struct zuCounterLineState {
  int32_t key;
  zuAllData* allData;
  int32_t areaBased;
  int32_t cameraHeight;
  int32_t enable;
  int32_t countIn;
  int32_t countOut;
  zuDynArray* objects;  // zuCounterObject records
  int32_t sweepCountdown;
  int32_t valid;  // 0: equal end points, counts nothing
  float side[3];  // (ny, -nx, s0): s = ny px - nx py + s0 > 0 on the in side
  int32_t ax, ay, bx, by;  // end points in internal pixels, oriented
  float areaBounds[8];     // 0, then T0 .. T6 of the person count
};

struct zuCounterManager {
  zuAllData* allData;    // the instance data, bound at set-video-format
  zuZoneStates lines;    // zuCounterLineState under the host keys
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuCounterManager_Create(zuCounterManager** slot);
// Releases the line states, frees the record and clears *slot; an empty slot is fine. -2 for a
// null address.
zuEngineResult zuCounterManager_Release(zuCounterManager** slot);
// Counting off. -2 for null.
zuEngineResult zuCounterManager_SetDefaults(zuInputData* settings);
// Binds the module to the instance data and drops every line state (the stored lines stay).
// -2 for a null argument; -4 out of memory.
zuEngineResult zuCounterManager_SetVideoFormat(zuCounterManager* module, zuAllData* allData);
// Drops every line state; the stored lines stay. -2 for a null module.
zuEngineResult zuCounterManager_Clear(zuCounterManager* module);
// The per-frame step: 1 at once while counting is off; else every line in key order. 1; -4 when
// the key list cannot be allocated; -2 for a null module.
zuEngineResult zuCounterManager_Process(zuCounterManager* module);

// Scalar property 1332 (counting on). 1; -6 for another id; -2 for a null module or cell, or a
// module not bound to the instance data; -1 for a float cell that does not fit its integer field
// (the field keeps its value).
zuEngineResult zuCounterManager_SetProperty(zuCounterManager* module, int id, const void* cell);
zuEngineResult zuCounterManager_GetProperty(zuCounterManager* module, int id, void* cell);

// Collection properties 1310 (the lines) and 1311 (their counts). A line set is refused with 0
// and changes nothing when its in direction is (0, 0), an end point (end-point form) or a vertex
// (polygon form) lies outside 0..100, its vertex count lies outside 0..8, or it is area-based
// without a camera height of at least 1; -1 for a float without a JSON form. An accepted line is
// stored with a new line state (counts 0). 1311: get gives the line state's counts (zeros and 0
// without a state); set overwrites them (0 without a state); delete and clear of 1311 -6.
zuEngineResult zuCounterManager_CollectionProperty_GetElement(zuCounterManager* module, int id, int key, void* element);
zuEngineResult zuCounterManager_CollectionProperty_SetElement(zuCounterManager* module, int id, int key,
                                                const void* element);
zuEngineResult zuCounterManager_CollectionProperty_GetKeys(zuCounterManager* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuCounterManager_CollectionProperty_DeleteKey(zuCounterManager* module, int id, int key);
zuEngineResult zuCounterManager_CollectionProperty_ClearKeys(zuCounterManager* module, int id);
zuEngineResult zuCounterManager_CollectionProperty_GetSize(zuCounterManager* module, int id, int* size);

// --- the pieces of the analysis (tests and the benchmark call them) -----------------------------

// 1 when the line is acceptable (see the collection set above).
int zuCounterManager_LineAcceptable(const iCounterLine* line);
// The end points of a polygon line, in percent, at the internal size width x height (the record
// is a copy; its other fields stay).
void zuCounterManager_PolygonToLine(iCounterLine* line, int width, int height);
// Builds a line state from an acceptable record at the internal size (polygons converted). 1;
// -4 out of memory; -2 null.
zuEngineResult zuCounterManager_BuildLineState(zuAllData* data, int key, const iCounterLine* line,
                                               zuCounterLineState* state);
// Releases what a line state owns (the line-state collection's cleanup).
void zuCounterManager_ReleaseLineState(void* state);
// The zone (1 .. 4) of a box in internal pixels.
int zuCounterManager_LineZone(const zuCounterLineState* line, int x, int y, int w, int h);
// One frame of one line over the object list. 1; 0 for an invalid line; -4 out of memory.
zuEngineResult zuCounterManager_ProcessLine(zuCounterLineState* line);
// 1 .. 4 persons from the object's path (area-based lines).
int zuCounterManager_PersonCount(const zuCounterLineState* line, const zuObject* object);
// Counts n crossings of the object; with the event manager on, events 7 (or 8) and 31.
void zuCounterManager_AddCountIn(zuCounterLineState* line, const zuObject* object, int n);
void zuCounterManager_AddCountOut(zuCounterLineState* line, const zuObject* object, int n);

#endif  // ZU_ENGINE_ZUCOUNTERMANAGER_H
