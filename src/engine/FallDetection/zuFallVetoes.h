// Image tests of the fall classifier: the orientation gate (the strong edges of the object are
// not all of three directions), and the vetoes that cancel a tree verdict: another person below,
// a head-sized circle fitted to the outline of an object high in the frame, and a silhouette
// whose 3 x 3 grid of densities does not look like a lying person.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLVETOES_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLVETOES_H

#include "FallDetection/zuFallDetector.h"

struct zuObject;

// All of them read the 16-bit object label image of the bound instance (the object's pixels carry
// its id + 1; the image must have the internal frame size) and never write outside their own
// detector's accumulator.

// The strong 8-bit gradients of the per-frame storage over the object's pixels inside its blob
// box: 1 when the three strongest directions hold at most 80 % of them (also when there are
// none), 0 when they hold more, or for missing inputs (unbound detector, no label image, the
// gradients unavailable, an id that cannot be painted).
int zuFallDetector_OrientationGate(zuFallDetector* detector, const zuObject* object);
// Each: 1 when the veto fires, else 0 (also for missing inputs).
// Another object of at least as many pixels lies below the object (blob boxes; only for
// objects of blob shape 0.6 < h / w < 1.4).
int zuFallDetector_ObjectBelowVeto(zuFallDetector* detector, const zuObject* object);
// An object whose measured box ends within the top third of the frame has an outline circle of
// at most a sixth of the frame height that its label fills to at least 39 %.
int zuFallDetector_HeadCircleVeto(zuFallDetector* detector, const zuObject* object);
// The 3 x 3 cell densities of the object's label in its blob box do not look like a person
// lying down (only for boxes of shape 51..99 percent no higher than 39 % of the frame).
int zuFallDetector_SilhouetteGridVeto(zuFallDetector* detector, const zuObject* object);

// The circle fitted to the object's outline by the head-circle veto, in frame coordinates; 1
// and the circle (radius 0 when none; centre 0, 0 when no centre was found) when computed, 0
// for missing inputs (also an accumulator shorter than W x H). The vote region comes from the
// measured box; the outline from the whole label image.
int zuFallDetector_FitOutlineCircle(zuFallDetector* detector, const zuObject* object, int* cx,
                                    int* cy, int* radius);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLVETOES_H
