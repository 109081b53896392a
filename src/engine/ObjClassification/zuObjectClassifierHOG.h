// zuObjectClassifierHOG, the classifier proper behind the object classifier module. For every
// tracked object it keeps five class votes (classes 4, 2, 16, 32 and 0x40000000) and moves them
// with evidence: LBP cascade jobs on gray patches, the foreground-shape detector, a trajectory
// test and the frame-difference detector (the rows of the class table), the CNN classifier on the
// worker pool, and a second CNN classifier on frame-difference patches. A class whose vote is
// high enough and clearly ahead of the others becomes the object's class (event 33).
//
// The module record and votes live in zuObjectClassifierHOG.cpp; the class table, row
// selection, patch extraction, cascade jobs and the shape, trajectory and frame-difference
// handlers in zuObjectClassifierHOG_Evidence.cpp.
#ifndef ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIERHOG_H
#define ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIERHOG_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuObjDetectorLib/zuObjDetector.h"

struct zuAllData;
struct zuDynArray;
struct zuObject;
struct zuPathEntry;
struct zuClassifierCNNThreadPool;
struct zuObjectClassifierCNN;

// Number of rows of the class table, classes with a vote, and cascade results kept per object.
enum {
  kZuClassTableRows = 11,
  kZuClassVotes = 5,
  kZuClassCascadeResults = 128,
};

// Vote slots of a record, in storage order.
enum {
  kZuVoteClass4 = 0,
  kZuVoteClass2 = 1,
  kZuVoteClass16 = 2,
  kZuVoteClass32 = 3,
  kZuVoteClassOther = 4,  // class 0x40000000
};

// Row groups of the class table.
enum {
  kZuClassGroupCascade = 0,     // LBP cascades on gray patches, resumable jobs
  kZuClassGroupMaskShape = 1,   // foreground-shape detector on the object's mask
  kZuClassGroupFrameDiff = 2,   // frame-difference detector
  kZuClassGroupTrajectory = 3,  // trajectory test on the object's path
};

// Cascade job list entry states.
enum {
  kZuCascadeJobNew = 0,
  kZuCascadeJobFinished = 1,
  kZuCascadeJobRunning = 2,  // the budget ran out; continues on a later frame
  kZuCascadeJobEnded = 3,    // ended without result
};

// One row of the class table.
struct zuClassDetectorEntry {
  int32_t detectorType;
  int32_t group;       // kZuClassGroup*
  int32_t classValue;  // eObjectClass value the row speaks about
  int32_t threshold;   // count threshold n
  float f[4];          // f0..f3 (group 0 only)
  int32_t selected;    // set per frame
};

// The built-in class table (copied into every classifier at initialisation).
extern const zuClassDetectorEntry kZuClassTable[kZuClassTableRows];

// One row of the built-in network configuration table.
struct zuClassifierNetConfig {
  int32_t profile;
  const char* stream;       // stream name inside the model container
  int32_t window;           // the network's reference patch side, pixels
  float pairs[2 * kZuClassVotes];  // (a_k, b_k) for classes 2, 4, 16, 32, 0x40000000
  int32_t intervalMs;       // submission interval per object
  int32_t jobsPerFrame;     // CNN jobs per sampled frame
  int32_t objectsPerSecond;
};

extern const zuClassifierNetConfig kZuClassifierNetConfigs[4];

// A cascade job of the classifier: the library's job and what it was scheduled for.
struct zuCascadeJob {
  zuObjDetectorJob* job;
  int32_t objectId;
  int32_t row;
  uint32_t scheduledMs;
  int32_t pixelArea;
  int32_t boxBottom;  // y + height
};

// Cascade job list entry.
struct zuCascadeJobEntry {
  int32_t status;  // kZuCascadeJob*
  zuCascadeJob* job;
};

// Per-object vote record (a zuIdList record: id and seen first).
struct zuObjClassRecord {
  int32_t id;
  int32_t seen;
  int32_t framesUnserved;
  uint32_t lastCnnMs;
  float votes[kZuClassVotes];  // kZuVoteClass* order
  int32_t borderFlags;         // 1 left, 8 top, 2 right, 4 bottom
  zuObjDetectorResult cascadeResults[kZuClassCascadeResults];
  int32_t cascadeResultCount;
  int32_t rowJobs[kZuClassTableRows];
  int32_t referenceArea;
  int32_t resetTimerRunning;
  uint32_t resetMs;
};

struct zuObjectClassifierHOG {
  zuAllData* allData;
  zuDynArray* records;  // zuObjClassRecord
  zuDynArray* jobs;     // zuCascadeJobEntry, capacity 100, growth 2
  zuObjDetectorHandle detector;
  ZuImage* patchBuffer;  // a zuImageAlloc image; release with zuImageAlloc_Release
  int32_t sampleCounter;
  int32_t selectedRows;
  int64_t creditMs;  // 0x7FFFFFFF: no credit granted yet; capped at one pass over the objects
  zuClassDetectorEntry table[kZuClassTableRows];
  const zuClassifierNetConfig* config;
  int32_t cursor;
  zuClassifierCNNThreadPool* pool;
  zuObjectClassifierCNN* diffClassifier;
};

