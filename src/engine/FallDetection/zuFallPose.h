// The posture state machine of the feature fall method. Once per processed frame and object it
// stamps the record's time rings, takes the class from the classifier, turns the classes into
// timers of engine seconds and moves the pose: upright (1) once seen upright and moving, fall (2)
// after half a second of fall-like frames, fallen (3) after the minimum duration, abnormal (4)
// and running (5) when enabled; a pose of 2 to 5 returns to the one before it (poseAux) when the
// person is seen to recover. A pose changes only for a credible object: isolated, on changed
// texture and not shrinking into the bottom band.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLPOSE_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLPOSE_H

#include <cstdint>

#include "FallDetection/zuFallDetector.h"

struct zuObject;

// One frame: stamp, classify, apply.
void zuFallDetector_UpdatePose(zuFallDetector* detector, zuObject* object,
                               zuFallObjectState* state);
// Advances ringIndex and shortRingIndex and stamps the new entry with the engine time now.
void zuFallDetector_StampHistory(zuFallObjectState* state, uint32_t now);
// Timers, phases and transitions of one frame for the class c (0..3) of the classifier.
void zuFallDetector_ApplyClass(zuFallDetector* detector, zuObject* object,
                               zuFallObjectState* state, int c);

int zuFallDetector_IsCredible(zuFallDetector* detector, const zuObject* object,
                              zuFallObjectState* state);
int zuFallDetector_HasRecovered(const zuObject* object, const zuFallObjectState* state,
                                float movingSecs, float afterFall);
void zuFallDetector_SetReference(const zuObject* object, zuFallObjectState* state, int set);
void zuFallDetector_RecheckLongStill(zuFallDetector* detector, zuObject* object,
                                     zuFallObjectState* state);
// Area change in percent of a box that entered the bottom band against its largest area just
// above it (100000 when not in the band or not measured); follows that largest area.
int zuFallDetector_BandAreaChange(zuFallDetector* detector, const zuObject* object,
                                  zuFallObjectState* state);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLPOSE_H
