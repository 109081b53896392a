// Tracker type 6, the optical-flow tracker: up to 50 feature points per object, seeded from
// corners inside the object's last box plus a grid over its pixels, are moved from frame to frame
// by pyramidal Lucas-Kanade flow (one flow call for all points of all objects). A point gains
// strength while it lands on foreground and loses it off it or when it leaves the object's flow
// box; the points give each object a flow box (the mean of the boxes the points predict from their
// smoothed distances to the box edges), strong-point bounds, a flow velocity and a direction.
// The frame's blobs then go to the objects through boxes predicted from that motion; a blob
// several objects reach is split among them by a 12 x 12 grid of cells voted for by their points;
// confirmed objects that found no blob take free blobs inside the box their slowest and fastest
// point velocities predict. The shared frame cycle (zuTrackerManager_Cycle.h) frames the matching.
//
// The tracker works at the internal resolution: the previous image is the previous frame's
// luminance, the current one the frame's. Times are engine milliseconds; velocities pixels per ms.
#ifndef ZU_ENGINE_TRACKERS_ZUTRACKEROF_H
#define ZU_ENGINE_TRACKERS_ZUTRACKEROF_H

#include <cstdint>

#include "ObjectDetection/zuBlob.h"
#include "Trackers/zuTrackerManager.h"
#include "zuEngineResult.h"
#include "zuImage.h"

// Words of an object's featureState.
enum {
  kZuFeatActive = 0,
  kZuFeatStrong = 1,
  kZuFeatSeededClear = 2,
  kZuFeatFlowBox = 3,       // x, y, width, height
  kZuFeatStrongBounds = 7,  // x, y, width, height
  kZuFeatClearBounds = 11,  // the strong bounds noted while the object was clear
  kZuFeatMeanFlow = 15      // dx, dy
};

enum { kZuFlowMaxStrength = 5, kZuFlowWindow = 12, kZuFlowSplitCells = 12 };

// Seeding, one flow step and the per-point update for every object. 1; -4 out of memory; -2 for
// an unbound module.
zuEngineResult zuTrackerOF_TrackFeatures(zuTrackerManager* module);
// Up to *count corners (in, the most wanted; out, found) inside the box of the 8-bit image where
// the mask (8-bit, image size, may be null) is non-zero, as x, y pairs in image coordinates. 1;
// -2 null; -1 bad sizes.
zuEngineResult zuTrackerOF_FindFeatures(zuTrackerManager* module, const ZuImage* image, int x,
                                        int y, int w, int h, const ZuImage* mask, float* corners,
                                        int* count);
// Pyramidal Lucas-Kanade flow of count points (x, y pairs) from the previous to the current image
// with a window of window x window: new points, a status byte and an error per point. 1; -2 null;
// -1 images that differ or are not 8-bit.
zuEngineResult zuTrackerOF_CalcFlow(zuTrackerManager* module, const ZuImage* prev,
                                    const ZuImage* curr, const float* points, float* newPoints,
                                    int count, int window, uint8_t* status, float* errors);
// Blob assignment through the objects' motion-predicted boxes, then the merges of occluded
// objects that lost their clear points. 1; -4 out of memory; -2 unbound.
zuEngineResult zuTrackerOF_MatchByFlow(zuTrackerManager* module);
// Splits a shared blob among the candidates (object indices, -1 skipped) by their feature points.
// 1; -4 out of memory (nothing painted); -2 null.
zuEngineResult zuTrackerOF_SplitBlobByFeatures(zuTrackerManager* module, const zuBlob* blob,
                                               int blobIndex, const int32_t* candidates,
                                               int count);
// Thins the candidates (object indices; -1 marks a dropped entry) of a shared blob seen from
// overhead: the unvalidated ones, then, when some candidate's points intrude into the others'
// flow boxes, the one whose motion differs most from the points' mean. 1; -2 null.
zuEngineResult zuTrackerOF_AdjustOverheadCandidates(zuTrackerManager* module, int32_t* candidates,
                                                    int count);
// Detaches at most one far, small blob per growing object that holds several. 1; -2 for a null
// module or missing blob array, object list or blob states.
zuEngineResult zuTrackerOF_DetachStrayBlobs(zuTrackerManager* module);
// Merges an unconfirmed object into a near one while their union fits the scene model's expected
// size better than either alone (repeated until no pair is left). 1; -2 null.
zuEngineResult zuTrackerManager_MergeSplitObjects(zuTrackerManager* module);
// Free blobs for confirmed unmeasured objects through their flow velocities. 1; -2 unbound.
zuEngineResult zuTrackerOF_MatchNearestByFlow(zuTrackerManager* module);

#endif  // ZU_ENGINE_TRACKERS_ZUTRACKEROF_H
