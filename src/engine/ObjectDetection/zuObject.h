// zuObject and zuObjectList: the tracked-object record and the list of a channel's objects (the
// objectList of the common data, created and released with each video format). The tracker
// creates, paints and removes objects; the functions here keep a record consistent with the
// frame's blobs and with the 16-bit object label image of the common data, in which every pixel
// of an object carries id + 1. Output preparation, the tune manager and the per-frame storage read
// the list by index.
//
// A list holds its records by value, in order: a pointer to a record stays valid only until the
// next append or removal on the same list. A record owns its Kalman filter and, when it is a
// group, its member list; removing or releasing the record releases both. The list holds at most
// kZuObjectListMax records and hands out ids 0 .. 65534, skipping ids a live record still carries.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECT_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECT_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuRect.h"
#include "ObjectDetection/zuBlob.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuengine/zuEngineRecords.h"

namespace cv {
class KalmanFilter;
}

struct zuAllData;
struct zuObjectList;

constexpr uint32_t kZuObjectNew = 0x1;              // flags: set at creation, cleared on confirmation
constexpr uint32_t kZuObjectConfirmed = 0x10;       // flags: confirmed in the frame
constexpr uint32_t kZuObjectNotMeasured = 0x100;    // flags: only predicted in this frame
constexpr uint32_t kZuObjectNestedMember = 0x1000;  // flags: group member, reported by the group
constexpr uint32_t kZuObjectFinished = 0x1000;      // the whole word: removed at the next frame

enum {
  kZuObjectPathLength = 30,
  kZuObjectColorSigSize = kZuColorBinCount,
  kZuObjectEnhancedSigSize = kZuColorBinCount * 12,
  kZuObjectBoxHistory = 50,
  kZuObjectMaxBlobs = 10,
  kZuObjectFeatures = 50,
  kZuObjectListMax = 1024,  // records one list holds at most
  kZuObjectMaxId = 65534    // ids run 0 .. kZuObjectMaxId, then wrap
};

// One point of an object's path: the point, the box, the object's flags and pixel count, time.
struct zuPathEntry {
  int32_t x, y;
  int32_t boxX, boxY, boxWidth, boxHeight;
  uint32_t flags;
  int32_t pixelCount;
  uint32_t time;  // engine ms
};

// The object's Kalman filter with its bookkeeping; no filter while filter is null.
struct zuKalmanTrack {
  cv::KalmanFilter* filter;
  int32_t corrections;
  zuBlob lastBlob;
  int32_t centerMode;  // 1 the filter tracks the mass centre, 0 the box corner
};

// One feature point of the optical-flow tracker (zuTrackerOF.h).
struct zuFeatureSlot {
  float x, y;          // current position, internal pixels, rounded to 0.1
  float prevX, prevY;  // position before the last flow step
  float seedX, seedY;  // where the point was seeded
  int32_t strength;    // 0 free, 1 seeded, up to 5 while it stays on foreground
  int32_t age;         // flow steps survived
  float edgeLeft, edgeRight, edgeTop, edgeBottom;  // smoothed distances to the box edges
  float stepX, stepY;  // smoothed per-step displacement
  int32_t stepDirection;  // whole degrees 0..359 of the last step; -1 for at most one pixel
  int32_t onForeground;   // 1 when the last step ended on foreground
  int32_t occludedSeed;   // 1 when seeded while the object was occluded
  uint32_t seedTime;      // engine time of the frame before the seeding
};

enum { kZuUscfBins = 11 * 17, kZuEmbeddingSize = 64 };

// Appearance descriptor of the object (zuObjectDescriptor.h fills it).
struct zuObjectShapeDescriptor {
  float uscfHistogram[kZuUscfBins];  // curvature histogram, index = meanBin x 17 + gaussBin
  float embedding[kZuEmbeddingSize];  // descriptor backend's embedding (no backend: zero)
  int32_t embeddingWord;
};

// The 7 words of a frame's date and time: year, month, day, hour, minute, second, calendar time.
struct zuObjectDateTime {
  int32_t year, month, day, hour, minute, second, timeT;
};

