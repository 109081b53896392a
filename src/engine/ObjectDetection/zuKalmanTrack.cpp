/*
 * Smooths the position and size of one tracked box with a constant-velocity Kalman filter. Create
 * builds the matrices, SetState seeds them from a blob, and then Predict and Correct normally
 * alternate once per frame. The correction count and the last blob, both kept in the track, decide
 * whether callers get measured values or filter estimates. The blob helpers choose between box
 * corner and centroid by the track's mode, and turn float state back into usable integers.
 */
#include "ObjectDetection/zuKalmanTrack.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <opencv2/video/tracking.hpp>

namespace {

// Truncation toward zero of a filter value; a value that is not finite gives the fallback and
// values beyond the int range are held at its ends.
int32_t truncOr(float v, int32_t fallback) {
  // Must come first: NaN fails both range comparisons below and would reach the cast, which is
  // undefined for it. Infinities also take the fallback rather than a range end.
  if (!std::isfinite(v)) return fallback;
  // 2147483520 is the largest float below 2^31, so anything above it would overflow the cast.
  if (v >= 2147483520.0f) return 2147483520;
  if (v <= -2147483520.0f) return -2147483520;
  return static_cast<int32_t>(v);
}

// 0.7 truncates to 0 and comes out as 1; a non-finite value gives the fallback, also raised to at
// least 1.
int32_t sizeOf(float v, int32_t fallback) { return std::max(1, truncOr(v, fallback)); }

float pointX(const zuKalmanTrack& t, const zuBlob& b) {
  return t.centerMode ? b.centroidX : static_cast<float>(b.box.x);
}
float pointY(const zuKalmanTrack& t, const zuBlob& b) {
  return t.centerMode ? b.centroidY : static_cast<float>(b.box.y);
}

// Writes the point and size of a filter state into out (base supplies the fallbacks).
void stateToBlob(const zuKalmanTrack& t, const cv::Mat& s, const zuBlob& base, zuBlob* out) {
  // Only the point and size are written. The velocities v[4] and v[5] stay in the filter, and
  // other fields of out keep what the caller put there.
  const float* v = s.ptr<float>();
  if (t.centerMode) {
    out->centroidX = std::isfinite(v[0]) ? v[0] : base.centroidX;
    out->centroidY = std::isfinite(v[1]) ? v[1] : base.centroidY;
  } else {
    out->box.x = truncOr(v[0], base.box.x);
    out->box.y = truncOr(v[1], base.box.y);
  }
  out->box.width = sizeOf(v[2], base.box.width);
  out->box.height = sizeOf(v[3], base.box.height);
}

}  // namespace

zuEngineResult zuKalmanTrack_Create(zuKalmanTrack* track, int centerMode) {
  if (!track) return ZU_RESULT_NULL;
  // The filter pointer must already be null or valid here, since a non-null one is deleted.
  zuKalmanTrack_Release(track);
  track->corrections = 0;
  track->centerMode = centerMode ? 1 : 0;
  cv::KalmanFilter* f = nullptr;
  try {
    f = new cv::KalmanFilter(kZuKalmanStates, kZuKalmanMeasurements, kZuKalmanControls, CV_32F);
    f->transitionMatrix = cv::Mat::eye(kZuKalmanStates, kZuKalmanStates, CV_32F);
    // Each prediction adds the velocity to the point: p = 10 with vp = 2 gives 12. Size has no
    // velocity term and carries over unchanged.
    f->transitionMatrix.at<float>(0, 4) = 1.0f;
    f->transitionMatrix.at<float>(1, 5) = 1.0f;
    f->measurementMatrix = cv::Mat::eye(kZuKalmanMeasurements, kZuKalmanStates, CV_32F);
    f->controlMatrix = cv::Mat::zeros(kZuKalmanStates, kZuKalmanControls, CV_32F);
    for (int i = 0; i < 4; ++i) f->controlMatrix.at<float>(i, i) = 1.0f;
    f->processNoiseCov = cv::Mat::eye(kZuKalmanStates, kZuKalmanStates, CV_32F) * 0.1f;
    f->measurementNoiseCov = cv::Mat::eye(kZuKalmanMeasurements, kZuKalmanMeasurements, CV_32F);
    // Measured sizes get ten times the variance of the point, so they pull the estimate less.
    f->measurementNoiseCov.at<float>(2, 2) = 10.0f;
    f->measurementNoiseCov.at<float>(3, 3) = 10.0f;
    f->errorCovPost = cv::Mat::eye(kZuKalmanStates, kZuKalmanStates, CV_32F);
    f->statePost = cv::Mat::zeros(kZuKalmanStates, 1, CV_32F);
    f->statePre = cv::Mat::zeros(kZuKalmanStates, 1, CV_32F);
  } catch (const std::bad_alloc&) {
    delete f;
    return ZU_RESULT_NO_MEMORY;
  } catch (const cv::Exception&) {
    delete f;
    return ZU_RESULT_NO_MEMORY;
  }
  track->filter = f;
  return ZU_RESULT_OK;
}

