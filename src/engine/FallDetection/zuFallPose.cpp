#include "FallDetection/zuFallPose.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "FallDetection/zuFallClassifier.h"
#include "FallDetection/zuFallDetector_Internal.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuObjectMotion.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"

namespace {

constexpr int kBandNotMeasured = 100000;
constexpr int kBottomBandPercent = 5;   // at most this far above the frame bottom: in the band
constexpr int kAboveBandPercent = 16;   // below this, and above the band: just above it
constexpr int kShrunkIntoBand = -100;   // area change of a box shrunk below half its largest
constexpr double kTextureShare = 0.3;   // changed texture needed under a box, of its area
constexpr double kOverlapShare = 0.75;  // overlap that hides an object behind another

constexpr float kScoreToChange = 0.5f;      // seconds of a class before its pose is taken
constexpr float kRunningToStart = 0.2f;     // seconds of running before the running pose
constexpr float kFallenToAbnormal = 0.3f;   // abnormal seconds that turn a recovery into pose 4
constexpr float kMovingToCount = 0.3f;      // seconds of a moving phase before it counts
constexpr float kAfterClassToEnd = 1.0f;    // seconds without the class before recovery
constexpr float kEdgeBalanceChange = 0.7f;  // edge balance change of a recovery
constexpr float kAspectChange = 0.2f;       // w / h change of a recovery from a fall
constexpr float kRunningSpeedToEnd = 1.4f;  // speed (sizes per second) a run ends below
constexpr float kRunStartEpsilon = 0.00001f;
constexpr uint32_t kLongStillMs = 3500;     // still phase after which the fall memory is asked
constexpr int kFallMemoryUnitMs = 58;       // ms per unit of the recent-fall memory at the recheck
constexpr int kRecentFallMs = 3000;
constexpr int kSpeedFeature = 22;

enum { kPoseNone = 0, kPoseUpright, kPoseFall, kPoseFallen, kPoseAbnormal, kPoseRunning };

// Percent of the internal height between the box bottom and the frame bottom (integer; negative
// for a box reaching below the frame).
// w h, 0 for an empty box, at most INT_MAX (the largest area is kept in 32 bits).
int64_t boxArea(const ZuRect& b) {
  if (b.width <= 0 || b.height <= 0) return 0;
  return std::min<int64_t>(INT_MAX, static_cast<int64_t>(b.width) * b.height);
}

int clampToInt(int64_t v) {
  return static_cast<int>(std::min<int64_t>(INT_MAX, std::max<int64_t>(INT_MIN + 1, v)));
}

// Fewer than two other objects touch the box, and none covers 75 % of it.
bool isIsolated(const zuCommonData* c, const zuObject* object) {
  if (c->objectList == nullptr) return true;
  const ZuRect& b = object->blob.box;
  const double limit = kOverlapShare * static_cast<double>(boxArea(b));
  int count = 0, touching = 0;
  zuObjectList_GetCount(c->objectList, &count);
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK || o == object ||
        o->id == object->id)
      continue;
    const int64_t overlap = zuFallOverlapArea(b, o->blob.box);
    if (overlap < 0) continue;
    if (++touching >= 2) return false;
    if (static_cast<double>(overlap) >= limit) return false;
  }
  return true;
}

// The changed-texture pixels under the box exceed 30 % of its area.
bool isOnChangedTexture(zuAllData* data, const ZuRect& b) {
  ZuImage* mask = nullptr;
  if (zuCommonStorage_GetTextureChangeMask(data, &mask) != ZU_RESULT_OK || mask == nullptr)
    return false;
  const zuCommonData* c = data->commonData;
  int64_t area = 0, sum = 0;
  int max = 0;
  if (zuFallDetector_MapRegionStats(mask, 0, c->internalWidth, c->internalHeight, &b, &area, &sum,
                                    &max) != ZU_RESULT_OK)
    return false;
  return static_cast<double>(area) > kTextureShare * static_cast<double>(boxArea(b));
}

// Truncation of a finite value to int32, saturating (0 for NaN).
int32_t truncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// w / h of the box (0 for a box without height).
float aspectOf(const ZuRect& b) {
  return b.height > 0 ? static_cast<float>(b.width) / static_cast<float>(b.height) : 0.0f;
}

double centreX(const ZuRect& b) { return b.x + b.width / 2.0; }
double centreY(const ZuRect& b) { return b.y + b.height / 2.0; }
double diagonalSq(const ZuRect& b) {
  return static_cast<double>(b.width) * b.width + static_cast<double>(b.height) * b.height;
}

