// zuQueueDetector, the queue detector: watches the host's queue zones (a queue area where
// persons wait and a service area where they are served) and reports persons joining a queue
// (23), leaving it unserved (24) and leaving after service (25), with the number of persons in
// each queue (1803). It does not use the tracked objects: inside each zone it follows up to 100
// image corners with pyramidal optical flow, keeps a timed path for each, clusters the tracks
// that move together into groups (one per person, ideally), matches the groups to up to 30
// persistent members, classifies each member by where its tracks lie and debounces its state
// (a change must hold for more than 100 ms; a member lost for a frame counts as outside at once).
//
// The engine instance creates it into its slot, binds it at every video format (the working
// zones start again; the engine then sets every stored zone again), runs it once per processed
// frame and releases it with the instance; the engine's clear leaves it. Property 1801 (on/off)
// is held in the record itself.
#ifndef ZU_ENGINE_ZUQUEUEDETECTOR_H
#define ZU_ENGINE_ZUQUEUEDETECTOR_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuZoneDetector.h"

struct zuAllData;
struct zuInputData;

enum {
  kZuQueueMaxTracks = 100,
  kZuQueueMaxGroups = 30,
  kZuQueueMaxMembers = 30,
  kZuQueuePathPoints = 30,
};

struct zuQueuePoint {
  float x, y;
  uint32_t timeMs;
};

struct zuQueueBox {
  int32_t x, y, width, height;
};

// A followed image corner.
struct zuQueueTrack {
  zuQueuePoint start;    // where and when it was made
  zuQueuePoint current;  // last position and its time
  zuQueuePoint path[kZuQueuePathPoints];
  int32_t pathCount;
  int32_t id;
  int32_t life;    // 0 free; 10 when made or found again; a live track has life above 0
  float maxSpeed;  // pixels per second, largest seen between start and current
};

// Tracks that moved together in this frame.
struct zuQueueGroup {
  int32_t tracks[kZuQueueMaxTracks];  // slot indices of the zone's tracks
  zuQueueBox box;
  zuQueuePoint centre;
  int32_t label;
  int32_t trackCount;
};

// A person in or near the queue.
struct zuQueueMember {
  zuQueueBox box;
  int32_t trackIds[kZuQueueMaxTracks];
  int32_t trackIdCount;
  int32_t liveTrackCount;
  zuQueuePoint start, current;
  zuQueuePoint path[kZuQueuePathPoints];
  int32_t pathCount;
  int32_t age;      // frames matched; 0 marks a slot to initialise
  int32_t matched;  // 1 when matched in this frame
  int32_t life;     // 1 after a match, 0 in the first frame without, -1 a free slot
  int32_t confirmed;
  int32_t id;
  int32_t state, prevState, pendingState;  // 0 outside, 1 queueing, 2 at service
  uint32_t pendingSinceMs, joinMs, serviceMs, leaveMs;
  int32_t serviceFlag;  // -1 before service; 0 at service; 1 seen partly leaving after it
};

struct zuQueueZone {
  int32_t key;
  int32_t capacity;      // persons the zone holds (m_i_capacity)
  ZuImage* zoneMask;     // 8U internal size: the union of both areas
  ZuImage* serviceMask;  // 8U internal size
  ZuImage* grownMask;    // zoneMask dilated by the growth count
  zuQueueBox zoneBox, grownBox;
  zuQueueTrack tracks[kZuQueueMaxTracks];
  int32_t activeTrackCount;
  int32_t nextTrackId;
  zuQueueGroup groups[kZuQueueMaxGroups];
  int32_t groupCount;
  zuQueueMember members[kZuQueueMaxMembers];
  int32_t nextMemberId;
  int32_t queueCount;
  int32_t personArea;  // zone pixels / capacity; 0 for capacity 0
};