struct zuObject {
  int32_t id;  // 0 .. 65534; -1 for a record appended without an id
  uint32_t flags;
  uint32_t prevFlags;
  float confidence;
  float presence;   // 1.0 while measured
  float confirmMs;  // ms the object has been judged valid; negative after a rejection
  zuBlob blob;          // current box and mass centre
  zuBlob measuredBlob;  // blob after the last blob update
  ZuRect boxHistory[kZuObjectBoxHistory];
  int32_t boxHistoryIndex;
  int32_t prevSuspect;
  int32_t suspect;
  uint32_t validationTime;
  int32_t isGroup;
  zuObjectList* members;  // owned; null unless a group
  uint32_t groupJoinTime;
  zuBlob prevBlob;
  zuBlob predictedBlob;
  zuBlob entryBlob;  // box of the first blob update; the entry point is its centre
  zuBlob lastClearBlob;
  zuBlob lastSingleBlob;
  int32_t missedFrames;
  int32_t ageFrames;
  uint32_t creationTime;
  uint32_t lastSeenTime;
  uint32_t confirmTime;
  uint32_t rejectTime;
  uint32_t firstConfirmTime;
  uint32_t occlusionStartTime;
  uint32_t occludedSeenTime;
  int32_t validationResult;
  int32_t validationPassed;
  double validationScore;
  int32_t pixelCount;  // object pixels painted in this frame
  int32_t prevPixelCount;
  int32_t lastPixelCount;  // last non-zero pixel count
  int32_t clearPixelCount;
  uint32_t maxTravelX, maxTravelY;
  zuKalmanTrack kalman;
  zuColorInfo colorInfo;
  int32_t occluded;
  float recentSpeed;  // pixels per second, smoothed
  float speedSum;
  float sceneSpeed;
  int32_t validationScores[2];
  zuPathEntry path[kZuObjectPathLength];
  int32_t pathCount;
  int32_t refWidth, refHeight;
  uint32_t sizeChangeTime;
  zuDateTime entryDateTime;
  int32_t entryTimeT;  // calendar seconds
  int32_t category;
  uint32_t splitTime;
  uint32_t leftEventTime;
  zuBlob splitBlob;
  zuBlob splitOtherBlob;
  int32_t pose;
  int32_t poseAux;
  int32_t fallValue;
  float headShape[9];
  int32_t objClass;  // 1 = not classified
  float classConfidences[5];
  int32_t vehicleSpeedState;  // 2 moving, 3 slow, 4 stopped
  uint32_t slowSinceTime, stoppedSinceTime;
  int32_t gradientChangePct;
  uint8_t colorSig[kZuObjectColorSigSize];
  zuColorSigEntry enhancedColorSig[kZuColorBinCount];
  int32_t primaryColorBin;  // -1 none
  zuObjectShapeDescriptor descriptor;
  int32_t corrRow;  // -1 none
  int32_t splitState;
  int32_t leftState;
  int32_t leftCandidate;
  uint32_t stillSinceTime;
  uint32_t leftTestTime;
  int32_t countWeight;
  zuFeatureSlot features[kZuObjectFeatures];
  int32_t featureState[17];
  int32_t blobIndices[kZuObjectMaxBlobs];  // blobs of the frame's blob array assigned this frame
  int32_t blobCount;                       // entries of blobIndices, 0 .. 10
  float direction[2];  // displacement per ms over the last half second
  float smoothDirection[2];
  float flowState[4];
  int32_t linkedId;  // -1 none
  uint32_t linkTime;

  // Words output preparation and the per-frame storage read beside the fields above.
  ZuRect smoothedBox;  // the refined box of the exported record
  int32_t holdWord;    // 0 in normal tracking
  float velocityX, velocityY;  // pixels per ms
  int32_t occlusionCount;
  uint32_t lastMergedMs;
  uint32_t lastLostMs;
};

struct zuObjectList {
  zuDynArray* objects;  // zuObject records
  int32_t nextId;       // the id zuObjectList_AddNew gives next
};

// An empty list (capacity 100, growth 2). 1; -2 null address; -4 out of memory.
zuEngineResult zuObjectList_Create(zuObjectList** list);
// Every record (its filter and members too) and the list; *list = null. 1, also for an empty
// address.
zuEngineResult zuObjectList_Release(zuObjectList** list);
// Appends a byte copy of the record; the list takes over its member list and filter. 1; -2 null;
// 0 when the list is full or out of memory.
zuEngineResult zuObjectList_Add(zuObjectList* list, const zuObject* object);
// Releases every record; the list stays. 1; -2 null.
zuEngineResult zuObjectList_RemoveAll(zuObjectList* list);
zuEngineResult zuObjectList_GetCount(const zuObjectList* list, int* count);  // 1; -2 null
// The record at index (no copy). 1; -4 null list; -2 null out; 0 index out of range.
zuEngineResult zuObjectList_GetAt(const zuObjectList* list, int index, zuObject** object);
// Index of the first record with the id. 1 found; 0 absent; -2 null.
zuEngineResult zuObjectList_FindIndexById(const zuObjectList* list, int id, int* index);
// The first record with the id. 1 found; 0 absent; -2 null.
zuEngineResult zuObjectList_FindById(const zuObjectList* list, int id, zuObject** object);
// Appends a copy of the template, or (null template) a zeroed record with id -1 whose date-time
// words are those given (null: zero); *index = its index when index is not null. 1; -4 null
// list; 0 when the list is full or out of memory (the list is unchanged).
zuEngineResult zuObjectList_Append(zuObjectList* list, const zuObject* templ, int* index,
                                   const zuObjectDateTime* dateTime);
