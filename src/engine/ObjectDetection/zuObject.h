// zuObject and zuObjectList: the tracked-object record and the list the object manager keeps
// of the frame's objects (the objectList of the common data). Output preparation, the tune
// manager and the per-frame storage read them; the object manager and the trackers fill them.
// A list holds its records by value, in order; records of one list never move while nobody
// adds to it. An object's nested objects (members of a group) are a list of its own, owned by
// the object and released with it.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECT_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECT_H

#include <cstdint>
#include <ctime>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuengine/zuEngineRecords.h"

struct zuAllData;
struct zuObjectList;

constexpr uint32_t kZuObjectConfirmed = 0x10;       // flags: confirmed in the frame
constexpr uint32_t kZuObjectNestedMember = 0x1000;  // flags: group member, reported by the group

enum { kZuObjectPathLength = 30, kZuObjectColorSigSize = 36, kZuObjectEnhancedSigSize = 432 };

struct zuObjectPathEntry {
  ZuPoint point;
  ZuRect rect;
  uint32_t timeMs;
};

struct zuObject {
  int32_t id;  // the object label images hold id + 1
  uint32_t flags;
  uint32_t prevFlags;
  float confidence;
  ZuRect box;
  ZuRect smoothedBox;
  int32_t holdWord;  // 0 in normal tracking
  int32_t colorClass;
  double primaryColor[3];  // 0 to 255
  double secondaryColor[3];
  uint8_t colorSig[kZuObjectColorSigSize];
  uint8_t enhancedColorSig[kZuObjectEnhancedSigSize];
  float recentSpeed;
  float speedSum;
  int32_t speedSamples;
  float dirY;
  float dirX;
  float velocityX;  // pixels per ms
  float velocityY;
  int32_t occlusionCount;
  zuObjectPathEntry path[kZuObjectPathLength];
  int32_t pathCount;
  ZuRect entryBox;
  int32_t pixelArea;
  int32_t boxArea;
  zuDateTime entryDateTime;
  time_t entryTime;  // calendar seconds
  int32_t category;
  int32_t pose;
  int32_t objectClass;
  float classConfidences[4];
  int32_t vehicleSpeedState;
  int32_t isGroup;
  zuObjectList* nestedObjects;  // owned; null without members
  int32_t linkFlag;
  int32_t linkedId;  // -1 for none
  uint32_t linkTime;
  uint32_t creationMs;
  uint32_t lastMergedMs;
  uint32_t lastSeenMs;
  uint32_t lastLostMs;
  int32_t blobCount;  // constituent blobs
};

struct zuObjectList {
  zuDynArray* objects;  // zuObject records
};

// An empty list. 1; -2 null address; -4 out of memory.
zuEngineResult zuObjectList_Create(zuObjectList** list);
// Every object (with its nested list) and the list; *list = null. 1, also for an empty address.
zuEngineResult zuObjectList_Release(zuObjectList** list);
// Appends a copy of the record; the list takes over its nested list. 1; -2 null; 0 out of memory.
zuEngineResult zuObjectList_Add(zuObjectList* list, const zuObject* object);
// Releases every object; the list stays. 1; -2 null.
zuEngineResult zuObjectList_RemoveAll(zuObjectList* list);
zuEngineResult zuObjectList_GetCount(const zuObjectList* list, int* count);  // 1; -2 null
// The record at index (no copy). 1; -2 null; -1 index out of range.
zuEngineResult zuObjectList_GetAt(const zuObjectList* list, int index, zuObject** object);
// The first object with the internal id. 1 found; 0 not found; -2 null.
zuEngineResult zuObjectList_FindById(const zuObjectList* list, int id, zuObject** object);

// found = 1 when the object or one of its nested objects has the id. 1; -2 null.
zuEngineResult zuObject_ContainsId(const zuObject* object, int id, int* found);
// Mean position of the pixels labelled id + 1 in the object label image inside the object's
// box; (0, 0) without any. 1; -2 null.
zuEngineResult zuObject_GetMassCentroid(const zuObject* object, zuAllData* data, ZuPoint* centroid);

// Motion states painted by zuObject_BuildStateMask.
enum {
  kZuObjectStateYoung = 1,
  kZuObjectStateMoving = 2,
  kZuObjectStateStationary = 4,
  kZuObjectStateYoungFlagged = 9
};
// The motion state of an object at engine time now: young while it is younger than durationMs
// (kZuObjectStateYoungFlagged when flag is non-zero), then stationary while its velocity is zero
// in both directions, else moving. stationaryMs is accepted for the object manager's still-time
// rule, which the record does not carry yet.
int zuObject_GetMotionState(const zuObject* object, uint32_t now, float durationMs,
                            float stationaryMs, int flag);
// Paints every object of the common data's object list into the 8-bit internal-size map: each
// pixel of the object's box whose object label is id + 1 gets the object's motion state; other
// pixels keep their value. 1 (also without an object list or label image); -2 null; -1 for a map
// that is not 8-bit one channel of the internal size, or a duration or stationary time that is
// negative or not finite.
zuEngineResult zuObject_BuildStateMask(zuAllData* data, float durationMs, float stationaryMs,
                                       int flag, ZuImage* map);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECT_H
