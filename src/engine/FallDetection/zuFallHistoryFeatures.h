// The fall features that follow an object's history rings: the perspective depth range of the
// feet, the drop and periodicity of the normalised height (F2, F3, F4), the periodicity and the
// rising-step response of the edge balance with their episode peaks (F12, F16, F17 and F13, F18,
// F19) and the speed in expected person sizes per second (F22). Each step stores its values in
// the record's rings at the current entry, already stamped with the current time, and writes its
// features into f (23 floats; F14, F17, F19 are whole ms stored as int32 in the float's place).
// Results: 1; -2 null or unbound detector.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLHISTORYFEATURES_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLHISTORYFEATURES_H

#include "FallDetection/zuFallDetector.h"
#include "zuEngineResult.h"

struct zuObject;

// Feature indices of the vector F0..F22.
enum {
  kZuFallFMotionCover = 0,
  kZuFallFStationary = 1,
  kZuFallFDepthRange = 2,
  kZuFallFHeightDrop = 3,
  kZuFallFHeightPeriod = 4,
  kZuFallFHeadMatch = 5,
  kZuFallFEdgeBalance = 10,
  kZuFallFAspect = 11,
  kZuFallFEdgePeriod = 12,
  kZuFallFEdgeStep = 13,
  kZuFallFSplitAge = 14,
  kZuFallFSplitPeak = 15,
  kZuFallFEdgePeriodPeak = 16,
  kZuFallFEdgePeriodPeakAge = 17,
  kZuFallFEdgeStepPeak = 18,
  kZuFallFEdgeStepPeakAge = 19,
  kZuFallFSizePercent = 20,
  kZuFallFBottomMargin = 21,
  kZuFallFSpeed = 22
};

// Integer features kept in a float slot.
void zuFallFeature_SetMs(float* f, int index, int32_t ms);
int32_t zuFallFeature_GetMs(const float* f, int index);

zuEngineResult zuFallDetector_HeightHistory(zuFallDetector* detector, const zuObject* object,
                                            zuFallObjectState* state, float* f);
zuEngineResult zuFallDetector_EdgePeriod(zuFallDetector* detector, const zuObject* object,
                                         zuFallObjectState* state, float* f);
zuEngineResult zuFallDetector_EdgeStep(zuFallDetector* detector, const zuObject* object,
                                       zuFallObjectState* state, float* f);
zuEngineResult zuFallDetector_Speed(zuFallDetector* detector, const zuObject* object,
                                    zuFallObjectState* state, float* f);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLHISTORYFEATURES_H
