// The fall features measured on the frame's images around one object: the remembered downward
// motion above the head where the person was (F0), the head-height match with the expected
// person height (F5, kept in entry 0 of the object's headShape), the balance of horizontal
// against vertical edges on the object's pixels (F10, also stored in the record and its edge
// balance ring), the lower-half motion peak (F14, F15) and the size against the expected person
// (F20). Each step writes its features into f (23 floats). Results: 1; -2 null or unbound
// detector; other failures of the per-frame storage or the scene model are passed on.
//
// The fall classifier calls the steps once per judged object and frame. Boxes are read as they
// come: every region is clipped to the internal frame, and an empty one measures nothing. The
// object's pixels are those of the 16-bit label image carrying id + 1 (none for an id outside
// 0 .. 65534).
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLIMAGEFEATURES_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLIMAGEFEATURES_H

#include "FallDetection/zuFallDetector.h"
#include "FallDetection/zuFallHistoryFeatures.h"
#include "zuEngineResult.h"

struct zuObject;

// F0: percent of the blob box's area covered by the masked down-motion memory above the head,
// inside the widened path boxes of the time that motion was made (0 when the object was already
// still then, with fewer than two path entries, or without a region above the head).
zuEngineResult zuFallDetector_FallMotionCover(zuFallDetector* detector, const zuObject* object,
                                              zuFallObjectState* state, float* f);
// F5 with a fitted scene model: 100 minus the percent deviation of the silhouette height below
// its top row from the expected height there, 0 when that is 100 or more; stored in headShape[0].
// F5 .. F9 are then headShape[0 .. 4], so without a model F5 keeps its last value.
zuEngineResult zuFallDetector_HeadShape(zuFallDetector* detector, zuObject* object,
                                        zuFallObjectState* state, float* f);
// F10 from the frame's 8-bit gradients on the object's pixels inside its box: positive when
// horizontal edges prevail, negative for vertical ones; 0 without both near-vertical bins or
// without any horizontal edge to compare with.
zuEngineResult zuFallDetector_EdgeBalance(zuFallDetector* detector, const zuObject* object,
                                          zuFallObjectState* state, float* f);
// F14 (whole ms since the peak began, 0 while F15 < 1) and F15 (the peak of the lower-half to
// upper-half motion ratio above 100) from the frame's recent-motion mask; a box whose halves are
// not both in the frame leaves the peak as it is.
zuEngineResult zuFallDetector_MotionSplit(zuFallDetector* detector, const zuObject* object,
                                          zuFallObjectState* state, float* f);
// F20: 100 w h over the expected person area (camera view 0: the top grid at the box's top
// centre; other views: the model's expected size of the box), truncated; -1 without a fitted
// model or a positive expected area. A box of no or negative size gives 0.
zuEngineResult zuFallDetector_SizePercent(zuFallDetector* detector, const zuObject* object,
                                          zuFallObjectState* state, float* f);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLIMAGEFEATURES_H
