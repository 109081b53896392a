// zuKalmanTrack: the box filter of a tracked object on cv::KalmanFilter. The state is (p, q, w, h,
// vp, vq): the box corner (or, in centre mode, the mass centre), the box size and the velocity of
// the point in pixels per frame; the measurement is (p, q, w, h). The first three corrections
// after a SetState pass the measurement through unchanged while the filter settles. A track
// without a filter (filter null) is empty; the object record owns the filter. Widths and heights
// handed out are at least 1.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUKALMANTRACK_H
#define ZU_ENGINE_OBJECTDETECTION_ZUKALMANTRACK_H

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObject.h"
#include "zuEngineResult.h"

enum {
  kZuKalmanStates = 6,
  kZuKalmanMeasurements = 4,
  kZuKalmanControls = 6,
  kZuKalmanPassThrough = 3  // corrections that return the measurement
};

// corrections = 0, centerMode = the mode (non-zero: 1), a new filter with the track's matrices.
// 1; -2 null track; -4 when the filter cannot be made (filter stays null). An old filter is
// released first.
zuEngineResult zuKalmanTrack_Create(zuKalmanTrack* track, int centerMode);
// Releases the filter when there is one; filter = null. Safe on an empty track and on null.
void zuKalmanTrack_Release(zuKalmanTrack* track);
// Multiplies diagonal element i of the measurement (process) noise by s[i] squared. 1; -2 null
// track, null filter or null factors; -1 for a factor that is not finite.
zuEngineResult zuKalmanTrack_ScaleMeasurementNoise(zuKalmanTrack* track, float s0, float s1,
                                                   float s2, float s3);
zuEngineResult zuKalmanTrack_ScaleProcessNoise(zuKalmanTrack* track, const float s[6]);
// corrections = 0; posterior state = (point, w, h, 0, 0); lastBlob = the blob. 1; -2 null.
zuEngineResult zuKalmanTrack_SetState(zuKalmanTrack* track, const zuBlob* blob);
// Runs the filter's prediction. From the fourth correction on, out carries the predicted point and
// size (centre mode: the centroid; the box corner is then the caller's); before, lastBlob plus the
// offset vector (may be null). Returns out; null for a null argument or an empty track.
zuBlob* zuKalmanTrack_Predict(zuBlob* out, zuKalmanTrack* track, const float* offset);
// Corrects the filter with the measured blob. The first three corrections return the measurement
// unchanged; later ones the posterior state (centre mode: a zeroed record with only the centroid
// and size). lastBlob = out; corrections + 1. Returns out; null for a null argument or an empty
// track.
zuBlob* zuKalmanTrack_Correct(zuBlob* out, zuKalmanTrack* track, const zuBlob* measured);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUKALMANTRACK_H