void decrease(float* timer, float dt) { *timer = std::max(0.0f, *timer - dt); }

// Credibility asked at most once per frame, and only when a transition needs it.
struct LazyCredibility {
  zuFallDetector* detector;
  const zuObject* object;
  zuFallObjectState* state;
  int value = -1;
  bool operator()() {
    if (value < 0) value = zuFallDetector_IsCredible(detector, object, state);
    return value == 1;
  }
};

// Pose 2 entered now with the reference geometry of the current box; poseAux is kept.
void enterFall(zuObject* o, zuFallObjectState* s, uint32_t now) {
  o->pose = kPoseFall;
  s->fallTime = now;
  zuFallDetector_SetReference(o, s, 1);
}

}  // namespace

void zuFallDetector_UpdatePose(zuFallDetector* detector, zuObject* object,
                               zuFallObjectState* state) {
  if (detector == nullptr || detector->data == nullptr || object == nullptr || state == nullptr)
    return;
  zuFallDetector_StampHistory(state, detector->data->commonData->clock.nowMs);
  const int c = zuFallDetector_Classify(detector, object, state);
  zuFallDetector_ApplyClass(detector, object, state, c);
}

void zuFallDetector_StampHistory(zuFallObjectState* state, uint32_t now) {
  if (state == nullptr) return;
  int i = state->ringIndex + 1;
  if (i < 0 || i >= kZuFallRingSize) i = 0;
  state->ringIndex = i;
  state->secondsRing[i] = static_cast<float>(now / 1000.0);
  state->msRing[i] = now;
  int k = state->shortRingIndex + 1;
  if (k < 0 || k >= kZuFallShortRingSize) k = 0;
  state->shortRingIndex = k;
}

void zuFallDetector_SetReference(const zuObject* object, zuFallObjectState* state, int set) {
  if (object == nullptr || state == nullptr) return;
  const ZuRect& b = object->blob.box;
  state->refAspect = aspectOf(b);
  if (set) {
    state->edgeBalanceRef = state->edgeBalance;
    state->notFallLikeSecs = 0.0f;
    state->refDiagSq = static_cast<float>(diagonalSq(b));
    state->refCentreX = truncToInt(centreX(b));
    state->refCentreY = truncToInt(centreY(b));
    return;
  }
  state->refCentreX = truncToInt(0.7 * centreX(b) + 0.3 * state->refCentreX);
  state->refCentreY = truncToInt(0.7 * centreY(b) + 0.3 * state->refCentreY);
  state->refDiagSq = static_cast<float>(0.7 * diagonalSq(b) + 0.3 * state->refDiagSq);
  state->edgeBalanceRef = 0.1f * state->edgeBalance + 0.9f * state->edgeBalanceRef;
}

int zuFallDetector_HasRecovered(const zuObject* object, const zuFallObjectState* state,
                                float movingSecs, float afterFall) {
  if (object == nullptr || state == nullptr) return 0;
  if (!(movingSecs > kMovingToCount)) return 0;
  const ZuRect& b = object->blob.box;
  // Got up: narrower, with more vertical edges, a while after the last fall-like frame.
  if (afterFall > kAfterClassToEnd && b.height > 0 &&
      state->edgeBalanceRef - state->edgeBalance > kEdgeBalanceChange &&
      state->refAspect - aspectOf(b) > kAspectChange)
    return 1;
  // Moved away from the place of the fall.
  const double dx = centreX(b) - state->refCentreX;
  const double dy = centreY(b) - state->refCentreY;
  return 2.0 * (dx * dx + dy * dy) > diagonalSq(b) + state->refDiagSq ? 1 : 0;
}

void zuFallDetector_RecheckLongStill(zuFallDetector* detector, zuObject* object,
                                     zuFallObjectState* state) {
  if (detector == nullptr || detector->data == nullptr || object == nullptr || state == nullptr ||
      detector->fallCellMap == nullptr)
    return;
  const zuCommonData* c = detector->data->commonData;
  int64_t area = 0, sum = 0;
  int m = 0;
  if (zuFallDetector_MapRegionStats(detector->fallCellMap, 0, c->internalWidth,
                                    c->internalHeight, &object->blob.box, &area, &sum,
                                    &m) != ZU_RESULT_OK)
    return;
  if (kFallMemoryUnitMs * (255 - m) < kRecentFallMs && m < 255 &&
      zuFallDetector_IsCredible(detector, object, state))
    enterFall(object, state, c->clock.nowMs);
}

