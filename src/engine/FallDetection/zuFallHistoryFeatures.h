// The fall features that follow an object's history rings: the perspective depth range of the
// feet, the drop and periodicity of the normalised height (F2, F3, F4), the periodicity and the
// rising-step response of the edge balance with their episode peaks (F12, F16, F17 and F13, F18,
// F19) and the speed in expected person sizes per second (F22). Each step stores its values in
// the record's rings at the current entry, already stamped with the current time, and writes its
// features into f (23 floats; F14, F17, F19 are whole ms stored as int32 in the float's place).
// The classifier calls them after the pose step has advanced ringIndex and shortRingIndex and
// stamped the current entry; no value that is not finite reaches a ring or a feature.
// Results: 1; -2 null or unbound detector; -1 a record whose ring indices are out of range (the
// step's features are left at their neutral values).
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

// F2 (range of the feet's perspective depth over the last 1.5 s), F3 (drop of the normalised
// height), F4 (mean periodicity of the normalised height over 60 frames). Neutral (1, 0, 0)
// without a fitted scene model, in the first processed frame, under 1.5 s of history or with no
// scale at the top of the frame; F2 = F3 = 0 while the box reaches the frame bottom.
zuEngineResult zuFallDetector_HeightHistory(zuFallDetector* detector, const zuObject* object,
                                            zuFallObjectState* state, float* f);
// F12 (mean periodicity of the edge balance over 60 frames), F16 (its peak in the current
// episode of values of 4 or more), F17 (ms since the peak was last raised; 0 while it is below 1).
// Reads edgeBalanceRing, which the edge-balance step fills.
zuEngineResult zuFallDetector_EdgePeriod(zuFallDetector* detector, const zuObject* object,
                                         zuFallObjectState* state, float* f);
// F13 (rising-step response of the edge balance over 3 s, 0 without a template), F18 (its peak
// in the current episode of values of 25 or more), F19 (ms since the peak was last raised).
zuEngineResult zuFallDetector_EdgeStep(zuFallDetector* detector, const zuObject* object,
                                       zuFallObjectState* state, float* f);
// F22: expected person sizes per second over the last 0.8 s or more, from the moves of the box
// between frames in which it kept its shape; the box's bottom margin is measured here. 0 without
// a fitted scene model, in the first processed frame or under 0.8 s of history.
zuEngineResult zuFallDetector_Speed(zuFallDetector* detector, const zuObject* object,
                                    zuFallObjectState* state, float* f);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLHISTORYFEATURES_H
