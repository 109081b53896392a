/*
 * Carries each tracked object's motion state from frame to frame and answers questions about how
 * it moves. zuObject_Predict saves the last frame's values and marks the object as not measured;
 * zuObject_Correct passes the measured blob through the Kalman filter, may trim the object's label
 * pixels and ends by updating the speed. zuObjectList_UpdatePaths adds to the path, kept oldest
 * entry first, from which speed, stillness and steadiness are computed. Times are engine clock
 * milliseconds, so directions are in pixels per millisecond, while recentSpeed is in pixels per
 * second.
 */
#include "ObjectDetection/zuObjectMotion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <opencv2/video/tracking.hpp>

#include "ObjectDetection/zuKalmanTrack.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"
#include "zuEventManager.h"

namespace {

// Gives 0 when there is no instance or common data.
uint32_t nowOf(const zuAllData* data) {
  uint32_t now = 0;
  if (data && data->commonData) zuEngineClock_GetNow(&data->commonData->clock, &now);
  return now;
}

// Decides which point the path records: the centroid, or the box's top left corner.
int centerModeOf(const zuAllData* data) {
  return data && data->inputData && data->inputData->prop478 != 0 ? 1 : 0;
}

// Keeps a count outside the array's range from indexing past the path.
int pathCountOf(const zuObject* o) { return std::clamp<int>(o->pathCount, 0, kZuObjectPathLength); }

// Truncation toward zero with non-finite values as 0 and the int range held.
int32_t truncClamped(double v) {
  // Casting a NaN or an out-of-range double to int32_t would be undefined.
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Adds in 64 bits so that extreme boxes cannot overflow. The half is an integer division: start 10
// and size 5 give 12.
int64_t centreOf(int32_t start, int32_t size) { return static_cast<int64_t>(start) + size / 2; }

bool isLabels16(const ZuImage* image) {
  return image != nullptr && image->imageData != nullptr && image->depth == IPL_DEPTH_16U &&
         image->nChannels == 1 && image->width > 0 && image->height > 0;
}

uint16_t* labelRow(const ZuImage* image, int y) {
  // widthStep counts bytes, so the offset is applied before the cast to 16-bit pixels.
  return reinterpret_cast<uint16_t*>(image->imageData + static_cast<ptrdiff_t>(y) * image->widthStep);
}

// Half-open: x1 and y1 lie one past the last column and row.
struct Span {
  int x0, y0, x1, y1;
};

// Clamps each edge on its own, so a region wholly outside the image becomes an empty span and the
// loops over it do not run. From -5 to 30 becomes 0 to 30.
Span clip(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int W, int H) {
  return Span{static_cast<int>(std::clamp<int64_t>(x0, 0, W)),
              static_cast<int>(std::clamp<int64_t>(y0, 0, H)),
              static_cast<int>(std::clamp<int64_t>(x1, 0, W)),
              static_cast<int>(std::clamp<int64_t>(y1, 0, H))};
}

// Cuts the object's label pixels to the corrected window K: pixels inside are counted and give
// the new box and centroid. Pixels outside are cleared only when some lie inside, so an object
// whose pixels all miss the window keeps them and its measurement.
void refineToWindow(zuObject* o, zuAllData* data, const zuBlob& k, int centerMode) {
  ZuImage* labels = data->commonData->objectLabels;
  if (!isLabels16(labels)) return;
  const int W = labels->width, H = labels->height;
  Span win{};
  // In centre mode the window is laid around the corrected centroid: a width of 40 around 100
  // covers columns 80 to 119.
  if (centerMode) {
    const int64_t cx = truncClamped(k.centroidX), cy = truncClamped(k.centroidY);
    win = clip(cx - k.box.width / 2, cy - k.box.height / 2, cx + k.box.width / 2,
               cy + k.box.height / 2, W, H);
  } else {
    win = clip(k.box.x, k.box.y, static_cast<int64_t>(k.box.x) + k.box.width,
               static_cast<int64_t>(k.box.y) + k.box.height, W, H);
  }
  const ZuRect& b = o->blob.box;
  const Span scan = clip(b.x, b.y, static_cast<int64_t>(b.x) + b.width,
                         static_cast<int64_t>(b.y) + b.height, W, H);
  // Object labels are the id plus 1, which keeps 0 for background.
  const uint16_t label = static_cast<uint16_t>(o->id + 1);
  int64_t any = 0, n = 0, sx = 0, sy = 0;
  for (int y = scan.y0; y < scan.y1; ++y) {
    const uint16_t* row = labelRow(labels, y);
    const bool rowIn = y >= win.y0 && y < win.y1;
    for (int x = scan.x0; x < scan.x1; ++x) {
      if (row[x] != label) continue;
      ++any;
      if (rowIn && x >= win.x0 && x < win.x1) {
        ++n;
        sx += x;
        sy += y;
      }
    }
  }
  if (any == 0 || n == 0) return;
  // With the fall detector on and a scene model ready, the pixels outside stay in the label image,
  // although count, box and centroid below describe only the window.
  const bool keepOutside =
      data->inputData->fallDetectorEnabled != 0 && zuCommonStorage_IsSceneModelReady(data);
  if (!keepOutside) {
    for (int y = scan.y0; y < scan.y1; ++y) {
      uint16_t* row = labelRow(labels, y);
      const bool rowIn = y >= win.y0 && y < win.y1;
      for (int x = scan.x0; x < scan.x1; ++x)
        if (row[x] == label && !(rowIn && x >= win.x0 && x < win.x1)) row[x] = 0;
    }
  }
  o->pixelCount = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
  // The box is the clipped window itself, not the tight extent of the pixels found in it; only the
  // count and centroid come from the pixels.
  o->blob.box = ZuRect{win.x0, win.y0, win.x1 - win.x0, win.y1 - win.y0};
  o->blob.centroidX = static_cast<float>(static_cast<double>(sx) / static_cast<double>(n));
  o->blob.centroidY = static_cast<float>(static_cast<double>(sy) / static_cast<double>(n));
  o->blob.color.colorCode = 0;
}

bool hasInstanceData(zuAllData* data) {
  return data && data->inputData && data->commonData;
}

// Only id1 names an object; the other two id cells are filled with -1.
void addStateEvent(zuAllData* data, int type, int id) {
  zuEvent e{};
  e.type = type;
  e.id1 = id;
  e.id2 = -1;
  e.id3 = -1;
  e.isState = 1;
  zuEventManager_AddEvent(data, e);
}

}  // namespace

// Opens a new frame for the object. Each current value is saved before it is reset, so the order
// of the lines matters. Without a filter, or when the filter gives no prediction, predictedBlob is
// simply the current blob.
zuEngineResult zuObject_Predict(zuObject* o, zuAllData* data) {
  if (!o || !hasInstanceData(data)) return ZU_RESULT_NULL;
  // lastPixelCount keeps the last count above 0, while prevPixelCount takes whatever the last
  // frame left, 0 included.
  if (o->pixelCount > 0) o->lastPixelCount = o->pixelCount;
  o->prevPixelCount = o->pixelCount;
  o->pixelCount = 0;
  ++o->missedFrames;
  ++o->ageFrames;
  o->flags |= kZuObjectNotMeasured;
  o->prevFlags = o->flags;
  o->prevBlob = o->blob;
  // A ring buffer: an index out of range restarts at 0, and after the last cell the oldest box is
  // overwritten.
  if (o->boxHistoryIndex < 0 || o->boxHistoryIndex >= kZuObjectBoxHistory) o->boxHistoryIndex = 0;
  o->boxHistory[o->boxHistoryIndex] = o->blob.box;
  o->boxHistoryIndex = (o->boxHistoryIndex + 1) % kZuObjectBoxHistory;
  o->prevSuspect = o->suspect;
  // Saved before the reset because the test for a single blob below still needs it.
  const int blobs = o->blobCount;
  o->blobCount = 0;
  // While the object is occluded, lastClearBlob stays frozen. The position term of
  // zuObject_GetSimilarity extrapolates from it.
  if (o->occluded > 0) {
    o->occludedSeenTime = o->lastSeenTime;
  } else {
    o->lastClearBlob = o->blob;
    o->clearPixelCount = o->prevPixelCount;
    if (blobs <= 1) o->lastSingleBlob = o->blob;
  }
  o->occluded = 0;

  o->predictedBlob = o->blob;
  if (!o->kalman.filter) return ZU_RESULT_OK;
  const zuBlob b = o->blob;
  zuBlob p{};
  if (!zuKalmanTrack_Predict(&p, &o->kalman, nullptr)) return ZU_RESULT_OK;
  // The filter predicts the centroid, so the box is placed to keep the centroid's relative offset
  // from the box centre. With x 100, width 40 and centroid 130 the offset is 10 / 40 = 0.25. For a
  // predicted centroid of 150 and the same width, the centre is 150 - 10 = 140 and x becomes 120.
  if (o->kalman.centerMode) {
    // The floor of 1 avoids dividing by an empty box's size.
    const double w = std::max(1, b.box.width), h = std::max(1, b.box.height);
    const double ox = (b.centroidX - static_cast<double>(centreOf(b.box.x, b.box.width))) / w;
    const double oy = (b.centroidY - static_cast<double>(centreOf(b.box.y, b.box.height))) / h;
    p.box.x = truncClamped(truncClamped(p.centroidX - p.box.width * ox) -
                           static_cast<double>(p.box.width / 2));
    p.box.y = truncClamped(truncClamped(p.centroidY - p.box.height * oy) -
                           static_cast<double>(p.box.height / 2));
  }
  o->predictedBlob = p;
  return ZU_RESULT_OK;
}

// The noise matrices are changed only for this one correction and restored before returning.
// Without a filter, just the pixel count and the speed are updated.
zuEngineResult zuObject_Correct(zuObject* o, zuAllData* data, int refine) {
  if (!o || !hasInstanceData(data)) return ZU_RESULT_NULL;
  // Makes a corrected object count as seen: the next zuObject_Predict copies only counts above 0
  // into lastPixelCount.
  if (o->pixelCount == 0) o->pixelCount = 1;
  cv::KalmanFilter* f = o->kalman.filter;
  if (f) {
    cv::Mat& R = f->measurementNoiseCov;
    cv::Mat& Q = f->processNoiseCov;
    // Three values are enough to restore the noise because the code treats R's diagonal as two
    // equal pairs and Q as a multiple of the identity.
    const float r00 = R.at<float>(0, 0), r22 = R.at<float>(2, 2), q00 = Q.at<float>(0, 0);
    if (o->occluded > 0) {
      const double v = std::hypot(static_cast<double>(o->smoothDirection[0]),
                                  static_cast<double>(o->smoothDirection[1]));
      // During occlusion more measurement noise makes the filter rely more on its prediction, and
      // the slower the object, the more so. A speed of 0.05 pixels per ms gives factor 20, 1 or
      // faster gives 1, and standing still or a non-finite speed gives 100.
      const double factor = v > 0.0 && std::isfinite(v) ? std::clamp(1.0 / v, 1.0, 100.0) : 100.0;
      R.at<float>(0, 0) = R.at<float>(1, 1) = static_cast<float>(factor * r00);
      R.at<float>(2, 2) = R.at<float>(3, 3) = 4.0f * r22;
    }
    zuBlob k{};
    const zuBlob* corrected = zuKalmanTrack_Correct(&k, &o->kalman, &o->blob);
    Q = cv::Mat::eye(Q.rows, Q.cols, CV_32F) * q00;
    R.at<float>(0, 0) = R.at<float>(1, 1) = r00;
    R.at<float>(2, 2) = R.at<float>(3, 3) = r22;
    if (corrected && refine) refineToWindow(o, data, k, o->kalman.centerMode);
  }
  return zuObject_UpdateSpeed(o, kZuMotionCorrectWeight);
}

// Walks the path from the newest step back through the speed window and blends the result into the
// smoothed values with weight a. Two steps of 10 pixels in 500 ms each, both in the window, give
// 20 pixels in 1000 ms: direction 0.02 and speed 20. With a = 0.2 and an old recentSpeed of 10 the
// new one is 4 + 8 = 12.
zuEngineResult zuObject_UpdateSpeed(zuObject* o, float a) {
  if (!o) return ZU_RESULT_NULL;
  if (!std::isfinite(a)) return ZU_RESULT_BAD_ARG;
  const int n = pathCountOf(o);
  double dirX = 0, dirY = 0, distance = 0, time = 0;
  int taken = 0;
  if (n >= 2) {
    // A reference time of 0 is unset: the walk takes the next newer entry's time instead.
    uint32_t t = o->path[n - 1].time;
    for (int i = n - 1; i >= 1; --i) {
      const zuPathEntry& newer = o->path[i];
      const zuPathEntry& older = o->path[i - 1];
      if (t == 0) t = newer.time;
      // A step counts only if its older end is also inside the window.
      if (zuEngineClock_AbsDiff(older.time, t) > kZuMotionSpeedWindowMs) break;
      if (zuEngineClock_AbsDiff(newer.time, t) > kZuMotionSpeedWindowMs && taken > 0) break;
      const double dx = static_cast<double>(newer.x) - older.x;
      const double dy = static_cast<double>(newer.y) - older.y;
      dirX += dx;
      dirY += dy;
      // The distance adds up step lengths while dirX and dirY add signed moves, so pacing back and
      // forth gives a high speed but hardly any direction.
      distance += std::sqrt(dx * dx + dy * dy);
      time += zuEngineClock_AbsDiff(newer.time, older.time);
      ++taken;
    }
  }
  // Without a usable step the speed drops to 0 at once, whereas smoothDirection below only fades
  // by the factor 1 - a per call.
  if (taken == 0) {
    o->recentSpeed = 0.0f;
    o->speedSum = 0.0f;
    o->direction[0] = o->direction[1] = 0.0f;
  } else {
    o->direction[0] = time > 0.00001 ? static_cast<float>(dirX / time) : 0.0f;
    o->direction[1] = time > 0.00001 ? static_cast<float>(dirY / time) : 0.0f;
    const double speed = time / 1000.0 > 0.00001 ? distance / (time / 1000.0) : 0.0;
    o->speedSum = static_cast<float>(o->speedSum + speed);
    o->recentSpeed = static_cast<float>(a * speed + (1.0 - a) * o->recentSpeed);
  }
  for (int i = 0; i < 2; ++i)
    o->smoothDirection[i] =
        static_cast<float>(a * o->direction[i] + (1.0 - a) * o->smoothDirection[i]);
  return ZU_RESULT_OK;
}

// Adds an entry when the path is empty, the last entry is old enough, or the point has moved by
// half the box size. For a 40x80 box that is 20 pixels across or 40 down. A box side below 2 makes
// the half 0, so an entry is then added on every call.
zuEngineResult zuObject_UpdatePath(zuAllData* data, zuObject* o) {
  if (!o || !hasInstanceData(data)) return ZU_RESULT_NULL;
  const uint32_t now = nowOf(data);
  const zuBlob& b = o->blob;
  int32_t px = b.box.x, py = b.box.y;
  if (centerModeOf(data)) {
    px = truncClamped(b.centroidX);
    py = truncClamped(b.centroidY);
  }
  int n = pathCountOf(o);
  o->pathCount = n;
  bool due = n == 0;
  if (!due) {
    const zuPathEntry& last = o->path[n - 1];
    const int64_t dx = std::llabs(static_cast<int64_t>(px) - last.x);
    const int64_t dy = std::llabs(static_cast<int64_t>(py) - last.y);
    due = zuEngineClock_Diff(last.time, now) > kZuMotionPathIntervalMs || dx >= b.box.width / 2 ||
          dy >= b.box.height / 2;
  }
  if (!due) return ZU_RESULT_OK;
  // Shifting out the oldest entry keeps the path in time order with the newest last, which its
  // readers rely on.
  if (n == kZuObjectPathLength) {
    std::memmove(&o->path[0], &o->path[1], sizeof(zuPathEntry) * (kZuObjectPathLength - 1));
    --n;
  }
  o->path[n] = zuPathEntry{px,       py,       b.box.x,       b.box.y, b.box.width,
                           b.box.height, o->flags, o->pixelCount, now};
  o->pathCount = n + 1;
  return ZU_RESULT_OK;
}

// Compares with a fixed reference instead of the last frame, so slow growth adds up until it
// counts. The tolerance is a tenth of the reference but at least 4 pixels: for width 100, a width
// of 110 is accepted and 111 sets a new reference. sizeChangeTime then restarts the waiting time
// in zuObject_GetStationaryState.
zuEngineResult zuObject_UpdateSizeReference(zuObject* o) {
  if (!o) return ZU_RESULT_NULL;
  const int64_t tw = std::max<int64_t>(4, static_cast<int64_t>(0.1 * o->refWidth));
  const int64_t th = std::max<int64_t>(4, static_cast<int64_t>(0.1 * o->refHeight));
  const int64_t dw = std::llabs(static_cast<int64_t>(o->refWidth) - o->blob.box.width);
  const int64_t dh = std::llabs(static_cast<int64_t>(o->refHeight) - o->blob.box.height);
  if (dw > tw || dh > th) {
    o->refWidth = o->blob.box.width;
    o->refHeight = o->blob.box.height;
    o->sizeChangeTime = o->lastSeenTime;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_UpdatePaths(zuAllData* data) {
  if (!hasInstanceData(data)) return ZU_RESULT_NULL;
  zuObjectList* list = data->commonData->objectList;
  int count = 0;
  // A missing list means there is nothing to update and is no error.
  if (!list || zuObjectList_GetCount(list, &count) != ZU_RESULT_OK) return ZU_RESULT_OK;
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(list, i, &o) != ZU_RESULT_OK) continue;
    zuObject_UpdatePath(data, o);
    zuObject_UpdateSizeReference(o);
  }
  return ZU_RESULT_OK;
}

// Once the arguments are accepted, *speed is set to 0 before anything can fail. The speed state
// update ignores the result and relies on that.
zuEngineResult zuObject_GetSceneSpeed(zuAllData* data, const zuObject* o, float* speed) {
  if (!o || !speed || !hasInstanceData(data)) return ZU_RESULT_NULL;
  *speed = 0.0f;
  zuSceneModel* model = nullptr;
  if (zuCommonStorage_GetSceneModel(data, &model) != ZU_RESULT_OK || !model) return ZU_RESULT_FAIL;
  if (pathCountOf(o) == 0) return ZU_RESULT_FAIL;
  float s = 0.0f;
  if (zuSceneModel_GetNormalizedSpeed(model, o, &s) != ZU_RESULT_OK || !std::isfinite(s))
    return ZU_RESULT_FAIL;
  *speed = s;
  return ZU_RESULT_OK;
}

// Judges each object anew on every call: filter by age and place, smooth the scene speed, then
// require a slow or stopped speed to last for the hold time before the state changes and an event
// is added.
zuEngineResult zuObjectList_UpdateVehicleSpeedStates(zuAllData* data) {
  if (!hasInstanceData(data)) return ZU_RESULT_NULL;
  if (data->inputData->speedStateEventsEnabled == 0) return ZU_RESULT_OK;
  zuSceneModel* model = nullptr;
  if (zuCommonStorage_GetSceneModel(data, &model) != ZU_RESULT_OK || !model) return ZU_RESULT_OK;
  zuObjectList* list = data->commonData->objectList;
  int count = 0;
  if (!list || zuObjectList_GetCount(list, &count) != ZU_RESULT_OK) return ZU_RESULT_OK;
  const int64_t W = data->commonData->internalWidth;
  const uint32_t now = nowOf(data);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(list, i, &o) != ZU_RESULT_OK) continue;
    // Moving is the default on every call, so an object that fails a check below does not keep an
    // earlier slow or stopped state.
    o->vehicleSpeedState = kZuVehicleMoving;
    const uint32_t age = zuEngineClock_Diff(o->creationTime, now);
    if (!(o->flags & kZuObjectConfirmed) || age < kZuVehicleMinAgeMs || W <= 0) continue;
    const int64_t x = o->blob.box.x, w = o->blob.box.width;
    // The integer percentage must exceed 1, so at least 2 percent of the frame has to be free on
    // both sides. At width 640 that is 13 pixels. A box cut by the frame edge would give a
    // misleading speed.
    if (!(x * 100 / W > 1 && (W - x - w) * 100 / W > 1)) continue;
    float s = 0.0f;
    zuObject_GetSceneSpeed(data, o, &s);
    // An average of 0 means not started: the first speed of 10 gives 8, and a following 5 gives 1
    // + 6.4 = 7.4.
    o->sceneSpeed = o->sceneSpeed == 0.0f ? 0.8f * s : 0.2f * s + 0.8f * o->sceneSpeed;
    // Averaging begins at the lower age limit and judging later, which gives the average time to
    // settle.
    if (age <= kZuVehicleJudgeAgeMs) continue;
    if (o->sceneSpeed < kZuVehicleStoppedSpeed) {
      // Each speed band clears the other band's timer, so switching between slow and stopped
      // starts the hold time again.
      o->slowSinceTime = 0;
      // A start time of 0 means not running; the first call in the band only sets it.
      if (o->stoppedSinceTime == 0) {
        o->stoppedSinceTime = now;
      } else if (zuEngineClock_Diff(o->stoppedSinceTime, now) > kZuVehicleHoldMs) {
        // Added again on every call for as long as the state lasts.
        addStateEvent(data, kZuEventStoppedObject, o->id);
        o->vehicleSpeedState = kZuVehicleStopped;
      }
    } else if (o->sceneSpeed < kZuVehicleSlowSpeed) {
      o->stoppedSinceTime = 0;
      if (o->slowSinceTime == 0) {
        o->slowSinceTime = now;
      } else if (zuEngineClock_Diff(o->slowSinceTime, now) > kZuVehicleHoldMs) {
        o->vehicleSpeedState = kZuVehicleSlow;
        addStateEvent(data, kZuEventSlowObject, o->id);
      }
    } else {
      o->slowSinceTime = o->stoppedSinceTime = 0;
    }
  }
  return ZU_RESULT_OK;
}

