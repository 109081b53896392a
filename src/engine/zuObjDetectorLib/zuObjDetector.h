// ZUObjDetector: the engine's small object detector library, behind one opaque handle with a plain
// function interface. Every function returns 0 for success and 1 for failure (the few internal
// helpers below say otherwise where they do). Detector types:
//   0..7  built-in LBP stump cascades (zuCascade.h), in one call or as resumable jobs;
//   8     the foreground-mask shape detector (zuObjDetector_mask.cpp);
//   9     not supported;
//   10    the three-band texture test (zuObjDetector_bands.cpp).
// Results are 20-byte records {x, y, width, height, detector type} in pixels of the image passed in.
//
// A cascade job copies the image once and is then run in slices under a budget of weak-classifier
// evaluations: when the budget runs out the job keeps its scale, its window position and the
// partial sum inside the window, and the next run continues exactly there. One-shot detection runs
// a job with the largest budget. The object classifier and the frame-difference classifier call
// this library; callers use the functions and read only the first word of a job (its status). A
// handle and its jobs belong to one caller thread.
#ifndef ZU_ENGINE_ZUOBJDETECTORLIB_ZUOBJDETECTOR_H
#define ZU_ENGINE_ZUOBJDETECTORLIB_ZUOBJDETECTOR_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "zuImage.h"
#include "zuObjDetectorLib/zuCascade.h"

enum {
  kZuObjDetectorMaskShape = 8,
  kZuObjDetectorBands = 10,
};

// The library's output record.
struct zuObjDetectorResult {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t type;
};
static_assert(sizeof(zuObjDetectorResult) == 20, "result records are 20 bytes");

// Three-band model of type 10: 16 lookup rows of 100 pairs {edge, value} with evenly spaced edges
// (pair 0 the row's minimum, pair 99 its maximum) and 16 weights. rowCount is 16, or 0 for a model
// without rows, which judges nothing (count 0).
enum { kZuObjBandFeatures = 16, kZuObjBandPairs = 100 };
struct zuObjBandPair {
  float edge;
  float value;
};
struct zuObjBandModel {
  const zuObjBandPair (*rows)[kZuObjBandPairs];
  const float* weights;
  int32_t rowCount;
};
extern const zuObjBandModel kZuObjBandModel;  // built in (zuObjDetector_tables.cpp)
constexpr float kZuObjBandDecision = 5.427169f;  // the score must be strictly greater
constexpr float kZuObjBandDeviation = 12.0f;
constexpr double kZuObjBandTop = 0.2;     // top band, of the image height
constexpr double kZuObjBandMiddle = 0.3;  // middle band

struct zuObjDetector {
  zuObjCascade cascades[kZuObjCascadeTypes];
  int32_t loaded;
  int32_t limitA;  // size limits of type 8 (only b is used)
  int32_t limitB;
  const zuObjBandModel* bandModel;  // the built-in model unless a test gave its own
};
typedef zuObjDetector* zuObjDetectorHandle;

// State of a cascade job.
struct zuObjJobState {
  int32_t suspended;
  int32_t* budget;  // the caller's counter of the current run
  ZuRect* candidates;
  int32_t candidateCount;
  int32_t candidateCapacity;  // 100 at first, doubled when full
  uint8_t* image;             // the job's grey copy, row step = width
  int32_t width;
  int32_t height;
  float scale;              // current scale, 1.0 at the start
  int32_t resumeX;          // -1 when not inside a scale
  int32_t resumeY;
  zuObjCascadeResume resume;  // inside the window at (resumeX, resumeY)
  float scaleFactor;
  int32_t minNeighbors;
  int32_t flags;  // 0
  int32_t minWidth;
  int32_t minHeight;
  int32_t maxWidth;  // 0: the image width
  int32_t maxHeight; // 0: the image height
};

enum {
  kZuObjJobPrepared = 0,
  kZuObjJobFinished = 1,
  kZuObjJobSuspended = 2,
  kZuObjJobFailed = 3,
};

struct zuObjDetectorJob {
  int32_t status;  // kZuObjJob*
  int32_t type;
  zuObjJobState* state;
};

// A zeroed handle from the memory pool with eight empty cascades; preload non-zero loads them at
// once (a failed load fails the call).
int zuObjDetector_Create(zuObjDetectorHandle* handle, int preload);
// Loads the eight built-in cascades in order when not loaded; the loaded flag is set when every
// load succeeded (a failed load leaves the later ones unloaded and fails the call).
int zuObjDetector_LoadCascades(zuObjDetectorHandle handle);
// Frees the cascades and the handle and clears *handle; 0 (also for a null address).
int zuObjDetector_Release(zuObjDetectorHandle* handle);
// Base window of cascade type 0..7; null outputs are skipped.
int zuObjDetector_GetWindowSize(zuObjDetectorHandle handle, int type, int* width, int* height);
// The two size limits of type 8; fails for a <= 0 or b < 1.
int zuObjDetector_SetSizeLimits(zuObjDetectorHandle handle, int a, int b);

