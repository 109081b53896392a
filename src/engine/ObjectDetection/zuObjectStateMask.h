// The object state mask that background learning reads: the pixels of every tracked object carry
// a code for its motion state over the binarised motion cells.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECTSTATEMASK_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECTSTATEMASK_H

#include "ObjectDetection/zuObject.h"

// Codes of the cell mode: object pixel in a cell without or with recent motion.
enum { kZuObjectStateCellQuiet = 5, kZuObjectStateCellActive = 6 };

// Paints the objects of the common data's object list into the 8-bit internal-size mask. Young
// objects (never confirmed, and at most I_PROP_OBJ_DOUBT_MSEC old or at most two frames) mark
// their box grown by one pixel and their path boxes with 9 wherever the mask is 0. Older objects
// paint their labelled pixels inside the grown box with their stationary state over durationMs
// (1, 2 or 4; 1 becomes 9 once validation passed). With I_PROP_BG_LEARN_STATIONARY_OBJS 2 the
// states other than 4 are painted 5 or 6 from the motion-cell image for 1.1 x durationMs; above
// 2 they are not painted. secondMs is accepted and not used; flag is accepted for the caller's
// cache. 1 (also without an object list or label image); -2 null; -1 for a mask that is not
// 8-bit one channel of the internal size, or a duration that is negative or not finite.
zuEngineResult zuObject_BuildStateMask(zuAllData* data, float durationMs, float secondMs, int flag,
                                       ZuImage* mask);

// Left or removed: inside the box grown by 5 pixels (clipped), the pixels whose frame and
// background luminance differ by more than 100 - min(sensitivity, 100) (100 when sensitivity is
// not positive), ORed with the foreground mask (may be null), are outlined; the largest outer
// contour by box area is filled and a ring around it (its 3 x 3 dilation minus its double
// erosion) is taken. *result = 1 when the frame's gradient energy gx^2 + gy^2 on the ring exceeds
// the background's (the object was left in front of the background), else 2 (also without a
// contour). All images 8-bit one channel of one size (gradients 8U or 8S). 1; -2 null; -1 for
// images that do not match.
zuEngineResult zuObject_EdgeVerdict(const ZuImage* frame, const ZuImage* background,
                                    const ZuImage* foreground, const ZuImage* frameGx,
                                    const ZuImage* frameGy, const ZuImage* backgroundGx,
                                    const ZuImage* backgroundGy, ZuRect box, int sensitivity,
                                    int* result);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECTSTATEMASK_H