// With a duration of 0 the box is compared with the previous frame's, where centre and size may
// each differ by up to 4 pixels. Otherwise the object is still only if its size reference is older
// than the duration, its recent path points stay close together, and it has existed longer than
// the duration; if the size or the age is too recent, the answer is undecided.
zuEngineResult zuObject_GetStationaryState(zuAllData* data, const zuObject* o,
                                           uint32_t durationMs, int* state) {
  if (!o || !state || !hasInstanceData(data)) return ZU_RESULT_NULL;
  const ZuRect& b = o->blob.box;
  if (durationMs == 0) {
    const ZuRect& p = o->prevBlob.box;
    const bool still = std::llabs(centreOf(b.x, b.width) - centreOf(p.x, p.width)) < 5 &&
                       std::llabs(centreOf(b.y, b.height) - centreOf(p.y, p.height)) < 5 &&
                       std::llabs(static_cast<int64_t>(b.width) - p.width) < 5 &&
                       std::llabs(static_cast<int64_t>(b.height) - p.height) < 5;
    *state = still ? kZuStationaryStill : kZuStationaryMoving;
    return ZU_RESULT_OK;
  }
  const uint32_t now = nowOf(data);
  // Tested before the path, so a recent size change gives undecided even for an object that moved.
  if (zuEngineClock_Diff(o->sizeChangeTime, now) <= durationMs) {
    *state = kZuStationaryUndecided;
    return ZU_RESULT_OK;
  }
  const int n = pathCountOf(o);
  for (int i = 0; i + 1 < n; ++i) {
    if (zuEngineClock_Diff(o->path[i].time, now) > durationMs) continue;
    // Every pair is compared, since measuring from the first point alone would miss a swing to
    // both sides of it. The limit is a quarter of the box: at width 40, 10 pixels pass and 11
    // count as moving.
    for (int k = i + 1; k < n; ++k) {
      const int64_t dx = std::llabs(static_cast<int64_t>(o->path[i].x) - o->path[k].x);
      const int64_t dy = std::llabs(static_cast<int64_t>(o->path[i].y) - o->path[k].y);
      if (4 * dx > b.width || 4 * dy > b.height) {
        *state = kZuStationaryMoving;
        return ZU_RESULT_OK;
      }
    }
  }
  *state = zuEngineClock_Diff(o->creationTime, now) > durationMs ? kZuStationaryStill
                                                                  : kZuStationaryUndecided;
  return ZU_RESULT_OK;
}

