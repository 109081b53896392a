// zuFaceDetector, the face detector: finds faces on the luminance at input resolution and keeps
// them in the face list that array property 2302 reads (iFace records, input-frame pixels).
// Method 0 searches the head area of every confirmed tracked object (LBP cascade or NPD model,
// and for objects of class 2 a skin-colour test when neither finds a face); each face carries the
// object's id. Method 1 scans a region of the frame and follows the faces from frame to frame,
// giving them ids of their own. The engine instance creates the module into its slot, binds it
// to the instance data at every video format, runs it in stage 7 after output preparation and
// releases it with the instance. The module owns the face list, one LBP detector, one NPD detector
// and the face tracks.
#ifndef ZU_ENGINE_FACEDETECTION_ZUFACEDETECTOR_H
#define ZU_ENGINE_FACEDETECTION_ZUFACEDETECTOR_H

#include <cstdint>
#include <vector>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuRect.h"
#include "FaceDetection/zuFaceDetectorNpd.h"
#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;
struct zuFaceDetectorLbp;

// One followed face: its box in pixels of the scanned region.
struct zuFaceTrack {
  int32_t x, y, width, height;
  int32_t id;          // 0 until the track is first reported
  int32_t confidence;
  int32_t age;         // frames
  int32_t missed;      // frames since the track last matched a detection
};

struct zuFaceTrackState {
  int32_t minAge;      // 0
  int32_t maxMissed;   // 2: a track that misses a third frame in a row is dropped
  int32_t tolerance;   // 60 percent of the mean of the smaller sides
  zuDynArray* tracks;  // zuFaceTrack
  int32_t nextId;      // 1 after set-video-format and Clear
};

struct zuFaceDetector {
  zuAllData* allData;          // the instance data, bound at set-video-format
  zuDynArray* faces;           // iFace records of the last frame a method ran through
  int32_t npdModelNumber;      // the face model attached to the NPD detector (1, 2, 0 none)
  zuFaceDetectorLbp* lbp;
  zuFaceDetectorNpd npd;
  zuFaceTrackState tracking;
};

// Allocates the record into *slot with its face list, both detectors (NPD face model 2
// attached) and the tracking state. -2 for a null address, -4 when out of memory.
zuEngineResult zuFaceDetector_Create(zuFaceDetector** slot);
// Frees everything the record owns and the record, and clears *slot; an empty slot is fine.
// -2 for a null address.
zuEngineResult zuFaceDetector_Release(zuFaceDetector** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuFaceDetector_SetDefaults(zuInputData* settings);
// Binds the module to the instance data and forgets the tracks (ids start again at 1).
// -2 for a null argument.
zuEngineResult zuFaceDetector_SetVideoFormat(zuFaceDetector* module, zuAllData* allData);
// Forgets the tracks (ids start again at 1); the binding and the face list stay. -2 for null.
zuEngineResult zuFaceDetector_Clear(zuFaceDetector* module);
// The per-frame step: nothing while disabled (the face list keeps its content); else the face
// list is emptied and the method of property 2301 runs. 1; 0 when a step failed (out of memory);
// -2 for a null or unbound module.
zuEngineResult zuFaceDetector_Process(zuFaceDetector* module);

// Scalar properties 2300 (any non-zero value stored as 1; every set empties the face list), 2301,
// 2303, 2304 (a whole region record of four floats), 2305 (a float, kept within 0 .. 100000
// percent), 2306 and 2307 (float cells over int percentages, kept within 0 .. 100) and 2310-2312
// (float cells over integer fields). 1; -6 for another id; -2 for a null module or cell, or a
// module not bound to the instance data; -1 for a float cell that is not finite or does not fit
// its integer field (the field keeps its value).
zuEngineResult zuFaceDetector_SetProperty(zuFaceDetector* module, int id, const void* cell);
zuEngineResult zuFaceDetector_GetProperty(zuFaceDetector* module, int id, void* cell);

// Array property 2302 (read only): the first min(capacity, number of faces) records in list order
// and their number (1; -1 a negative capacity, count 0); the face at index (1; -1 an index outside
// the list); the number of faces (1); set is never possible (-6). -2 for a null argument.
zuEngineResult zuFaceDetector_ArrayProperty_Get(zuFaceDetector* module, void* faces, int capacity,
                                                int* count);
zuEngineResult zuFaceDetector_ArrayProperty_GetById(zuFaceDetector* module, int index, void* face);
zuEngineResult zuFaceDetector_ArrayProperty_GetSize(zuFaceDetector* module, int* count);
zuEngineResult zuFaceDetector_ArrayProperty_Set(zuFaceDetector* module, const void* faces,
                                                int count);
// A zeroed iFace record from the memory pool for id 2302 (-6 other ids, -4 out of memory), and
// its release (the pointer cleared; -6 other ids). -2 for null arguments.
zuEngineResult zuFaceDetector_CreatePropertyValue(zuFaceDetector* module, int id, void** value);
zuEngineResult zuFaceDetector_ReleasePropertyValue(int id, void** value);

// --- the steps, for the tests ------------------------------------------------------------------

// The searched rectangle of a region (four floats right, left, bottom, top, percent) on a
// width x height image; the whole image when the region is empty.
ZuRect zuFaceDetector_RegionToRect(const float region[4], int width, int height);
// Scales every rectangle by factor about its centre.
void zuFaceDetector_ScaleBoxes(std::vector<ZuRect>* rects, double factor);
// Appends a face per rectangle, moved by the offset; ids and confidences may be empty (no id,
// confidence 0). A face that does not lie wholly inside width x height is dropped. 1; 0 when the
// list cannot grow; -2 for a null list.
zuEngineResult zuFaceDetector_AddFaces(zuDynArray* faces, const std::vector<ZuRect>& rects,
                                       const std::vector<int>& ids,
                                       const std::vector<int>& confidences, int offsetX,
                                       int offsetY, int width, int height);
// Groups NPD detections (overlap partition, eps 0.3, group threshold g) into face rectangles with
// confidence 100 / (1 + exp(-sum / 32)), the sum of (score + 1) over each group's detections.
void zuFaceDetector_GroupNpdDetections(const std::vector<zuNpdDetection>& detections,
                                       int groupThreshold, std::vector<ZuRect>* faces,
                                       std::vector<int>* confidences);
// Attaches NPD face model `number` (1 or 2; other values: none) unless it is attached already.
void zuFaceDetector_SyncNpdModel(zuFaceDetector* module, int number);
// Follows the detections of one frame: the reported tracks' boxes, ids and confidences.
// 1; 0 when the track list cannot grow; -2 for null arguments.
zuEngineResult zuFaceDetector_TrackFaces(zuFaceTrackState* state,
                                         const std::vector<ZuRect>& detections,
                                         const std::vector<int>& confidences,
                                         std::vector<ZuRect>* boxes, std::vector<int>* ids,
                                         std::vector<int>* outConfidences);

#endif  // ZU_ENGINE_FACEDETECTION_ZUFACEDETECTOR_H