// ---- module record and votes (zuObjectClassifierHOG.cpp) ----
zuEngineResult zuObjectClassifierHOG_Create(zuObjectClassifierHOG** classifier);
zuEngineResult zuObjectClassifierHOG_Init(zuObjectClassifierHOG* classifier, zuAllData* allData);
zuEngineResult zuObjectClassifierHOG_Clear(zuObjectClassifierHOG* classifier);
zuEngineResult zuObjectClassifierHOG_Release(zuObjectClassifierHOG** classifier);
zuEngineResult zuObjectClassifierHOG_InitDiffClassifier(zuObjectClassifierHOG* classifier);
zuEngineResult zuObjectClassifierHOG_Process(zuObjectClassifierHOG* classifier);
// Multiplies the record's vote of classValue (2, 4, 16, 32 or 0x40000000) by factor and clamps
// the product to [0.00001, 1]. 1; -1 for another class value; -2 for null.
zuEngineResult zuObjectClassifierHOG_ScaleVote(zuObjectClassifierHOG* classifier,
                                               zuObjClassRecord* record, int classValue,
                                               float factor);
// Vote slot of a class value, -1 for a value without a vote.
int zuObjectClassifierHOG_VoteSlot(int classValue);

// ---- class table and evidence (zuObjectClassifierHOG_Evidence.cpp) ----
zuEngineResult zuObjectClassifierHOG_SelectRows(zuObjectClassifierHOG* classifier);
zuEngineResult zuObjectClassifierHOG_EnsurePatchBuffer(zuObjectClassifierHOG* classifier);
zuEngineResult zuObjectClassifierHOG_RunCascades(zuObjectClassifierHOG* classifier);
zuEngineResult zuObjectClassifierHOG_RunJobs(zuObjectClassifierHOG* classifier, int32_t* budget);
zuEngineResult zuObjectClassifierHOG_ScheduleJobs(zuObjectClassifierHOG* classifier);
// Releases every cascade job and empties the job list (used at release).
zuEngineResult zuObjectClassifierHOG_ReleaseAllJobs(zuObjectClassifierHOG* classifier);
zuEngineResult zuObjectClassifierHOG_RunMaskShape(zuObjectClassifierHOG* classifier, int row,
                                                  const zuObject* object,
                                                  zuObjClassRecord* record);
zuEngineResult zuObjectClassifierHOG_RunTrajectory(zuObjectClassifierHOG* classifier, int row,
                                                   const zuObject* object,
                                                   zuObjClassRecord* record);
zuEngineResult zuObjectClassifierHOG_RunFrameDiff(zuObjectClassifierHOG* classifier, int row,
                                                  const zuObject* object,
                                                  zuObjClassRecord* record);

// ---- evidence steps (zuObjectClassifierHOG_Evidence.cpp), declared for the tests ----
// Evidence raises the vote of the class it supports: a cascade row scales its class vote by
// f0 / f1 when the job finds at least n detections, else by (1 - (1 - f3)^e) / f2 (at most 1);
// the shape and frame-difference rows scale it by the factors below, the trajectory row by the
// inverse of the trajectory test's factor (4 for a walker's path, 1 / 1.001 for any other).
constexpr float kZuShapeHitFactor = 8.0f;            // the shape test accepts the mask
constexpr float kZuShapeMissFactor = 0.8f;           // it rejects it
constexpr float kZuTrajectoryPassFactor = 0.25f;     // test factor of a walker's path
constexpr float kZuTrajectoryFailFactor = 1.001f;    // test factor of any other path
constexpr float kZuFrameDiffHitFactor = 10.0f;       // a detection in the difference patch
constexpr float kZuFrameDiffMissFactor = 0.8f;       // a patch without detection (or a failure)

// The box grown about its centre: dx = (percent - 100) width / 100, dy likewise (toward zero).
ZuRect zuObjectClassifierHOG_ExpandRect(ZuRect box, int percent);
// Cuts the cascade patch of an object for a group-0 row into *patch, an image header over the
// patch buffer (width, height and data 0 for an empty patch). 1; 0 the detector library failed;
// -1 bad row; -2 null or unbound; -4 no memory.
zuEngineResult zuObjectClassifierHOG_ExtractPatch(zuObjectClassifierHOG* classifier, int row,
                                                  const zuObject* object, ZuImage* patch);
// Schedules one cascade job of the row on the object. 1 (also nothing for a row whose class is
// not in the class mask); 0 the job could not be prepared (an empty patch); -4 no memory.
zuEngineResult zuObjectClassifierHOG_ScheduleJob(zuObjectClassifierHOG* classifier, int row,
                                                 const zuObject* object);
// Runs one job list entry with the budget and scales the row's class vote when it finished.
// 1; 0 the detector library failed; -2 null; -4 no memory.
zuEngineResult zuObjectClassifierHOG_RunJob(zuObjectClassifierHOG* classifier,
                                            zuCascadeJobEntry* entry, int32_t* budget);
// Releases the job of list entry index and removes the entry. 1; 0 bad index; -2 null.
zuEngineResult zuObjectClassifierHOG_ReleaseJob(zuObjectClassifierHOG* classifier, int index);
// Uprightness of a box: 1 for a tall box (width at most half the height), down to -1 for a box
// more than twice as wide as high; 0 for a height of 0 or less.
float zuObjectClassifierHOG_Uprightness(int width, int height);
// Distance of the two path points over the mean of the two box widths (at least 15).
float zuObjectClassifierHOG_PathDistance(const zuPathEntry* older, const zuPathEntry* newer);
// The trajectory test over the path's last 8000 ms: *factor kZuTrajectoryPassFactor for an
// upright object that moved along the ground, else kZuTrajectoryFailFactor. 1; -2 null.
zuEngineResult zuObjectClassifierHOG_TestTrajectory(zuObjectClassifierHOG* classifier,
                                                    const zuObject* object, float* factor);

#endif  // ZU_ENGINE_OBJCLASSIFICATION_ZUOBJECTCLASSIFIERHOG_H