void zuFallDetector_ApplyClass(zuFallDetector* detector, zuObject* object,
                               zuFallObjectState* state, int c) {
  if (detector == nullptr || detector->data == nullptr || object == nullptr || state == nullptr)
    return;
  zuAllData* data = detector->data;
  const zuInputData* settings = data->inputData;
  const zuEngineClock& clock = data->commonData->clock;
  const uint32_t now = clock.nowMs;
  const ZuRect& box = object->blob.box;

  int32_t atBorder = 0;
  if (zuValidateMgr_IsAtFrameBorder(data->commonData->validateMgr, &box, &atBorder) !=
      ZU_RESULT_OK)
    atBorder = 0;
  float stationary = 0.0f;
  zuObject_GetStationaryDuration(data, object, &stationary);
  const bool still = stationary > static_cast<float>(detector->stationaryMs);

  // Classes of switched-off judgements count as nothing.
  if (c < kZuFallClassNone || c > kZuFallClassRunning) c = kZuFallClassNone;
  if (c == kZuFallClassAbnormal &&
      !(settings->fallDetectorAbnormalEnabled != 0 && settings->cameraView == 2 &&
        settings->cameraFieldOfView == 0))
    c = kZuFallClassNone;
  if (c == kZuFallClassRunning && settings->fallDetectorRunningEnabled == 0)
    c = kZuFallClassNone;

  // The class timers, in seconds of engine time.
  const float dt = static_cast<float>(zuEngineClock_Diff(clock.prevNowMs, now)) * 0.001f;
  if (c == kZuFallClassFall) {
    state->fallLikeSecs += dt;
    decrease(&state->notFallLikeSecs, dt);
  } else {
    if (state->fallLikeSecs > 0.0f) state->notFallLikeSecs += dt;
    decrease(&state->fallLikeSecs, dt);
  }
  if (c == kZuFallClassAbnormal) {
    state->abnormalSecs += dt;
    state->edgeBalanceAtAbnormal = state->edgeBalance;
    decrease(&state->notAbnormalSecs, dt);
  } else {
    if (state->abnormalSecs > 0.0f) state->notAbnormalSecs += dt;
    decrease(&state->abnormalSecs, dt);
  }
  if (c == kZuFallClassRunning) {
    // A run does not start at the frame border.
    if (!(state->runningSecs <= kRunStartEpsilon && atBorder != 0)) state->runningSecs += dt;
    decrease(&state->runningPoseSecs, dt);
  } else {
    if (object->pose == kPoseRunning) state->runningPoseSecs += dt;
    decrease(&state->runningSecs, dt);
  }
  const float fallScore = c == kZuFallClassFall ? state->fallLikeSecs : 0.0f;
  const float abnormalScore = c == kZuFallClassAbnormal ? state->abnormalSecs : 0.0f;
  const float runningScore = c == kZuFallClassRunning ? state->runningSecs : 0.0f;
  const float afterFall = c != kZuFallClassFall ? state->notFallLikeSecs : 0.0f;
  const float afterAbnormal = c != kZuFallClassAbnormal ? state->notAbnormalSecs : 0.0f;
  const float runningPose = c != kZuFallClassRunning ? state->runningPoseSecs : 0.0f;

  // Still and moving phases; the first frame of a phase changes no pose.
  float movingSecs = 0.0f;
  uint32_t stillMs = 0;
  if (still) {
    state->movingSince = 0;
    if (state->stillSince == 0) {
      state->stillSince = now;
      return;
    }
    stillMs = zuEngineClock_Diff(state->stillSince, now);
  } else {
    if (object->pose != kPoseFall && object->pose != kPoseFallen) state->stillSince = 0;
    if (state->movingSince == 0) {
      state->movingSince = now;
      return;
    }
    movingSecs = static_cast<float>(zuEngineClock_Diff(state->movingSince, now)) * 0.001f;
  }

  LazyCredibility credible{detector, object, state};
  const bool fallNow = c == kZuFallClassFall && fallScore > kScoreToChange;
  switch (object->pose) {
    case kPoseNone:
    case kPoseUpright: {
      if (still && stillMs > kLongStillMs) {
        zuFallDetector_RecheckLongStill(detector, object, state);
        if (object->pose == kPoseFall) break;
      }
      const int before = object->pose;
      if (object->pose == kPoseNone && movingSecs > kMovingToCount) {
        const int aspect = zuFallDetector_AspectRatio(box);
        if (aspect >= 150 && aspect <= 300) object->pose = kPoseUpright;
      }
      if (fallNow && credible()) {
        object->poseAux = object->pose;
        object->pose = kPoseFall;
        state->fallTime = now;
        // A person never seen upright gives no reference to recover against.
        if (before == kPoseUpright) zuFallDetector_SetReference(object, state, 1);
      } else if (c == kZuFallClassAbnormal && abnormalScore > kScoreToChange && credible()) {
        object->poseAux = object->pose;
        object->pose = kPoseAbnormal;
      } else if (c == kZuFallClassRunning && runningScore > kRunningToStart && credible()) {
        object->poseAux = object->pose;
        object->pose = kPoseRunning;
      }
      break;
    }
    case kPoseFall:
    case kPoseFallen: {
      const bool fall = object->pose == kPoseFall;
      if (fallScore > kScoreToChange) zuFallDetector_SetReference(object, state, 0);
      if (fall && static_cast<double>(settings->fallDetectorMinDurTime) <
                      zuEngineClock_Diff(state->fallTime, now) * 0.001)
        object->pose = kPoseFallen;
      if (still || !zuFallDetector_HasRecovered(object, state, movingSecs, afterFall)) break;
      state->notFallLikeSecs = 0.0f;
      const float toAbnormal = fall ? kScoreToChange : kFallenToAbnormal;
      if (c == kZuFallClassAbnormal && abnormalScore > toAbnormal && credible())
        object->pose = kPoseAbnormal;
      else
        object->pose = object->poseAux;
      break;
    }
    case kPoseAbnormal:
    case kPoseRunning:
      if (fallNow && credible()) {
        enterFall(object, state, now);
      } else if (object->pose == kPoseAbnormal) {
        if (!still && movingSecs > kMovingToCount && afterAbnormal > kAfterClassToEnd &&
            std::fabs(state->edgeBalanceAtAbnormal - state->edgeBalance) > kEdgeBalanceChange) {
          object->pose = object->poseAux;
          state->notAbnormalSecs = 0.0f;
        }
      } else if (runningPose > kScoreToChange &&
                 state->features[kSpeedFeature] <= kRunningSpeedToEnd) {
        object->pose = object->poseAux;
        state->runningPoseSecs = 0.0f;
      }
      break;
    default:
      break;
  }
}

