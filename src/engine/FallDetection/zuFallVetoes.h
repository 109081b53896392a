// Image tests of the fall classifier: the orientation gate (the strong edges of the object are
// not all of three directions), and the vetoes that cancel a tree verdict: another person below,
// a head-sized circle fitted to the outline of an object high in the frame, and a silhouette
// whose 3 x 3 grid of densities does not look like a lying person.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLVETOES_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLVETOES_H

#include "FallDetection/zuFallDetector.h"

struct zuObject;

// 1 when the gate passes (also when the object has no strong edges), 0 when it fails or the
// gradients are unavailable.
int zuFallDetector_OrientationGate(zuFallDetector* detector, const zuObject* object);
// Each: 1 when the veto fires, else 0 (also for missing inputs).
int zuFallDetector_ObjectBelowVeto(zuFallDetector* detector, const zuObject* object);
int zuFallDetector_HeadCircleVeto(zuFallDetector* detector, const zuObject* object);
int zuFallDetector_SilhouetteGridVeto(zuFallDetector* detector, const zuObject* object);

// The circle fitted to the object's outline by the head-circle veto, in frame coordinates; 1
// and the circle (radius 0 when none) when computed, 0 for missing inputs.
int zuFallDetector_FitOutlineCircle(zuFallDetector* detector, const zuObject* object, int* cx,
                                    int* cy, int* radius);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLVETOES_H
