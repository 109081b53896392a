// The fall features measured on the frame's images around one object: the remembered downward
// motion above the head where the person was (F0), the head-height match with the expected
// person height (F5, kept in entry 0 of the object's headShape), the balance of horizontal
// against vertical edges on the object's pixels (F10, also stored in the record and its edge
// balance ring), the lower-half motion peak (F14, F15) and the size against the expected person
// (F20). Each step writes its features into f (23 floats). Results: 1; -2 null or unbound
// detector; other failures of the per-frame storage or the scene model are passed on.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLIMAGEFEATURES_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLIMAGEFEATURES_H

#include "FallDetection/zuFallDetector.h"
#include "FallDetection/zuFallHistoryFeatures.h"
#include "zuEngineResult.h"

struct zuObject;

zuEngineResult zuFallDetector_FallMotionCover(zuFallDetector* detector, const zuObject* object,
                                              zuFallObjectState* state, float* f);
zuEngineResult zuFallDetector_HeadShape(zuFallDetector* detector, zuObject* object,
                                        zuFallObjectState* state, float* f);
zuEngineResult zuFallDetector_EdgeBalance(zuFallDetector* detector, const zuObject* object,
                                          zuFallObjectState* state, float* f);
zuEngineResult zuFallDetector_MotionSplit(zuFallDetector* detector, const zuObject* object,
                                          zuFallObjectState* state, float* f);
zuEngineResult zuFallDetector_SizePercent(zuFallDetector* detector, const zuObject* object,
                                          zuFallObjectState* state, float* f);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLIMAGEFEATURES_H