int zuFallDetector_BandAreaChange(zuFallDetector* detector, const zuObject* object,
                                  zuFallObjectState* state) {
  if (detector == nullptr || detector->data == nullptr || object == nullptr || state == nullptr)
    return kBandNotMeasured;
  const int H = detector->data->commonData->internalHeight;
  if (H < 1) return kBandNotMeasured;
  const ZuRect& box = object->blob.box;
  const int64_t b = zuFallBottomMarginPercent(box, H);
  const int64_t a = boxArea(box);
  if (b > kBottomBandPercent && b < kAboveBandPercent) {
    state->maxBandArea = clampToInt(std::max<int64_t>(state->maxBandArea, a));
    return kBandNotMeasured;
  }
  const int64_t m = state->maxBandArea;
  if (b <= kBottomBandPercent && a != 0 && m > 0)
    return clampToInt(m >= a ? 100 - 100 * m / a : 100 * a / m - 100);
  return kBandNotMeasured;
}

int zuFallDetector_IsCredible(zuFallDetector* detector, const zuObject* object,
                              zuFallObjectState* state) {
  if (detector == nullptr || detector->data == nullptr || object == nullptr || state == nullptr)
    return 0;
  zuAllData* data = detector->data;
  const int H = data->commonData->internalHeight;
  if (H < 1) return 0;
  const bool isolated = isIsolated(data->commonData, object);
  const bool textured = isolated && isOnChangedTexture(data, object->blob.box);
  // The bottom-band latch follows the object every time, whatever the other tests say.
  bool band = true;
  if (zuFallBottomMarginPercent(object->blob.box, H) > kBottomBandPercent) {
    state->bottomLatch = 1;
  } else if (zuFallDetector_BandAreaChange(detector, object, state) < kShrunkIntoBand) {
    state->bottomLatch = 0;
    band = false;
  } else {
    band = state->bottomLatch != 0;
  }
  return isolated && textured && band ? 1 : 0;
}