struct zuQueueDetector {
  zuAllData* allData;  // the instance data, bound at set-video-format
  zuZoneStates zones;  // zuQueueZone under the host keys
  int32_t enabled;     // property 1801; 0 after creation
  ZuImage* prevGrayImage;    // 8U internal size, the previous processed frame's grey
  ZuImage* dilatedMask;      // this frame's foreground dilated once
  ZuImage* prevDilatedMask;  // the previous processed frame's dilatedMask
  ZuImage* historyImage;     // 200 where dilatedMask is set, else lowered by 10 per frame
  ZuImage* scratch;          // 8U internal size work image
  float points[kZuQueueMaxTracks][2];
  float prevPoints[kZuQueueMaxTracks][2];
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuQueueDetector_Create(zuQueueDetector** slot);
// Releases the working zones and images, frees the record and clears *slot; an empty slot is
// fine. -2 for a null address.
zuEngineResult zuQueueDetector_Release(zuQueueDetector** slot);
// Zeroes the queue group of a settings block. -2 for null.
zuEngineResult zuQueueDetector_SetDefaults(zuInputData* settings);
// Binds, drops every working zone (stored zones stay) and makes the work images zeroed at the
// internal size. -2 null; -4 out of memory.
zuEngineResult zuQueueDetector_SetVideoFormat(zuQueueDetector* module, zuAllData* allData);
// Drops every working zone and releases the work images. -2 null.
zuEngineResult zuQueueDetector_Clear(zuQueueDetector* module);
// The per-frame step: 1 while off; else feature tracks, groups, members and events of every
// zone in key order, then the previous-frame images. -2 null; -4 out of memory.
zuEngineResult zuQueueDetector_Process(zuQueueDetector* module);

// The steps of one zone (0 when the key has no working zone; GroupTracks also 0 without a live
// track, leaving the groups of the previous frame).
zuEngineResult zuQueueDetector_TrackFeatures(zuQueueDetector* module, int key);
zuEngineResult zuQueueDetector_GroupTracks(zuQueueDetector* module, int key);
zuEngineResult zuQueueDetector_MatchMembers(zuQueueDetector* module, int key);
zuEngineResult zuQueueDetector_RaiseEvents(zuQueueDetector* module, int key);
// A member's place: 0 outside, 1 queueing, 2 at service, 3 undecided (also updates serviceFlag).
int zuQueueDetector_ClassifyMember(const zuQueueZone* zone, zuQueueMember* member);

// Appends a timed point to a path of at most 30: the first point always; a later one only more
// than 200 ms after the last; with the path full, a point within minDist2 of the last is ignored,
// otherwise the inner point whose neighbours lie closest together is removed. 1; -2 null.
zuEngineResult zuQueueDetector_AddPathPoint(zuQueuePoint* path, int32_t* pathCount, float x,
                                            float y, uint32_t timeMs, float minDist2);

// Scalar property 1801, held by the detector itself. 1; -6 for another id; -2 for a null module
// or cell.
zuEngineResult zuQueueDetector_SetProperty(zuQueueDetector* module, int id, const void* cell);
zuEngineResult zuQueueDetector_GetProperty(zuQueueDetector* module, int id, void* cell);

// Collection properties 1802 (the zones; -1 for a record with an empty mask or a negative
// capacity; a zone whose areas hold no pixel at the internal size, or a mask that is malformed
// or not one channel, is refused with -1 and stores nothing) and 1803 (the queue count of a
// working zone, read only; -1 for a key without one).
zuEngineResult zuQueueDetector_CollectionProperty_GetElement(zuQueueDetector* module, int id, int key, void* element);
zuEngineResult zuQueueDetector_CollectionProperty_SetElement(zuQueueDetector* module, int id, int key,
                                                const void* element);
zuEngineResult zuQueueDetector_CollectionProperty_GetKeys(zuQueueDetector* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuQueueDetector_CollectionProperty_DeleteKey(zuQueueDetector* module, int id, int key);
zuEngineResult zuQueueDetector_CollectionProperty_ClearKeys(zuQueueDetector* module, int id);
zuEngineResult zuQueueDetector_CollectionProperty_GetSize(zuQueueDetector* module, int id, int* size);

// Releases what a working zone owns (the collection's release callback).
void zuQueueDetector_ReleaseZoneState(void* state);

#endif  // ZU_ENGINE_ZUQUEUEDETECTOR_H
