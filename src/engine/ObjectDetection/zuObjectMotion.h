// Motion history of a tracked object: the per-frame predict and correct steps around the blob
// updates, the smoothed speed and direction from the path, the path of up to 30 points, the size
// reference, the vehicle speed states, and the queries other stages ask (still or moving, how long
// still, how steady the recent path, speed in expected object sizes per second). Speeds are
// internal pixels per second, directions internal pixels per millisecond, times engine ms.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECTMOTION_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECTMOTION_H

#include <cstdint>

#include "ObjectDetection/zuObject.h"
#include "zuEngineResult.h"

struct zuAllData;

enum {
  kZuMotionSpeedWindowMs = 500,   // path pairs older than this do not enter the speed
  kZuMotionPathIntervalMs = 250,  // a path point is due at least this often
  kZuVehicleMinAgeMs = 1500,
  kZuVehicleJudgeAgeMs = 2000,
  kZuVehicleHoldMs = 5000,
  kZuStationaryStill = 4,
  kZuStationaryMoving = 2,
  kZuStationaryUndecided = 1,
  kZuVehicleMoving = 2,
  kZuVehicleSlow = 3,
  kZuVehicleStopped = 4,
  kZuEventSlowObject = 15,
  kZuEventStoppedObject = 16
};
constexpr float kZuMotionCorrectWeight = 0.3f;
constexpr float kZuVehicleStoppedSpeed = 0.1f;  // expected object sizes per second
constexpr float kZuVehicleSlowSpeed = 3.0f;

// Start of a frame, before any blob update: the frame's counters move on, the box history and the
// clear and single-blob boxes are kept, and predictedBlob is the filter's prediction (the blob
// itself without a filter). 1; -2 null.
zuEngineResult zuObject_Predict(zuObject* object, zuAllData* data);
// After the blob updates of a measured object: corrects the filter (with the measurement noise
// raised while occluded), and with refine the object's label pixels are cut to the corrected
// window; then the speed with weight 0.3. 1; -2 null.
zuEngineResult zuObject_Correct(zuObject* object, zuAllData* data, int refine);
// Direction and speed from the path pairs of the last half second, smoothed with weight a. 1; -2
// null; -1 weight not finite.
zuEngineResult zuObject_UpdateSpeed(zuObject* object, float weight);
// UpdatePath then UpdateSizeReference on every object of the common data's list. 1; -2 null.
zuEngineResult zuObjectList_UpdatePaths(zuAllData* data);
// Appends a path point (mass centre in centre mode, else the box corner) when the path is empty,
// more than 250 ms passed since the last point, or the point moved by half the box size; the
// oldest of 30 points is dropped. 1; -2 null.
zuEngineResult zuObject_UpdatePath(zuAllData* data, zuObject* object);
// Notes the size and time of a change of more than a tenth (at least 4 pixels). 1; -2 null.
zuEngineResult zuObject_UpdateSizeReference(zuObject* object);
// With speed-state events on and a fitted scene model: the vehicle speed state of every object
// and the state events 15 (slow) and 16 (stopped). 1; -2 null.
zuEngineResult zuObjectList_UpdateVehicleSpeedStates(zuAllData* data);
// Speed in expected object sizes per second from the scene model; *speed = 0 without a fitted
// model or path. 1; 0 without a model or for an empty path; -2 null.
zuEngineResult zuObject_GetSceneSpeed(zuAllData* data, const zuObject* object, float* speed);
// durationMs 0: 4 when the box barely moved since the last frame, else 2. Positive: 1 while the
// size changed or the object was created within the duration, 2 when the path of the duration
// moved by a quarter of the box, else 4. 1; -2 null.
zuEngineResult zuObject_GetStationaryState(zuAllData* data, const zuObject* object,
                                           uint32_t durationMs, int* state);
// Milliseconds the object has stayed where it is. 1; 0 when the arrival cannot be placed (the
// time since creation is given); -2 null.
zuEngineResult zuObject_GetStationaryDuration(zuAllData* data, const zuObject* object, float* ms);
// 0 .. 1: one minus the largest deviation of the recent points from their mean in half box sizes;
// 0 when the path does not reach back beyond the window. 0 for null.
float zuObject_GetPathSteadiness(const zuObject* object, uint32_t windowMs);
// Time at which a coordinate moving linearly from a (at ta) to b (at tb) came within tol of
// value; -1 when it does not within [ta, tb] or the motion is degenerate.
float zuInterpolateCrossingTime(float value, float a, float b, float ta, float tb, float tol);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECTMOTION_H