// A job of cascade type 0..7 on a copy of the image (three channels are converted from BGR to grey;
// one channel is copied; other counts fail), with the type's scale factor, the minimum neighbours
// and no size limits. rowStep must hold width x channels bytes.
int zuObjDetector_PrepareJob(zuObjDetectorHandle handle, zuObjDetectorJob** job, int type,
                             int minNeighbors, const uint8_t* pixels, int width, int height,
                             int rowStep, int channels);
// Runs a prepared or suspended job with *budget weak-classifier evaluations (the counter is spent
// down); other statuses change nothing. Finished: up to maxResults records and their count;
// suspended or failed: count 0.
int zuObjDetector_Run(zuObjDetectorHandle handle, zuObjDetectorJob* job,
                      zuObjDetectorResult* results, int maxResults, int* count, int32_t* budget);
// Frees the job and clears *job.
int zuObjDetector_ReleaseJob(zuObjDetectorHandle handle, zuObjDetectorJob** job);

// One-shot detection of type 0..7, 8 or 10. Fails for type 9, types above 10, null pointers, a
// cascade job that ends failed, and the failures of types 8 and 10.
int zuObjDetector_Detect(zuObjDetectorHandle handle, int type, int minNeighbors,
                         const uint8_t* pixels, int width, int height, int rowStep, int channels,
                         zuObjDetectorResult* results, int maxResults, int* count);

// The work budget of one frame for a quota in thousands of weak-classifier evaluations: quota x
// 1000 computed in 64 bits, saturated to the int32 range.
int32_t zuObjDetector_BudgetFromQuota(int64_t quota);

// Internal steps, declared for the tests.

// Runs the job state on the cascade (maximum results m) and returns the new status: 2 when the
// budget ran out, 1 when finished (the grouped candidates, at most max(m, 0), are in
// state->candidates), 3 when the cascade has no stages or memory ran out.
int zuObjDetector_RunJob(zuObjCascade* cascade, zuObjJobState* state, int32_t* budget,
                         int maxResults);
// Groups *count rectangles in place (partition by similar corners, mean per class, classes with
// more than threshold members that no stronger class contains). threshold < 1 or no rectangles:
// unchanged. 0; 1 for null arguments, a negative count or no memory.
int zuObjDetector_GroupRectangles(ZuRect* rects, int* count, int threshold, double eps);

// Type 8 driver: 1 done (count 0 or 1), -1 image outside the size gate, -2 no room for a result.
int zuObjDetector_DetectMaskShape(const uint8_t* pixels, int width, int height, int rowStep,
                                  int limitB, ZuRect* rects, int maxRects, int* count);
// Shape test of the region columns x0..x1, rows y0..y1 (inclusive): *verdict 1 accepted, 2
// rejected. 0; 1 for bad arguments (verdict not written).
int zuObjDetector_TestMaskShape(const uint8_t* pixels, int width, int height, int rowStep, int x0,
                                int x1, int y0, int y1, int* verdict);

// Type 10 decision with the given model (null: the built-in one): 0 done (count 0 or 1), 1 failure.
int zuObjDetector_DetectBands(const ZuImage* image, int* count,
                              const zuObjBandModel* model = nullptr);
// The sixteen measurements; *flag 0 when the image is too flat to judge. 0 done, 1 failure.
int zuObjDetector_BandFeatures(const ZuImage* image, float features[kZuObjBandFeatures], int* flag);
// Moments M[j][i] (i + j <= order) of one rectangle in moments[(order + 1) x (order + 1)], row j.
// 0 done, -1 invalid arguments.
int zuObjDetector_BandMoments(const ZuImage* image, int x, int y, int width, int height,
                              float threshold, int* flag, float* moments, int order,
                              float* deviation, int absolute);
// The lookup of the sixteen features through the model's rows (null: the built-in one). 0 done, 1
// failure (a degenerate row, a feature that is not a number, or a model without rows).
int zuObjDetector_BandLookup(const float features[kZuObjBandFeatures],
                             float values[kZuObjBandFeatures], const zuObjBandModel* model = nullptr);

// Test-facing entries: the built-in cascades and band model hold no trained data, so tests give
// their own. Not for the engine's callers.
// Loads desc as cascade type 0..7 of the handle (after the built-in load), replacing it.
int zuObjDetector_UseCascade(zuObjDetectorHandle handle, int type, const zuObjCascadeDesc* desc);
// Makes model (null: the built-in one) the band model of the handle's type-10 detection. The model
// must outlive its use.
int zuObjDetector_UseBandModel(zuObjDetectorHandle handle, const zuObjBandModel* model);

#endif  // ZU_ENGINE_ZUOBJDETECTORLIB_ZUOBJDETECTOR_H