// Looks back for the newest path point more than a tenth of the box away from the current
// centroid, then interpolates when the object came within that tolerance. If no such point exists
// it has been in place since its creation, and that time is returned.
zuEngineResult zuObject_GetStationaryDuration(zuAllData* data, const zuObject* o, float* ms) {
  if (!o || !ms || !hasInstanceData(data)) return ZU_RESULT_NULL;
  const uint32_t now = nowOf(data);
  const float sinceCreation = static_cast<float>(zuEngineClock_Diff(o->creationTime, now));
  *ms = sinceCreation;
  const int n = pathCountOf(o);
  if (n < 2) return ZU_RESULT_OK;
  const double cx = o->blob.centroidX, cy = o->blob.centroidY;
  const double w = o->blob.box.width, h = o->blob.box.height;
  int k = n - 1;
  for (; k >= 0; --k)
    if (10.0 * std::fabs(o->path[k].x - cx) > w || 10.0 * std::fabs(o->path[k].y - cy) > h) break;
  if (k < 0) return ZU_RESULT_OK;
  // Times relative to entry k, so that float precision does not depend on the clock's value.
  const uint32_t base = o->path[k].time;
  float nx, ny;
  uint32_t next;
  // When even the newest path entry is too far away, the move ends at the current centroid, at the
  // time the object was last seen.
  if (k == n - 1) {
    nx = static_cast<float>(cx);
    ny = static_cast<float>(cy);
    next = o->lastSeenTime;
  } else {
    nx = static_cast<float>(o->path[k + 1].x);
    ny = static_cast<float>(o->path[k + 1].y);
    next = o->path[k + 1].time;
  }
  const float nt = static_cast<float>(zuEngineClock_Diff(base, next));
  const float tx = zuInterpolateCrossingTime(static_cast<float>(cx), static_cast<float>(o->path[k].x),
                                             nx, 0.0f, nt, static_cast<float>(0.1 * w));
  const float ty = zuInterpolateCrossingTime(static_cast<float>(cy), static_cast<float>(o->path[k].y),
                                             ny, 0.0f, nt, static_cast<float>(0.1 * h));
  // A crossing is any time the interpolation places (it gives -1 for none).
  const bool hasX = tx > -0.5f, hasY = ty > -0.5f;
  // If both axes have a crossing, the earlier one counts. With only one, the maximum selects it
  // because the other is -1.
  const float arrival = hasX && hasY ? std::min(tx, ty) : std::max(tx, ty);
  // In this case *ms still holds the time since creation.
  if (!(hasX || hasY)) return ZU_RESULT_FAIL;
  *ms = std::max(0.0f, static_cast<float>(zuEngineClock_Diff(base, now)) - arrival);
  return ZU_RESULT_OK;
}