void zuKalmanTrack_Release(zuKalmanTrack* track) {
  if (!track || !track->filter) return;
  delete track->filter;
  track->filter = nullptr;
}

zuEngineResult zuKalmanTrack_ScaleMeasurementNoise(zuKalmanTrack* track, float s0, float s1,
                                                   float s2, float s3) {
  if (!track || !track->filter) return ZU_RESULT_NULL;
  const float s[4] = {s0, s1, s2, s3};
  for (float v : s)
    if (!std::isfinite(v)) return ZU_RESULT_BAD_ARG;
  // Factors were all checked beforehand, so a rejected call changes nothing. Scaling accumulates:
  // a factor of 2 turns a size variance of 10 into 40, and a second such call into 160.
  for (int i = 0; i < 4; ++i) track->filter->measurementNoiseCov.at<float>(i, i) *= s[i] * s[i];
  return ZU_RESULT_OK;
}

zuEngineResult zuKalmanTrack_ScaleProcessNoise(zuKalmanTrack* track, const float s[6]) {
  if (!track || !track->filter || !s) return ZU_RESULT_NULL;
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(s[i])) return ZU_RESULT_BAD_ARG;
  for (int i = 0; i < 6; ++i) track->filter->processNoiseCov.at<float>(i, i) *= s[i] * s[i];
  return ZU_RESULT_OK;
}

zuEngineResult zuKalmanTrack_SetState(zuKalmanTrack* track, const zuBlob* blob) {
  if (!track || !track->filter || !blob) return ZU_RESULT_NULL;
  track->corrections = 0;
  float* s = track->filter->statePost.ptr<float>();
  s[0] = pointX(*track, *blob);
  s[1] = pointY(*track, *blob);
  s[2] = static_cast<float>(blob->box.width);
  s[3] = static_cast<float>(blob->box.height);
  s[4] = s[5] = 0.0f;
  // A correction may come before the next prediction (the frame that seeds the filter): it then
  // starts from the seeded state rather than from a stale prior.
  track->filter->statePost.copyTo(track->filter->statePre);
  // The error covariance is carried over, not reset, so reseeding keeps the confidence the filter
  // had reached.
  track->filter->errorCovPost.copyTo(track->filter->errorCovPre);
  track->lastBlob = *blob;
  return ZU_RESULT_OK;
}

zuBlob* zuKalmanTrack_Predict(zuBlob* out, zuKalmanTrack* track, const float* offset) {
  if (!out || !track || !track->filter) return nullptr;
  try {
    const cv::Mat& s = track->filter->predict();
    const zuBlob last = track->lastBlob;
    *out = last;
    // True once three corrections are done. Until then the filter still advances, but the result
    // is built from lastBlob, which Predict never updates, so repeated calls do not add up the
    // offset.
    if (track->corrections > kZuKalmanPassThrough - 1) {
      stateToBlob(*track, s, last, out);
    } else if (offset) {
      if (track->centerMode) {
        out->centroidX += offset[0];
        out->centroidY += offset[1];
      } else {
        out->box.x = truncOr(static_cast<float>(out->box.x) + offset[0], out->box.x);
        out->box.y = truncOr(static_cast<float>(out->box.y) + offset[1], out->box.y);
      }
      out->box.width = sizeOf(static_cast<float>(out->box.width) + offset[2], out->box.width);
      out->box.height = sizeOf(static_cast<float>(out->box.height) + offset[3], out->box.height);
    }
    out->box.width = std::max(1, out->box.width);
    out->box.height = std::max(1, out->box.height);
  } catch (const cv::Exception&) {
    return nullptr;
  }
  return out;
}

zuBlob* zuKalmanTrack_Correct(zuBlob* out, zuKalmanTrack* track, const zuBlob* measured) {
  if (!out || !track || !track->filter || !measured) return nullptr;
  try {
    // Copied first so that out may be the same record as measured; the centre branch clears out
    // before m supplies the fallbacks.
    const zuBlob m = *measured;
    cv::Mat z(kZuKalmanMeasurements, 1, CV_32F);
    z.at<float>(0) = pointX(*track, m);
    z.at<float>(1) = pointY(*track, m);
    z.at<float>(2) = static_cast<float>(m.box.width);
    z.at<float>(3) = static_cast<float>(m.box.height);
    // Runs during pass-through too, so the state and velocity converge before they are first
    // handed out.
    const cv::Mat& s = track->filter->correct(z);
    if (track->corrections <= kZuKalmanPassThrough - 1) {
      *out = m;
    } else if (track->centerMode) {
      *out = zuBlob{};
      stateToBlob(*track, s, m, out);
    } else {
      *out = m;
      stateToBlob(*track, s, m, out);
    }
    out->box.width = std::max(1, out->box.width);
    out->box.height = std::max(1, out->box.height);
  } catch (const cv::Exception&) {
    return nullptr;
  }
  // Reached only on success, so a filter exception leaves lastBlob and the count as they were. The
  // count rises after the test above, making counts 0, 1 and 2 the pass-through ones.
  track->lastBlob = *out;
  ++track->corrections;
  return out;
}
