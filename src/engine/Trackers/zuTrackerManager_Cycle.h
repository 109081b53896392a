// The tracking frame cycle both tracker types share, around their own blob matching: the
// begin-of-frame step, new objects from the blobs no object took, the object update (presence,
// confirmation, rejection, fading, loss, merging of a lost object into another, re-identification
// of a group member), the merge of object fragments by expected size and the linking of objects
// that separated from a moving one; and the small measures these steps share (box overlap, path
// spread and shift, size against the scene model, growth).
//
// Order within a frame: BeginFrame, the tracker type's matching, CreateObjectsFromBlobs,
// UpdateObjects (which ends with LinkObjects), MergeFragments. All of them work on the module
// record, the frame's blob array, the common data's object list and its label images. Times are
// engine milliseconds.
#ifndef ZU_ENGINE_TRACKERS_ZUTRACKERMANAGER_CYCLE_H
#define ZU_ENGINE_TRACKERS_ZUTRACKERMANAGER_CYCLE_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObject.h"
#include "Trackers/zuTrackerManager.h"
#include "zuEngineResult.h"

struct zuAllData;

// States of blobStates (one per blob of the frame).
enum {
  kZuBlobFree = 0,      // may start a new object
  kZuBlobAssigned = 1,  // taken by an object
  kZuBlobNoStart = 2    // must not start an object
};

// Blob states sized to the frame's blobs (all free; with blob detector type 4 the blobs below the
// smallest blob area get kZuBlobNoStart), finished records removed, finished members dropped from
// their groups, every other object predicted for the new frame; the object label image moves to
// the previous one and is zeroed, the storage's scratch mask is zeroed. 1; 0 when the module,
// blob array, object list or blob states are missing.
zuEngineResult zuTrackerManager_BeginFrame(zuTrackerManager* module);
// Every free blob that the validation manager's new-object test accepts starts an object. 1; 0
// without blob states.
zuEngineResult zuTrackerManager_CreateObjectsFromBlobs(zuTrackerManager* module);
// The object update of the frame. 1; -4 when a Kalman filter cannot be made (later objects keep
// their previous state); -2 null or unbound module.
zuEngineResult zuTrackerManager_UpdateObjects(zuTrackerManager* module);
// The object a lost or occluded object merges into, -1 none (pixel mode: by labelled pixels of
// the previous frame). 1; -2 null.
zuEngineResult zuTrackerManager_FindMergeTarget(zuTrackerManager* module, int objectIndex,
                                                int pixelMode, int* target);
// Which member of which group a newly confirmed object is, -1/-1 none. 1; -2 null.
zuEngineResult zuTrackerManager_FindGroupMember(zuTrackerManager* module, const zuObject* object,
                                                int* groupIndex, int* memberIndex);
// Merges the fragments of one physical object by the scene model's expected size. 1; -2 null.
zuEngineResult zuTrackerManager_MergeFragments(zuTrackerManager* module);
// Unlinks stale links, then links young objects to the moving object they came out of. 1; -2.
zuEngineResult zuTrackerManager_LinkObjects(zuAllData* data);
// Largest distance between two path points of the last window seconds; *modelDistance (may be
// null) the largest scene-model distance between their boxes (0 without a model). 0 for null.
float zuTrackerManager_PathSpread(zuAllData* data, const zuObject* object, uint32_t now,
                                  float windowSeconds, float* modelDistance);
// Length of the net displacement along the path over the last window seconds. 0 for null.
float zuTrackerManager_PathShift(zuAllData* data, const zuObject* object, uint32_t now,
                                 float windowSeconds);
// Area of the intersection of two boxes, 0 when they do not overlap. 1; -2 null.
zuEngineResult zuTrackerManager_OverlapArea(const ZuRect* a, const ZuRect* b, float* area);
// Intersection area over the area of the bounding box of both; 0 for an empty bounding box.
float zuTrackerManager_OverlapRatio(ZuRect a, ZuRect b);
// Width and height of a blob, or of the union of two, over the scene model's expected size;
// -1/-1 without a ready model, without a blob or with an expected size of 0. 1; -2 null.
zuEngineResult zuTrackerManager_SizeRatio(zuTrackerManager* module, const zuBlob* a,
                                          const zuBlob* b, float* rw, float* rh);
// growing = 1 when the object's box grew markedly along its path of the last 2 s. 1; -2 null.
zuEngineResult zuTrackerManager_IsGrowing(zuTrackerManager* module, const zuObject* object,
                                          int* growing);

// Integer centre (halves by shifting) of a box.
inline int zuTrackerCentreX(const ZuRect& r) { return r.x + (r.width >> 1); }
inline int zuTrackerCentreY(const ZuRect& r) { return r.y + (r.height >> 1); }

#endif  // ZU_ENGINE_TRACKERS_ZUTRACKERMANAGER_CYCLE_H