// As Append, then gives the record the list's next id: ids run 0 .. 65534 and wrap to 0, and an
// id a live record still carries is skipped. 1; -2 null index; -4 null list; 0 full.
zuEngineResult zuObjectList_AddNew(zuObjectList* list, const zuObject* templ, int* index,
                                   const zuObjectDateTime* dateTime);
// Releases the record's members and filter and removes it (later records move down). 1; -2 null;
// 0 bad index.
zuEngineResult zuObjectList_RemoveAt(zuObjectList* list, int index);
// FindIndexById, then RemoveAt. 1; 0 absent; -2 null.
zuEngineResult zuObjectList_RemoveById(zuObjectList* list, int id);

// Initialises every word of a new record; the engine time comes from the instance data's clock
// (0 without instance data). The box records, path, class confidences and descriptor keep their
// words. 1; -2 null object.
zuEngineResult zuObject_Init(zuObject* object, int id, zuAllData* data,
                             const zuObjectDateTime* dateTime);
// Paints the object from one blob: the blob's pixels (label b + 1 of the common data's 8-bit blob
// label image, or of the given 16-bit label image) inside the blob window (its box grown by one,
// clipped) get id + 1 in the object label image and join the object's pixel count and centroid;
// the box becomes the window, or its union with the box already measured in this frame. 1; -2
// null or no engine clock; -1 no usable label images.
zuEngineResult zuObject_UpdateFromBlob(zuObject* object, const ZuRect* blobBox, int blobIndex,
                                       zuAllData* data, const ZuImage* labels16);
// Records a blob index; with ten entries it replaces the first smaller blob, or is dropped. 1;
// -2 null.
zuEngineResult zuObject_AddBlob(zuAllData* data, zuObject* object, int blobIndex);
// AddBlob for every blob index of the source. 1; -2 null.
zuEngineResult zuObject_AddBlobsOf(zuAllData* data, zuObject* object, const zuObject* source);
// Removes one blob's pixels from the object, re-measures what remains and releases the filter.
// 1; -2 null; -1 no usable label images.
zuEngineResult zuObject_DetachBlob(zuAllData* data, zuObject* object, int blobIndex);
// Repaints the object's label pixels inside its box with newId + 1; id = newId. 1; -2 null.
zuEngineResult zuObject_Relabel(zuAllData* data, zuObject* object, int newId);
// Relabel to *newId, then the source's leftState and, when the ids are now equal, the source's
// prevFlags (given a group and one of its members' ids, the object keeps its own prevFlags).
// 1; -2 null; -1 an id outside 0..65534.
zuEngineResult zuObject_TakeIdentity(zuAllData* data, zuObject* object, const zuObject* source,
                                     int* newId);
// found = 1 when the object or one of its members has the id. 1; -2 null.
zuEngineResult zuObject_ContainsId(const zuObject* object, int id, int* found);
// Integer mean position of the pixels labelled id + 1 inside the object's box clipped to the
// frame; (0, 0) without any. 1; -2 null.
zuEngineResult zuObject_GetMassCentroid(const zuObject* object, zuAllData* data, ZuPoint* centroid);
// From the confirmed bit now and before: 1 before only, -1 neither, 0 both, 2 now only; 0 and 2
// become -1 while the object is suspect. -1 for null.
int zuObject_GetPresenceChange(const zuObject* object);
// Releases the record's filter and member list (recursively). Safe on a released record.
void zuObject_ReleaseOwned(zuObject* object);

// Motion states painted into the object state mask (zuObjectStateMask.h).
enum {
  kZuObjectStateYoung = 1,
  kZuObjectStateMoving = 2,
  kZuObjectStateStationary = 4,
  kZuObjectStateYoungFlagged = 9
};
#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECT_H
