// The per-frame class of one object for the feature fall method: 0 nothing, 1 fall-like posture
// or motion, 2 abnormal motion, 3 running. The features are measured in a fixed order, copied
// into the record, the contact table is updated, the plausibility gates run, then the running
// test, the occlusion and frame-edge rules, the three decision trees and the vetoes.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLCLASSIFIER_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLCLASSIFIER_H

#include "FallDetection/zuFallDetector.h"

struct zuObject;

enum {
  kZuFallClassNone = 0,
  kZuFallClassFall = 1,
  kZuFallClassAbnormal = 2,
  kZuFallClassRunning = 3
};

// Class 0..3 of the object in the current frame (0 for null arguments, a failing step or a
// feature that is not finite). Camera view 1 knows running only.
int zuFallDetector_Classify(zuFallDetector* detector, zuObject* object, zuFallObjectState* state);

// The two halves of Classify for the other camera views. MeasureFeatures runs the feature steps
// in their order into f (23 floats): 1; -2 null; -1 when a float feature is not finite; the
// result of a failing step otherwise. Judge copies f into the record, updates the contact table
// and applies the gates, the running test, the occlusion and frame-edge rules, the trees and the
// vetoes: the class.
zuEngineResult zuFallDetector_MeasureFeatures(zuFallDetector* detector, zuObject* object,
                                              zuFallObjectState* state, float* f);
int zuFallDetector_Judge(zuFallDetector* detector, zuObject* object, zuFallObjectState* state,
                         const float* f);

// The decision trees over a feature vector of 23 floats (F14, F17 and F19 are whole ms stored as
// int32 in their float slots and compared as integers): *out = 1 (fall-like) or 0, 2 (abnormal)
// or 0. The second fall-like tree and the abnormal tree need the scene-model features. 1; -2
// null; -1 (and *out = 0) when a float feature a tree reads is not finite.
int zuFallDetector_TreeFall(const float* f, int* out);
int zuFallDetector_TreeFallScene(const float* f, int* out);
int zuFallDetector_TreeAbnormal(const float* f, int* out);

// Records the other objects overlapping the object by at least 0.2 w h in its contact table.
void zuFallDetector_UpdateContacts(zuFallDetector* detector, const zuObject* object,
                                   zuFallObjectState* state);
// 1 when the object has not been troubled (crowded, jumping height, three recent contacts) in
// the last 7.5 s; notes a troubled frame in the record.
int zuFallDetector_IsUncrowded(zuFallDetector* detector, const zuObject* object,
                               zuFallObjectState* state);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLCLASSIFIER_H