// Returns 1 minus the largest deviation from the mean point, measured in half box sizes. At width
// 40 a deviation of 5 pixels gives 1 - 10 / 40 = 0.75, and half a box or more gives 0.
float zuObject_GetPathSteadiness(const zuObject* o, uint32_t windowMs) {
  if (!o) return 0.0f;
  const int n = pathCountOf(o);
  if (n == 0) return 0.0f;
  // The window ends at the newest entry, not at the current time, so the newest entry is itself
  // inside it and the mean has at least one point.
  const uint32_t newest = o->path[n - 1].time;
  int first = n;  // first recent entry
  while (first > 0 && zuEngineClock_Diff(o->path[first - 1].time, newest) <= windowMs) --first;
  // If even the oldest entry lies inside the window, the path is too short to vouch for the whole
  // window and scores 0.
  if (first == 0) return 0.0f;
  int64_t sx = 0, sy = 0;
  for (int i = first; i < n; ++i) {
    sx += o->path[i].x;
    sy += o->path[i].y;
  }
  const int64_t m = n - first;
  const int64_t mx = sx / m, my = sy / m;
  double worst = 0.0;
  for (int i = first; i < n; ++i) {
    const zuPathEntry& p = o->path[i];
    worst = std::max(worst, 2.0 * std::llabs(p.x - mx) / std::max(p.boxWidth, 1));
    worst = std::max(worst, 2.0 * std::llabs(p.y - my) / std::max(p.boxHeight, 1));
  }
  return worst < 1.0 ? static_cast<float>(1.0 - worst) : 0.0f;
}

// Puts a line through a at time ta and b at time tb and returns when it meets value + tol or value
// - tol, or -1 if neither falls between the two times. With value 100, tol 4 and a move from 80 to
// 100 in 1000 ms the slope is 0.02: 104 would be met at 1200, outside the span, and 96 is met at
// 800, which is returned.
float zuInterpolateCrossingTime(float value, float a, float b, float ta, float tb, float tol) {
  // Written as negated comparisons so that NaN also ends here. A flat line or an empty time span
  // has no crossing to compute.
  if (!(std::fabs(tb - ta) >= 0.00001f) || !(std::fabs(b - a) >= 0.00001f)) return -1.0f;
  const double s = (static_cast<double>(b) - a) / (static_cast<double>(tb) - ta);
  const double c = a - s * ta;
  const double t1 = (value + tol - c) / s, t2 = (value - tol - c) / s;
  // The small margin keeps a crossing exactly at an end point from being lost to rounding.
  const double lo = std::min(ta, tb) - 0.00001, hi = std::max(ta, tb) + 0.00001;
  // If both crossings lie in the span, the one at value + tol is returned.
  if (t1 >= lo && t1 <= hi) return static_cast<float>(t1);
  if (t2 >= lo && t2 <= hi) return static_cast<float>(t2);
  return -1.0f;
}
